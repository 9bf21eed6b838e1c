#include "effects/Clipper.h"
#include "SignalHelpers.h"
#include "StereoSignal.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace corvane
{
namespace
{
struct ClipCase
{
    float thresholdDb, gainDb, input, expected, tolerance;
};

// Threshold −6 dB is t ≈ 0.501: the knee starts there and bends towards full scale.
const ClipCase clipCases[] = {
    { -6.0f, 0.0f,  0.4f,    0.4f,     1.0e-6f },   // below the threshold: untouched
    { -6.0f, 0.0f, -0.4f,   -0.4f,     1.0e-6f },
    { -6.0f, 0.0f,  1.0f,    0.7502f,  1.0e-3f },   // t + (1 − t)(1 − t / x)
    { -6.0f, 0.0f, -1.0f,   -0.7502f,  1.0e-3f },   // the negative side is the mirror
    { -6.0f, 0.0f,  2.0f,    0.8745f,  1.0e-3f },
    { -6.0f, 0.0f,  1.0e9f,  0.999999f, 1.0e-6f },  // never beyond the ceiling
    { -6.0f, 0.0f, -1.0e9f, -0.999999f, 1.0e-6f },
    {  0.0f, 0.0f,  1.5f,    0.999999f, 1.0e-6f },  // t = 1: a hard limit just below full scale
    {  0.0f, 6.0f,  0.25f,   0.4988f,  1.0e-3f },   // +6 dB input gain before the curve
    { -3.0f, -6.0f, 1.0f,    0.5012f,  1.0e-3f },   // −6 dB brings full scale under −3 dB
};

TEST (Clipper, OutputBelowAndAboveTheThreshold)
{
    for (const auto& c : clipCases)
    {
        Clipper clipper;
        clipper.setThreshold (c.thresholdDb);
        clipper.setInputGain (c.gainDb);
        clipper.setSampleRate (48000.0);

        float left[] = { c.input, c.input };
        float right[] = { c.input, -c.input };
        clipper.process (left, right, 2);

        SCOPED_TRACE (testing::Message() << "threshold " << c.thresholdDb << " dB, gain " << c.gainDb
                                         << " dB, input " << c.input);
        EXPECT_NEAR (left[1], c.expected, c.tolerance);
        EXPECT_NEAR (right[1], -c.expected, c.tolerance);
        EXPECT_LE (std::abs (left[1]), Clipper::ceiling);
    }
}

TEST (Clipper, SettingsRampOverTwentyMilliseconds)
{
    for (const auto [rate, length] : { std::pair { 48000.0, 960 }, std::pair { 44100.0, 882 } })
    {
        Clipper clipper;
        clipper.setThreshold (0.0f);
        clipper.setInputGain (0.0f);
        clipper.setSampleRate (rate);
        EXPECT_EQ (clipper.threshold.length, length);
        EXPECT_EQ (clipper.inputGain.length, length);

        // A quiet input passes at the input gain, which moves from 0 dB to −6 dB in 20 ms.
        clipper.setInputGain (-6.0f);
        test::StereoSignal s (length + 10, 0.1f);
        s.processIn (clipper);

        EXPECT_NEAR (s.left[0], 0.1f, 1.0e-3f);
        EXPECT_NEAR (s.left[(size_t) length / 2], 0.1f * (1.0f + 0.5012f) / 2.0f, 1.0e-3f);
        EXPECT_NEAR (s.left[(size_t) length + 5], 0.05012f, 1.0e-5f);
    }
}

TEST (Clipper, EverySampleFollowsTheCurveWhileAndAfterTheSettingsRamp)
{
    // A loud signal through the ramps of both settings and on past their end, in blocks
    // that split the ramp's last sample from the rest, each sample as clip gives it.
    for (const auto blocks : { std::vector<int> { 512, 448, 1, 7, 1000, 3 }, std::vector<int> { 959, 2, 13, 1000, 5 } })
    {
        Clipper clipper;
        clipper.setThreshold (-3.0f);
        clipper.setInputGain (0.0f);
        clipper.setSampleRate (48000.0);
        clipper.setThreshold (-9.0f);
        clipper.setInputGain (5.0f);

        LinearRamp threshold, gain;
        threshold.setCurrentAndTarget (clipper.threshold.target);
        gain.setCurrentAndTarget (clipper.inputGain.target);
        threshold.setLength (48000.0, 0.02);
        gain.setLength (48000.0, 0.02);
        threshold.setTarget (clipper.getThresholdTarget());
        gain.setTarget (clipper.getInputGainTarget());

        auto s = ::StereoSignal::noise (std::accumulate (blocks.begin(), blocks.end(), 0), 5, 1.5f);
        auto expected = s;

        for (size_t i = 0; i < s.left.size(); ++i)
        {
            const auto t = threshold.getNextValue(), g = gain.getNextValue();
            expected.left[i] = Clipper::clip (s.left[i] * g, t);
            expected.right[i] = Clipper::clip (s.right[i] * g, t);
        }

        int start = 0;

        for (const auto n : blocks)
        {
            clipper.process (s.l() + start, s.r() + start, n);
            start += n;
        }

        for (size_t i = 0; i < s.left.size(); ++i)
        {
            ASSERT_EQ (s.left[i], expected.left[i]) << "left " << i;
            ASSERT_EQ (s.right[i], expected.right[i]) << "right " << i;
        }
    }
}
}
}
