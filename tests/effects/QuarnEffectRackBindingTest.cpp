/*
 * Drives two effect racks through registered parameters, as a host would, and checks that each
 * value arrives at the setting it is meant for and nowhere else. One rack stays as the reference
 * while the other is changed, so differences in settings or sound can be traced to the parameter
 * under test. A table describes, for each parameter, how to make it audible and how to read its
 * setting back. The remaining tests cover the state after binding, slot choices, tempo changes and
 * a reset, and then the audio path's allocations and lock waits under automation and in silence.
 */
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/ParameterTypes.h"
#include "TestProcessor.h"
#include "effects/QuarnEffectRack.h"
#include "effects/RackParameterTable.h"
#include "LockWaitCounter.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using corvane::test::StereoSignal;

// A fixed waveform instead of random noise: both tape effects read the same samples, so their
// outputs can be compared exactly. Sine and cosine at different speeds keep the two channels
// apart.
struct ConstantNoise  : TapeEffect::NoiseSource
{
    ConstantNoise()
    {
        auto b = std::make_shared<juce::AudioBuffer<float>> (2, 1000);

        for (int i = 0; i < 1000; ++i)
        {
            b->setSample (0, i, 0.3f * std::sin ((float) i * 0.37f));
            b->setSample (1, i, 0.3f * std::cos ((float) i * 0.21f));
        }

        recording = b;
    }

    TapeEffect::NoiseBuffer getNoiseAudio() const noexcept override     { return recording; }
    TapeEffect::NoiseBuffer recording;
};

/** Two racks with their parameters registered and bound as the processor does it:
    "M" stays as a reference, "FX1" is the one whose parameters a test changes. Both
    tape effects play the same noise recording. */
struct BoundRacks
{
    static constexpr double rate = 48000.0;

    BoundRacks()
    {
        for (auto* prefix : { "M", "FX1" })
        {
            RackParameterTable::createEffectParameters (state, prefix, effectList);
            // The processor creates the ping-pong switch among its own parameters.
            state.addAudioParameter (new corvane::OnOffParameter (juce::String (prefix) + DELAY_PINGPONG,
                                                                  juce::String (prefix) + " PingPong",
                                                                  0.0f, 0.0f, 1.0f, 0.0f, 1.0f),
                                     false, false);
        }

        // Binding has to follow the registration above. An identifier that does not exist yet
        // would end up on the fallback parameter, which AfterBindingEverySlotIsOffOnNoEffect
        // checks for.
        reference->bindToParameters (state, "M");
        changed->bindToParameters (state, "FX1");

        for (auto* rack : { reference.get(), changed.get() })
        {
            rack->updateSampleRate (rate);
            rack->tape.setNoiseSource (&noise);
        }
    }

    // An unknown identifier is reported as a failure, but the test goes on: the fallback gives the
    // caller a valid reference instead of a null pointer to dereference.
    corvane::ZellAudioParameter& parameter (const juce::String& prefix, const juce::String& suffix)
    {
        auto* p = state.findParameter (prefix + suffix);
        EXPECT_NE (p, nullptr) << prefix + suffix;
        return p != nullptr ? *p : state.getFallbackParameter();
    }

    /** Every slot of "FX1" on, slot k running the effect of list value k + 1. */
    void turnOnTenEffects()
    {
        for (int slot = 0; slot < QuarnEffectRack::numSlots; ++slot)
        {
            parameter ("FX1", "fxS" + juce::String (slot + 1) + "On").setValue (1.0f);
            // The choice covers list values up to 30, so a value is normalised by dividing by 30.
            // Slot index 0 gets 2 / 30 and index 9 gets 11 / 30, which leaves out the multiband at
            // 12.
            parameter ("FX1", "fxS" + juce::String (slot + 1) + "fx").setValue ((float) (slot + 2) / 30.0f);
        }
    }

    /** Sets a normalised value as the host does, on both racks or on "FX1" only. */
    void set (const juce::String& suffix, float normalised, bool bothRacks)
    {
        if (bothRacks)
            parameter ("M", suffix).setValue (normalised);

        parameter ("FX1", suffix).setValue (normalised);
    }

