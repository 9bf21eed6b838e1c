/*
 * Runs test signals through an effect rack of ten slots and compares the output, mostly bit for
 * bit, with the untouched input, with standalone effects or with a second rack. A slot has to be
 * given an effect and turned on before it is heard, and the running order comes from a separate
 * object that the rack only points to. The effects belong to the rack rather than to its slots, so
 * two slots with the same choice share one instance and its state. That state lives on from one
 * process call to the next, so tests that need a clean start build a new rack. Resets are
 * requested first and carried out later, either by an explicit call or by the next block.
 */
#include <gtest/gtest.h>
#include "StereoSignal.h"
#include "corvane_lib/EffectRackOrder.h"
#include "effects/QuarnEffectRack.h"

#include <cmath>
#include <functional>
#include <memory>

namespace
{
// Sample counts in the tests follow from this rate: a delay rate of 20 per second gives 44100 / 20
// = 2205 samples.
constexpr double rate = 44100.0;

// List values of the effect list.
constexpr float noEffect = 1, qxla1 = 3, delayChoice = 4, reverbChoice = 5, chorusChoice = 6,
                highcutChoice = 8, lowcutChoice = 9;

// Gives each test a new rack that is already told its sample rate and pointed at the fixture's
// order. A test that replaces the rack has to repeat whichever of these two steps it needs,
// because the constructor does them only for the first one.
struct Rack  : public ::testing::Test
{
    Rack()
    {
        rack->updateSampleRate (rate);
        rack->setOrder (&order);
    }

    // Rewrites the order object in place. The rack holds its address, so the new entries count
    // from the next block without telling the rack again. Entries are slot indices from 0, not
    // slot numbers from 1.
    void setOrder (std::initializer_list<int> entries)
    {
        order.order.clearQuick();

        for (auto e : entries)
            order.order.add (e);
    }

    // Takes slot numbers from 1, as in the slot names, while getSlot counts from 0: use (10, x)
    // sets up getSlot (9). Choosing an effect does not turn the slot on, hence the second call.
    void use (int slotNumber, float choice)
    {
        auto& slot = rack->getSlot (slotNumber - 1);
        slot.selectEffect (choice);
        slot.setOn (true);
    }

    // The signal is passed by value because process overwrites its buffers; the caller's input
    // stays intact for the comparison afterwards. The last block may be shorter: 3000 samples run
    // as five blocks of 512 and one of 440.
    StereoSignal run (StereoSignal signal, int blockSize = 512)
    {
        for (int start = 0; start < signal.size(); start += blockSize)
            rack->process (signal.l() + start, signal.r() + start, juce::jmin (blockSize, signal.size() - start));

        return signal;
    }

    // Declared before the rack, so it is destroyed after it and the pointer the rack keeps stays
    // valid for the rack's whole life.
    corvane::EffectRackOrder order { "fxOrder2", QuarnEffectRack::numSlots };
    std::unique_ptr<QuarnEffectRack> rack = std::make_unique<QuarnEffectRack>();
};

// A compressor followed by a low-pass is not the low-pass followed by the compressor, so
// their order shows in the output.
void setUpPair (QXLA1Compressor& compressor, LowpassFilter& filter)
{
    // The rack's own pair and the standalone pair both get their settings here, since a bit-exact
    // match needs exactly the same parameters on both sides.
    compressor.setThresholdDecibels (-30.0f);
    compressor.setRatioChoice (2.0f);
    filter.setCutoff (800.0f);
    filter.setResonance (0.5f);
}
}

TEST_F (Rack, IsBitExactIdentityWithEverySlotOnNoEffectWhetherOnOrOff)
{
    const auto input = StereoSignal::noise (3000);

    // The slots are still as constructed here, with nothing chosen and nothing turned on.
    EXPECT_TRUE (run (input).bitIdentical (input));

    for (int k = 1; k <= 10; ++k)
        use (k, noEffect);

    EXPECT_TRUE (run (input).bitIdentical (input));

    // The slots are also components of the head, in slot order, with names that count from 1:
    // index 9 is "Slot10".
    EXPECT_EQ (rack->head.getNumComponents(), 10);
    EXPECT_EQ (rack->head.getComponent (9)->name, "Slot10");
    EXPECT_EQ (rack->head.getComponent (9), &rack->getSlot (9));
}

