/*
 * Splits a stereo block into low, mid and high with two crossovers in series, compresses the three
 * bands side by side and mixes them back with ramped band gains. A block is made finite, takes
 * over pending resets and then settings, and goes in pieces through splitBands, processBands and
 * the final sum, with bandBuffers carrying the bands between these steps. The setters for gain and
 * threshold only store atomics, which applySettings reads on the processing side. The filters and
 * the compressor have variants for several register widths that keep to the same order of
 * arithmetic. process also records in atRest whether the compressor envelopes stood still, which
 * skipSilence later relies on.
 */
#include "effects/MultibandCompressor.h"
#include "corvane_lib/dsp/FiniteSamples.h"
#include "corvane_lib/dsp/CompressorKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 // x64 processors have SSE2 even where __SSE2__ is not defined, hence the second test above. Where
 // neither holds, this name stays undefined, counts as 0 in #if, and splitBands falls back to one
 // sample and one channel at a time.
 #define CORVANE_MULTIBAND_SSE2 1
#endif

#if CORVANE_COMPRESSOR_WIDE
 #include <immintrin.h>
#endif

//==============================================================================
void LinkwitzRileyCrossover::setSampleRate (double newSampleRate) noexcept
{
    // The coefficients depend on the ratio of frequency to sample rate, so a change of either
    // recomputes them. The filter's history is kept.
    sampleRate = newSampleRate;
    updateCoefficients();
}

// Recomputes at once. A caller that changes both values can assign `frequency` directly and then
// call setSampleRate, as MultibandCompressor does, to compute the coefficients once instead of
// twice.
void LinkwitzRileyCrossover::setFrequency (double newFrequency) noexcept
{
    frequency = newFrequency;
    updateCoefficients();
}

// Zeroes the last four inputs (x) and the last four low (l) and high (h) outputs, with 1 the
// newest and 4 the oldest. Coefficients stay valid, so the filter can go on running straight
// afterwards.
void LinkwitzRileyCrossover::clear() noexcept
{
    x1 = x2 = x3 = x4 = 0.0;
    l1 = l2 = l3 = l4 = 0.0;
    h1 = h2 = h3 = h4 = 0.0;
}

// Derives a fourth-order low-pass and high-pass pair by the bilinear transform. Both outputs have
// the same denominator, so one set of b serves them and only the input coefficients differ. Those
// are the binomial pattern 1 4 6 4 1 times one factor, which lets the vector versions read just
// lowA[0] and highA[0].
void LinkwitzRileyCrossover::updateCoefficients() noexcept
{
    // A crossover at or above Nyquist has no pre-warped frequency: keep it just below.
    const auto fc = juce::jlimit (1.0, 0.49 * sampleRate, frequency);
    const auto pi = juce::MathConstants<double>::pi;
    const auto wc = 2.0 * pi * fc;
    const auto wc2 = wc * wc;
    const auto wc4 = wc2 * wc2;
    // The pre-warping: the tangent makes the digital filter cross exactly at fc. It grows without
    // bound towards Nyquist, which is why fc is held below it; at 44100 Hz the limit is 21609 Hz.
    const auto k = wc / std::tan (pi * fc / sampleRate);
    const auto k2 = k * k;
    const auto k4 = k2 * k2;
    const auto s1 = std::sqrt (2.0) * wc2 * wc * k;
    const auto s2 = std::sqrt (2.0) * wc * k2 * k;
    const auto a = 4.0 * wc2 * k2 + 2.0 * s1 + k4 + 2.0 * s2 + wc4;

    // Dividing by a makes the newest output's coefficient 1. With fc at a quarter of the sample
    // rate k equals wc, so a is (6 + 4 √2) wc4, about 11.657 wc4; b becomes 0, 0.3431, 0, 0.0294
    // and lowA[0] is 0.0858. The low output's gain at 0 Hz is then 16 × 0.0858 / (1 + 0.3431 +
    // 0.0294) = 1.
    b[0] = 4.0 * (wc4 + s1 - k4 - s2) / a;
    b[1] = (6.0 * wc4 - 8.0 * wc2 * k2 + 6.0 * k4) / a;
    b[2] = 4.0 * (wc4 - s1 + s2 - k4) / a;
    b[3] = (k4 - 2.0 * s1 + wc4 - 2.0 * s2 + 4.0 * wc2 * k2) / a;

    const double pattern[5] = { 1.0, 4.0, 6.0, 4.0, 1.0 };

    for (int i = 0; i < 5; ++i)
    {
        lowA[i] = wc4 / a * pattern[i];
        // The odd taps change sign, so for a constant input the taps add up to 1 - 4 + 6 - 4 + 1 =
        // 0 and the high output settles at 0.
        highA[i] = k4 / a * pattern[i] * (i % 2 == 1 ? -1.0 : 1.0);
    }
}

//==============================================================================
namespace corvane
{
namespace
{
    // Bounds the scratch buffers, which live on the stack: nine arrays of 256 floats are 9216
    // bytes a band, about 27 KB for the three.
    constexpr int bandChunkSize = 256;

    /** What one band carries through a call of processBands: its settings and the
        per-chunk buffers. */
    struct BandLane
    {
        // The settings are read once here, so they must not change while processBands runs. The
        // line length is forced into 1 .. maxLineLength, which keeps a zero or oversized value
        // away from the delay lines. The buffers start uninitialised and are filled chunk by
        // chunk.
        explicit BandLane (Compressor_state& state) noexcept
            : s (state), c (state),
              n (juce::jlimit (1, Compressor_state::maxLineLength, state.lineLength)),
              preGain (state.preGain), wetGain (state.wet * state.masterGain), dry (state.dry),
              meteringRelease (state.meteringRelease), fixedRelease (state.fixedRelease)
        {}

