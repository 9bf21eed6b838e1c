/*
 * Checks StereoChorus against a simple reference that computes one sample at a time, and demands
 * identical output bits. Both get the same noise, the same mix targets and the same uneven block
 * sizes, each working in place on its own copy. The reference takes its oscillator state and mix
 * ramp from the chorus, so it has to be built after the chorus is configured and before either has
 * processed anything.
 */
#include <gtest/gtest.h>
#include "corvane_lib/dsp/StereoChorus.h"
#include "NoiseSignal.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

using namespace corvane;

namespace
{
/** The chorus written the plain way, one sample at a time through the lines' own
    calls; StereoChorus must give the same bits. */
struct ReferenceChorus
{
    explicit ReferenceChorus (StereoChorus& settings) : chorus (settings)
    {
        for (auto* line : { &left, &right, &middle })
        {
            line->AudioComponent::setSampleRate (44100.0);
            line->setBufferLength (200.0);
        }

        for (auto [lfo, from] : { std::pair { &lfoA, &chorus.lfoA }, std::pair { &lfoB, &chorus.lfoB } })
        {
            // Phase and increment are copied so that both sets of oscillators start in step; from
            // here on each advances its own.
            lfo->phase = from->phase;
            lfo->increment = from->increment;
        }

        mix = chorus.mix;
    }

    void process (float* l, float* r, int numSamples)
    {
        constexpr auto maxRead = (float) (StereoChorus::lineSize - 2);
        // Scales (1 + s), which runs from 0 to 2, to a sweep from 0 to the full depth. Left adds
        // sA and right subtracts it, so they sweep in opposite directions.
        const auto halfDepth = 0.5f * chorus.depth;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto m = mix.getNextValue();
            const auto sA = lfoA.process();
            const auto sB = lfoB.process();
            const auto inL = l[i], inR = r[i], mono = (inL + inR) * 0.5f;
            // Read before the current sample is written, so the input is passed along for delays
            // too short to be found in the line.
            const auto vL = left.readAt (juce::jlimit (0.0f, maxRead, (1.0f + sA) * halfDepth + chorus.delay), inL);
            const auto vR = right.readAt (juce::jlimit (0.0f, maxRead, (1.0f - sA) * halfDepth + chorus.delay), inR);
            const auto vM = middle.readAt (juce::jlimit (0.0f, maxRead, (1.0f + sB) * halfDepth + chorus.delay), mono);
            left.write (inL);
            right.write (inR);
            middle.write (mono);
            // At m = 0 the input passes unchanged, at m = 1 only the delayed sound is left. The
            // order of these operations affects rounding, and so the bits compared.
            l[i] = inL * (1.0f - m) + (vL + vM * 0.8f) * m;
            r[i] = inR * (1.0f - m) + (vR + vM * 0.8f) * m;
        }
    }

    // Not owned and must outlive this object: depth and delay are read from it on every call.
    StereoChorus& chorus;
    InterpolatedDelay left, right, middle;
    SineLFO lfoA, lfoB;
    LinearRamp mix;
};
}

TEST (StereoChorus, GivesTheSameBitsAsThePlainOneSampleAtATimeChorus)
{
    // Delays under a sample read the input itself; a delay plus depth past the lines is
    // held at their end.
    const struct { double rate; float delayMs, depthMs, hz; } cases[] =
    {
        { 44100.0, 10.0f, 5.0f, 0.14f }, { 48000.0, 0.0f, 20.0f, 4.0f }, { 48000.0, 0.01f, 0.05f, 9.0f },
        { 96000.0, 7.0f, 3.0f, 1.0f }, { 22050.0, 150.0f, 120.0f, 2.5f },
    };
    // Uneven sizes, down to a single sample and to either side of 128, so that a result depending
    // on where blocks end would show. They add up to 5940 samples.
    const int blockSizes[] = { 512, 1, 3, 128, 129, 1000, 64, 4096, 7 };

    for (const auto& c : cases)
    {
        auto chorus = std::make_unique<StereoChorus>();
        chorus->delayTime = c.delayMs;
        chorus->depthTime = c.depthMs;
        chorus->setRate (c.hz);
        chorus->setSampleRate (c.rate);
        ReferenceChorus reference (*chorus);

        int total = 0;

        for (auto n : blockSizes)
            total += n;

        // Different seeds for the two channels, so that mixing them up would change the result.
        const auto inL = corvane::test::noiseSignal (total, 1), inR = corvane::test::noiseSignal (total, 2);
        auto aL = inL, aR = inR, bL = inL, bR = inR;
        int start = 0;

        for (auto n : blockSizes)
        {
            // A new mix on some blocks, so that the ramp runs across block ends.
            const auto mix = (float) ((start / 97) % 5) * 0.25f;
            // Both ramps get the same target before the block. Starts at 516, 644 and 773 give 0,
            // 0.25 and 0.5.
            chorus->mix.setTarget (mix);
            reference.mix.setTarget (mix);
            chorus->process (aL.data() + start, aR.data() + start, n);
            reference.process (bL.data() + start, bR.data() + start, n);
            start += n;
        }

        // Compares bytes rather than values, so even 0 and -0 count as different.
        EXPECT_EQ (std::memcmp (aL.data(), bL.data(), aL.size() * sizeof (float)), 0) << c.rate << " " << c.delayMs;
        EXPECT_EQ (std::memcmp (aR.data(), bR.data(), aR.size() * sizeof (float)), 0) << c.rate << " " << c.delayMs;
    }
}
