#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "engine/SampleSynthSequencePlayer.h"
#include "sample/SamplerSynth.h"

#include <functional>
#include <map>

using corvane::test::TimedEvent;

namespace
{
/** Records what the bass pattern asks of its synthesiser and renders a constant 0.5. */
struct RecordingSynth  : BassPatternSynth
{
    struct Glide { juce::int64 start; int length; double target; };

    void renderNextBlock (juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi, int start, int n) override
    {
        corvane::test::collect (midi, blockStart, events);

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (out.getWritePointer (ch, start), 0.5f, n);

        blockStart += n;
    }

    void clearGlideRequests() override                   { ++clears; }
    void requestGlide (int start, int length, double target) override
    {
        glides.push_back ({ blockStart + start, length, target });
    }

    std::vector<TimedEvent> events;
    std::vector<Glide> glides;
    juce::int64 blockStart = 0;
    int clears = 0;
};

class BassPattern  : public ::testing::Test
{
protected:
    BassPattern()
    {
        bass.setSampleRate (44100.0);
        bass.lengthInBeats = 8.0;
    }

    void run (int total, int blockSize, bool hostPlaying = false, juce::int64 hostTime = 0)
    {
        for (int t = 0; t < total; t += blockSize)
        {
            const auto n = std::min (blockSize, total - t);
            bus.clear();
            auto info = corvane::test::positionAt (120.0, hostPlaying, hostTime + t);
            bass.process (midi, bus, 0.5L, n, synth, info);
        }
    }

    SampleSynthSequencePlayer bass { "SampleSeq" };
    RecordingSynth synth;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> bus { 2, 10000 };
};
}

TEST_F (BassPattern, NotesReachTheSynthesiserAtTheirSamples)
{
    bass.addNote (40, 0.0f, 1.0f, 0.75f);
    bass.addNote (43, 1.0f, 0.5f, 1.0f);
    bass.setPlay (true, -1);
    run (44100, 512);

    const std::vector<TimedEvent> expected = {
        { true, 40, 95, 1 }, { false, 40, 95, 22049 }, { true, 43, 127, 22051 }, { false, 43, 127, 33074 },
    };
    EXPECT_EQ (synth.events, expected);
    EXPECT_FLOAT_EQ (bus.getSample (1, 10), 0.5f);

    bass.muted = true;
    run (512, 512);
    EXPECT_FLOAT_EQ (bus.getSample (0, 10), 0.0f);
}

TEST_F (BassPattern, GlideNoteSendsNoMidiButAsksTheVoicesToGlide)
{
    bass.addNote (40, 0.0f, 2.0f, 0.75f);
    bass.addNote (47, 1.0f, 0.5f, 0.75f);
    {
        auto notes = bass.makeCopyOfNoteArray();
        notes.getReference (1).glide = true;
        bass.pasteFromNoteArray (notes);
    }
    bass.setPlay (true, -1);
    run (44100 + 512, 512);

    const std::vector<TimedEvent> expected = { { true, 40, 95, 1 }, { false, 40, 95, 44099 } };
    EXPECT_EQ (synth.events, expected);
    ASSERT_EQ (synth.glides.size(), 1u);
    EXPECT_EQ (synth.glides[0].start, 22050);
    EXPECT_EQ (synth.glides[0].length, 11026);      // half a beat in samples, plus 1
    EXPECT_EQ (synth.glides[0].target, 47.0);
    EXPECT_EQ (synth.clears, (44100 + 512 + 511) / 512);     // once per block
}

TEST_F (BassPattern, FollowsItsOwnCounterUnlessThePluginHostPlays)
{
    bass.addNote (40, 0.0f, 0.5f, 0.75f);
    bass.setPlay (true, -1);

    // The application: a host-style time is supplied but ignored.
    run (512, 512, true, 3 * 22050);
    ASSERT_EQ (synth.events.size(), 1u);
    EXPECT_EQ (synth.events[0].sample, 1);

    // The plug-in while the host plays: the host time (beat 3, past the note) rules.
    bass.followHostTransport = true;
    bass.setPlay (true, -1);
    synth.events.clear();
    run (512, 512, true, 3 * 22050);
    EXPECT_TRUE (synth.events.empty());
}

