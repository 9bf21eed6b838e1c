#include <gtest/gtest.h>
#include <functional>
#include <thread>

#include "PlayerTestSupport.h"
#include "engine/NoteSequencePlayer.h"

using corvane::test::TimedEvent;

namespace
{
/** A slice pattern over a loop whose playable slices are 0..15, played by notes 24..39. */
class SlicePattern  : public ::testing::Test
{
protected:
    SlicePattern()
    {
        loop.startNote = 24;
        loop.startSlice = 0;
        loop.endSlice = 16;
        pattern.loopSample = &loop;
        pattern.setSampleRate (44100.0);
        pattern.bpm = 120.0;
    }

    /** Runs `total` samples in blocks of `blockSize`, returning every note event. */
    std::vector<TimedEvent> run (juce::int64 total, int blockSize, juce::int64 from = 0)
    {
        std::vector<TimedEvent> events;
        auto info = corvane::test::positionAt (120.0);

        for (auto t = from; t < from + total; t += blockSize)
        {
            const auto n = (int) std::min<juce::int64> (blockSize, from + total - t);
            midi.clear();
            lastPosition = pattern.process (midi, 0.5L, n, 0, info);
            corvane::test::collect (midi, t, events);
        }

        return events;
    }

    static int count (const std::vector<TimedEvent>& events, bool on, int note)
    {
        return (int) std::count_if (events.begin(), events.end(),
                                    [=] (const TimedEvent& e) { return e.on == on && e.note == note; });
    }

    corvane::Sample loop { true };
    NoteSequencePlayer pattern { "SliceSeq" };
    juce::MidiBuffer midi;
    double lastPosition = 0.0;
};
}

TEST_F (SlicePattern, OneBeatNoteIsSampleAccurateForEveryBlockSize)
{
    pattern.addNote (24, 0.0f, 1.0f, 0.75f);

    // The note-off goes one sample before the end, unless the end is a block's first
    // sample (22050 = 50 x 441): an event never goes back into an earlier block.
    const std::pair<int, juce::int64> cases[] = { { 32, 22049 }, { 512, 22049 }, { 4096, 22049 },
                                                  { 22049, 22049 }, { 441, 22050 }, { 22050, 22050 } };

    for (const auto& [blockSize, noteOff] : cases)
    {
        pattern.lengthInBeats = 8.0;
        pattern.setPlay (true, 0);
        const auto events = run (44100, blockSize);

        const std::vector<TimedEvent> expected = { { true, 24, 95, 1 }, { false, 24, 95, noteOff } };
        EXPECT_EQ (events, expected) << "block size " << blockSize;
    }
}

TEST_F (SlicePattern, WrapInsideABlockReleasesThenRestarts)
{
    pattern.lengthInBeats = 2.0;                       // 44100 samples, not a multiple of 512
    pattern.addNote (24, 0.0f, 2.0f, 1.0f);            // ends at the pattern end
    pattern.addNote (25, 1.95f, 0.02f, 1.0f);          // in the block that wraps, before the wrap
    pattern.setPlay (true, 0);

    const auto events = run (3 * 44100, 512);

    // Each loop: both notes exactly once, the long one released by the wrap itself.
    EXPECT_EQ (count (events, true, 24), 3);
    EXPECT_EQ (count (events, true, 25), 3);
    EXPECT_EQ (count (events, false, 25), 3);

    const std::vector<TimedEvent> aroundWrap = {
        { true, 25, 127, 42998 }, { false, 25, 127, 43437 },
        { false, 24, 127, 44100 }, { true, 24, 127, 44101 },
    };
    std::vector<TimedEvent> seen;
    std::copy_if (events.begin(), events.end(), std::back_inserter (seen),
                  [] (const TimedEvent& e) { return e.sample > 1000 && e.sample < 45000; });
    EXPECT_EQ (seen, aroundWrap);
}

TEST_F (SlicePattern, PatternShorterThanABlockWrapsSeveralTimes)
{
    pattern.lengthInBeats = 0.25;                      // 5512 samples
    pattern.addNote (24, 0.0f, 0.125f, 0.5f);
    pattern.setPlay (true, 0);

    const auto events = run (4 * 5512, 8192);
    std::vector<juce::int64> ons;

    for (const auto& e : events)
        if (e.on)
            ons.push_back (e.sample);

    EXPECT_EQ (ons, (std::vector<juce::int64> { 1, 5513, 11025, 16537 }));
    EXPECT_EQ (count (events, false, 24), 4);
}

