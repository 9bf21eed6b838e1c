// The main view on its design canvas: where each child sits, what it shows at start, the
// controls it binds (once, whatever the number of openings), its own painting, and the
// pattern marks the editor hands it.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
// Rows of this type drive the placement test. The rectangles are in the view's own canvas units,
// so one table serves every scale the editor is opened at.
struct Placement
{
    // The key passed to findChild, so it must match the name the view finds the child by. A row
    // whose name finds nothing stops the test.
    const char* name;
    // Position and size as x, y, width and height, relative to the view's top left corner.
    juce::Rectangle<int> bounds;
    // The child's own visible flag, not whether anything covers it. The two browsers share one
    // rectangle, and of the two just presetBrowser starts visible.
    bool visibleAtStart;
};

// Every child of the main view and its place on the 2776 x 1768 canvas. A page joins this
// table when it joins the view.
const Placement placements[] = {
    { "sampleBrowser",  {    0,    0,  533, 1768 }, false },
    { "slicerPanel",    {  549,   96, 2212, 470 }, true },
    { "outputMeter",    { 1952,   30,  150,  38 }, true },
    { "sampleKnob",     { 2185,   13,   52,  52 }, true },
    { "drumsKnob",      { 2285,   13,   52,  52 }, true },
    { "bassKnob",       { 2386,   13,   52,  52 }, true },
    { "masterKnob",     { 2486,   13,   52,  52 }, true },
    { "sampleCaption",  { 2168,   66,   88,  24 }, true },
    { "drumsCaption",   { 2272,   66,   80,  24 }, true },
    { "bassCaption",    { 2368,   66,   88,  24 }, true },
    { "masterCaption",  { 2448,   66,  128,  24 }, true },
    { "settingsButton", { 2601,   22,  152,  52 }, true },
    { "presetsTab",     {   22,  102,  244,  41 }, true },
    { "samplesTab",     {  268,  102,  244,  41 }, true },
    { "libraryCaption", {   24,  182,   96,  24 }, true },
    { "authorCaption",  {   24, 1690,  104,  24 }, true },
    { "sequencerPanel", {  534,  570, 2278, 1198 }, true },
    { "presetBrowser",  {    0,    0,  533, 1768 }, true },
};
}

// Opens the editor once per stored scale and checks each table row against the live view. The
// expected numbers do not change with the scale, so a child that was laid out in scaled pixels
// would fail at 0.25 or 0.5.
TEST (MainUI, EveryChildSitsAtItsPlaceOnTheCanvasAtEveryScale)
{
    EditorFixture f;

    for (auto scale : { "0.25", "0.5", "1.0" })
    {
        // The scale has to be on disk before the editor is constructed, so the file is rewritten
        // ahead of each opening.
        f.guiSizeFile().replaceWithText (juce::String ("<GUISize scale=\"") + scale + "\"/>");
        auto& view = f.open().getMainUI();
        // getBounds leaves out a component's transform, so the view reports its full canvas size
        // even when it is drawn smaller.
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768));

        for (auto& p : placements)
        {
            auto* child = view.findChild (p.name);
            // An assertion rather than an expectation, because the next lines dereference the
            // pointer.
            ASSERT_NE (child, nullptr) << p.name;
            EXPECT_EQ (child->getBounds(), p.bounds) << p.name << " at scale " << scale;
            EXPECT_EQ (child->isVisible(), p.visibleAtStart) << p.name;
        }

        // The bank-export notice waits hidden over the whole view.
        EXPECT_FALSE (view.zipSuccess.isVisible());
        EXPECT_EQ (view.zipSuccess.getBounds(), view.getLocalBounds());
        // Closing first matters: open() constructs the new editor before it resets the old
        // pointer, so without this call two editors would exist on one processor for a moment.
        f.close();
    }
}

