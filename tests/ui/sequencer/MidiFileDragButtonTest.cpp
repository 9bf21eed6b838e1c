// The MIDI button of a pattern page: the file a drag out writes, and MIDI files dropped
// on it, good and hostile.

#include "engine/DrumSequencePlayer.h"
#include "engine/NoteSequencePlayer.h"
#include "ui/sequencer/MidiFileDragButton.h"
#include "ui/sequencer/NumberDragSlider.h"
#include "GuiTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
// Counts change notices from the pattern, so a test can tell a refused import (count stays 0) from
// an accepted one.
struct ReloadCounter  : public corvane::GenericParameter::Listener
{
    void parametersChanged (corvane::GenericParameter*) override    { ++count; }
    int count = 0;
};

// Every call makes its own folder under a fresh Uuid, so names that differ only in case, such as
// good.mid and good.MID, stay apart on any file system. Only the folder is created; the caller
// writes the file, or leaves it missing on purpose.
juce::File scratchFile (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("MidiButtonTest-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder.getChildFile (name);
}

// The vector is a copy, so it outlives the memory block. The load's result is not checked: a
// missing file comes back as an empty vector.
std::vector<juce::uint8> bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    auto* data = static_cast<const juce::uint8*> (block.getData());
    return { data, data + block.getSize() };
}

// The button holds a plain pointer to the pattern, so the pattern is declared first and destroyed
// after it.
struct ButtonFixture  : public ::testing::Test
{
    ButtonFixture()
    {
        button.setSize (140, 50);
        button.pattern = &pattern;
        // Messages are collected as "title: message", so tests can count them and search their
        // text.
        button.tellUser = [this] (const juce::String& title, const juce::String& message) { told.add (title + ": " + message); };
        pattern.lengthInBeats = 8.0;
        pattern.addListener (&reloads);
    }

    // Members go in reverse order, the counter before the pattern, so the listener has to be taken
    // off while both still exist.
    ~ButtonFixture() override   { pattern.removeListener (&reloads); }

    NoteSequencePlayer pattern { "SliceSeq" };
    ReloadCounter reloads;
    MidiFileDragButton button { "Drag Midi" };
    juce::StringArray told;
};
}

TEST_F (ButtonFixture, ASmallPatternWritesExactlyTheseBytes)
{
    pattern.addNote (60, 0.0f, 1.0f, 1.0f);
    button.fileName = "Funk Slice 1.mid";
    ASSERT_TRUE (button.writeDragFile());
    EXPECT_EQ (button.dragFile.getFileName(), "Funk Slice 1.mid");

    // The header gives format 1, one track and 0x03c0 = 960 ticks a beat. The track's 14 bytes are
    // events of 4, 5 and 5 bytes. The note-off delta 0x87 0x40 is 7 * 128 + 64 = 960 ticks, one
    // beat; the end marker's 0xb4 0x40 is 52 * 128 + 64 = 6720, seven more, so the track ends at
    // beat 8, the pattern's length.
    const std::vector<juce::uint8> expected = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xc0,
        'M', 'T', 'r', 'k', 0, 0, 0, 14,
        0x00, 0x90, 0x3c, 0x7f,
        0x87, 0x40, 0x80, 0x3c, 0x7f,
        0xb4, 0x40, 0xff, 0x2f, 0x00,
    };
    EXPECT_EQ (bytesOf (button.dragFile), expected);
}

TEST_F (ButtonFixture, ANameFromAPresetNeverLeavesThePrivateFolder)
{
    pattern.addNote (60, 0.0f, 1.0f, 1.0f);

    // getChildFile follows ".." and takes an absolute path as it stands, so such names must be
    // reduced before they are joined to the folder. An empty name must still give a real file.
    for (const juce::String name : { "../../escaped Slice 1.mid", "/tmp/abs Slice 1.mid", "" })
    {
        button.fileName = name;
        ASSERT_TRUE (button.writeDragFile()) << name;
        EXPECT_EQ (button.dragFile.getParentDirectory(), corvane::getPrivateTemporaryFolder()) << name;
        EXPECT_TRUE (button.dragFile.existsAsFile()) << name;
        button.dragFile.deleteFile();
    }
}