        Compressor_state& s;
        const BlockConstants c;
        const int n;
        const float preGain, wetGain, dry, meteringRelease;
        const bool fixedRelease;

        float attenuations[bandChunkSize], risingRates[bandChunkSize], detectorAverages[bandChunkSize], desired[bandChunkSize];
        float inverseDesired[bandChunkSize], gains[bandChunkSize], delayedL[bandChunkSize], delayedR[bandChunkSize];
        float meterLevels[bandChunkSize];
    };

    // Advances one band's gain by one sample and keeps the result for applyGains. With a fixed
    // release, inverseDesired was never filled, so 0 is passed instead of reading it.
    template <bool fixedRelease>
    CORVANE_KERNEL_INLINE void bandGainStep (BandLane& L, GainRecursion& g, int i) noexcept
    {
        gainStep<fixedRelease> (L.s, L.c, g, L.desired[i], fixedRelease ? 0.0f : L.inverseDesired[i], L.detectorAverages[i]);
        L.gains[i] = g.compressorGain;
    }

    // Used only when the three bands share the same kind of release, so that the choice is made
    // once, at compile time, and not for every sample.
    template <bool fixedRelease>
    void bandGains (BandLane (&lanes)[3], GainRecursion& g0, GainRecursion& g1, GainRecursion& g2, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            bandGainStep<fixedRelease> (lanes[0], g0, i);
            bandGainStep<fixedRelease> (lanes[1], g1, i);
            bandGainStep<fixedRelease> (lanes[2], g2, i);
        }
    }