// Checks the state a fresh view shows before anyone touches it, apart from one switch of tabs
// through the radio group.
TEST (MainUI, StartsOnThePresetsTabWithItsCaptionsAndImages)
{
    EditorFixture f;
    auto& view = f.open().getMainUI();

    EXPECT_TRUE (view.presetsTab->getToggleState());
    EXPECT_FALSE (view.samplesTab->getToggleState());
    // Both tabs need the same non-zero group id, and the same parent, for JUCE to switch one off
    // when the other goes on.
    EXPECT_EQ (view.presetsTab->getRadioGroupId(), 9);
    EXPECT_EQ (view.samplesTab->getRadioGroupId(), 9);

    // Clicking SAMPLES switches PRESETS off through the radio group.
    view.samplesTab->setToggleState (true, juce::sendNotificationSync);
    EXPECT_FALSE (view.presetsTab->getToggleState());

    struct { juce::Label* label; const char* text; float height; } captions[] = {
        { view.sampleCaption.get(), "Sample", 26.0f }, { view.drumsCaption.get(), "Drums", 26.0f },
        { view.bassCaption.get(), "Bass", 26.0f },     { view.masterCaption.get(), "Master", 26.0f },
        { view.libraryCaption.get(), "LIBRARY", 24.0f }, { view.authorCaption.get(), "AUTHOR:", 24.0f } };

    for (auto& c : captions)
    {
        EXPECT_EQ (c.label->getText(), c.text);
        EXPECT_FLOAT_EQ (c.label->getFont().getHeight(), c.height) << c.text;
        EXPECT_EQ (c.label->getJustificationType(), juce::Justification (juce::Justification::centred)) << c.text;
        EXPECT_FALSE (c.label->isEditableOnSingleClick() || c.label->isEditableOnDoubleClick()) << c.text;
    }

    for (auto* button : { view.settingsButton.get(), view.presetsTab.get(), view.samplesTab.get() })
        EXPECT_FALSE (button->drawsWithLookAndFeel()) << button->getButtonText();

    EXPECT_EQ (view.settingsButton->getButtonText(), "Settings...");
    EXPECT_EQ (view.presetsTab->getButtonText(), "PRESETS");
    EXPECT_EQ (view.samplesTab->getButtonText(), "SAMPLES");

    for (auto* knob : { view.masterKnob.get(), view.bassKnob.get(), view.drumsKnob.get(), view.sampleKnob.get() })
    {
        // The strip's numbers belong together: 128 frames of 52 pixels stacked in one column give
        // 128 x 52 = 6656, the height checked below, and 52 is also the knob's width and height in
        // the placement table. Changing the image means changing all of them.
        EXPECT_EQ (knob->filmstripFrames, 128);
        EXPECT_EQ (knob->filmstrip.getWidth(), 52);
        EXPECT_EQ (knob->filmstrip.getHeight(), 6656);
        EXPECT_FALSE (knob->paintsWithLookAndFeel);
    }
}

