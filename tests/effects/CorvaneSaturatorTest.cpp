#include "effects/CorvaneSaturator.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>

namespace corvane
{
namespace
{
struct SaturateCase
{
    float positiveDrive, negativeDrive, input, expected;
};

// The normaliser 1 / tanh (k) keeps full scale at full scale on either side.
const SaturateCase saturateCases[] = {
    { 0.5f, 0.5f,  1.0f,   1.0f },
    { 0.5f, 0.5f,  0.5f,   0.5302f },   // tanh (0.25) × 2.1640
    { 0.5f, 0.5f, -0.5f,  -0.5302f },
    { 0.5f, 2.0f, -0.5f,  -0.7901f },   // negative inputs use their own drive
    { 0.5f, 2.0f,  0.5f,   0.5302f },
    { 2.0f, 0.25f, 0.25f,  0.4794f },   // tanh (0.5) / tanh (2)
    { 2.0f, 0.25f, -1.0f, -1.0f },
    { 0.5f, 0.5f,  0.0f,   0.0f },
};

TEST (CorvaneSaturator, TransferAtAFewInputs)
{
    // A constant input comes out of the 4× oversampler as the same constant, so the
    // settled output is the curve's value at that input.
    for (const auto& c : saturateCases)
    {
        CorvaneSaturator<2, 2> saturator;
        saturator.setPositiveDrive (c.positiveDrive);
        saturator.setNegativeDrive (c.negativeDrive);

        test::StereoSignal s (4096, c.input);
        s.processIn (saturator);

        SCOPED_TRACE (testing::Message() << "k+ " << c.positiveDrive << ", k- " << c.negativeDrive
                                         << ", input " << c.input);
        EXPECT_NEAR (s.left.back(), c.expected, 2.0e-3f);
        EXPECT_NEAR (s.right.back(), c.expected, 2.0e-3f);
    }
}

TEST (CorvaneSaturator, ResetSilencesTheOversampler)
{
    CorvaneSaturator<2, 2> saturator;
    auto loud = test::StereoSignal::sine (2048, 1000.0, 48000.0, 0.9f);
    loud.processIn (saturator);

    saturator.reset();
    test::StereoSignal silence (512);
    silence.processIn (saturator);

    for (auto v : silence.left)
        ASSERT_EQ (v, 0.0f);
}
}
}
