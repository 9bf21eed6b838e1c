/*
 * Runs the multiband compressor next to a reference built from separate crossovers and three
 * single-band compressors, and demands equal results instead of close ones. Both start from the
 * same compressor states and get the same noise in the same uneven blocks. Filters and detectors
 * carry their memory from block to block, so a single deviation would keep the two apart from
 * there on. Gains, detector values and meters are compared after each block, the audio once at the
 * end.
 */
#include "effects/MultibandCompressor.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

/** The effect rebuilt from its parts: crossovers one sample at a time, then each band
    through its own single-band compressor, the bands summed high, low, mid. */
struct SerialBands
{
    // Build this only after the effect has its sample rate and has taken over its thresholds: the
    // compressor states are copied once, here. The crossovers start empty, so the effect must not
    // have filtered audio before.
    explicit SerialBands (const MultibandCompressor& effect)
    {
        for (auto* x : { &lowLeft, &lowRight })   { x->setSampleRate (rate);  x->setFrequency (MultibandCompressor::lowCrossover); }
        for (auto* x : { &highLeft, &highRight }) { x->setSampleRate (rate);  x->setFrequency (MultibandCompressor::highCrossover); }

        for (size_t b = 0; b < 3; ++b)
        {
            compressors[b] = std::make_unique<corvane::Compressor<float>>();
            // No setter is called on these compressors; what they know of the effect's settings
            // comes from this assignment.
            compressors[b]->state = effect.compressors[b].state;
        }
    }

    void process (float* left, float* right, int n)
    {
        // Entries 0 to 2 hold the left channel's low, mid and high band, 3 to 5 the right
        // channel's, so the partner of bands[b] is bands[b + 3].
        std::vector<float> bands[6];

        for (auto& b : bands)
            b.resize ((size_t) n);

        for (size_t i = 0; i < (size_t) n; ++i)
        {
            float upper;
            lowLeft.process (left[i], bands[0][i], upper);
            highLeft.process (upper, bands[1][i], bands[2][i]);
            lowRight.process (right[i], bands[3][i], upper);
            highRight.process (upper, bands[4][i], bands[5][i]);
        }

        for (int b = 0; b < 3; ++b)
            compressors[(size_t) b]->process (bands[b].data(), bands[b + 3].data(), n);

        for (size_t i = 0; i < (size_t) n; ++i)
        {
            // Float addition rounds at each step, so another order of the three bands could change
            // the last bit and break the exact comparison.
            left[i] = bands[2][i] + bands[0][i] + bands[1][i];
            right[i] = bands[5][i] + bands[3][i] + bands[4][i];
        }
    }

    LinkwitzRileyCrossover lowLeft, lowRight, highLeft, highRight;
    std::unique_ptr<corvane::Compressor<float>> compressors[3];
};
}

/** The bands run side by side must come out, sample for sample and meter for meter,
    as three single-band compressors run one after the other. */
TEST (MultibandBandLanes, NoiseThroughAllBandsMatchesTheSingleBandCompressors)
{
    struct Case { const char* name; float thresholds[3]; float loud, quiet; };
    const Case cases[] = {
        { "all bands compressing, loud then quiet", { -30.0f, -18.0f, -9.0f }, 0.9f, 0.01f },
        { "mixed thresholds",                       { -3.0f, -40.0f, -20.0f }, 0.7f, 0.002f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto effect = std::make_unique<MultibandCompressor>();

        for (int b = 0; b < 3; ++b)
        {
            // The reference applies no band gain, so the effect's gains have to stay at 0 dB for
            // the sums to agree.
            effect->setBandGain ((MultibandCompressor::Band) b, 0.0f);
            effect->setBandThreshold ((MultibandCompressor::Band) b, c.thresholds[b]);
        }

        effect->setSampleRate (rate);
        float none[1] = {}, noneR[1] = {};
        // The empty block makes the effect pass its thresholds to the compressors without feeding
        // them audio. It has to come before the reference copies their states.
        effect->process (none, noneR, 0);
        auto reference = std::make_unique<SerialBands> (*effect);

        // Three seconds: loud noise, quiet noise, loud again, so that every band attacks
        // and releases.
        const int length = 3 * (int) rate;
        std::mt19937 generator (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> left ((size_t) length), right ((size_t) length);

        for (int i = 0; i < length; ++i)
        {
            // Sections last 24000 samples, half a second each. Of the six, numbers 1 and 4 are
            // quiet: i = 30000 gives 1 % 3 == 1, i = 100000 gives 4 % 3 == 1.
            const auto amplitude = (i / 24000) % 3 == 1 ? c.quiet : c.loud;
            left[(size_t) i] = amplitude * noise (generator);
            right[(size_t) i] = amplitude * noise (generator);
        }

        auto expectedLeft = left, expectedRight = right;
        float deepestMeter[3] = { 0.0f, 0.0f, 0.0f };

        // Block lengths run 1, 8, 57, 400, 1301, 108 and so on, between 1 and 1500. The start
        // advances by the old length before the next one is computed.
        for (int start = 0, n = 1; start < length; start += n, n = n * 7 % 1500 + 1)
        {
            const auto count = std::min (n, length - start);
            reference->process (expectedLeft.data() + start, expectedRight.data() + start, count);
            effect->process (left.data() + start, right.data() + start, count);

            for (size_t b = 0; b < 3; ++b)
            {
                const auto& got = effect->compressors[b].state;
                const auto& want = reference->compressors[b]->state;
                // An ASSERT ends the test at the first block that differs, since the blocks after
                // it would only repeat the same deviation.
                ASSERT_EQ (got.meteringGain, want.meteringGain) << "band " << b << " at " << start;
                ASSERT_EQ (got.compressorGain, want.compressorGain) << "band " << b << " at " << start;
                ASSERT_EQ (got.detectorAverage, want.detectorAverage) << "band " << b << " at " << start;
                ASSERT_EQ (got.writePosition, want.writePosition) << "band " << b << " at " << start;
                deepestMeter[b] = std::min (deepestMeter[b], want.meteringGain.load());
            }
        }

        float largestDifference = 0.0f;

        for (size_t i = 0; i < (size_t) length; ++i)
        {
            largestDifference = std::max (largestDifference, std::abs (left[i] - expectedLeft[i]));
            largestDifference = std::max (largestDifference, std::abs (right[i] - expectedRight[i]));
        }

        EXPECT_EQ (largestDifference, 0.0f);

        // Every band compressed at some point, so the comparison covered its gain path.
        for (int b = 0; b < 3; ++b)
            EXPECT_LT (deepestMeter[b], -1.0f) << "band " << b;
    }
}