// Checks both directions of each knob's binding, then that closing the editor undoes it. The
// processor and its parameters live through all four openings, so a binding left behind by one of
// them would be met by the checks that follow it.
TEST (MainUI, GainKnobsFollowAndDriveTheirParametersBoundOnceOverManyOpenings)
{
    EditorFixture f;
    auto& state = f.processor->state;

    for (int opening = 0; opening < 4; ++opening)
    {
        auto& view = f.open().getMainUI();

        // The linked flag says which of a parameter's two slots holds the knob: getLinkedSlider
        // for the sample and bass knobs, getSlider for the master and drum knobs.
        struct { corvane::Knob* knob; const juce::String& id; bool linked; } knobs[] = {
            { view.masterKnob.get(), MASTERGAIN, false }, { view.drumsKnob.get(), DRUMGAIN, false },
            { view.sampleKnob.get(), OUTPUTGAIN, true },  { view.bassKnob.get(), SAMPLERLEVEL, true } };

        for (auto& k : knobs)
        {
            auto& parameter = state.getParameter (k.id);
            // getParameter returns a reference, which cannot be null, so a wrong id is caught by
            // comparing with the fallback parameter.
            ASSERT_NE (&parameter, &state.getFallbackParameter()) << k.id;
            EXPECT_EQ ((k.linked ? parameter.getLinkedSlider() : parameter.getSlider()), k.knob) << k.id;

            // The knob moves the parameter, and a host's change of the parameter moves the knob.
            const auto range = parameter.getRange();
            // The knob works in the parameter's own units while the parameter stores 0 to 1, so
            // the quarter point is converted first. In a linear range of 0 to 2, for example, 0.25
            // would become 0.5.
            const double target = range.convertFrom0to1 (0.25f);
            k.knob->setValue (target, juce::sendNotificationSync);
            EXPECT_NEAR (parameter.getValue(), 0.25f, 1e-3f) << k.id;

            parameter.setValueNotifyingHost (0.75f);
            // The knob may follow the host's change only after messages have been dispatched, so
            // the test pumps them until the value arrives, for at most two seconds. The knob was
            // left at the quarter point, so it has to move to pass.
            EXPECT_TRUE (pumpUntil ([&] { return std::abs (k.knob->getValue() - range.convertFrom0to1 (0.75f)) < 1e-3; }, 2000)) << k.id;
        }

        f.close();

        // The knobs died with the editor, so the pointers in this table now dangle. Only the ids
        // may be used here; they refer to strings that outlive the view.
        for (auto& k : knobs)
        {
            auto& parameter = state.getParameter (k.id);
            EXPECT_EQ (parameter.getSlider(), nullptr) << k.id;
            EXPECT_EQ (parameter.getLinkedSlider(), nullptr) << k.id;
        }
    }
}

// One view receives the reports in order, and each is checked right after it is sent. A sequencer
// has a single mark for all its patterns: type 0 lights the slice mark, and the stop reported for
// type 1 puts it out again.
TEST (MainUI, SequencerMarksFollowTheLastReportOfTheirPatterns)
{
    EditorFixture f;
    auto& view = f.open().getMainUI();

    // The type number selects the sequencer: here 0 and 1 reach the slices, 7 the drums, 8 the
    // bass and 12 the playlist. The neighbours 7 and 8 check the border between drums and bass.
    struct { bool playing; int type; MainUI::Sequencer sequencer; bool expected; } reports[] = {
        { true,  0,  MainUI::sliceSequencer,    true },
        { false, 1,  MainUI::sliceSequencer,    false },   // pattern 2 stops after pattern 1 started
        { true,  7,  MainUI::drumSequencer,     true },
        { true,  8,  MainUI::bassSequencer,     true },
        { true,  12, MainUI::playlistSequencer, true },
        { false, 12, MainUI::playlistSequencer, false },
    };

    for (auto& r : reports)
    {
        view.setSequencerPlaying (r.playing, r.type);
        EXPECT_EQ (view.isSequencerPlaying (r.sequencer), r.expected) << r.type;
    }

    // At this point the drum and bass marks are on and the slice and playlist marks are off.
    const auto before = std::make_tuple (view.isSequencerPlaying (MainUI::sliceSequencer), view.isSequencerPlaying (MainUI::drumSequencer),
                                         view.isSequencerPlaying (MainUI::bassSequencer), view.isSequencerPlaying (MainUI::playlistSequencer));
    // 13 and -1 lie just past the two ends of the valid types, the others far outside. Each call
    // asks for the opposite of the current drum mark, so a stray type that landed on the drums
    // would change the tuple compared below.
    for (int outside : { 13, -1, 100, std::numeric_limits<int>::min() })
        view.setSequencerPlaying (! view.isSequencerPlaying (MainUI::drumSequencer), outside);

    EXPECT_EQ (before, std::make_tuple (view.isSequencerPlaying (MainUI::sliceSequencer), view.isSequencerPlaying (MainUI::drumSequencer),
                                        view.isSequencerPlaying (MainUI::bassSequencer), view.isSequencerPlaying (MainUI::playlistSequencer)));
}