TEST_F (ButtonFixture, ADragInsideTheButtonOrOfAnEmptyPatternWritesNothing)
{
    // The Uuid keeps a file left by another run from being mistaken for this drag's output.
    button.fileName = "DragTest " + juce::Uuid().toString() + ".mid";
    const auto target = corvane::getPrivateTemporaryFolder().getChildFile (button.fileName);

    // The button is 140 pixels wide, so x 200 is already outside and only the empty pattern can
    // hold the file back.
    button.mouseDrag (mouseEvent (button, { 200.0f, 20.0f }, leftButton, true));     // empty pattern
    EXPECT_FALSE (target.exists());

    pattern.addNote (60, 0.0f, 1.0f, 1.0f);
    button.mouseDrag (mouseEvent (button, { 100.0f, 20.0f }, leftButton, true));     // inside
    EXPECT_FALSE (target.exists());

    button.mouseDrag (mouseEvent (button, { 200.0f, 20.0f }, leftButton, true));     // out of the button
    EXPECT_TRUE (target.existsAsFile());

    juce::StringArray offered;
    bool canMove = false;
    // What is offered to the outside must be the file the last drag wrote, by its full path.
    EXPECT_TRUE (button.shouldDropFilesWhenDraggedExternally ({ {}, nullptr, {} }, offered, canMove));
    EXPECT_EQ (offered, juce::StringArray (target.getFullPathName()));
    target.deleteFile();
}

TEST_F (ButtonFixture, OnlyMidiFileNamesWrittenInLowerCaseAreTaken)
{
    // The extension is matched by case, and a MIDI file listed after a WAV does not make the drop
    // acceptable.
    struct Case { juce::StringArray files; bool taken; };
    const Case cases[] = {
        { { "/x/a.mid" }, true }, { { "/x/a.midi" }, true }, { { "/x/a.MID" }, false },
        { { "/x/a.wav" }, false }, { {}, false }, { { "/x/a.wav", "/x/b.mid" }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (button.isInterestedInFileDrag (c.files), c.taken) << c.files.joinIntoString (",");
}

TEST_F (ButtonFixture, ADroppedFileReplacesThePatternOnlyWhenItIsGood)
{
    pattern.addNote (60, 0.0f, 1.0f, 0.5f);
    const auto before = pattern.makeCopyOfNoteArray();

    NoteSequencePlayer source ("SliceSeq2");
    source.addNote (48, 1.0f, 0.5f, 1.0f);
    source.addNote (50, 2.0f, 1.0f, 0.5f);
    const auto good = scratchFile ("good.mid");
    ASSERT_TRUE (source.writeMidiFile (good));
    // The same good bytes under another name, so only the extension can be the reason it is
    // ignored.
    const auto upper = scratchFile ("good.MID");
    good.copyFileTo (upper);

    const auto corrupt = scratchFile ("corrupt.mid");
    corrupt.replaceWithText ("MThd\0\0\0\6 this is no MIDI file at all");
    const auto empty = scratchFile ("empty.mid");
    empty.create();
    const auto truncated = scratchFile ("truncated.mid");
    // Twenty bytes hold the 14-byte header and 6 of the track chunk's own 8 header bytes.
    truncated.replaceWithData (bytesOf (good).data(), 20);

    // A key above 127: the framework's reader keeps such data bytes.
    const auto highKey = scratchFile ("high key.mid");
    {
        juce::MidiMessageSequence track;
        // Built from raw bytes because noteOn() keeps just the low seven bits of a key: 200 would
        // turn into 72.
        track.addEvent (juce::MidiMessage (0x90, 200, 100), 0);
        track.addEvent (juce::MidiMessage (0x80, 200, 0), 480);
        juce::MidiFile file;
        file.setTicksPerQuarterNote (960);
        file.addTrack (track);
        // The stream closes at the end of this block, so the file is complete on disk before the
        // button reads it.
        juce::FileOutputStream out (highKey);
        file.writeTo (out, 1);
    }

    for (const auto& refused : { corrupt, empty, truncated, highKey })
    {
        told.clear();
        // Entering first sets up the drag-over state that the drop has to clear.
        button.fileDragEnter ({ refused.getFullPathName() }, 5, 5);
        button.filesDropped ({ refused.getFullPathName() }, 5, 5);
        EXPECT_EQ (pattern.makeCopyOfNoteArray(), before) << refused.getFileName();
        EXPECT_EQ (reloads.count, 0) << refused.getFileName();
        EXPECT_FALSE (button.isFileDragOver);

        // The user hears why, once, in the pattern's words.
        ASSERT_EQ (told.size(), 1) << refused.getFileName();
        EXPECT_TRUE (told[0].contains (refused.getFileName() + "\" was not imported")) << told[0];
    }

    // The list is cleared on each pass and now holds the last file's message, so highKey must stay
    // last in the loop above.
    EXPECT_TRUE (told[0].contains ("above 127")) << told[0];

    // Names the button does not take, and missing files, are not read and not told.
    told.clear();

    for (const auto& ignored : { upper, scratchFile ("missing.mid") })
    {
        button.filesDropped ({ ignored.getFullPathName() }, 5, 5);
        EXPECT_EQ (pattern.makeCopyOfNoteArray(), before) << ignored.getFileName();
    }

    // The single message belongs to missing.mid; the upper-case name adds none.
    EXPECT_EQ (told.size(), 1) << "a missing file is told as unreadable";

    // Two files: only the first is read.
    button.filesDropped ({ good.getFullPathName(), corrupt.getFullPathName() }, 5, 5);
    const auto notes = pattern.makeCopyOfNoteArray();
    // Two notes, not three: the earlier note on key 60 is replaced, not merged with.
    ASSERT_EQ (notes.size(), 2);
    EXPECT_EQ (notes[0].note, 48);
    EXPECT_FLOAT_EQ (notes[0].start, 1.0f);
    EXPECT_FLOAT_EQ (notes[0].length, 0.5f);
    // Velocity is stored in seven bits: 0.5 * 127 = 63.5 is written as 64, so it does not come
    // back as exactly 0.5.
    EXPECT_FLOAT_EQ (notes[1].velocity, 64.0f / 127.0f);
    // One notice for the whole import, not one per note.
    EXPECT_EQ (reloads.count, 1);

    for (const auto& f : { good, upper, corrupt, empty, truncated, highKey })
        f.getParentDirectory().deleteRecursively();
}

TEST_F (ButtonFixture, DrumPatternsDropKeysBeyondTheirLanes)
{
    // The drum lanes sit on keys 12 to 21 (lane 0 on 12, as row 9); keys around them
    // name no lane and are left out rather than becoming rows no grid shows.
    DrumSequencePlayer drums ("DrumSeq");
    // The keys and rows below are worked out from this offset.
    ASSERT_EQ (drums.noteOffset.load(), 12);
    button.pattern = &drums;

    juce::MidiMessageSequence track;
    // Keys on both sides of each end of the lanes, and two far away.
    for (int key : { 0, 11, 12, 21, 22, 40 })
    {
        // Starts grow with the key and each note ends 5 ticks later, so none overlap and key 12
        // (tick 120) is stored before key 21 (tick 210).
        track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), key * 10.0);
        track.addEvent (juce::MidiMessage::noteOff (1, key), key * 10.0 + 5);
    }
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    const auto path = scratchFile ("drums.mid");
    {
        juce::FileOutputStream out (path);
        file.writeTo (out, 1);
    }

    button.filesDropped ({ path.getFullPathName() }, 5, 5);
    const auto notes = drums.makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 2);
    EXPECT_EQ (notes[0].note, 9);       // key 12: lane 0, row 9
    EXPECT_EQ (notes[1].note, 0);       // key 21: lane 9, row 0
    path.getParentDirectory().deleteRecursively();
}