TEST_F (SlicePattern, StopReleasesHeldNotesAtTheNextBlock)
{
    pattern.addNote (24, 0.0f, 4.0f, 0.75f);
    pattern.setPlay (true, 0);
    run (2048, 512);
    EXPECT_EQ (pattern.heldNotes.size(), 1);

    pattern.setPlay (false, -1);
    const auto events = run (1024, 512);
    const std::vector<TimedEvent> expected = { { false, 24, 127, 0 } };
    EXPECT_EQ (events, expected);
    EXPECT_TRUE (pattern.heldNotes.isEmpty());
    EXPECT_EQ (lastPosition, 0.0);
}

TEST_F (SlicePattern, OnlyPlayableSlicesAreSent)
{
    loop.startSlice = 2;
    loop.endSlice = 6;                                  // slices 2..5 play: notes 24..27
    pattern.addNote (23, 0.0f, 0.5f, 0.5f);
    pattern.addNote (24, 0.0f, 0.5f, 0.5f);
    pattern.addNote (27, 0.0f, 0.5f, 0.5f);
    pattern.addNote (28, 0.0f, 0.5f, 0.5f);
    pattern.setPlay (true, 0);

    const auto events = run (44100, 512);
    EXPECT_EQ (count (events, true, 23), 0);
    EXPECT_EQ (count (events, true, 24), 1);
    EXPECT_EQ (count (events, true, 27), 1);
    EXPECT_EQ (count (events, true, 28), 0);

    pattern.loopSample = nullptr;
    pattern.setPlay (true, 0);
    EXPECT_TRUE (run (44100, 512).empty());
}

TEST_F (SlicePattern, HostStartMidPatternCatchesUpAtTheFirstSample)
{
    pattern.addNote (24, 0.0f, 2.0f, 0.75f);            // spans beat 1
    pattern.addNote (25, 1.5f, 0.5f, 0.75f);            // starts later: not caught up
    pattern.startOffset = 22050;                       // beat 1
    pattern.setPlay (true, 0);

    midi.clear();
    auto info = corvane::test::positionAt (120.0, true, 22050);
    pattern.process (midi, 0.5L, 512, 0, info);

    std::vector<TimedEvent> events;
    corvane::test::collect (midi, 0, events);
    const std::vector<TimedEvent> expected = { { true, 24, 95, 0 } };
    EXPECT_EQ (events, expected);
    EXPECT_NEAR (pattern.playPosition.load(), 22050.0 / 44100.0 / (0.5 * 32.0), 1.0e-12);
}

TEST_F (SlicePattern, ShortNoteInsideOneBlockStillSounds)
{
    pattern.addNote (24, 0.5f, 0.01f, 0.75f);          // 220 samples, inside one 4096 block
    pattern.setPlay (true, 0);

    const auto events = run (22050, 4096);
    const std::vector<TimedEvent> expected = { { true, 24, 95, 11026 }, { false, 24, 95, 11244 } };
    EXPECT_EQ (events, expected);
}

TEST_F (SlicePattern, NoTempoOrLengthNeverDividesByZero)
{
    pattern.addNote (24, 0.0f, 1.0f, 0.75f);
    pattern.lengthInBeats = 0.0;
    pattern.setPlay (true, 0);
    EXPECT_EQ (pattern.lengthInSamples.load(), 0);
    EXPECT_TRUE (run (4096, 512).empty());

    pattern.lengthInBeats = 8.0;
    pattern.setPlay (true, 0);
    auto info = corvane::test::positionAt (0.0);
    std::vector<TimedEvent> events;
    juce::int64 blockStart = 0;

    for (auto spb : { std::numeric_limits<long double>::infinity(), 0.0L, -1.0L })
    {
        midi.clear();
        const auto position = pattern.process (midi, spb, 512, 0, info);
        EXPECT_TRUE (std::isfinite (position));
        corvane::test::collect (midi, blockStart, events);
        blockStart += 512;
    }

    // The last usable tempo carries on.
    const std::vector<TimedEvent> expected = { { true, 24, 95, 1 } };
    EXPECT_EQ (events, expected);
    EXPECT_EQ (pattern.secondsPerBeat.load(), 0.5);
}