TEST_F (Rack, RunsTheSlotsInTheStoredOrder)
{
    use (1, highcutChoice);
    use (10, qxla1);
    setUpPair (rack->compressor, rack->highcut);

    // The reference chain is built by hand, compressor first, with the same sample rate and
    // settings as the rack's effects.
    QXLA1Compressor compressor;
    LowpassFilter filter;
    compressor.setSampleRate (rate);
    compressor.updateTimeConstants();
    filter.setSampleRate (rate);
    setUpPair (compressor, filter);

    const auto input = StereoSignal::noise (4096, 3, 0.9f);
    auto expected = input;
    compressor.process (expected.l(), expected.r(), expected.size());
    filter.process (expected.l(), expected.r(), expected.size());

    // Reversed order: entry 9 comes first, so the compressor in slot 10 runs before the filter in
    // slot 1, as in the reference. The whole signal goes through as one block of 4096, just as the
    // reference got it.
    setOrder ({ 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 });
    EXPECT_TRUE (run (input, 4096).bitIdentical (expected));

    // In slot order the filter runs first, and the result differs.
    rack = std::make_unique<QuarnEffectRack>();
    // The new rack is given no order. It also has to be new: filter and compressor state left from
    // the first run could change the output by itself and hide whether the order mattered.
    rack->updateSampleRate (rate);
    use (1, highcutChoice);
    use (10, qxla1);
    setUpPair (rack->compressor, rack->highcut);
    EXPECT_FALSE (run (input, 4096).bitIdentical (expected));
}

TEST_F (Rack, DamagedOrdersNeverReachPastTheTenSlots)
{
    // Slot 4 runs a high-pass; the output tells how often it ran in each block.
    auto expectRuns = [this] (int runsPerBlock)
    {
        // Each call starts with an empty filter, so the rack and the reference begin from the same
        // state.
        rack = std::make_unique<QuarnEffectRack>();
        rack->updateSampleRate (rate);
        rack->setOrder (&order);
        use (4, lowcutChoice);
        rack->lowcut.setCutoff (1000.0f);

        HighpassFilter reference;
        reference.setSampleRate (rate);
        reference.setCutoff (1000.0f);

        const auto input = StereoSignal::noise (2048, 5);
        auto expected = input;

        // Repeats the reference on its own output within each block of 512, which is what a slot
        // running several times would do. With 0 runs the expected signal stays equal to the
        // input.
        for (int start = 0; start < input.size(); start += 512)
            for (int k = 0; k < runsPerBlock; ++k)
                reference.process (expected.l() + start, expected.r() + start, 512);

        return run (input).bitIdentical (expected);
    };

    // Out-of-range entries are skipped, a repeated slot runs once, and only the first
    // ten entries count.
    setOrder ({ 10, -1, 3, 12, 99, 3, 1000000, -7, 11, 30, 3, 3, 3, 3, 0, 1 });
    // Of the first ten entries only 3 lies within 0 to 9, and it is there twice, so slot 4 runs
    // once in each block.
    EXPECT_TRUE (expectRuns (1));

    // A short order runs what it has.
    setOrder ({ 3 });
    EXPECT_TRUE (expectRuns (1));

    // Index 5 is slot 6, which has no effect, and slot 4 is not listed, so the signal must pass
    // unchanged.
    setOrder ({ 5, 5 });
    EXPECT_TRUE (expectRuns (0));
}

