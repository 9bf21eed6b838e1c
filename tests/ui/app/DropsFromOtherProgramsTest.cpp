// Files dragged in from another program, as from a file manager: a drag source in a process
// of its own drops them on the editor's window through the X server's drag-and-drop
// protocol. A refused file says why at the drop point, and every drop target still takes
// its files after any refused drop, at the very same point; MP3 files load wherever audio
// files load.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "ui/loop/LoopViewTestSupport.h"
#include <gtest/gtest.h>

#ifdef CORVANE_XDND_DROP_SOURCE

using namespace corvane::test;

namespace
{
constexpr int boundMs = 240000;    // a loaded machine: the drop and the load take what they take

struct DropWindow  : public WindowedEditorFixture
{
    DropWindow()
    {
        view = &openWindow().getMainUI();
        pumpMessages (50);
    }

    /** Drags the files from another process onto the middle of c; what the source said. */
    juce::String dropFromAnotherProgram (juce::Component& c, const juce::StringArray& files)
    {
        const auto screen = c.localPointToGlobal (c.getLocalBounds().getCentre());
        const auto window = (juce::uint64) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
        juce::StringArray command { CORVANE_XDND_DROP_SOURCE, juce::String (window), juce::String (screen.x), juce::String (screen.y) };
        command.addArray (files);

        juce::ChildProcess source;

        if (! source.start (command))
            return "not started";

        pumpUntil ([&] { return ! source.isRunning(); }, boundMs);
        return source.readAllProcessOutput().trim();
    }

    /** The file in the test's folder. */
    juce::String path (const char* name) const   { return maker.folder.getChildFile (name).getFullPathName(); }

    MainUI* view = nullptr;
};

/** An MP3 made by the lame encoder from `audio`. */
bool writeMp3 (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    const auto wav = writeWav (file.withFileExtension ("wav"), audio);
    juce::ChildProcess lame;

    if (! lame.start (juce::StringArray { "lame", "--quiet", wav.getFullPathName(), file.getFullPathName() }))
        return false;

    lame.waitForProcessToFinish (boundMs);
    wav.deleteFile();
    return lame.getExitCode() == 0 && file.getSize() > 0;
}

/** A playlist of three one-bar blocks as a MIDI file. */
void writeMidi (const juce::File& file)
{
    juce::MidiMessageSequence track;

    for (int k = 0; k < 3; ++k)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, 4 * k, (juce::uint8) 100), 960.0 * 4 * k);
        track.addEvent (juce::MidiMessage::noteOff (1, 4 * k), 960.0 * (4 * k + 4));
    }

    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    juce::FileOutputStream out (file);
    out.setPosition (0);
    out.truncate();
    midi.writeTo (out);
}
}

TEST (DropsFromOtherPrograms, EveryTargetTakesItsFilesAfterARefusedDropAndSaysWhyItRefused)
{
    DropWindow w;
    auto& p = *w.processor;
    auto& panel = *w.view->sequencerPanel;

    ASSERT_TRUE (writeMp3 (w.maker.folder.getChildFile ("Beat.mp3"), drumLoop (2.0)));
    ASSERT_TRUE (writeMp3 (w.maker.folder.getChildFile ("Kick.mp3"), drumLoop (0.5)));
    writeMidi (w.maker.folder.getChildFile ("Song.mid"));
    w.maker.folder.getChildFile ("notes.txt").replaceWithText ("not audio");
    writeWav (w.maker.folder.getChildFile ("LOUD.WAV"), drumLoop (0.5));

    struct Case
    {
        const char* target;
        std::function<juce::Component&()> component;
        juce::StringArray refused, taken;
        const char* why;                        // in the refusal, beside the file's name
        std::function<bool()> tookIt;
    };

    const Case cases[] {
        { "waveform", [&]() -> juce::Component& { return w.view->slicerPanel->sampleDisplay; },
          { w.path ("notes.txt") }, { w.path ("Beat.mp3") }, "WAV, AIFF, FLAC, OGG and MP3",
          [&] { return p.getLoop().fileName == "Beat" && p.getLoop().hasAudio() && ! p.getLoop().isLoading(); } },
        { "waveform, a file named in capitals", [&]() -> juce::Component& { return w.view->slicerPanel->sampleDisplay; },
          { w.path ("LOUD.WAV") }, { w.path ("Kick.mp3") }, "lower case",
          [&] { return p.getLoop().fileName == "Kick" && ! p.getLoop().isLoading(); } },
        { "drum lane's sample slot", [&]() -> juce::Component& {
              panel.drumSequencerTab.setToggleState (true, juce::sendNotificationSync);
              return panel.getDrumPage().lanes[0]->sampleButton; },
          { w.path ("Song.mid") }, { w.path ("Kick.mp3") }, "sample slot",
          [&] { return p.getDrumSample (0).fileName == "Kick" && p.getDrumSample (0).hasAudio() && ! p.getDrumSample (0).isLoading(); } },
        { "playlist's MIDI button", [&]() -> juce::Component& {
              panel.playlistTab.setToggleState (true, juce::sendNotificationSync);
              return panel.playlistPage->midiButton; },
          { w.path ("Beat.mp3") }, { w.path ("Song.mid") }, "MIDI",
          [&] { return p.playlist.getNumNotes() == 3; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        auto& target = c.component();
        pumpMessages (50);
        ASSERT_TRUE (target.isShowing());

        // Refused: the note at the drop point names the file and says what the target takes.
        const auto refusedName = juce::File (c.refused[0]).getFileName();
        EXPECT_EQ (w.dropFromAnotherProgram (target, c.refused), "finished");
        const auto noteShown = [&] { return w.view->getLastRefusal().contains (refusedName) && w.view->getRefusalNote() != nullptr
                                            && w.view->getRefusalNote()->isVisible(); };
        ASSERT_TRUE (pumpUntil (noteShown, boundMs)) << "last refusal: " << w.view->getLastRefusal();
        EXPECT_TRUE (w.view->getLastRefusal().contains (c.why)) << w.view->getLastRefusal();
        const auto dropPoint = w.view->getLocalPoint (&target, target.getLocalBounds().getCentre());
        EXPECT_TRUE (w.view->getRefusalNote()->getBounds().expanded (20).contains (dropPoint))
            << "the note is at " << w.view->getRefusalNote()->getBounds().toString() << ", the drop at " << dropPoint.toString();
        savePng (w.view->createComponentSnapshot (w.view->getRefusalNote()->getBounds().expanded (120).getIntersection (w.view->getLocalBounds())),
                 juce::File::createLegalFileName (juce::String ("refused_drop_") + c.target + ".png"));

        // The same target, the same point: its own kind of file is taken.
        EXPECT_EQ (w.dropFromAnotherProgram (target, c.taken), "finished");
        EXPECT_TRUE (pumpUntil (c.tookIt, boundMs));
    }
}

#endif
