// The voices' rendering cost at 48 kHz in blocks of 512, each with its real-time factor
// (seconds of audio rendered per second of processing; above 1 is faster than real time)
// and the heap allocations seen per block on the rendering thread (0 is the target).

#include <benchmark/benchmark.h>

#include "corvane_lib/Identifiers.h"
#include "corvane_lib/ZellAudioProcessor.h"
#include "sample/OfflineZTXStretch.h"
#include "sample/SamplerSynth.h"
#include "sample/SliceSynthVoice.h"
#include "sample/Synth.h"

#include <atomic>
#include <cmath>
#include "AllocationCounter.h"
#include "SliceVoiceParameters.h"
#include "TestProcessor.h"

using corvane::test::watching;
using corvane::test::allocationsSeen;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double secondsPerBlock = blockSize / rate;

void setCounters (benchmark::State& state, long allocations)
{
    state.counters["realtime_x"] = benchmark::Counter (secondsPerBlock * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
    state.counters["allocs_per_block"] = (double) allocations / (double) juce::jmax<juce::int64> (1, state.iterations());
}

/** A drum-like loop: decaying noise hits every quarter second over a quiet tone. */
juce::AudioBuffer<float> makeLoop (double seconds)
{
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (42);
    const int spacing = (int) (0.25 * rate);

    for (int i = 0; i < frames; ++i)
    {
        const auto hit = (random.nextFloat() * 2.0f - 1.0f) * 0.7f * std::exp (-(float) (i % spacing) / (0.03f * (float) rate));
        const auto tone = 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / rate);
        audio.setSample (0, i, hit + tone);
        audio.setSample (1, i, 0.8f * hit + tone);
    }

    return audio;
}

/** The slice synthesiser as the processor builds it: eight voices over an eight-slice loop
    of 4 s, every slice looping so that eight notes sound for as long as they are held. */
struct SliceRig
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile folder;
    corvane::test::TestProcessor processor { folder.getFile() };
    corvane::Sample loop { true };
    juce::AudioBuffer<float> fx1 { 2, 10000 }, fx2 { 2, 10000 }, fx3 { 2, 10000 };
    OfflineZTXStretch offline { loop };
    Synth synth;

    /** `pitch`: the global pitch shift in semitones, formants kept (the default);
        `speed`: the playback speed setting (0 half time, 1 as it is, 2 double time). */
    explicit SliceRig (bool copyReady, float pitch = 0.0f, float speed = 1.0f)
    {
        // Looping slices at -3 dB into rack FX1, as the processor's defaults have them.
        corvane::test::addSliceVoiceParameters (processor.state, { { EFFECTRACK, 1.0f }, { ATTACK, 0.001f },
                                                                   { LOOP, 1.0f }, { OUTPUTGAIN, -3.0f },
                                                                   { PLAYBACKPITCH, pitch }, { PLAYBACKSPEED, speed } });

        auto audio = makeLoop (4.0);
        const int frames = audio.getNumSamples();
        loop.sampleRate = rate;
        loop.loopBpm = 120.0;
        loop.lengthInSamples = frames;
        loop.startNote = 36;

        if (copyReady)
            loop.stretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (audio));

        loop.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (std::move (audio)));

        juce::Array<double, juce::CriticalSection> points;

        for (int i = 0; i <= 8; ++i)
            points.add (4.0 * i / 8.0);

        loop.replaceSlicePoints (points, false);

        synth.enableLegacyMode (1, { 1, 17 });
        synth.setMinimumRenderingSubdivisionSize (32, false);

        for (int i = 0; i < 8; ++i)
        {
            auto* voice = new SliceSynthVoice (processor.state, loop, fx1, fx2, fx3, offline);
            synth.addVoice (voice);

            if (copyReady)
                voice->stretchCompleted (&loop, &offline);
        }

        synth.setCurrentPlaybackSampleRate (rate);
    }

    /** Runs the benchmark: eight notes sound at once. With the argument 1 they are
        released every 32 blocks and started again two blocks later, so that note starts
        (and the live stretchers refilling from a reset) are measured too. */
    void run (benchmark::State& state)
    {
        const bool retrigger = state.range (0) != 0;
        juce::AudioBuffer<float> out (2, blockSize);
        juce::MidiBuffer start, stop, none;
        start.ensureSize (1024);
        stop.ensureSize (1024);

        for (int n = 0; n < 8; ++n)
        {
            start.addEvent (juce::MidiMessage::noteOn (1, 36 + n, (juce::uint8) 100), n * 40);
            stop.addEvent (juce::MidiMessage::noteOff (1, 36 + n), 0);
        }

        // Warm-up: the first notes and blocks set the stretchers up.
        out.clear();
        synth.renderNextBlock (out, start, 0, blockSize);

        long allocations = 0;
        int block = 1;

        for (auto _ : state)
        {
            const auto phase = block++ % 32;
            const auto& midi = ! retrigger ? none : (phase == 0 ? stop : (phase == 2 ? start : none));
            out.clear();
            fx1.clear (0, blockSize);
            allocationsSeen = 0;
            watching = true;
            synth.renderNextBlock (out, midi, 0, blockSize);
            watching = false;
            allocations += allocationsSeen.load();
            benchmark::DoNotOptimize (fx1.getReadPointer (0)[blockSize - 1]);
        }

        setCounters (state, allocations);
        state.counters["voices_sounding"] = (double) countActive();
        state.counters["live_stretchers"] = (double) countLive();
    }

    /** The sounding voices that run their slice through their real-time stretcher. */
    int countLive()
    {
        int n = 0;

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)))
                n += voice->isActive() && voice->getTimeStretcher().inUse.load() ? 1 : 0;

        return n;
    }

    int countActive() const
    {
        int n = 0;

        for (int i = 0; i < synth.getNumVoices(); ++i)
            n += synth.getVoice (i)->isActive() ? 1 : 0;

        return n;
    }
};