    // The order of these members matters. They are destroyed from the bottom up, so the racks go
    // first, while the noise source they point to and the parameters they are bound to still
    // exist. The state is a reference into the processor and must come after it.
    corvane::test::TestProcessor processor;
    corvane::PluginState& state = processor.state;
    juce::StringArray effectList = RackParameterTable::createEffectList();
    ConstantNoise noise;
    std::unique_ptr<QuarnEffectRack> reference = std::make_unique<QuarnEffectRack>(),
                                     changed = std::make_unique<QuarnEffectRack>();
};

/** Stereo noise with a strong tone in each band of the multiband effect: loud enough
    to open gates, reach thresholds and ring the delay and the reverb. */
StereoSignal makeProgramme (int numSamples)
{
    StereoSignal s (numSamples);
    // The fixed seed gives the same programme for the same length on each call. Three tones of
    // 0.25 and noise of at most 0.2 keep the peak within 0.95. The channels share the tones but
    // draw their own noise.
    juce::Random random (7);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / BoundRacks::rate;
        const auto tones = 0.25 * (std::sin (2 * juce::MathConstants<double>::pi * 100 * t)
                                   + std::sin (2 * juce::MathConstants<double>::pi * 700 * t)
                                   + std::sin (2 * juce::MathConstants<double>::pi * 6000 * t));
        s.left[(size_t) i] = (float) tones + 0.2f * (random.nextFloat() * 2.0f - 1.0f);
        s.right[(size_t) i] = (float) tones + 0.2f * (random.nextFloat() * 2.0f - 1.0f);
    }

    return s;
}

// One parameter of the rack with what is needed to hear it, move it and read it back. The setup
// goes to both racks before the change, so that afterwards only the tested value differs between
// them.
struct BindingRow
{
    juce::String suffix;
    int effect;                                             // list value run in slot 1; 0: none
    std::vector<std::pair<juce::String, float>> setup;      // normalised values for both racks
    // Empty for the spare rows, so check it before the call: an empty std::function throws.
    std::function<float (QuarnEffectRack&)> setting;        // the named setting, where it can be read
    float target = -1.0f;                                   // normalised; below 0: far from the default
    std::vector<std::pair<juce::String, float>> after = {}; // set on both racks after the change
};

