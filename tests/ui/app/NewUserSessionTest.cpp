// A first session with the instrument, driven through the editor's own controls as a new
// user meets them while the host renders blocks on its own: a drum loop dropped on the
// waveform and sliced, its first slice dropped on a drum lane, a pattern clicked into the
// drum grid and played, the pattern arranged in the playlist and bounced to WAV, the
// session saved as a preset and loaded back, and the bank exported as a zip. Pictures of
// each screen go to the test pictures ("new_user_*.png").

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "engine/BounceJob.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace corvane::test;

namespace
{
constexpr double loopRate = 44100.0, hostRate = 48000.0;
constexpr int hostBlock = 512;
constexpr int samplesPerBeat = 24000;       // the standalone's 120 BPM at the host's rate

/** Two bars of a drum loop at 120 BPM: a kick on the first and a snare on the third beat
    of each bar, each dying away within a tenth of a beat, over the faint noise of the room
    (which keeps the loop its whole two bars when silence is trimmed). */
juce::File writeDrumLoop (const juce::File& file)
{
    const int beat = (int) (loopRate / 2.0), length = 8 * beat;
    juce::AudioBuffer<float> audio (2, length);
    juce::Random noise (42);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, 3.0e-4f * (noise.nextFloat() * 2.0f - 1.0f));

    for (int b = 0; b < 8; b += 2)
        for (int i = 0; i < beat / 4; ++i)
        {
            const auto t = (double) i / loopRate;
            const auto kick = b % 4 == 0;
            const auto tone = kick ? std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t) : noise.nextDouble() * 2.0 - 1.0;
            const auto v = (float) (0.8 * std::exp (-t / 0.012) * tone);

            for (int ch = 0; ch < 2; ++ch)
                audio.addSample (ch, b * beat + i, v);
        }

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), loopRate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}

/** The loudest sample of either channel in [from, to). */
float peak (const juce::AudioBuffer<float>& audio, int from, int to)
{
    float m = 0.0f;

    for (int ch = 0; ch < juce::jmin (2, audio.getNumChannels()); ++ch)
        m = juce::jmax (m, audio.getMagnitude (ch, from, juce::jmin (to, audio.getNumSamples()) - from));

    return m;
}

/** Presses the button of that text on the alert box shown now, as the user does. */
bool answerAlert (const juce::String& buttonText)
{
    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());

    if (alert == nullptr)
        return false;

    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == buttonText)
        {
            button->triggerClick();
            pumpMessages (50);
            return true;
        }

    return false;
}

/** Clicks as the user does: the press and release reach the grid where the pointer is. */
void clickAt (juce::Component& c, juce::Point<int> p)
{
    c.mouseDown (mouseEvent (c, p.toFloat(), leftButton));
    c.mouseUp (mouseEvent (c, p.toFloat(), leftButton));
}

/** The point of the grid showing `row` at `beat`, found through the grid's own hit test. */
juce::Point<int> cellOf (PianoGrid& grid, int row, float beat)
{
    const auto x = juce::roundToInt ((beat + 0.1f) * grid.pixelsPerBeat());

    for (int y = grid.headerHeight(); y < grid.getHeight(); ++y)
    {
        int hit = -1;
        float hitBeat = 0.0f;

        if (grid.getRowsColsByMousePosition (x, y, hit, hitBeat) && hit == row)
            return { x, y + 2 };
    }

    ADD_FAILURE() << "row " << row << " is not shown";
    return {};
}

struct HostSession  : public EditorFixture
{
    HostSession()
    {
        processor->exportDestination = maker.folder.getChildFile ("Desktop");
        processor->state.banksFolder.getChildFile ("User").createDirectory();

        // The host prepares the processor before it opens the editor.
        processor->setRateAndBufferSizeDetails (hostRate, hostBlock);
        processor->prepareToPlay (hostRate, hostBlock);
    }

