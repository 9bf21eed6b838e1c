// The library locator as a new user meets it: a first start with no content library,
// the panel over the main view, a wrong folder refused and the right one taken.

#include "TestPictures.h"
#include "ui/browser/FindLibraryComponent.h"
#include "ui/browser/PresetBrowser.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using corvane::test::TemporaryMakerFolder;

namespace
{
/** A content library as the installer lays it out. */
juce::File makeLibrary (const juce::File& folder)
{
    // Both "Preset Banks" and "Settings.txt" must be present: the tests below show a folder with
    // just one of them refused, while the folder built here is accepted.
    const auto banks = folder.getChildFile ("Preset Banks");
    banks.getChildFile ("Factory").getChildFile ("Groove").createDirectory();
    // A preset lies in a folder of its own name inside its bank, so the browser is expected to
    // list the bank "Factory" with the preset "Groove".
    banks.getChildFile ("Factory").getChildFile ("Groove").getChildFile ("Groove.quarn").replaceWithText ("<PluginState/>");
    // This preset sits beside the banks, not in one, so it adds no bank to the browser's list. Its
    // gain of 0.25 is what the first-start test reads back to prove the preset was really loaded.
    banks.getChildFile ("Init.quarn").replaceWithText ("<PluginState masterGain=\"0.25\"/>");
    folder.getChildFile ("Samples").getChildFile ("Factory").createDirectory();
    folder.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
    return folder;
}

/** The main view's canvas with the panel on top, as the main view shows it. */
struct LocatorOnCanvas
{
    explicit LocatorOnCanvas (CorvaneSlicerAudioProcessor& p)
    {
        canvas.setSize (2776, 1768);
        canvas.setLookAndFeel (p.state.getLookAndFeel());
        panel.setState (&p.state);
        panel.setBounds (0, 0, 2776, 1768);
        canvas.addAndMakeVisible (panel);

        panel.chooseFolder = [this] (std::function<void (const juce::File&)> done) { ++choosersOpened; done (answer); };
        panel.showWarning = [this] (const juce::String& title, const juce::String& message) { warnings.add (title + "|" + message); };
    }

    // The look and feel belongs to the processor's state, so a test must declare its processor
    // before this view, and the canvas lets go of it here.
    ~LocatorOnCanvas()  { canvas.setLookAndFeel (nullptr); }

    void clickLocate()
    {
        // `triggerClick` only posts a message, so nothing happens until the message loop runs in
        // the wait below.
        panel.getLocateButton().triggerClick();
        // The counter is never reset, so this waits properly for one click per view. The wait's
        // result is dropped; the tests notice a click that did nothing by their own checks.
        corvane::test::pumpUntil ([this] { return choosersOpened > 0; }, 2000);
    }

    // Declared before the panel so that it is destroyed after it: the panel leaves a parent that
    // still exists.
    juce::Component canvas;
    FindLibraryComponent panel;
    // Left empty, it stands for a chooser the user cancelled.
    juce::File answer;
    int choosersOpened = 0;
    juce::StringArray warnings;
};
}