std::vector<BindingRow> makeBindingRows()
{
    // These are list values, not indices for getEffect(). Values 2, 7 and 12 lead to indices 0, 5
    // and 10, but the clipper's 10 leads to 9 and the saturator's 11 to 8.
    enum { zid = 2, qx = 3, dly = 4, verb = 5, chor = 6, lofi = 7, hcut = 8, lcut = 9, clip = 10, sat = 11, multi = 12 };
    using Band = MultibandCompressor::Band;
    const auto saturateChoice = 11.0f / 30.0f;
    std::vector<BindingRow> rows;

    for (int k = 1; k <= 10; ++k)
    {
        const auto n = juce::String (k);
        // The slot rows pick their effect themselves, hence list value 0. The slot is switched on
        // for both racks, then only one of them gets the saturator, found at table index 8.
        rows.push_back ({ "fxS" + n + "fx", 0, { { "fxS" + n + "On", 1.0f } },
                          [k] (QuarnEffectRack& r) { return (float) (r.getSlot (k - 1).getCurrentEffect() == r.getEffect (8)); },
                          saturateChoice });
        // The reverse of the row above: both racks hold the saturator and only one is switched on.
        // No target is needed, since a slot starts off and a value far from that default turns it
        // on.
        rows.push_back ({ "fxS" + n + "On", 0, { { "fxS" + n + "fx", saturateChoice } },
                          [k] (QuarnEffectRack& r) { return (float) r.getSlot (k - 1).isOn(); } });
    }

    // Some settings need a partner before they can be heard. A wow or flutter rate says nothing
    // without depth, and a resonance needs its cutoff moved to where the programme has sound.
    // Those partners stand in the setup column.
    const BindingRow effectRows[] = {
        { DISTORTAMOUNT,    zid,   {},                           [] (QuarnEffectRack& r) { return r.multiSaturation.getAmount(); } },
        // A ratio alone moves the slope only; the knee is fitted to it at the next threshold.
        { COMPRATIO,        qx,    {},                           [] (QuarnEffectRack& r) { return r.compressor.state.slope; },
          -1.0f, { { COMPTHRESHOLD, 0.2f } } },
        { COMPTHRESHOLD,    qx,    {},                           [] (QuarnEffectRack& r) { return r.compressor.state.threshold; } },
        { COMPMAKEUP,       qx,    {},                           [] (QuarnEffectRack& r) { return r.compressor.state.masterGain; } },
        { DELAY_SPEED,      dly,   {},                           [] (QuarnEffectRack& r) { return r.delay.getSettings().rate; } },
        { DELAY_FEED,       dly,   {},                           [] (QuarnEffectRack& r) { return r.delay.getSettings().feedback; } },
        { DELAY_MIX,        dly,   {},                           [] (QuarnEffectRack& r) { return r.delay.getSettings().gainDecibels; } },
        { DELAY_DAMPING,    dly,   {},                           [] (QuarnEffectRack& r) { return r.delay.getSettings().dampingHz; } },
        { DELAY_MODULATION, dly,   {},                           [] (QuarnEffectRack& r) { return r.delay.getSettings().detune; } },
        { DELAY_LOWCUT,     dly,   {},                           [] (QuarnEffectRack& r) { return r.delay.getSettings().lowCutHz; } },
        { DELAY_PINGPONG,   dly,   {},                           [] (QuarnEffectRack& r) { return (float) r.delay.getSettings().pingPong; } },
        { REVERB_PRE_DELAY, verb,  {},                           [] (QuarnEffectRack& r) { return r.reverb.getSettings().preDelayMs; } },
        { REVERB_SIZE,      verb,  {},                           [] (QuarnEffectRack& r) { return r.reverb.getSettings().decay; } },
        { REVERB_HIGHCUT,   verb,  {},                           [] (QuarnEffectRack& r) { return r.reverb.getSettings().highCutHz; } },
        { REVERB_DAMPING,   verb,  {},                           [] (QuarnEffectRack& r) { return r.reverb.getSettings().dampingHz; } },
        { REVERB_WIDTH,     verb,  {},                           [] (QuarnEffectRack& r) { return r.reverb.getSettings().width; } },
        { REVERB_MIX,       verb,  {},                           [] (QuarnEffectRack& r) { return r.reverb.getSettings().mix; } },
        { CHORUS_RATE,      chor,  {},                           [] (QuarnEffectRack& r) { return r.chorus.getSettings().rate; } },
        { CHORUS_DEPTH,     chor,  {},                           [] (QuarnEffectRack& r) { return r.chorus.getSettings().depthMs; } },
        { CHORUS_MIX,       chor,  {},                           [] (QuarnEffectRack& r) { return r.chorus.getSettings().mix; } },
        { CHORUS_LOWPASS,   chor,  {},                           [] (QuarnEffectRack& r) { return r.chorus.getSettings().lowpassHz; } },
        { ANALOGNOISEGAIN,  lofi,  {},                           [] (QuarnEffectRack& r) { return r.tape.getNoiseGainTarget(); } },
        { FLUTTER_DEPTH,    lofi,  {},                           [] (QuarnEffectRack& r) { return r.tape.getFlutterDepth(); } },
        { FLUTTER_RATE,     lofi,  { { FLUTTER_DEPTH, 1.0f } },  [] (QuarnEffectRack& r) { return r.tape.getFlutterRate(); } },
        { WOW_DEPTH,        lofi,  {},                           [] (QuarnEffectRack& r) { return r.tape.getWowDepthTime(); } },
        { WOW_RATE,         lofi,  { { WOW_DEPTH, 1.0f } },      [] (QuarnEffectRack& r) { return r.tape.getWowRate(); } },
        { LOWPASSCUTOFF,    hcut,  {},                           [] (QuarnEffectRack& r) { return r.highcut.getEffectiveCutoff(); } },
        { LOWPASSRES,       hcut,  { { LOWPASSCUTOFF, 0.5f } },  [] (QuarnEffectRack& r) { return r.highcut.getQ(); } },
        { HIGHPASSCUTOFF,   lcut,  {},                           [] (QuarnEffectRack& r) { return r.lowcut.getEffectiveCutoff(); } },
        { HIGHPASSRES,      lcut,  { { HIGHPASSCUTOFF, 0.5f } }, [] (QuarnEffectRack& r) { return r.lowcut.getQ(); } },
        { CLIPPERTHRESHOLD, clip,  {},                           [] (QuarnEffectRack& r) { return r.clipper.getThresholdTarget(); } },
        { CLIPPERINPUTGAIN, clip,  {},                           [] (QuarnEffectRack& r) { return r.clipper.getInputGainTarget(); } },
        { INFLATEPOSITIVE,  sat,   {},                           [] (QuarnEffectRack& r) { return r.saturator.getPositiveDrive().k; } },
        { INFLATENEGATIVE,  sat,   {},                           [] (QuarnEffectRack& r) { return r.saturator.getNegativeDrive().k; } },
        { LOWGAIN,          multi, {},                           [] (QuarnEffectRack& r) { return r.multiband.getBandGainTarget (Band::low); } },
        { LOWTHRESHOLD,     multi, {},                           [] (QuarnEffectRack& r) { return r.multiband.getBandThreshold (Band::low); } },
        { MIDGAIN,          multi, {},                           [] (QuarnEffectRack& r) { return r.multiband.getBandGainTarget (Band::mid); } },
        { MIDTHRESHOLD,     multi, {},                           [] (QuarnEffectRack& r) { return r.multiband.getBandThreshold (Band::mid); } },
        { HIGHGAIN,         multi, {},                           [] (QuarnEffectRack& r) { return r.multiband.getBandGainTarget (Band::high); } },
        { HIGHTHRESHOLD,    multi, {},                           [] (QuarnEffectRack& r) { return r.multiband.getBandThreshold (Band::high); } },
    };

    rows.insert (rows.end(), std::begin (effectRows), std::end (effectRows));

    // The spare rows drive nothing: changing one must leave the sound exactly as it was.
    for (int k = 1; k <= 16; ++k)
        rows.push_back ({ "sp" + juce::String (k), dly, {}, {} });

    return rows;
}

