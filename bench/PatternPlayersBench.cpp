// All twelve patterns playing a note on every sixteenth for one minute at 48 kHz in blocks
// of 512, timing the players alone (no synthesiser sound, no effects). The counter
// "realtime_factor" is minutes of audio rendered per minute of CPU time.
//
//   BM_TwelvePatternsDenseMinute: the patterns count their own samples (the application).
//   BM_TwelvePatternsDenseMinuteOnHostBeat: they follow a host's beat through the musical
//       clock, as in the plug-in while the host plays.

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "engine/DrumSequencePlayer.h"
#include "engine/NoteSequencePlayer.h"
#include "engine/SampleSynthSequencePlayer.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double seconds = 60.0;
// Eight beats hold 32 sixteenths and last 4 s at 120 BPM, so each pattern goes round 15 times in
// the timed minute.
constexpr float patternBeats = 8.0f;

/** Takes the bass patterns' MIDI and glides and renders nothing: only the players are timed. */
struct SilentBassSynth  : BassPatternSynth
{
    void renderNextBlock (juce::AudioBuffer<float>&, const juce::MidiBuffer& midi, int, int) override
    {
        // Reading the event count through DoNotOptimize keeps the compiler from dropping the read,
        // while costing next to nothing in the timing.
        benchmark::DoNotOptimize (midi.getNumEvents());
    }
    void clearGlideRequests() override {}
    void requestGlide (int, int, double) override {}
};

// A template because the slice, drum and bass players are filled through member names they share.
// Notes are laid end to end, with pitches cycling from firstNote: with 24 and 16, note 17 (i = 16)
// is back on 24.
template <typename Pattern>
void fillSixteenths (Pattern& p, int firstNote, int noteCount, bool glides)
{
    for (int i = 0; i < (int) (patternBeats * 4); ++i)
        p.addNote (firstNote + i % noteCount, (float) i * 0.25f, 0.25f, 0.8f);

    if (glides)
    {
        // The flags are set on a copy of the notes, so they count only once the copy is pasted
        // back. Starting at 3 in steps of 4 marks 8 of the 32 notes.
        auto notes = p.makeCopyOfNoteArray();

        for (int i = 3; i < notes.size(); i += 4)
            notes.getReference (i).glide = true;

        p.pasteFromNoteArray (notes);
    }

    p.lengthInBeats = patternBeats;
    p.setSampleRate (sampleRate);
    p.setPlay (true, 0);
}

