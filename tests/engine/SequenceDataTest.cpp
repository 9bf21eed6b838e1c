/*
 * Checks the note patterns: their text and XML forms, their edits, and the play state of the
 * players built on them. Notes go into a pattern by edit, paste or XML and are read back with
 * makeCopyOfNoteArray, so stored order counts as well as content. Note identifiers come from
 * NoteIdCounter, which the tests share and which loading can raise, so expected identifiers are
 * relative to its current value or to a loaded one. Playback tests set a player's fields first,
 * start or stop it, then read the values that this leaves behind. Listeners are locals of a test
 * and are removed before they go out of scope.
 */
#include <gtest/gtest.h>
#include <thread>

#include "TestHelpers.h"
#include "engine/DrumSequencePlayer.h"
#include "engine/NoteIdCounter.h"
#include "engine/NoteSequencePlayer.h"
#include "engine/PlaylistSequencePlayer.h"
#include "engine/SampleSynthSequencePlayer.h"

namespace
{
// The values are stored as given, without the bounds Note::fromString applies. The default
// velocity and pan are the ones fromString gives to text without those fields.
Note makeNote (int number, float start, float length, float velocity = 0.75f, float pan = 0.5f,
               bool reverse = false, bool glide = false, juce::int64 id = 0)
{
    Note n;
    n.note = number;
    n.start = start;
    n.length = length;
    n.velocity = velocity;
    n.pan = pan;
    n.reverse = reverse;
    n.glide = glide;
    n.id = id;
    return n;
}

// The count is a plain int, so this listener suits only changes reported on the test's own thread.
struct CountingListener  : corvane::GenericParameter::Listener
{
    void parametersChanged (corvane::GenericParameter*) override    { ++calls; }
    int calls = 0;
};

// Numbers come in stored order, which need not be start order: loading, pasting and resizing do
// not sort.
std::vector<int> noteNumbers (const SequenceData& p)
{
    std::vector<int> result;

    for (const auto& n : p.makeCopyOfNoteArray())
        result.push_back (n.note);

    return result;
}
}

//==============================================================================
TEST (NoteText, WritesEightFieldsAndReadsThemBack)
{
    // Every fraction here is exact in binary, so the eight decimals hold no rounding and the whole
    // text can be compared.
    const auto n = makeNote (61, 1.5f, 0.25f, 0.75f, 0.125f, true, false, -7);
    EXPECT_EQ (n.toString(), "61,1.50000000,0.25000000,0.75000000,0.12500000,1,0,-7");

    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so an identifier read through a
    // double would come back one lower. 3.1f and 0.33333334f are not round in decimal and show
    // that eight decimals bring back the same float.
    const Note cases[] = {
        Note(),
        makeNote (0, 0.0f, 0.0f, 0.0f, 0.0f),
        makeNote (127, 299.9375f, 4.0625f, 1.0f, 1.0f, true, true, 9007199254740993LL),
        makeNote (-12, 3.1f, 0.33333334f, 0.4f, 0.6f, false, true, -1),
    };

    for (const auto& c : cases)
    {
        const auto back = Note::fromString (c.toString());
        ASSERT_TRUE (back.has_value()) << c.toString();
        EXPECT_EQ (*back, c) << c.toString();
    }
}

