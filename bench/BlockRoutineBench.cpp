// The whole instrument's block at 48 kHz in blocks of 512, through the processor's own
// processBlock, with its real-time factor ("realtime_x": seconds of audio rendered per
// second of processing on one core) and the heap allocations seen per block on the
// rendering thread (the target is 0).
//
//   Idle:  nothing plays (targets: 200x or more).
//   IdleRacksOn: nothing plays, the transport stopped, all forty rack slots on as in the
//          typical patch, their tails died away (target: 500x or more).
//   Typical: eight slice voices held from the loop's offline-stretched copy, ten drum
//          lanes from a drum pattern, a bass pattern with glides, all forty rack slots
//          busy (target: 35x or more).
//   WorstCase: the same with the eight voices on their real-time stretchers, every one at
//          work: the loop at half time and three semitones up, its formants kept.
//   WorstCaseHalfTime, WorstCasePitchedUp: the live stretchers at half time only, or three
//          semitones up only.
//   LiveStretchersBypassed: the eight voices without a stretched copy, but at the loop's
//          own tempo and pitch: they read the loop directly and their stretchers stay idle.
//   TypicalPatchRacksOff: the typical patch with the forty slots off, for comparison.

#include <benchmark/benchmark.h>

#include "corvane_lib/Identifiers.h"
#include "engine/PluginProcessor.h"
#include "sample/SliceSynthVoice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include "AllocationCounter.h"

using corvane::test::watching;
using corvane::test::allocationsSeen;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
const char* const rackPrefixes[] = { "M", "FX1", "FX2", "FX3" };

/** A drum-like loop: decaying noise hits every quarter second over a quiet tone. */
std::unique_ptr<juce::AudioBuffer<float>> makeLoop (double seconds)
{
    const int frames = (int) (seconds * rate);
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, frames);
    juce::Random random (42);
    const int spacing = (int) (0.25 * rate);

    for (int i = 0; i < frames; ++i)
    {
        const auto hit = (random.nextFloat() * 2.0f - 1.0f) * 0.7f * std::exp (-(float) (i % spacing) / (0.03f * (float) rate));
        const auto tone = 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / rate);
        audio->setSample (0, i, hit + tone);
        audio->setSample (1, i, 0.8f * hit + tone);
    }

    return audio;
}

/** A short drum hit: noise under an exponential decay. */
std::unique_ptr<juce::AudioBuffer<float>> makeHit (int seed, double seconds)
{
    const int frames = (int) (seconds * rate);
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, frames);
    juce::Random random (seed);

    for (int i = 0; i < frames; ++i)
    {
        const auto v = (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) i / (0.05f * (float) rate));
        audio->setSample (0, i, v);
        audio->setSample (1, i, v);
    }

    return audio;
}

std::unique_ptr<juce::AudioBuffer<float>> makeBass()
{
    const int frames = (int) rate;
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        const auto v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 55.0 * i / rate);
        audio->setSample (0, i, v);
        audio->setSample (1, i, v);
    }

    return audio;
}

enum class Patch { idle, idleRacksOn, typical, typicalRacksOff, worstCase };

struct Instrument
{
    /** `settings`: parameters (ranged values) set before the loop is in, so that no
        stretched copy is rendered meanwhile. */
    explicit Instrument (Patch patch, std::initializer_list<std::pair<juce::String, float>> settings = {})
    {
        folder.createDirectory();
        processor = std::make_unique<CorvaneSlicerAudioProcessor> (CorvaneSlicerAudioProcessor::Deliverable::application, folder);
        auto& p = *processor;
        p.setRateAndBufferSizeDetails (rate, blockSize);
        p.prepareToPlay (rate, blockSize);

        for (const auto& [id, value] : settings)
            p.state.getParameter (id).setRangedValue (value, false);

        if (patch == Patch::idle)
            return;

        if (patch == Patch::idleRacksOn)
        {
            setUpRacks();
            return;
        }

        setUpLoop (patch != Patch::worstCase);
        setUpDrums();
        setUpBass();

        if (patch != Patch::typicalRacksOff)
            setUpRacks();

        p.setIsPlaying (true);

        // Eight loop notes, each on a looping slice, held for the whole run.
        for (int k = 0; k < 8; ++k)
            firstMidi.addEvent (juce::MidiMessage::noteOn (1, 36 + k, (juce::uint8) 100), k * 40);
    }

    ~Instrument()
    {
        processor.reset();
        folder.deleteRecursively();
    }

