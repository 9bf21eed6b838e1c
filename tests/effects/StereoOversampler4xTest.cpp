#include "effects/StereoOversampler4x.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
#include <functional>
#include <vector>

namespace
{
constexpr int maxBlock = 512;

/** The reference: the framework's oversampler with the settings the saturators used. */
struct Reference
{
    Reference()
    {
        oversampler.initProcessing ((size_t) maxBlock);
    }

    juce::dsp::Oversampling<float> oversampler { 2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false, false };
};

using Source = std::function<float (int channel, int index)>;

/** Runs both oversamplers over the same blocks, with a nonlinearity in the middle so
    that the downsampler sees what the upsampler made of it, and compares every
    upsampled and every output sample exactly. */
void expectIdentical (const Source& source, const std::vector<int>& blockSizes, int resetAfterBlock = -1)
{
    Reference reference;
    StereoOversampler4x oversampler (maxBlock);
    int index = 0;

    for (size_t b = 0; b < blockSizes.size(); ++b)
    {
        const auto n = blockSizes[b];
        std::vector<float> refL ((size_t) n), refR ((size_t) n);

        for (int i = 0; i < n; ++i)
        {
            refL[(size_t) i] = source (0, index + i);
            refR[(size_t) i] = source (1, index + i);
        }

        auto ownL = refL, ownR = refR;
        index += n;

        float* channels[] = { refL.data(), refR.data() };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        auto up = reference.oversampler.processSamplesUp (block);
        oversampler.up (ownL.data(), ownR.data(), n);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* r = up.getChannelPointer ((size_t) ch);
            auto* o = oversampler.getUpsampled (ch);

            for (int i = 0; i < 4 * n; ++i)
            {
                ASSERT_EQ (o[i], r[i]) << "block " << b << " channel " << ch << " upsampled " << i;
                r[i] = o[i] = std::tanh (3.0f * r[i]);
            }
        }

        reference.oversampler.processSamplesDown (block);
        oversampler.down (ownL.data(), ownR.data(), n);

        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (ownL[(size_t) i], refL[(size_t) i]) << "block " << b << " left " << i;
            ASSERT_EQ (ownR[(size_t) i], refR[(size_t) i]) << "block " << b << " right " << i;
        }

        if ((int) b == resetAfterBlock)
        {
            reference.oversampler.reset();
            oversampler.reset();
        }
    }
}

float noise (int channel, int index)
{
    auto x = (unsigned) (index * 2 + channel) * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return (float) (x & 0xffff) / 32768.0f - 1.0f;
}
}

