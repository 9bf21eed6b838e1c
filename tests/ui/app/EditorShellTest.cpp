// The editor as a host and a musician meet it: the size it opens at, the scale it keeps,
// the space key, the export veil, and what it leaves behind when it closes.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "corvane_lib/Identifiers.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace corvane::test;

namespace
{
struct OpeningSize
{
    const char* what;
    int rememberedWidth, rememberedHeight;
    const char* guiSizeFile;        // null: no file
    int width, height;
    double scale;
};

class EditorOpensAt  : public ::testing::TestWithParam<OpeningSize> {};
}

TEST_P (EditorOpensAt, TheSizeTheHostOrGuiSizeFileGivesWithinTheLimits)
{
    const auto& c = GetParam();
    EditorFixture f;

    if (c.guiSizeFile != nullptr)
        f.guiSizeFile().replaceWithText (c.guiSizeFile);

    f.processor->editorWidth = c.rememberedWidth;
    f.processor->editorHeight = c.rememberedHeight;

    auto& editor = f.open();
    EXPECT_EQ (editor.getWidth(), c.width) << c.what;
    EXPECT_EQ (editor.getHeight(), c.height) << c.what;
    EXPECT_DOUBLE_EQ (editor.getScale(), c.scale) << c.what;
    EXPECT_DOUBLE_EQ ((double) f.processor->state.properties[corvane::UI_SCALE_RATIO], c.scale) << c.what;

    // The view keeps its canvas and is shown through the scale.
    auto& view = editor.getMainUI();
    EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768)) << c.what;
    EXPECT_EQ (editor.getLocalArea (&view, view.getLocalBounds()).getWidth(), juce::roundToInt (2776 * c.scale)) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorOpensAt, ::testing::Values (
    OpeningSize { "no file",                      0, 0, nullptr,                                         1388,  884, 0.5 },
    OpeningSize { "file at 0.75",                 0, 0, "<?xml version=\"1.0\"?><GUISize scale=\"0.75\"/>", 2082, 1326, 0.75 },
    OpeningSize { "another root, same attribute", 0, 0, "<Size scale=\"0.75\"/>",                         2082, 1326, 0.75 },
    OpeningSize { "file without the attribute",   0, 0, "<GUISize/>",                                     1388,  884, 0.5 },
    OpeningSize { "file that does not parse",     0, 0, "<GUISize scale=",                                1388,  884, 0.5 },
    OpeningSize { "host size wins over the file", 2082, 1326, "<GUISize scale=\"0.4\"/>",                 2082, 1326, 0.75 },
    OpeningSize { "file scale too large",         0, 0, "<GUISize scale=\"40\"/>",                        2776, 1768, 1.0 },
    OpeningSize { "file scale too small",         0, 0, "<GUISize scale=\"0.01\"/>",                       694,  442, 0.25 },
    OpeningSize { "file scale negative",          0, 0, "<GUISize scale=\"-3\"/>",                         694,  442, 0.25 },
    OpeningSize { "file scale not a number",      0, 0, "<GUISize scale=\"nan\"/>",                       1388,  884, 0.5 },
    OpeningSize { "host size too large",          90000, 60000, nullptr,                                  2776, 1768, 1.0 },
    OpeningSize { "host size too small",          10, 7, nullptr,                                          694,  442, 0.25 }));