TEST (NoteText, ShortOrDamagedPiecesReadSafely)
{
    struct Case { const char* text; bool accepted; int note; float start, length, velocity, pan; bool glide; juce::int64 id; };
    // Missing fields read as start 0, length 0, velocity 0.75, pan 0.5 and identifier 0. Finite
    // values out of range are clamped, so "-3,-1,7,-2" gives 0, 0, 1, 0, while nan and inf fall
    // back to the defaults. Only a piece without a readable key is refused; 150 stays, although
    // MIDI keys end at 127.
    const Case cases[] = {
        { "62",                               true, 62, 0.0f, 0.0f, 0.75f, 0.5f, false, 0 },
        { "62,1.5",                           true, 62, 1.5f, 0.0f, 0.75f, 0.5f, false, 0 },
        { "62,1.5,2,0.25,0.1,0,1",            true, 62, 1.5f, 2.0f, 0.25f, 0.1f, true, 0 },
        { "62,-3,-1,7,-2,0,0,5",              true, 62, 0.0f, 0.0f, 1.0f, 0.0f, false, 5 },
        { "62,nan,inf,nan,inf,0,0,1",         true, 62, 0.0f, 0.0f, 0.75f, 0.5f, false, 1 },
        // Keys at the integer limits, or longer than any integer, are bounded: the slice
        // player adds the loop's start note and range to them on the audio thread.
        { "-2147483648,1,1,1",                true, Note::lowestKey, 1.0f, 1.0f, 1.0f, 0.5f, false, 0 },
        { "2147483647,1,1,1",                 true, Note::highestKey, 1.0f, 1.0f, 1.0f, 0.5f, false, 0 },
        { "-99999999999999999999999,0,1",     true, Note::lowestKey, 0.0f, 1.0f, 0.75f, 0.5f, false, 0 },
        { "1e999,0,1",                        true, 0, 0.0f, 1.0f, 0.75f, 0.5f, false, 0 },
        { "150,0,1",                          true, 150, 0.0f, 1.0f, 0.75f, 0.5f, false, 0 },
        { "abc,1,2",                          false, 0, 0, 0, 0, 0, false, 0 },
        { "",                                 false, 0, 0, 0, 0, 0, false, 0 },
    };

    for (const auto& c : cases)
    {
        const auto n = Note::fromString (c.text);
        ASSERT_EQ (n.has_value(), c.accepted) << c.text;

        // A refused piece gives an empty optional, which must not be dereferenced below.
        if (! c.accepted)
            continue;

        EXPECT_EQ (n->note, c.note) << c.text;
        EXPECT_FLOAT_EQ (n->start, c.start) << c.text;
        EXPECT_FLOAT_EQ (n->length, c.length) << c.text;
        EXPECT_FLOAT_EQ (n->velocity, c.velocity) << c.text;
        EXPECT_FLOAT_EQ (n->pan, c.pan) << c.text;
        EXPECT_EQ (n->glide, c.glide) << c.text;
        EXPECT_EQ (n->id, c.id) << c.text;
    }
}

//==============================================================================
TEST (PatternXml, EveryPatternRoundTripsUnderItsName)
{
    std::vector<std::unique_ptr<SequenceData>> patterns;

    for (auto name : { "SliceSeq", "SliceSeq2", "SliceSeq3", "SliceSeq4" })
        patterns.push_back (std::make_unique<NoteSequencePlayer> (name));
    for (auto name : { "DrumSeq", "DrumSeq2", "DrumSeq3", "DrumSeq4" })
        patterns.push_back (std::make_unique<DrumSequencePlayer> (name));
    // The numbering is uneven here: SampleSeq is followed by Sampler2. These names become XML
    // tags, so a renamed pattern would no longer match the tag in a saved preset.
    for (auto name : { "SampleSeq", "Sampler2", "Sampler3", "Sampler4" })
        patterns.push_back (std::make_unique<SampleSynthSequencePlayer> (name));
    patterns.push_back (std::make_unique<PlaylistSequencePlayer> ("playlist"));

    // Shifts the keys and the first identifier for each pattern, so no two patterns hold the same
    // notes.
    int k = 0;

    for (auto& p : patterns)
    {
        juce::Array<Note> notes;
        notes.add (makeNote (k, 0.0f, 1.0f, 0.5f, 0.25f, false, false, 100 + k));
        // This note and the next both start at 0.5, and the identifiers are out of order, so the
        // comparison below also shows that equal starts keep their places.
        notes.add (makeNote (k + 1, 0.5f, 0.25f, 1.0f, 0.75f, true, true, -3));
        notes.add (makeNote (k + 2, 0.5f, 2.0f, 0.0f, 0.5f, false, false, 7));
        p->pasteFromNoteArray (notes);

        const auto xml = p->getAsXML();
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), p->name);

        // Through text, as a preset file holds it.
        const auto reparsed = juce::parseXML (xml->toString());
        ASSERT_NE (reparsed, nullptr);

        // Emptied first, so the notes compared below can come only from the XML, and before the
        // listener is added, so that its count covers the load alone.
        p->allNotesRemoved();
        CountingListener listener;
        p->addListener (&listener);
        p->updateFromXML (reparsed.get());
        // The pattern lives on in the vector after this pass, while the listener ends with it.
        p->removeListener (&listener);

        EXPECT_EQ (p->makeCopyOfNoteArray(), notes) << p->name;
        // Three notes arrive with one notification, not one for each note.
        EXPECT_EQ (listener.calls, 1);
        ++k;
    }
}