TEST (StereoOversampler4x, MatchesTheFrameworkOversamplerSampleForSample)
{
    struct Case { const char* name; Source source; std::vector<int> blocks; int resetAfter; };
    const Case cases[] = {
        { "noise in full blocks",        noise, { 512, 512, 512 }, -1 },
        { "noise in odd blocks",         noise, { 1, 7, 300, 511, 2, 64 }, -1 },
        { "a loud sine, reset midway",   [] (int ch, int i) { return 4.0f * std::sin (0.05f * (float) i + (float) ch); }, { 256, 256, 256 }, 1 },
        // The silent channel must still ring out what the filters hold when it stops,
        // and must come back exactly when it starts again.
        { "a channel falls silent",      [] (int ch, int i) { return ch == 1 && i >= 300 && i < 1500 ? 0.0f : noise (ch, i); }, { 256, 256, 256, 256, 256, 256, 256 }, -1 },
        { "both silent, then a burst",   [] (int ch, int i) { return i >= 700 && i < 720 ? noise (ch, i) : 0.0f; }, { 512, 512, 512, 512 }, -1 },
        { "tiny values that flush",      [] (int ch, int i) { return i < 40 ? 1.0e-9f * noise (ch, i) : 0.0f; }, { 32, 32, 32, 32 }, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectIdentical (c.source, c.blocks, c.resetAfter);
    }
}

TEST (StereoOversampler4x, OnePassEqualsUpShapeDown)
{
    // process runs the filters and the shaper in one skewed loop; it must give what the
    // separate steps give, hand the shaper each input sample's four upsampled samples
    // in order, and keep the filters' state across blocks (including silent ones, which
    // leave settled filters untouched and only step the shaper). Its look at each upsampled sample comes in order, after
    // the previous sample's shaping and before its own, so that a shaper can hold what
    // it looked up for one sample at a time.
    struct Case { const char* name; Source source; std::vector<int> blocks; };
    const Case cases[] = {
        { "noise in odd blocks",        noise, { 1, 2, 3, 512, 0, 77, 511 } },
        { "silence, ringing, a burst",  [] (int ch, int i) { return (i >= 700 && i < 720) || i < 100 ? noise (ch, i) : 0.0f; }, { 256, 256, 256, 256, 256, 256, 256 } },
        { "one channel only",           [] (int ch, int i) { return ch == 0 ? 3.0f * noise (ch, i) : 0.0f; }, { 300, 5, 200 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StereoOversampler4x fused (maxBlock), separate (maxBlock);
        int index = 0;

        for (size_t b = 0; b < c.blocks.size(); ++b)
        {
            const auto n = c.blocks[b];
            std::vector<float> left ((size_t) n), right ((size_t) n);

            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = c.source (0, index + i);
                right[(size_t) i] = c.source (1, index + i);
            }

            index += n;
            auto expectedLeft = left, expectedRight = right;
            separate.up (expectedLeft.data(), expectedRight.data(), n);
            std::vector<float> upsampled[2];

            for (int ch = 0; ch < 2; ++ch)
            {
                auto* x = separate.getUpsampled (ch);
                upsampled[ch].assign (x, x + 4 * n);

                for (int i = 0; i < 4 * n; ++i)
                    x[i] = std::tanh (3.0f * x[i]);
            }

            separate.down (expectedLeft.data(), expectedRight.data(), n);

            auto expectUpsampled = [&] (int i, const StereoOversampler4x::Lanes& first, const StereoOversampler4x::Lanes& second)
            {
                const StereoOversampler4x::Lanes expected[] = {
                    { upsampled[0][(size_t) (4 * i)],     upsampled[1][(size_t) (4 * i)],     upsampled[0][(size_t) (4 * i + 1)], upsampled[1][(size_t) (4 * i + 1)] },
                    { upsampled[0][(size_t) (4 * i + 2)], upsampled[1][(size_t) (4 * i + 2)], upsampled[0][(size_t) (4 * i + 3)], upsampled[1][(size_t) (4 * i + 3)] } };
                const StereoOversampler4x::Lanes* lanes[] = { &first, &second };

                for (int h = 0; h < 2; ++h)
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ ((*lanes[h])[k], expected[h][k]) << "sample " << i << " half " << h << " lane " << k;
            };

            int looked = 0, next = 0;
            auto look = [&] (int i, const StereoOversampler4x::Lanes& first, const StereoOversampler4x::Lanes& second)
            {
                ASSERT_EQ (i, looked++);
                ASSERT_EQ (next, i) << "looked at sample " << i << " before sample " << next << " was shaped";
                expectUpsampled (i, first, second);
            };

            fused.process (left.data(), right.data(), n, look, [&] (int i, StereoOversampler4x::Lanes& first, StereoOversampler4x::Lanes& second)
            {
                ASSERT_EQ (i, next++);
                ASSERT_EQ (looked, i + 1) << "shaping sample " << i;
                expectUpsampled (i, first, second);

                for (auto* lanes : { &first, &second })
                    for (int k = 0; k < 4; ++k)
                        (*lanes)[k] = std::tanh (3.0f * (*lanes)[k]);
            });

            EXPECT_EQ (looked, n);
            EXPECT_EQ (next, n);

            for (size_t i = 0; i < (size_t) n; ++i)
            {
                ASSERT_EQ (left[i], expectedLeft[i]) << "block " << b << " left " << i;
                ASSERT_EQ (right[i], expectedRight[i]) << "block " << b << " right " << i;
            }
        }
    }
}