    /** compressor_process for three bands at once, in place. The bands' recursions are
        independent, so each sample of the three runs side by side; every band does the
        single-band arithmetic in the single-band order. */
    template <int width>
    inline void processBandsWithLanes (std::array<Compressor<float>, 3>& compressors, float* const* left,
                                       float* const* right, int numSamples) noexcept
    {
        constexpr int nb = 3;
        BandLane lanes[nb] = { BandLane (compressors[0].state), BandLane (compressors[1].state), BandLane (compressors[2].state) };
        float detectorAverage[nb], meteringGain[nb];
        int writePosition[nb], readPosition[nb];
        // The recursions and the arrays above are working copies of the compressors' states. They
        // carry over from chunk to chunk and reach the states only in the loop at the end, so an
        // early return in between would lose the block's progress.
        GainRecursion g[nb] = { GainRecursion (lanes[0].s, lanes[0].c), GainRecursion (lanes[1].s, lanes[1].c),
                                GainRecursion (lanes[2].s, lanes[2].c) };
        const auto allFixedRelease = lanes[0].fixedRelease && lanes[1].fixedRelease && lanes[2].fixedRelease;

        for (int b = 0; b < nb; ++b)
        {
            auto& s = lanes[b].s;
            detectorAverage[b] = s.detectorAverage;
            meteringGain[b] = s.meteringGain.load();
            writePosition[b] = s.writePosition;
            readPosition[b] = s.readPosition;
        }

        // The order inside a chunk matters: levels are detected from the untouched input, then the
        // gains are worked out, then the input goes through the delay lines, and only then are the
        // band buffers overwritten with the result. A block of 600 samples runs as 256, 256 and
        // 88.
        for (int start = 0; start < numSamples; start += bandChunkSize)
        {
            const auto count = juce::jmin (bandChunkSize, numSamples - start);
            bool allBounded = true, anyAtRest = false;
            bool bounded[nb], atRest[nb], steadyGain[nb] = { false, false, false };

            for (int b = 0; b < nb; ++b)
            {
                auto& L = lanes[b];
                const auto belowThreshold = detectLevels<width> (L.s, L.c, left[b] + start, right[b] + start, count,
                                                          L.attenuations, L.risingRates);

                // A non-finite average would feed itself for good through the recursion, so it
                // restarts at 1, the top of its range.
                if (! std::isfinite (detectorAverage[b]))
                    detectorAverage[b] = 1.0f;

                // With the average, the targets and the rates all within 0 .. 1, each step lands
                // between the old average and the target and cannot leave the range. The clamp and
                // the finite test can then be left out for the whole chunk.
                bounded[b] = detectorAverage[b] >= 0.0f && detectorAverage[b] <= 1.0f
                              && allWithinUnitRange<width> (L.attenuations, count) && allWithinUnitRange<width> (L.risingRates, count);
                allBounded = allBounded && bounded[b];
                // A band below its threshold with the detector where its step rounds away
                // keeps its detector, so its desired gain, through the chunk.
                atRest[b] = belowThreshold && bounded[b] && detectorAtRest (L.c, detectorAverage[b]);
                anyAtRest = anyAtRest || atRest[b];
            }

            // The plain case: the three averages advance together without per-sample checks. One
            // band that is out of range or at rest sends the whole chunk to the band-by-band loop
            // below.
            if (allBounded && ! anyAtRest)
            {
                auto d0 = detectorAverage[0], d1 = detectorAverage[1], d2 = detectorAverage[2];
                auto& L0 = lanes[0];
                auto& L1 = lanes[1];
                auto& L2 = lanes[2];

                for (int i = 0; i < count; ++i)
                {
                    // The average is stored before it is updated, so a sample's gain comes from
                    // the samples before it. The other paths keep the same order.
                    L0.detectorAverages[i] = d0;
                    L1.detectorAverages[i] = d1;
                    L2.detectorAverages[i] = d2;
                    const auto a0 = L0.attenuations[i], a1 = L1.attenuations[i], a2 = L2.attenuations[i];
                    // The average climbs at the given rate but drops at once. From 0.5 towards 0.9
                    // with a rate of 0.1 it goes to 0.54; from 0.8 towards 0.5 the rate is 1 and
                    // it lands on 0.5.
                    const auto r0 = a0 > d0 ? L0.risingRates[i] : 1.0f;
                    const auto r1 = a1 > d1 ? L1.risingRates[i] : 1.0f;
                    const auto r2 = a2 > d2 ? L2.risingRates[i] : 1.0f;
                    d0 += (a0 - d0) * r0;
                    d1 += (a1 - d1) * r1;
                    d2 += (a2 - d2) * r2;
                }

                detectorAverage[0] = d0;  detectorAverage[1] = d1;  detectorAverage[2] = d2;
            }
            else
            {
                for (int b = 0; b < nb; ++b)
                {
                    auto& L = lanes[b];
                    auto d = detectorAverage[b];

                    if (atRest[b])
                    {
                        // The average does not move here, so detectorAverage[b] needs no
                        // write-back before the continue.
                        std::fill (L.detectorAverages, L.detectorAverages + count, d);
                        continue;
                    }

                    for (int i = 0; i < count; ++i)
                    {
                        L.detectorAverages[i] = d;
                        const auto attenuation = L.attenuations[i];
                        const auto detectorRate = attenuation > d ? L.risingRates[i] : 1.0f;
                        d += (attenuation - d) * detectorRate;

                        if (! bounded[b])
                        {
                            // Holds the average at 1 or below when the inputs gave no such
                            // guarantee; the test after it catches what the minimum lets through,
                            // such as minus infinity.
                            d = juce::jmin (1.0f, d);

                            if (! std::isfinite (d))
                                d = 1.0f;
                        }
                    }

                    detectorAverage[b] = d;
                }
            }

            for (int b = 0; b < nb; ++b)
            {
                auto& L = lanes[b];
                // At rest the averages in the chunk are all equal, so a few desired gains are
                // computed and the first is copied over the remainder. A chunk shorter than four
                // computes just its own samples.
                const auto n = atRest[b] ? juce::jmin (4, count) : count;
                desiredGains<width> (L.detectorAverages, L.desired, L.fixedRelease ? nullptr : L.inverseDesired, n);

                if (atRest[b])
                {
                    std::fill (L.desired + n, L.desired + count, L.desired[0]);

                    if (! L.fixedRelease)
                        std::fill (L.inverseDesired + n, L.inverseDesired + count, L.inverseDesired[0]);
                }
            }

            {
                // Local copies for the chunk, stored back into g once the gains are done.
                auto g0 = g[0], g1 = g[1], g2 = g[2];

                // Here the bands run one after another, because a band at rest may finish after
                // one step while another needs the full chunk.
                if (anyAtRest)
                {
                    for (int b = 0; b < nb; ++b)
                    {
                        auto& L = lanes[b];
                        auto& gb = b == 0 ? g0 : (b == 1 ? g1 : g2);
                        int i = 0;

                        if (atRest[b])
                        {
                            // With the same desired gain, a step that changes nothing
                            // changes nothing again.
                            const auto before = gb;

                            // The first sample is stepped as a trial, and i moves on with it. If
                            // the recursion did change, the loop below continues from sample 1, so
                            // no sample is stepped twice.
                            if (L.fixedRelease)
                                bandGainStep<true> (L, gb, i++);
                            else
                                bandGainStep<false> (L, gb, i++);

                            if (sameRecursion (before, gb))
                            {
                                // The whole chunk gets the one gain. steadyGain then tells the
                                // output and meter stages that a single factor and a single meter
                                // level will do.
                                std::fill (L.gains, L.gains + count, gb.compressorGain);
                                steadyGain[b] = true;
                                continue;
                            }
                        }

                        for (; i < count; ++i)
                        {
                            if (L.fixedRelease)
                                bandGainStep<true> (L, gb, i);
                            else
                                bandGainStep<false> (L, gb, i);
                        }
                    }
                }
                else if (allFixedRelease)
                {
                    // The usual path, since the constructor gives every band a fixed release.
                    bandGains<true> (lanes, g0, g1, g2, count);
                }
                else
                {
                    // Mixed kinds of release: the test moves inside the loop and the bands run one
                    // by one, with the same steps and results.
                    for (int b = 0; b < nb; ++b)
                    {
                        auto& gb = b == 0 ? g0 : (b == 1 ? g1 : g2);

                        for (int i = 0; i < count; ++i)
                        {
                            if (lanes[b].fixedRelease)
                                bandGainStep<true> (lanes[b], gb, i);
                            else
                                bandGainStep<false> (lanes[b], gb, i);
                        }
                    }
                }

                g[0] = g0;  g[1] = g1;  g[2] = g2;
            }

            // Runs for bands at rest too: the lines must take in every input sample, or later
            // output would come from stale material. The delayed signal goes to separate buffers
            // because left and right still hold the input being read.
            for (int b = 0; b < nb; ++b)
            {
                auto& L = lanes[b];
                runLines<width> (L.s, L.n, L.preGain, writePosition[b], readPosition[b], left[b] + start, right[b] + start,
                          L.delayedL, L.delayedR, count);
            }

            for (int b = 0; b < nb; ++b)
            {
                auto& L = lanes[b];

                if (steadyGain[b])
                {
                    // The factor and the meter level once: the factor is what a sample of 1 becomes.
                    const float ones[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
                    float factor[4], unused[4];
                    // Only meterLevels[0] is written here; the remaining entries may be left from
                    // an earlier chunk, so the meter code for a steady band must read the first
                    // one only.
                    applyGains<width> (L.gains, ones, ones, L.wetGain, L.dry, factor, unused, L.meterLevels, 1);
                    juce::FloatVectorOperations::multiply (left[b] + start, L.delayedL, factor[0], count);
                    juce::FloatVectorOperations::multiply (right[b] + start, L.delayedR, factor[0], count);
                    continue;
                }

                applyGains<width> (L.gains, L.delayedL, L.delayedR, L.wetGain, L.dry, left[b] + start, right[b] + start, L.meterLevels, count);
            }

            // The meter follows a falling level at once and a rising one gradually: at 1.0 a level
            // of 0.5 takes it to 0.5, and a return to 1.0 with q = 0.01 moves it to 0.505. The
            // branches differ only in how many samples they have to visit.
            if (steadyGain[0] || steadyGain[1] || steadyGain[2])
            {
                for (int b = 0; b < nb; ++b)
                {
                    auto& L = lanes[b];
                    auto m = meteringGain[b];
                    const auto q = L.meteringRelease;

                    if (steadyGain[b])
                    {
                        // A steady level: once the meter stops moving it stays.
                        const auto level = L.meterLevels[0];

                        for (int i = 0; i < count; ++i)
                        {
                            const auto next = level < m ? level : m + (level - m) * q;

                            // The level is constant, so once a step rounds away every later step
                            // would as well, and the loop can stop with the same result.
                            if (next == m)
                                break;

                            m = next;
                        }
                    }
                    else
                    {
                        for (int i = 0; i < count; ++i)
                        {
                            const auto level = L.meterLevels[i];
                            m = level < m ? level : m + (level - m) * q;
                        }
                    }

                    meteringGain[b] = m;
                }
            }
            else
            {
                // No band is steady, so meterLevels is full for the three and the meters can run
                // side by side.
                auto m0 = meteringGain[0], m1 = meteringGain[1], m2 = meteringGain[2];
                const auto q0 = lanes[0].meteringRelease, q1 = lanes[1].meteringRelease, q2 = lanes[2].meteringRelease;

                for (int i = 0; i < count; ++i)
                {
                    const auto l0 = lanes[0].meterLevels[i], l1 = lanes[1].meterLevels[i], l2 = lanes[2].meterLevels[i];
                    m0 = l0 < m0 ? l0 : m0 + (l0 - m0) * q0;
                    m1 = l1 < m1 ? l1 : m1 + (l1 - m1) * q1;
                    m2 = l2 < m2 ? l2 : m2 + (l2 - m2) * q2;
                }

                meteringGain[0] = m0;  meteringGain[1] = m1;  meteringGain[2] = m2;
            }
        }

        for (int b = 0; b < nb; ++b)
        {
            auto& s = lanes[b].s;
            // Comes before the fields are copied out, so that a peak still held by the recursion
            // is included in what the state receives.
            g[b].takePendingPeak();
            s.detectorAverage = detectorAverage[b];
            s.compressorGain = g[b].compressorGain;
            s.largestAttackDifference = g[b].largestAttackDifference;
            // The meter value is atomic, unlike the neighbouring fields, and is published once per
            // call, after the last chunk.
            s.meteringGain.store (meteringGain[b]);
            s.writePosition = writePosition[b];
            s.readPosition = readPosition[b];
        }
    }

   #if CORVANE_COMPRESSOR_WIDE
    // A function of its own so that the eight-lane code can use wider instructions than the rest
    // of the file. It may only be entered after hasWideLanes() has returned true.
    CORVANE_WIDE_KERNEL void processBandsWide (std::array<Compressor<float>, 3>& compressors, float* const* left,
                                               float* const* right, int numSamples) noexcept
    {
        processBandsWithLanes<8> (compressors, left, right, numSamples);
    }
   #endif

    // Picks the register width at run time. The buffers are both input and output, and numSamples
    // may be any length, since the chunking happens further in.
    void processBands (std::array<Compressor<float>, 3>& compressors, float* const* left, float* const* right,
                       int numSamples) noexcept
    {
       #if CORVANE_COMPRESSOR_WIDE
        if (hasWideLanes())
            return processBandsWide (compressors, left, right, numSamples);
       #endif

        processBandsWithLanes<4> (compressors, left, right, numSamples);
    }
}
}

