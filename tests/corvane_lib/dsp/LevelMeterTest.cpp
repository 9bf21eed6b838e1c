/*
 * Drives a LevelMeter from both ends: samples go in through pushSamples, a tick of timerCallback
 * measures the block that was handed over, and listeners receive the result. A full block is
 * handed over only when a further sample arrives, so a report needs 257 samples or a following
 * block. Where the tests before the last two tick, they call timerCallback by hand on one thread,
 * which makes each report predictable; the last two bring in the real timer and a second thread.
 * Listeners live on the stack and are taken off the meter before they are destroyed.
 */
#include "corvane_lib/dsp/LevelMeter.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace corvane
{
namespace
{
    // Keeps the peak and RMS reports in arrival order, so a test can check both their number and
    // their values.
    struct Recorder  : LevelMeter::Listener
    {
        Recorder (std::vector<int>* orderToUse = nullptr, int idToUse = 0) : order (orderToUse), id (idToUse) {}

        void updateLevelMetersUI (float left, float right) override
        {
            peaks.push_back ({ left, right });

            // Only the peak callback notes the id, so one tick adds one entry per listener told
            // even if RMS is on as well.
            if (order != nullptr)
                order->push_back (id);
        }

        void updateLevelMetersUIRMS (float left, float right) override
        {
            rms.push_back ({ left, right });
        }

        std::vector<std::pair<float, float>> peaks, rms;
        // Not owned and may be null. Several recorders share one vector so that the order between
        // them can be seen.
        std::vector<int>* order;
        int id;
    };

    // Feeds both channels a constant level, whose peak is simply its magnitude: -0.25 is reported
    // as 0.25.
    void push (LevelMeter& meter, float left, float right, int numSamples)
    {
        std::vector<float> l ((size_t) numSamples, left), r ((size_t) numSamples, right);
        meter.pushSamples (l.data(), r.data(), numSamples);
    }

    // A full-scale square, ±1 alternating every 32 samples.
    void pushSquare (LevelMeter& meter, int numSamples)
    {
        // One buffer serves both channels. In 256 samples there are four stretches of +1 and four
        // of -1, so peak and RMS are both 1.
        std::vector<float> s ((size_t) numSamples);

        for (int i = 0; i < numSamples; ++i)
            s[(size_t) i] = (i / 32) % 2 == 0 ? 1.0f : -1.0f;

        meter.pushSamples (s.data(), s.data(), numSamples);
    }
}

// Later tests count on these defaults: they push blocks of 256 and expect the release factor that
// belongs to 60 ticks a second.
TEST (LevelMeter, ConstructionValues)
{
    LevelMeter meter;
    EXPECT_EQ (meter.getName(), "Out");
    EXPECT_EQ (meter.getUpdateRate(), 60);
    EXPECT_EQ (meter.getBlockSize(), 256);
    EXPECT_FALSE (meter.isBlockReady());
}

// A meter nobody shows (a plug-in with its editor closed) must not wake the message
// thread; one that is shown ticks at its rate unless an open editor measures instead.
TEST (LevelMeter, TheTimerRunsOnlyWhileSomeoneListensAndNoEditorMeasures)
{
    LevelMeter meter;
    Recorder a, b;
    EXPECT_FALSE (meter.isTimerRunning());

    meter.addListener (&a);
    EXPECT_TRUE (meter.isTimerRunning());
    // Whole milliseconds, rounded down: 1000 / 60 = 16.67 gives 16, while 1000 / 20 below gives
    // exactly 50.
    EXPECT_EQ (meter.getTimerInterval(), 16);

    meter.setUpdateRate (20);
    EXPECT_EQ (meter.getTimerInterval(), 50);

    // The listener stays registered throughout, so giving the measuring back must restart the
    // timer without another addListener.
    meter.setDrivenByEditor (true);
    EXPECT_FALSE (meter.isTimerRunning());
    meter.setDrivenByEditor (false);
    EXPECT_TRUE (meter.isTimerRunning());

    // Added before a is removed, so the list never empties in between; the timer may stop only
    // when the last listener goes.
    meter.addListener (&b);
    meter.removeListener (&a);
    EXPECT_TRUE (meter.isTimerRunning());
    meter.removeListener (&b);
    EXPECT_FALSE (meter.isTimerRunning());

    // A change of rate restarts a running timer but must not start one that nobody listens to.
    meter.setUpdateRate (60);
    EXPECT_FALSE (meter.isTimerRunning());
}

TEST (LevelMeter, SquareReportsFullScaleThenFallsByTheReleaseFactorPerTick)
{
    struct Case { int rate; float factor; };
    // The factors describe one decay per second at different tick rates: a tick at 30 Hz lasts two
    // ticks at 60 Hz, and 0.18897878 squared is 0.0357130; at 20 Hz it lasts three, and the cube
    // is 0.00674899.
    const Case cases[] = { { 60, 0.18897878f }, { 20, 0.0067489928f }, { 30, 0.035712971f } };

    for (const auto& c : cases)
    {
        // A new meter for each rate, so that no level is left over from the case before.
        LevelMeter meter;
        meter.setUpdateRate (c.rate);
        Recorder recorder;
        meter.addListener (&recorder);

        // A block is handed over when the next sample arrives after it is full.
        pushSquare (meter, 256);
        meter.timerCallback();
        EXPECT_TRUE (recorder.peaks.empty());

        // The first silent sample hands the square over; the silent block itself is then full and
        // waits. Every tick therefore reports the block pushed one step earlier.
        push (meter, 0.0f, 0.0f, 256);
        meter.timerCallback();
        ASSERT_EQ (recorder.peaks.size(), 1u);
        EXPECT_EQ (recorder.peaks[0].first, 1.0f);
        EXPECT_EQ (recorder.peaks[0].second, 1.0f);

        auto expected = 1.0f;

        for (int tick = 1; tick < 6; ++tick)
        {
            // Hands over the silent block of the previous step, so the level falls by one factor
            // per tick: at 60 Hz 0.18898, then 0.03571, and so on.
            push (meter, 0.0f, 0.0f, 256);
            meter.timerCallback();
            ASSERT_EQ (recorder.peaks.size(), (size_t) tick + 1);
            expected *= c.factor;
            // The tolerance scales with the value. After five ticks at 20 Hz the level is about
            // 1.4e-11, and a fixed 1.0e-6 would accept zero there.
            EXPECT_NEAR (recorder.peaks.back().first, expected, 1.0e-6f * expected) << c.rate << " Hz, tick " << tick;
            EXPECT_EQ (recorder.peaks.back().first, recorder.peaks.back().second);
        }

        // RMS reports are off until setRMSEnabled turns them on.
        EXPECT_TRUE (recorder.rms.empty());
        meter.removeListener (&recorder);
    }
}

TEST (LevelMeter, ChannelsAreMeasuredApartAndRisesAreInstant)
{
    LevelMeter meter;
    Recorder recorder;
    meter.addListener (&recorder);

    struct Step { float left, right; float expectedLeft, expectedRight; };
    // A rise takes the new peak at once; a fall keeps a fraction of the distance to it. Left in
    // the last step goes from 0.75 towards 0.1: 0.1 + 0.65 * 0.18897878 = 0.2228. Right rises in
    // that same step, which shows that the channels do not share a state.
    const Step steps[] = {
        { 0.5f, -0.25f, 0.5f, 0.25f },
        { 0.75f, 0.0f, 0.75f, 0.25f * 0.18897878f },
        { 0.1f, 0.9f, 0.1f + (0.75f - 0.1f) * 0.18897878f, 0.9f },
    };

    push (meter, steps[0].left, steps[0].right, 256);

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        // Step i is reported when the samples of step i + 1 arrive. The last step has no successor
        // and repeats itself; those samples only push it out and are never measured.
        const auto& next = i + 1 < std::size (steps) ? steps[i + 1] : steps[i];
        push (meter, next.left, next.right, 256);
        meter.timerCallback();
        ASSERT_EQ (recorder.peaks.size(), i + 1);
        EXPECT_NEAR (recorder.peaks[i].first, steps[i].expectedLeft, 1.0e-6f);
        EXPECT_NEAR (recorder.peaks[i].second, steps[i].expectedRight, 1.0e-6f);
    }

    meter.removeListener (&recorder);
}

