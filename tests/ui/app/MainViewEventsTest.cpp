// What the editor and the main view do when the models move under them: a slice played
// from the waveform, a slice selected, a stretch running, presets and host states
// restored, the settings page's key link, a root note found off the message thread, a
// preset saved, and the timer's compressor meters.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "corvane_lib/Identifiers.h"
#include "ui/loop/LoopViewTestSupport.h"
#include <gtest/gtest.h>
#include <thread>

using namespace corvane::test;

namespace
{
// Five points bound four half-second slices: the last point is the loop's end and starts nothing.
// Slice index 2 therefore runs from 1.0 s to 1.5 s.
const std::vector<double> fourSlices { 0.0, 0.5, 1.0, 1.5, 2.0 };

// Maps time linearly over the full width, so it only hits the right slice while the waveform shows
// the whole loop. With 1.2 s of 2.0 s, x lies at 60 % of the width. Down and up share one point,
// which makes a click and not a drag. A zero width would put every press at x = 0, so callers
// check the width first.
void pressPlayBand (SampleDisplay& waveform, double seconds, double loopSeconds)
{
    const auto x = (float) (seconds / loopSeconds * waveform.getWidth());
    const auto y = (float) (waveform.getHeight() - 95);
    waveform.mouseDown (mouseEvent (waveform, { x, y }, leftButton));
    waveform.mouseUp (mouseEvent (waveform, { x, y }, leftButton));
}

TEST (MainViewEvents, TheWaveformsPlayBandPreviewsItsSliceOncePerPressWhateverTheEditorsBefore)
{
    EditorFixture f;
    auto& p = *f.processor;
    giveLoop (p.getLoop(), drumLoop (2.0), 44100.0, fourSlices);

    // Editors that came and went must neither answer nor answer twice.
    f.open();
    f.close();
    // This reference belongs to the second editor; the processor and its loop outlive both.
    auto& waveform = f.open().getMainUI().slicerPanel->sampleDisplay;
    ASSERT_GT (waveform.getWidth(), 0);

    pressPlayBand (waveform, 1.2, 2.0);
    // A press toggles the preview, so a leftover listener answering the same press would start it
    // and stop it again. Finding it active shows that exactly one answer took effect.
    EXPECT_TRUE (p.slicePreviewActive.load()) << "one press starts the slice";
    // 1.2 s falls between the points 1.0 and 1.5, and the preview starts at the slice's start, not
    // at the pressed spot: 1.0 s * 44100 = sample 44100.
    EXPECT_EQ (p.slicePreviewPosition, (juce::int64) 44100) << "slice 3 starts at 1.0 s";

    pressPlayBand (waveform, 1.2, 2.0);
    EXPECT_FALSE (p.slicePreviewActive.load()) << "a second press on the same slice stops it";
    f.close();
}

TEST (MainViewEvents, SelectingASliceShowsItsRangeSettingsAndNoteOnTheSliceEditPage)
{
    EditorFixture f;
    auto& loop = f.processor->getLoop();
    giveLoop (loop, drumLoop (2.0), 44100.0, fourSlices);
    // The two flags, the pitch 3.0 and the fine tune 0.25 come back below as the page's buttons
    // and knobs. Fine tune is stored in semitones, so 0.25 * 100 is shown as 25 cents.
    loop.sliceData[2] = { 0.001f, 0.01f, true, true, 3.0, 0.25, 0 };
    loop.setStartNote (36);

    auto& view = f.open().getMainUI();
    auto& page = *view.sequencerPanel->sliceEditPage;
    // The page borrows the waveform display's thumbnail by pointer, so both draw from the same
    // levels.
    EXPECT_EQ (page.levelCache, &view.slicerPanel->sampleDisplay.getThumbnail());

    // No messages are pumped before the checks, so the selection has to reach the page inside this
    // call.
    loop.setSelectedSlice (2);
    EXPECT_FLOAT_EQ (page.sliceStart, 1.0f);
    EXPECT_FLOAT_EQ (page.sliceEnd, 1.5f);
    EXPECT_TRUE (page.sliceLoopButton.getToggleState());
    EXPECT_TRUE (page.sliceReverseButton.getToggleState());
    EXPECT_DOUBLE_EQ (page.slicePitchKnob.getValue(), 3.0);
    EXPECT_DOUBLE_EQ (page.sliceDetuneKnob.getValue(), 25.0) << "fine tune is shown in cents";
    // The note is start note plus slice index: 36 + 2 = 38, two semitones above C3.
    EXPECT_EQ (page.sliceNoteLabel.getText(), "D3") << "slice 3 of a loop starting on C3";

    // Slices cut again: the page follows the selected slice's new bounds.
    juce::Array<double, juce::CriticalSection> recut;
    // Index 2 now means 0.75 s to 1.25 s. Both values are exact in a float, which is why the wait
    // below can compare with ==.
    for (auto t : { 0.0, 0.25, 0.75, 1.25, 2.0 })
        recut.add (t);
    loop.replaceSlicePoints (recut, true);
    EXPECT_TRUE (pumpUntil ([&] { return page.sliceStart == 0.75f && page.sliceEnd == 1.25f; }, 3000));

    // A slice whose note would lie below the lowest note name shows none.
    loop.setStartNote (10);
    // 10 + 1 gives note 11, which has no name. Slice 1 was also never given settings, so its loop
    // button must go out and not keep what slice 2 showed.
    loop.setSelectedSlice (1);
    EXPECT_EQ (page.sliceNoteLabel.getText(), juce::String());
    EXPECT_FALSE (page.sliceLoopButton.getToggleState());
    // Back to the looped and reversed slice with its recut bounds, which is the one the picture
    // below should show.
    loop.setStartNote (36);
    loop.setSelectedSlice (2);

    // The page draws the slice's waveform once the level cache has it.
    view.setLookAndFeel (f.processor->state.getLookAndFeel());
    EXPECT_TRUE (pumpUntil ([&] { return page.levelCache->getTotalLength() > 0.0; }, 5000));
    // A length above zero does not prove that the levels have been read, so background reading and
    // repaints get a little more time before the snapshot.
    pumpMessages (100);
    const auto picture = snapshot (page);
    savePicture (picture, "slice_edit_page_selected_slice.png");
    const auto strip = juce::Rectangle<int> (page.originX + EditorComponent::sliceWaveX, page.originY + EditorComponent::sliceWaveY,
                                             EditorComponent::sliceWaveW, EditorComponent::sliceWaveH);
    // The pixel just inside the strip's corner serves as the background reference; an empty result
    // would mean that no waveform was drawn.
    EXPECT_FALSE (inkBounds (picture.getClippedImage (strip), picture.getPixelAt (strip.getX() + 1, strip.getY() + 1)).isEmpty());
    // The look comes from the processor's state, so the view lets go of it before the editor is
    // torn down.
    view.setLookAndFeel (nullptr);
    f.close();

    // With no editor the loop tells nobody.
    loop.setSelectedSlice (3);
    // No expectation follows: a page still registered after its editor closed would show itself
    // here as a crash.
    loop.notifySlicesChanged();
}

TEST (MainViewEvents, TheSliceEditPageFollowsEveryChangeOfTheSlicesAndTheStartNote)
{
    EditorFixture f;
    auto& loop = f.processor->getLoop();
    giveLoop (loop, drumLoop (2.0), 44100.0, fourSlices);
    loop.setStartNote (36);

    auto& view = f.open().getMainUI();
    view.setLookAndFeel (f.processor->state.getLookAndFeel());
    auto& page = *view.sequencerPanel->sliceEditPage;
    auto& panel = *view.slicerPanel;
    // Slice index 3 is the last of four, 36 + 3 = 39 or D#3. Once the loop is cut down to one
    // slice, this selection lies past the end.
    loop.setSelectedSlice (3);
    ASSERT_EQ (page.sliceNoteLabel.getText(), "D#3");
    ASSERT_TRUE (pumpUntil ([&] { return page.levelCache->getTotalLength() > 0.0; }, 5000));

    const auto strip = juce::Rectangle<int> (page.originX + EditorComponent::sliceWaveX, page.originY + EditorComponent::sliceWaveY,
                                             EditorComponent::sliceWaveW, EditorComponent::sliceWaveH);
    // Takes a fresh snapshot on each call, so that pumpUntil can poll it until the background
    // reading has produced something to draw.
    const std::function<bool()> drawsAWaveform = [&]
    {
        const auto picture = snapshot (page);
        return ! inkBounds (picture.getClippedImage (strip), picture.getPixelAt (strip.getX() + 1, strip.getY() + 1)).isEmpty();
    };

    // "Manual": one slice over the whole loop, which the engine plays for every slice key.
    panel.sliceModeCombo.setSelectedItemIndex (0, juce::sendNotificationSync);
    // Two points are the start and end of a single slice. The selected index 3 no longer exists,
    // and the page has to fall back to slice 0 with its range and note.
    ASSERT_TRUE (pumpUntil ([&] { return loop.getNumSlicePoints() == 2; }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return page.sliceStart == 0.0f && page.sliceEnd == 2.0f; }, 5000))
        << "shown: " << page.sliceStart << " to " << page.sliceEnd;
    EXPECT_EQ (page.sliceNoteLabel.getText(), "C3") << "the one slice plays on the start note";
    EXPECT_TRUE (pumpUntil (drawsAWaveform, 10000)) << "the level cache reads the loop in the background";
    savePicture (snapshot (page), "slice_edit_page_after_manual.png");

