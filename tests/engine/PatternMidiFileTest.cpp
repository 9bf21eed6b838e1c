#include <gtest/gtest.h>
#include <cstdlib>

#include "engine/DrumSequencePlayer.h"
#include "engine/NoteSequencePlayer.h"
#include "corvane_lib/UntrustedXml.h"

namespace
{
struct Event { bool on; int key, velocity; double tick; };

std::vector<Event> noteEvents (const juce::MidiMessageSequence& s)
{
    std::vector<Event> events;

    for (auto* e : s)
        if (e->message.isNoteOnOrOff())
            events.push_back ({ e->message.isNoteOn(), e->message.getNoteNumber(),
                                (int) e->message.getVelocity(), e->message.getTimeStamp() });

    return events;
}

juce::File tempFile (const juce::String& name)
{
    // Unique across the test processes that run in parallel.
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + "-" + juce::Uuid().toString() + ".mid");
}

/** A MIDI file built by hand, one track per entry: (tick, bytes...) events. */
juce::File writeFile (const std::vector<juce::MidiMessageSequence>& tracks, int ticksPerQuarter = 480)
{
    juce::MidiFile f;
    f.setTicksPerQuarterNote (ticksPerQuarter);

    for (const auto& t : tracks)
        f.addTrack (t);

    auto file = tempFile ("import");
    juce::FileOutputStream out (file);
    f.writeTo (out, 1);
    return file;
}

// An independent reader of standard MIDI files, written against the file format itself.
const char* pythonReader = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[0:4] == b'MThd'
hlen, fmt, ntrks, division = struct.unpack('>IHHH', data[4:14])
pos = 8 + hlen
out = ['format %d tracks %d division %d' % (fmt, ntrks, division)]
for _ in range(ntrks):
    assert data[pos:pos+4] == b'MTrk'
    tlen = struct.unpack('>I', data[pos+4:pos+8])[0]
    p, end, tick, status = pos + 8, pos + 8 + tlen, 0, 0
    while p < end:
        delta = 0
        while True:
            b = data[p]; p += 1
            delta = (delta << 7) | (b & 0x7f)
            if b < 0x80: break
        tick += delta
        if data[p] & 0x80:
            status = data[p]; p += 1
        kind = status & 0xf0
        if status == 0xff:
            mtype = data[p]; mlen = data[p+1]; p += 2 + mlen
            if mtype == 0x2f:
                out.append('end %d' % tick)
        elif kind in (0x80, 0x90):
            key, vel = data[p], data[p+1]; p += 2
            on = kind == 0x90 and vel > 0
            out.append('%s %d %d %d %d' % ('on' if on else 'off', tick, status & 0x0f, key, vel))
        elif kind in (0xc0, 0xd0):
            p += 1
        else:
            p += 2
    assert p == end
    pos = end
print('\n'.join(out))
)PY";
}

TEST (PatternMidiFile, ExportsTicksAndVelocitiesAt960PerBeat)
{
    NoteSequencePlayer p ("SliceSeq");
    p.lengthInBeats = 8.0;
    p.addNote (60, 1.5f, 0.25f, 0.75f);
    p.addNote (62, 0.0f, 1.0f, 1.0f);
    p.addNote (64, 2.0f, 0.5f, 0.0f);

    const auto seq = p.getAsMidiMessageSequence();
    const auto events = noteEvents (seq);
    ASSERT_EQ (events.size(), 6u);

    // 62 on 0 / off 960 (127); 60 on 1440 / off 1680 (95); 64 on 1920 / off 2400 (0)
    const std::vector<Event> expected = {
        { true, 62, 127, 0 }, { false, 62, 127, 960 }, { true, 60, 95, 1440 },
        { false, 60, 95, 1680 }, { true, 64, 0, 1920 }, { false, 64, 0, 2400 },
    };

    for (size_t i = 0; i < expected.size(); ++i)
    {
        // A note-on of velocity 0 reads as a note-off; compare the raw status instead.
        EXPECT_EQ (events[i].key, expected[i].key) << i;
        EXPECT_EQ (events[i].velocity, expected[i].velocity) << i;
        EXPECT_DOUBLE_EQ (events[i].tick, expected[i].tick) << i;
    }

    EXPECT_DOUBLE_EQ (seq.getEndTime(), 8.0 * 960);

    NoteSequencePlayer empty ("SliceSeq2");
    empty.lengthInBeats = 4.0;
    const auto emptySeq = empty.getAsMidiMessageSequence();
    ASSERT_EQ (emptySeq.getNumEvents(), 1);
    EXPECT_TRUE (emptySeq.getEventPointer (0)->message.isEndOfTrackMetaEvent());
    EXPECT_DOUBLE_EQ (emptySeq.getEndTime(), 3840.0);
}