//==============================================================================
TEST (NumberDragSlider, ShowsTheWholeNumberAndIgnoresDragsWhileDisabled)
{
    juce::Component parent;
    NumberDragSlider field;
    // An interval of 0 means no snapping: the slider really holds 16.7, and only the drawn text
    // drops the fraction.
    field.setRange (1.0, 64.0, 0.0);
    parent.addAndMakeVisible (field);
    parent.setSize (80, 50);
    field.setBounds (0, 0, 80, 50);

    const auto pictureOf = [&] (double v) { field.setValue (v, juce::dontSendNotification); return snapshot (field); };
    const auto sixteen = pictureOf (16.0);
    const auto sixteenPointSeven = pictureOf (16.7);
    const auto seventeen = pictureOf (17.0);

    const auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    // 16.7 must look like 16, so the number is cut, not rounded. The next check shows that the
    // picture does change with the value.
    EXPECT_TRUE (same (sixteen, sixteenPointSeven));
    EXPECT_FALSE (same (sixteen, seventeen));

    // The field is disabled through its parent, as when a whole panel is switched off.
    parent.setEnabled (false);
    // The pictures left the value at 17, so it is set again before the drag, which climbs 85
    // pixels from the press.
    field.setValue (16.0, juce::dontSendNotification);
    field.mouseDown (mouseEvent (field, { 40.0f, 25.0f }, leftButton));
    for (float y : { 20.0f, 10.0f, 0.0f, -20.0f, -60.0f })
        field.mouseDrag (mouseEvent (field, { 40.0f, y }, leftButton, true));
    EXPECT_EQ (field.getValue(), 16.0);
}
