#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "StereoSignal.h"
#include "effects/CorvaneDelay.h"

#include <cmath>
#include <functional>
#include <future>
#include <thread>

namespace
{
using corvane::test::threadMinorFaults;

/** A delay with its filters out of the way, so that echoes keep their exact level. */
void makeClean (CorvaneDelay& delay, double sampleRate)
{
    delay.setSampleRate (sampleRate);
    delay.setDampingFrequency ((float) sampleRate);
    delay.setLowCutFrequency ((float) sampleRate);
    delay.setGainDecibels (0.0f);
}
}

TEST (CorvaneDelay, LastsOnePeriodOfTheRateUpToHalfTheLine)
{
    const struct { float rate; double sampleRate; int length; } cases[] =
    {
        { 1.0f, 44100.0, 44100 },
        { 1.0f, 48000.0, 48000 },
        { 4.0f, 48000.0, 12000 },
        { 0.05f, 44100.0, 441000 },         // 20 s would overrun the line
        { 0.1f, 96000.0, 441000 },          // 4.6 s at 96 kHz
        { 0.0f, 44100.0, 441000 },          // a tempo of 0 gives a rate of 0
        { -3.0f, 44100.0, 441000 },
        { INFINITY, 44100.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        CorvaneDelay delay;
        makeClean (delay, c.sampleRate);
        delay.setRate (c.rate);
        delay.setFeedback (0.5f);

        auto signal = StereoSignal::noise (1024);
        delay.process (signal.l(), signal.r(), signal.size());

        EXPECT_EQ (delay.getLeftLength(), c.length);
        EXPECT_EQ (delay.getRightLength(), c.length);
        EXPECT_TRUE (signal.isFinite());
    }
}

TEST (CorvaneDelay, EchoesAnImpulseAtFeedbackTimesGainAndNotAtAllWithoutFeedback)
{
    for (const auto feedback : { 0.0f, 0.5f })
    {
        SCOPED_TRACE (feedback);
        CorvaneDelay delay;
        makeClean (delay, 44100.0);
        delay.setRate (10.0f);              // 4410 samples
        delay.setFeedback (feedback);
        delay.setGainDecibels (-6.0f);

        StereoSignal signal (3 * 4410);
        signal.left[0] = signal.right[0] = 1.0f;
        auto input = signal;

        // The gain change at the first block ramps; let it settle before the impulse.
        StereoSignal settle (44100);
        delay.process (settle.l(), settle.r(), settle.size());
        delay.process (signal.l(), signal.r(), signal.size());

        if (feedback == 0.0f)
        {
            EXPECT_TRUE (signal.bitIdentical (input));
            continue;
        }

        const auto g = (float) std::pow (10.0, -6.0 / 20.0);

        for (int i = 0; i < signal.size(); ++i)
        {
            const auto expected = i == 0 ? 1.0f : i == 4410 ? 0.5f * g : i == 8820 ? 0.25f * g : 0.0f;
            ASSERT_NEAR (signal.left[(size_t) i], expected, 1.0e-6f) << i;
            ASSERT_NEAR (signal.right[(size_t) i], expected, 1.0e-6f) << i;
        }
    }
}

TEST (CorvaneDelay, PingPongPutsTheFirstRightEchoAtTwiceTheLength)
{
    CorvaneDelay delay;
    makeClean (delay, 44100.0);
    delay.setRate (100.0f);                 // 441 samples
    delay.setFeedback (0.5f);
    delay.setPingPong (true);

    StereoSignal signal (1000);
    signal.left[0] = 1.0f;
    delay.process (signal.l(), signal.r(), signal.size());

    auto firstNonZero = [] (const std::vector<float>& channel)
    {
        for (size_t i = 1; i < channel.size(); ++i)
            if (channel[i] != 0.0f)
                return (int) i;

        return -1;
    };

    EXPECT_EQ (firstNonZero (signal.left), 441);
    EXPECT_EQ (firstNonZero (signal.right), 882);
    EXPECT_FLOAT_EQ (signal.left[441], 0.5f);
    EXPECT_FLOAT_EQ (signal.right[882], 0.25f);
}

/** The lines run in stretches between wraps and the marks of what has been written; one
    sample per block must give the bits of larger blocks through a shorter length (the
    position past the new end), a clear (the lines unwritten again), a longer length
    reaching past what was written since, and ping-pong. */
TEST (CorvaneDelay, OutputDoesNotDependOnTheBlockSize)
{
    auto render = [] (int blockSize)
    {
        CorvaneDelay delay;
        delay.setSampleRate (48000.0);
        delay.setRate (100.0f);     // 480 samples
        delay.setFeedback (0.7f);
        delay.setLowCutFrequency (200.0f);

        auto signal = StereoSignal::noise (7500);

        for (int start = 0; start < signal.size(); start += blockSize)
        {
            if (start == 1500)  delay.setRate (150.0f);
            if (start == 3000)  delay.clear();
            if (start == 4500)  delay.setRate (60.0f);     // past what was written since the clear
            if (start == 6000)  delay.setPingPong (true);

            delay.process (signal.l() + start, signal.r() + start, std::min (blockSize, signal.size() - start));
        }

        return signal;
    };

    const auto reference = render (1);

    for (const auto blockSize : { 100, 300, 1500 })
    {
        const auto signal = render (blockSize);
        EXPECT_TRUE (signal.left == reference.left && signal.right == reference.right) << blockSize;
    }
}

namespace
{
/** Runs the delay on a thread of its own, as the audio thread does: blocks before a change
    the message thread makes, then blocks after it; the page faults the thread took in
    those after it. */
long audioThreadFaultsAfter (CorvaneDelay& delay, int blocksBefore, int blocksAfter, const std::function<void()>& change)
{
    std::promise<void> ranBefore, changed;
    auto ranBeforeFuture = ranBefore.get_future();
    auto changedFuture = changed.get_future();
    long faults = -1;

    std::thread audio ([&]
    {
        auto block = StereoSignal::noise (128);

        for (int i = 0; i < blocksBefore; ++i)
            delay.process (block.l(), block.r(), block.size());

        ranBefore.set_value();
        changedFuture.wait();
        const auto faultsBefore = threadMinorFaults();

        for (int i = 0; i < blocksAfter; ++i)
            delay.process (block.l(), block.r(), block.size());

        faults = threadMinorFaults() - faultsBefore;
    });

    ranBeforeFuture.wait();
    change();
    changed.set_value();
    audio.join();
    return faults;
}
}

// The lines are reserved whole but only become memory where they are first written. A
// longer delay (a slower tempo, a longer note, ping-pong, a higher sample rate) of a delay
// a slot runs reaches parts of the lines the audio thread has never written: they are made
// present before the change is handed over, so that the audio thread takes no page fault
// on them. A delay no slot runs keeps its lines as reserved, untouched memory.
TEST (CorvaneDelay, ALongerDelaySetOffTheAudioThreadCostsTheAudioThreadNoPageFault)
{
    struct Case
    {
        const char* what;
        double sampleRate;
        float rateBefore;
        bool pingPong;
        std::function<void (CorvaneDelay&)> change;
        int samplesAfter;       // at least once round the longest line it then uses
    };

    const Case cases[] = {
        { "a longer note length", 48000.0, 8.0f, false, [] (CorvaneDelay& d) { d.setRate (0.25f); }, 2 * 192000 },
        { "a longer note length with ping-pong", 48000.0, 8.0f, true, [] (CorvaneDelay& d) { d.setRate (0.25f); }, 2 * 384000 },
        { "the longest delay with ping-pong", 44100.0, 8.0f, true, [] (CorvaneDelay& d) { d.setRate (0.0f); }, 2 * CorvaneDelay::lineSize },
        { "a higher sample rate", 44100.0, 1.0f, true, [] (CorvaneDelay& d) { d.setSampleRate (96000.0); }, 2 * 192000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CorvaneDelay delay;
        makeClean (delay, c.sampleRate);
        delay.setFeedback (0.5f);
        delay.setPingPong (c.pingPong);
        delay.setRate (c.rateBefore);
        delay.useLines();       // as a slot that chooses it

        // Before: round the short lines many times, so that all the delay's own code and
        // state has run on the thread.
        const auto faults = audioThreadFaultsAfter (delay, 200, c.samplesAfter / 128 + 1, [&] { c.change (delay); });
        EXPECT_EQ (faults, 0);
    }
}