// Finds the logo by comparing the painted view with the bare background image, then paints a small
// clipped region to check that the background is neither shifted nor scaled.
TEST (MainUI, PaintsTheBackgroundAndTheLogoFittedInItsBox)
{
    EditorFixture f;
    auto& view = f.open().getMainUI();
    view.setLookAndFeel (f.processor->state.getLookAndFeel());

    const auto picture = snapshot (view);
    savePicture (picture, "main_view.png");

    // The logo is drawn inside its box, and only there, over the background.
    const auto backgroundOnly = view.background.getClippedImage ({ 0, 0, 200, 100 }).createCopy();
    const auto logoArea = picture.getClippedImage ({ 0, 0, 200, 100 });
    int changed = 0;
    juce::Rectangle<int> changedBounds;
    // Counts the pixels that differ from the background by more than the tolerance of 8 and grows
    // a rectangle round them. Differing pixels at (30, 31) and (40, 35), for instance, give x 30,
    // y 31, width 11 and height 5.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (! nearlyEqual (logoArea.getPixelAt (x, y), backgroundOnly.getPixelAt (x, y), 8))
            {
                ++changed;
                changedBounds = changedBounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changedBounds.getUnion ({ x, y, 1, 1 });
            }

    // Without a minimum count, a logo that was hardly drawn could still pass the box check that
    // follows.
    EXPECT_GT (changed, 50);
    // The box covers x from 29 to 156 and y from 30 to 64. One differing pixel outside it widens
    // changedBounds beyond the box and fails the test.
    EXPECT_TRUE (juce::Rectangle<int> (29, 30, 128, 35).contains (changedBounds)) << changedBounds.toString();

    // A repaint of a small region paints that region of the background 1:1.
    juce::Image part (juce::Image::ARGB, 40, 40, true);
    {
        // The shifted origin puts canvas point (1200, 700) at the image's (0, 0), and the clip is
        // then given in canvas coordinates. Pixel (10, 10) of the image is therefore canvas pixel
        // (1210, 710). The braces end the Graphics object before any pixel is read.
        juce::Graphics g (part);
        g.setOrigin ({ -1200, -700 });
        g.reduceClipRegion (1200, 700, 40, 40);
        view.paint (g);
    }
    EXPECT_TRUE (nearlyEqual (part.getPixelAt (10, 10), view.background.getPixelAt (1210, 710), 1));
    // Null returns the view to the look and feel it inherits, so it no longer refers to the one
    // owned by the processor's state.
    view.setLookAndFeel (nullptr);
}

// Takes a picture before and after the late pages are built and demands identical bytes. A page
// that became visible on construction, or disturbed its siblings, would change a row.
TEST (MainUI, HiddenPagesBuiltWhenFirstAskedForLeaveTheFirstFrameAsItWas)
{
    EditorFixture f;
    auto& view = f.open().getMainUI();
    view.setLookAndFeel (f.processor->state.getLookAndFeel());
    const auto first = snapshot (view);

    // Every page the opening leaves unbuilt, built as a test or a later click asks for it.
    auto& racks = *view.sequencerPanel->sliceEditPage->effectRacks;
    ASSERT_FALSE (view.hasSettingsPage());
    ASSERT_NE (racks.findRackPage (0), nullptr) << "the rack shown at opening";

    // The find calls report a page without creating it, whereas the get calls further down build
    // it on demand. Using a get call in these checks would build the very page they expect to be
    // absent.
    for (int rack = 1; rack < CorvaneSlicerAudioProcessor::numRacks; ++rack)
        EXPECT_EQ (racks.findRackPage (rack), nullptr) << rack;

    ASSERT_EQ (view.sequencerPanel->findDrumPage(), nullptr);

    // The returned references are dropped because only the construction matters. The loop below
    // also asks for rack 0, which already exists.
    view.getSettingsPage();
    view.sequencerPanel->getDrumPage();
    for (int rack = 0; rack < CorvaneSlicerAudioProcessor::numRacks; ++rack)
        racks.getRackPage (rack);

    const auto after = snapshot (view);
    // The row comparison walks both images with the first one's size, so equal bounds have to be
    // established first.
    ASSERT_EQ (first.getBounds(), after.getBounds());
    const juce::Image::BitmapData a (first, juce::Image::BitmapData::readOnly), b (after, juce::Image::BitmapData::readOnly);

    // Each row is compared over pixelStride times width bytes, which leaves out any padding at the
    // end of a line. The assertion stops at the first row that differs and names it.
    for (int y = 0; y < first.getHeight(); ++y)
        ASSERT_EQ (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.pixelStride * first.getWidth())), 0) << "row " << y;

    view.setLookAndFeel (nullptr);
}

