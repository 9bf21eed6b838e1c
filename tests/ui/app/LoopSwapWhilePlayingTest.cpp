// A musician dropping one loop after another onto the waveform while the host's audio
// thread keeps rendering a playing pattern of slices and drums.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

using namespace corvane::test;

namespace
{
juce::File writeLoop (const juce::File& file, double rate, int beats, double hz)
{
    const int beat = (int) (rate / 2.0), length = beats * beat;
    juce::AudioBuffer<float> audio (2, length);

    for (int i = 0; i < length; ++i)
    {
        const auto t = (double) (i % beat) / rate;
        const auto v = (float) (0.7 * std::exp (-t / 0.05) * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t) + 1.0e-3);

        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, v);
    }

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}
}

TEST (LoopSwapWhilePlaying, EachDroppedLoopReplacesTheLastWhileTheAudioThreadRendersOn)
{
    EditorFixture f;
    auto& p = *f.processor;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    auto& view = f.open().getMainUI();
    auto* slicer = dynamic_cast<SlicerDisplay*> (view.findChild ("slicerPanel"));
    ASSERT_NE (slicer, nullptr);

    // A slice pattern that plays the first four slices, looped, and a drum step on every beat.
    for (int k = 0; k < 4; ++k)
        p.slicePatterns[0].addNote (24 + k, (float) k, 1.0f, 1.0f);

    for (int beat = 0; beat < 4; ++beat)
        p.drumPatterns[0].addNote (9, (float) beat, 0.25f, 1.0f);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };
    std::atomic<double> longestBlockMs { 0.0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (p.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;

        while (running.load())
        {
            block.clear();
            midi.clear();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            p.processBlock (block, midi);
            longestBlockMs = juce::jmax (longestBlockMs.load(), juce::Time::getMillisecondCounterHiRes() - start);

            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        ++nonFinite;

            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    p.setIsPlaying (true);
    auto& loop = p.getLoop();
    const struct { double rate; int beats; double hz; } loops[] = { { 44100.0, 8, 60.0 }, { 48000.0, 16, 90.0 },
                                                                   { 96000.0, 4, 120.0 }, { 22050.0, 8, 200.0 } };

    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < 4; ++k)
        {
            const auto& l = loops[k];
            const auto file = writeLoop (f.maker.folder.getChildFile ("Loop " + juce::String (round) + juce::String (k) + ".wav"), l.rate, l.beats, l.hz);
            slicer->sampleDisplay.filesDropped ({ file.getFullPathName() }, 50, 50);

            // The next loop may come before this one's stretched copy is ready, as a quick hand drops it.
            ASSERT_TRUE (pumpUntil ([&] { return view.loopLoaded && ! loop.isLoading() && loop.hasAudio()
                                                 && loop.fileName == file.getFileNameWithoutExtension(); }, 20000)) << k;
            pumpMessages (round == 2 ? 400 : 20);
            EXPECT_EQ (loop.sampleRate.load(), l.rate);
        }

    running = false;
    audio.join();
    p.setIsPlaying (false);
    EXPECT_GT (blocks.load(), 12);
    EXPECT_EQ (nonFinite.load(), 0);
    // No block waited for a load: even on a busy machine a block of 256 frames is far
    // shorter than this.
    EXPECT_LT (longestBlockMs.load(), 1000.0);
}