TEST (FindLibrary, ExplainsWhatToDoAndLaysOutItsButton)
{
    TemporaryMakerFolder maker;
    auto processor = corvane::test::makeProcessor (maker.folder);
    ASSERT_TRUE (processor->isContentMissing());

    LocatorOnCanvas view (*processor);
    EXPECT_EQ (view.panel.getLocateButton().getName(), "new button");
    EXPECT_EQ (view.panel.getLocateButton().getButtonText(), "Locate the folder containing the \"Quarn\" Content...");

    // The button's bounds are rounded proportions of the panel, at any size.
    struct Size { int w, h; juce::Rectangle<int> button; };
    // For example, the width 1280 of 2776 is about 0.4611, and 0.4611 x 1700 gives 783.9, rounded
    // to 784.
    for (const auto& c : { Size { 2776, 1768, { 745, 1337, 1280, 116 } },
                           Size { 1700, 1100, { 456, 832, 784, 72 } } })
    {
        view.panel.setSize (c.w, c.h);
        EXPECT_EQ (view.panel.getLocateButton().getBounds(), c.button) << c.w << " x " << c.h;
    }

    // The loop left the panel at 1700 x 1100, but the bands below are measured on the full canvas
    // height of 1768.
    view.panel.setSize (2776, 1768);
    const auto image = corvane::test::snapshot (view.canvas);
    corvane::test::savePng (image, "find_library.png");

    // The heading in its orange, the lines in white, the note at the bottom in its own
    // orange: each within its band of the panel and never outside it.
    const juce::Colour background (0xff0f0f0f);
    // Takes a top and a height as fractions of 1768: the heading's 0.1236 and 0.0727 become 129
    // rows starting at row 219.
    const auto band = [&] (float y, float h) { return image.getClippedImage ({ 0, juce::roundToInt (y * 1768), 2776, juce::roundToInt (h * 1768) }); };
    EXPECT_FALSE (corvane::test::inkBounds (band (0.1236f, 0.0727f), background).isEmpty());
    EXPECT_FALSE (corvane::test::inkBounds (band (0.2982f, 0.0436f), background).isEmpty());
    EXPECT_FALSE (corvane::test::inkBounds (band (0.4145f, 0.0436f), background).isEmpty());
    EXPECT_FALSE (corvane::test::inkBounds (band (0.5236f, 0.0436f), background).isEmpty());
    EXPECT_FALSE (corvane::test::inkBounds (band (0.9018f, 0.0582f), background).isEmpty());
    EXPECT_TRUE (corvane::test::inkBounds (band (0.0f, 0.1f), background).isEmpty());
    // Rows 1061 to 1290, between the last white line, which ends near 0.567, and the button, which
    // starts at row 1337.
    EXPECT_TRUE (corvane::test::inkBounds (band (0.6f, 0.13f), background).isEmpty());
}

TEST (FindLibrary, CancellingOrAWrongFolderWritesNothingAndTheUserCanTryAgain)
{
    struct Case { const char* name; bool cancel; bool settings; bool banks; };
    const Case cases[] = {
        { "cancelled",                  true,  false, false },
        { "empty folder",               false, false, false },
        { "settings but no preset banks", false, true, false },
        { "preset banks but no settings", false, false, true },
    };

    // Each case gets its own folder and processor, so a location file written by one could not
    // hide behind, or spoil, the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryMakerFolder maker;
        auto processor = corvane::test::makeProcessor (maker.folder);
        LocatorOnCanvas view (*processor);

        const auto chosen = maker.folder.getChildFile ("Some Folder");
        chosen.createDirectory();
        if (c.settings) chosen.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
        if (c.banks)    chosen.getChildFile ("Preset Banks").createDirectory();
        view.answer = c.cancel ? juce::File() : chosen;

        view.clickLocate();
        EXPECT_EQ (view.choosersOpened, 1);

        // Cancelling stays silent; a wrong folder gives exactly one warning, recorded as title,
        // bar, message.
        if (c.cancel)
            EXPECT_TRUE (view.warnings.isEmpty());
        else
            EXPECT_EQ (view.warnings, juce::StringArray ("Wrong Folder!|Did not find the content at ..." + chosen.getFullPathName()));

        EXPECT_FALSE (CorvaneSlicerAudioProcessor::getLocationFile (maker.folder).exists());
        EXPECT_EQ (processor->state.contentFolder, maker.content());
        EXPECT_TRUE (processor->isContentMissing());
        // The panel still being on the canvas is what lets the user try again.
        EXPECT_EQ (view.panel.getParentComponent(), &view.canvas);
        EXPECT_TRUE (view.panel.isVisible());
    }
}