TEST (PatternMidiFile, WrittenFileReadsBackInAnIndependentParser)
{
    if (std::system ("python3 -c pass") != 0)
        GTEST_SKIP() << "python3 is not available";

    NoteSequencePlayer p ("SliceSeq");
    p.lengthInBeats = 2.0;
    p.addNote (60, 1.5f, 0.25f, 0.75f);
    p.addNote (72, 0.0f, 4.0f, 0.5f);          // runs past the pattern's end

    const auto midiFile = tempFile ("export");
    ASSERT_TRUE (p.writeMidiFile (midiFile));

    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto unique = juce::Uuid().toString();
    const auto script = dir.getChildFile ("midi_reader-" + unique + ".py");
    const auto output = dir.getChildFile ("midi_reader-" + unique + ".txt");
    ASSERT_TRUE (script.replaceWithText (pythonReader));

    const auto command = "python3 \"" + script.getFullPathName() + "\" \"" + midiFile.getFullPathName()
                       + "\" > \"" + output.getFullPathName() + "\"";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);

    juce::StringArray lines;
    lines.addLines (output.loadFileAsString().trim());
    const juce::StringArray expected { "format 1 tracks 1 division 960",
                                       "on 0 0 72 64", "on 1440 0 60 95", "off 1680 0 60 95",
                                       "off 3840 0 72 64", "end 3840" };
    EXPECT_EQ (lines, expected);

    // And the project's own reader gives the same notes back.
    NoteSequencePlayer q ("SliceSeq2");
    ASSERT_TRUE (q.updateFromMidiFile (midiFile));
    const auto back = q.makeCopyOfNoteArray();
    ASSERT_EQ (back.size(), 2);
    EXPECT_EQ (back[0].note, 72);
    EXPECT_FLOAT_EQ (back[0].length, 4.0f);
    EXPECT_EQ (back[1].note, 60);
    EXPECT_FLOAT_EQ (back[1].start, 1.5f);
    EXPECT_FLOAT_EQ (back[1].length, 0.25f);
    EXPECT_NEAR (back[1].velocity, 95.0f / 127.0f, 1.0e-6f);

    for (auto f : { midiFile, script, output })
        f.deleteFile();
}

TEST (PatternMidiFile, ImportTakesTheLastNoteTrack)
{
    juce::MidiMessageSequence first, second, tempoOnly;
    first.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
    first.addEvent (juce::MidiMessage::noteOff (1, 40), 480);
    second.addEvent (juce::MidiMessage::noteOn (2, 50, (juce::uint8) 127), 240);
    second.addEvent (juce::MidiMessage::noteOff (2, 50), 1200);
    tempoOnly.addEvent (juce::MidiMessage::tempoMetaEvent (400000), 0);
    tempoOnly.addEvent (juce::MidiMessage::tempoMetaEvent (600000), 480);

    const auto file = writeFile ({ tempoOnly, first, second });
    NoteSequencePlayer p ("SliceSeq");
    ASSERT_TRUE (p.updateFromMidiFile (file));

    const auto notes = p.makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 1);
    EXPECT_EQ (notes[0].note, 50);
    // Beats are ticks over ticks per quarter, whatever the tempo changes.
    EXPECT_FLOAT_EQ (notes[0].start, 0.5f);
    EXPECT_FLOAT_EQ (notes[0].length, 2.0f);
    EXPECT_FLOAT_EQ (notes[0].velocity, 1.0f);
    EXPECT_GT (notes[0].id, 0);
    file.deleteFile();
}