TEST (PatternXml, NothingReadableLeavesTheNotes)
{
    NoteSequencePlayer p ("SliceSeq");
    p.addNote (60, 0.0f, 1.0f, 0.5f);
    p.addNote (62, 1.0f, 1.0f, 0.5f);
    const auto before = p.makeCopyOfNoteArray();

    CountingListener listener;
    p.addListener (&listener);

    juce::XmlElement empty ("SliceSeq");
    empty.setAttribute ("Notes", "");
    juce::XmlElement missing ("SliceSeq");
    juce::XmlElement garbage ("SliceSeq");
    garbage.setAttribute ("Notes", "x;;y,1,2;");

    // The cast gives the list a single element type; a bare nullptr would not let it be deduced.
    for (auto* e : { &empty, &missing, &garbage, (juce::XmlElement*) nullptr })
        p.updateFromXML (e);

    // An unreadable load must change nothing and tell nobody, or a damaged preset would wipe the
    // pattern.
    EXPECT_EQ (p.makeCopyOfNoteArray(), before);
    EXPECT_EQ (listener.calls, 0);

    // Text order is kept, and a readable piece among damaged ones is enough.
    juce::XmlElement mixed ("SliceSeq");
    // 70 starts at beat 2 and 65 at beat 0, yet 70 stays first.
    mixed.setAttribute ("Notes", "70,2,1,0.5,0.5,0,0,1;junk;65,0,1,0.5,0.5,0,0,2;");
    p.updateFromXML (&mixed);
    EXPECT_EQ (noteNumbers (p), (std::vector<int> { 70, 65 }));
    p.removeListener (&listener);
}

//==============================================================================
TEST (NoteIdentifiers, NewNotesTakeTheNextValueAndLoadsRaiseTheCounter)
{
    NoteSequencePlayer p ("SliceSeq");

    const auto first = p.addNote (60, 0.0f, 1.0f, 0.5f);
    const auto second = p.addNote (61, 0.0f, 1.0f, 0.5f);
    EXPECT_EQ (second, first + 1);
    EXPECT_EQ (NoteIdCounter::current(), second);

    // Counted from the current value, since earlier tests may have raised the counter and a fixed
    // number could lie below it.
    const auto loadedId = NoteIdCounter::current() + 1000000;
    juce::XmlElement e ("SliceSeq");
    e.setAttribute ("Notes", makeNote (60, 0.0f, 1.0f, 0.5f, 0.5f, false, false, loadedId).toString());
    p.updateFromXML (&e);
    EXPECT_EQ (NoteIdCounter::current(), loadedId);
    EXPECT_EQ (p.addNote (62, 1.0f, 1.0f, 0.5f), loadedId + 1);

    // A smaller identifier never lowers it.
    e.setAttribute ("Notes", makeNote (60, 0.0f, 1.0f, 0.5f, 0.5f, false, false, 3).toString());
    p.updateFromXML (&e);
    // The load set the counter to loadedId, addNote took loadedId + 1, and reading 3 left it
    // there, so the next value is loadedId + 2.
    EXPECT_EQ (NoteIdCounter::next(), loadedId + 2);
}

