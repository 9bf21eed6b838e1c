/*
 * Plays MIDI notes through a sampler synth fed with a generated buffer and checks the rendered
 * samples, the voices or the gain meter. A test calls build() first, which fills the sample, adds
 * the sound and voices and connects the key buffer and meter. render() then cuts events and output
 * into blocks. Voices keep their state from one render() to the next, so tests that loop over
 * cases silence them before each note. Constant signals expose level changes, sines expose pitch.
 */
#include <gtest/gtest.h>
#include "sample/SamplerSynth.h"
#include "StretchTestSignals.h"

#include <cmath>

using namespace corvane;

namespace
{
constexpr double rate = 44100.0;

/** A bass synthesiser as the processor builds one: the sound "Bass" over notes 0 to 126. */
struct SamplerFixture  : public ::testing::Test
{
    // Declared before the synth, so it is destroyed after the synth that plays it.
    Sample bass { false };
    SamplerSynth synth;
    juce::AudioBuffer<float> key { 2, 10000 };
    // Starts at 1, so reading 0 later proves that the synth has written to it.
    std::atomic<float> meter { 1.0f };

    void build (juce::AudioBuffer<float> audio, int numVoices = 2)
    {
        bass.sampleRate = rate;
        // The length has to be read here, before the buffer is moved away below.
        bass.lengthInSamples = audio.getNumSamples();
        bass.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (std::move (audio)));

        juce::BigInteger notes;
        // The range is a start and a count: bits 0 to 126 are set and 127 stays clear.
        notes.setRange (0, 127, true);
        synth.addSound (new SampleSound ("Bass", bass, notes, 60, 0.0, 0.1, 10.0));

        for (int i = 0; i < numVoices; ++i)
            synth.addVoice (new SampleVoice());

        // juce::Synthesiser ignores a rate equal to its current one. Going through 48000 first
        // makes the second call a real change, and it comes after the voices are added so that it
        // reaches them.
        synth.setCurrentPlaybackSampleRate (48000.0);
        synth.setCurrentPlaybackSampleRate (rate);
        key.clear();
        synth.keyBuffer = &key;
        synth.meterValue = &meter;
    }

    // Event positions in `midi` count from the start of this call. An empty buffer lets notes that
    // already sound go on.
    juce::AudioBuffer<float> render (const juce::MidiBuffer& midi, int frames, int blockSize = 512)
    {
        juce::AudioBuffer<float> out (2, frames);
        out.clear();
        juce::AudioBuffer<float> block (2, blockSize);

        for (int start = 0; start < frames; start += blockSize)
        {
            // The last block may be shorter: 30000 frames in blocks of 16384 leave 13616 for the
            // second.
            const int n = juce::jmin (blockSize, frames - start);
            juce::MidiBuffer part;
            // Shifts events to block-relative positions: one at frame 4096 lands at 0 in the block
            // that starts there.
            part.addEvents (midi, start, n, -start);
            // Voices add to what the block holds, so the previous block has to be wiped.
            block.clear();
            synth.renderNextBlock (block, part, 0, n);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, block, c, 0, n);
        }

        return out;
    }

    static juce::MidiBuffer noteOn (int note, int frame = 0)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), frame);
        return midi;
    }

    static juce::AudioBuffer<float> constant (float value, int frames)
    {
        juce::AudioBuffer<float> b (2, frames);
        b.clear();

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), value, frames);

        return b;
    }

    int activeVoices() const
    {
        int n = 0;

        for (int i = 0; i < synth.getNumVoices(); ++i)
            n += synth.getVoice (i)->isVoiceActive() ? 1 : 0;

        return n;
    }

    double frequencyOf (const juce::AudioBuffer<float>& b, int from, int to) const
    {
        return test::measureFrequency (b.getReadPointer (0), from, to, rate);
    }
};
}

TEST_F (SamplerFixture, NotesZeroTo126SoundAndNote127DoesNot)
{
    build (test::makeSine (110.0, rate, 44100));

    for (int note : { 0, 36, 60, 126, 127 })
    {
        // Channel 0 means all channels, and false cuts the notes without a tail, so sound from the
        // previous case cannot hide a silent note.
        synth.allNotesOff (0, false);
        const auto out = render (noteOn (note), 1024);
        EXPECT_EQ (out.getMagnitude (0, 1024) > 0.0f, note < 127) << note;
    }
}

