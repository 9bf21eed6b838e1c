#include <gtest/gtest.h>
#include "StereoSignal.h"
#include "effects/CorvaneChorus.h"

TEST (CorvaneChorus, PassesTheInputAtMixZeroOrWithTheSplitAboveHalfTheRate)
{
    const struct { float mix, splitHz; } cases[] = { { 0.0f, 200.0f }, { 0.5f, 30000.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mix);
        CorvaneChorus chorus;
        chorus.setSampleRate (44100.0);
        chorus.setRate (1.0f);
        chorus.setDepthMilliseconds (20.0f);
        chorus.setMix (c.mix);
        chorus.setLowpassFrequency (c.splitHz);

        const auto input = StereoSignal::noise (10000);
        auto signal = input;
        chorus.process (signal.l(), signal.r(), signal.size());

        for (size_t i = 0; i < input.left.size(); ++i)
        {
            ASSERT_NEAR (signal.left[i], input.left[i], 1.0e-6f) << i;
            ASSERT_NEAR (signal.right[i], input.right[i], 1.0e-6f) << i;
        }
    }
}

TEST (CorvaneChorus, ChorusesTheHighBandButLeavesTheLowBandDry)
{
    CorvaneChorus chorus;
    chorus.setSampleRate (44100.0);
    chorus.setRate (2.0f);
    chorus.setDepthMilliseconds (20.0f);
    chorus.setMix (0.5f);
    chorus.setLowpassFrequency (2000.0f);

    // A 50 Hz tone lies in the dry band and comes through almost as it went in; an 8 kHz
    // tone is swept and comes out changed.
    auto difference = [&chorus] (double hz)
    {
        auto signal = StereoSignal::sine (44100, hz, 44100.0);
        const auto input = signal;
        chorus.process (signal.l(), signal.r(), signal.size());

        double sum = 0.0;

        for (size_t i = 22050; i < signal.left.size(); ++i)
            sum += std::pow (signal.left[i] - input.left[i], 2.0);

        return std::sqrt (sum / 22050.0) / input.rmsLeft (22050);
    };

    EXPECT_LT (difference (50.0), 0.1);
    EXPECT_GT (difference (8000.0), 0.3);

    // 20 ms at 44100 Hz swings the read positions over 882 samples.
    EXPECT_FLOAT_EQ (chorus.getChorus().depth, 882.0f);
}

/** The split runs piece by piece beside the chorus's LFOs; one sample per block must give
    the bits of any other block size, the split's level carried from block to block. */
TEST (CorvaneChorus, OutputDoesNotDependOnTheBlockSize)
{
    auto render = [] (int blockSize)
    {
        CorvaneChorus chorus;
        chorus.setSampleRate (48000.0);
        chorus.setRate (3.0f);
        chorus.setDepthMilliseconds (5.0f);
        chorus.setMix (0.4f);
        chorus.setLowpassFrequency (300.0f);

        auto signal = StereoSignal::noise (5000);

        for (int start = 0; start < signal.size(); start += blockSize)
            chorus.process (signal.l() + start, signal.r() + start, std::min (blockSize, signal.size() - start));

        return signal;
    };

    const auto reference = render (1);

    for (const auto blockSize : { 5, 128, 300, 5000 })
    {
        const auto signal = render (blockSize);
        EXPECT_TRUE (signal.left == reference.left && signal.right == reference.right) << blockSize;
    }
}