// Runs with and without the content library, each pass with its own fixture, because the library
// has to be in place or absent before the processor is made.
TEST (MainUI, WithTheLibraryMissingTheLocatorCoversTheWholeCanvasOnTop)
{
    for (bool withLibrary : { true, false })
    {
        EditorFixture f (withLibrary);
        ASSERT_EQ (f.processor->isContentMissing(), ! withLibrary);
        auto& view = f.open().getMainUI();
        auto* locator = view.findChild ("libraryLocator");

        if (withLibrary)
        {
            EXPECT_EQ (locator, nullptr);
            continue;
        }

        ASSERT_NE (locator, nullptr);
        EXPECT_TRUE (locator->isVisible());
        EXPECT_EQ (locator->getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768));
        // JUCE keeps children in back-to-front order, so the last child is the one in front.
        EXPECT_EQ (view.getChildren().getLast(), locator);
        // The point (2500, 40) lies inside masterKnob's rectangle, which starts at (2486, 13) and
        // is 52 pixels square. The locator being returned there shows that it takes the hit.
        EXPECT_EQ (view.getComponentAt (2500, 40), locator) << "the knobs beneath take no clicks";

        // The settings page, built when first opened, joins beneath the locator.
        view.getSettingsPage().setVisible (true);
        // The page is created after the locator, and a child added last would normally come to the
        // front, so this order has to be kept deliberately.
        EXPECT_EQ (view.getChildren().getLast(), locator);
        EXPECT_EQ (view.getComponentAt (2000, 900), locator);

        view.setLookAndFeel (f.processor->state.getLookAndFeel());
        savePicture (snapshot (view), "main_view_library_missing.png");
        view.setLookAndFeel (nullptr);
    }
}

