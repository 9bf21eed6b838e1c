#include <gtest/gtest.h>
#include "BlockTestSupport.h"
#include "TestHelpers.h"

#include <atomic>
#include <iostream>
#include "LockWaitCounter.h"
#include <optional>
#include <thread>

using corvane::test::watching;
using corvane::test::allocationsSeen;
using Deliverable = CorvaneSlicerAudioProcessor::Deliverable;

namespace
{
/** A busy session: the loop with four slices, every one looping while held, drum samples
    on every lane, the bass sample, and the playlist starting slice, drum and bass patterns
    that play notes and glides; a slice key and a bass key held on screen, a lane preview. */
void setUpBusySession (corvane::test::BlockFixture& f)
{
    auto& p = *f.processor;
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
}

/** The voices read the loop's slice points under the points' own lock, which the slicer's
    worker (re-slicing as the threshold is automated) and the message thread take while
    they replace or read the points: the one wait the design gives the audio thread.
    JUCE's section is its mutex, so the lock-wait counter knows it by this address. */
const void* sliceLockOf (CorvaneSlicerAudioProcessor& p)
{
    static_assert (sizeof (juce::CriticalSection) == sizeof (pthread_mutex_t));
    return &p.getLoop().slicePoints.getLock();
}

/** The plug-in prepared at `rate`, playing the busy session. */
std::unique_ptr<corvane::test::BlockFixture> busyPluginAt (double rate)
{
    auto f = std::make_unique<corvane::test::BlockFixture> (Deliverable::multiOutputPlugin);
    f->prepare (rate);
    setUpBusySession (*f);
    return f;
}

/** Host notes of block `index`: a held slice note, the trigger keys of slice 2 and drum 3,
    drum keys. */
void addHostNotes (juce::MidiBuffer& midi, int index, int n)
{
    if (index % 8 == 0)  midi.addEvent (juce::MidiMessage::noteOn (1, 27, (juce::uint8) 90), juce::jmin (3, n - 1));
    if (index % 8 == 4)  midi.addEvent (juce::MidiMessage::noteOff (1, 27), juce::jmin (5, n - 1));
    if (index % 16 == 1) midi.addEvent (juce::MidiMessage::noteOn (1, 1, (juce::uint8) 90), juce::jmin (7, n - 1));
    if (index % 16 == 9) midi.addEvent (juce::MidiMessage::noteOff (1, 1), juce::jmin (7, n - 1));
    if (index % 16 == 2) midi.addEvent (juce::MidiMessage::noteOn (1, 6, (juce::uint8) 0), juce::jmin (11, n - 1));
    midi.addEvent (juce::MidiMessage::noteOn (1, 12 + index % 10, (juce::uint8) 100), n / 2);
}
}

TEST (BlockRoutineAllocation, ABusyBlockAllocatesNothingOnTheAudioThread)
{
    corvane::test::BlockFixture f;
    auto& p = *f.processor;
    setUpBusySession (f);

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> shortBlock (2, 512), longBlock (2, 9000);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        const auto block = [&] (int n, int index)
        {
            auto& out = n == 512 ? shortBlock : longBlock;
            midi.clear();
            addHostNotes (midi, index, n);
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

// A host held every key on every channel and both pedals when processing was suspended:
// the first block after the resume lets go of all of them, as the key-ups the suspension
// dropped would have, and allocates and waits for nothing doing it.
TEST (BlockRoutineAllocation, TheBlockThatLetsGoOfEveryKeyAfterASuspensionAllocatesNothing)
{
    corvane::test::BlockFixture f;
    auto& p = *f.processor;
    setUpBusySession (f);

    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (1 << 16);

    for (int channel = 1; channel <= 16; ++channel)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 127), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 66, 127), 0);

        for (int note = 0; note < 128; ++note)
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 90), 0);
    }

    p.processBlock (out, midi);

    const auto keysShown = [&]
    {
        int shown = 0;

        for (int note = 0; note < 128; ++note)
            shown += p.sliceKeyboardState.isNoteOnForChannels (0xffff, note) ? 1 : 0;

        return shown;
    };

    ASSERT_EQ (keysShown(), 128);

    {
        const corvane::SuspendableProcessor::ScopedSuspension suspension (&p);
    }

    long allocations = -1, waits = -1;

    {
        const corvane::test::RealtimeWatch watch (sliceLockOf (p));
        midi.clear();
        p.processBlock (out, midi);
        allocations = watch.allocations();
        waits = watch.lockWaits();
    }

    EXPECT_EQ (allocations, 0);
   #if ! CORVANE_LOCK_WAITS_NOT_COUNTED
    EXPECT_EQ (waits, 0);
   #endif
    EXPECT_EQ (keysShown(), 0) << "the on-screen keys show every key let go";
}