//==============================================================================
MultibandCompressor::MultibandCompressor()
{
    // The settings written here are common to the three bands; only threshold and band gain can be
    // changed through the setters below.
    enabled = true;

    for (auto& c : compressors)
    {
        auto& s = c.state;
        s.slope = 0.5f;
        s.knee = 2.0f;
        // The knee end stays where a 0 dB threshold puts it: a lower threshold widens the
        // soft knee up to this level, as in the QX-LA1.
        s.kneeEnd = (float) std::pow (10.0, 2.0 / 20.0);
        s.postGain = 0.0f;
        // Keeps processing on the shorter gain path, where inverse desired gains are neither
        // computed nor read.
        s.fixedRelease = true;
        s.makeUpEnabled = false;
        // Must follow the settings above, as it works from them; applySettings calls it again
        // after a threshold change for the same reason.
        c.calculateMasterGain();
    }

    lowLeft.frequency = lowRight.frequency = lowCrossover;
    highLeft.frequency = highRight.frequency = highCrossover;
    // Completes the setup: it computes the crossover coefficients from the frequencies just
    // assigned and puts the band gains at their targets, so the first block has no ramp.
    setSampleRate (sampleRate);
}

// Must not overlap with process, since it rewrites coefficients and ramps that process uses
// without any lock. The crossovers keep their history; only clearNow empties them.
void MultibandCompressor::setSampleRate (double newSampleRate)
{
    corvane::AudioComponent::setSampleRate (newSampleRate);
    // The last block's verdict was reached at the old rate, so the next block has to run before
    // silence may be skipped again.
    atRest = false;

    for (size_t b = 0; b < numBands; ++b)
    {
        // Jumps to the target instead of ramping. Later changes take 20 ms, which is 960 samples
        // at 48 kHz.
        gains[b].setCurrentAndTarget (bands[b].gainTarget.load (std::memory_order_relaxed));
        gains[b].setLength (newSampleRate, 0.02);
    }

    for (auto* x : { &lowLeft, &lowRight })
    {
        x->frequency = lowCrossover;
        x->setSampleRate (newSampleRate);
    }

    for (auto* x : { &highLeft, &highRight })
    {
        x->frequency = highCrossover;
        x->setSampleRate (newSampleRate);
    }

    for (auto& c : compressors)
    {
        c.setSampleRate (newSampleRate);
        c.updateTimeConstants();
    }
}