// Goes by the name alone. A bound parameter whose suffix began with "sp" would be held to the
// rules for spare rows, which ask for no callback and an unchanged sound.
bool isSpare (const juce::String& suffix)     { return suffix.startsWith ("sp"); }

// Compares exactly. NaN is unequal to itself, so two NaN readings are matched separately and do
// not pass for a change.
bool sameSetting (float a, float b)             { return a == b || (std::isnan (a) && std::isnan (b)); }

TEST (QuarnEffectRackBinding, EveryRackParameterReachesItsTarget)
{
    const auto rows = makeBindingRows();
    // 20 slot rows, 40 effect rows and 16 spare rows. A row added to or dropped from the table has
    // to be reflected here.
    ASSERT_EQ (rows.size(), 76u);   // the 75 rows and the ping-pong switch the processor adds

    // Three quarters of a second, 36000 samples, leaves room for the delay's default repeats of
    // 250 ms to come back.
    const auto input = makeProgramme ((int) (BoundRacks::rate * 0.75));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.suffix.toStdString());
        // A fresh pair for each row, so that neither settings nor tails from the previous row
        // reach this comparison.
        BoundRacks racks;

        if (row.effect != 0)
        {
            racks.set (SLOT1EFFECTSELECT, (float) row.effect / 30.0f, true);
            racks.set (SLOT1ONOFF, 1.0f, true);
        }

        for (const auto& [suffix, value] : row.setup)
            racks.set (suffix, value, true);

        auto& p = racks.parameter ("FX1", row.suffix);
        // Keeps the new value at least 0.4 away from the default: a default of 0.2 gives 0.9, one
        // of exactly 0.5 gives 0.1. A fixed value could happen to equal the default and change
        // nothing.
        const auto farFromDefault = p.getDefaultValue() < 0.5f ? 0.9f : 0.1f;
        racks.set (row.suffix, row.target >= 0.0f ? row.target : farFromDefault, false);

        for (const auto& [suffix, value] : row.after)
            racks.set (suffix, value, true);

        // Both racks play before the settings are read, because a changed value may only be taken
        // over when the next block is processed.
        auto a = input, b = input;
        a.processIn (*racks.reference);
        b.processIn (*racks.changed);

        // Each row drives its own setting and no other: swapped bindings would show here.
        for (const auto& other : rows)
            if (other.setting && other.suffix != row.suffix)
                EXPECT_TRUE (sameSetting (other.setting (*racks.reference), other.setting (*racks.changed)))
                    << other.suffix << " moved as well";

        if (isSpare (row.suffix))
        {
            EXPECT_EQ (p.getNumFunctions(), 0);
            EXPECT_TRUE (a.left == b.left && a.right == b.right) << "a spare row changed the sound";
            continue;
        }

        // Exactly one callback: none would mean that the parameter is not bound, two that it was
        // bound twice.
        EXPECT_EQ (p.getNumFunctions(), 1);
        EXPECT_FALSE (a.left == b.left && a.right == b.right) << "the sound did not change";
        // An ASSERT, since the next line calls the function and an empty one would throw.
        ASSERT_TRUE (row.setting) << "every bound row names the setting it drives";
        EXPECT_FALSE (sameSetting (row.setting (*racks.reference), row.setting (*racks.changed))) << "the named setting did not change";
    }
}