    void setUpLoop (bool copyReady)
    {
        auto& p = *processor;
        auto& loop = p.getLoop();
        auto audio = makeLoop (4.0);
        loop.sampleRate = rate;
        loop.loopBpm = 120.0;
        loop.lengthInSamples = audio->getNumSamples();
        loop.startNote = 36;

        if (copyReady)
            loop.stretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (*audio));

        loop.unstretchedAudio.set (std::move (audio));

        juce::Array<double, juce::CriticalSection> points;

        for (int i = 0; i <= 8; ++i)
            points.add (4.0 * i / 8.0);

        loop.replaceSlicePoints (points, false);
        p.state.getParameter (LOOP).setRangedValue (1.0f, false);

        auto& synth = p.getSliceSynth();

        for (int i = 0; i < synth.getNumVoices(); ++i)
        {
            auto* voice = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i));

            if (voice != nullptr && copyReady)
                voice->stretchCompleted (&loop, &p.getOfflineStretch());
        }
    }

    void setUpDrums()
    {
        auto& p = *processor;

        for (int lane = 0; lane < CorvaneSlicerAudioProcessor::numDrumLanes; ++lane)
        {
            auto& sample = p.getDrumSample (lane);
            auto audio = makeHit (lane + 1, 0.3);
            sample.sampleRate = rate;
            sample.lengthInSamples = audio->getNumSamples();
            sample.unstretchedAudio.set (std::move (audio));

            for (auto& pattern : p.drumPatterns)
                pattern.getLane (lane).sampleFinishedLoading (&sample);
        }

        // Every lane in turn on the sixteenths, two lanes sending to the drum reverb.
        for (int step = 0; step < 32; ++step)
            p.drumPatterns[0].addNote (step % 10, 0.25f * (float) step, 0.25f, 0.8f);

        p.state.getParameter ("d1VerbVal").setRangedValue (0.3f, false);
        p.state.getParameter ("d2VerbVal").setRangedValue (0.3f, false);
        p.selectedDrumPattern = 0;
    }

    void setUpBass()
    {
        auto& p = *processor;
        auto& bass = p.getBassSample();
        auto audio = makeBass();
        bass.sampleRate = rate;
        bass.lengthInSamples = audio->getNumSamples();
        bass.unstretchedAudio.set (std::move (audio));

        // A note on every beat, each followed half a beat later by a glide.
        auto& pattern = p.bassPatterns[0];

        for (int beat = 0; beat < 8; ++beat)
        {
            pattern.addNote (36 + (beat % 3) * 5, (float) beat, 0.5f, 0.9f);
            pattern.glideNoteAdded (43, (float) beat + 0.5f, 0.4f, 0.9f, 1000000 + beat);
        }

        p.selectedBassPattern = 0;
    }

    void setUpRacks()
    {
        auto& state = processor->state;

        // Ten of the eleven effects in each rack, each rack leaving out a different one.
        for (int r = 0; r < 4; ++r)
        {
            const juce::String prefix (rackPrefixes[r]);
            int slot = 0;

            for (int choice = 2; choice <= 12; ++choice)
            {
                if (choice == 2 + r * 3)
                    continue;

                ++slot;
                state.getParameter (prefix + "fxS" + juce::String (slot) + "fx").setRangedValue ((float) choice, false);
                state.getParameter (prefix + "fxS" + juce::String (slot) + "On").setRangedValue (1.0f, false);
            }

            for (auto [suffix, value] : { std::pair { DISTORTAMOUNT, 0.5f }, std::pair { WOW_DEPTH, 0.5f },
                                          std::pair { FLUTTER_DEPTH, 0.5f }, std::pair { COMPTHRESHOLD, -20.0f },
                                          std::pair { LOWTHRESHOLD, -12.0f }, std::pair { MIDTHRESHOLD, -12.0f },
                                          std::pair { HIGHTHRESHOLD, -12.0f } })
                state.getParameter (prefix + suffix).setRangedValue (value, false);
        }
    }

    /** warmUpSeconds: how long the instrument runs before it is timed. */
    void run (benchmark::State& state, double warmUpSeconds = 0.0)
    {
        juce::AudioBuffer<float> out (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        // The upkeep makes the live stretchers' engines once a loop is in: wait for them,
        // as a musician's first note comes long after the loop.
        if (processor->getLoop().hasAudio())
            waitForStretchers();

        // Warm-up: the first notes and blocks set the voices and stretchers up.
        processor->processBlock (out, firstMidi);

        for (int i = 0; i < juce::jmax (20, (int) (warmUpSeconds * rate / blockSize)); ++i)
            processor->processBlock (out, midi);

        long allocations = 0;

        for (auto _ : state)
        {
            allocationsSeen = 0;
            watching = true;
            processor->processBlock (out, midi);
            watching = false;
            allocations += allocationsSeen.load();
            benchmark::DoNotOptimize (out.getReadPointer (0));
        }

        int sounding = 0;

        for (int i = 0; i < processor->getSliceSynth().getNumVoices(); ++i)
            sounding += processor->getSliceSynth().getVoice (i)->isActive() ? 1 : 0;

        state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * blockSize / rate,
                                                           benchmark::Counter::kIsRate);
        state.counters["allocs_per_block"] = (double) allocations / (double) std::max<juce::int64> (1, (juce::int64) state.iterations());
        state.counters["voices_sounding"] = sounding;
        state.counters["peak"] = out.getMagnitude (0, blockSize);
        state.counters["effects_skipped"] = effectsSkipped();
        state.counters["live_stretchers"] = liveStretchers();
    }

    void waitForStretchers()
    {
        auto& synth = processor->getSliceSynth();

        for (int attempt = 0; attempt < 600; ++attempt)
        {
            bool ready = true;

            for (int i = 0; i < synth.getNumVoices(); ++i)
                if (auto* voice = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)))
                    ready = ready && voice->stretcherIsMaintained();

            if (ready)
                return;

            juce::Thread::sleep (50);
        }
    }

    /** How many slice voices run their slice through their real-time stretcher. */
    int liveStretchers()
    {
        int live = 0;
        auto& synth = processor->getSliceSynth();

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)))
                live += voice->isActive() && voice->getTimeStretcher().inUse.load() ? 1 : 0;

        return live;
    }

    /** How many effects of the four racks skipped the last block on silence. */
    int effectsSkipped()
    {
        int skipped = 0;

        for (int r = 0; r < CorvaneSlicerAudioProcessor::numRacks; ++r)
            for (int e = 0; e < QuarnEffectRack::numEffects; ++e)
                skipped += processor->getRack (r).skippedInLastBlock (e) ? 1 : 0;

        return skipped;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("CorvaneBlockBench", {}, false) };
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
    juce::MidiBuffer firstMidi;
};

