#pragma once

#include <gtest/gtest.h>
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/ZellAudioProcessor.h"
#include "sample/OfflineZTXStretch.h"
#include "sample/SliceSynthVoice.h"
#include "sample/Synth.h"
#include "SliceVoiceParameters.h"
#include "TestProcessor.h"

#include <cmath>
#include <memory>
#include <vector>

namespace corvane::voicetest
{
/** The state with the slice voices' parameters, the loop, the offline stretcher, the
    three buses and the slice synthesiser with eight voices at 44.1 kHz.

    The settings start neutral for measuring: 0 dB gain, instant attack, short release,
    no play-to-end, output into the synthesiser's own buffer, tempo following off. */
struct SliceSynthFixture  : public ::testing::Test
{
    static constexpr double rate = 44100.0;

    juce::TemporaryFile folder;
    test::TestProcessor processor { folder.getFile() };
    PluginState& state = processor.state;
    Sample loop { true };
    juce::AudioBuffer<float> fx1 { 2, 10000 }, fx2 { 2, 10000 }, fx3 { 2, 10000 };
    std::unique_ptr<OfflineZTXStretch> offline;
    std::unique_ptr<Synth> synth;

    SliceSynthFixture()
    {
        test::addSliceVoiceParameters (state);

        fx1.clear(); fx2.clear(); fx3.clear();
        offline = std::make_unique<OfflineZTXStretch> (loop);
        synth = std::make_unique<Synth>();
        synth->enableLegacyMode (1, { 1, 17 });

        for (int i = 0; i < 8; ++i)
        {
            auto* v = new SliceSynthVoice (state, loop, fx1, fx2, fx3, *offline);
            v->shareStretchStarts (synth->stretchStarts);
            synth->addVoice (v);
        }

        synth->setCurrentPlaybackSampleRate (rate);
    }

    ~SliceSynthFixture() override
    {
        synth.reset();      // the voices leave the loop and the stretcher's listeners first
        offline.reset();
    }

    void set (const juce::String& id, float rangedValue)
    {
        state.getParameter (id).setRangedValue (rangedValue, true);
    }

    SliceSynthVoice& voice (int i)      { return *static_cast<SliceSynthVoice*> (synth->getVoice (i)); }

    /** Gives the loop its audio and evenly spaced slice points (first at 0, last at the end).
        With copyReady the stretched copy is the audio itself (ratio 1) and complete, so
        notes read it directly; without, they run through the live stretcher. */
    void setLoop (juce::AudioBuffer<float> audio, int numSlices, double loopRate = rate, bool copyReady = true)
    {
        if (copyReady)
        {
            loop.stretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (audio));
            loop.timeRatio = 1.0;

            for (int i = 0; i < synth->getNumVoices(); ++i)
                voice (i).stretchCompleted (&loop, offline.get());
        }
        else
        {
            loop.stretchedAudio.reset();
        }

        const int frames = audio.getNumSamples();
        loop.sampleRate = loopRate;
        loop.loopBpm = 120.0;
        loop.lengthInSamples = frames;
        loop.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (std::move (audio)));

        juce::Array<double, juce::CriticalSection> points;

        for (int i = 0; i <= numSlices; ++i)
            points.add ((double) frames * i / numSlices / loopRate);

        loop.replaceSlicePoints (points, false);
        loop.startNote = 36;
    }

    /** Slice k holds the constant value levelOf (k) on both channels. */
    static float levelOf (int slice)        { return 0.05f * (float) (slice + 1); }

    static juce::AudioBuffer<float> makeSteps (int numSlices, int framesPerSlice)
    {
        juce::AudioBuffer<float> b (2, numSlices * framesPerSlice);

        for (int i = 0; i < b.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, levelOf (i / framesPerSlice));

        return b;
    }

    /** Renders frames of the synthesiser with the given MIDI into a fresh stereo buffer. */
    juce::AudioBuffer<float> render (const juce::MidiBuffer& midi, int frames, int blockSize = 512)
    {
        juce::AudioBuffer<float> out (2, frames);
        out.clear();
        juce::AudioBuffer<float> block (2, blockSize);

        for (int start = 0; start < frames; start += blockSize)
        {
            const int n = juce::jmin (blockSize, frames - start);
            juce::MidiBuffer part;
            part.addEvents (midi, start, n, -start);
            block.clear();
            synth->renderNextBlock (block, part, 0, n);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, block, c, 0, n);
        }

        return out;
    }

    static float velocityGain (int velocity7)   { return (float) juce::MPEValue::from7BitInt (velocity7).as14BitInt() / 16383.0f; }

    static double rms (const juce::AudioBuffer<float>& b, int from, int to, int channel = 0)
    {
        double sum = 0.0;

        for (int i = from; i < to; ++i)
            sum += (double) b.getSample (channel, i) * b.getSample (channel, i);

        return to > from ? std::sqrt (sum / (to - from)) : 0.0;
    }

    static float peak (const juce::AudioBuffer<float>& b, int from, int to)
    {
        float p = 0.0f;

        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = from; i < to; ++i)
                p = juce::jmax (p, std::abs (b.getSample (c, i)));

        return p;
    }

    int numActiveVoices()
    {
        int n = 0;

        for (int i = 0; i < synth->getNumVoices(); ++i)
            n += synth->getVoice (i)->isActive() ? 1 : 0;

        return n;
    }
};
}