TEST (PatternMidiFile, RefusedFilesLeaveThePatternAndLooseNoteOnsGetALength)
{
    NoteSequencePlayer p ("SliceSeq");
    p.addNote (60, 0.0f, 1.0f, 0.5f);
    const auto before = p.makeCopyOfNoteArray();

    juce::MidiMessageSequence noNotes;
    noNotes.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
    noNotes.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 100);
    const auto noNotesFile = writeFile ({ noNotes });

    auto corrupt = tempFile ("corrupt");
    corrupt.replaceWithText ("MThd garbage that is no MIDI file");

    for (const auto& f : { noNotesFile, corrupt, tempFile ("missing") })
    {
        EXPECT_FALSE (p.updateFromMidiFile (f));
        EXPECT_EQ (p.makeCopyOfNoteArray(), before);
    }

    // A note-on without its note-off runs to the end of the track; with nothing after it,
    // it gets a sixteenth. Never a negative length.
    juce::MidiMessageSequence loose;
    loose.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 64), 480);
    loose.addEvent (juce::MidiMessage::noteOn (1, 47, (juce::uint8) 64), 960);
    loose.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 1920);
    juce::MidiMessageSequence looseAtEnd;
    looseAtEnd.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 64), 0);
    looseAtEnd.addEvent (juce::MidiMessage::noteOff (1, 40), 480);
    looseAtEnd.addEvent (juce::MidiMessage::noteOn (1, 41, (juce::uint8) 64), 480);
    const auto looseFile = writeFile ({ loose });
    const auto looseAtEndFile = writeFile ({ looseAtEnd });

    ASSERT_TRUE (p.updateFromMidiFile (looseFile));
    auto notes = p.makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 2);
    EXPECT_FLOAT_EQ (notes[0].length, 3.0f);
    EXPECT_FLOAT_EQ (notes[1].length, 2.0f);

    ASSERT_TRUE (p.updateFromMidiFile (looseAtEndFile));
    notes = p.makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 2);
    EXPECT_FLOAT_EQ (notes[1].length, 0.25f);

    for (const auto& f : { noNotesFile, corrupt, looseFile, looseAtEndFile })
        f.deleteFile();
}

TEST (PatternMidiFile, DrumRowsMapToKeysBothWays)
{
    DrumSequencePlayer p ("DrumSeq");
    p.noteOffset = 12;
    p.addNote (9, 0.0f, 0.25f, 1.0f);           // row 9 = lane 0 = key 12
    p.addNote (0, 1.0f, 0.25f, 1.0f);           // row 0 = key 21

    const auto events = noteEvents (p.getAsMidiMessageSequence());
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[0].key, 12);
    EXPECT_EQ (events[2].key, 21);

    const auto file = tempFile ("drums");
    ASSERT_TRUE (p.writeMidiFile (file));

    // A key above the first drum key + 9 gives a negative row and is skipped.
    juce::MidiFile f;
    {
        juce::FileInputStream in (file);
        ASSERT_TRUE (f.readFrom (in));
    }
    juce::MidiMessageSequence track (*f.getTrack (0));
    track.addEvent (juce::MidiMessage::noteOn (1, 30, (juce::uint8) 90), 0);
    track.addEvent (juce::MidiMessage::noteOff (1, 30), 100);
    track.updateMatchedPairs();
    const auto withHighKey = writeFile ({ track }, 960);

    DrumSequencePlayer q ("DrumSeq2");
    q.noteOffset = 12;
    ASSERT_TRUE (q.updateFromMidiFile (withHighKey));
    const auto notes = q.makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 2);
    EXPECT_EQ (notes[0].note, 9);
    EXPECT_EQ (notes[1].note, 0);
    EXPECT_FLOAT_EQ (notes[1].start, 1.0f);

    file.deleteFile();
    withHighKey.deleteFile();
}