// A freshly bound rack has to hand the input through unchanged. The vectors are compared for
// equality, so even a tiny gain error would fail.
TEST (QuarnEffectRackBinding, AfterBindingEverySlotIsOffOnNoEffect)
{
    BoundRacks racks;
    auto& rack = *racks.changed;

    for (int k = 0; k < QuarnEffectRack::numSlots; ++k)
    {
        EXPECT_FALSE (rack.getSlot (k).isOn()) << k;
        EXPECT_TRUE (rack.getSlot (k).isPassThrough()) << k;
    }

    auto s = makeProgramme (4800);
    const auto input = s;
    s.processIn (rack);
    EXPECT_EQ (s.left, input.left);
    EXPECT_EQ (s.right, input.right);

    // Every identifier the rack binds exists: nothing landed on the fallback.
    EXPECT_EQ (racks.state.getFallbackParameter().getNumFunctions(), 0);
}

TEST (QuarnEffectRackBinding, SlotSwitchAndChoiceFollowTheirValues)
{
    BoundRacks racks;
    // Slots are counted from 0 here and from 1 in the identifiers, so index 3 belongs to the SLOT4
    // parameters used below.
    auto& slot = racks.changed->getSlot (3);

    struct Case { float onValue; bool on; };

    // The slot starts off, so each of the three values has to flip it. The 0.3 shows that a value
    // well below the middle already counts as on.
    for (const auto c : { Case { 0.3f, true }, Case { 0.0f, false }, Case { 1.0f, true } })
    {
        racks.parameter ("FX1", SLOT4ONOFF).setRangedValue (c.onValue, false);
        EXPECT_EQ (slot.isOn(), c.on) << c.onValue;
    }

    // List values: 10 the clipper, 11 the saturator, 12 the multiband, 13 nothing.
    struct Choice { float value; int tableIndex; };

    // Index -1 stands for no effect. Value 13 follows 7, so it also shows that an effect already
    // in the slot is taken out again. Values 10 and 11 guard the crossed order of clipper and
    // saturator.
    for (const auto c : { Choice { 10.0f, 9 }, Choice { 11.0f, 8 }, Choice { 12.0f, 10 }, Choice { 2.0f, 0 },
                          Choice { 7.0f, 5 }, Choice { 13.0f, -1 }, Choice { 1.0f, -1 } })
    {
        racks.parameter ("FX1", SLOT4EFFECTSELECT).setRangedValue (c.value, false);

        if (c.tableIndex < 0)
            EXPECT_TRUE (slot.isPassThrough()) << c.value;
        else
            EXPECT_EQ (slot.getCurrentEffect(), racks.changed->getEffect (c.tableIndex)) << c.value;
    }

    // The other rack's slot is untouched.
    EXPECT_FALSE (racks.reference->getSlot (3).isOn());
    EXPECT_TRUE (racks.reference->getSlot (3).isPassThrough());
}

