#include "effects/Clipper.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>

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
}
}