TEST (LevelMeter, ListenersAreToldLastAddedFirstAndOnlyOnce)
{
    LevelMeter meter;
    std::vector<int> order;
    Recorder a (&order, 1), b (&order, 2), c (&order, 3);
    meter.addListener (&a);
    meter.addListener (&b);
    meter.addListener (&c);
    meter.addListener (&a);     // already there

    // One full block plus the sample that hands it over. That sample stays behind as the start of
    // the next block, so 256 more are enough for the second report.
    push (meter, 0.5f, 0.5f, 257);
    meter.timerCallback();
    EXPECT_EQ (order, (std::vector<int> { 3, 2, 1 }));

    meter.removeListener (&b);
    // Cleared so that the second expectation sees the second tick alone.
    order.clear();
    push (meter, 0.5f, 0.5f, 256);
    meter.timerCallback();
    EXPECT_EQ (order, (std::vector<int> { 3, 1 }));

    meter.removeListener (&a);
    meter.removeListener (&c);
}

TEST (LevelMeter, ListenerMayRemoveItselfWhileBeingTold)
{
    struct SelfRemover  : LevelMeter::Listener
    {
        LevelMeter* meter = nullptr;
        int calls = 0;
        void updateLevelMetersUI (float, float) override  { ++calls; meter->removeListener (this); }
    };

    LevelMeter meter;
    Recorder first;
    SelfRemover remover;
    remover.meter = &meter;
    meter.addListener (&first);
    // Added last and so told first: the list shrinks while the other listener is still waiting for
    // its call. That listener must get both reports, the remover just one.
    meter.addListener (&remover);

    push (meter, 0.5f, 0.5f, 257);
    meter.timerCallback();
    push (meter, 0.5f, 0.5f, 256);
    meter.timerCallback();

    EXPECT_EQ (remover.calls, 1);
    EXPECT_EQ (first.peaks.size(), 2u);
    meter.removeListener (&first);
}