TEST (QuarnEffectRackBinding, ATempoChangeRerunsTheTempoSyncedCallbacks)
{
    BoundRacks racks;
    racks.set (SLOT1EFFECTSELECT, 4.0f / 30.0f, true);     // "Delay"
    racks.set (SLOT1ONOFF, 1.0f, true);
    StereoSignal block (512);

    // The default rate is an eighth note: 250 ms at 120 BPM.
    block.processIn (*racks.reference);
    block.processIn (*racks.changed);
    // Read after a block has run. An eighth note at 120 BPM is 0.25 s, or 12000 samples at 48 kHz.
    const auto at120 = racks.changed->delay.getLeftLength();
    EXPECT_NEAR (at120, 0.25 * BoundRacks::rate, 2.0);

    // No parameter is touched from here on, so the delay can only get longer because the tempo
    // reran its callback. At 60 BPM an eighth note lasts twice as long, about 24000 samples.
    racks.state.tempo.setBPMAndTimeSignature (60.0, 4, 4);
    racks.state.tempo.announcePending();

    block.processIn (*racks.reference);
    block.processIn (*racks.changed);

    for (auto* rack : { racks.reference.get(), racks.changed.get() })
        EXPECT_NEAR (rack->delay.getLeftLength(), 2 * at120, 2.0);
}

// Both racks get the same loud music, but only one is reset. The other is the control: its ringing
// tail proves that the effect has something to silence, so the zeros in the reset rack mean
// something.
TEST (QuarnEffectRackBinding, APresetResetSilencesTheOversamplersAndTheMultiband)
{
    for (const int choice : { 2, 11, 12 })     // Ziduv-U, Saturate, Multiband
    {
        SCOPED_TRACE (choice);
        BoundRacks racks;
        racks.set (DISTORTAMOUNT, 1.0f, true);
        racks.set (SLOT1EFFECTSELECT, (float) choice / 30.0f, true);
        racks.set (SLOT1ONOFF, 1.0f, true);

        auto loud = makeProgramme (2048);
        auto loudToo = loud;
        loud.processIn (*racks.reference);
        loudToo.processIn (*racks.changed);

        racks.changed->resetEffects();

        // Fed with silence, so whatever comes out is left over from the music before.
        StereoSignal tail (256), silent (256);
        tail.processIn (*racks.reference);
        silent.processIn (*racks.changed);

        EXPECT_GT (corvane::test::rms (tail.left, 0, 256), 1.0e-6);   // the filters would still ring

        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (silent.left[(size_t) i], 0.0f) << i;
    }
}
}

