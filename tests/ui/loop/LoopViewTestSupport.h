/*
 * Builds loops in memory for the waveform view tests. A test makes audio with drumLoop or a buffer
 * of its own and hands it to giveLoop, which fills in the sample's rate, length, audio and slice
 * points without a loader. writeWav puts such audio on disk for code that reads files.
 */
#pragma once

#include "sample/Sample.h"
#include "TestPictures.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <vector>

namespace corvane::test
{
/** Gives a sample audio and slice points directly, as a finished load and a slicing would. */
inline void giveLoop (Sample& sample, juce::AudioBuffer<float> audio, double sampleRate,
                      const std::vector<double>& points = {})
{
    sample.sampleRate = sampleRate;
    /* The length is read before the move below, which leaves the buffer empty. */
    sample.lengthInSamples = audio.getNumSamples();
    sample.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (std::move (audio)));

    juce::Array<double, juce::CriticalSection> newPoints;

    for (auto p : points)
        newPoints.add (p);

    sample.replaceSlicePoints (newPoints, false);
}

/** A stereo loop of decaying drum-like hits, one every beat at 120 BPM. */
inline juce::AudioBuffer<float> drumLoop (double seconds, double sampleRate = 44100.0)
{
    const auto length = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> audio (2, length);
    const auto beat = (int) (0.5 * sampleRate);

    for (int i = 0; i < length; ++i)
    {
        /* Time restarts at each beat, so at 44100 Hz a new hit begins every 22050 samples. */
        const auto t = (float) (i % beat) / (float) sampleRate;
        /* The third hit of each four is louder. */
        const auto hit = (i / beat) % 4 == 2 ? 0.9f : 0.6f;
        const auto value = hit * std::exp (-9.0f * t) * std::sin (2.0f * juce::MathConstants<float>::pi * (70.0f + 40.0f * std::exp (-30.0f * t)) * t)
                         + 0.05f * std::sin (0.37f * (float) i) * std::exp (-3.0f * t);
        audio.setSample (0, i, value);
        audio.setSample (1, i, 0.9f * value);
    }

    return audio;
}

/** Writes audio as a 24-bit WAV. */
inline juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate = 44100.0)
{
    /* An output stream on an existing file appends, so the old file goes first. */
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                         (unsigned int) audio.getNumChannels(), 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

}