// A saved state may hold any identifier: one at the integer limit made the next new note's
// identifier overflow. Read bounded, every later note still counts on above the loaded ones.
TEST (NoteIdentifiers, IdentifiersPastTheirBoundAreReadBoundedAndNewNotesCountOnAboveThem)
{
    struct Case { const char* text; juce::int64 read; };
    // The first text is the largest 64-bit integer, to which one cannot be added. The bound is the
    // same on both sides of zero, and values within it, such as 2^53 + 1, are kept to the last
    // digit.
    const Case cases[] = {
        { "9223372036854775807",        Note::maximumId },
        { "99999999999999999999999999", Note::maximumId },
        { "1e300",                      Note::maximumId },
        { "-9223372036854775808",       -Note::maximumId },
        { "nan",                        0 },
        { "9007199254740993",           9007199254740993LL },
        { "-7",                         -7 },
    };

    NoteSequencePlayer p ("SliceSeq");
    juce::StringArray notes;

    for (const auto& c : cases)
    {
        const auto n = Note::fromString ("60,0,1,0.5,0.5,0,0," + juce::String (c.text));
        ASSERT_TRUE (n.has_value()) << c.text;
        EXPECT_EQ (n->id, c.read) << c.text;
        notes.add (juce::String ("60,0,1,0.5,0.5,0,0,") + c.text);
    }

    juce::XmlElement e ("SliceSeq");
    e.setAttribute ("Notes", notes.joinIntoString (";"));
    p.updateFromXML (&e);
    // The first three pieces all read as Note::maximumId, so the full count also shows that notes
    // sharing an identifier are not merged.
    ASSERT_EQ (p.getNumNotes(), (int) std::size (cases));

    // Saved and read again, the pattern keeps the bounded identifiers as they are.
    auto saved = p.getAsXML();
    NoteSequencePlayer again ("SliceSeq");
    again.updateFromXML (saved.get());
    EXPECT_EQ (again.makeCopyOfNoteArray(), p.makeCopyOfNoteArray());

    const auto added = p.addNote (62, 1.0f, 1.0f, 0.5f);
    // The bound applies to identifiers read from text, not to those handed out. The counter stays
    // this high for the tests that run afterwards in the same process.
    EXPECT_GT (added, Note::maximumId);
    EXPECT_GT (p.addNote (63, 1.0f, 1.0f, 0.5f), added);
}

//==============================================================================
TEST (PatternEdits, KeepStartOrderAsTheGridEdits)
{
    NoteSequencePlayer p ("SliceSeq");
    p.noteAdded (60, 1.0f, 1.0f, 0.5f, 1);
    p.noteAdded (61, 0.0f, 1.0f, 0.5f, 2);
    p.noteAdded (62, 1.0f, 1.0f, 0.5f, 3);     // equal start: after the earlier one
    p.glideNoteAdded (63, 0.5f, 1.0f, 0.5f, 4);
    EXPECT_EQ (noteNumbers (p), (std::vector<int> { 61, 63, 60, 62 }));
    EXPECT_TRUE (p.makeCopyOfNoteArray()[1].glide);
    EXPECT_EQ (p.makeCopyOfNoteArray()[1].pan, 0.5f);

    p.noteResized (60, 3.0f, 2.0f, 1);       // no re-sort
    // Note 60 now starts at 3 but still stands before 62, which starts at 1: after a resize the
    // array may be out of start order until something sorts it.
    EXPECT_EQ (noteNumbers (p), (std::vector<int> { 61, 63, 60, 62 }));

    p.noteMoved (61, 0.0f, 65, 2.0f, 0.5f, 2);  // re-sorts the whole array
    // The starts are now 0.5 for 63, 1 for 62, 2 for the moved note (61 become 65) and 3 for 60,
    // whose place only now follows its resize.
    EXPECT_EQ (noteNumbers (p), (std::vector<int> { 63, 62, 65, 60 }));

    // Key 0 matches no note here, so these edits find their note by identifier alone; 3 belongs to
    // note 62, now at index 1.
    p.noteChangeVelocity (0, 0.0f, 0.0f, 0.2f, 3);
    p.noteChangePan (0, 0.0f, 0.0f, 0.9f, 3);
    p.reverseNoteChange (true, 3);
    const auto edited = p.makeCopyOfNoteArray()[1];
    EXPECT_FLOAT_EQ (edited.velocity, 0.2f);
    EXPECT_FLOAT_EQ (edited.pan, 0.9f);
    EXPECT_TRUE (edited.reverse);

    p.noteRemoved (99, 0.0f, 0.0f, 3);       // identifier with another note number: kept
    EXPECT_EQ (p.getNumNotes(), 4);
    // The zero start and length do not match the note's own 1 and 1, so removal needs just the key
    // and the identifier to agree.
    p.noteRemoved (62, 0.0f, 0.0f, 3);
    EXPECT_EQ (noteNumbers (p), (std::vector<int> { 63, 65, 60 }));

    // Paste takes the array as it is, unsorted and with its identifiers.
    juce::Array<Note> clip;
    clip.add (makeNote (1, 4.0f, 1.0f, 0.5f, 0.5f, false, false, 11));
    clip.add (makeNote (2, 0.0f, 1.0f, 0.5f, 0.5f, false, false, 12));
    p.pasteFromNoteArray (clip);
    EXPECT_EQ (p.makeCopyOfNoteArray(), clip);

    p.allNotesRemoved();
    EXPECT_EQ (p.getNumNotes(), 0);
}

