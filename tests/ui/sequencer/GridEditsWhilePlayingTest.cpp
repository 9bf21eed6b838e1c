// Notes edited on the grid while their pattern plays, judged by the MIDI the pattern then
// sends: a note taken away from under the play position stops at the next block, as the
// grid shows it gone, not when the pattern next wraps; notes the edit leaves sounding, or
// that never sounded, are left alone.

#include "GridTestSupport.h"
#include "engine/NoteSequencePlayer.h"
#include "engine/PlayerTestSupport.h"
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

/** The grid of the fixture told to a real pattern of 16 beats at 120 BPM: a slice pattern,
    whose loop plays the grid's rows from 61 up, or a bass pattern. */
struct PlayingGrid  : public GridFixture
{
    explicit PlayingGrid (bool bassPattern = false)  : bass (bassPattern)
    {
        loop.startNote = bottomRow;
        loop.startSlice = 0;
        loop.endSlice = 16;
        slices.loopSample = &loop;

        for (auto* p : { static_cast<SequenceData*> (&slices), static_cast<SequenceData*> (&bassLine) })
        {
            p->setSampleRate (44100.0);
            p->bpm = 120.0;
            p->lengthInBeats = 16.0;
            p->gridBeats = 16.0;
        }

        grid.patternListeners.clear();
        grid.patternListeners.add (&pattern());
    }

    SequenceData& pattern()     { return bass ? static_cast<SequenceData&> (bassLine) : slices; }

    void TestBody() override {}

    /** A note drawn on the grid with the mouse: a press at its start, dragged to its end. */
    PianoGridNote& draw (int row, float beat, float length)
    {
        press (grid, { beatX (beat) + 2, rowY (row) });
        drag (grid, { beatX (beat + length) + 2, rowY (row) });
        release (grid, { beatX (beat + length) + 2, rowY (row) });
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

            if (bass)
            {
                bassLine.process (midi, bus, 0.5L, 512, synth, info);
                midi = synth.midi;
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

    const bool bass;
    corvane::Sample loop { true };
    NoteSequencePlayer slices { "SliceSeq" };
    SampleSynthSequencePlayer bassLine { "SampleSeq" };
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
        { "a later note of the same row deleted",
          [] (PlayingGrid& t, PianoGridNote&, PianoGridNote& later) { t.press (later, { 10, 10 }, rightButton); }, false },
    };

    for (const auto bass : { false, true })
    {
        for (const auto& c : cases)
        {
            PlayingGrid t (bass);
            const auto what = juce::String (bass ? "bass: " : "slices: ") + c.what;
            // A four-beat note on row 61, and a later one on the same row.
            auto& sounding = t.draw (61, 0.0f, 4.0f);
            auto& later = t.draw (61, 8.0f, 1.0f);
            t.pattern().setPlay (true, 0);

            const auto before = t.play (1.0);
            ASSERT_EQ (before.size(), 1u) << what;
            ASSERT_TRUE (before[0].on && before[0].note == 61) << what;

            c.edit (t, sounding, later);
            const auto next = t.play (512.0 / 22050.0);
            EXPECT_EQ (PlayingGrid::hasOff (next, 61), c.soundingStops) << what << ": the block after the edit";
            EXPECT_EQ (t.pattern().heldNotes.contains (61), ! c.soundingStops) << what;
        }
    }
}