void WholeInstrumentIdle (benchmark::State& state)          { Instrument (Patch::idle).run (state); }
// Twenty seconds of silence first: the effects' tails and envelopes come to rest.
void WholeInstrumentIdleRacksOn (benchmark::State& state)   { Instrument (Patch::idleRacksOn).run (state, 20.0); }
void WholeInstrumentTypicalPatch (benchmark::State& state)  { Instrument (Patch::typical).run (state); }
void WholeInstrumentWorstCase (benchmark::State& state)
{
    Instrument (Patch::worstCase, { { PLAYBACKSPEED, 0.0f }, { PLAYBACKPITCH, 3.0f } }).run (state);
}

// The typical patch with every rack slot off: what the racks leave to the rest.
void WholeInstrumentTypicalPatchRacksOff (benchmark::State& state)  { Instrument (Patch::typicalRacksOff).run (state); }

// The worst case with the live stretchers at work: half time, or three semitones up.
void WholeInstrumentWorstCaseHalfTime (benchmark::State& state)   { Instrument (Patch::worstCase, { { PLAYBACKSPEED, 0.0f } }).run (state); }
void WholeInstrumentWorstCasePitchedUp (benchmark::State& state)  { Instrument (Patch::worstCase, { { PLAYBACKPITCH, 3.0f } }).run (state); }

// No copy, but nothing to stretch or shift: the voices' bypass of their stretchers.
void WholeInstrumentLiveStretchersBypassed (benchmark::State& state)  { Instrument (Patch::worstCase).run (state); }
}

BENCHMARK (WholeInstrumentIdle)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (WholeInstrumentIdleRacksOn)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (WholeInstrumentTypicalPatch)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (WholeInstrumentWorstCase)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (WholeInstrumentTypicalPatchRacksOff)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (WholeInstrumentWorstCaseHalfTime)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (WholeInstrumentWorstCasePitchedUp)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (WholeInstrumentLiveStretchersBypassed)->Unit (benchmark::kMicrosecond)->UseRealTime();