// A host automates every parameter from its audio thread, block by block: JUCE's VST3
// client sets each changed value there and tells the processor's listeners at once. With
// a loop and drum samples playing, at 44.1, 48 and 96 kHz and odd block sizes, nothing
// may allocate or wait on a lock, and every output sample must stay a number, while the
// message thread goes on with its own work (waits for the slice points' own lock aside).
TEST (BlockRoutineAllocation, AutomatingEveryHostParameterFromTheAudioThreadAllocatesAndWaitsForNothing)
{
    const struct { double rate; int blockSizes[3]; } cases[] = {
        { 44100.0, { 441, 37, 1024 } },
        { 48000.0, { 512, 129, 3 } },
        { 96000.0, { 999, 64, 2048 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto f = busyPluginAt (c.rate);
        auto& p = *f->processor;

        const auto& parameters = p.getParameters();
        std::atomic<bool> done { false };
        long allocations = -1, waits = -1, nonFinite = 0;

        std::thread audioThread ([&]
        {
            juce::AudioBuffer<float> out (6, 2048);
            juce::MidiBuffer midi;
            midi.ensureSize (4096);
            juce::Random random (int (c.rate));

            const auto block = [&] (int index, bool automate)
            {
                const auto n = c.blockSizes[index % 3];
                out.setSize (6, n, false, false, true);

                if (automate)
                {
                    for (auto* parameter : parameters)
                    {
                        const auto value = random.nextFloat();

                        if (parameter->getValue() != value)
                            parameter->setValueNotifyingHost (value);
                    }
                }

                midi.clear();
                addHostNotes (midi, index, n);
                p.processBlock (out, midi);

                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                    for (int i = 0; i < n; ++i)
                        nonFinite += std::isfinite (out.getSample (ch, i)) ? 0 : 1;
            };

            for (int i = 0; i < 40; ++i)
                block (i, false);

            {
                const corvane::test::RealtimeWatch watch (sliceLockOf (p));

                for (int i = 40; i < 400; ++i)
                    block (i, true);

                allocations = watch.allocations();
                waits = watch.lockWaits();
            }

            done = true;
        });

        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        audioThread.join();

        EXPECT_EQ (allocations, 0);
       #if ! CORVANE_LOCK_WAITS_NOT_COUNTED
        EXPECT_EQ (waits, 0);
       #endif
        EXPECT_EQ (nonFinite, 0);
    }
}

// Every thread may ask whether it is the message thread (views, workers, the framework
// itself); JUCE answers under a mutex of its own. The audio thread, automated and playing
// patterns that start and stop, must never wait for such a question to be answered.
TEST (BlockRoutineAllocation, AutomationWaitsForNoThreadAskingWhetherItIsTheMessageThread)
{
   #if CORVANE_LOCK_WAITS_NOT_COUNTED
    GTEST_SKIP() << "lock waits are not counted under a sanitizer";
   #endif
    const auto f = busyPluginAt (48000.0);
    auto& p = *f->processor;
    const auto& parameters = p.getParameters();
    std::atomic<bool> done { false };
    std::atomic<long> answers { 0 };
    long waits = -1;

    std::thread asker ([&]
    {
        while (! done)
            if (! juce::MessageManager::existsAndIsCurrentThread())
                ++answers;
    });

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> out (6, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::Random random (11);

        for (int i = 0; i < 20; ++i)
            p.processBlock (out, midi);

        const corvane::test::RealtimeWatch watch (sliceLockOf (p));

        for (int i = 0; i < 100; ++i)
        {
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (random.nextFloat());

            midi.clear();
            addHostNotes (midi, i, 512);
            p.processBlock (out, midi);
        }

        waits = watch.lockWaits();
    });

    audioThread.join();
    done = true;
    asker.join();

    EXPECT_GT (answers.load(), 0);
    EXPECT_EQ (waits, 0);
}

namespace
{
struct RateAndBlock { double rate; int blockSize; };
class OneEffectInSeveralSlots : public ::testing::TestWithParam<RateAndBlock> {};
}

// A preset or the host may put one effect in several slots of a rack. With the music
// playing on, several slots on one delay at high feedback and gain, on one reverb, and on
// one low-cut at high resonance must leave each bus at what one instance gives, steady
// rather than growing, in short blocks at 48 and 96 kHz. Each rate is a test of its own:
// seconds of a busy patch in short blocks take a while on a loaded machine.
TEST_P (OneEffectInSeveralSlots, LeavesTheBusesSteady)
{
    const auto& c = GetParam();
    const auto f = busyPluginAt (c.rate);
    auto& p = *f->processor;

    const auto set = [&p] (const juce::String& id, float value)   { p.state.getParameter (id).setRangedValue (value, false); };
    const juce::String slotChoices[] = { SLOT1EFFECTSELECT, SLOT2EFFECTSELECT, SLOT3EFFECTSELECT };
    const juce::String slotSwitches[] = { SLOT1ONOFF, SLOT2ONOFF, SLOT3ONOFF };

    for (int k = 0; k < 3; ++k)
    {
        set ("FX1" + slotChoices[k], 4.0f);     // "Delay"
        set ("FX2" + slotChoices[k], 5.0f);     // "Reverb"
        set ("FX3" + slotChoices[k], 9.0f);     // "Lowcut"

        for (const auto* rack : { "FX1", "FX2", "FX3" })
            set (rack + slotSwitches[k], 1.0f);
    }

    set ("FX1" + DELAY_FEED, 0.8f);
    set ("FX1" + DELAY_MIX, 3.0f);
    set ("FX2" + REVERB_SIZE, 1.0f);
    set ("FX2" + REVERB_MIX, 0.5f);
    set ("FX3" + HIGHPASSCUTOFF, 1000.0f);
    set ("FX3" + HIGHPASSRES, 0.715f);

    const auto second = (int) c.rate;
    std::vector<float> peakPerSecond (2, 0.0f);
    juce::AudioBuffer<float> out (6, c.blockSize);
    juce::MidiBuffer midi;

    for (int start = 0, index = 0; start < 2 * second; start += c.blockSize, ++index)
    {
        midi.clear();
        addHostNotes (midi, index / 64, c.blockSize);
        p.processBlock (out, midi);

        auto& peak = peakPerSecond[(size_t) (start / second)];

        for (int ch = 0; ch < 6; ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (out.getReadPointer (ch), c.blockSize);
            ASSERT_TRUE (std::isfinite (range.getStart()) && std::isfinite (range.getEnd())) << "at sample " << start;
            peak = juce::jmax (peak, -range.getStart(), range.getEnd());
        }
    }

    // The loudest the music gets through one instance of each stays far below this.
    EXPECT_LT (peakPerSecond[0], 20.0f);

    for (size_t s = 1; s < peakPerSecond.size(); ++s)
        EXPECT_LE (peakPerSecond[s], 2.0f * juce::jmax (0.5f, peakPerSecond[0])) << "second " << s;
}

INSTANTIATE_TEST_SUITE_P (BlockRoutineAllocation, OneEffectInSeveralSlots, ::testing::Values (
    RateAndBlock { 48000.0, 32 }, RateAndBlock { 96000.0, 64 }),
    [] (const auto& info) { return std::to_string ((int) info.param.rate) + "Hz"; });

// A musician plays with the global pitch automated every block, so note after note moves its
// stretcher to the spare engine, while the host, from its own thread, prepares the plug-in
// again at another rate now and then (each new rate leaves every voice without a spare).
// The processor's own thread rebuilds the spares meanwhile; the message thread does nothing
// here. The audio thread must neither allocate nor wait, every sample stays a number, and
// once the host stops every voice's spare is ready again.
TEST (BlockRoutineAllocation, PitchAutomatedPlayingAcrossNewRatesGetsItsSpareStretchersRebuiltMeanwhile)
{
    const auto f = busyPluginAt (48000.0);
    auto& p = *f->processor;
    auto& pitch = p.state.getParameter (PLAYBACKPITCH);
    long allocations = 0, waits = 0, nonFinite = 0;

    std::thread host ([&]
    {
        juce::AudioBuffer<float> out (6, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        int index = 0;

        const auto block = [&]
        {
            pitch.setValueNotifyingHost (0.5f + 0.45f * std::sin (0.37f * (float) index));
            midi.clear();
            addHostNotes (midi, index++, 512);
            p.processBlock (out, midi);

            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                for (int i = 0; i < 512; ++i)
                    nonFinite += std::isfinite (out.getSample (ch, i)) ? 0 : 1;
        };

        for (const auto rate : { 44100.0, 96000.0, 48000.0, 44100.0 })
        {
            p.setRateAndBufferSizeDetails (rate, 512);
            p.prepareToPlay (rate, 512);

            for (int i = 0; i < 10; ++i)
                block();

            const corvane::test::RealtimeWatch watch (sliceLockOf (p));

            for (int i = 0; i < 120; ++i)
                block();

            allocations += watch.allocations();
            waits += watch.lockWaits();
        }
    });

    host.join();

    EXPECT_EQ (allocations, 0);
   #if ! CORVANE_LOCK_WAITS_NOT_COUNTED
    EXPECT_EQ (waits, 0);
   #else
    (void) waits;
   #endif
    EXPECT_EQ (nonFinite, 0);
    EXPECT_TRUE (corvane::test::waitForSliceVoicesSpareStretchers (p));
}

namespace
{
/** A stereo loop of this many frames at 44.1 kHz: a tone with some noise, which FLAC cannot
    shrink to nothing. */
std::unique_ptr<juce::AudioBuffer<float>> makeLongLoop (int length)
{
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, length);
    juce::Random random (40);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            audio->setSample (ch, i, 0.3f * std::sin (0.01f * (float) i * (float) (ch + 1)) + 0.05f * (random.nextFloat() - 0.5f));

    return audio;
}
}

// A host restores a session holding a two-minute loop while the audio thread asks for the
// callback lock every millisecond. Everything slow (the base64 text, the FLAC audio) is
// decoded before the state applies: while it applies (processing suspended), the restore
// allocates a small fraction of what the loop's audio alone takes, instead of decoding it
// there.
TEST (HostStateRestore, DecodesTheLoopBeforeTheStateApplies)
{
    constexpr int length = 120 * 44100;
    juce::MemoryBlock blob;

    {
        corvane::test::TemporaryMakerFolder maker;
        auto source = corvane::test::makeProcessor (maker.folder);
        source->getLoop().takeAudio (makeLongLoop (length), 44100.0, "Long Break");
        source->getStateInformation (blob);
    }

    struct UnderTheLock  : public corvane::PluginState::Listener
    {
        // Both run on the restoring thread while the state applies.
        void beforePresetLoaded() override          { if (! watch) watch.emplace(); }
        void afterHostHasLoadedState() override
        {
            if (watch)
            {
                bytes = watch->bytesAllocated();
                watch.reset();
            }
        }

        std::optional<corvane::test::RealtimeWatch> watch;
        long long bytes = -1;
    };

    corvane::test::TemporaryMakerFolder maker;
    auto p = corvane::test::makeProcessor (maker.folder);
    UnderTheLock underTheLock;
    p->state.addListener (&underTheLock);

    // Stands in for the audio thread; its longest wait is logged, not tested.
    std::atomic<bool> restoring { true };
    double longestWaitMs = 0.0;
    std::thread audioThread ([&]
    {
        while (restoring)
        {
            const auto asked = juce::Time::getMillisecondCounterHiRes();
            {
                const juce::ScopedLock sl (p->getCallbackLock());
                longestWaitMs = std::max (longestWaitMs, juce::Time::getMillisecondCounterHiRes() - asked);
            }
            juce::Thread::sleep (1);
        }
    });

    p->setStateInformation (blob.getData(), (int) blob.getSize());
    restoring = false;
    audioThread.join();
    p->state.removeListener (&underTheLock);

    std::cout << "longest wait for the callback lock during the restore: " << longestWaitMs << " ms; "
              << underTheLock.bytes << " bytes allocated under it" << std::endl;

    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return p->getLoop().hasAudio() && ! p->isSuspended(); }));
    EXPECT_EQ (p->getLoop().unstretchedAudio.getNumSamples(), length);

    const auto loopBytes = (long long) length * 2 * (long long) sizeof (float);
    ASSERT_GE (underTheLock.bytes, 0);
    EXPECT_LT (underTheLock.bytes, loopBytes / 20) << "bytes allocated while the state applied";
}