// Follows the page through its life: not built until needed, filled from disk when it opens,
// closed from either button, and able to switch the editor's renderer.
TEST (MainUI, TheSettingsButtonOpensAndClosesTheSettingsPageOverEverything)
{
    EditorFixture f;
    auto& view = f.open().getMainUI();
    EXPECT_FALSE (view.hasSettingsPage()) << "a hidden page waits until it is first shown";

    // Closing what was never opened builds nothing.
    view.settingsButton->setToggleState (true, juce::dontSendNotification);
    // The button was first switched on silently, so this is a real change to off whose handler
    // runs without a page ever having been opened.
    view.settingsButton->setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (view.hasSettingsPage());

    // The author written after the editor opened is what the page shows when it opens.
    auto settings = f.processor->state.contentFolder.getChildFile ("Settings.txt");
    ASSERT_TRUE (settings.replaceWithText ("<Settings Author=\"Late Author\"/>"));

    // The version is set by hand before the page is built, so the text checked below has known
    // numbers to show: 4 and 1 must appear as "4.1".
    view.openGLMajorVersion = 4;
    view.openGLMinorVersion = 1;
    view.settingsButton->setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (view.hasSettingsPage());
    EXPECT_EQ (view.getSettingsPage().getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768));
    EXPECT_EQ (view.getSettingsPage().authorName.getText(), "Late Author");
    EXPECT_TRUE (view.getSettingsPage().isVisible());
    EXPECT_EQ (view.getSettingsPage().openerButton, view.settingsButton.get());
    EXPECT_TRUE (view.getSettingsPage().openGLVersion.getText().contains ("4.1")) << view.getSettingsPage().openGLVersion.getText();
    EXPECT_EQ (view.getComponentAt (2000, 900), &view.getSettingsPage());

    view.settingsButton->setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (view.getSettingsPage().isVisible());

    // The page's own way back switches the button off.
    view.settingsButton->setToggleState (true, juce::sendNotificationSync);
    view.getSettingsPage().back.setToggleState (true, juce::sendNotificationSync);
    view.getSettingsPage().buttonClicked (&view.getSettingsPage().back);
    EXPECT_FALSE (view.getSettingsPage().isVisible());
    EXPECT_FALSE (view.settingsButton->getToggleState());

    // Its OpenGL switch reaches the editor's renderer.
    view.getSettingsPage().openGLSwitch.setToggleState (true, juce::dontSendNotification);
    // The toggle was changed without a notification, so the handler is called directly, once, in
    // place of a click.
    view.getSettingsPage().buttonClicked (&view.getSettingsPage().openGLSwitch);
    EXPECT_TRUE (f.editor->getOpenGLRender().isAttached());
    view.getSettingsPage().openGLSwitch.setToggleState (false, juce::dontSendNotification);
    view.getSettingsPage().buttonClicked (&view.getSettingsPage().openGLSwitch);
    EXPECT_FALSE (f.editor->getOpenGLRender().isAttached());
}

// Touches one example of each connection between panel and engine: samples, parameters, patterns,
// play positions and the preset name. State set by one step stays in place for the next, so the
// order of the steps matters.
TEST (MainUI, TheSequencerPanelIsWiredToTheEngine)
{
    EditorFixture f;
    auto& view = f.open().getMainUI();
    auto& p = *f.processor;
    ASSERT_NE (view.sequencerPanel, nullptr);
    auto& panel = *view.sequencerPanel;

    // Lanes hold their samples, the loop's slices may be dropped on them, knobs move parameters.
    auto& lane3 = *panel.getDrumPage().lanes[2];
    EXPECT_EQ (lane3.sampleButton.getSample(), &p.getDrumSample (2));
    EXPECT_EQ (lane3.sampleButton.sliceSource, &p.getLoop());
    EXPECT_EQ (panel.bassPage->bassStrip.sampleButton.getSample(), &p.getBassSample());
    lane3.gainKnob.setValue (lane3.gainKnob.getMinimum(), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.state.getParameter ("d3level").getRangedValue(), (float) lane3.gainKnob.getMinimum());
    EXPECT_TRUE (lane3.sampleButton.isToggleable());
    EXPECT_TRUE (panel.getDrumPage().lanes[0]->sampleButton.getToggleState()) << "lane 1 starts selected";

    // A note drawn on the drum grid reaches the selected drum pattern.
    EXPECT_EQ (panel.getDrumPage().drumEditor.grid.patternListeners.size(), 4);
    // Calls the menu's result handler directly, so no popup has to be shown. The pattern behind
    // the first index must then hold notes.
    panel.getDrumPage().laneMenuItemChosen (&lane3.sampleButton, DrumSequencer::fillEvery4Steps);
    EXPECT_GT (p.drumPatterns[0].getNumNotes(), 0);

    // The timer moves the drum grid's playhead while the drum patterns play and its page shows.
    panel.drumSequencerTab.setToggleState (true, juce::sendNotification);
    view.setSequencerPlaying (true, 4);
    p.drumPlayPositions[0] = 0.5;
    // The timer's work is called by hand, which makes the result independent of when a real tick
    // would come.
    view.refreshFromTimer();
    EXPECT_GT (panel.getDrumPage().drumEditor.grid.indicatorX, 0);
    view.setSequencerPlaying (false, 4);
    view.refreshFromTimer();
    // A negative position is how the grid stands with no playhead to show, as opposed to a mark at
    // the left edge.
    EXPECT_LT (panel.getDrumPage().drumEditor.grid.indicatorX, 0);

    // A loaded preset names the playlist's MIDI file.
    p.state.presetName = "Night Drive";
    view.presetLoaded();
    EXPECT_EQ (panel.playlistPage->midiButton.fileName, juce::String ("Night Drive Playlist.mid"));

    savePicture (view.createComponentSnapshot (view.getLocalBounds(), true, 0.5f), "main_view_sequencer.png");
    f.close();
}