TEST_F (SlicePattern, GridEditsWhileTheAudioThreadPlaysStayConsistent)
{
    // Meaningful under ThreadSanitizer; in a plain build it checks that every event stays
    // well formed and the held list never overflows while the notes change underneath.
    pattern.lengthInBeats = 1.0;
    pattern.setPlay (true, 0);
    std::atomic<bool> done { false };
    int badEvents = 0;

    std::thread audio ([&]
    {
        juce::MidiBuffer block;
        block.ensureSize (8192);
        auto info = corvane::test::positionAt (120.0, true);

        for (int b = 0; b < 3000; ++b)
        {
            block.clear();
            pattern.process (block, 0.5L, 256, 0, info);

            for (const auto m : block)
                if (m.samplePosition < 0 || m.samplePosition >= 256)
                    ++badEvents;
        }

        done = true;
    });

    juce::XmlElement xml ("SliceSeq");
    xml.setAttribute ("Notes", "24,0,0.5,1,0.5,0,0,1;25,0.25,0.5,1,0.5,0,0,2;26,0.5,0.25,1,0.5,0,0,3");

    for (juce::int64 i = 0; ! done; ++i)
    {
        pattern.noteAdded (24 + (int) (i % 16), (float) (i % 8) * 0.125f, 0.125f, 0.5f, 1000 + i);
        pattern.noteMoved (0, 0.0f, 30, 0.75f, 0.25f, 1000 + i);

        if (i % 50 == 0)
            pattern.updateFromXML (&xml);
        if (i % 97 == 0)
            pattern.heldNotes.clear();
        if (i % 200 == 0)
            pattern.allNotesRemoved();
    }

    audio.join();
    EXPECT_EQ (badEvents, 0);
    EXPECT_LE (pattern.heldNotes.size(), HeldNotes::capacity);
}

TEST_F (SlicePattern, HeldSlicesTheGridTakesAwayAreLetGoAtTheNextBlockAndTheRestPlayOn)
{
    // Two slices held from beat 0 to 4 of an 8-beat pattern; four blocks in, the grid
    // removes one, or moves every note up two keys. What the pattern no longer holds there
    // is let go at the next block; what it still holds ends at its own end; and a note
    // that never sounded sends no note-off at its end (on the shared slice instrument it
    // would cut that key for everyone else).
    struct Case { const char* what; std::function<void (NoteSequencePlayer&, juce::int64)> edit; std::vector<TimedEvent> offs; };
    const Case cases[] = {
        { "one removed", [] (auto& p, auto id) { p.noteRemoved (24, 0.0f, 4.0f, id); },
          { { false, 24, 127, 2048 }, { false, 25, 95, 4 * 22050 - 1 } } },
        { "all moved up", [] (auto& p, auto) { p.transposeNotes (2); },
          { { false, 24, 127, 2048 }, { false, 25, 127, 2048 } } },
    };

    for (const auto& c : cases)
    {
        pattern.allNotesRemoved();
        const auto id = pattern.addNote (24, 0.0f, 4.0f, 0.75f);
        pattern.addNote (25, 0.0f, 4.0f, 0.75f);
        pattern.setPlay (true, 0);
        run (2048, 512);
        c.edit (pattern, id);

        std::vector<TimedEvent> offs;
        for (const auto& e : run (5 * 22050 - 2048, 512, 2048))
            if (! e.on)
                offs.push_back (e);

        EXPECT_EQ (offs, c.offs) << c.what;
        pattern.setPlay (false, -1);
        run (512, 512);
    }
}

TEST_F (SlicePattern, ASliceHeldWhereAShortenedPatternNoLongerReachesIsLetGoAtTheNextBlock)
{
    // A slice held from beat 5 to 7 of 8; in the block from beat 5.48 the pattern becomes
    // 4 beats long and stands at beat 1.48: the slice is let go at the next block and
    // the pattern plays on from there, the short one's wrap sounding nothing twice.
    pattern.lengthInBeats = 8.0;
    pattern.addNote (24, 5.0f, 2.0f, 1.0f);
    pattern.addNote (25, 3.5f, 0.25f, 1.0f);
    pattern.setPlay (true, 0);
    const juce::int64 nextBlock = 237 * 512;
    const auto before = run (nextBlock, 512);
    ASSERT_EQ (count (before, true, 24), 1);

    pattern.setLengthInBeats (4.0);
    const auto after = run (3 * 22050, 512, nextBlock);

    ASSERT_FALSE (after.empty());
    EXPECT_EQ (after[0], (TimedEvent { false, 24, 127, nextBlock }));
    EXPECT_EQ (count (after, false, 24), 1);
    EXPECT_EQ (count (after, true, 25), 1);
}