TEST (EffectRackSlot, ListValuesRoundHalvesUpAndAnythingOutsideTheListIsNoEffect)
{
    // An index of -1 means no effect. Values are rounded before they are looked up: 1.5 becomes 2
    // and gives index 0, 12.49 becomes 12 and gives 10, but 12.5 becomes 13 and falls off the
    // list. The table does not follow the list throughout: 10 gives index 9 and 11 gives index 8,
    // so an index can't be had by subtracting 2.
    const struct { float value; int tableIndex; } cases[] =
    {
        { 1.0f, -1 }, { 0.0f, -1 }, { -1.0f, -1 }, { 13.0f, -1 }, { 30.0f, -1 }, { 12.5f, -1 },
        { std::nanf (""), -1 }, { INFINITY, -1 }, { 1.0e30f, -1 }, { -1.0e30f, -1 },
        { 1.5f, 0 }, { 2.0f, 0 }, { 3.0f, 1 }, { 4.0f, 2 }, { 5.0f, 3 }, { 6.0f, 4 }, { 7.0f, 5 },
        { 8.0f, 6 }, { 9.0f, 7 }, { 9.4f, 7 }, { 9.5f, 9 }, { 10.0f, 9 }, { 11.0f, 8 }, { 12.0f, 10 },
        { 12.49f, 10 },
    };

    QuarnEffectRack rack;
    auto& slot = rack.getSlot (2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (EffectRackSlot::tableIndexForValue (c.value), c.tableIndex);

        slot.selectEffect (c.value);

        if (c.tableIndex < 0)
            EXPECT_TRUE (slot.isPassThrough());
        else
            EXPECT_EQ (slot.getCurrentEffect(), rack.getEffect (c.tableIndex));
    }

    slot.selectEffect (delayChoice);
    EXPECT_EQ (slot.getCurrentEffect(), &rack.delay);
    slot.selectEffect (reverbChoice);
    EXPECT_EQ (slot.getCurrentEffect(), &rack.reverb);
    // Choosing effects has not turned the slot on.
    EXPECT_FALSE (slot.isOn());
}

TEST_F (Rack, ChoosingTheDelayOrTheReverbEmptiesIt)
{
    for (const auto choice : { delayChoice, reverbChoice })
    {
        SCOPED_TRACE (choice);
        rack = std::make_unique<QuarnEffectRack>();
        rack->updateSampleRate (rate);
        rack->delay.setRate (50.0f);
        rack->delay.setFeedback (0.8f);
        rack->reverb.setMix (1.0f);
        rack->reverb.setWidth (0.5f);
        rack->reverb.setDecayTime (0.9f);
        use (3, choice);

        run (StereoSignal::noise (2048, 7));
        // Shows that a tail is really there before the effect is chosen again; without this the
        // zero below would prove nothing.
        EXPECT_GT (run (StereoSignal (2048)).rmsLeft (0), 1.0e-4);

        // The slot already holds this effect, so choosing the same one again must be enough to
        // empty it.
        rack->getSlot (2).selectEffect (choice);
        EXPECT_EQ (run (StereoSignal (2048)).rmsLeft (0), 0.0);
    }
}

TEST_F (Rack, TurningASlotOffLeavesTheSignalAloneAndKeepsTheEffectsState)
{
    rack->delay.setRate (20.0f);            // 2205 samples
    rack->delay.setFeedback (0.5f);
    // Both frequencies lie above half the sample rate, 22050 Hz. The exact 0.5 expected below
    // needs the echo to come back as the impulse times the feedback, 1.0 * 0.5, with no filtering
    // to be seen.
    rack->delay.setDampingFrequency (30000.0f);
    rack->delay.setLowCutFrequency (30000.0f);
    use (3, delayChoice);

    StereoSignal impulse (512);
    impulse.left[0] = 1.0f;
    run (impulse);

    rack->getSlot (2).setOn (false);
    const auto input = StereoSignal::noise (4096, 8);
    // The 4096 samples are longer than the delay of 2205, so a delay that kept running would bring
    // out the echo here and take in the noise.
    EXPECT_TRUE (run (input).bitIdentical (input));

    // Back on, the delay goes on where it stopped: 512 samples of its 2205 had passed.
    rack->getSlot (2).setOn (true);
    const auto out = run (StereoSignal (2048));
    EXPECT_FLOAT_EQ (out.left[2205 - 512], 0.5f);
    // The sample just before the echo must still be zero, which pins the echo to index 2205 - 512
    // = 1693 exactly.
    EXPECT_EQ (out.left[2205 - 513], 0.0f);
}