    // Another start note, chosen on the slicer panel: the slice's note follows.
    panel.startNoteCombo.setSelectedItemIndex (panel.startNoteCombo.getNumItems() > 0 ? 0 : -1, juce::sendNotificationSync);
    ASSERT_EQ (loop.startNote, 24);
    EXPECT_EQ (page.sliceNoteLabel.getText(), "C2");
    // Set on the loop itself, bypassing the combo box, so the page must be following the loop and
    // not the panel. 43 is 36 + 7, a G in the same octave.
    loop.setStartNote (43);
    EXPECT_EQ (page.sliceNoteLabel.getText(), "G3");

    // A grid of beats again, the selection kept: the page shows that slice of the new grid.
    loop.setSelectedSlice (0);
    panel.sliceModeCombo.setSelectedItemIndex (3, juce::sendNotificationSync);     // "2 Beats"
    // More than two points means at least two slices, so point 1 is then an inner cut and no
    // longer the loop's end.
    ASSERT_TRUE (pumpUntil ([&] { return loop.getNumSlicePoints() > 2; }, 5000));
    // Compared with the loop's own points, read anew on each poll. They are doubles and the page
    // keeps floats, so without the casts rounding could keep the two from ever being equal.
    EXPECT_TRUE (pumpUntil ([&] { return page.sliceStart == (float) loop.getSlicePoint (0)
                                      && page.sliceEnd == (float) loop.getSlicePoint (1); }, 5000));
    EXPECT_TRUE (pumpUntil (drawsAWaveform, 10000)) << "the level cache reads the loop in the background";
    view.setLookAndFeel (nullptr);
    f.close();
}

