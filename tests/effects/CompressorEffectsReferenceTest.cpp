// The "QX-LA1" and the "Multiband" against literal implementations of their design,
// with their settings changed between blocks as a host or a preset changes them.
#include "effects/MultibandCompressor.h"
#include "effects/QXLA1Compressor.h"
#include "LiteralCompressors.h"

#include <gtest/gtest.h>

namespace
{
using corvane::test::largestLevelDifferenceDb;
using corvane::test::makeCompressorProgramme;

// The value that goes with ratio is the number of a choice (0, 1 or 2 in the cases here), not a
// ratio. The other two take decibels.
enum class Setting { ratio, threshold, makeUp };

/** A setting changed before the given block; several before one block come in order. */
struct Change { int block; Setting setting; float value; };

// The changes must be sorted by block. The test looks only at the next one in line, so an entry
// placed after a later block's would never be applied, nor would those behind it.
struct QXCase { const char* name; double rate; std::vector<Change> changes; };

// The second and third cases set the same two values in opposite order, so an effect whose result
// depends on that order has to depend on it just as the literal version does.
const QXCase qxCases[] = {
    { "defaults", 48000.0, {} },
    { "threshold, then ratio, before one block", 48000.0,
      { { 0, Setting::threshold, -30.0f }, { 0, Setting::ratio, 2.0f } } },
    { "ratio, then threshold, before one block", 48000.0,
      { { 0, Setting::ratio, 2.0f }, { 0, Setting::threshold, -30.0f } } },
    { "make-up, ratio and threshold move while it plays", 44100.0,
      { { 3, Setting::makeUp, 6.0f }, { 3, Setting::threshold, -20.0f }, { 3, Setting::ratio, 1.0f },
        { 40, Setting::ratio, 0.0f }, { 40, Setting::threshold, -45.0f }, { 90, Setting::threshold, -10.0f },
        { 90, Setting::ratio, 2.0f }, { 90, Setting::makeUp, 0.0f }, { 150, Setting::threshold, -10.0f } } },
    { "at 96 kHz with the threshold changed twice before one block", 96000.0,
      { { 10, Setting::threshold, -40.0f }, { 10, Setting::ratio, 1.0f }, { 10, Setting::threshold, -15.0f } } },
};

// The effect's output is got and the literal implementation's is want, for each channel.
struct Renderings { std::vector<float> gotL, gotR, wantL, wantR; };

/** Renders the programme through both in blocks, calling changesBefore (block) first. */
template <typename Got, typename Want, typename ChangesBefore>
Renderings renderInBlocks (Got& got, Want& want, double rate, double seconds, int seed, int blockSize,
                           ChangesBefore&& changesBefore)
{
    std::vector<float> left, right;
    makeCompressorProgramme (left, right, rate, seconds, seed);
    // Four copies of one programme: both processors work in place, so each needs its own input to
    // overwrite.
    Renderings r { left, right, left, right };

    // Runs until the programme is used up, the last block taking what is left: 1000 samples in
    // blocks of 480 would go as 480, 480 and 40.
    for (int block = 0; block * blockSize < (int) left.size(); ++block)
    {
        // Both processors get the change before either renders the block, so a setting takes hold
        // at the same sample in both.
        changesBefore (block);
        const auto start = (size_t) (block * blockSize);
        const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
        got.process (r.gotL.data() + start, r.gotR.data() + start, n);
        want.process (r.wantL.data() + start, r.wantR.data() + start, n);
    }

    return r;
}

void expectWithinAThousandthOfADecibel (const Renderings& r)
{
    // A thousandth of a decibel is a level ratio of about 1.000115, which allows for rounding but
    // not for a different gain curve or a late setting.
    EXPECT_LE (largestLevelDifferenceDb (r.gotL, r.wantL), 0.001);
    EXPECT_LE (largestLevelDifferenceDb (r.gotR, r.wantR), 0.001);
}

// Gives one change to both sides, so they cannot drift apart in value or order. The block number
// is not looked at here: the caller has already chosen the moment.
void apply (QXLA1Compressor& c, corvane::test::LiteralQXLA1& r, const Change& change)
{
    switch (change.setting)
    {
        case Setting::ratio:      c.setRatioChoice (change.value);        r.ratioChanged (change.value);     break;
        case Setting::threshold:  c.setThresholdDecibels (change.value);  r.thresholdChanged (change.value); break;
        case Setting::makeUp:     c.setMakeUpDecibels (change.value);     r.makeUpChanged (change.value);    break;
    }
}
}