TEST (EditorShell, ResizingStoresTheScaleForTheNextEditorAndTheHost)
{
    EditorFixture f;
    auto& editor = f.open();
    EXPECT_EQ (editor.getTimerInterval(), 55);
    EXPECT_EQ (editor.getMinimumWidth(), 694);
    EXPECT_EQ (editor.getMinimumHeight(), 442);
    EXPECT_EQ (editor.getMaximumWidth(), 2776);
    EXPECT_EQ (editor.getMaximumHeight(), 1768);

    editor.applyBoundsToComponent (editor, { 0, 0, 2082, 1326 });
    editor.resizeEnd();
    EXPECT_DOUBLE_EQ (editor.getScale(), 0.75);
    EXPECT_EQ (f.processor->editorWidth, 2082);
    EXPECT_EQ (f.processor->editorHeight, 1326);

    const auto written = f.guiSizeFile().loadFileAsString();
    EXPECT_TRUE (written.startsWith ("<?xml")) << written;
    EXPECT_TRUE (written.contains ("\r\n")) << written;
    EXPECT_TRUE (written.contains ("<GUISize scale=\"0.75\"/>")) << written;

    // Without the host's size the file alone brings the scale back.
    f.close();
    f.processor->editorWidth = f.processor->editorHeight = 0;
    EXPECT_EQ (f.open().getWidth(), 2082);

    // A double click on the corner returns to half size and stores it.
    auto& reopened = *f.editor;
    auto* corner = reopened.getResizer();
    ASSERT_NE (corner, nullptr);
    EXPECT_FALSE (corner->isVisible());
    reopened.mouseDoubleClick (mouseEvent (*corner, { 5.0f, 5.0f }, leftButton, false, 2));
    EXPECT_EQ (reopened.getWidth(), 1388);
    EXPECT_EQ (reopened.getHeight(), 884);
    EXPECT_TRUE (f.guiSizeFile().loadFileAsString().contains ("scale=\"0.5\""));

    // A double click anywhere else changes nothing.
    reopened.applyBoundsToComponent (reopened, { 0, 0, 2082, 1326 });
    reopened.mouseDoubleClick (mouseEvent (reopened.getMainUI(), { 5.0f, 5.0f }, leftButton, false, 2));
    EXPECT_EQ (reopened.getWidth(), 2082);
}

TEST (EditorShell, TheEntryPointsOpenTheInstrumentsOwnEditor)
{
    EditorFixture f;
    CorvaneSlicerAudioProcessor::setEditorFactory (&createCorvaneEditor);
    std::unique_ptr<juce::AudioProcessorEditor> editor (f.processor->createEditor());
    CorvaneSlicerAudioProcessor::setEditorFactory (nullptr);

    auto* own = dynamic_cast<CorvaneSlicerAudioProcessorEditor*> (editor.get());
    ASSERT_NE (own, nullptr);
    EXPECT_EQ (own->getMainUI().getComponentID(), "mainUI");
    EXPECT_TRUE (f.processor->hasEditor());
}

TEST (EditorShell, SpaceTogglesPlaybackOncePerPress)
{
    EditorFixture f;
    auto& editor = f.open();
    bool spaceDown = false;
    editor.isSpaceKeyDown = [&] { return spaceDown; };
    const juce::KeyPress space (juce::KeyPress::spaceKey);

    // One press as the window delivers it: the key state changes, then the press; a held
    // key repeats its press.
    auto press = [&]
    {
        spaceDown = true;
        editor.keyStateChanged (true);
        EXPECT_TRUE (editor.keyPressed (space, &editor));
    };
    auto release = [&]
    {
        spaceDown = false;
        editor.keyStateChanged (false);
    };

    press();
    EXPECT_TRUE (f.processor->ownPlaying.load());
    EXPECT_TRUE (editor.keyPressed (space, &editor));      // auto-repeat
    EXPECT_TRUE (f.processor->ownPlaying.load());
    release();
    press();
    EXPECT_FALSE (f.processor->ownPlaying.load());
    release();

    for (auto modifier : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                           juce::ModifierKeys::altModifier, juce::ModifierKeys::commandModifier })
    {
        EXPECT_FALSE (editor.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys (modifier), 0), &editor));
        EXPECT_FALSE (f.processor->ownPlaying.load());
    }

    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('a'), &editor));
}

TEST (EditorShell, SpacePlaysAndStopsWhicheverLibraryListHasTheFocus)
{
    // Choosing a preset is the most common click: the list it leaves with the focus must
    // not swallow the space bar. The key goes where the window sends it, to the focused list.
    EditorFixture f;
    writeTone (f.maker.content().getChildFile ("Samples/Factory/hit.wav"));
    f.processor = makeProcessor (f.maker.folder);
    auto& editor = f.open();
    editor.isSpaceKeyDown = [] { return false; };
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);

    auto& view = editor.getMainUI();
    view.samplesTab->setToggleState (true, juce::sendNotificationSync);
    view.buttonClicked (view.samplesTab.get());
    auto& presets = *view.presetBrowser;
    auto& samples = *view.sampleBrowser;

    struct { const char* name; juce::Component* list; bool shown; } lists[] = {
        { "bank list", &presets.bankList, false }, { "preset list", &presets.presetList, false },
        { "sample bank list", &samples.getBankList(), true }, { "sample tree", &samples.getTree(), true } };

    for (auto& l : lists)
    {
        ASSERT_NE (l.list, nullptr) << l.name;

        // The two browsers share a place: the one holding the list is shown.
        view.presetsTab->setToggleState (! l.shown, juce::sendNotificationSync);
        view.samplesTab->setToggleState (l.shown, juce::sendNotificationSync);
        view.buttonClicked (l.shown ? view.samplesTab.get() : view.presetsTab.get());
        l.list->grabKeyboardFocus();
        ASSERT_TRUE (l.list->hasKeyboardFocus (true)) << l.name;

        for (bool playing : { true, false })
        {
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey));
            peer->handleKeyUpOrDown (false);
            EXPECT_EQ (f.processor->ownPlaying.load(), playing) << l.name;
            EXPECT_EQ (view.sequencerPanel->playButton.getToggleState(), playing) << l.name;
        }

        EXPECT_TRUE (l.list->hasKeyboardFocus (true)) << l.name << " keeps the focus";
    }

    // The lists still take their own keys.
    presets.presetList.grabKeyboardFocus();
    EXPECT_TRUE (presets.presetList.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    editor.removeFromDesktop();
}