// A host restores a state while its audio thread goes on asking for blocks. The state
// applies with processing suspended, never under the callback lock: wherever the restore
// tells the state's listeners, a block asked for on another thread takes the lock at once
// and finds processing suspended (the framework's wrappers then hand back silence),
// instead of waiting, spinning on its core, for the whole restore. Afterwards processing
// runs again with the state in: at once when the loop is the one playing, once the loop
// is in otherwise; a refused state changes nothing and leaves processing running.
TEST (HostStateRestore, AppliesWithProcessingSuspendedAndNeverMakesABlockWaitForIt)
{
    struct BlockAskedFor  : public corvane::PluginState::Listener
    {
        explicit BlockAskedFor (CorvaneSlicerAudioProcessor& processor) : p (processor) {}

        // beforePresetLoaded and presetLoaded run while the state applies; the first
        // afterHostHasLoadedState too (the processor tells it once more when it is done).
        void beforePresetLoaded() override          { ask ("beforePresetLoaded"); }
        void presetLoaded() override                { ask ("presetLoaded"); }
        void afterHostHasLoadedState() override     { if (++afterCalls == 1) ask ("afterHostHasLoadedState"); }

        void ask (const char* where)
        {
            bool gotLock = false, suspended = false;

            // As the framework's wrappers ask for a block: under the callback lock, a
            // silent one while processing is suspended.
            std::thread audio ([&]
            {
                if (p.getCallbackLock().tryEnter())
                {
                    gotLock = true;
                    suspended = p.isSuspended();
                    p.getCallbackLock().exit();
                }
            });
            audio.join();

            EXPECT_TRUE (gotLock) << "a block asked for during " << where << " had to wait for the restore";

            if (gotLock)
                EXPECT_TRUE (suspended) << "a block asked for during " << where << " would render a half-restored state";

            ++asked;
        }

        CorvaneSlicerAudioProcessor& p;
        int asked = 0, afterCalls = 0;
    };

    constexpr int length = 2 * 44100, otherLength = 3 * 44100;
    corvane::test::TemporaryMakerFolder maker;
    juce::MemoryBlock otherLoop;

    {
        auto source = corvane::test::makeProcessor (maker.folder);
        source->getLoop().takeAudio (makeLongLoop (otherLength), 44100.0, "Other Break");
        source->getStateInformation (otherLoop);
    }

    auto p = corvane::test::makeProcessor (maker.folder);
    p->prepareToPlay (44100.0, 512);
    p->getLoop().takeAudio (makeLongLoop (length), 44100.0, "Break");
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return p->getLoop().hasAudio() && ! p->isSuspended(); }));
    juce::MemoryBlock sameLoop;
    p->getStateInformation (sameLoop);
    const char refused[] = "not a state of this instrument";

    struct Case { const char* what; const void* data; int size; int loopLength; int listenersAsked; };
    const Case cases[] = {
        { "the state saved a moment ago", sameLoop.getData(), (int) sameLoop.getSize(), length, 3 },
        { "a state with another loop", otherLoop.getData(), (int) otherLoop.getSize(), otherLength, 3 },
        { "a refused state", refused, (int) sizeof (refused), otherLength, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BlockAskedFor blocks (*p);
        p->state.addListener (&blocks);
        p->setStateInformation (c.data, c.size);
        p->state.removeListener (&blocks);

        EXPECT_EQ (blocks.asked, c.listenersAsked);
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! p->isSuspended() && ! p->getLoop().isLoading(); }));
        EXPECT_EQ (p->getLoop().unstretchedAudio.getNumSamples(), c.loopLength);
    }
}