void MultibandCompressor::setBandGain (Band band, float decibels) noexcept
{
    // Converts decibels to a factor, so -6 becomes about 0.501 and 0 becomes 1. Only the atomic is
    // touched; the ramp itself gets the new target in applySettings.
    bands[(size_t) band].gainTarget.store ((float) std::pow (10.0, decibels / 20.0), std::memory_order_relaxed);
}

void MultibandCompressor::setBandThreshold (Band band, float decibels) noexcept
{
    // Stays in decibels, because applySettings compares it with the value last applied and
    // converts it only when it has changed.
    bands[(size_t) band].threshold.store (decibels, std::memory_order_relaxed);
}

// Removes the audio still held in the delay lines, crossovers and band buffers. The detector
// averages and gains are kept; resetting those is the separate full reset. It writes state that
// process uses, so it is called from applyPendingReset rather than directly by a requester.
void MultibandCompressor::clearNow() noexcept
{
    for (auto& c : compressors)
    {
        auto& s = c.state;
        juce::FloatVectorOperations::clear (s.lineL, corvane::Compressor_state::maxLineLength);
        juce::FloatVectorOperations::clear (s.lineR, corvane::Compressor_state::maxLineLength);
        // Both positions return to the start together, so that reading and writing begin again
        // from the same place in the emptied lines.
        s.writePosition = 0;
        s.readPosition = 0;
    }

    for (auto* x : { &lowLeft, &lowRight, &highLeft, &highRight })
        x->clear();

    for (auto& buffer : bandBuffers)
        buffer.fill (0.0f);
}

// Takes over what the setters stored. process and skipSilence both call it, so a change made
// during silence is picked up as well.
void MultibandCompressor::applySettings() noexcept
{
    for (size_t b = 0; b < numBands; ++b)
    {
        auto& band = bands[b];
        gains[b].setTarget (band.gainTarget.load (std::memory_order_relaxed));

        const auto threshold = band.threshold.load (std::memory_order_relaxed);

        // The check keeps the power and the knee fit out of blocks in which nothing changed. The
        // linear value has to be set along with the decibel one: -20 dB gives 0.1.
        if (threshold != band.appliedThreshold)
        {
            // The compressor's settings are the audio thread's own; the knee fit is short.
            auto& s = compressors[b].state;
            s.threshold = threshold;
            s.linearThreshold = (float) std::pow (10.0, threshold / 20.0);
            compressors[b].calculateMasterGain();
            band.appliedThreshold = threshold;
        }
    }
}

// exchange reads and lowers a flag in one step, so a request raised at the same moment is either
// handled now or kept for the next call, never lost. The two requests are independent and may both
// be pending.
void MultibandCompressor::applyPendingReset() noexcept
{
    if (clearRequested.exchange (false))
        clearNow();

    if (fullResetRequested.exchange (false))
    {
        for (auto& c : compressors)
        {
            // Puts the envelope back to its starting values, with a gain of 1. This changes the
            // envelope outside a block, so atRest is withdrawn below.
            c.state.detectorAverage = 0.0f;
            c.state.compressorGain = 1.0f;
            c.state.largestAttackDifference = -1.0f;
        }

        atRest = false;
    }
}