TEST (MainViewEvents, AStretchHoldsThePlaylistBounceBackUntilFourSecondsAfterItsCopyIsReadyOrIsDropped)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& editor = f.open();
    auto& playlist = *editor.getMainUI().sequencerPanel->playlistPage;
    auto& stretcher = p.getOfflineStretch();
    EXPECT_TRUE (playlist.bounceButton.isEnabled());

    // A loaded loop is stretched at once.
    p.getLoop().takeAudio (std::make_unique<juce::AudioBuffer<float>> (drumLoop (1.0)), 44100.0, "Short Break");
    EXPECT_FALSE (playlist.bounceButton.isEnabled()) << "the stretch started";
    // Not rendering is also true of a stretch that was dropped; only together with a progress of 1
    // does it mean that the copy was finished.
    ASSERT_TRUE (pumpUntil ([&] { return ! stretcher.isRendering() && stretcher.getProgress() == 1.0f; }, 20000));
    // Taken when the poll notices the end, which can be slightly after the hold began. The
    // measured wait may thus fall short of four seconds, hence the limit of 3800 ms. Unsigned
    // subtraction stays right if the counter wraps.
    const auto ready = juce::Time::getMillisecondCounter();
    pumpMessages (200);
    EXPECT_FALSE (playlist.bounceButton.isEnabled()) << "the copy has only just been handed over";
    ASSERT_TRUE (pumpUntil ([&] { return playlist.bounceButton.isEnabled(); }, 8000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - ready, 3800u);

    // An export that ends puts the playlist's marker home and its bounce button up.
    editor.bounceStarted ("Playlist");
    playlist.bounceButton.setState (juce::Button::buttonDown);
    playlist.grid->setIndicatorPosition (0.5f);
    editor.bounceFinished (true, {});
    EXPECT_EQ (playlist.bounceButton.getState(), juce::Button::buttonNormal);
    EXPECT_EQ (playlist.grid->indicatorX, 0);
    f.close();

    // A stretch overtaken by the loop being emptied never completes; the hold ends all the same.
    f.open();
    // The earlier playlist reference died with the first editor, so the new page has to be
    // fetched.
    auto& page = *f.editor->getMainUI().sequencerPanel->playlistPage;
    p.getLoop().takeAudio (std::make_unique<juce::AudioBuffer<float>> (drumLoop (1.0)), 44100.0, "Dropped Break");
    EXPECT_FALSE (page.bounceButton.isEnabled()) << "the stretch started";
    // Clearing before the render ends means the finished state waited for above never arrives. The
    // button must be released by another path, or the playlist would stay locked.
    p.getLoop().clear();
    EXPECT_TRUE (pumpUntil ([&] { return page.bounceButton.isEnabled(); }, 8000)) << "the playlist can be bounced again";
    f.close();

    // A stretch with no editor open reports to nobody.
    p.getLoop().takeAudio (std::make_unique<juce::AudioBuffer<float>> (drumLoop (0.5)), 44100.0, "Shorter Break");
    EXPECT_TRUE (pumpUntil ([&] { return ! stretcher.isRendering(); }, 20000));
    // Gives late messages from the stretch a chance to be delivered while no editor exists.
    pumpMessages (100);
}