// A beat starter carries its two-minute loop inside itself. Clicked in the browser, it is
// read, parsed and decoded on the preset loader's thread: from the click until the preset is
// in, the message thread allocates a small fraction of what the loop's audio alone takes
// (it only swaps the decoded loop in), instead of reading and decoding it there.
TEST (PresetLoad, TheMessageThreadOnlySwapsInTheLoopTheLoaderDecoded)
{
    constexpr int length = 120 * 44100;
    corvane::test::TemporaryMakerFolder maker;
    auto p = corvane::test::makeProcessor (maker.folder);
    const auto presetFolder = p->state.banksFolder.getChildFile ("Loops").getChildFile ("Long");

    p->getLoop().takeAudio (makeLongLoop (length), 44100.0, "Long Break");
    p->state.setStringParameter ("Author", "long beat");
    ASSERT_TRUE (p->state.savePreset (presetFolder));
    ASSERT_TRUE (p->state.saveBeatStarterPreset());
    p->initEverything();
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! p->getLoop().hasAudio() && ! p->getLoop().isLoading(); }));

    long long bytes = -1;

    {
        const corvane::test::RealtimeWatch watch;
        p->state.loadPresetInBackground (presetFolder.getChildFile ("Long.quarnBeat"), true, true);
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! p->state.isLoadingPreset(); }, 120000));
        bytes = watch.bytesAllocated();
    }

    std::cout << bytes << " bytes allocated on the message thread while the beat starter loaded" << std::endl;

    EXPECT_EQ (p->state.getStringParameter ("Author"), "long beat");
    EXPECT_TRUE (p->state.isBeatStarter);
    EXPECT_EQ (p->getLoop().unstretchedAudio.getNumSamples(), length);
    EXPECT_LT (bytes, (long long) length * 2 * (long long) sizeof (float) / 20) << "bytes allocated on the message thread";
}