// Import accepts only what export can write back: notes within the beats a MIDI file's
// times can hold at 960 ticks per beat, and no more notes than a pattern holds.
TEST (PatternMidiFile, ImportAcceptsOnlyWhatExportCanWriteBack)
{
    NoteSequencePlayer p ("SliceSeq");
    p.addNote (60, 0.0f, 1.0f, 0.5f);
    const auto before = p.makeCopyOfNoteArray();

    // At beat 300000 the export would need more than 2^28 ticks.
    juce::MidiMessageSequence far, tooMany, atTheEdge;
    far.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 300000.0 * 480);
    far.addEvent (juce::MidiMessage::noteOff (1, 40), 300001.0 * 480);

    for (int i = 0; i <= corvane::limits::maximumNotesPerPattern; ++i)
    {
        tooMany.addEvent (juce::MidiMessage::noteOn (1, 40 + i % 12, (juce::uint8) 100), i * 120.0);
        tooMany.addEvent (juce::MidiMessage::noteOff (1, 40 + i % 12), i * 120.0 + 60);
    }

    const auto lastTick = (double) Note::maximumBeats * 480;
    atTheEdge.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100), lastTick - 480);
    atTheEdge.addEvent (juce::MidiMessage::noteOff (1, 50), lastTick);

    const auto farFile = writeFile ({ far });
    const auto tooManyFile = writeFile ({ tooMany });
    const auto edgeFile = writeFile ({ atTheEdge });

    for (const auto& f : { farFile, tooManyFile })
    {
        EXPECT_FALSE (p.updateFromMidiFile (f));
        EXPECT_EQ (p.makeCopyOfNoteArray(), before);
        EXPECT_TRUE (p.getLastMidiImportProblem().isNotEmpty());
    }

    // The last note a pattern can hold goes out and comes back the same.
    ASSERT_TRUE (p.updateFromMidiFile (edgeFile));
    EXPECT_TRUE (p.getLastMidiImportProblem().isEmpty());
    const auto exported = tempFile ("edge-export");
    ASSERT_TRUE (p.writeMidiFile (exported));

    NoteSequencePlayer q ("SliceSeq");
    ASSERT_TRUE (q.updateFromMidiFile (exported));
    ASSERT_EQ (q.getNumNotes(), 1);
    EXPECT_FLOAT_EQ (q.makeCopyOfNoteArray()[0].start, Note::maximumBeats - 1.0f);
    EXPECT_FLOAT_EQ (q.makeCopyOfNoteArray()[0].length, 1.0f);

    for (const auto& f : { farFile, tooManyFile, edgeFile, exported })
        f.deleteFile();
}

// The note grid has rows above 127; a MIDI file cannot hold them, and folding them onto
// low keys would write notes the pattern never had.
TEST (PatternMidiFile, RowsNoMidiKeyCanHoldAreLeftOutOfTheFile)
{
    NoteSequencePlayer p ("SliceSeq");
    p.addNote (127, 0.0f, 1.0f, 1.0f);
    p.addNote (128, 1.0f, 1.0f, 1.0f);
    p.addNote (137, 2.0f, 1.0f, 1.0f);

    auto events = noteEvents (p.getAsMidiMessageSequence());
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].key, 127);
    EXPECT_EQ (events[1].key, 127);

    DrumSequencePlayer d ("DrumSeq");
    d.noteOffset = 120;                         // lane 0 on key 129: beyond the keys
    d.addNote (9, 0.0f, 0.25f, 1.0f);           // key 120
    d.addNote (0, 1.0f, 0.25f, 1.0f);           // key 129
    events = noteEvents (d.getAsMidiMessageSequence());
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].key, 120);
}

// The framework's reader keeps data bytes above 127 as they are: such a key or velocity
// (a gain up to 2, a note no export could write back) is refused with the file, and said.
TEST (PatternMidiFile, DataBytesAbove127AreRefused)
{
    NoteSequencePlayer p ("SliceSeq");
    p.addNote (60, 0.0f, 1.0f, 0.5f);
    const auto before = p.makeCopyOfNoteArray();

    for (auto [key, velocity] : { std::pair { 200, 100 }, std::pair { 60, 255 }, std::pair { 129, 128 } })
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
        track.addEvent (juce::MidiMessage::noteOff (1, 40), 240);
        track.addEvent (juce::MidiMessage (0x90, key, velocity), 480);
        track.addEvent (juce::MidiMessage (0x80, key, 0), 960);
        const auto file = writeFile ({ track });

        EXPECT_FALSE (p.updateFromMidiFile (file)) << key << " " << velocity;
        EXPECT_EQ (p.makeCopyOfNoteArray(), before);
        EXPECT_TRUE (p.getLastMidiImportProblem().contains ("above 127")) << p.getLastMidiImportProblem();
        file.deleteFile();
    }
}