void EightSliceVoicesFromTheStretchedCopy (benchmark::State& state)
{
    SliceRig rig (true);
    rig.run (state);
}
BENCHMARK (EightSliceVoicesFromTheStretchedCopy)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->UseRealTime();

// No stretched copy yet, the loop at half time and three semitones up: every voice's live
// stretcher stretches and shifts every frame.
void EightSliceVoicesThroughTheirLiveStretchers (benchmark::State& state)
{
    SliceRig rig (false, 3.0f, 0.0f);
    rig.run (state);
}
BENCHMARK (EightSliceVoicesThroughTheirLiveStretchers)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->UseRealTime();

// No stretched copy, but unshifted at the loop's own tempo: the voices read the loop
// directly and their stretchers stay idle.
void EightSliceVoicesLiveStretchersBypassed (benchmark::State& state)
{
    SliceRig rig (false);
    rig.run (state);
}
BENCHMARK (EightSliceVoicesLiveStretchersBypassed)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->UseRealTime();

// Three semitones up at the loop's own tempo.
void EightSliceVoicesThroughTheirLiveStretchersPitchedUp (benchmark::State& state)
{
    SliceRig rig (false, 3.0f);
    rig.run (state);
}
BENCHMARK (EightSliceVoicesThroughTheirLiveStretchersPitchedUp)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->UseRealTime();

/** A bass pattern's synthesiser: a new note with a glide every eight blocks. */
void BassSamplerWithGlide (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    corvane::Sample bass { false };
    auto audio = makeLoop (4.0);
    bass.sampleRate = rate;
    bass.lengthInSamples = audio.getNumSamples();
    bass.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (std::move (audio)));

    SamplerSynth synth;
    juce::BigInteger notes;
    notes.setRange (0, 127, true);
    synth.addSound (new SampleSound ("Bass", bass, notes, 60, 0.0, 0.1, 10.0));
    synth.addVoice (new SampleVoice());
    synth.addVoice (new SampleVoice());
    synth.setCurrentPlaybackSampleRate (rate);

    juce::AudioBuffer<float> key (2, 10000), out (2, blockSize);
    key.clear();
    synth.keyBuffer = &key;
    synth.setSideChain (true);

    juce::MidiBuffer noteMidi, none;
    noteMidi.ensureSize (256);
    long allocations = 0;
    int block = 0, note = 36;

    for (auto _ : state)
    {
        const bool newNote = block++ % 8 == 0;

        if (newNote)
        {
            noteMidi.clear();
            noteMidi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            for (int v = 0; v < synth.getNumVoices(); ++v)
                synth.getVoice (v)->requestGlide (64, 2048, note + 5.0);

            note = note == 36 ? 43 : 36;
        }

        out.clear();
        allocationsSeen = 0;
        watching = true;
        synth.renderNextBlock (out, newNote ? noteMidi : none, 0, blockSize);
        watching = false;
        allocations += allocationsSeen.load();
        benchmark::DoNotOptimize (out.getReadPointer (0)[blockSize - 1]);
    }

    setCounters (state, allocations);
}
BENCHMARK (BassSamplerWithGlide)->Unit (benchmark::kMicrosecond)->UseRealTime();
}
