// A preset load rewrites the loop and its slices on the message thread while the audio
// thread keeps asking for blocks. Other samples finish loading meanwhile (the tape noise
// the preset names, a sample the browser previews); none of them may let a block run
// before the preset and its loop are in. Built under ThreadSanitizer as well, where a
// block running during the load shows as a data race.
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "sample/SampleTestSupport.h"

#include <atomic>
#include <thread>

namespace
{
using corvane::test::TemporaryMakerFolder;
using corvane::test::makeProcessor;
using corvane::test::pumpUntil;

juce::File writeWav (const juce::File& file, int frames)
{
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    EXPECT_TRUE (corvane::sampletest::writeAudioFile (file, wav, corvane::sampletest::makeTone (2, frames, 44100.0), 44100.0, 16));
    return file;
}

/** Told before the processor (listeners are told last added first): the loop is in. */
struct LoopArrival  : corvane::Sample::Listener
{
    void sampleFinishedLoading (corvane::Sample*) override    { loading = false; }
    std::atomic<bool> loading { false };
};
}

TEST (ProcessingSuspension, NoBlockRunsWhileAPresetsLoopIsStillLoading)
{
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);
    p->prepareToPlay (44100.0, 512);

    // A preset with a long loop and a tape noise on FX1: the noise arrives long before the loop.
    p->getLoop().loadSound (writeWav (maker.folder.getChildFile ("Long Loop 120bpm.wav"), 44100 * 40), false, false);
    ASSERT_TRUE (pumpUntil ([&] { return p->getLoop().hasAudio() && ! p->isSuspended(); }));
    writeWav (maker.content().getChildFile ("Noise Samples").getChildFile ("Hiss.wav"), 2205);
    p->state.setStringParameter ("FX1analogNoise", "Hiss");
    ASSERT_TRUE (pumpUntil ([&] { return p->getNoiseSample (1).hasAudio(); }));

    const auto presetFolder = maker.content().getChildFile ("Preset Banks").getChildFile ("Bank").getChildFile ("Long");
    ASSERT_TRUE (p->state.savePreset (presetFolder));
    const auto preset = presetFolder.getChildFile ("Long.quarn");
    const auto preview = writeWav (maker.folder.getChildFile ("Short.wav"), 4410);

    LoopArrival arrival;
    p->getLoop().addListener (&arrival);

    std::atomic<bool> running { true };
    std::atomic<int> blocksDuringTheLoad { 0 }, blocks { 0 };

    // As the framework's wrappers do: under the callback lock, a block only when not suspended.
    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        while (running)
        {
            {
                const juce::ScopedLock sl (p->getCallbackLock());

                if (! p->isSuspended())
                {
                    if (arrival.loading)
                        ++blocksDuringTheLoad;

                    p->processBlock (buffer, midi);
                    ++blocks;
                }
            }

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int round = 0; round < 3; ++round)
    {
        // The noise is cleared first, so that the preset loads it again.
        p->state.setStringParameter ("FX1analogNoise", "---");
        ASSERT_TRUE (p->state.loadPresetInternal (preset, true));
        arrival.loading = true;     // its report can only come through the message loop
        p->loadAndPreviewSample (round % 2 == 0 ? preview : maker.folder.getChildFile ("Long Loop 120bpm.wav"));
        EXPECT_TRUE (pumpUntil ([&] { return ! arrival.loading && ! p->isSuspended(); }, 30000)) << round;
    }

    const auto before = blocks.load();
    EXPECT_TRUE (pumpUntil ([&] { return blocks > before; }, 2000)) << "processing resumed at the end";

    running = false;
    audioThread.join();
    p->getLoop().removeListener (&arrival);

    EXPECT_EQ (blocksDuringTheLoad.load(), 0);
    EXPECT_TRUE (p->getLoop().hasAudio());
    EXPECT_TRUE (p->getNoiseSample (1).hasAudio());
}

TEST (ProcessingSuspension, APresetLoadsEffectResetsAreDoneBeforeProcessingResumes)
{
    // The first block after a preset load would otherwise empty every rack's reverb,
    // delay, filters and compressors in its own period.
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);
    p->prepareToPlay (44100.0, 512);
    p->getLoop().loadSound (writeWav (maker.folder.getChildFile ("Loop 120bpm.wav"), 44100), false, false);
    ASSERT_TRUE (pumpUntil ([&] { return p->getLoop().hasAudio() && ! p->isSuspended(); }));

    const auto presetFolder = maker.content().getChildFile ("Preset Banks").getChildFile ("Bank").getChildFile ("Reset");
    ASSERT_TRUE (p->state.savePreset (presetFolder));

    const auto anyRackPending = [&]
    {
        for (int i = 0; i < CorvaneSlicerAudioProcessor::numRacks; ++i)
            if (p->getRack (i).hasPendingReset())
                return true;

        return false;
    };

    // No block runs in this test: whatever is not pending was done by the load itself.
    ASSERT_TRUE (p->state.loadPresetInternal (presetFolder.getChildFile ("Reset.quarn"), true));
    ASSERT_TRUE (pumpUntil ([&] { return ! p->state.isLoadingPreset() && ! p->getLoop().isLoading() && ! p->isSuspended(); }, 30000));
    EXPECT_FALSE (anyRackPending());

    // A reset asked for while processing runs is still the next block's to do.
    p->getRack (2).resetEffects();
    p->getDrumReverb().reset();
    EXPECT_TRUE (p->getRack (2).hasPendingReset());

    {
        const corvane::SuspendableProcessor::ScopedSuspension suspension (p.get());
        EXPECT_TRUE (p->getRack (2).hasPendingReset());
    }

    EXPECT_FALSE (anyRackPending()) << "a change made under a suspension resumes without them too";
    EXPECT_FALSE (p->getDrumReverb().isResetPending());
}
