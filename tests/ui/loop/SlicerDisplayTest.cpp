// The slicer panel around a real processor: a loop dropped on it loads behind the loading
// and analysing overlays and shows with its tempo; a file that is not audio is refused
// with a message and the loop kept; the controls change the loop (start note written to
// "Settings.txt", slice mode, threshold, crop behind an asynchronous question, zoom).

#include "ui/loop/SlicerDisplay.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "LoopViewTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane;

namespace
{
/** The panel as it shows on the main view: over the main view's background at its place. */
juce::Image onCanvas (SlicerDisplay& panel)
{
    juce::Image out (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::Graphics g (out);
    // The background is shifted by minus the panel's canvas position, so the part of it that lies
    // behind the panel lands at 0, 0; the snapshot drawn over it then lets it show wherever the
    // panel is see-through.
    g.drawImageAt (artwork::getImage (artwork::background), -panel.canvasPosition.x, -panel.canvasPosition.y);
    g.drawImageAt (test::snapshot (panel), 0, 0);
    return out;
}

// Wires one panel to the loop, state and stretcher of a real processor. GoogleTest builds a new
// fixture for each test, so no loop, setting or folder is carried from one test to the next.
class SlicerPanel  : public ::testing::Test
{
protected:
    SlicerPanel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        panel.setSize (2212, 470);

        // As the main view sets the panel up.
        panel.startNoteNames = processor->noteNames;
        // Item ids start at 1 because a JUCE combo box keeps id 0 for "nothing selected"; the
        // tests select by index, which starts at 0.
        panel.startNoteCombo.addItemList (processor->noteNames, 1);
        panel.sliceModeCombo.addItemList (processor->sliceModes, 1);
        // The combo takes over the mode the processor already has, so it is set without a
        // notification.
        panel.sliceModeCombo.setSelectedItemIndex (processor->getAutoSlice().getModeIndex(), juce::dontSendNotification);
        panel.stretchModeCombo.addItemList (processor->stretchModes, 1);
        panel.keyScaleCombo.addItemList ({ "C Major", "A Minor" }, 1);
        panel.keyScaleCombo.addListener (&panel);
        panel.setLoopSample (&loop());
        panel.setPluginState (&processor->state);
        panel.setOfflineStretcher (&processor->getOfflineStretch());
        // The list's first item is taken as note 24: a start note of 48 picks item 24, and one
        // below 24 picks the first item instead of a negative index.
        panel.startNoteCombo.setSelectedItemIndex (juce::jmax (0, loop().startNote - 24), juce::dontSendNotification);
    }

    ~SlicerPanel() override
    {
        // The destructor's body runs before the members go, so JUCE's default is reset while the
        // look it points to still exists.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    Sample& loop()      { return processor->getLoop(); }

    // Drops a file on the waveform view and pumps messages until the load has been answered, for
    // good files and refused ones alike. A failed ASSERT leaves this helper only: the calling test
    // is marked as failed but runs on.
    void dropAndWait (const juce::File& file)
    {
        // The drop is handed to the loader through a message: wait for the view to have its
        // answer (the waveform or the refusal), not merely for a load that may not have begun.
        panel.sampleDisplay.filesDropped ({ file.getFullPathName() }, 100, 100);
        ASSERT_TRUE (test::pumpUntil ([&] { return ! panel.sampleDisplay.waitingForWaveform
                                                   && ! loop().isLoading() && ! loop().isLoadReportPending(); }, 30000));
        // The thumbnail and the analysis are waited for apart from the load. A timeout here fails
        // nothing by itself; the checks of the calling test have to show it.
        test::pumpUntil ([&] { return panel.sampleDisplay.getThumbnail().isFullyLoaded() && ! loop().isAnalysing.load(); });
        test::pumpMessages (100);
    }

    // The tempo in the name matters: 4 seconds at 96 BPM are 6.4 beats, so the length alone does
    // not give a whole number of beats.
    juce::File loopFile (const juce::String& name, double seconds = 4.0)
    {
        return test::writeWav (maker.folder.getChildFile (name), test::drumLoop (seconds));
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // panel goes before the processor whose loop and state it was given, and the processor before
    // its folder.
    MorvekLookAndFeel look;
    test::TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor = test::makeProcessor (maker.folder);
    SlicerDisplay panel;
};
}

TEST_F (SlicerPanel, ADroppedLoopLoadsBehindTheOverlaysAndShowsWithItsTempo)
{
    test::savePng (onCanvas (panel), "slicer_panel_empty.png");

    // A short loop can finish loading within one pump of the message loop, so the overlay is
    // watched as it is shown rather than polled for.
    struct OverlayWatch : juce::ComponentListener
    {
        // JUCE calls this from within the change of visibility, so the flags record the overlay at
        // the moment it appears.
        void componentVisibilityChanged (juce::Component& c) override
        {
            if (c.isVisible())
            {
                shown = true;
                // The cast holds because the watch is added to the loading overlay and to no other
                // component.
                spinning = static_cast<LoadingDisplay&> (c).isSpinning();
                if (snapshotOf != nullptr)
                    test::savePng (onCanvas (*snapshotOf), "slicer_panel_loading.png");
            }
        }
        bool shown = false, spinning = false;
        SlicerDisplay* snapshotOf = nullptr;
    } overlayWatch;
    overlayWatch.snapshotOf = &panel;
    // The watch is in place before the drop, so even an overlay shown during the drop itself is
    // caught.
    panel.sampleDisplay.loadingDisplay.addComponentListener (&overlayWatch);

    panel.sampleDisplay.filesDropped ({ loopFile ("Dusty Break 96BPM.wav").getFullPathName() }, 100, 100);
    // No message has been pumped since the drop, so the view must have begun to wait within the
    // drop call.
    EXPECT_TRUE (panel.sampleDisplay.waitingForWaveform);
    EXPECT_TRUE (test::pumpUntil ([&] { return overlayWatch.shown; }))
        << "the loading overlay covers the view as the load begins";
    EXPECT_TRUE (overlayWatch.spinning) << "its spinner turns while the loop loads";
    // The watch is a local that dies before the panel does, so it must not stay registered.
    panel.sampleDisplay.loadingDisplay.removeComponentListener (&overlayWatch);

    ASSERT_TRUE (test::pumpUntil ([&] { return ! loop().isLoading() && ! loop().isLoadReportPending(); }, 20000));
    test::pumpUntil ([&] { return panel.sampleDisplay.getThumbnail().isFullyLoaded() && ! loop().isAnalysing.load(); });
    test::pumpMessages (100);

    EXPECT_FALSE (panel.sampleDisplay.loadingDisplay.isVisible());
    EXPECT_FALSE (panel.sampleDisplay.loadingDisplay.isSpinning()) << "a waveform not loading animates nothing";
    EXPECT_FALSE (panel.sampleDisplay.waitingForWaveform);
    EXPECT_TRUE (panel.sampleDisplay.hasAudio());
    // Samples divided by the sample rate give seconds, the unit of the thumbnail's length; the two
    // may differ by 10 ms.
    EXPECT_NEAR (panel.sampleDisplay.getThumbnail().getTotalLength(), loop().lengthInSamples / loop().sampleRate.load(), 0.01);
    EXPECT_EQ (panel.loopTempoField.getText().getIntValue(), 96) << "the tempo from the file name";
    EXPECT_GE (loop().getNumSlicePoints(), 2);
    EXPECT_TRUE (panel.sampleDisplay.getLoadProblem().isEmpty());

    panel.sampleDisplay.mouseMove (test::mouseEvent (panel.sampleDisplay, { 700.0f, 340.0f }, {}));
    test::savePng (onCanvas (panel), "slicer_panel_loaded.png");
}

TEST_F (SlicerPanel, AFileThatIsNotAudioIsRefusedWithAMessageAndTheLoopKept)
{
    dropAndWait (loopFile ("Dusty Break 96BPM.wav"));
    ASSERT_TRUE (loop().hasAudio());
    const auto pointsBefore = loop().getNumSlicePoints();

    // The name ends in .wav but the contents are text, so the refusal has to come from reading the
    // file and not from its extension.
    const auto fake = maker.folder.getChildFile ("notes.wav");
    fake.replaceWithText ("These are my notes, not a loop.");
    dropAndWait (fake);

    EXPECT_TRUE (loop().hasAudio());
    EXPECT_EQ (loop().fileName, "Dusty Break 96BPM");
    EXPECT_EQ (loop().getNumSlicePoints(), pointsBefore);
    EXPECT_TRUE (panel.sampleDisplay.hasAudio()) << "the kept loop still shows";
    EXPECT_FALSE (panel.sampleDisplay.getLoadProblem().isEmpty()) << "the refusal is told";
    EXPECT_FALSE (panel.sampleDisplay.waitingForWaveform);
    EXPECT_FALSE (panel.sampleDisplay.loadingDisplay.isVisible());
    test::savePng (onCanvas (panel), "slicer_panel_refused.png");

    dropAndWait (loopFile ("Other Loop 100BPM.wav", 2.0));
    EXPECT_TRUE (panel.sampleDisplay.getLoadProblem().isEmpty()) << "the next good load clears the message";
}

TEST_F (SlicerPanel, StartNoteIsWrittenToTheSettingsAndReadsBackTheSame)
{
    const auto settings = maker.content().getChildFile ("Settings.txt");
    settings.deleteFile();

    // The synchronous notification runs the panel's handler before setText returns, so the loop,
    // the panel, the view and the file can be checked at once. C4 is note 48 in these names, not
    // 60.
    panel.startNoteCombo.setText ("C4", juce::sendNotificationSync);
    EXPECT_EQ (loop().startNote, 48);
    EXPECT_EQ (panel.startNote, 48);
    EXPECT_EQ (panel.sampleDisplay.startNote, 48);

    auto xml = juce::XmlDocument::parse (settings);
    ASSERT_NE (xml, nullptr) << "a missing settings file is created";
    EXPECT_EQ (xml->getTagName(), "Settings");
    EXPECT_EQ (xml->getStringAttribute ("StartNote"), "C4");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (processor->startNoteForName (xml->getStringAttribute ("StartNote")), 48);

    // This time the file exists and holds another attribute, which shows whether the start note is
    // changed in place or the whole file is written anew.
    settings.replaceWithText ("<?xml version=\"1.0\"?>\n<Settings Author=\"Mo\" StartNote=\"C2\"/>\n");
    panel.startNoteCombo.setText ("D#3", juce::sendNotificationSync);
    xml = juce::XmlDocument::parse (settings);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("StartNote"), "D#3");
    EXPECT_EQ (xml->getStringAttribute ("Author"), "Mo") << "other settings stay";
}

TEST_F (SlicerPanel, SliceModeShowsTheThresholdOnlyForOnsetModes)
{
    dropAndWait (loopFile ("Dusty Break 96BPM.wav"));

    struct Case { int index; bool knobShown; };
    // The cases alternate between modes with and without the knob, so a visibility left over from
    // the case before would be noticed.
    for (const auto& c : { Case { 7, true }, Case { 6, false }, Case { 8, true }, Case { 0, false } })
    {
        panel.sliceModeCombo.setSelectedItemIndex (c.index, juce::sendNotificationSync);
        EXPECT_EQ (panel.thresholdKnob.isVisible(), c.knobShown) << c.index;
        EXPECT_EQ (processor->getAutoSlice().getModeIndex(), c.index) << "the slicer follows";
    }

    // A beat lasts 60 / 96 = 0.625 s, so the 4 second loop spans 6.4 beats; the five points asked
    // for below are a loose lower limit.
    panel.sliceModeCombo.setSelectedItemIndex (4, juce::sendNotificationSync);   // one beat at 96 BPM
    test::pumpMessages (100);
    EXPECT_GE (loop().getNumSlicePoints(), 5) << "the loop is sliced again in the new mode";

    // The drag callbacks are called directly, without a mouse. The view counts as dragging from
    // the first call to the second, and the value set between them reaches it at once.
    panel.sliderDragStarted (&panel.thresholdKnob);
    EXPECT_TRUE (panel.sampleDisplay.thresholdDragging);
    panel.thresholdKnob.setValue (0.5, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (panel.sampleDisplay.thresholdValue, 0.5);
    panel.sliderDragEnded (&panel.thresholdKnob);
    EXPECT_FALSE (panel.sampleDisplay.thresholdDragging);
}

TEST_F (SlicerPanel, KeysSelectSlicesFromTheStartNote)
{
    dropAndWait (loopFile ("Dusty Break 96BPM.wav"));
    panel.sliceModeCombo.setSelectedItemIndex (4, juce::sendNotificationSync);
    test::pumpMessages (100);
    loop().setStartNote (48);
    const auto range = loop().getPlayableRange();
    ASSERT_GT (range.end, 2);

    struct Case { int note; int selected; };
    // A key selects the slice at its distance from the start note, so 49 gives slice 1. Key 47
    // lies below the first slice and the last case one past the final slice: with a range of 0 to
    // 6 the keys are 48 to 53, and 54 is outside. Both leave the selection alone.
    for (const auto& c : { Case { 49, 1 }, Case { 47, 0 }, Case { 48 + range.end - range.start, 0 } })
    {
        // Starting each case from slice 0 makes a key that selects nothing readable as 0.
        loop().setSelectedSlice (0);
        panel.mouseDownOnKey (c.note);
        EXPECT_EQ (loop().selectedSlice, c.selected) << c.note;
        EXPECT_EQ (panel.sampleDisplay.selectedSlice, c.selected) << "the view follows";
    }
}

TEST_F (SlicerPanel, CropAsksFirstWithoutBlockingThenCutsToTheFlags)
{
    test::giveLoop (loop(), test::drumLoop (2.0), 44100.0, { 0.0, 0.5, 1.0, 1.5, 1.99 });
    panel.setLoopSample (&loop());
    // The first point is the Start flag. Moved to 1.2 s it passes the markers at 0.5 and 1.0 s, so
    // the playable part begins in slice 2, from 1.0 to 1.5 s.
    loop().setSlicePoint (0, 1.2);      // inside the third slice
    ASSERT_EQ (loop().getPlayableRange().start, 2);

    panel.setVisible (true);
    panel.addToDesktop (0);
    panel.cropButtonClicked();
    EXPECT_EQ (loop().getNumSlicePoints(), 5) << "nothing happens before the answer";

    juce::AlertWindow* question = nullptr;
    // The question is looked for among JUCE's top-level windows while messages are pumped, since
    // the crop call hands back no pointer to it.
    test::pumpUntil ([&]
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                question = w;

        return question != nullptr;
    }, 3000);

    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getName(), "Crop the Loop");
    // Ends the question with the result 1, which the checks below take as consent. JUCE delivers
    // the result through a later message, hence the pumping before them.
    question->exitModalState (1);
    test::pumpMessages (100);