TEST (CompressorEffectsReference, TheQXLA1TakesItsSettingsInTheOrderTheyCame)
{
    constexpr int blockSize = 480;

    for (const auto& qx : qxCases)
    {
        SCOPED_TRACE (qx.name);
        // A new pair for each case, so no envelope or setting carries over from the one before.
        auto c = std::make_unique<QXLA1Compressor>();
        auto r = std::make_unique<corvane::test::LiteralQXLA1>();

        // As the rack prepares it and its binding first runs the three callbacks.
        c->setSampleRate (qx.rate);
        c->updateTimeConstants();
        r->prepare (qx.rate);

        // Sets all three to 0 in a fixed order, ahead of any change the case lists for block 0.
        for (const auto setting : { Setting::ratio, Setting::threshold, Setting::makeUp })
            apply (*c, *r, { 0, setting, 0.0f });

        // Lives outside the callback so that the position in the list is kept from block to block.
        size_t next = 0;

        expectWithinAThousandthOfADecibel (renderInBlocks (*c, *r, qx.rate, 2.5, 3, blockSize, [&] (int block)
        {
            // Takes every change due at this block, in listed order. In the case that moves
            // settings while it plays, next goes to 3 at block 3, 5 at block 40, 8 at block 90 and
            // 9 at block 150.
            for (; next < qx.changes.size() && qx.changes[next].block == block; ++next)
                apply (*c, *r, qx.changes[next]);
        }));

        // The meter is compared once, as it stands after the last block.
        EXPECT_NEAR (c->getMeteringGain(), r->meteringGain, 0.001f);
    }
}

TEST (CompressorEffectsReference, TheMultibandFollowsTheLiteralBandsWithinAThousandthOfADecibel)
{
    using Band = MultibandCompressor::Band;

    // When threshold is true the decibels are the band's threshold, otherwise its gain. As above,
    // the entries must be in block order.
    struct BandChange { int block; Band band; bool threshold; float decibels; };
    struct MultibandCase { const char* name; double rate; std::vector<BandChange> changes; };

    const MultibandCase cases[] = {
        { "neutral", 48000.0, {} },
        { "every band compressed", 44100.0,
          { { 0, Band::low, true, -24.0f }, { 0, Band::mid, true, -12.0f }, { 0, Band::high, true, -6.0f } } },
        { "gains and thresholds moving while it plays", 48000.0,
          { { 5, Band::low, false, 12.0f }, { 5, Band::high, true, -18.0f }, { 30, Band::mid, false, -24.0f },
            { 30, Band::mid, true, -20.0f }, { 31, Band::mid, false, 6.0f }, { 80, Band::low, true, -3.0f },
            { 80, Band::high, false, -9.0f } } },
        { "at 96 kHz", 96000.0, { { 0, Band::high, true, -20.0f }, { 2, Band::low, false, 24.0f } } },
    };

    constexpr int blockSize = 512;

    for (const auto& mc : cases)
    {
        SCOPED_TRACE (mc.name);
        auto m = std::make_unique<MultibandCompressor>();
        auto r = std::make_unique<corvane::test::LiteralMultiband>();

        // Here the settings come before the sample rate, the reverse of the test above, and both
        // sides are given them in the same sequence.
        for (auto b : { Band::low, Band::mid, Band::high })
        {
            m->setBandGain (b, 0.0f);
            m->setBandThreshold (b, 0.0f);
            r->gainChanged (b, 0.0f);
            r->thresholdChanged (b, 0.0f);
        }

        m->setSampleRate (mc.rate);
        r->prepare (mc.rate);

        size_t next = 0;

        expectWithinAThousandthOfADecibel (renderInBlocks (*m, *r, mc.rate, 2.0, 5, blockSize, [&] (int block)
        {
            // Same walk as in the test above: several changes for one block are applied one after
            // another before it is rendered.
            for (; next < mc.changes.size() && mc.changes[next].block == block; ++next)
            {
                const auto& change = mc.changes[next];

                if (change.threshold)
                {
                    m->setBandThreshold (change.band, change.decibels);
                    r->thresholdChanged (change.band, change.decibels);
                }
                else
                {
                    m->setBandGain (change.band, change.decibels);
                    r->gainChanged (change.band, change.decibels);
                }
            }
        }));
    }
}