// Builds four slice, four drum and four bass players outside the timed loop, then renders one
// minute of blocks per iteration. Both benchmarks share it, so their difference comes from
// onHostBeat alone.
void runTwelvePatterns (benchmark::State& state, bool onHostBeat)
{
    juce::ScopedJuceInitialiser_GUI juce;

    corvane::Sample loop (true);
    // Matches the slice patterns below, which play the 16 notes from 24 to 39.
    loop.startNote = 24;
    loop.endSlice = 16;

    std::vector<std::unique_ptr<corvane::Sample>> drumSamples;
    // The fixed seed gives the same noise hits on every run, which keeps results comparable.
    juce::Random random (7);

    for (int j = 0; j < DrumSequencePlayer::numLanes; ++j)
    {
        auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 12000);   // 250 ms hits

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio->getNumSamples(); ++i)
                audio->setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        drumSamples.push_back (std::make_unique<corvane::Sample> (false));
        drumSamples.back()->sampleRate = 44100.0;                              // resampled hits
        drumSamples.back()->unstretchedAudio.set (std::move (audio));
    }

    juce::AudioBuffer<float> drumBus (2, 10000), bassBus (2, 10000), reverbBus (2, 10000), keyBus (2, 10000);

    std::vector<std::unique_ptr<NoteSequencePlayer>> slices;
    std::vector<std::unique_ptr<DrumSequencePlayer>> drums;
    std::vector<std::unique_ptr<SampleSynthSequencePlayer>> basses;
    SilentBassSynth synths[4];

    for (int k = 0; k < 4; ++k)
    {
        slices.push_back (std::make_unique<NoteSequencePlayer> ("SliceSeq" + juce::String (k + 1)));
        slices.back()->loopSample = &loop;
        fillSixteenths (*slices.back(), 24, 16, false);

        drums.push_back (std::make_unique<DrumSequencePlayer> ("DrumSeq" + juce::String (k + 1)));
        auto& d = *drums.back();

        for (int j = 0; j < DrumSequencePlayer::numLanes; ++j)
        {
            // The lanes get plain pointers, and all four drum players share these samples.
            // drumSamples is declared before the players and so outlives them.
            d.getLane (j).setSample (drumSamples[(size_t) j].get());
            d.getLane (j).reverbBus = &reverbBus;
            d.getLane (j).sideChainBus = &keyBus;
            d.getLane (j).sendAmount = 0.3f;
            d.getLane (j).sideChainEnabled = (j == 0);
        }

        d.setSwing (0.3);
        d.setOutputGain (1.0f);
        fillSixteenths (d, 0, 10, false);

        basses.push_back (std::make_unique<SampleSynthSequencePlayer> ("Sampler" + juce::String (k + 1)));
        fillSixteenths (*basses.back(), 36, 12, true);
    }

    juce::MidiBuffer blockMidi, drumScratch, bassMidi[4];
    // Room is reserved before timing starts, so that growing the MIDI buffers does not count
    // towards the players' cost.
    blockMidi.ensureSize (8192);
    drumScratch.ensureSize (8192);
    for (auto& m : bassMidi)
        m.ensureSize (8192);

    MusicalClock clock;
    // Two beats per second is 120 BPM; it must agree with info.bpm and secondsPerBeat below. A
    // block of 512 samples then spans about 0.0213 beats.
    clock.beatsPerSample = 2.0L / (long double) sampleRate;

    if (onHostBeat)
    {
        for (auto& s : slices)  s->clock = &clock;
        for (auto& d : drums)   d->clock = &clock;

        for (auto& b : basses)
        {
            b->clock = &clock;
            b->followHostTransport = true;
        }
    }

    juce::AudioPlayHead::CurrentPositionInfo info;
    info.bpm = 120.0;
    info.isPlaying = onHostBeat;
    const long double secondsPerBeat = 0.5L;
    // 60 × 48000 / 512 is exactly 5625, so no part of the minute is lost to the cast.
    const auto blocks = (int) (seconds * sampleRate / blockSize);

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            blockMidi.clear();

            for (auto* bus : { &drumBus, &bassBus, &reverbBus, &keyBus })
                bus->clear (0, blockSize);

            // The clock as the block routine works it out for a host that plays on.
            clock.followsHost = onHostBeat;
            // The first block of each iteration is marked as a fresh start, the rest as following
            // on.
            clock.continuous = b > 0;
            // Each window begins exactly where the last one ended, so no beat falls between two
            // blocks or into both. This must come before windowEnd is moved on.
            clock.beatAtStart = clock.windowStart = clock.windowEnd;
            clock.windowEnd = clock.beatAtStart + blockSize * clock.beatsPerSample;
            info.timeInSamples = (juce::int64) b * blockSize;

            for (auto& s : slices)
                s->process (blockMidi, secondsPerBeat, blockSize, 0, info);

            for (int k = 0; k < 4; ++k)
            {
                drums[(size_t) k]->triggerPosition = 0;
                // The first drum pattern shares the slices' MIDI buffer; the other three use the
                // scratch buffer.
                drums[(size_t) k]->process (k == 0 ? blockMidi : drumScratch, drumBus, secondsPerBeat, blockSize, info, k == 0);
            }

            for (int k = 0; k < 4; ++k)
                basses[(size_t) k]->process (bassMidi[k], bassBus, secondsPerBeat, blockSize, synths[k], info);

            benchmark::DoNotOptimize (drumBus.getReadPointer (0)[0]);
        }
    }

    // kIsRate divides the audio seconds by the CPU time measured: 10 iterations in 2 s give 600 /
    // 2 = 300.
    state.counters["realtime_factor"] = benchmark::Counter (seconds * (double) state.iterations(),
                                                            benchmark::Counter::kIsRate);
}
}

void BM_TwelvePatternsDenseMinute (benchmark::State& state)            { runTwelvePatterns (state, false); }
void BM_TwelvePatternsDenseMinuteOnHostBeat (benchmark::State& state)  { runTwelvePatterns (state, true); }

BENCHMARK (BM_TwelvePatternsDenseMinute)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_TwelvePatternsDenseMinuteOnHostBeat)->Unit (benchmark::kMillisecond)->MinTime (2.0);
