/*
 * Compares the multiband effect, without tolerance, with a reference made of separate crossovers
 * and single-band compressors, on two channels that carry different signals. The reference takes
 * the whole signal in one call while the effect gets it in uneven blocks, so a block boundary that
 * left a trace in the sound would show as well. The setup has a fixed order: settings and sample
 * rate, an empty block, and then the reference, which copies the compressor states.
 */
#include "effects/MultibandCompressor.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

/** The effect rebuilt from its parts, one sample and one channel at a time: two
    crossovers per channel, a compressor per band, the bands summed high, low, mid. */
struct Reference
{
    explicit Reference (const MultibandCompressor& effect)
    {
        for (auto* x : { &lowLeft, &lowRight })   { x->setSampleRate (rate);  x->setFrequency (MultibandCompressor::lowCrossover); }
        for (auto* x : { &highLeft, &highRight }) { x->setSampleRate (rate);  x->setFrequency (MultibandCompressor::highCrossover); }

        for (size_t b = 0; b < 3; ++b)
        {
            compressors[b] = std::make_unique<corvane::Compressor<float>>();
            compressors[b]->state = effect.compressors[b].state;
        }
    }

    // Works in place on the whole signal. The left vector's size sets the length, so the right one
    // must be at least as long.
    void process (std::vector<float>& left, std::vector<float>& right)
    {
        const auto n = left.size();
        std::vector<float> bands[6];

        for (auto& b : bands)
            b.resize (n);

        for (size_t i = 0; i < n; ++i)
        {
            // Carries the part above the low crossover into the second split. Both channels reuse
            // it, so the two calls of one channel must stay together.
            float upper;
            lowLeft.process (left[i], bands[0][i], upper);
            highLeft.process (upper, bands[1][i], bands[2][i]);
            lowRight.process (right[i], bands[3][i], upper);
            highRight.process (upper, bands[4][i], bands[5][i]);
        }

        for (int b = 0; b < 3; ++b)
            compressors[(size_t) b]->process (bands[b].data(), bands[b + 3].data(), (int) n);

        for (size_t i = 0; i < n; ++i)
        {
            left[i] = bands[2][i] + bands[0][i] + bands[1][i];
            right[i] = bands[5][i] + bands[3][i] + bands[4][i];
        }
    }

    LinkwitzRileyCrossover lowLeft, lowRight, highLeft, highRight;
    std::unique_ptr<corvane::Compressor<float>> compressors[3];
};
}

TEST (MultibandBandSplit, BothChannelsSplitExactlyAsTheCrossoverDoesAlone)
{
    // One threshold serves the three bands. An amplitude scales a channel's tones and click alike,
    // so 0 makes the right channel silent and lets a leak from the left one stand out.
    struct Case { const char* name; float threshold; float leftAmplitude, rightAmplitude; };
    const Case cases[] = {
        { "neutral, different channels", 0.0f,   0.5f, 0.2f },
        { "compressing",                 -24.0f, 0.9f, 0.7f },
        { "right channel silent",        -12.0f, 0.8f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto effect = std::make_unique<MultibandCompressor>();

        for (auto b : { MultibandCompressor::low, MultibandCompressor::mid, MultibandCompressor::high })
        {
            effect->setBandGain (b, 0.0f);
            effect->setBandThreshold (b, c.threshold);
        }

        effect->setSampleRate (rate);
        // One empty block hands the thresholds to the compressors.
        std::vector<float> none (1, 0.0f), noneR (1, 0.0f);
        effect->process (none.data(), noneR.data(), 0);
        Reference reference (*effect);

        // Three tones and a click per channel, in blocks of uneven length.
        const int length = 6000;
        std::vector<float> left ((size_t) length), right ((size_t) length);

        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) i / rate;
            // The phase offsets keep the tones from starting together at zero, and the division by
            // 3 below holds their sum within -1 to 1 before the click is added.
            const auto mix = std::sin (2 * M_PI * 90 * t) + std::sin (2 * M_PI * 900 * t + 1) + std::sin (2 * M_PI * 7000 * t + 2);
            left[(size_t) i] = c.leftAmplitude * (float) (mix / 3 + (i == 1000 ? 1.0 : 0.0));
            // A tone of its own and a click 2000 samples later than the left one make swapped
            // channels visible.
            right[(size_t) i] = c.rightAmplitude * (float) (std::sin (2 * M_PI * 150 * t) * 0.5 + (i == 3000 ? 1.0 : 0.0));
        }

        auto expectedLeft = left, expectedRight = right;
        reference.process (expectedLeft, expectedRight);

        // Block lengths run 1, 4, 13, 40, 121, 364, 393, 480 and so on, never above 700; std::min
        // cuts the last block to what is left.
        for (int start = 0, n = 1; start < length; start += n, n = n * 3 % 700 + 1)
            effect->process (left.data() + start, right.data() + start, std::min (n, length - start));

        for (size_t i = 0; i < (size_t) length; ++i)
        {
            ASSERT_EQ (left[i], expectedLeft[i]) << "left " << i;
            ASSERT_EQ (right[i], expectedRight[i]) << "right " << i;
        }
    }
}