TEST (MainViewEvents, TheTimerShowsTheCompressorReductionOfEachVisibleRackOnItsMeters)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& view = f.open().getMainUI();
    auto& racks = *view.sequencerPanel->sliceEditPage->effectRacks;
    ASSERT_TRUE (view.sequencerPanel->sliceEditPage->isVisible());

    // Rack FX1's compressors squeeze a loud tone.
    auto& rack = p.getRack (1);
    // A peak of 0.9 is about -0.9 dB, roughly 29 dB above the -30 dB thresholds set below, so the
    // compressors have plenty to reduce.
    juce::AudioBuffer<float> tone (2, 8192);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.9f * std::sin (0.05f * (float) i)), tone.setSample (1, i, tone.getSample (0, i));
    rack.compressor.setSampleRate (44100.0);
    rack.compressor.setThresholdDecibels (-30.0f);
    rack.compressor.process (tone.getWritePointer (0), tone.getWritePointer (1), tone.getNumSamples());
    rack.multiband.setSampleRate (44100.0);
    for (auto band : { MultibandCompressor::low, MultibandCompressor::mid, MultibandCompressor::high })
        rack.multiband.setBandThreshold (band, -30.0f);
    // The pointers do not advance: eight passes over the same first 1024 samples give the band
    // detectors 8192 samples to respond to.
    for (int block = 0; block < 8; ++block)
        rack.multiband.process (tone.getWritePointer (0), tone.getWritePointer (1), 1024);
    // Metering gain is negative decibels. Without a clear reduction here, the meter checks below
    // could pass with the meter still at rest.
    ASSERT_LT (rack.compressor.getMeteringGain(), -1.0f);

    // triggerClick posts its click as a message, so the rack page is not shown until messages have
    // been pumped.
    racks.getSelector (1).triggerClick();
    pumpMessages (50);
    auto& shown = racks.getRackPage (1);
    auto& hidden = racks.getRackPage (2);
    ASSERT_TRUE (shown.isVisible());
    const auto hiddenBefore = hidden.compressor.meter.getValue();

    view.refreshFromTimer();
    // The meter runs from -6 at rest to 0 at full. A gain of -2.5 dB gives -6 + 2.5 = -3.5, while
    // -10 dB would give 4 and is clamped to 0, so reductions beyond 6 dB look alike.
    EXPECT_NEAR (shown.compressor.meter.getValue(), juce::jlimit (-6.0, 0.0, -6.0 - rack.compressor.getMeteringGain()), 1.0e-6);
    EXPECT_GT (shown.compressor.meter.getValue(), -6.0) << "the reduction moves the meter off its rest";

    for (size_t band = 0; band < 3; ++band)
        EXPECT_NEAR (shown.multiband.meters[band].getValue(),
                     juce::jlimit (-6.0, 0.0, -6.0 - rack.multiband.compressors[band].getMeteringGain()), 1.0e-6) << "band " << band;

    EXPECT_EQ (hidden.compressor.meter.getValue(), hiddenBefore) << "a hidden rack page is left alone";

    // More reduction lights more of the meter.
    auto litPixels = [] (corvane::Knob& meter, double value)
    {
        meter.setValue (value, juce::dontSendNotification);
        const auto image = snapshot (meter);
        int lit = 0;
        // Counts pixels brighter than 0.4 as lit. The check at -6 confirms that the meter's unlit
        // parts stay below that limit.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                lit += image.getPixelAt (x, y).getBrightness() > 0.4f ? 1 : 0;
        return lit;
    };
    auto& meter = shown.compressor.meter;
    const auto reading = meter.getValue();
    EXPECT_EQ (litPixels (meter, -6.0), 0) << "no reduction, nothing lit";
    EXPECT_GT (litPixels (meter, 0.0), litPixels (meter, -3.0));
    EXPECT_GT (litPixels (meter, -3.0), 0);
    // litPixels leaves its last test value on the meter, so the measured reading is put back.
    meter.setValue (reading, juce::dontSendNotification);

    // The two panels in the first slots of FX1, as a musician sees them.
    p.state.getParameter ("FX1fxS1fx").setRangedValue (3.0f, false);     // "QX-LA1"
    p.state.getParameter ("FX1fxS2fx").setRangedValue (12.0f, false);    // "Multiband"
    pumpMessages (300);
    view.refreshFromTimer();
    view.setLookAndFeel (p.state.getLookAndFeel());
    savePicture (view.createComponentSnapshot (view.getLocalBounds(), true, 0.5f), "main_view_compressor_meters.png");
    view.setLookAndFeel (nullptr);
    f.close();
}