TEST_F (Rack, AfterAPresetLoadTheDelayReverbFiltersAndCompressorAreSilentButTheChorusKeepsItsState)
{
    rack->delay.setRate (4.0f);
    rack->delay.setFeedback (0.7f);
    rack->reverb.setMix (1.0f);
    rack->reverb.setWidth (0.5f);
    rack->reverb.setDecayTime (0.9f);
    rack->highcut.setCutoff (200.0f);
    rack->lowcut.setCutoff (5000.0f);
    rack->lowcut.setResonance (0.9f);

    const float choices[] = { delayChoice, reverbChoice, highcutChoice, lowcutChoice, qxla1 };

    for (const auto choice : choices)
    {
        SCOPED_TRACE (choice);
        // Chosen before the noise, because choosing the delay or the reverb empties it. The
        // silence further down then has to come from the reset alone.
        rack->getSlot (0).selectEffect (choice);
        rack->getSlot (0).setOn (true);
        run (StereoSignal::noise (4096, 9));
        rack->resetEffects();
        EXPECT_EQ (run (StereoSignal (4096)).rmsLeft (0), 0.0);
    }

    // The chorus is not reset: with its lines full, silence in still gives sound out.
    rack->chorus.setMix (0.5f);
    rack->chorus.setDepthMilliseconds (5.0f);
    rack->chorus.setRate (1.0f);
    rack->chorus.setLowpassFrequency (20.0f);
    rack->getSlot (0).selectEffect (chorusChoice);
    run (StereoSignal::noise (4096, 10));
    rack->resetEffects();
    // Only 256 samples are measured, so that the noise still held in the lines makes up enough of
    // the result to pass the limit.
    EXPECT_GT (run (StereoSignal (256)).rmsLeft (0), 1.0e-3);
}

TEST (RackFullReset, EveryEffectSoundsAsWhenFirstSetUp)
{
    // What an export starts from: after any amount of sound, a full reset leaves each
    // effect giving exactly what a rack just set up gives, the chorus and the tape included.
    // Every effect of the list after "No Effect": "Ziduv-U" (2) to "Multiband" (12).
    for (float choice = 2; choice <= 12; ++choice)
    {
        SCOPED_TRACE (choice);
        // Both racks go through the same steps in the same order. The chorus and the tape are
        // given movement, so a modulation left at another position would show up in the
        // comparison.
        const auto setUp = [choice] (QuarnEffectRack& rack)
        {
            rack.updateSampleRate (rate);
            rack.delay.setFeedback (0.7f);
            rack.reverb.setMix (1.0f);
            rack.chorus.setMix (0.5f);
            rack.chorus.setDepthMilliseconds (5.0f);
            rack.chorus.setRate (1.3f);
            rack.tape.setWowDepth (0.8f);
            rack.tape.setFlutterDepth (0.8f);
            rack.getSlot (0).selectEffect (choice);
            rack.getSlot (0).setOn (true);
        };

        const auto run = [] (QuarnEffectRack& rack, StereoSignal signal)
        {
            for (int start = 0; start < signal.size(); start += 512)
                rack.process (signal.l() + start, signal.r() + start, juce::jmin (512, signal.size() - start));

            return signal;
        };

        QuarnEffectRack fresh, used;
        setUp (fresh);
        setUp (used);
        // The returned signal is dropped; only the state that the noise leaves in the effects
        // matters.
        run (used, StereoSignal::noise (30000, 4));
        // Only asks for the resets. They are carried out when the probe's first block reaches the
        // effect.
        used.resetAllEffects();

        const auto probe = StereoSignal::sine (8192, 330.0, rate);
        const auto expected = run (fresh, probe);
        const auto got = run (used, probe);
        EXPECT_TRUE (got.bitIdentical (expected));
    }
}

