// Times the four effect racks with all forty slots busy at 48 kHz in blocks of 512, the
// same racks on silence once their tails have died away, each effect alone in one slot, and
// the two filters in a row. "realtime" is seconds of audio processed per second of
// wall time on one core; the four racks together should stay above 20.
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/ParameterTypes.h"
#include "TestProcessor.h"
#include "effects/QuarnEffectRack.h"
#include "effects/RackParameterTable.h"
#include "effects/SampleNoiseSource.h"
#include "sample/Sample.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
const char* const prefixes[] = { "M", "FX1", "FX2", "FX3" };

/** One rack's noise sample as the processor holds it, a second of quiet noise. */
struct NoiseSample  : corvane::Sample
{
    NoiseSample() : corvane::Sample (false)
    {
        auto b = std::make_unique<juce::AudioBuffer<float>> (2, 48000);
        juce::Random random (3);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b->getNumSamples(); ++i)
                b->setSample (ch, i, random.nextFloat() * 0.2f - 0.1f);

        unstretchedAudio.set (std::move (b));
    }
};

/** The four racks bound to their parameters as the processor binds them, with every
    effect doing audible work (the drive, wow, flutter and noise turned up). */
struct Racks
{
    Racks()
    {
        for (int r = 0; r < 4; ++r)
        {
            RackParameterTable::createEffectParameters (host.state, prefixes[r], effectList);
            host.state.addAudioParameter (new corvane::OnOffParameter (juce::String (prefixes[r]) + DELAY_PINGPONG,
                                                                       juce::String (prefixes[r]) + " PingPong",
                                                                       0.0f, 0.0f, 1.0f, 0.0f, 1.0f),
                                          false, false);
            racks[r].bindToParameters (host.state, prefixes[r]);
            racks[r].updateSampleRate (sampleRate);
            noiseSources.push_back (std::make_unique<SampleNoiseSource<corvane::Sample>> (noiseSamples[r], racks[r].tape));

            for (auto [suffix, value] : { std::pair { DISTORTAMOUNT, 0.5f }, std::pair { WOW_DEPTH, 0.5f },
                                          std::pair { FLUTTER_DEPTH, 0.5f }, std::pair { ANALOGNOISEGAIN, -20.0f },
                                          std::pair { COMPTHRESHOLD, -20.0f }, std::pair { LOWTHRESHOLD, -12.0f },
                                          std::pair { MIDTHRESHOLD, -12.0f }, std::pair { HIGHTHRESHOLD, -12.0f } })
                set (r, suffix, value);
        }
    }

    void set (int rack, const juce::String& suffix, float rangedValue)
    {
        host.state.getParameter (prefixes[rack] + suffix).setRangedValue (rangedValue, true);
    }

    /** Runs the effect of list value `choice` in slot `slot` (0-based) of `rack`. */
    void use (int rack, int slot, int choice)
    {
        set (rack, "fxS" + juce::String (slot + 1) + "fx", (float) choice);
        set (rack, "fxS" + juce::String (slot + 1) + "On", 1.0f);
    }

    // Google Benchmark's main does not start JUCE; the parameters need its message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    corvane::test::TestProcessor host;
    juce::StringArray effectList = RackParameterTable::createEffectList();
    NoiseSample noiseSamples[4];
    QuarnEffectRack racks[4];
    std::vector<std::unique_ptr<SampleNoiseSource<corvane::Sample>>> noiseSources;
};

struct Buses
{
    // Sized before they are filled: noise written into empty vectors would leave the
    // racks processing silence.
    Buses()
    {
        juce::Random random (1);

        for (auto& bus : buses)
            for (auto& channel : bus)
            {
                channel.resize (blockSize);

                for (auto& v : channel)
                    v = random.nextFloat() * 0.6f - 0.3f;
            }
    }

    std::vector<float> buses[4][2] = {};
    Buses& sized()
    {
        for (auto& bus : buses)
            for (auto& channel : bus)
                channel.resize (blockSize);

        return *this;
    }
};

void reportRealTimeFactor (benchmark::State& state)
{
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
}

/** Ten of the eleven effects in each rack; each rack leaves out a different one, so every
    effect runs in three or four racks. */