TEST (EditorShell, AnExportVeilsTheMainViewUntilItEnds)
{
    EditorFixture f;
    auto& editor = f.open();
    auto& view = editor.getMainUI();

    editor.bounceStarted ("Playlist");
    auto* first = editor.getExportOverlay();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getParentComponent(), &view);
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768));
    EXPECT_EQ (view.getChildren().getLast(), first);
    EXPECT_EQ (view.getComponentAt (1500, 300), first) << "clicks over the views reach the veil";

    // The whole view is dimmed, the panel with the text in its middle.
    view.setLookAndFeel (f.processor->state.getLookAndFeel());
    const auto veiled = snapshot (view);
    savePicture (veiled, "export_veil.png");
    const auto plain = view.background.getPixelAt (2000, 1500);
    const auto dimmed = veiled.getPixelAt (2000, 1500);
    EXPECT_LT (dimmed.getBrightness(), plain.getBrightness() * 0.5f);
    EXPECT_GT (veiled.getPixelAt (900, 820).getBrightness(), veiled.getPixelAt (900, 700).getBrightness())
        << "the grey panel stands out of the veil";
    EXPECT_FALSE (inkBounds (veiled.getClippedImage (first->label.getBounds()), veiled.getPixelAt (900, 820)).isEmpty())
        << "the text shows on the panel";
    view.setLookAndFeel (nullptr);

    // A second export replaces the veil; one end removes it.
    editor.bounceStartedDrums ("Drums");
    ASSERT_NE (editor.getExportOverlay(), nullptr);
    EXPECT_EQ (view.getIndexOfChildComponent (editor.getExportOverlay()), view.getNumChildComponents() - 1);
    int veils = 0;
    for (auto* child : view.getChildren())
        veils += dynamic_cast<BounceProgressComponent*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (veils, 1);

    // A folder is not revealed; the veil goes all the same.
    editor.bounceFinishedDrums (true, f.maker.folder);
    EXPECT_EQ (editor.getExportOverlay(), nullptr);
    for (auto* child : view.getChildren())
        EXPECT_EQ (dynamic_cast<BounceProgressComponent*> (child), nullptr);

    // A failed export ends the veil too, and says so.
    juce::StringArray told;
    editor.tellUser = [&told] (const juce::String& title, const juce::String&) { told.add (title); };
    editor.bounceStartedBass ("Bass");
    editor.bounceFinishedBass (false, {});
    EXPECT_EQ (editor.getExportOverlay(), nullptr);
    EXPECT_EQ (told, juce::StringArray ({ "Export failed" }));
}

TEST (EditorShell, ClosingClearsEveryListenerSlotSoLateReportsReachNobody)
{
    EditorFixture f;

    for (int opening = 0; opening < 3; ++opening)
    {
        auto& editor = f.open();
        EXPECT_EQ (f.processor->getPlaylistExportListener(), &editor);
        EXPECT_EQ (f.processor->getDrumExportListener(), &editor);
        EXPECT_EQ (f.processor->getBassExportListener(), &editor);
        f.close();
        EXPECT_EQ (f.processor->getPlaylistExportListener(), nullptr);
        EXPECT_EQ (f.processor->getDrumExportListener(), nullptr);
        EXPECT_EQ (f.processor->getBassExportListener(), nullptr);
    }

    // Patterns that start playing after three editors came and went report to the fourth
    // alone (a stale registration would call a deleted editor).
    auto& editor = f.open();
    f.processor->slicePatterns[0].addNote (60, 0.0f, 1.0f, 1.0f);
    f.processor->setIsPlaying (true);
    EXPECT_TRUE (pumpUntil ([&] { return editor.getMainUI().isSequencerPlaying (MainUI::sliceSequencer); }, 3000));
    f.processor->setIsPlaying (false);
}