/** The state with rack "fxOrder2" reversed, as another preset or session would hold it. */
std::unique_ptr<juce::XmlElement> stateWithReversedRackOrder (CorvaneSlicerAudioProcessor& p)
{
    // Starts from the processor's current state, so each call reverses whatever order is in force.
    // Applied three times in the test below, the first entry goes from 0 to 9, back to 0 and to 9
    // again.
    auto xml = p.state.convertStateToXml (true);
    juce::StringArray order;
    order.addTokens (xml->getStringAttribute ("fxOrder2"), ",", "");
    std::reverse (order.begin(), order.end());
    xml->setAttribute ("fxOrder2", order.joinIntoString (","));
    return xml;
}

TEST (MainViewEvents, APresetOrHostStateWithAnotherRackOrderPutsTheTabsInThatOrder)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& view = f.open().getMainUI();
    auto& tabs = view.sequencerPanel->sliceEditPage->effectRacks->getRackPage (1).getTabBar();
    ASSERT_GT (tabs.getWidth(), 0);
    // Whole-number division: ten equal tabs, with any remainder of the width left over at the end.
    const auto tabWidth = tabs.getWidth() / 10;

    // Asks which tab belongs at each position and whether it really sits there. This turns false
    // as soon as the order has changed but the tabs have not yet been laid out again.
    auto tabsFollowTheOrder = [&]
    {
        for (int position = 0; position < 10; ++position)
            if (tabs.getTabAtPosition (position)->getX() != position * tabWidth)
                return false;
        return true;
    };

    // A preset.
    auto preset = stateWithReversedRackOrder (p);
    p.state.updateStateFromXML (preset.get(), false);
    EXPECT_EQ (p.state.findEffectRackOrder ("fxOrder2")->order[0], 9);
    EXPECT_TRUE (tabsFollowTheOrder()) << "after a preset";

    // A host's session, which also brings play mode, latch and slice mode.
    auto session = stateWithReversedRackOrder (p);
    session->setAttribute (PLAYMODE, 0.5);      // normalised: play mode 1, the playlist
    session->setAttribute (LATCH, 1.0);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*session, blob);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p.state.findEffectRackOrder ("fxOrder2")->order[0], 0);
    EXPECT_TRUE (tabsFollowTheOrder()) << "after a host state";
    EXPECT_TRUE (view.sequencerPanel->songButton.getToggleState());
    EXPECT_FALSE (view.sequencerPanel->patternButton.getToggleState());
    EXPECT_TRUE (view.sequencerPanel->sliceEditPage->latchButton.getToggleState());
    // Combo box ids start at 1, since JUCE keeps 0 for "nothing selected"; the mode index starts
    // at 0.
    EXPECT_EQ (view.slicerPanel->sliceModeCombo.getSelectedId(), p.getAutoSlice().getModeIndex() + 1);

    // A host restoring on a thread of its own: the tabs move on the message thread.
    auto reversed = stateWithReversedRackOrder (p);
    // The call replaces the blob's earlier contents, so it can be used again.
    juce::AudioProcessor::copyXmlToBinary (*reversed, blob);
    std::thread host ([&] { p.setStateInformation (blob.getData(), (int) blob.getSize()); });
    // The test runs on the message thread and handles no messages while it waits here. The restore
    // must therefore finish without waiting for that thread, or both would hang.
    host.join();
    EXPECT_EQ (p.state.findEffectRackOrder ("fxOrder2")->order[0], 9);
    // The order is already the new one, yet the tabs still stand in the old one. Nothing has been
    // pumped since the restore, so this does not depend on timing.
    EXPECT_FALSE (tabsFollowTheOrder()) << "the host's thread moved no tab";
    EXPECT_TRUE (pumpUntil (tabsFollowTheOrder, 3000));
    f.close();
}