void MultibandCompressor::process (float* left, float* right, int numSamples)
{
    // Comes first because a single NaN or infinity would enter the crossovers' recursive history
    // and stay there. Resets follow, then settings, so the block starts from cleared state with
    // the current values.
    corvane::makeFinite (left, right, numSamples);
    applyPendingReset();
    applySettings();

    using Envelope = corvane::CompressorEnvelope;
    // Taken after resets and settings, so that the comparison at the end sees only what the audio
    // itself changed.
    const Envelope before[] = { Envelope::of (compressors[0].state), Envelope::of (compressors[1].state),
                                Envelope::of (compressors[2].state) };

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));

    // True only if the three envelopes are the same after the block as before it. It looks at the
    // envelopes and not at the signal, so quiet material that leaves them alone can set it too.
    atRest = true;

    for (size_t b = 0; b < numBands; ++b)
        atRest = atRest && Envelope::of (compressors[b].state) == before[b];
}

// Returns true when the block can be left out because nothing would have moved. The length is
// ignored: an envelope that is at rest stays so however long the silence is.
bool MultibandCompressor::skipSilence (int) noexcept
{
    // A clear empties the crossovers: the next block does it, as it would have.
    if (isResetPending())
        return false;

    // Has to come before the ramp test, as a newly taken gain target can start a ramp. Ramps
    // advance only in processChunk, so while one runs the block must be processed.
    applySettings();
    return atRest && ! (gains[low].isRamping() || gains[mid].isRamping() || gains[high].isRamping());
}

void MultibandCompressor::processChunk (float* left, float* right, int numSamples) noexcept
{
    auto* lowL = bandBuffers[0].data();
    auto* midL = bandBuffers[1].data();
    auto* highL = bandBuffers[2].data();
    auto* lowR = bandBuffers[3].data();
    auto* midR = bandBuffers[4].data();
    auto* highR = bandBuffers[5].data();

    // From here on the signal lives in bandBuffers, so left and right are free to be overwritten
    // by the sum. numSamples must not exceed maximumBlockSize, which process ensures.
    splitBands (left, right, numSamples);

    float* const bandLefts[] = { lowL, midL, highL };
    float* const bandRights[] = { lowR, midR, highR };
    corvane::processBands (compressors, bandLefts, bandRights, numSamples);

    if (! (gains[low].isRamping() || gains[mid].isRamping() || gains[high].isRamping()))
    {
        // Steady gains: the same sums, in the same order, a vector at a time.
        using FVO = juce::FloatVectorOperations;
        // Without a ramp the target is the current gain, so the ramps need not be advanced.
        const auto gL = gains[low].target, gM = gains[mid].target, gH = gains[high].target;
        // High comes first and overwrites the input, then low and mid are added. The ramping loop
        // below sums in this order too, so the rounding does not change when a ramp starts or
        // ends.
        FVO::copyWithMultiply (left, highL, gH, numSamples);
        FVO::addWithMultiply (left, lowL, gL, numSamples);
        FVO::addWithMultiply (left, midL, gM, numSamples);
        FVO::copyWithMultiply (right, highR, gH, numSamples);
        FVO::addWithMultiply (right, lowR, gL, numSamples);
        FVO::addWithMultiply (right, midR, gM, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // Each ramp advances once per sample, and both channels use that value; a call per channel
        // would halve the ramp time and pull the channels apart.
        const auto gL = gains[low].getNextValue();
        const auto gM = gains[mid].getNextValue();
        const auto gH = gains[high].getNextValue();
        left[i] = highL[i] * gH + lowL[i] * gL + midL[i] * gM;
        right[i] = highR[i] * gH + lowR[i] * gL + midR[i] * gM;
    }
}

#if CORVANE_MULTIBAND_SSE2
namespace
{
    // The intrinsic takes the upper lane first, so the arguments are swapped to put left in lane 0
    // and right in lane 1. The readers below and splitWide rely on this.
    inline __m128d lanes (double left, double right) noexcept     { return _mm_set_pd (right, left); }
    inline double lane0 (__m128d v) noexcept                      { return _mm_cvtsd_f64 (v); }
    inline double lane1 (__m128d v) noexcept                      { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    inline float lane0 (__m128 v) noexcept                        { return _mm_cvtss_f32 (v); }
    inline float lane1 (__m128 v) noexcept                        { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1)); }
}
#endif