TEST (EditorShell, ASizeChosenOnTheSettingsPageIsTheSizeTheHostAndTheNextEditorKeep)
{
    EditorFixture f;
    // The host's session remembered half size.
    f.processor->editorWidth = 1388;
    f.processor->editorHeight = 884;
    auto& editor = f.open();
    auto& sizes = editor.getMainUI().getSettingsPage().guiSize;

    sizes.setText ("150%", juce::dontSendNotification);
    editor.getMainUI().getSettingsPage().comboBoxChanged (&sizes);
    EXPECT_EQ (editor.getWidth(), 2082);
    EXPECT_DOUBLE_EQ (editor.getScale(), 0.75);
    EXPECT_EQ (f.processor->editorWidth, 2082);
    EXPECT_EQ (f.processor->editorHeight, 1326);

    f.close();
    auto& reopened = f.open();
    EXPECT_EQ (reopened.getWidth(), 2082);
    EXPECT_EQ (reopened.getHeight(), 1326);
}

// A host sizes the plug-in's editor as its view lets it (the wrapper asks the editor's
// constrainer, then sets the editor's bounds); the instance keeps that size for every
// editor it opens, while the size saved on the settings page stays the default for new
// instances and the page shows it.
TEST (EditorShell, TheSizeAHostGaveIsKeptForTheInstanceAndTheSavedDefaultStays)
{
    EditorFixture f;
    f.guiSizeFile().replaceWithText ("<?xml version=\"1.0\"?><GUISize scale=\"0.5\"/>");
    const auto savedDefault = f.guiSizeFile().loadFileAsString();

    struct HostSize { int width, height; };

    for (const auto& host : { HostSize { 1000, 637 }, HostSize { 1000, 700 } })
    {
        auto& editor = f.open();
        ASSERT_NE (editor.getConstrainer(), nullptr);
        EXPECT_EQ (editor.getConstrainer(), static_cast<juce::ComponentBoundsConstrainer*> (&editor));
        EXPECT_TRUE (editor.isResizable()) << "the host is told it may size the editor";

        editor.setBounds (0, 0, host.width, host.height);
        EXPECT_NEAR (editor.getScale(), host.width / 2776.0, 1.0e-6);
        f.close();

        for (int opening = 0; opening < 2; ++opening)
        {
            auto& reopened = f.open();
            EXPECT_EQ (reopened.getWidth(), host.width) << opening;
            EXPECT_EQ (reopened.getHeight(), host.height) << opening;
            EXPECT_NEAR (reopened.getScale(), host.width / 2776.0, 1.0e-6);
            EXPECT_EQ (reopened.getMainUI().getSettingsPage().guiSize.getText(), "100%");
            f.close();
        }

        EXPECT_EQ (f.guiSizeFile().loadFileAsString(), savedDefault);
    }
}

// Ardour sizes its window and then the view without asking the view's constrainer, and
// keeps no largest size: the canvas is shown whole, at the shorter side's scale, never
// beyond the whole canvas nor below a quarter of it, and the next editor opens within
// the limits.
TEST (EditorShell, AHostSizingTheViewWithoutAskingShowsTheCanvasWithinItsScaleLimits)
{
    struct HostSize { int width, height; double scale; int reopenedWidth, reopenedHeight; };
    const HostSize sizes[] {
        { 1000,  666, 1000.0 / 2776.0, 1000,  666 },     // a window smaller than it opened at
        { 2000, 1266, 1266.0 / 1768.0, 2000, 1266 },     // wider than the canvas's shape
        { 2776, 1768, 1.0,             2776, 1768 },
        { 3000, 1966, 1.0,             2776, 1768 },     // larger than the whole canvas
        {  500,  300, 0.25,            1388,  884 },     // below the quarter (no window manager): not kept
    };

    for (const auto& host : sizes)
    {
        EditorFixture f;
        auto& editor = f.open();
        editor.setBounds (0, 0, host.width, host.height);
        EXPECT_NEAR (editor.getScale(), host.scale, 1.0e-6) << host.width << " x " << host.height;

        auto& view = editor.getMainUI();
        const auto shown = editor.getLocalArea (&view, view.getLocalBounds());
        EXPECT_EQ (shown.getWidth(), juce::roundToInt (2776 * host.scale)) << host.width << " x " << host.height;
        EXPECT_EQ (shown.getHeight(), juce::roundToInt (1768 * host.scale)) << host.width << " x " << host.height;

        f.close();
        auto& reopened = f.open();
        EXPECT_EQ (reopened.getWidth(), host.reopenedWidth) << host.width << " x " << host.height;
        EXPECT_EQ (reopened.getHeight(), host.reopenedHeight) << host.width << " x " << host.height;
    }
}