TEST_F (BassPattern, StopAndKeyStopWindowSendNothingNew)
{
    bass.addNote (40, 0.0f, 4.0f, 0.75f);
    bass.setPlay (true, -1);
    run (1024, 512);
    ASSERT_EQ (synth.events.size(), 1u);

    bass.setPlayFromKey (false, 100);
    run (2048, 512);
    ASSERT_EQ (synth.events.size(), 2u);
    EXPECT_EQ (synth.events[1], (TimedEvent { false, 40, 127, 1024 + 100 }));
    EXPECT_EQ (bass.playPosition.load(), 0.0);
}

TEST (BassPatternOnSampler, PlaysTheSamplerAndItsVoiceGlidesToTheGlideNote)
{
    corvane::Sample bassSample { false };
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 88200);
    juce::FloatVectorOperations::fill (audio->getWritePointer (0), 0.5f, 88200);
    juce::FloatVectorOperations::fill (audio->getWritePointer (1), 0.5f, 88200);
    bassSample.sampleRate = 44100.0;
    bassSample.lengthInSamples = 88200;
    bassSample.unstretchedAudio.set (std::move (audio));

    SamplerSynth synth;
    juce::BigInteger keys;
    keys.setRange (0, 127, true);
    synth.addSound (new SampleSound ("Bass", bassSample, keys, 60, 0.0, 0.1, 10.0));
    synth.addVoice (new SampleVoice());
    synth.addVoice (new SampleVoice());
    synth.setCurrentPlaybackSampleRate (44100.0);

    SampleSynthSequencePlayer bass ("SampleSeq");
    bass.setSampleRate (44100.0);
    bass.addNote (60, 0.0f, 1.0f, 1.0f);
    auto notes = bass.makeCopyOfNoteArray();
    Note glide;
    glide.note = 72;
    glide.start = 0.25f;
    glide.length = 0.25f;
    glide.glide = true;
    notes.add (glide);
    bass.pasteFromNoteArray (notes);
    bass.setPlay (true, -1);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> bus (2, 512);
    auto info = corvane::test::positionAt (120.0);
    std::vector<float> left;

    for (int b = 0; b < 40; ++b)                     // 20480 samples: past the glide's end
    {
        bus.clear();
        bass.process (midi, bus, 0.5L, 512, synth, info);
        left.insert (left.end(), bus.getReadPointer (0), bus.getReadPointer (0) + 512);
    }

    EXPECT_EQ (left[0], 0.0f);
    EXPECT_GT (left[100], 0.0f);

    // An octave up after the glide: twice the read step of the note it started on.
    auto* voice = dynamic_cast<SampleVoice*> (synth.getVoice (0));
    ASSERT_NE (voice, nullptr);
    ASSERT_TRUE (voice->isVoiceActive());
    EXPECT_NEAR (voice->getIncrement(), 2.0, 1.0e-3);
}

TEST_F (BassPattern, ALengthChangeThatMovesThePatternOffASoundingNoteStopsItAtTheNextBlock)
{
    // A note from beat 5 to 7 of 8 sounds when the pattern's length changes, in the block
    // from beat 5.48 of the first or the second pass. The pattern's place follows from its
    // count and its length: where that moves it off the note (back into a shorter pattern,
    // or on into a longer one after a pass), the note stops at the next block's first
    // sample instead of hanging to the next wrap; where the place stays on the note, it
    // plays on, to the new end's wrap or to its own end.
    struct Case { const char* what; juce::int64 editAfter; double beats; juce::int64 offAt; };
    const juce::int64 firstPass = 237 * 512, secondPass = 8 * 22050 + firstPass;
    const Case cases[] = {
        { "shortened to 4 beats", firstPass, 4.0, firstPass },
        { "shortened to 5 beats, the note's start", firstPass, 5.0, firstPass },
        { "shortened to 6 beats, past here", firstPass, 6.0, 6 * 22050 },
        { "lengthened to 16 beats", firstPass, 16.0, 7 * 22050 - 1 },
        { "shortened to 6 beats in the second pass", secondPass, 6.0, secondPass },
        { "lengthened to 16 beats in the second pass", secondPass, 16.0, secondPass },
        { "set to the length it has", secondPass, 8.0, 8 * 22050 + 7 * 22050 - 1 },
    };

    for (const auto& c : cases)
    {
        bass.setLengthInBeats (8.0);
        bass.allNotesRemoved();
        bass.addNote (40, 5.0f, 2.0f, 1.0f);
        synth = {};
        bass.setPlay (true, -1);
        run ((int) c.editAfter, 512);
        bass.setLengthInBeats (c.beats);
        run (4 * 22050, 512);

        std::vector<TimedEvent> offs;
        for (const auto& e : synth.events)
            if (! e.on && e.note == 40 && e.sample >= c.editAfter)
                offs.push_back (e);

        ASSERT_FALSE (offs.empty()) << c.what;
        EXPECT_EQ (offs[0].sample, c.offAt) << c.what;

        bass.setPlay (false, 0);
        run (512, 512);
    }
}

