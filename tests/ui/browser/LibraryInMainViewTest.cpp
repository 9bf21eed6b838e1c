// The library views in the main view: the locator over a first start with no library,
// gone once the library is found (also from an editor opened again), and the sample
// browser behind the SAMPLES tab with its preview level knob bound.

#include "ui/app/EditorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

// One test walks from an empty start to a found library and a second editor. The library is built
// by hand in a folder beside what the processor was made with, so the processor starts without
// knowing it.
TEST (LibraryInMainView, AFirstStartWithoutALibraryShowsTheLocatorUntilTheLibraryIsFound)
{
    TemporaryMakerFolder maker;
    auto processor = makeProcessor (maker.folder);
    const auto library = maker.folder.getChildFile ("Quarn Content");
    library.getChildFile ("Samples").getChildFile ("Factory").createDirectory();
    library.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
    library.getChildFile ("Preset Banks").getChildFile ("Factory").getChildFile ("Groove").createDirectory();
    library.getChildFile ("Preset Banks").getChildFile ("Init.quarn").replaceWithText ("<PluginState/>");
    writeTone (library.getChildFile ("Samples/Factory/kick.wav"));

    std::unique_ptr<CorvaneSlicerAudioProcessorEditor> editor (new CorvaneSlicerAudioProcessorEditor (*processor));
    auto& view = editor->getMainUI();
    auto* locator = dynamic_cast<FindLibraryComponent*> (view.findChild ("libraryLocator"));
    ASSERT_NE (locator, nullptr);
    EXPECT_TRUE (locator->isVisible());
    EXPECT_EQ (locator->getBounds(), view.getLocalBounds());
    // JUCE draws the last child in front, so the last index together with the full bounds means
    // the locator covers the whole main view.
    EXPECT_EQ (view.getIndexOfChildComponent (locator), view.getNumChildComponents() - 1);

    savePicture (view.createComponentSnapshot (view.getLocalBounds(), true, 0.5f), "main_view_library_missing.png");

    locator->folderChosen (library);

    // A null result means the locator has left the view and is not merely hidden, so the locator
    // pointer must not be used after this line.
    EXPECT_EQ (view.findChild ("libraryLocator"), nullptr);
    EXPECT_EQ (view.sampleBrowser->samplesRoot, library.getChildFile ("Samples"));
    EXPECT_EQ (view.sampleBrowser->getCurrentBank(), "Factory");

    // An editor opened again does not ask for the library once more.
    editor.reset (new CorvaneSlicerAudioProcessorEditor (*processor));
    // The reset above builds the second editor before it deletes the first, and view referred into
    // the first. The checks therefore fetch the main view again.
    EXPECT_EQ (editor->getMainUI().findChild ("libraryLocator"), nullptr);
    EXPECT_EQ (editor->getMainUI().sampleBrowser->samplesRoot, library.getChildFile ("Samples"));
}

TEST (LibraryInMainView, TheSamplesTabShowsTheSampleBrowserWithItsPreviewLevelBound)
{
    EditorFixture f;
    for (auto* bank : { "Factory", "Breaks" })
        f.maker.content().getChildFile ("Samples").getChildFile (bank).createDirectory();

    for (auto* bank : { "Factory", "Breaks" })
        writeTone (f.maker.content().getChildFile ("Samples").getChildFile (bank).getChildFile ("hit.wav"));
    // The old processor goes before the new one is made; a plain assignment would have both alive
    // at once. The new one starts with the sample banks already on disk.
    f.processor.reset();
    f.processor = makeProcessor (f.maker.folder);

    // Three openings show that a fresh editor starts with the browser hidden each time, although
    // the processor lives on between them.
    for (int opening = 0; opening < 3; ++opening)
    {
        auto& view = f.open().getMainUI();
        EXPECT_EQ (view.findChild ("libraryLocator"), nullptr);
        auto* browser = view.sampleBrowser.get();
        ASSERT_NE (browser, nullptr);
        EXPECT_FALSE (browser->isVisible());
        // The folders were made as Factory, then Breaks, so this order shows that the names come
        // sorted.
        EXPECT_EQ (browser->getBankNames(), juce::StringArray ({ "Breaks", "Factory" }));

        view.samplesTab->setToggleState (true, juce::sendNotificationSync);
        view.buttonClicked (view.samplesTab.get());
        EXPECT_TRUE (browser->isVisible());

        if (opening == 0)
        {
            pumpMessages (200);     // the bank's folder scanned
            savePicture (view.createComponentSnapshot ({ 0, 0, 1100, 1768 }, true, 0.5f), "main_view_samples_tab.png");
        }
        view.presetsTab->setToggleState (true, juce::sendNotificationSync);
        view.buttonClicked (view.presetsTab.get());
        EXPECT_FALSE (browser->isVisible());

        // The knob drives the preview level and follows it.
        auto& level = f.processor->state.getParameter (PREVIEWLEVEL);
        auto& knob = browser->getPreviewLevelKnob();
        // The value is set as a share of the knob's own range, so the test holds for whatever
        // range the knob has: a quarter of the way up must give a normalised level of 0.25, within
        // 0.02.
        knob.setValue (knob.getMinimum() + 0.25 * (knob.getMaximum() - knob.getMinimum()), juce::sendNotificationSync);
        EXPECT_NEAR (level.getValue(), 0.25f, 0.02f);
        level.setValueNotifyingHost (0.75f);
        // The way back from parameter to knob needs the message loop to run before the knob is
        // read.
        pumpMessages (50);
        EXPECT_NEAR ((knob.getValue() - knob.getMinimum()) / (knob.getMaximum() - knob.getMinimum()), 0.75, 0.02);
        f.close();
    }
}