// Ardour 7 passes its window's sizes on to the view while the window settles around a
// newly opened editor: the view's own size less the toolbar's, a pixel square as the
// window is mapped, then the size the editor asked for. None of them is a size anyone
// chose: the host saves what it saved before the editor opened. A size the user then
// gives the window is kept, and a pixel square on the next mapping does not undo it.
TEST (EditorShell, TheSizesAHostsWindowPassesThroughAsTheEditorOpensChangeNothingItSaves)
{
    WindowedEditorFixture f;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    f.processor = makeProcessor (f.maker.folder);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (f.processor->wrapperType, juce::AudioProcessor::wrapperType_VST3);
    juce::MemoryBlock before;
    f.processor->getStateInformation (before);

    auto& editor = f.openWindow();
    EXPECT_EQ (editor.getWidth(), 694) << "as placed";
    ASSERT_TRUE (pumpUntil ([&] { return editor.getWidth() == 1388 && editor.getHeight() == 884; }));

    for (const auto& size : { juce::Point<int> (1388, 850), juce::Point<int> (1, 1), juce::Point<int> (1388, 884) })
        editor.setSize (size.x, size.y);

    pumpMessages (50);
    EXPECT_EQ (f.processor->editorWidth, 0);
    EXPECT_EQ (f.processor->editorHeight, 0);
    juce::MemoryBlock after;
    f.processor->getStateInformation (after);
    EXPECT_EQ (after, before);

    editor.setSize (1000, 700);
    editor.setSize (1, 1);
    editor.setSize (1000, 700);
    EXPECT_EQ (f.processor->editorWidth, 1000);
    EXPECT_EQ (f.processor->editorHeight, 700);
    EXPECT_NEAR (editor.getScale(), 1000.0 / 2776.0, 1.0e-6);
}

// A refused saved state (restored by the host before any editor opened) and a refused
// preset are each told once, in the words of the refusal; a new editor tells them again
// to nobody.
TEST (EditorShell, ARefusedStateOrPresetIsToldOnceInWords)
{
    EditorFixture f;
    const std::string damaged = "<?xml version=\"1.0\"?> <PluginState preset=\"cut";
    juce::MemoryBlock blob;
    blob.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) damaged.size() + 1);
    blob.append (&length, 4);
    blob.append (damaged.data(), damaged.size());
    blob.append ("", 1);
    f.processor->setStateInformation (blob.getData(), (int) blob.getSize());

    juce::StringArray told;
    const auto listen = [&told] (CorvaneSlicerAudioProcessorEditor& editor)
    {
        editor.tellUser = [&told] (const juce::String& title, const juce::String& message) { told.add (title + ": " + message); };
    };

    listen (f.open());
    ASSERT_TRUE (pumpUntil ([&] { return ! told.isEmpty(); }));
    EXPECT_TRUE (told[0].startsWith ("Not loaded: The host's saved state was not restored: ")) << told[0];

    const auto preset = f.processor->state.banksFolder.getChildFile ("Bank/Broken/Broken.quarn");
    preset.getParentDirectory().createDirectory();
    preset.replaceWithText ("<!DOCTYPE x><PluginState preset=\"Broken\"/>");
    EXPECT_FALSE (f.processor->state.loadPresetInternal (preset, true));
    ASSERT_TRUE (pumpUntil ([&] { return told.size() == 2; }));
    EXPECT_TRUE (told[1].startsWith ("Not loaded: The preset \"Broken\" was not loaded: ")) << told[1];

    pumpMessages (8 * CorvaneSlicerAudioProcessorEditor::timerIntervalMs);
    f.close();
    listen (f.open());
    pumpMessages (8 * CorvaneSlicerAudioProcessorEditor::timerIntervalMs);
    EXPECT_EQ (told.size(), 2);
}