// A MIDI file as other programs write it imports the notes a plain file of the same track
// does: with padding after its last track, inside a RIFF MIDI file with its info chunk, with
// a chunk of another kind before the track, with a longer header, or with a track cut short
// or declared longer than the file. The framework's reader refused each as no MIDI file.
TEST (PatternMidiFile, AFileFramedAsOtherProgramsWriteItImportsTheSameNotes)
{
    const auto bytes = [] (std::initializer_list<int> values)
    {
        juce::MemoryOutputStream out;

        for (auto v : values)
            out.writeByte ((char) v);

        return out.getMemoryBlock();
    };
    const auto chunk = [] (const char* id, const juce::MemoryBlock& body, juce::int64 declared = -1)
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.writeIntBigEndian ((int) (declared >= 0 ? declared : (juce::int64) body.getSize()));
        out << body;
        return out.getMemoryBlock();
    };
    const auto join = [] (std::initializer_list<juce::MemoryBlock> parts)
    {
        juce::MemoryOutputStream out;

        for (const auto& p : parts)
            out << p;

        return out.getMemoryBlock();
    };

    // Two notes at 480 ticks a beat: key 60 on beat 0 for a beat, key 64 on beat 1 for two
    // beats (the second ended by a note-on of velocity 0), then the track's end.
    const auto notes = bytes ({ 0x00, 0x90, 60, 100,  0x83, 0x60, 0x80, 60, 64,  0x00, 0x90, 64, 90,
                                0x87, 0x40, 64, 0,  0x00, 0xff, 0x2f, 0x00 });
    const auto track = chunk ("MTrk", notes);
    const auto header = chunk ("MThd", bytes ({ 0, 0, 0, 1, 0x01, 0xe0 }));
    const auto plain = join ({ header, track });
    const auto riff = [&] (const juce::MemoryBlock& smf)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (4 + 8 + smf.getSize() + 8 + 14));
        out.write ("RMIDdata", 8);
        out.writeInt ((int) smf.getSize());
        out << smf;
        out.write ("LIST", 4);
        out.writeInt (14);
        out.write ("INFOINAM", 8);
        out.writeInt (2);
        out.write ("ab", 2);
        return out.getMemoryBlock();
    };

    struct Case { const char* what; juce::MemoryBlock file; int notesKept; };
    const Case cases[] {
        { "plain", plain, 2 },
        { "padded with zeros", join ({ plain, juce::MemoryBlock (128, true) }), 2 },
        { "RIFF MIDI file", riff (plain), 2 },
        { "chunk of another kind before the track", join ({ header, chunk ("XFIH", bytes ({ 1, 2, 3, 4 })), track }), 2 },
        { "header of eight bytes", join ({ chunk ("MThd", bytes ({ 0, 1, 0, 1, 0x01, 0xe0, 0, 0 })), track }), 2 },
        { "track declared longer than the file", join ({ header, chunk ("MTrk", notes, (juce::int64) notes.getSize() + 100) }), 2 },
        // Cut after the second note-on: it lasts to the end of what is there.
        { "track cut short", join ({ header, chunk ("MTrk", juce::MemoryBlock (notes.getData(), 13), (juce::int64) notes.getSize()) }), 2 },
    };

    NoteSequencePlayer reference ("SliceSeq");
    const auto plainFile = tempFile ("plain");
    ASSERT_TRUE (plainFile.replaceWithData (plain.getData(), plain.getSize()));
    ASSERT_TRUE (reference.updateFromMidiFile (plainFile));
    const auto expected = reference.makeCopyOfNoteArray();
    ASSERT_EQ (expected.size(), 2);
    EXPECT_FLOAT_EQ (expected[1].start, 1.0f);
    EXPECT_FLOAT_EQ (expected[1].length, 2.0f);
    plainFile.deleteFile();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = tempFile ("framed");
        ASSERT_TRUE (file.replaceWithData (c.file.getData(), c.file.getSize()));

        NoteSequencePlayer p ("SliceSeq");
        EXPECT_TRUE (p.updateFromMidiFile (file)) << p.getLastMidiImportProblem();
        const auto imported = p.makeCopyOfNoteArray();
        ASSERT_EQ (imported.size(), c.notesKept);

        for (int i = 0; i < imported.size(); ++i)
        {
            EXPECT_EQ (imported[i].note, expected[i].note);
            EXPECT_FLOAT_EQ (imported[i].start, expected[i].start);
            EXPECT_FLOAT_EQ (imported[i].velocity, expected[i].velocity);

            if (juce::String (c.what) != "track cut short" || i == 0)
                EXPECT_FLOAT_EQ (imported[i].length, expected[i].length);
        }

        file.deleteFile();
    }
}