TEST (RackPendingResets, CarriedOutBeforeTheBlockTheyWaitForSoundAsWhenTheBlockDoesThem)
{
    // A preset load's resets are carried out while processing is still suspended; the
    // block after it must play exactly what it would have played doing them itself.
    // Every effect of the list after "No Effect", each with every reset asked for.
    for (float choice = 2; choice <= 12; ++choice)
    {
        SCOPED_TRACE (choice);
        QuarnEffectRack early, inBlock;

        for (auto* rack : { &early, &inBlock })
        {
            rack->updateSampleRate (rate);
            rack->delay.setFeedback (0.7f);
            rack->reverb.setMix (1.0f);
            rack->chorus.setMix (0.5f);
            rack->chorus.setDepthMilliseconds (5.0f);
            rack->getSlot (0).selectEffect (choice);
            rack->getSlot (0).setOn (true);

            auto noise = StereoSignal::noise (20000, 6);

            for (int start = 0; start < noise.size(); start += 512)
                rack->process (noise.l() + start, noise.r() + start, juce::jmin (512, noise.size() - start));

            rack->resetAllEffects();
        }

        EXPECT_TRUE (early.hasPendingReset());
        // Does the waiting resets outside any block, while the other rack keeps its own until
        // process is called.
        early.applyPendingResets();
        EXPECT_FALSE (early.hasPendingReset());

        auto expected = StereoSignal::sine (4096, 330.0, rate), got = expected;
        inBlock.process (expected.l(), expected.r(), expected.size());
        // Looks only at the effect in the slot. The choices 2 to 12 all have a table index, so
        // getEffect is not asked for -1.
        EXPECT_FALSE (inBlock.getEffect (EffectRackSlot::tableIndexForValue (choice))->isResetPending())
            << "a block still carries out what waits for the effect it runs";
        early.process (got.l(), got.r(), got.size());
        EXPECT_TRUE (got.bitIdentical (expected));
    }
}

TEST_F (Rack, LongBlocksRunInPiecesWithTheSameResultAsShortOnes)
{
    // Builds the same rack for both runs, so that they differ in nothing but the block size. All
    // six effects run in a chain, which lets a difference in any of them reach the output.
    auto build = []
    {
        auto r = std::make_unique<QuarnEffectRack>();
        r->updateSampleRate (48000.0);
        const float choices[] = { qxla1, delayChoice, reverbChoice, chorusChoice, highcutChoice, lowcutChoice };

        for (int k = 0; k < 6; ++k)
        {
            r->getSlot (k).selectEffect (choices[k]);
            r->getSlot (k).setOn (true);
        }

        r->delay.setRate (8.0f);
        r->delay.setDetune (0.3f);
        r->reverb.setMix (0.5f);
        r->reverb.setWidth (0.7f);
        r->reverb.setDecayTime (0.8f);
        r->chorus.setMix (0.4f);
        r->chorus.setDepthMilliseconds (5.0f);
        r->highcut.setCutoff (9000.0f);
        r->lowcut.setCutoff (80.0f);
        return r;
    };

    const auto input = StereoSignal::noise (20000, 11);

    rack = build();
    // Detaches the rack from any stored order, so the fixture's order plays no part.
    rack->setOrder (nullptr);
    const auto whole = run (input, 20000);

    rack = build();
    rack->setOrder (nullptr);
    // Makes 66 blocks of 300 samples and a last one of 200, against a single call with all 20000
    // above.
    const auto pieces = run (input, 300);

    // Checked separately because two runs that both broke down could still match each other.
    EXPECT_TRUE (whole.isFinite());
    EXPECT_TRUE (whole.bitIdentical (pieces));
}

TEST_F (Rack, TwoSlotsWithOneEffectRunTheOneInstanceOncePerBlock)
{
    use (2, highcutChoice);
    use (7, highcutChoice);
    rack->highcut.setCutoff (500.0f);

    // Filters the signal once. Had each of the two slots run the shared filter, the rack's output
    // would have been filtered twice.
    LowpassFilter single;
    single.setSampleRate (rate);
    single.setCutoff (500.0f);

    const auto input = StereoSignal::noise (1024, 12);
    auto expected = input;
    single.process (expected.l(), expected.r(), expected.size());

    EXPECT_TRUE (run (input).bitIdentical (expected));
}

