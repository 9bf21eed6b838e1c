#include <gtest/gtest.h>
#include "StereoSignal.h"
#include "effects/CorvaneDelay.h"

#include <cmath>

namespace
{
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