TEST_F (BassPattern, ASoundingNoteTheGridTakesAwayStopsAtTheNextBlock)
{
    // A long note (beats 0 to 6 of 8) sounds when the grid edits the pattern at sample
    // 22016 (beat 1): an edit that takes the note away from where the pattern stands lets
    // it go at the next block's first sample, not when the pattern next wraps 3 s later;
    // an edit that leaves it under way there lets it play to its end.
    struct Case
    {
        const char* what;
        std::function<void (SampleSynthSequencePlayer&, juce::int64 id)> edit;
        juce::int64 offAt;
    };
    const juce::int64 editBlock = 43 * 512, nextBlock = editBlock + 512, end = 6 * 22050 - 1;
    const Case cases[] = {
        { "removed", [] (auto& p, auto id) { p.noteRemoved (40, 0.0f, 6.0f, id); }, nextBlock },
        { "moved later", [] (auto& p, auto id) { p.noteMoved (40, 0.0f, 40, 3.0f, 3.0f, id); }, nextBlock },
        { "moved to another key", [] (auto& p, auto id) { p.noteMoved (40, 0.0f, 45, 0.0f, 6.0f, id); }, nextBlock },
        { "cut short before here", [] (auto& p, auto id) { p.noteResized (40, 0.0f, 0.5f, id); }, nextBlock },
        { "all notes removed", [] (auto& p, auto) { p.allNotesRemoved(); }, nextBlock },
        { "replaced by a paste", [] (auto& p, auto) { p.pasteFromNoteArray ({}); }, nextBlock },
        { "made louder", [] (auto& p, auto id) { p.noteChangeVelocity (40, 0.0f, 6.0f, 1.0f, id); }, end },
        { "cut short after here", [] (auto& p, auto id) { p.noteResized (40, 0.0f, 2.0f, id); }, 2 * 22050 - 1 },
        { "another note removed", [] (auto& p, auto) { p.noteRemoved (47, 7.0f, 0.5f, 999999); }, end },
    };

    for (const auto& c : cases)
    {
        bass.allNotesRemoved();
        const auto id = bass.addNote (40, 0.0f, 6.0f, 1.0f);
        bass.addNote (47, 7.0f, 0.5f, 1.0f);
        synth = {};
        bass.setPlay (true, -1);
        run ((int) editBlock + 512, 512);
        c.edit (bass, id);
        run (7 * 22050 - (int) editBlock - 512, 512);

        std::vector<TimedEvent> offs;
        for (const auto& e : synth.events)
            if (! e.on && e.note == 40)
                offs.push_back (e);

        // The first note-off (a note moved later sounds again where it now starts); none
        // within the pass reads as -1.
        EXPECT_EQ (offs.empty() ? juce::int64 { -1 } : offs[0].sample, c.offAt) << c.what;

        // A note that never sounded (moved to a key after its start) lets go of nothing.
        std::map<int, int> held;
        for (const auto& e : synth.events)
            EXPECT_GE (held[e.note] += e.on ? 1 : -1, 0) << c.what << ": " << e;

        bass.setPlay (false, 0);
        run (512, 512);
    }
}