TEST (LevelMeter, NoNewAudioNoCall)
{
    LevelMeter meter;
    Recorder recorder;
    meter.addListener (&recorder);

    meter.timerCallback();
    push (meter, 1.0f, 1.0f, 256);      // full but not yet handed over
    meter.timerCallback();
    EXPECT_TRUE (recorder.peaks.empty());

    // The single sample hands the block over. The first tick uses it up and the second finds
    // nothing new, so it neither reports again nor lets the level fall.
    push (meter, 1.0f, 1.0f, 1);
    meter.timerCallback();
    meter.timerCallback();
    EXPECT_EQ (recorder.peaks.size(), 1u);
    meter.removeListener (&recorder);
}

TEST (LevelMeter, StalledTimerKeepsTheBlockHandedOverBeforeTheStall)
{
    LevelMeter meter;
    Recorder recorder;
    meter.addListener (&recorder);

    push (meter, 0.5f, 0.25f, 256);
    push (meter, 0.9f, 0.9f, 1);        // hands the 0.5 / 0.25 block over

    // 4000 more samples complete many blocks of 0.9. A block that is waiting to be measured must
    // not be overwritten by them, or the report would be 0.9.
    for (int block = 0; block < 40; ++block)    // the timer stalls meanwhile
        push (meter, 0.9f, 0.9f, 100);

    meter.timerCallback();
    ASSERT_EQ (recorder.peaks.size(), 1u);
    EXPECT_EQ (recorder.peaks[0].first, 0.5f);
    EXPECT_EQ (recorder.peaks[0].second, 0.25f);
    meter.removeListener (&recorder);
}