TEST (FindLibrary, ALocationThatCannotBeSavedIsReportedAndChangesNothing)
{
    TemporaryMakerFolder maker;
    // Creating a file below the location file's path turns that path into a folder, so the
    // location cannot be written there.
    CorvaneSlicerAudioProcessor::getLocationFile (maker.folder).getChildFile ("in the way").create();
    auto processor = corvane::test::makeProcessor (maker.folder);
    LocatorOnCanvas view (*processor);
    // The library is complete, so saving the location is the only step left that can fail.
    view.answer = makeLibrary (maker.folder.getChildFile ("Library"));

    view.clickLocate();

    ASSERT_EQ (view.warnings.size(), 1);
    EXPECT_TRUE (view.warnings[0].startsWith ("Saving Location Data Failed!|Something when wrong, we tried to remember the location but failed!. "
                                              "Please try again. If the problem persists contact us on "));
    // The content folder must not change unless the location was saved, or the next start would
    // lose the library again.
    EXPECT_EQ (processor->state.contentFolder, maker.content());
    EXPECT_EQ (view.panel.getParentComponent(), &view.canvas);
}

TEST (FindLibrary, AFirstStartPointedAtTheLibraryGivesAWorkingInstrument)
{
    TemporaryMakerFolder maker;
    // This is not where the processor looks by default, as the missing content below confirms, so
    // only a remembered location can lead to it.
    const auto library = makeLibrary (maker.folder.getChildFile ("My Sounds").getChildFile ("Quarn Library"));

    {
        // The inner scope destroys the view and the processor before the second start, which then
        // has only what was left on disk.
        auto processor = corvane::test::makeProcessor (maker.folder);
        ASSERT_TRUE (processor->isContentMissing());
        EXPECT_TRUE (processor->state.presetList.isEmpty());

        LocatorOnCanvas view (*processor);
        view.answer = library;
        view.clickLocate();

        EXPECT_TRUE (view.warnings.isEmpty());
        // On success the panel takes itself off its parent.
        EXPECT_EQ (view.panel.getParentComponent(), nullptr);
        EXPECT_FALSE (processor->isContentMissing());
        EXPECT_EQ (processor->state.contentFolder, library);
        EXPECT_TRUE (processor->state.presetList.contains (library.getChildFile ("Preset Banks").getChildFile ("Init.quarn")));
        EXPECT_EQ (processor->state.presetName, "Init");
        EXPECT_NEAR (processor->state.getParameter ("masterGain").getValue(), 0.25f, 1.0e-6f);
    }

    // The next start finds the library by itself.
    auto next = corvane::test::makeProcessor (maker.folder);
    EXPECT_FALSE (next->isContentMissing());
    EXPECT_EQ (next->state.contentFolder, library);
}

TEST (FindLibrary, ThePresetBrowserMovesToTheLocatedLibrary)
{
    TemporaryMakerFolder maker;
    const auto library = makeLibrary (maker.folder.getChildFile ("Elsewhere").getChildFile ("Quarn Library"));
    auto processor = corvane::test::makeProcessor (maker.folder);
    ASSERT_TRUE (processor->isContentMissing());

    LocatorOnCanvas view (*processor);
    // Built on the banks folder from before the library is located, so its list starts out empty.
    PresetBrowser presets (processor->state.banksFolder, processor->state.bankName, processor->state.presetName);
    presets.state = &processor->state;
    presets.setBounds (0, 0, 533, 1768);
    view.canvas.addAndMakeVisible (presets);
    EXPECT_TRUE (presets.bankNames.isEmpty());

    view.answer = library;
    view.clickLocate();

    // The test never refreshes the browser or picks a bank itself: the new root, the list and the
    // selected bank must all follow from the one click.
    EXPECT_EQ (presets.presetsRoot, library.getChildFile ("Preset Banks"));
    EXPECT_EQ (presets.bankNames, juce::StringArray ({ "Factory" }));
    EXPECT_EQ (presets.currentBank, "Factory");
    EXPECT_EQ (presets.presetNames, juce::StringArray ({ "Groove" }));
}