void useTenEffectsPerRack (Racks& racks)
{
    for (int r = 0; r < 4; ++r)
    {
        int slot = 0;

        for (int choice = 2; choice <= 12; ++choice)
            if (choice != 2 + r * 3)
                racks.use (r, slot++, choice);
    }
}

void FourRacksAllSlotsBusy (benchmark::State& state)
{
    auto racks = std::make_unique<Racks>();
    useTenEffectsPerRack (*racks);

    Buses buses;
    buses.sized();
    Buses fresh;
    fresh.sized();

    for (auto _ : state)
    {
        for (int r = 0; r < 4; ++r)
        {
            buses.buses[r][0] = fresh.buses[r][0];
            buses.buses[r][1] = fresh.buses[r][1];
            racks->racks[r].process (buses.buses[r][0].data(), buses.buses[r][1].data(), blockSize);
        }

        benchmark::DoNotOptimize (buses.buses[0][0].data());
    }

    reportRealTimeFactor (state);
}

void FourRacksAllSlotsOnSilence (benchmark::State& state)
{
    auto racks = std::make_unique<Racks>();
    useTenEffectsPerRack (*racks);

    const juce::ScopedNoDenormals noDenormals;
    std::vector<float> buses[4][2];

    for (auto& bus : buses)
        for (auto& channel : bus)
            channel.assign (blockSize, 0.0f);

    auto runAll = [&]
    {
        for (int r = 0; r < 4; ++r)
        {
            std::fill (buses[r][0].begin(), buses[r][0].end(), 0.0f);
            std::fill (buses[r][1].begin(), buses[r][1].end(), 0.0f);
            racks->racks[r].process (buses[r][0].data(), buses[r][1].data(), blockSize);
        }
    };

    // A second of music, then twenty of silence: the tails and envelopes come to rest.
    Buses music;

    for (int block = 0; block < (int) sampleRate / blockSize; ++block)
        for (int r = 0; r < 4; ++r)
        {
            auto l = music.buses[r][0], rr = music.buses[r][1];
            racks->racks[r].process (l.data(), rr.data(), blockSize);
        }

    for (int block = 0; block < 20 * (int) sampleRate / blockSize; ++block)
        runAll();

    for (auto _ : state)
    {
        runAll();
        benchmark::DoNotOptimize (buses[0][0].data());
    }

    int skipped = 0;

    for (auto& rack : racks->racks)
        for (int e = 0; e < QuarnEffectRack::numEffects; ++e)
            skipped += rack.skippedInLastBlock (e) ? 1 : 0;

    state.counters["effects_skipped"] = skipped;
    reportRealTimeFactor (state);
}

/** Times the first rack alone on fresh noise each block. */
void timeFirstRack (benchmark::State& state, Racks& racks)
{
    Buses buses;
    buses.sized();
    Buses fresh;
    fresh.sized();

    for (auto _ : state)
    {
        buses.buses[0][0] = fresh.buses[0][0];
        buses.buses[0][1] = fresh.buses[0][1];
        racks.racks[0].process (buses.buses[0][0].data(), buses.buses[0][1].data(), blockSize);
        benchmark::DoNotOptimize (buses.buses[0][0].data());
    }

    reportRealTimeFactor (state);
}

void OneEffectInOneSlot (benchmark::State& state)
{
    auto racks = std::make_unique<Racks>();
    const auto choice = (int) state.range (0);
    racks->use (0, 0, choice);
    state.SetLabel (racks->effectList[choice - 1].toStdString());
    timeFirstRack (state, *racks);
}

/** The high-cut and the low-cut one after the other in one rack, as a musician band-limits
    a part; the rack runs the two in one pass. */
void HighcutThenLowcut (benchmark::State& state)
{
    auto racks = std::make_unique<Racks>();
    racks->use (0, 0, 8);
    racks->use (0, 1, 9);
    timeFirstRack (state, *racks);
}
}

BENCHMARK (FourRacksAllSlotsBusy)->Unit (benchmark::kMicrosecond);
BENCHMARK (FourRacksAllSlotsOnSilence)->Unit (benchmark::kMicrosecond);
BENCHMARK (OneEffectInOneSlot)->DenseRange (2, 12)->Unit (benchmark::kMicrosecond);
BENCHMARK (HighcutThenLowcut)->Unit (benchmark::kMicrosecond);