TEST (LevelMeter, RmsWhenEnabled)
{
    struct Case { bool peak, rms; size_t peakCalls, rmsCalls; };
    // All four combinations, as either report can be switched off without affecting the other.
    const Case cases[] = { { true, false, 1, 0 }, { true, true, 1, 1 }, { false, true, 0, 1 }, { false, false, 0, 0 } };

    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.setPeakEnabled (c.peak);
        meter.setRMSEnabled (c.rms);
        Recorder recorder;
        meter.addListener (&recorder);

        pushSquare (meter, 256);
        push (meter, 0.0f, 0.0f, 1);
        meter.timerCallback();
        EXPECT_EQ (recorder.peaks.size(), c.peakCalls);
        ASSERT_EQ (recorder.rms.size(), c.rmsCalls);

        if (c.rms)
        {
            // Compared with a few units of rounding allowed, since an RMS value goes through a
            // mean and a square root.
            EXPECT_FLOAT_EQ (recorder.rms[0].first, 1.0f);
            EXPECT_FLOAT_EQ (recorder.rms[0].second, 1.0f);
        }

        meter.removeListener (&recorder);
    }
}

TEST (LevelMeter, BlocksLargerThanTheMeterBlockAndRightChannelMissing)
{
    // Blocks of 64 samples, so one call with 1000 samples spans fifteen full blocks and part of
    // another. The right channel is passed as null.
    LevelMeter meter ("Mono", 60, 64);
    Recorder recorder;
    meter.addListener (&recorder);

    std::vector<float> samples (1000, 0.0f);
    samples[100] = -0.6f;               // in the second block of 64
    meter.pushSamples (samples.data(), nullptr, (int) samples.size());
    meter.timerCallback();
    ASSERT_EQ (recorder.peaks.size(), 1u);
    EXPECT_EQ (recorder.peaks[0].first, 0.0f);  // the first block was handed over, later ones dropped

    meter.removeListener (&recorder);
}

TEST (LevelMeter, TimerTicksOnTheMessageThread)
{
    LevelMeter meter;
    meter.setUpdateRate (100);
    Recorder recorder;
    meter.addListener (&recorder);

    pushSquare (meter, 257);
    // Nothing here calls timerCallback, so the report can only come from the running timer.
    EXPECT_TRUE (test::pumpUntil ([&] { return ! recorder.peaks.empty(); }, 5000));
    // Stops the test if the wait ran out, because the next line reads the first report.
    ASSERT_FALSE (recorder.peaks.empty());
    EXPECT_EQ (recorder.peaks[0].first, 1.0f);
    meter.removeListener (&recorder);
}

TEST (LevelMeter, AudioThreadHandOverWhileTheTimerMeasures)
{
    // The audio thread pushes blocks of one level each, aligned to the meter's blocks,
    // while this thread measures as fast as it can. At one tick a second the release is
    // instant, so each report is the peak of one measured block: both channels must come
    // from the same whole block.
    LevelMeter meter;
    meter.setUpdateRate (1);

    struct Checker  : LevelMeter::Listener
    {
        std::vector<std::pair<float, float>> seen;
        // Read by the audio thread to know when to stop, hence atomic; seen is touched by the
        // measuring thread alone.
        std::atomic<int> reports { 0 };

        void updateLevelMetersUI (float left, float right) override
        {
            seen.push_back ({ left, right });
            ++reports;
        }
    } checker;

    meter.addListener (&checker);
    // addListener started the timer. It is stopped so that the loop below is the only source of
    // ticks.
    meter.stopTimer();
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        std::vector<float> l (256), r (256);

        // The limit on blocks ends the thread even if the reports never reach 1000; the count
        // check after the join then fails instead of the test hanging.
        for (int block = 0; checker.reports < 1000 && block < 50000000; ++block)
        {
            // Levels run from 1/8 to 7/8, which floats hold exactly, so the checks can use
            // equality. Neighbouring blocks always differ, so channels taken from two of them
            // would not match.
            const auto level = (float) (block % 7 + 1) / 8.0f;
            std::fill (l.begin(), l.end(), level);
            std::fill (r.begin(), r.end(), -level);
            meter.pushSamples (l.data(), r.data(), 256);
        }

        done = true;
    });

    while (! done)
        meter.timerCallback();

    audio.join();
    meter.removeListener (&checker);

    // May exceed 1000, as the audio thread looks at the count only between blocks.
    EXPECT_GE (checker.seen.size(), 1000u);

    for (const auto& [left, right] : checker.seen)
    {
        ASSERT_EQ (left, right);
        ASSERT_EQ (left * 8.0f, std::round (left * 8.0f));
        ASSERT_TRUE (left >= 0.125f && left <= 0.875f);
    }
}
}
