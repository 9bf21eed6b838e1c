/*
 * Drives a playlist player block by block with a simulated transport and compares the note events
 * it writes with exact sample positions. The fixture fills the player's table with real pattern
 * players, and run() clears the shared MIDI buffer, processes one block and collects its events on
 * a single running timeline. At 44100 Hz and 120 bpm a beat lasts 22050 samples, and the expected
 * positions are built on that.
 */
#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "engine/NoteSequencePlayer.h"
#include "engine/PlaylistSequencePlayer.h"

using corvane::test::TimedEvent;

namespace
{
class Playlist  : public ::testing::Test
{
protected:
    Playlist()
    {
        for (int k = 0; k < PlaylistSequencePlayer::numPatterns; ++k)
        {
            patterns.push_back (std::make_unique<NoteSequencePlayer> ("p" + juce::String (k)));
            playlist.patternTable[(size_t) k] = patterns.back().get();
        }

        playlist.setSampleRate (44100.0);
        playlist.lengthInBeats = 16.0;
        playlist.noteOffset = 36;
    }

    /** Runs the transport from `from` for `total` samples. */
    std::vector<TimedEvent> run (juce::int64 from, juce::int64 total, int blockSize = 512)
    {
        std::vector<TimedEvent> events;

        for (auto t = from; t < from + total; t += blockSize)
        {
            // The last block is cut to what remains: 88712 samples make 173 blocks of 512 and one
            // of 136.
            const auto n = (int) std::min<juce::int64> (blockSize, from + total - t);
            midi.clear();
            playlist.process (midi, 0.5L, n, corvane::test::positionAt (120.0, true, t));
            corvane::test::collect (midi, t, events);
        }

        return events;
    }

    // Declared before the playlist and so destroyed after it, which keeps the table's raw pointers
    // valid while the playlist exists.
    std::vector<std::unique_ptr<NoteSequencePlayer>> patterns;
    PlaylistSequencePlayer playlist { "playlist" };
    juce::MidiBuffer midi;
};
}

TEST_F (Playlist, NotesBecomeTriggerKeysAndSlotsOutsideTheTableAreIgnored)
{
    playlist.addNote (0, 0.0f, 4.0f, 1.0f);
    playlist.addNote (5, 2.0f, 2.0f, 1.0f);
    playlist.addNote (12, 0.0f, 4.0f, 1.0f);
    playlist.addNote (-1, 1.0f, 4.0f, 1.0f);
    playlist.setPlay (true, -1);

    const auto events = run (0, 4 * 22050 + 512);
    // Offset 36 turns notes 0 and 5 into keys 36 and 41. Beat 2 starts at 44100, and both keys are
    // released one sample before beat 4 at 88200.
    const std::vector<TimedEvent> expected = {
        { true, 36, 127, 1 }, { true, 41, 127, 44101 }, { false, 36, 127, 88199 }, { false, 41, 127, 88199 },
    };
    EXPECT_EQ (events, expected);
    EXPECT_GT (playlist.playPosition.load(), 0.0);
}

TEST_F (Playlist, CatchUpStartsTheNamedPatternsWhereTheyWouldBe)
{
    playlist.addNote (0, 0.0f, 4.0f, 1.0f);
    playlist.addNote (12, 0.0f, 8.0f, 1.0f);       // names no pattern: no key, no table access
    playlist.addNote (3, 4.0f, 4.0f, 1.0f);
    playlist.setPlay (true, -1);

    midi.clear();
    // The block starts on beat 3, inside the note of pattern 0 and one beat before that of pattern
    // 3, so only pattern 0 gets an offset, 66150 samples.
    playlist.process (midi, 0.5L, 512, corvane::test::positionAt (120.0, true, 3 * 22050));

    std::vector<TimedEvent> events;
    corvane::test::collect (midi, 0, events);
    const std::vector<TimedEvent> expected = { { true, 36, 127, 0 } };
    EXPECT_EQ (events, expected);
    EXPECT_EQ (patterns[0]->startOffset.load(), 3 * 22050);
    EXPECT_TRUE (patterns[0]->catchUp);
    EXPECT_EQ (patterns[3]->startOffset.load(), 0);
    EXPECT_FALSE (patterns[3]->catchUp);
}

TEST_F (Playlist, WithoutLengthItIdlesAndWithoutLoopItEndsOnce)
{
    playlist.addNote (0, 0.0f, 8.0f, 1.0f);

    playlist.lengthInBeats = 0.0;                    // started with no length: no division
    playlist.setPlay (true, -1);
    EXPECT_TRUE (run (0, 4096).empty());
    EXPECT_EQ (playlist.playPosition.load(), 0.0);

    playlist.lengthInBeats = 4.0;
    playlist.loop = false;
    playlist.setPlay (true, -1);
    // Twelve beats cover the four-beat playlist three times, yet one pair of events is expected,
    // and the eight-beat note is cut at the playlist's end, 88200.
    const auto events = run (0, 3 * 88200);
    const std::vector<TimedEvent> expected = { { true, 36, 127, 1 }, { false, 36, 127, 88200 } };
    EXPECT_EQ (events, expected);
}