TEST (MainViewEvents, TheKeyLinkSwitchMovesTheSliceKeyboardsPatternKeysWithTheStartNote)
{
    EditorFixture f;
    auto& p = *f.processor;
    // Set before the editor exists, so the keyboard has to read the start note when it is built
    // and cannot rely on a change message.
    p.getLoop().setStartNote (60);
    auto& view = f.open().getMainUI();
    auto& strip = view.sequencerPanel->sliceEditPage->keyboardStrip;
    EXPECT_EQ (strip.sample, &p.getLoop());
    EXPECT_EQ (strip.keyboard.sliceStartNote, 60);
    EXPECT_EQ (strip.keyboard.patternKeyStart, 0);

    view.getSettingsPage().keyLinkSwitch.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (p.linkSequencerStart);
    // Linked pattern keys begin 24 keys below the start note: 60 - 24 = 36, and 48 - 24 = 24
    // further down. Unlinked they begin at 0.
    EXPECT_EQ (strip.keyboard.patternKeyStart, 36);
    EXPECT_EQ (strip.keyboard.getLowestVisibleKey(), 36.0f);

    p.getLoop().setStartNote (48);
    EXPECT_EQ (strip.keyboard.sliceStartNote, 48);
    EXPECT_EQ (strip.keyboard.patternKeyStart, 24) << "linked keys follow the start note";

    // The slice roll's keys show the same map and stay beside their rows.
    auto& roll = *view.sequencerPanel->slicePatternEditor;
    ASSERT_NE (roll.keyboard, nullptr);
    EXPECT_EQ (roll.keyboard->keyboard.sliceStartNote, 48);
    EXPECT_EQ (roll.keyboard->keyboard.patternKeyStart, 24);
    EXPECT_EQ (roll.verticalScrollBar.getCurrentRangeStart(), 48.0) << "the roll scrolled to the first slice key";
    view.getSettingsPage().keyLinkSwitch.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (roll.keyboard->keyboard.patternKeyStart, 0);
    // The strip's keyboard scrolled to its pattern keys when linked, but the roll's must not. Its
    // lowest key has to match the grid's first row, or keys and rows would no longer line up.
    EXPECT_EQ (roll.keyboard->keyboard.getLowestVisibleKey(), (float) roll.grid.firstRow);
    view.getSettingsPage().keyLinkSwitch.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (roll.keyboard->keyboard.getLowestVisibleKey(), (float) roll.grid.firstRow);

    view.sequencerPanel->sliceSequencerTab.triggerClick();
    pumpMessages (50);
    view.setLookAndFeel (p.state.getLookAndFeel());
    savePicture (view.createComponentSnapshot (view.getLocalBounds(), true, 0.5f), "main_view_slice_roll_linked.png");
    view.setLookAndFeel (nullptr);
    f.close();

    // The next editor shows the link the engine plays with.
    auto& reopened = f.open().getMainUI().sequencerPanel->sliceEditPage->keyboardStrip;
    EXPECT_EQ (reopened.keyboard.patternKeyStart, 24);
    f.close();
}

