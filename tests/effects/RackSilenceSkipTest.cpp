// A rack skips an effect while its input is silent and its tail has died away. What a
// listener hears must not change: audio, then silence long enough for every tail to die
// and the skipping to start, then audio again, through a rack that skips and through the
// same effects run block by block without it, must agree sample for sample.

#include "corvane_lib/Identifiers.h"
#include "corvane_lib/ParameterTypes.h"
#include "TestProcessor.h"
#include "effects/QuarnEffectRack.h"
#include "effects/RackParameterTable.h"
#include "NoiseRecording.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace
{
using corvane::test::StereoSignal;
using corvane::test::NoiseRecording;

constexpr double rate = 48000.0;
// What skipping may change: the part of a tail below −120 dBFS that it drops, once
// more through the gains that follow it.
constexpr float tolerance = 1.0e-5f;    // −100 dBFS

/** Two racks bound to their parameters as the processor binds them: "FX1" runs as the
    instrument runs it, skipping; "FX2" is the reference, whose effects the test runs
    one after the other every block, never skipped. */
struct Racks
{
    Racks()
    {
        for (auto* prefix : prefixes)
        {
            RackParameterTable::createEffectParameters (host.state, prefix, effectList);
            host.state.addAudioParameter (new corvane::OnOffParameter (juce::String (prefix) + DELAY_PINGPONG,
                                                                       juce::String (prefix) + " PingPong",
                                                                       0.0f, 0.0f, 1.0f, 0.0f, 1.0f),
                                          false, false);
        }

        skipping->bindToParameters (host.state, prefixes[0]);
        reference->bindToParameters (host.state, prefixes[1]);

        for (auto* rack : { skipping.get(), reference.get() })
        {
            rack->updateSampleRate (rate);
            rack->tape.setNoiseSource (&noise);
        }

        // Every effect audible and with a memory: drive, wow, flutter and tape noise up,
        // the compressors compressing, a long feedback delay with detune, a long reverb.
        for (auto [suffix, value] : { std::pair { DISTORTAMOUNT, 0.5f }, std::pair { WOW_DEPTH, 0.5f },
                                      std::pair { FLUTTER_DEPTH, 0.5f }, std::pair { ANALOGNOISEGAIN, -20.0f },
                                      std::pair { COMPTHRESHOLD, -20.0f }, std::pair { LOWTHRESHOLD, -12.0f },
                                      std::pair { MIDTHRESHOLD, -12.0f }, std::pair { HIGHTHRESHOLD, -12.0f },
                                      std::pair { DELAY_FEED, 0.6f }, std::pair { DELAY_MODULATION, 0.3f },
                                      std::pair { REVERB_SIZE, 0.7f }, std::pair { REVERB_MIX, 0.5f },
                                      std::pair { CHORUS_MIX, 0.5f } })
            set (suffix, value);
    }

    /** Sets a ranged value on both racks, as an automated parameter would. */
    void set (const juce::String& suffix, float rangedValue)
    {
        for (auto* prefix : prefixes)
            host.state.getParameter (prefix + suffix).setRangedValue (rangedValue, true);
    }

    /** Slot k (from 1) of both racks runs the effect of list value choices[k - 1]. */
    void use (const std::vector<int>& choices)
    {
        for (size_t k = 0; k < choices.size(); ++k)
        {
            const auto slot = juce::String ((int) k + 1);
            set ("fxS" + slot + "fx", (float) choices[k]);
            set ("fxS" + slot + "On", 1.0f);
            tableIndices.push_back (EffectRackSlot::tableIndexForValue ((float) choices[k]));
        }
    }

    /** As the rack runs its effects, in pieces of at most its block size. */
    void processReference (float* left, float* right, int numSamples)
    {
        for (int start = 0; start < numSamples; start += QuarnEffectRack::maxBlockSize)
            for (auto index : tableIndices)
                reference->getEffect (index)->process (left + start, right + start,
                                                       juce::jmin (QuarnEffectRack::maxBlockSize, numSamples - start));
    }

    static constexpr const char* prefixes[] = { "FX1", "FX2" };
    corvane::test::TestProcessor host;
    juce::StringArray effectList = RackParameterTable::createEffectList();
    NoiseRecording noise;
    std::unique_ptr<QuarnEffectRack> skipping = std::make_unique<QuarnEffectRack>(),
                                     reference = std::make_unique<QuarnEffectRack>();
    std::vector<int> tableIndices;
};

/** Tones in every band over noise, loud enough to reach every threshold and to ring the
    delay and the reverb. */
StereoSignal programme (int numSamples, int seed)
{
    StereoSignal s (numSamples);
    juce::Random random (seed);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) (i + seed * 1000) / rate;
        const auto tones = 0.2 * (std::sin (juce::MathConstants<double>::twoPi * 110 * t)
                                  + std::sin (juce::MathConstants<double>::twoPi * 650 * t)
                                  + std::sin (juce::MathConstants<double>::twoPi * 5200 * t));
        s.left[(size_t) i] = (float) tones + 0.2f * (random.nextFloat() * 2.0f - 1.0f);
        s.right[(size_t) i] = (float) tones + 0.2f * (random.nextFloat() * 2.0f - 1.0f);
    }

    return s;
}

struct Outcome
{
    float largestDifference = 0.0f;
    int firstDifferentSample = -1;
    std::set<int> skippedEffects;   // table indices skipped at least once
};

