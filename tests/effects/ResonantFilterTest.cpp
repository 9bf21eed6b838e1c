#include <gtest/gtest.h>
#include "StereoSignal.h"
#include "effects/ResonantFilter.h"

#include <memory>

namespace
{
/** The filter's steady gain in dB for a sine at the frequency. */
double gainAt (ResonantFilter& filter, double hz, double sampleRate)
{
    const auto length = (int) sampleRate;
    auto signal = StereoSignal::sine (length, hz, sampleRate);
    const auto input = signal;
    filter.process (signal.l(), signal.r(), signal.size());
    return juce::Decibels::gainToDecibels (signal.rmsLeft (length / 2) / input.rmsLeft (length / 2), -200.0);
}

std::unique_ptr<ResonantFilter> makeFilter (bool lowpass)
{
    if (lowpass)
        return std::make_unique<LowpassFilter>();

    return std::make_unique<HighpassFilter>();
}
}

TEST (ResonantFilter, GainAtTheCutoffIsMinusThreeDecibelsOrTheResonanceQ)
{
    const struct { bool lowpass; float cutoff, resonance; double sampleRate, expectedDb; } cases[] =
    {
        { true,  1000.0f, 0.0f,  44100.0, -3.01 },
        { true,  5000.0f, 0.0f,  48000.0, -3.01 },
        { false,  200.0f, 0.0f,  44100.0, -3.01 },
        { false, 2000.0f, 0.0f,  96000.0, -3.01 },
        // Resonance 0.95 is a Q of 4.07: the peak at the cutoff.
        { true,  1000.0f, 0.95f, 48000.0, 12.19 },
        { false, 3000.0f, 0.95f, 44100.0, 12.19 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lowpass ? "low-pass " : "high-pass ") + juce::String (c.cutoff));
        auto filter = makeFilter (c.lowpass);
        filter->setSampleRate (c.sampleRate);
        filter->setCutoff (c.cutoff);
        filter->setResonance (c.resonance);

        EXPECT_NEAR (gainAt (*filter, c.cutoff, c.sampleRate), c.expectedDb, 0.05);
    }

    // Wide open, both let a mid tone through untouched.
    LowpassFilter open;
    open.setSampleRate (44100.0);
    open.setCutoff (20000.0f);
    EXPECT_NEAR (gainAt (open, 1000.0, 44100.0), 0.0, 0.01);
}

TEST (ResonantFilter, CutoffsAboveHalfTheRateStayAValidFilter)
{
    for (const auto sampleRate : { 32000.0, 22050.0, 8000.0 })
    {
        for (const bool lowpass : { true, false })
        {
            SCOPED_TRACE (sampleRate);
            auto filter = makeFilter (lowpass);
            filter->setSampleRate (sampleRate);
            filter->setCutoff (20000.0f);
            filter->setResonance (0.95f);

            auto signal = StereoSignal::noise ((int) sampleRate);
            filter->process (signal.l(), signal.r(), signal.size());

            EXPECT_TRUE (signal.isFinite());
            EXPECT_LT (signal.rmsLeft (0), 5.0);
            EXPECT_FLOAT_EQ (filter->getEffectiveCutoff(), (float) (0.49 * sampleRate));
        }
    }
}
