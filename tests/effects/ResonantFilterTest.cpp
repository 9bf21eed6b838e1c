#include <gtest/gtest.h>
#include "StereoSignal.h"
#include "effects/QuarnEffectRack.h"
#include "effects/ResonantFilter.h"

#include <cstring>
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

// The rack runs a high-cut and a low-cut that follow each other in one pass; it must sound
// exactly as the two effects run one after the other, while the knobs move every block,
// and also when the first one's resonance blows a huge input up past the float range.
TEST (ResonantFilter, TwoFiltersInARowSoundAsEachAfterTheOther)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;

    struct Case { const char* name; bool highcutFirst; bool overflowing; };
    const Case cases[] = { { "high-cut, then low-cut, on music", true, false },
                           { "low-cut, then high-cut, on music", false, false },
                           { "high-cut, then low-cut, overflowing", true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto rack = std::make_unique<QuarnEffectRack>();
        rack->updateSampleRate (rate);
        // List values: 8 "Highcut", 9 "Lowcut".
        rack->getSlot (0).selectEffect (c.highcutFirst ? 8.0f : 9.0f);
        rack->getSlot (1).selectEffect (c.highcutFirst ? 9.0f : 8.0f);
        rack->getSlot (0).setOn (true);
        rack->getSlot (1).setOn (true);

        LowpassFilter highcut;
        HighpassFilter lowcut;
        highcut.setSampleRate (rate);
        lowcut.setSampleRate (rate);

        auto signal = StereoSignal::sine (blockSize * 200, 1500.0, rate);

        for (int i = 0; i < signal.size(); ++i)
        {
            const auto noise = (float) ((i * 7919) % 101) / 101.0f - 0.5f;
            signal.l()[i] = c.overflowing ? (i % 32 < 16 ? 3.0e38f : -3.0e38f) : signal.l()[i] * 0.5f + noise * 0.2f;
            signal.r()[i] = c.overflowing ? -signal.l()[i] : signal.r()[i] * 0.3f - noise * 0.4f;
        }

        auto expected = signal;

        for (int block = 0; block * blockSize < signal.size(); ++block)
        {
            const auto cutoff = c.overflowing ? 1500.0f : 300.0f + 60.0f * (float) block;
            const auto resonance = c.overflowing ? 0.95f : (float) (block % 20) * 0.05f;

            for (auto* f : { (ResonantFilter*) &rack->highcut, (ResonantFilter*) &highcut })
            {
                f->setCutoff (cutoff * 4.0f);
                f->setResonance (resonance);
            }

            for (auto* f : { (ResonantFilter*) &rack->lowcut, (ResonantFilter*) &lowcut })
            {
                f->setCutoff (cutoff);
                f->setResonance (0.95f - resonance);
            }

            const auto start = block * blockSize;
            rack->process (signal.l() + start, signal.r() + start, blockSize);

            ResonantFilter* order[] = { &highcut, &lowcut };

            if (! c.highcutFirst)
                std::swap (order[0], order[1]);

            for (auto* f : order)
                f->process (expected.l() + start, expected.r() + start, blockSize);
        }

        EXPECT_EQ (0, std::memcmp (signal.l(), expected.l(), sizeof (float) * (size_t) signal.size()));
        EXPECT_EQ (0, std::memcmp (signal.r(), expected.r(), sizeof (float) * (size_t) signal.size()));
    }
}