// A page that is built late cannot have heard earlier changes, so it has to read them from the
// engine when it is created. The test makes such changes first, shows the tab, and then compares
// the page with the parameters and the play state.
TEST (MainUI, TheDrumPageBuiltWhenFirstShownShowsWhatTheEngineDidMeanwhile)
{
    EditorFixture f;
    auto& p = *f.processor;

    for (int opening = 0; opening < 2; ++opening)
    {
        auto& view = f.open().getMainUI();
        auto& panel = *view.sequencerPanel;
        ASSERT_EQ (panel.findDrumPage(), nullptr) << "a tab never shown waits to be built";

        // While the page does not exist: automation moves lane 3's gain and the drum
        // pattern's length, and the first drum pattern starts playing.
        auto& gain = p.state.getParameter ("d3level");
        // Each opening uses other values, 0.3 then 0.7 here and 0.2 then 0.6 below, so the second
        // pass cannot succeed on values left over from the first.
        gain.setValueNotifyingHost (opening == 0 ? 0.3f : 0.7f);
        auto& beats = p.state.getParameter (DRUMSEQNUMBEROFBEATS);
        beats.setValueNotifyingHost (opening == 0 ? 0.2f : 0.6f);
        view.setSequencerPlaying (true, 4);
        pumpMessages (5);

        panel.drumSequencerTab.setToggleState (true, juce::sendNotification);
        // The find call is used on purpose: it shows that the tab switch itself built the page,
        // which getDrumPage would hide by building it.
        auto* drums = panel.findDrumPage();
        ASSERT_NE (drums, nullptr);
        EXPECT_TRUE (drums->isVisible());
        // The page starts 90 below the panel's top, and 90 + 1108 = 1198, so it ends exactly at
        // the panel's lower edge.
        EXPECT_EQ (drums->getBounds(), juce::Rectangle<int> (0, 90, 2266, 1108));

        auto& lane3 = *drums->lanes[2];
        EXPECT_FLOAT_EQ ((float) lane3.gainKnob.getValue(), gain.getRangedValue());
        EXPECT_FLOAT_EQ ((float) drums->drumEditor.beatsControl.getValue(), beats.getRangedValue());
        EXPECT_EQ (lane3.sampleButton.getSample(), &p.getDrumSample (2));
        EXPECT_TRUE (drums->drumEditor.isPlaying);
        EXPECT_EQ (drums->drumEditor.grid.patternListeners.size(), 4);
        EXPECT_TRUE (drums->velocityButton.getToggleState());

        p.drumPlayPositions[0] = 0.5;
        view.refreshFromTimer();
        EXPECT_GT (drums->drumEditor.grid.indicatorX, 0) << "the play mark shows on the page now shown";

        // Bound once, both ways.
        lane3.gainKnob.setValue (lane3.gainKnob.getMinimum(), juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (gain.getRangedValue(), (float) lane3.gainKnob.getMinimum());
        // The knob stands at its minimum after the previous step, so the halfway value has to move
        // it.
        gain.setValueNotifyingHost (0.5f);
        pumpMessages (5);
        EXPECT_FLOAT_EQ ((float) lane3.gainKnob.getValue(), gain.getRangedValue());

        view.setSequencerPlaying (false, 4);
        f.close();
    }
}

// The loop is given its note and tempo before the editor opens, so the panel must read them while
// it is set up. Later changes, typed tempos and closing are then checked on the same loop.
TEST (MainUI, SetsUpTheSlicerPanelFromTheLoopAndTakesTypedTempos)
{
    EditorFixture f;
    auto& loop = f.processor->getLoop();
    loop.setStartNote (48);
    loop.loopBpm = 96.0;
    auto& view = f.open().getMainUI();
    auto& panel = *view.slicerPanel;

    EXPECT_EQ (panel.startNoteCombo.getNumItems(), f.processor->noteNames.size());
    EXPECT_EQ (panel.startNoteCombo.getText(), "C4");
    // Item ids are the mode index plus one, since JUCE uses id 0 for no selection.
    EXPECT_EQ (panel.sliceModeCombo.getSelectedId(), f.processor->getAutoSlice().getModeIndex() + 1);
    // The threshold knob is shown from mode index 7 upwards.
    EXPECT_EQ (panel.thresholdKnob.isVisible(), f.processor->getAutoSlice().getModeIndex() >= 7);
    EXPECT_EQ (panel.sampleDisplay.startNote, 48);

    // A start note set elsewhere (a preset, a restored loop) shows in the menu too.
    loop.setStartNote (60);
    EXPECT_EQ (panel.startNoteCombo.getText(), "C5");
    EXPECT_EQ (panel.sampleDisplay.startNote, 60);
    loop.setStartNote (48);

    EXPECT_EQ (panel.loopTempoField.getText(), "96");
    EXPECT_EQ (panel.projectTempoField.getText(), SlicerDisplay::tempoText (f.processor->state.tempo.bpm.load()));
    EXPECT_FALSE (panel.projectTempoField.isReadOnly()) << "the standalone's own tempo can be typed";

    // The bound controls move their parameters.
    panel.playToEndButton.setToggleState (! panel.playToEndButton.getToggleState(), juce::sendNotificationSync);
    EXPECT_EQ (f.processor->state.getParameter (PLAYTILLEND).getRangedValue() > 0.5f, panel.playToEndButton.getToggleState());

    struct Case { const char* typed; double tempo; };
    // The cases build on each other. "98.7" is cut to 98 rather than rounded to 99, and "140" is
    // taken as it is. "abc" and "0" are refused, so both expect the 140 left by the case before;
    // reordering the rows would change the expected values.
    for (const auto& c : { Case { "98.7", 98.0 }, Case { "140", 140.0 }, Case { "abc", 140.0 }, Case { "0", 140.0 } })
    {
        panel.loopTempoField.setText (c.typed, juce::dontSendNotification);
        view.textEditorReturnKeyPressed (panel.loopTempoField);
        EXPECT_DOUBLE_EQ (loop.loopBpm.load(), c.tempo) << c.typed;
    }

    EXPECT_EQ (panel.loopTempoField.getText(), "140") << "a refused tempo puts the loop's own back";

    panel.projectTempoField.setText ("133", juce::dontSendNotification);
    view.projectTempoEntered();
    // An accepted project tempo has to reach two places, the state's tempo and the processor's
    // appBpm.
    EXPECT_DOUBLE_EQ (f.processor->state.tempo.bpm.load(), 133.0);
    EXPECT_DOUBLE_EQ (f.processor->appBpm.load(), 133.0);
    panel.projectTempoField.setText ({}, juce::dontSendNotification);
    view.projectTempoEntered();
    EXPECT_DOUBLE_EQ (f.processor->state.tempo.bpm.load(), 133.0) << "an empty field changes nothing";
    f.close();

    // A closed editor leaves nothing listening to the loop.
    loop.setStartNote (50);
    // The loop belongs to the processor and outlives the view. A listener that stayed registered
    // would be called here after its destruction, so the test passes by getting through these two
    // calls.
    loop.notifySlicesChanged();
}