TEST (QuarnEffectRackBinding, ParametersMayChangeWhileTheRackPlays)
{
    // The host automates from its own thread while the audio thread runs the rack: every
    // callback only hands values over, so the sound stays finite, nothing tears, and the
    // rack neither allocates nor waits.
    BoundRacks racks;
    auto& rack = *racks.changed;

    racks.turnOnTenEffects();

    // Slot 1 changes its effect and slot 3 goes on and off during playback, along with settings of
    // several effects. The multiband ones can be heard only while slot 1 happens to choose that
    // effect.
    const juce::String automated[] = { SLOT1EFFECTSELECT, SLOT3ONOFF, DISTORTAMOUNT, WOW_RATE, WOW_DEPTH,
                                       FLUTTER_RATE, FLUTTER_DEPTH, ANALOGNOISEGAIN, INFLATEPOSITIVE,
                                       INFLATENEGATIVE, CLIPPERTHRESHOLD, CLIPPERINPUTGAIN, LOWGAIN,
                                       LOWTHRESHOLD, MIDGAIN, MIDTHRESHOLD, HIGHGAIN, HIGHTHRESHOLD };
    // Ends the host thread's loop. It is atomic because one thread writes it while the other reads
    // it.
    std::atomic<bool> playing { true };

    std::thread host ([&]
    {
        juce::Random random (11);

        for (int round = 0; playing.load(); ++round)
            for (const auto& suffix : automated)
                racks.parameter ("FX1", suffix).setValue (random.nextFloat());
    });

    // Prepared before the watch starts, because creating the buffers allocates memory.
    const auto programme = makeProgramme (256);
    auto s = programme;
    bool finite = true;
    long allocations = 0, waits = 0;

    {
        const corvane::test::RealtimeWatch watch;

        for (int block = 0; block < 300; ++block)
        {
            // The rack works in place, so each block starts again from the dry programme instead
            // of the previous output. Copying into the existing vectors needs no new memory.
            std::copy (programme.left.begin(), programme.left.end(), s.left.begin());
            std::copy (programme.right.begin(), programme.right.end(), s.right.begin());
            s.processIn (rack, 256);

            for (auto v : s.left)
                finite = finite && std::isfinite (v);
        }

        // The counts are taken before the thread is stopped and the expectations run, so that work
        // does not add to them.
        allocations = watch.allocations();
        waits = watch.lockWaits();
    }

    // The flag must fall before the join, or the join would wait forever. Nothing may leave the
    // test before this point, since destroying a thread that was not joined ends the program.
    playing = false;
    host.join();
    EXPECT_TRUE (finite);
    EXPECT_EQ (allocations, 0);
   #if ! CORVANE_LOCK_WAITS_NOT_COUNTED
    EXPECT_EQ (waits, 0);
   #endif
}

TEST (QuarnEffectRackBinding, SkippingEffectsOnSilenceNeitherAllocatesNorWaits)
{
    // Music, then the transport stops: every slot on, the tails die away and the effects
    // start skipping. The silent blocks, skipped or not, must stay real-time safe.
    BoundRacks racks;
    auto& rack = *racks.changed;

    racks.turnOnTenEffects();

    auto music = makeProgramme ((int) BoundRacks::rate);
    music.processIn (rack, 512);

    // Decaying tails run into denormal numbers, which are slow to compute. Flushing them to zero
    // also lets the tails come to a real end.
    const juce::ScopedNoDenormals noDenormals;
    std::vector<float> left (512), right (512);
    long allocations = 0, waits = 0;
    int skippingBlocks = 0;

    // 20 s of silence, 960000 / 512 = 1875 blocks.
    for (int block = 0; block < 20 * (int) BoundRacks::rate / 512; ++block)
    {
        // Cleared for each block, because the rack writes its output into the same buffers and
        // would otherwise hear its own tail as input.
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);

        {
            // Covers nothing but the process call. The counts are summed over the blocks, so a
            // single allocation in one of them fails the test.
            const corvane::test::RealtimeWatch watch;
            rack.process (left.data(), right.data(), 512);
            allocations += watch.allocations();
            waits += watch.lockWaits();
        }

        bool all = true;

        // Turns each slot back into the table index of its effect, using the same slot + 2 as
        // turnOnTenEffects(). The block counts only if the ten effects skipped it together.
        for (int slot = 0; slot < QuarnEffectRack::numSlots; ++slot)
            all = all && rack.skippedInLastBlock (EffectRackSlot::tableIndexForValue ((float) (slot + 2)));

        skippingBlocks += all ? 1 : 0;
    }

    // Shows that the zero counts below include skipped blocks. More than 100 blocks, a little over
    // a second, must have been skipped by the whole rack.
    EXPECT_GT (skippingBlocks, 100);
    EXPECT_EQ (allocations, 0);
   #if ! CORVANE_LOCK_WAITS_NOT_COUNTED
    EXPECT_EQ (waits, 0);
   #endif
}