// The live stretchers' engines are made by the upkeep once a loop is in, not when the
// instrument is built or prepared. A note that needs one allocates nothing either way: before
// its engine is ready it reads the loop directly, afterwards it runs through the engine.
TEST (BlockRoutineAllocation, TheFirstNoteThatNeedsALiveStretcherAllocatesNothingBeforeOrAfterItsEngineIsMade)
{
    corvane::test::BlockFixture f;
    auto& p = *f.processor;
    auto& synth = p.getSliceSynth();
    const auto voice = [&] (int i) { return dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)); };
    const auto enginesReady = [&]
    {
        int ready = 0;

        for (int i = 0; i < synth.getNumVoices(); ++i)
            ready += voice (i)->getTimeStretcher().instance->isReady() ? 1 : 0;

        return ready;
    };

    juce::Thread::sleep (200);      // the upkeep has looked a few times meanwhile
    EXPECT_EQ (enginesReady(), 0) << "without a loop no engine is made";

    // Three semitones up before the loop is in: no stretched copy is made, notes run live.
    p.state.getParameter (PLAYBACKPITCH).setRangedValue (3.0f, false);
    setUpBusySession (f);
    p.setIsPlaying (false);
    p.playlist.playing = false;

    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    const auto noteStart = [&] (int note)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 10);
        allocationsSeen = 0;
        watching = true;
        p.processBlock (out, midi);
        midi.clear();

        for (int i = 0; i < 4; ++i)
            p.processBlock (out, midi);

        watching = false;
        return allocationsSeen.load();
    };

    EXPECT_EQ (noteStart (24), 0) << "a note while the engines may still be in the making";

    ASSERT_TRUE (corvane::test::waitForSliceVoicesSpareStretchers (p));
    EXPECT_EQ (enginesReady(), synth.getNumVoices());
    EXPECT_EQ (noteStart (25), 0) << "the first note through a ready engine";

    int live = 0;

    for (int i = 0; i < synth.getNumVoices(); ++i)
        live += voice (i)->isActive() && voice (i)->getTimeStretcher().inUse.load() ? 1 : 0;

    EXPECT_GE (live, 1) << "the note runs through its live stretcher";
    EXPECT_GT (out.getMagnitude (0, 512), 0.0f);
}