//==============================================================================
TEST (PatternPlayback, LengthInSamplesNeverDividesByZero)
{
    struct Case { double bpm, beats, rate, sampleRate; juce::int64 expected; };
    // The length is beats * 60 / bpm * rate * sampleRate: 8 beats at 120 BPM last 4 s, so 176,400
    // samples at 44,100 Hz, and at rate 2 and 48,000 Hz 4 * 2 * 48,000 = 384,000. Zero beats or a
    // zero rate give length 0.
    const Case cases[] = {
        { 120.0, 8.0, 1.0, 44100.0, 176400 },
        { 120.0, 8.0, 2.0, 48000.0, 384000 },
        { 90.0, 16.0, 1.0, 44100.0, 470400 },
        { 120.0, 0.0, 1.0, 44100.0, 0 },
        { 120.0, 8.0, 0.0, 44100.0, 0 },
    };

    for (const auto& c : cases)
    {
        // A new player for each case, so no length is left over from the one before.
        NoteSequencePlayer p ("SliceSeq");
        p.bpm = c.bpm;
        p.lengthInBeats = c.beats;
        p.rate = c.rate;
        p.setSampleRate (c.sampleRate);
        p.setPlay (true, 0);
        EXPECT_EQ (p.lengthInSamples.load(), c.expected) << c.bpm << " " << c.beats;
    }

    // A block with tempo 0 keeps the last usable tempo, so the next start still has a length.
    NoteSequencePlayer p ("SliceSeq");
    juce::MidiBuffer midi;
    juce::AudioPlayHead::CurrentPositionInfo info;
    info.bpm = 0.0;
    // Infinity is what dividing a positive number by the zero tempo gives, so the block carries
    // both.
    p.process (midi, std::numeric_limits<long double>::infinity(), 512, 0, info);
    p.setPlay (true, 0);
    // The same length as the first case above, here from a new player's own settings.
    EXPECT_EQ (p.lengthInSamples.load(), 176400);
}

TEST (PatternPlayback, StartCopiesTheStartOffsetAndKeyStopOpensTheWindow)
{
    DrumSequencePlayer p ("DrumSeq");
    p.startOffset = 300;
    p.setPlay (true, 5);
    EXPECT_TRUE (p.playing);
    EXPECT_EQ (p.samplesPlayed.load(), 300);
    EXPECT_EQ (p.triggerPosition.load(), 5);

    // A leftover count, so the zero below can only come from the key stop.
    p.keyStopSamples = 77;
    p.setPlayFromKey (false, 12);
    EXPECT_FALSE (p.playing);
    EXPECT_TRUE (p.keyStopWindow);
    EXPECT_EQ (p.keyStopSamples.load(), 0);
    EXPECT_FALSE (p.keyTriggered);

    p.setPlayFromKey (true, 3);
    EXPECT_TRUE (p.keyTriggered);
    EXPECT_FALSE (p.keyStopWindow);
}

