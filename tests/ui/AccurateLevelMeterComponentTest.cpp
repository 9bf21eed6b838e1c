/*
 * Checks how the level meter turns linear input into bar lengths, holds and drops its peak
 * markers, paints its two channels and follows the engine's meter. The first three tests call
 * updateLevelMetersUI directly, so each step is one known update. The last one pushes samples into
 * the shared LevelMeter instead and runs the message loop until the view has picked them up.
 */
#include "ui/AccurateLevelMeterComponent.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

namespace
{
struct MeterFixture  : public ::testing::Test
{
    MeterFixture()
    {
        meter.vertical = false;
        meter.setSize (150, 38);
        meter.attachToLevelMeter (levels);
    }

    // Declared before meter, so it is destroyed after the view that is attached to it.
    corvane::LevelMeter levels { "Out", 20 };
    AccurateLevelMeterComponent meter;
};
}

TEST_F (MeterFixture, BarsShowTheLevelOnADecibelScale)
{
    struct Case { float input; float bar; };
    // The scale spans 96 dB: 0.5 is -6.0206 dB, which gives 0.9373. 2.0 stops at the top, while
    // 1.0e-8 (-160 dB) and NaN both give an empty bar.
    for (auto c : { Case { 1.0f, 1.0f }, Case { 0.5f, (96.0f - 6.0206f) / 96.0f }, Case { 2.0f, 1.0f },
                    Case { 0.0f, 0.0f }, Case { 1.0e-8f, 0.0f }, Case { std::numeric_limits<float>::quiet_NaN(), 0.0f } })
    {
        meter.updateLevelMetersUI (c.input, c.input);
        EXPECT_NEAR (meter.getChannel (0).level, c.bar, 1.0e-4f) << c.input;
        EXPECT_NEAR (meter.getChannel (1).level, c.bar, 1.0e-4f) << c.input;
    }
}

TEST_F (MeterFixture, PeakMarkerHoldsForOneAndAHalfSecondsThenFalls)
{
    EXPECT_EQ (meter.holdUpdates, 30);

    meter.updateLevelMetersUI (1.0f, 1.0f);
    EXPECT_FLOAT_EQ (meter.getChannel (0).displayedPeak, 1.0f);

    // The update that sets a peak already counts as 1, so 28 silent ones bring the counter to 29
    // and the next reaches holdUpdates, 30.
    for (int i = 0; i < 28; ++i)
    {
        meter.updateLevelMetersUI (0.0f, 0.0f);
        EXPECT_FLOAT_EQ (meter.getChannel (0).level, 0.0f);
        EXPECT_FLOAT_EQ (meter.getChannel (0).displayedPeak, 1.0f) << "update " << i;
    }

    meter.updateLevelMetersUI (0.0f, 0.0f);   // the 29th: the hold has run out
    EXPECT_NEAR (meter.getChannel (0).displayedPeak, 0.8465279f, 1.0e-5f);
    meter.updateLevelMetersUI (0.0f, 0.0f);
    EXPECT_NEAR (meter.getChannel (0).displayedPeak, 0.8465279f * 0.8465279f, 1.0e-5f);

    // A higher peak during a hold restarts it at once.
    meter.updateLevelMetersUI (0.5f, 0.5f);
    // These move the counter on, so finding it at 1 below proves a restart.
    for (int i = 0; i < 5; ++i)
        meter.updateLevelMetersUI (0.1f, 0.1f);
    meter.updateLevelMetersUI (1.0f, 1.0f);
    EXPECT_EQ (meter.getChannel (0).holdCounter, 1);
    EXPECT_FLOAT_EQ (meter.getChannel (0).displayedPeak, 1.0f);
}

TEST_F (MeterFixture, PaintsTheLeftBarAboveTheRightOne)
{
    meter.updateLevelMetersUI (1.0f, 0.5f);
    auto image = corvane::test::snapshot (meter);
    const juce::Colour background (0xff171717);

    EXPECT_EQ (image.getPixelAt (75, 0), background);
    EXPECT_NE (image.getPixelAt (75, 1), background);
    EXPECT_NE (image.getPixelAt (75, 19), background);
    EXPECT_EQ (image.getPixelAt (75, 20), background);
    EXPECT_EQ (image.getPixelAt (75, 21), background);
    EXPECT_NE (image.getPixelAt (75, 22), background);
    EXPECT_NE (image.getPixelAt (75, 37), background);

    // The right bar ends at 0.937 of the width; its marker sits there too.
    EXPECT_EQ (image.getPixelAt (148, 30), background);
    // 0.9373 * 150 rounds to 141, so the marker is looked for at x = 142.
    EXPECT_EQ (image.getPixelAt (juce::roundToInt (0.9373f * 150.0f) + 1, 30), juce::Colours::lightgrey);
}

TEST_F (MeterFixture, FollowsTheEnginesMeterOnItsTimerAndDetachesWhenDeleted)
{
    std::vector<float> loud (1024, 0.5f);

    auto view = std::make_unique<AccurateLevelMeterComponent>();
    view->attachToLevelMeter (levels);
    view->attachToLevelMeter (levels);   // listening once is enough

    levels.pushSamples (loud.data(), loud.data(), (int) loud.size());
    EXPECT_TRUE (corvane::test::pumpUntil ([&] { return view->getChannel (0).level > 0.8f; }, 2000));

    view.reset();
    // The fixture's levels outlives the view, so this push would reach a listener left behind.
    levels.pushSamples (loud.data(), loud.data(), (int) loud.size());
    corvane::test::pumpMessages (200);   // a deleted view is never called
}