// Low splits off first, and what lies above it is split again into mid and high. The input is only
// read; the six results go to bandBuffers, left channel in 0 .. 2 and right in 3 .. 5.
void MultibandCompressor::splitBands (const float* left, const float* right, int numSamples) noexcept
{
    auto* lowL = bandBuffers[0].data();
    auto* midL = bandBuffers[1].data();
    auto* highL = bandBuffers[2].data();
    auto* lowR = bandBuffers[3].data();
    auto* midR = bandBuffers[4].data();
    auto* highR = bandBuffers[5].data();

   #if CORVANE_MULTIBAND_SSE2
    // Both channels' crossovers have the same coefficients: each lane does exactly the
    // arithmetic of LinkwitzRileyCrossover::process, in the same order.
    auto step = [] (__m128d x, const __m128d (&a)[5], const __m128d (&ha)[5], const __m128d (&b)[4],
                    __m128d (&xs)[4], __m128d (&ls)[4], __m128d (&hs)[4], __m128d& low, __m128d& high) noexcept
    {
        // Uses the symmetry of the taps 1 4 6 4 1: the sum of even and odd feeds the low output,
        // their difference the high one. For a constant input of 1 both are 8, giving 16 times the
        // low coefficient and 0 for the high output.
        const auto even = _mm_add_pd (_mm_add_pd (x, xs[3]), _mm_mul_pd (_mm_set1_pd (6.0), xs[1]));
        const auto odd = _mm_mul_pd (_mm_set1_pd (4.0), _mm_add_pd (xs[0], xs[2]));

        auto l = _mm_mul_pd (a[0], _mm_add_pd (even, odd));
        l = _mm_sub_pd (l, _mm_mul_pd (b[3], ls[3]));
        l = _mm_sub_pd (l, _mm_mul_pd (b[2], ls[2]));
        l = _mm_sub_pd (l, _mm_mul_pd (b[1], ls[1]));
        l = _mm_sub_pd (l, _mm_mul_pd (b[0], ls[0]));

        auto h = _mm_mul_pd (ha[0], _mm_sub_pd (even, odd));
        h = _mm_sub_pd (h, _mm_mul_pd (b[3], hs[3]));
        h = _mm_sub_pd (h, _mm_mul_pd (b[2], hs[2]));
        h = _mm_sub_pd (h, _mm_mul_pd (b[1], hs[1]));
        h = _mm_sub_pd (h, _mm_mul_pd (b[0], hs[0]));

        // The histories shift from the oldest entry on, since the other way round the newest value
        // would overwrite them all. The new input goes in last, after its taps were used above.
        xs[3] = xs[2];  xs[2] = xs[1];  xs[1] = xs[0];  xs[0] = x;
        ls[3] = ls[2];  ls[2] = ls[1];  ls[1] = ls[0];  ls[0] = l;
        hs[3] = hs[2];  hs[2] = hs[1];  hs[1] = hs[0];  hs[0] = h;
        low = l;
        high = h;
    };

    struct State
    {
        // Loads the two channels' histories into lanes. Coefficients come from the left crossover
        // alone, so both must have been given the same frequency and sample rate, as the
        // constructor and setSampleRate do.
        State (LinkwitzRileyCrossover& leftOne, LinkwitzRileyCrossover& rightOne) noexcept
            : l (leftOne), r (rightOne)
        {
            for (int k = 0; k < 5; ++k)
            {
                a[k] = _mm_set1_pd (l.lowA[k]);
                ha[k] = _mm_set1_pd (l.highA[k]);
            }

            for (int k = 0; k < 4; ++k)
                b[k] = _mm_set1_pd (l.b[k]);

            xs[0] = lanes (l.x1, r.x1);  xs[1] = lanes (l.x2, r.x2);  xs[2] = lanes (l.x3, r.x3);  xs[3] = lanes (l.x4, r.x4);
            ls[0] = lanes (l.l1, r.l1);  ls[1] = lanes (l.l2, r.l2);  ls[2] = lanes (l.l3, r.l3);  ls[3] = lanes (l.l4, r.l4);
            hs[0] = lanes (l.h1, r.h1);  hs[1] = lanes (l.h2, r.h2);  hs[2] = lanes (l.h3, r.h3);  hs[3] = lanes (l.h4, r.h4);
        }

        // Writes the histories back to the two crossovers, so the filter continues without a break
        // in the next block. The three lists must stay in the same order, because entry k of one
        // belongs to entry k of the others.
        ~State()
        {
            double* left[] = { &l.x1, &l.x2, &l.x3, &l.x4, &l.l1, &l.l2, &l.l3, &l.l4, &l.h1, &l.h2, &l.h3, &l.h4 };
            double* right[] = { &r.x1, &r.x2, &r.x3, &r.x4, &r.l1, &r.l2, &r.l3, &r.l4, &r.h1, &r.h2, &r.h3, &r.h4 };
            const __m128d* values[] = { &xs[0], &xs[1], &xs[2], &xs[3], &ls[0], &ls[1], &ls[2], &ls[3], &hs[0], &hs[1], &hs[2], &hs[3] };

            for (int k = 0; k < 12; ++k)
            {
                *left[k] = lane0 (*values[k]);
                *right[k] = lane1 (*values[k]);
            }
        }

        LinkwitzRileyCrossover& l;
        LinkwitzRileyCrossover& r;
        __m128d a[5], ha[5], b[4], xs[4], ls[4], hs[4];
    };

    // One crossover at a time over the block, so that each one's state stays in
    // registers. The upper half travels as a float between them, as in process, in the
    // mid band's buffers.
    auto split = [&] (LinkwitzRileyCrossover& leftOne, LinkwitzRileyCrossover& rightOne,
                      const float* inL, const float* inR, float* belowL, float* belowR, float* aboveL, float* aboveR)
    {
        // Its destructor runs when this lambda returns, which is what saves the filter state;
        // there is no explicit store.
        State st (leftOne, rightOne);

        for (int i = 0; i < numSamples; ++i)
        {
            __m128d below, above;
            // Both inputs are read before any output of this sample is written, so an output
            // buffer may be the input buffer, as it is for the second crossover.
            step (_mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, inR[i], inL[i])), st.a, st.ha, st.b, st.xs, st.ls, st.hs, below, above);
            const auto belowF = _mm_cvtpd_ps (below);
            const auto aboveF = _mm_cvtpd_ps (above);
            belowL[i] = lane0 (belowF);  belowR[i] = lane1 (belowF);
            aboveL[i] = lane0 (aboveF);  aboveR[i] = lane1 (aboveF);
        }
    };

   #if CORVANE_COMPRESSOR_WIDE
    // Each crossover call here also saves its state before the next begins. The return matters:
    // running the narrower split as well would filter the block twice.
    if (corvane::hasWideLanes())
    {
        splitWide (lowLeft, lowRight, left, right, lowL, lowR, midL, midR, numSamples);
        splitWide (highLeft, highRight, midL, midR, midL, midR, highL, highR, numSamples);
        return;
    }
   #endif

    // The mid buffers first receive everything above the lower crossover. The second call reads
    // them and replaces them with the mid band, so these two calls cannot be swapped.
    split (lowLeft, lowRight, left, right, lowL, lowR, midL, midR);
    split (highLeft, highRight, midL, midR, midL, midR, highL, highR);
   #else
    // Without vector registers both crossovers run for one sample before the next, and `upper`
    // takes the place of the mid buffers.
    for (int i = 0; i < numSamples; ++i)
    {
        float upper;
        lowLeft.process (left[i], lowL[i], upper);
        highLeft.process (upper, midL[i], highL[i]);
        lowRight.process (right[i], lowR[i], upper);
        highRight.process (upper, midR[i], highR[i]);
    }
   #endif
}

