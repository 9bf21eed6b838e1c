/*
 * Runs the onset detector over synthetic click tracks and checks the outcome it reports and the
 * points it returns, in seconds. Click positions are computed as frame numbers, rendered to audio,
 * and divided by the sample rate again for comparison. A successful result holds the onsets
 * followed by a closing point at the last frame, while the stopped and silent cases must leave the
 * points empty.
 */
#include <gtest/gtest.h>
#include "sample/OnsetDetector.h"
#include "StretchTestSignals.h"

using namespace corvane::test;

namespace
{
constexpr double rate = 44100.0;

// Truncates to whole frames: (5, 0.25, 0.5) gives 11025, 33075 and so on, up to 99225.
std::vector<int> clickFrames (int count, double firstSeconds, double spacingSeconds)
{
    std::vector<int> at;

    for (int i = 0; i < count; ++i)
        at.push_back ((int) ((firstSeconds + i * spacingSeconds) * rate));

    return at;
}

class OnsetMethods : public ::testing::TestWithParam<const char*> {};
}

TEST_P (OnsetMethods, PutsPointsAtTheClicksAndEndsAtTheLastFrame)
{
    const auto at = clickFrames (5, 0.25, 0.5);
    const int frames = (int) (2.75 * rate);
    const auto audio = makeClicks (at, rate, frames);

    OnsetDetector::Settings settings;
    settings.method = GetParam();
    settings.threshold = 0.3f;
    const auto result = OnsetDetector::find (audio, settings);

    ASSERT_EQ (result.outcome, OnsetDetector::Outcome::found);
    // One point more than the clicks, for the end. A missed or doubled onset must end the test
    // here, as it would shift the index of each later comparison.
    ASSERT_EQ (result.points.size(), (int) at.size() + 1) << "method " << GetParam();

    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_NEAR (result.points[(int) i], at[i] / rate, 0.006) << "click " << i;

    // 2.75 s is 121275 frames, so the end is 121274 / 44100, not the full length.
    EXPECT_DOUBLE_EQ (result.points.getLast(), (frames - 1) / rate);
}

INSTANTIATE_TEST_SUITE_P (AubioMethods, OnsetMethods,
    ::testing::Values ("mkl", "hfc", "complex", "specflux", "specdiff", "phase", "energy"));

TEST (OnsetDetector, AudioThatStartsAtOnceGetsAPointAtZero)
{
    const auto audio = makeClicks ({ 0, (int) (0.5 * rate) }, rate, (int) rate);
    const auto result = OnsetDetector::find (audio, {});

    ASSERT_EQ (result.outcome, OnsetDetector::Outcome::found);
    EXPECT_NEAR (result.points[0], 0.0, 0.003);
}

TEST (OnsetDetector, RefusesStopsAndReportsNothingFound)
{
    const auto clicks = makeClicks (clickFrames (4, 0.1, 0.2), rate, (int) rate);

    for (const auto* method : { "", "4beat", "nonsense" })
    {
        OnsetDetector::Settings settings;
        settings.method = method;
        EXPECT_EQ (OnsetDetector::find (clicks, settings).outcome, OnsetDetector::Outcome::noDetector) << method;
    }

    OnsetDetector::Settings badSizes;
    badSizes.hopSize = 512;   // larger than the window
    EXPECT_EQ (OnsetDetector::find (clicks, badSizes).outcome, OnsetDetector::Outcome::noDetector);
    // The window keeps its default size, so only the negative hop can cause this refusal.
    badSizes.hopSize = -128;
    EXPECT_EQ (OnsetDetector::find (clicks, badSizes).outcome, OnsetDetector::Outcome::noDetector);

    int hops = 0;
    // The first ten calls return false and the eleventh asks for the stop.
    const auto stopped = OnsetDetector::find (clicks, {}, [&] { return ++hops > 10; });
    EXPECT_EQ (stopped.outcome, OnsetDetector::Outcome::stopped);
    EXPECT_TRUE (stopped.points.isEmpty());

    juce::AudioBuffer<float> silence (2, (int) rate);
    // JUCE leaves a new buffer's samples undefined, so silence has to be written.
    silence.clear();
    const auto none = OnsetDetector::find (silence, {});
    EXPECT_EQ (none.outcome, OnsetDetector::Outcome::noOnsets);
    EXPECT_TRUE (none.points.isEmpty());
}

TEST (OnsetDetector, NeverMakesMorePointsThanTheSliceRecordsHold)
{
    // 300 clicks, 50 ms apart: far more onsets than a loop can slice.
    const int frames = (int) (15.5 * rate);
    const auto audio = makeClicks (clickFrames (300, 0.05, 0.05), rate, frames);
    const auto result = OnsetDetector::find (audio, {});

    ASSERT_EQ (result.outcome, OnsetDetector::Outcome::found);
    EXPECT_EQ (result.points.size(), OnsetDetector::maxPoints);
    // The end point survives the cap and counts towards it, leaving room for maxPoints - 1 onsets.
    EXPECT_DOUBLE_EQ (result.points.getLast(), (frames - 1) / rate);
}