/** Audio, silence, audio through both racks, in blocks of changing sizes as hosts send
    them; `duringSilence` runs on both racks halfway through the silence. */
Outcome playAudioSilenceAudio (Racks& racks, double silenceSeconds, const std::function<void (Racks&)>& duringSilence)
{
    const auto audio = (int) (0.5 * rate), silence = (int) (silenceSeconds * rate);
    StereoSignal signal (audio + silence + audio);
    const auto first = programme (audio, 1), second = programme (audio, 2);
    std::copy (first.left.begin(), first.left.end(), signal.left.begin());
    std::copy (first.right.begin(), first.right.end(), signal.right.begin());
    std::copy (second.left.begin(), second.left.end(), signal.left.begin() + audio + silence);
    std::copy (second.right.begin(), second.right.end(), signal.right.begin() + audio + silence);

    auto skipped = signal, expected = signal;
    const int blockSizes[] = { 512, 480, 1024, 64, 333, 4096, 5000, 1 };
    const auto tweakAt = audio + silence / 2;
    bool tweaked = false;
    Outcome outcome;
    const juce::ScopedNoDenormals noDenormals;  // as on the audio thread

    for (int start = 0, block = 0; start < signal.size(); ++block)
    {
        if (! tweaked && start >= tweakAt)
        {
            duringSilence (racks);
            tweaked = true;
        }

        const auto n = juce::jmin (blockSizes[block % 8], signal.size() - start);

        racks.skipping->process (skipped.left.data() + start, skipped.right.data() + start, n);

        racks.processReference (expected.left.data() + start, expected.right.data() + start, n);

        for (auto index : racks.tableIndices)
            if (racks.skipping->skippedInLastBlock (index))
                outcome.skippedEffects.insert (index);

        start += n;
    }

    for (int i = 0; i < signal.size(); ++i)
    {
        const auto d = juce::jmax (std::abs (skipped.left[(size_t) i] - expected.left[(size_t) i]),
                                   std::abs (skipped.right[(size_t) i] - expected.right[(size_t) i]));

        if (! (d <= outcome.largestDifference))
        {
            outcome.largestDifference = std::isnan (d) ? 1.0e9f : d;

            if (outcome.firstDifferentSample < 0 && d > tolerance)
                outcome.firstDifferentSample = i;
        }
    }

    return outcome;
}

// List values of the effect list.
enum Choice { ziduv = 2, qxla1 = 3, delay = 4, reverb = 5, chorus = 6, lofi = 7, highcut = 8, lowcut = 9,
              clipper = 10, saturate = 11, multiband = 12 };

struct Row
{
    const char* name;
    std::vector<int> choices;
    double silenceSeconds;
    std::function<void (Racks&)> duringSilence;
    bool noiseRecording = true;
};

void nothing (Racks&) {}
}

TEST (RackSilenceSkip, EveryEffectAndAFullRackSoundTheSameAsWithoutSkipping)
{
    // Each row: the effect skips for a good part of the silence, and a setting changed
    // meanwhile (automation) is heard after the silence as it would have been.
    const Row rows[] = {
        { "Ziduv-U",      { ziduv },      3.0, [] (Racks& r) { r.set (DISTORTAMOUNT, 0.8f); } },
        { "QX-LA1",       { qxla1 },      3.0, [] (Racks& r) { r.set (COMPTHRESHOLD, -30.0f); } },
        { "Delay",        { delay },      8.0, [] (Racks& r) { r.set (DELAY_MIX, 0.0f); } },
        { "Reverb",       { reverb },    15.0, [] (Racks& r) { r.set (REVERB_WIDTH, 0.2f); } },
        { "Chorus",       { chorus },     2.0, [] (Racks& r) { r.set (CHORUS_RATE, 3.0f); } },
        { "Lo-Fi",        { lofi },      10.0, [] (Racks& r) { r.set (WOW_RATE, 2.5f); } },
        { "Highcut",      { highcut },    2.0, [] (Racks& r) { r.set (LOWPASSCUTOFF, 900.0f); } },
        { "Lowcut",       { lowcut },     2.0, [] (Racks& r) { r.set (HIGHPASSCUTOFF, 400.0f); } },
        { "Clipper",      { clipper },    2.0, [] (Racks& r) { r.set (CLIPPERINPUTGAIN, 4.0f); } },
        { "Saturate",     { saturate },   2.0, [] (Racks& r) { r.set (INFLATEPOSITIVE, 1.5f); } },
        { "Multiband",    { multiband },  3.0, [] (Racks& r) { r.set (MIDGAIN, 6.0f); } },
        { "Lo-Fi, no noise", { lofi },    2.0, [] (Racks& r) { r.set (FLUTTER_RATE, 7.0f); }, false },
        { "Full rack",    { ziduv, qxla1, delay, reverb, chorus, lofi, highcut, lowcut, clipper, multiband },
                                         15.0, nothing },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Racks racks;

        if (! row.noiseRecording)
            for (auto* rack : { racks.skipping.get(), racks.reference.get() })
                rack->tape.setNoiseSource (nullptr);

        racks.use (row.choices);
        const auto outcome = playAudioSilenceAudio (racks, row.silenceSeconds, row.duringSilence);

        EXPECT_LE (outcome.largestDifference, tolerance) << "first at sample " << outcome.firstDifferentSample;
        EXPECT_EQ (outcome.skippedEffects.size(), racks.tableIndices.size()) << "not every effect came to rest";
        RecordProperty (row.name, juce::String (outcome.largestDifference).toStdString());
    }
}
