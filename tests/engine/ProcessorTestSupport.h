#pragma once

#include "engine/PluginProcessor.h"
#include "corvane_lib/FolderListing.h"
#include "sample/SliceSynthVoice.h"
#include <cmath>
#include <memory>

namespace corvane::test
{
/** A maker folder of its own for each test, removed afterwards. The name is unique
    across the test processes CTest runs in parallel. */
struct TemporaryMakerFolder
{
    TemporaryMakerFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("CorvaneProcessorTest-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    // By the names' own bytes: a test may leave names there that no juce::String can hold.
    ~TemporaryMakerFolder()     { FolderListing::deleteRecursively (folder); }

    /** The default content folder inside the maker folder. */
    juce::File content() const  { return folder.getChildFile ("Quarn"); }

    /** Writes "Settings.txt" into the default content folder. */
    void writeSettings (const juce::String& attributes) const
    {
        content().createDirectory();
        content().getChildFile ("Settings.txt").replaceWithText ("<?xml version=\"1.0\"?>\n<Settings " + attributes + "/>\n");
    }

    const juce::File folder;
};

/** audio as a WAV file of `bits` bits at `rate`, replacing the file. */
inline juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                          (unsigned int) audio.getNumChannels(), bits, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** A stereo 24-bit WAV of a soft tone, length frames at 44.1 kHz. */
inline juce::File writeTone (const juce::File& file, int length = 4410)
{
    juce::AudioBuffer<float> audio (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}

/** `seconds` of a steady 220 Hz tone at half scale, as a stereo 24-bit WAV at `rate`: a
    loop whose played length shows in its sound. */
inline juce::File writeSteadyTone (const juce::File& file, double seconds, double rate)
{
    const auto length = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate));

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}

/** What a wrapper sets around its construction of the processor (the standalone's, a
    plug-in format's), for as long as it lives. */
struct LoadedAs
{
    explicit LoadedAs (juce::AudioProcessor::WrapperType type)   { set (type); }
    ~LoadedAs()                                                 { set (juce::AudioProcessor::wrapperType_Undefined); }

    static void set (juce::AudioProcessor::WrapperType type)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    }
};

inline std::unique_ptr<CorvaneSlicerAudioProcessor> makeProcessor (const juce::File& makerFolder,
    CorvaneSlicerAudioProcessor::Deliverable d = CorvaneSlicerAudioProcessor::Deliverable::application)
{
    return std::make_unique<CorvaneSlicerAudioProcessor> (d, makerFolder);
}

/** Waits, up to 20 s and without running the message loop, until every slice voice's
    live stretcher has its spare engine ready; true when they all have. */
inline bool waitForSliceVoicesSpareStretchers (CorvaneSlicerAudioProcessor& p)
{
    auto& synth = p.getSliceSynth();

    const auto allReady = [&]
    {
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* v = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)))
                if (! v->stretcherIsMaintained())
                    return false;

        return true;
    };

    for (int i = 0; i < 400 && ! allReady(); ++i)
        juce::Thread::sleep (50);

    return allReady();
}
}