// An idle editor draws nothing, but a playing pattern must still move its mark across the
// grid and the output meter must follow the sound, all from the editor's one tick.
TEST (EditorShell, WhileAPatternPlaysItsMarkMovesAndTheMeterFollowsTheSound)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& loop = p.getLoop();
    loop.loadSound (writeTone (f.maker.folder.getChildFile ("tone.wav"), 4 * 44100), false, false);
    ASSERT_TRUE (pumpUntil ([&] { return loop.hasAudio() && ! loop.isLoading() && ! p.isSuspended(); }));

    auto& editor = f.open();
    auto& view = editor.getMainUI();
    view.sequencerPanel->sliceSequencerTab.setToggleState (true, juce::sendNotification);
    auto* slices = view.sequencerPanel->slicePatternEditor.get();
    ASSERT_NE (slices, nullptr);

    for (int beat = 0; beat < 8; ++beat)
        p.slicePatterns[0].addNote (loop.startNote, (float) beat, 0.5f, 1.0f);

    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    p.setIsPlaying (true);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;

        while (! stop)
        {
            buffer.clear();
            midi.clear();
            p.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::set<int> marks;
    const bool markMoved = pumpUntil ([&]
    {
        if (slices->grid.indicatorX > 0)
            marks.insert (slices->grid.indicatorX);

        return marks.size() >= 3;
    });
    const bool meterMoved = pumpUntil ([&] { return view.outputMeter.getChannel (0).level > 0.0f; });
    savePicture (editor.createComponentSnapshot (editor.getLocalBounds()), "editor_while_playing.png");

    stop = true;
    audio.join();
    p.setIsPlaying (false);
    p.releaseResources();

    EXPECT_TRUE (markMoved) << "the play mark stood at " << marks.size() << " places";
    EXPECT_TRUE (meterMoved) << "the output meter never moved";
}

// The application quit at 110 % (its session kept that size); then 100 % was chosen on the
// settings page and the process ended without quitting, so no session was saved. The
// window opens at the size last chosen and the page shows it; in a host, whose size the
// instance keeps, the page shows the default for new instances. Either way, choosing the
// size the page shows sizes the window to it.
TEST (EditorShell, TheSizeBoxShowsWhatAChoiceThenDoesAndChoosingItAlwaysApplies)
{
    struct Case { juce::AudioProcessor::WrapperType wrapper; int openWidth, openHeight; };

    for (const auto& c : { Case { juce::AudioProcessor::wrapperType_Standalone, 1388, 884 },
                           Case { juce::AudioProcessor::wrapperType_VST3, 1527, 972 } })
    {
        EditorFixture f;
        {
            const LoadedAs loaded (c.wrapper);
            f.processor = makeProcessor (f.maker.folder);
        }

        f.guiSizeFile().replaceWithText ("<?xml version=\"1.0\"?><GUISize scale=\"0.5\"/>");
        f.processor->editorWidth = 1527;        // the session's 110 %
        f.processor->editorHeight = 972;

        auto& editor = f.open();
        EXPECT_EQ (editor.getWidth(), c.openWidth) << c.wrapper;
        EXPECT_EQ (editor.getHeight(), c.openHeight) << c.wrapper;

        auto& sizes = editor.getMainUI().getSettingsPage().guiSize;
        EXPECT_EQ (sizes.getText(), "100%") << c.wrapper;

        sizes.chooseItem (sizes.getSelectedId());
        EXPECT_EQ (editor.getWidth(), 1388) << c.wrapper;
        EXPECT_EQ (editor.getHeight(), 884) << c.wrapper;
        f.close();
    }
}

// A session restored before the editor opens (the application's start, a host's project)
// shows its author under the presets.
TEST (EditorShell, TheAuthorOfARestoredSessionShowsWhenTheEditorOpens)
{
    EditorFixture f;
    f.processor->state.setStringParameter ("Author", "Ada Lovelace");
    juce::MemoryBlock session;
    f.processor->getStateInformation (session);

    EditorFixture restored;
    restored.processor->setStateInformation (session.getData(), (int) session.getSize());
    pumpMessages (50);

    auto& editor = restored.open();
    EXPECT_EQ (editor.getMainUI().presetBrowser->authorLabel.getText(), "Ada Lovelace");
}