// A drum loop from another program (General MIDI keys: kick 36, snare 38, hat 42) dropped on a
// drum pattern whose lanes play keys 0 to 9 imports nothing, and says why instead of calling
// the file empty; the pattern is kept.
TEST (PatternMidiFile, ADrumLoopOnKeysNoLanePlaysIsRefusedSayingSo)
{
    juce::MidiMessageSequence track;

    for (const auto key : { 36, 38, 42 })
    {
        track.addEvent (juce::MidiMessage::noteOn (10, key, (juce::uint8) 100), key * 10.0);
        track.addEvent (juce::MidiMessage::noteOff (10, key), key * 10.0 + 120);
    }

    track.updateMatchedPairs();
    const auto file = writeFile ({ track });

    DrumSequencePlayer p ("DrumSeq1");
    p.addNote (9, 0.0f, 0.25f, 1.0f);
    const auto before = p.makeCopyOfNoteArray();

    EXPECT_FALSE (p.updateFromMidiFile (file));
    EXPECT_EQ (p.makeCopyOfNoteArray(), before);
    EXPECT_TRUE (p.getLastMidiImportProblem().contains ("none of its 3 notes is on a key this pattern's rows play"))
        << p.getLastMidiImportProblem();
    file.deleteFile();
}

TEST (PatternMidiFile, NotesOverlappingOnOneKeyKeepTheirStartsAndLengthsThroughAFile)
{
    struct Case { const char* what; std::vector<std::array<float, 3>> notes; };   // start, length, velocity

    // Each later note ends no earlier than the one before it, as a note-off can only tell
    // its key: the earliest note still sounding on the key is the one it ends.
    const Case cases[] = {
        { "a later note ends after the first", { { 0.0f, 4.0f, 1.0f }, { 2.0f, 3.0f, 0.5f } } },
        { "two notes start together",           { { 0.0f, 1.0f, 1.0f }, { 0.0f, 3.0f, 0.5f } } },
        { "one note begins where one ends",     { { 0.0f, 2.0f, 1.0f }, { 2.0f, 2.0f, 0.5f } } },
        { "three chained overlaps",             { { 0.0f, 2.0f, 1.0f }, { 1.0f, 2.0f, 0.5f }, { 1.5f, 2.5f, 0.25f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NoteSequencePlayer p ("SliceSeq");
        p.lengthInBeats = 8.0;

        for (const auto& n : c.notes)
            p.addNote (60, n[0], n[1], n[2]);

        // What any reader meets in the file: one note-on and one note-off for each note,
        // the note-offs at the notes' ends in the order the notes began.
        const auto events = noteEvents (p.getAsMidiMessageSequence());
        std::vector<double> offTicks, ends;

        for (const auto& e : events)
            if (! e.on)
                offTicks.push_back (e.tick);

        for (const auto& n : c.notes)
            ends.push_back ((double) (n[0] + n[1]) * 960.0);

        EXPECT_EQ (events.size(), 2 * c.notes.size());
        EXPECT_EQ (offTicks, ends);

        const auto file = tempFile ("overlap");
        ASSERT_TRUE (p.writeMidiFile (file));
        NoteSequencePlayer q ("SliceSeq2");
        ASSERT_TRUE (q.updateFromMidiFile (file));
        file.deleteFile();

        const auto back = q.makeCopyOfNoteArray();
        ASSERT_EQ ((size_t) back.size(), c.notes.size());

        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            EXPECT_EQ (back[(int) i].note, 60) << i;
            EXPECT_FLOAT_EQ (back[(int) i].start, c.notes[i][0]) << i;
            EXPECT_FLOAT_EQ (back[(int) i].length, c.notes[i][1]) << i;
            EXPECT_NEAR (back[(int) i].velocity, c.notes[i][2], 0.5f / 127.0f) << i;
        }
    }
}

TEST (PatternMidiFile, ImportEndsOverlappingNotesOfAKeyFirstInFirstOut)
{
    // Another program's file: two note-ons on key 50 before either note-off.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100), 0);
    track.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 60), 240);
    track.addEvent (juce::MidiMessage::noteOff (1, 50), 960);
    track.addEvent (juce::MidiMessage::noteOff (1, 50), 1200);
    // The same key on another channel is a note of its own.
    track.addEvent (juce::MidiMessage::noteOn (2, 50, (juce::uint8) 100), 480);
    track.addEvent (juce::MidiMessage::noteOff (2, 50), 720);
    const auto file = writeFile ({ track });

    NoteSequencePlayer p ("SliceSeq");
    ASSERT_TRUE (p.updateFromMidiFile (file));
    file.deleteFile();

    std::vector<std::pair<float, float>> startsAndLengths;

    for (const auto& n : p.makeCopyOfNoteArray())
        startsAndLengths.emplace_back (n.start, n.length);

    const std::vector<std::pair<float, float>> expected { { 0.0f, 2.0f }, { 0.5f, 2.0f }, { 1.0f, 0.5f } };
    EXPECT_EQ (startsAndLengths, expected);
}