// A preset, the host or automation can put one effect in several slots. Run again on its
// own output within a block, a feedback delay or a resonant filter multiplies its own
// gain and the bus runs away to infinity; it must stay within what one instance gives.
TEST (RackRunaway, OneEffectInManySlotsStaysBoundedAndDoesNotGrow)
{
    struct Case
    {
        const char* name;
        float choice;
        int slots;
        double rate;
        int blockSize;
        double seconds;
        std::function<void (QuarnEffectRack&)> settings;
    };

    const Case cases[] =
    {
        { "two delays, feedback 0.8, +3 dB", delayChoice, 2, 48000.0, 512, 30.0,
          [] (QuarnEffectRack& r) { r.delay.setRate (4.0f); r.delay.setFeedback (0.8f); r.delay.setGainDecibels (3.0f); } },
        { "ten delays", delayChoice, 10, 44100.0, 441, 6.0,
          [] (QuarnEffectRack& r) { r.delay.setRate (2.0f); r.delay.setFeedback (0.5f); r.delay.setGainDecibels (0.0f); } },
        { "ten reverbs", reverbChoice, 10, 44100.0, 256, 6.0,
          [] (QuarnEffectRack& r) { r.reverb.setDecayTime (0.5f); r.reverb.setMix (0.5f); r.reverb.setWidth (0.5f); } },
        { "three low-cuts at 71.5 %, 48 kHz", lowcutChoice, 3, 48000.0, 32, 2.0,
          [] (QuarnEffectRack& r) { r.lowcut.setCutoff (1000.0f); r.lowcut.setResonance (0.715f); } },
        { "three low-cuts at 71.5 %, 96 kHz", lowcutChoice, 3, 96000.0, 64, 2.0,
          [] (QuarnEffectRack& r) { r.lowcut.setCutoff (1000.0f); r.lowcut.setResonance (0.715f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuarnEffectRack rack;
        // The settings come before the sample rate here, so the cases count on the rack keeping
        // them when the rate is set.
        c.settings (rack);
        rack.updateSampleRate (c.rate);

        for (int k = 0; k < c.slots; ++k)
        {
            rack.getSlot (k).selectEffect (c.choice);
            rack.getSlot (k).setOn (true);
        }

        // Noise for the first half second, then silence: the tail must only decay.
        const auto second = (int) c.rate;
        const auto total = (int) (c.seconds * c.rate);
        const auto burst = StereoSignal::noise (second / 2, 13, 0.5f);
        StereoSignal block (c.blockSize);
        // One peak for each second, plus a spare entry: 30 seconds give 31 entries. The cases last
        // whole seconds, so the last entry stays at zero.
        std::vector<float> peakPerSecond ((size_t) (total / second + 1), 0.0f);

        // Runs whole blocks only. In the 30 second case 1440000 / 512 is 2812.5, so the last 256
        // samples are left out.
        for (int start = 0; start + c.blockSize <= total; start += c.blockSize)
        {
            for (int i = 0; i < c.blockSize; ++i)
            {
                // The block is refilled each time, since process has overwritten it with its
                // output.
                const auto at = start + i;
                block.left[(size_t) i] = at < burst.size() ? burst.left[(size_t) at] : 0.0f;
                block.right[(size_t) i] = at < burst.size() ? burst.right[(size_t) at] : 0.0f;
            }

            rack.process (block.l(), block.r(), c.blockSize);
            ASSERT_TRUE (block.isFinite()) << "at sample " << start;

            // A block counts towards the second it starts in, even if it ends in the next: at 48
            // kHz the block starting at 47616 runs to 48128 but belongs to second 0.
            auto& peak = peakPerSecond[(size_t) (start / second)];

            for (int i = 0; i < c.blockSize; ++i)
                peak = juce::jmax (peak, std::abs (block.left[(size_t) i]), std::abs (block.right[(size_t) i]));
        }

        // One instance at these settings keeps a 0.5 burst well below 8.
        EXPECT_LT (peakPerSecond[0], 8.0f);

        // Leaves out the spare last entry. Each later second is held against the first, which
        // contains the burst, so small rises between later seconds are allowed but none may exceed
        // that peak.
        for (size_t s = 1; s + 1 < peakPerSecond.size(); ++s)
            EXPECT_LE (peakPerSecond[s], peakPerSecond[0]) << "second " << s;
    }
}