namespace
{
struct RecordingPlayListener  : SequenceData::PlayListener
{
    void playStateChanged (bool isPlaying, int index) override
    {
        // Once false it stays false, so a single call on a wrong thread shows at the end. The
        // vector has no lock and relies on the same rule.
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        states.push_back (isPlaying);
        lastIndex = index;
    }

    std::vector<bool> states;
    int lastIndex = -1;
    bool onMessageThread = true;
};
}

TEST (PatternPlayback, PlayListenersHearOnTheMessageThreadOnly)
{
    NoteSequencePlayer p ("SliceSeq");
    p.patternIndex = 3;
    RecordingPlayListener a, b;
    p.addPlayListener (&a);
    p.addPlayListener (&b);

    p.setPlay (true, 0);                         // message thread: told at once, in order
    ASSERT_EQ (a.states, std::vector<bool> { true });
    EXPECT_EQ (b.states, std::vector<bool> { true });
    EXPECT_EQ (a.lastIndex, 3);

    std::thread audio ([&p] { p.setPlayFromKey (false, 10); });
    audio.join();
    // The thread has been joined, but the message loop has not run since, so its news is still
    // waiting to be delivered.
    EXPECT_EQ (a.states.size(), 1u);             // nothing from the other thread itself

    // Running the message loop delivers the stop; both listeners are awaited, as each must hear
    // it.
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return a.states.size() == 2 && b.states.size() == 2; }));
    EXPECT_FALSE (a.states.back());
    EXPECT_TRUE (a.onMessageThread);
    EXPECT_TRUE (b.onMessageThread);

    p.removePlayListener (&a);
    p.setPlay (true, 0);
    // The removed listener stays at two calls, while the other goes on to three.
    EXPECT_EQ (a.states.size(), 2u);
    EXPECT_EQ (b.states.size(), 3u);
    p.removePlayListener (&b);
}

TEST (PatternPlayback, GridPositionIsRecorded)
{
    NoteSequencePlayer p ("SliceSeq");
    p.secondsPerBeat = 0.5;
    p.playingPositionChanged (0.25f);
    // At 0.5 s a beat, 4 s is 8 beats for a position of 0.25; at 44,100 Hz that is 176,400
    // samples.
    EXPECT_DOUBLE_EQ (p.gridPositionSeconds, 4.0);
    EXPECT_EQ (p.gridPositionSamples, 176400);
}

// Note positions are rounded without switching the FPU's rounding mode; the results must be
// exactly those of std::floor and std::nearbyint, halves, negatives and values a hair below
// an integer included.
TEST (PatternPlayback, NotePositionsRoundExactlyAsFloorAndNearbyint)
{
    // The last pair sits at 2^62 in size, still inside a 64-bit integer. Where long double is no
    // wider than double, the added 0.75 is rounded away and that case becomes a whole number.
    const long double values[] = {
        0.0L, -0.0L, 0.5L, 1.5L, 2.5L, -0.5L, -1.5L, -2.5L, 1.0e-6L, -1.0e-30L,
        std::nextafter (3.0L, 0.0L), std::nextafter (-3.0L, 0.0L), std::nextafter (3.0L, 4.0L),
        5759999.5L, 5760000.4999999L, 2880000.0L * 1.5L + 1.5e-8L, 1.0e15L + 0.5L,
        4.611686018427387904e18L, -4.611686018427387904e18L + 0.75L,
    };

    for (const auto x : values)
    {
        SCOPED_TRACE ((double) x);
        // Floor goes down, not towards zero: -0.5 gives -1 where a plain cast gives 0, and even
        // -1.0e-30 gives -1.
        EXPECT_EQ (SequenceData::floorToInt64 (x), (juce::int64) std::floor (x));
        // In the default rounding mode halves go to the even neighbour: 0.5 gives 0, while 1.5 and
        // 2.5 both give 2.
        EXPECT_EQ (SequenceData::nearestInt64 (x), (juce::int64) std::nearbyint (x));
    }
}