TEST (MainViewEvents, ARootNoteFoundOffTheMessageThreadReachesTheBassKeyboardThroughIt)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& view = f.open().getMainUI();
    auto& bassEditor = view.sequencerPanel->bassPage->bassEditor;
    ASSERT_NE (bassEditor.keyboard, nullptr);
    auto& keys = bassEditor.keyboard->keyboard;
    // Puts the key at a known "none" value, so that any update shows.
    keys.rootKey = -1;

    std::thread detector ([&]
    {
        p.getBassSample().rootNote = 45.0;
        p.getBassSample().notifyRootNoteChanged();
    });
    // Joining handles no messages, so the report can only be waiting in the queue when the next
    // line checks that the key is untouched.
    detector.join();

    EXPECT_EQ (keys.rootKey, -1) << "the detecting thread touched no view";
    EXPECT_TRUE (pumpUntil ([&] { return keys.rootKey == 45; }, 3000));

    // A report still on its way when the editor closes goes nowhere.
    std::thread late ([&] { p.getBassSample().notifyRootNoteChanged(); });
    late.join();
    // The order matters: the report is sent first, then the editor closes, and only then are
    // messages pumped, so that the report arrives after its target has gone.
    f.close();
    pumpMessages (50);
}

TEST (MainViewEvents, SavingAPresetPutsTheDrumLanesEditedNamesIntoTheirSamples)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& view = f.open().getMainUI();
    auto& lane = *view.sequencerPanel->getDrumPage().lanes[0];
    p.getDrumSample (0).fileName = "kick_04";
    // Set without notification, so the field and the sample hold different names until the preset
    // is saved.
    lane.sampleButton.getNameField().setText ("Deep Kick", juce::dontSendNotification);

    view.presetBrowser->saveButton.triggerClick();
    pumpMessages (50);
    EXPECT_EQ (p.getDrumSample (0).fileName, "Deep Kick");
    f.close();
}
}

TEST (MainViewEvents, TheCropQuestionIsReadableAtEveryEditorSizeAndStandsOverTheLoop)
{
    EditorFixture f;
    giveLoop (f.processor->getLoop(), drumLoop (2.0), 44100.0, fourSlices);

    for (auto scale : { "0.25", "0.5" })
    {
        // Written before the editor is opened, so that it comes up at this scale.
        f.guiSizeFile().replaceWithText (juce::String ("<GUISize scale=\"") + scale + "\"/>");
        auto& editor = f.open();
        editor.setTopLeftPosition (50, 50);
        // The editor needs a real window, because the checks below compare screen positions and
        // desktop scale.
        editor.addToDesktop (0);
        editor.setVisible (true);
        auto& panel = *editor.getMainUI().slicerPanel;
        // Returns while the question is still open, which lets the test inspect it as the current
        // modal component.
        panel.cropButtonClicked();

        auto* question = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (question->getName(), "Crop the Loop");

        // Drawn at the desktop's scale, with the look's own text sizes.
        const auto drawnAt = static_cast<juce::Component*> (question)->getDesktopScaleFactor() / juce::Desktop::getInstance().getGlobalScaleFactor();
        EXPECT_FLOAT_EQ (drawnAt, 1.0f) << "at editor scale " << scale;
        EXPECT_GE (question->getLookAndFeel().getAlertWindowMessageFont().getHeight() * drawnAt, 14.0f);
        EXPECT_TRUE (panel.getScreenBounds().contains (question->getScreenBounds().getCentre())) << "over the loop";

        const auto picture = question->createComponentSnapshot (question->getLocalBounds(), true, drawnAt);
        savePicture (picture, juce::String ("crop_question_at_") + scale + ".png");

        // Result 0 stands for the button that declines. The answer is handled as a message, so the
        // pump comes before checking that all five slice points remain.
        question->exitModalState (0);
        pumpMessages (50);
        EXPECT_EQ (f.processor->getLoop().getNumSlicePoints(), 5) << "\"No take me back.\" keeps the loop";
        editor.removeFromDesktop();
        f.close();
    }
}