TEST_F (SamplerFixture, PitchFollowsTheNoteAndTheOffsets)
{
    build (test::makeSine (220.0, rate, 88200));

    struct Case { int note; float semitones, cents; double expected; };

    // Note 60 plays the sample at its own pitch. Seven semitones up gives 220 * 2^(7/12) = 329.6
    // Hz, and 50 cents, half a semitone, gives 226.4 Hz.
    for (const auto& c : { Case { 60, 0.0f, 0.0f, 220.0 }, Case { 72, 0.0f, 0.0f, 440.0 },
                           Case { 48, 0.0f, 0.0f, 110.0 }, Case { 60, 7.0f, 0.0f, 220.0 * std::pow (2.0, 7.0 / 12.0) },
                           Case { 60, 0.0f, 50.0f, 220.0 * std::pow (2.0, 0.5 / 12.0) } })
    {
        synth.allNotesOff (0, false);
        synth.setSemitoneOffset (c.semitones);
        synth.setFineCents (c.cents);
        const auto out = render (noteOn (c.note), 16384);
        EXPECT_NEAR (frequencyOf (out, 1000, 16000), c.expected, 0.5) << c.note << " " << c.semitones << " " << c.cents;
    }
}

TEST_F (SamplerFixture, LevelAndPanScaleTheSides)
{
    build (constant (0.5f, 44100));

    struct Case { float db, pan, left, right; };

    // Centre pan leaves both sides at full level, and moving off centre only lowers the far side:
    // at 0.75 the left gets 2 * (1 - 0.75) = 0.5 of its level, so 0.25. The -6 dB case gives about
    // 0.2506 on both sides.
    for (const auto& c : { Case { 0.0f, 0.5f, 0.5f, 0.5f }, Case { -6.0f, 0.5f, 0.5f * std::pow (10.0f, -0.3f), 0.5f * std::pow (10.0f, -0.3f) },
                           Case { 0.0f, 0.0f, 0.5f, 0.0f }, Case { 0.0f, 0.75f, 0.25f, 0.5f } })
    {
        synth.allNotesOff (0, false);
        synth.setLevel (c.db);
        synth.setPan (c.pan);
        const auto out = render (noteOn (60), 4096);
        EXPECT_NEAR (out.getSample (0, 3000), c.left, 1.0e-4f) << c.db << " " << c.pan;
        EXPECT_NEAR (out.getSample (1, 3000), c.right, 1.0e-4f) << c.db << " " << c.pan;
    }
}

TEST_F (SamplerFixture, ASecondNoteReleasesTheFirstWithItsTail)
{
    build (constant (0.5f, 44100));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127), 4096);

    const auto out = render (midi, 4096 + 8192);

    // Both sound together at first: the old note's release overlaps the new note.
    EXPECT_GT (out.getSample (0, 4096 + 200), 0.6f);
    // 80 ms is 3528 frames, well inside the 8192 rendered after the second note.
    EXPECT_EQ (activeVoices(), 1) << "the first note's 80 ms tail has ended";
    EXPECT_NEAR (out.getSample (0, 4096 + 8000), 0.5f, 1.0e-4f);

    // The tail lasts about 80 ms: well present at 20 ms, gone after 90 ms.
    const auto tailAt = [&] (double seconds) { return out.getSample (0, 4096 + (int) (seconds * rate)) - 0.5f; };
    // The second note holds a steady 0.5 whatever its pitch, so what tailAt leaves after
    // subtracting it is the first note's release alone.
    EXPECT_GT (tailAt (0.02), 0.01f);
    EXPECT_LT (std::abs (tailAt (0.09)), 1.0e-4f);
}

TEST_F (SamplerFixture, WithBothVoicesBusyTheOldestReleasedOneIsTaken)
{
    build (constant (0.5f, 88200));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 100);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127), 200);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127), 400);
    // The first note's 80 ms tail would run to about frame 3628, so at frame 400 both voices are
    // still busy and the third note has to take one. Voice 0, released at frame 100, is the one
    // expected to go.
    render (midi, 512);

    EXPECT_EQ (synth.getVoice (0)->note, 64);
    EXPECT_EQ (synth.getVoice (1)->note, 62);
}

