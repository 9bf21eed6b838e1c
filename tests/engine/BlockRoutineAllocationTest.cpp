#include <gtest/gtest.h>
#include "BlockTestSupport.h"

#include <atomic>
#include "AllocationCounter.h"
#include <thread>

using corvane::test::watching;
using corvane::test::allocationsSeen;

TEST (BlockRoutineAllocation, ABusyBlockAllocatesNothingOnTheAudioThread)
{
    corvane::test::BlockFixture f;
    auto& p = *f.processor;

    // The loop, four slices, every one looping while held.
    auto& loop = p.getLoop();
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 96000);

    for (int i = 0; i < 96000; ++i)
        audio->setSample (0, i, 0.3f * std::sin ((float) i * 0.05f)), audio->setSample (1, i, 0.3f * std::cos ((float) i * 0.03f));

    loop.sampleRate = 48000.0;
    loop.lengthInSamples = 96000;
    loop.unstretchedAudio.set (std::move (audio));
    juce::Array<double, juce::CriticalSection> points;

    for (int i = 0; i <= 4; ++i)
        points.add (0.5 * i);

    loop.replaceSlicePoints (points, false);
    p.state.getParameter (LOOP).setRangedValue (1.0f, false);

    for (int lane = 0; lane < 10; ++lane)
        f.giveDrumAudio (lane, 4000, true);

    auto bass = std::make_unique<juce::AudioBuffer<float>> (2, 48000);
    juce::FloatVectorOperations::fill (bass->getWritePointer (0), 0.2f, 48000);
    juce::FloatVectorOperations::fill (bass->getWritePointer (1), 0.2f, 48000);
    p.getBassSample().sampleRate = 48000.0;
    p.getBassSample().unstretchedAudio.set (std::move (bass));

    // The playlist starts slice, drum and bass patterns; those play notes and glides.
    p.playlist.addNote (0, 0.0f, 64.0f, 1.0f);
    p.playlist.addNote (4, 0.0f, 64.0f, 1.0f);
    p.playlist.addNote (8, 0.0f, 64.0f, 1.0f);

    for (int step = 0; step < 32; ++step)
    {
        p.slicePatterns[0].addNote (24 + step % 4, 0.25f * (float) step, 0.2f, 0.9f);
        p.drumPatterns[0].addNote (step % 10, 0.25f * (float) step, 0.25f, 0.8f);
        p.bassPatterns[0].addNote (36 + step % 5, 0.25f * (float) step, 0.125f, 0.9f);
        p.bassPatterns[0].glideNoteAdded (40, 0.25f * (float) step + 0.125f, 0.1f, 0.9f, 2000000 + step);
    }

    p.state.getParameter ("d1VerbVal").setRangedValue (0.4f, false);
    p.setPlayMode (1);
    p.setIsPlaying (true);
    p.sliceKeyboardState.noteOn (1, 26, 0.8f);
    p.bassKeyboardState.noteOn (1, 40, 0.8f);
    p.lanePreviewBuffer = p.getDrumSample (3).unstretchedAudio.get().get();
    p.lanePreviewActive = true;

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> shortBlock (2, 512), longBlock (2, 9000);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        const auto block = [&] (int n, int index)
        {
            auto& out = n == 512 ? shortBlock : longBlock;
            midi.clear();

            // Host notes: a held slice note, the trigger keys of slice 2 and drum 3, a drum key.
            if (index % 8 == 0)  midi.addEvent (juce::MidiMessage::noteOn (1, 27, (juce::uint8) 90), 3);
            if (index % 8 == 4)  midi.addEvent (juce::MidiMessage::noteOff (1, 27), 5);
            if (index % 16 == 1) midi.addEvent (juce::MidiMessage::noteOn (1, 1, (juce::uint8) 90), 7);
            if (index % 16 == 9) midi.addEvent (juce::MidiMessage::noteOff (1, 1), 7);
            if (index % 16 == 2) midi.addEvent (juce::MidiMessage::noteOn (1, 6, (juce::uint8) 0), 11);
            midi.addEvent (juce::MidiMessage::noteOn (1, 12 + index % 10, (juce::uint8) 100), n / 2);

            p.processBlock (out, midi);
        };

        for (int i = 0; i < 40; ++i)
            block (512, i);

        watching = true;

        for (int i = 40; i < 200; ++i)
            block (i % 20 == 0 ? 9000 : 512, i);

        watching = false;
    });

    audioThread.join();

    EXPECT_EQ (allocationsSeen.load(), 0);
    EXPECT_TRUE (p.playlist.playing.load());
    EXPECT_GT (p.ownTimeInSamples.load(), 100000);
}