    /** Renders `total` samples in host blocks on this thread, as the host's audio thread would. */
    juce::AudioBuffer<float> render (int total)
    {
        juce::AudioBuffer<float> out (2, total), block (processor->getTotalNumOutputChannels(), hostBlock);
        juce::MidiBuffer midi;

        for (int start = 0; start < total; start += hostBlock)
        {
            block.clear();
            midi.clear();
            processor->processBlock (block, midi);
            const int n = juce::jmin (hostBlock, total - start);

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }

        return out;
    }

    /** A button pressed as the keyboard or a pointer presses it, its click delivered. */
    static void press (juce::Button& b)
    {
        b.triggerClick();
        pumpMessages (30);
    }

    void look (const char* name)
    {
        auto& view = editor->getMainUI();
        savePicture (view.createComponentSnapshot (view.getLocalBounds(), true, 0.5f), juce::String ("new_user_") + name + ".png");
    }
};
}

TEST (NewUserSession, DropsALoopProgramsDrumsPlaysBouncesSavesAndExportsTheBank)
{
    HostSession s;
    auto& p = *s.processor;
    auto& view = s.open().getMainUI();
    pumpMessages (100);
    s.look ("1_started");

    // The loop dropped on the waveform is loaded and sliced, and the slices are drawn.
    auto* slicer = dynamic_cast<SlicerDisplay*> (view.findChild ("slicerPanel"));
    ASSERT_NE (slicer, nullptr);
    auto& waveform = slicer->sampleDisplay;
    const auto loopFile = writeDrumLoop (s.maker.folder.getChildFile ("Kick Loop 120.wav"));
    ASSERT_TRUE (waveform.isInterestedInFileDrag ({ loopFile.getFullPathName() }));
    waveform.filesDropped ({ loopFile.getFullPathName() }, 100, 100);

    auto& loop = p.getLoop();
    // Ready once its stretched copy, which the slices are cut from, is rendered.
    const std::function<bool()> loopReady = [&] { return loop.hasAudio() && ! loop.isLoading() && view.loopLoaded
                                        && loop.stretchedAudio.getSnapshot().audio != nullptr; };
    ASSERT_TRUE (pumpUntil (loopReady, 30000));
    EXPECT_GT (loop.getNumSlicePoints(), 2);
    pumpMessages (200);
    EXPECT_EQ (waveform.getSlicerSample(), &loop);

    for (int k = 1; k < loop.getNumSlicePoints(); ++k)
        EXPECT_LT (waveform.getSliceX (k - 1), waveform.getSliceX (k)) << "slice " << k << " is drawn after the one before";

    EXPECT_LE (waveform.getSliceX (loop.getNumSlicePoints() - 1), waveform.getWidth());
    s.look ("2_loop_sliced");

    // The first slice (the kick) dragged from the waveform onto the first drum lane.
    auto& panel = *view.sequencerPanel;
    HostSession::press (panel.drumSequencerTab);
    auto& drums = panel.getDrumPage();
    ASSERT_TRUE (drums.isShowing() || drums.isVisible());
    auto& slot = drums.lanes[0]->sampleButton;
    const juce::DragAndDropTarget::SourceDetails slice0 (juce::var (0), &waveform, {});
    ASSERT_TRUE (slot.isInterestedInDragSource (slice0));
    slot.itemDropped (slice0);
    EXPECT_EQ (slot.getNameField().getText(), "Slice 1");
    EXPECT_TRUE (slot.getToggleState()) << "the lane switched on";
    EXPECT_TRUE (p.getDrumSample (0).hasAudio());

    // Kicks clicked into the lane's row on beats 1, 2 and 4 of the drum grid.
    auto& grid = drums.drumEditor.grid;
    constexpr int laneRow = 9;
    for (float beat : { 0.0f, 1.0f, 3.0f })
        clickAt (grid, cellOf (grid, laneRow, beat));

    const auto notes = p.drumPatterns[0].makeCopyOfNoteArray();
    ASSERT_EQ (notes.size(), 3);
    pumpMessages (50);
    s.look ("3_drum_pattern");

    // Play: sound on the beats with a kick, silence on the empty third beat.
    HostSession::press (panel.playButton);
    const auto out = s.render (4 * samplesPerBeat);
    HostSession::press (panel.stopButton);

    for (int beat : { 0, 1, 3 })
        EXPECT_GT (peak (out, beat * samplesPerBeat, beat * samplesPerBeat + 2400), 0.1f) << "a kick on beat " << beat + 1;

    EXPECT_LT (peak (out, 2 * samplesPerBeat + 100, 3 * samplesPerBeat - 100), 1.0e-2f) << "beat 3 is empty";
    EXPECT_LT (peak (out, samplesPerBeat / 2, samplesPerBeat - 100), 1.0e-2f) << "each kick dies away";

    // The drum pattern arranged for a bar in the playlist, and the playlist bounced to WAV.
    HostSession::press (panel.playlistTab);
    auto& playlist = *panel.playlistPage;
    constexpr int firstDrumPatternRow = 4;
    clickAt (*playlist.grid, cellOf (*playlist.grid, firstDrumPatternRow, 0.0f));
    ASSERT_EQ (p.playlist.getNumNotes(), 1);
    s.look ("4_playlist");

    // The bounce waits for the loop's stretched copy to settle, as a musician waits for
    // the button to light.
    // This machine has no file browser to show the bounce in, as a bare one has none.
    s.editor->exportReveal.handler = "corvane-no-such-file-browser";
    juce::StringArray told;
    s.editor->tellUser = [&told] (const juce::String& title, const juce::String& message) { told.add ("problem " + title + ": " + message); };
    s.editor->informUser = [&told] (const juce::String& title, const juce::String& message) { told.add (title + ": " + message); };
    ASSERT_TRUE (pumpUntil ([&] { return playlist.bounceButton.isEnabled(); }, 10000));
    HostSession::press (playlist.bounceButton);
    const auto bounceName = ExportJob::makeExportName (p.state.presetName, BounceJob::fallbackName);
    const auto bounceFolder = p.exportDestination.getChildFile (BounceJob::exportFolderName).getChildFile (bounceName);
    const auto mix = bounceFolder.getChildFile (bounceName + ".wav");
    EXPECT_NE (s.editor->getExportOverlay(), nullptr) << "the export veil shows while the bounce runs";
    ASSERT_TRUE (pumpUntil ([&] { return mix.existsAsFile() && s.editor->getExportOverlay() == nullptr; }, 30000));
    pumpMessages (100);
    s.look ("5_bounced");
    EXPECT_EQ (playlist.grid->indicatorX, 0) << "the play marker is back at the start after the bounce";
    ASSERT_TRUE (pumpUntil ([&] { return ! told.isEmpty(); }, 60000)) << "the user learns where the bounce went";
    EXPECT_EQ (told, juce::StringArray ({ "Exported: No file browser could be opened. The exported files are in \""
                                          + bounceFolder.getFullPathName() + "\"." }));

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (mix));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, hostRate);
        const auto beats = p.playlist.lengthInBeats.load() + 4.0;
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (beats * samplesPerBeat));

        juce::AudioBuffer<float> bounced ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&bounced, 0, bounced.getNumSamples(), 0, true, true);

        for (int beat : { 0, 1, 3 })
            EXPECT_GT (peak (bounced, beat * samplesPerBeat, beat * samplesPerBeat + 2400), 0.1f) << "bounced kick on beat " << beat + 1;

        EXPECT_LT (peak (bounced, 2 * samplesPerBeat + 100, 3 * samplesPerBeat - 100), 1.0e-2f);
        EXPECT_TRUE (bounceFolder.getChildFile (bounceName + " Drums Stem.wav").existsAsFile());
    }

    // Saved as a new preset in the library's bank through the save dialog.
    auto& browser = *view.presetBrowser;
    ASSERT_EQ (browser.currentBank, "User");
    HostSession::press (browser.saveButton);
    ASSERT_TRUE (browser.saveDialog.isVisible());
    s.look ("6_save_dialog");
    browser.saveDialog.nameEditor.setText ("First Beat");
    // The user is asked before the preset goes into the bank, and agrees.
    const auto presetFolder = p.state.banksFolder.getChildFile ("User").getChildFile ("First Beat");
    HostSession::press (browser.saveDialog.saveNewButton);
    pumpMessages (100);
    auto* question = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getName(), "Save New Preset?");
    EXPECT_FALSE (presetFolder.exists()) << "nothing is saved before the answer";
    ASSERT_TRUE (answerAlert ("Save"));

    ASSERT_TRUE (presetFolder.getChildFile ("First Beat.quarn").existsAsFile());
    EXPECT_TRUE (presetFolder.getChildFile (juce::String ("First Beat") + corvane::PluginState::loopFileExtension).existsAsFile());
    EXPECT_EQ (browser.presetNames, juce::StringArray ({ "First Beat" }));

    // Wiped with Init, then loaded back from the list: the loop, its slices and the pattern return.
    const auto slicesBefore = loop.getNumSlicePoints();
    HostSession::press (browser.initButton);
    ASSERT_TRUE (pumpUntil ([&] { return p.drumPatterns[0].getNumNotes() == 0; }));

    auto* row = browser.presetList.getRowComponent (0);
    ASSERT_NE (row, nullptr);
    clickAt (*row, { 40, 10 });
    ASSERT_TRUE (pumpUntil ([&] { return loop.hasAudio() && ! loop.isLoading() && view.presetWasLoaded; }, 30000));
    pumpMessages (200);
    EXPECT_EQ (loop.getNumSlicePoints(), slicesBefore);
    EXPECT_EQ (p.drumPatterns[0].getNumNotes(), 3);
    EXPECT_EQ (drums.drumEditor.grid.items.size(), 3) << "the drum grid shows the loaded pattern";
    EXPECT_EQ (p.playlist.getNumNotes(), 1) << "the arrangement returns";
    EXPECT_EQ (playlist.grid->items.size(), 1) << "the playlist shows the loaded arrangement";
    s.look ("7_preset_loaded");

    // The bank exported from its row's "Export..." button, as a zip holding the preset.
    auto* bankRow = browser.bankList.getRowComponent (0);
    ASSERT_NE (bankRow, nullptr);
    bankRow->mouseEnter (mouseEvent (*bankRow, { 10.0f, 10.0f }, {}));
    auto* exportButton = browser.bankList.getRowButton (0);
    ASSERT_NE (exportButton, nullptr);
    exportButton->mouseDown (mouseEvent (*exportButton, { 5.0f, 5.0f }, leftButton));
    pumpMessages (100);
    ASSERT_TRUE (answerAlert ("OK Export!"));
    ASSERT_TRUE (p.zipThread.waitUntilIdle (20000));
    pumpMessages (100);
    EXPECT_TRUE (view.zipSuccess.isVisible());
    s.look ("8_bank_exported");

    juce::ZipFile zip (p.exportDestination.getChildFile ("User.zip"));
    juce::StringArray entries;

    for (int i = 0; i < zip.getNumEntries(); ++i)
        entries.add (zip.getEntry (i)->filename);

    EXPECT_TRUE (entries.contains ("User/First Beat/First Beat.quarn")) << entries.joinIntoString (", ");
    EXPECT_TRUE (entries.contains ("User/First Beat/First Beat.quarnLoop")) << entries.joinIntoString (", ");
}


TEST (NewUserSession, ABounceThatCannotBeWrittenIsToldNotPassedOver)
{
    HostSession s;
    auto& p = *s.processor;
    auto& view = s.open().getMainUI();

    // The Desktop is a file here: nothing can be written below it.
    p.exportDestination = s.maker.folder.getChildFile ("Desktop");
    p.exportDestination.replaceWithText ("not a folder");
    p.playlist.addNote (4, 0.0f, 4.0f, 1.0f);

    HostSession::press (view.sequencerPanel->playlistTab);
    HostSession::press (view.sequencerPanel->playlistPage->bounceButton);
    ASSERT_NE (s.editor->getExportOverlay(), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return s.editor->getExportOverlay() == nullptr; }, 30000));
    pumpMessages (100);

    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (alert, nullptr) << "the failed bounce is told";
    EXPECT_EQ (alert->getName(), "Export failed");
    EXPECT_TRUE (answerAlert ("OK"));
}
