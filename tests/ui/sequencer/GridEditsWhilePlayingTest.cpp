// Notes edited on the grid while their pattern plays, judged by the MIDI the pattern then
// sends: a note taken away from under the play position stops at the next block, as the
// grid shows it gone, not when the pattern next wraps; notes the edit leaves sounding, or
// that never sounded, are left alone.

#include "GridTestSupport.h"
#include "engine/NoteSequencePlayer.h"
#include "engine/PlayerTestSupport.h"
#include "engine/PlaylistSequencePlayer.h"
#include "engine/SampleSynthSequencePlayer.h"
#include "sample/Sample.h"

using namespace corvane::test;

namespace
{
/** Takes what the bass pattern sends its synthesiser. */
struct BassSynth  : BassPatternSynth
{
    void renderNextBlock (juce::AudioBuffer<float>&, const juce::MidiBuffer& m, int, int) override  { midi = m; }
    void clearGlideRequests() override {}
    void requestGlide (int, int, double) override {}

    juce::MidiBuffer midi;
};

enum class Kind { slices, bass, song };

/** The grid of the fixture told to a real pattern of 16 beats at 120 BPM: a slice pattern,
    whose loop plays the grid's rows from 61 up, a bass pattern, or the playlist, whose
    rows from 0 up name the patterns its blocks start. */
struct PlayingGrid  : public GridFixture
{
    explicit PlayingGrid (Kind k)  : kind (k)
    {
        loop.startNote = bottomRow;
        loop.startSlice = 0;
        loop.endSlice = 16;
        slices.loopSample = &loop;

        for (auto* p : { static_cast<SequenceData*> (&slices), static_cast<SequenceData*> (&bassLine), static_cast<SequenceData*> (&song) })
        {
            p->setSampleRate (44100.0);
            p->bpm = 120.0;
            p->lengthInBeats = 16.0;
            p->gridBeats = 16.0;
        }

        if (kind == Kind::song)
        {
            grid.patternBlockMode = true;
            grid.firstRow = 0;
        }

        grid.patternListeners.clear();
        grid.patternListeners.add (&pattern());
    }

    void TestBody() override {}

    SequenceData& pattern()
    {
        return kind == Kind::bass ? static_cast<SequenceData&> (bassLine)
             : kind == Kind::song ? static_cast<SequenceData&> (song) : slices;
    }

    /** The row the notes are drawn in, which is also their key. */
    int row() const     { return kind == Kind::song ? 1 : bottomRow; }

    /** A note drawn on the grid with the mouse: a press at its start, dragged to its end. */
    PianoGridNote& draw (float beat, float length)
    {
        const auto y = rowY (bottomRow + row() - grid.firstRow);
        press (grid, { beatX (beat) + 2, y });
        drag (grid, { beatX (beat + length) + 2, y });
        release (grid, { beatX (beat + length) + 2, y });
        return *grid.noteAt (grid.items.size() - 1);
    }

    /** Plays `beats` beats in blocks of 512 samples; every note event sent. */
    std::vector<TimedEvent> play (double beats)
    {
        std::vector<TimedEvent> events;
        auto info = positionAt (120.0);
        const auto total = (juce::int64) (beats * 22050.0);

        for (juce::int64 t = 0; t < total; t += 512)
        {
            midi.clear();

            info.timeInSamples = played + t;

            if (kind == Kind::bass)
            {
                bassLine.process (midi, bus, 0.5L, 512, synth, info);
                midi = synth.midi;
            }
            else if (kind == Kind::song)
            {
                song.process (midi, 0.5L, 512, info);
            }
            else
            {
                slices.process (midi, 0.5L, 512, 0, info);
            }

            collect (midi, played + t, events);
        }

        played += total;
        return events;
    }

    static bool hasOff (const std::vector<TimedEvent>& events, int note)
    {
        return std::any_of (events.begin(), events.end(), [note] (const TimedEvent& e) { return ! e.on && e.note == note; });
    }

    const Kind kind;
    corvane::Sample loop { true };
    NoteSequencePlayer slices { "SliceSeq" };
    SampleSynthSequencePlayer bassLine { "SampleSeq" };
    PlaylistSequencePlayer song { "PlaylistSeq" };
    BassSynth synth;
    juce::AudioBuffer<float> bus { 2, 512 };
    juce::MidiBuffer midi;
    juce::int64 played = 0;
};
}