TEST_F (SamplerFixture, GlideMovesThePitchOverItsLength)
{
    // A single voice, so the note must land in voice 0, where the glide is requested.
    build (test::makeSine (220.0, rate, 88200), 1);

    synth.noteOn (1, 60, 1.0f);
    // The glide starts at frame 1000, lasts 8820 frames and ends on note 72, an octave up.
    synth.getVoice (0)->requestGlide (1000, 8820, 72.0);
    const auto out = render ({}, 30000, 16384);

    EXPECT_NEAR (frequencyOf (out, 0, 1000), 220.0, 1.0);
    // The middle of the glide is frame 1000 + 4410 = 5410, where the pitch is six semitones up,
    // about 311 Hz. The tolerance is wide because the pitch keeps moving inside the window.
    EXPECT_NEAR (frequencyOf (out, 5000, 5600), 220.0 * std::pow (2.0, 6.0 / 12.0), 8.0) << "half way";
    EXPECT_NEAR (frequencyOf (out, 12000, 29000), 440.0, 1.0) << "the target, held";
}

TEST_F (SamplerFixture, TheKeyDucksTheBassByTheRatio)
{
    build (constant (0.5f, 44100));
    synth.setThreshold (-20.0f);

    // A key 10 dB above the threshold.
    const auto keyLevel = std::pow (10.0f, -10.0f / 20.0f);

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (key.getWritePointer (c), keyLevel, key.getNumSamples());

    struct Case { bool on; float expectedDb; };

    // With the key 10 dB over the threshold, a ratio of 10 to 1 lets 1 dB through and takes 9 dB
    // off.
    for (const auto& c : { Case { false, 0.0f }, Case { true, -9.0f } })
    {
        synth.allNotesOff (0, false);
        synth.setSideChain (c.on);
        const auto out = render (noteOn (60), 4096);
        // Relative to the sample's own 0.5, so an unducked note reads 0 dB.
        const auto db = 20.0f * std::log10 (out.getSample (0, 3000) / 0.5f);

        EXPECT_NEAR (db, c.expectedDb, 0.05f) << c.on;

        if (! c.on)
            EXPECT_EQ (meter.load(), 0.0f);
        else
            EXPECT_LT (meter.load(), -1.0f) << "the meter shows the reduction";
    }
}

TEST_F (SamplerFixture, TheReleaseLetsTheBassBackWhenTheKeyStops)
{
    build (constant (0.5f, 44100));
    synth.setThreshold (-20.0f);
    synth.setRelease (20.0f);
    synth.setSideChain (true);

    // A short loud key at the start of the block, then silence.
    juce::FloatVectorOperations::fill (key.getWritePointer (0), 1.0f, 100);
    juce::FloatVectorOperations::fill (key.getWritePointer (1), 1.0f, 100);

    // One block spans the whole render: render() never changes the key between blocks, so the
    // burst must be met only once.
    const auto out = render (noteOn (60), 4096, 4096);

    EXPECT_LT (out.getSample (0, 300), 0.25f) << "ducked at once";
    // Frame 4000 is 3900 frames after the key stops, about 88 ms or 4.4 release times.
    EXPECT_NEAR (out.getSample (0, 4000), 0.5f, 0.02f) << "back after several release times";
}

TEST_F (SamplerFixture, ASampleShorterThanTheReleaseMarginStartsReleasingAtOnce)
{
    build (constant (0.5f, 2000));  // the margin is 0.08 s + 44 frames = 3572 frames

    const auto out = render (noteOn (60), 2048);
    auto* voice = dynamic_cast<SampleVoice*> (synth.getVoice (0));

    ASSERT_NE (voice, nullptr);
    // The source is constant and both frames lie before its end at 2000, so a lower level at 1500
    // can only come from the fade.
    EXPECT_LT (out.getSample (0, 1500), out.getSample (0, 200));
    EXPECT_GT (out.getSample (0, 200), 0.0f);
}

TEST_F (SamplerFixture, AVoiceStopsAtTheEndOfTheSampleWithoutReadingPastIt)
{
    build (constant (0.5f, 6000));

    render (noteOn (84), 8192);   // two octaves up: the end comes after 1500 frames
    // Even a full 80 ms tail begun at frame 1500 would be over by about frame 5028.
    EXPECT_EQ (activeVoices(), 0);
}