    ASSERT_EQ (loop().getNumSlicePoints(), 3) << "the first two points went";
    EXPECT_DOUBLE_EQ (loop().getSlicePoint (0), 0.0);
    // Times are counted from the flag after the crop: 1.5 - 1.2 = 0.3 s.
    EXPECT_NEAR (loop().getSlicePoint (1), 0.3, 1.0e-6);
    // Each flag is cut to a whole sample before the subtraction, so the expected length rounds
    // flag by flag and not on the difference of the times.
    EXPECT_EQ (loop().lengthInSamples, (int) (1.99 * 44100) - (int) (1.2 * 44100));
    panel.removeFromDesktop();
}

TEST_F (SlicerPanel, WheelZoomAndProjectTempo)
{
    dropAndWait (loopFile ("Dusty Break 96BPM.wav"));
    const auto length = panel.sampleDisplay.getThumbnail().getTotalLength();

    // The zoom is anchored at the last mouse position; 0 pins the left edge, so the start of the
    // view can be checked exactly.
    panel.sampleDisplay.lastMouseX = 0;
    panel.zoomSlider.setValue (1.0, juce::sendNotificationSync);
    // The slider at its top leaves 4 % of the loop in view, which is 0.16 s of a 4 second loop.
    EXPECT_NEAR (panel.sampleDisplay.viewEnd - panel.sampleDisplay.viewStart, 0.04 * length, 1.0e-9);
    EXPECT_DOUBLE_EQ (panel.sampleDisplay.viewStart, 0.0) << "anchored at the left edge";

    panel.zoomSlider.setValue (0.0, juce::sendNotificationSync);
    EXPECT_NEAR (panel.sampleDisplay.viewEnd - panel.sampleDisplay.viewStart, length, 1.0e-9);

    EXPECT_TRUE (panel.projectTempoField.isReadOnly()) << "a plug-in's tempo comes from its host";
    processor->state.tempo.setBPMAndTimeSignature (133.0, 4, 4);
    // Passes the stored tempo on to the panel at once, so the field can be read without pumping
    // messages.
    processor->state.tempo.announcePending();
    EXPECT_EQ (panel.projectTempoField.getText().getIntValue(), 133);

    // The gate parameter moved by automation on another thread reaches the view by its timer.
    std::thread automation ([&] { processor->state.getParameter ("gate").setValueNotifyingHost (1.0f); });
    // The join makes sure the parameter has moved before the pumping starts, which then gives the
    // view's timer time to pick it up.
    automation.join();
    test::pumpMessages (100);
    EXPECT_GT (panel.sampleDisplay.gateValue, 0.0);
}