#if CORVANE_COMPRESSOR_WIDE
// Does the work of step and State in one function, with both outputs of both channels in one
// register. Like processBandsWide it may only be called once hasWideLanes() has returned true.
CORVANE_WIDE_KERNEL void MultibandCompressor::splitWide (LinkwitzRileyCrossover& l, LinkwitzRileyCrossover& r,
                                                         const float* inL, const float* inR, float* belowL,
                                                         float* belowR, float* aboveL, float* aboveR,
                                                         int numSamples) noexcept
{
    // Lanes: low output left, right, then high output left, right. The low and the high
    // output share the input taps and the denominator; each lane does exactly the
    // arithmetic of LinkwitzRileyCrossover::process, in the same order.
    const auto six = _mm_set1_pd (6.0), four = _mm_set1_pd (4.0);
    // The set intrinsics list the highest lane first, so this reads backwards: lanes 0 and 1 get
    // the low coefficient, 2 and 3 the high one. The ys below follow the same layout.
    const auto a = _mm256_set_pd (l.highA[0], l.highA[0], l.lowA[0], l.lowA[0]);
    const __m256d b[] = { _mm256_set1_pd (l.b[0]), _mm256_set1_pd (l.b[1]), _mm256_set1_pd (l.b[2]), _mm256_set1_pd (l.b[3]) };
    __m128d xs[] = { lanes (l.x1, r.x1), lanes (l.x2, r.x2), lanes (l.x3, r.x3), lanes (l.x4, r.x4) };
    __m256d ys[] = { _mm256_set_pd (r.h1, l.h1, r.l1, l.l1), _mm256_set_pd (r.h2, l.h2, r.l2, l.l2),
                     _mm256_set_pd (r.h3, l.h3, r.l3, l.l3), _mm256_set_pd (r.h4, l.h4, r.l4, l.l4) };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, inR[i], inL[i]));
        const auto even = _mm_add_pd (_mm_add_pd (x, xs[3]), _mm_mul_pd (six, xs[1]));
        const auto odd = _mm_mul_pd (four, _mm_add_pd (xs[0], xs[2]));

        // The upper half gets the difference for the high outputs and the lower half the sum for
        // the low outputs, matching the coefficient lanes.
        auto y = _mm256_mul_pd (a, _mm256_set_m128d (_mm_sub_pd (even, odd), _mm_add_pd (even, odd)));
        y = _mm256_sub_pd (y, _mm256_mul_pd (b[3], ys[3]));
        y = _mm256_sub_pd (y, _mm256_mul_pd (b[2], ys[2]));
        y = _mm256_sub_pd (y, _mm256_mul_pd (b[1], ys[1]));
        y = _mm256_sub_pd (y, _mm256_mul_pd (b[0], ys[0]));

        xs[3] = xs[2];  xs[2] = xs[1];  xs[1] = xs[0];  xs[0] = x;
        ys[3] = ys[2];  ys[2] = ys[1];  ys[1] = ys[0];  ys[0] = y;

        float out[4];
        // Converted to float and stored before being spread over the four buffers. The inputs of
        // this sample are already in x, so writing belowL over inL does no harm.
        _mm_storeu_ps (out, _mm256_cvtpd_ps (y));
        belowL[i] = out[0];  belowR[i] = out[1];
        aboveL[i] = out[2];  aboveR[i] = out[3];
    }

    // Addresses for the write-back, newest value first. Without it the next block would start from
    // the old history and click at the border.
    double* xLeft[] = { &l.x1, &l.x2, &l.x3, &l.x4 };
    double* xRight[] = { &r.x1, &r.x2, &r.x3, &r.x4 };
    double* yLeft[][2] = { { &l.l1, &l.h1 }, { &l.l2, &l.h2 }, { &l.l3, &l.h3 }, { &l.l4, &l.h4 } };
    double* yRight[][2] = { { &r.l1, &r.h1 }, { &r.l2, &r.h2 }, { &r.l3, &r.h3 }, { &r.l4, &r.h4 } };

    for (int k = 0; k < 4; ++k)
    {
        // Lane order again: 0 and 1 are the low outputs of left and right, 2 and 3 the high
        // outputs, so the pairs land in l and h of their own channel.
        double y[4];
        _mm256_storeu_pd (y, ys[k]);
        *xLeft[k] = lane0 (xs[k]);
        *xRight[k] = lane1 (xs[k]);
        *yLeft[k][0] = y[0];  *yRight[k][0] = y[1];
        *yLeft[k][1] = y[2];  *yRight[k][1] = y[3];
    }
}
#endif