TEST (GridEditsWhilePlaying, ANoteTakenFromUnderThePlayPositionStopsAtTheNextBlock)
{
    struct Case
    {
        const char* what;
        std::function<void (PlayingGrid&, PianoGridNote& sounding, PianoGridNote& later)> edit;
        bool soundingStops;     // the note under the play position gets its note-off now
    };

    const Case cases[] {
        { "the sounding note deleted with a right click",
          [] (PlayingGrid& t, PianoGridNote& n, PianoGridNote&) { t.press (n, { 20, 10 }, rightButton); }, true },
        { "the sounding note dragged up a row and two beats on",
          [] (PlayingGrid& t, PianoGridNote& n, PianoGridNote&)
          {
              t.press (n, { 20, 10 });
              t.drag (n, { 20 + 100, 10 - 23 });
              t.release (n, { 20 + 100, 10 - 23 });
          }, true },
        { "the sounding note shortened to end before the play position",
          [] (PlayingGrid& t, PianoGridNote& n, PianoGridNote&)
          {
              const auto right = n.getWidth() - 3;
              t.press (n, { right, 10 });
              t.drag (n, { 30, 10 });
              t.release (n, { 30, 10 });
          }, true },
        { "the notes moved to other keys, as a new start note of the loop moves them",
          [] (PlayingGrid& t, PianoGridNote&, PianoGridNote&) { t.pattern().transposeNotes (2); }, true },
        { "other notes pasted over them",
          [] (PlayingGrid& t, PianoGridNote&, PianoGridNote&)
          {
              juce::Array<Note> other;
              Note n;
              n.note = t.row();
              n.start = 2.0f;
              n.length = 1.0f;
              n.id = NoteIdCounter::next();
              other.add (n);
              t.pattern().pasteFromNoteArray (other);
          }, true },
        { "their own copy pasted back",
          [] (PlayingGrid& t, PianoGridNote&, PianoGridNote&) { t.pattern().pasteFromNoteArray (t.pattern().makeCopyOfNoteArray()); }, false },
        { "all notes cleared",
          [] (PlayingGrid& t, PianoGridNote&, PianoGridNote&) { t.grid.removeAllNotes (true); }, true },
        { "the sounding note made longer",
          [] (PlayingGrid& t, PianoGridNote& n, PianoGridNote&)
          {
              const auto right = n.getWidth() - 3;
              t.press (n, { right, 10 });
              t.drag (n, { right + 100, 10 });
              t.release (n, { right + 100, 10 });
          }, false },
        { "the sounding note's velocity changed with the wheel",
          [] (PlayingGrid& t, PianoGridNote& n, PianoGridNote&)
          {
              t.grid.selectedItems.selectOnly (&n);
              juce::MouseWheelDetails wheel {};
              wheel.deltaY = -0.2f;
              n.mouseWheelMove (mouseEvent (n, { 10.0f, 10.0f }, {}), wheel);
          }, false },
        { "the pattern made two beats long, its place still on the note",
          [] (PlayingGrid& t, PianoGridNote&, PianoGridNote&) { t.pattern().setLengthInBeats (2.0); }, false },
        { "a later note of the same row deleted",
          [] (PlayingGrid& t, PianoGridNote&, PianoGridNote& later) { t.press (later, { 10, 10 }, rightButton); }, false },
    };

    for (const auto kind : { Kind::slices, Kind::bass, Kind::song })
    {
        for (const auto& c : cases)
        {
            PlayingGrid t (kind);
            const auto what = juce::String (kind == Kind::bass ? "bass: " : kind == Kind::song ? "playlist: " : "slices: ") + c.what;
            const auto key = t.row();
            // A four-beat note, and a later one in the same row.
            auto& sounding = t.draw (0.0f, 4.0f);
            auto& later = t.draw (8.0f, 1.0f);
            t.pattern().setPlay (true, 0);

            const auto before = t.play (1.0);
            ASSERT_EQ (before.size(), 1u) << what;
            ASSERT_TRUE (before[0].on && before[0].note == key) << what;

            c.edit (t, sounding, later);
            const auto next = t.play (512.0 / 22050.0);
            EXPECT_EQ (PlayingGrid::hasOff (next, key), c.soundingStops) << what << ": the block after the edit";
            EXPECT_EQ (t.pattern().heldNotes.contains (key), ! c.soundingStops) << what;
        }
    }
}

// The wheel turned all the way down leaves the quietest note the grid shows, stored as
// shown, and the pattern still plays it: a velocity of 0 would be silent.
TEST (GridEditsWhilePlaying, TheQuietestVelocityTheWheelGivesIsStoredAsShownAndSounds)
{
    for (const auto kind : { Kind::slices, Kind::bass })
    {
        PlayingGrid t (kind);
        const auto what = kind == Kind::bass ? "bass" : "slices";
        auto& n = t.draw (0.0f, 1.0f);
        t.grid.selectedItems.selectOnly (&n);

        juce::MouseWheelDetails wheel {};
        wheel.deltaY = -0.3f;

        for (int i = 0; i < 4; ++i)
            n.mouseWheelMove (mouseEvent (n, { 10.0f, 10.0f }, {}), wheel);

        EXPECT_FLOAT_EQ (n.velocity, PianoGrid::lowestVelocity) << what;
        const auto stored = t.pattern().makeCopyOfNoteArray();
        ASSERT_EQ (stored.size(), 1) << what;
        EXPECT_FLOAT_EQ (stored[0].velocity, n.velocity) << what;

        t.pattern().setPlay (true, 0);
        const auto played = t.play (0.5);
        ASSERT_FALSE (played.empty()) << what;
        EXPECT_TRUE (played[0].on && played[0].note == t.row()) << what;
        EXPECT_GT (played[0].velocity, 0) << what;
    }
}
