// Both library browsers over a library holding names that are not valid UTF-8 (an old
// sample pack unzipped without UTF-8 names): they list what they can name and say what
// they left out.

#include "ui/browser/PresetBrowser.h"
#include "ui/browser/SampleBrowser.h"
#include "engine/ProcessorTestSupport.h"
#include "RawNames.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
/** A library with one readable preset bank and sample bank, and every unreadable form as
    a bank, a preset and a file beside them. */
struct RawLibrary
{
    RawLibrary()
    {
        maker.writeSettings ("");
        auto good = banks().getChildFile ("Good/Fine");
        good.createDirectory();
        good.getChildFile ("Fine.quarn").replaceWithText ("<PluginState/>");
        samples().getChildFile ("Factory/Old Pack").createDirectory();
        writeTone (samples().getChildFile ("Factory/kick.wav"));
        writeTone (samples().getChildFile ("Factory/Old Pack/snare.wav"));

        // Each unreadable name is placed at every level a scan reaches: as a bank, a preset folder
        // and a preset file, and among the samples as a bank, a loose file, a folder in a bank and
        // a file in a subfolder.
        for (auto& bad : namesNotUtf8())
        {
            makeRawFolder (banks(), bad.bytes);
            makeRawFolder (banks().getChildFile ("Good"), bad.bytes);
            makeRawFile (banks().getChildFile ("Good/Fine"), bad.bytes + ".quarn");
            makeRawFolder (samples(), bad.bytes);
            makeRawFile (samples(), bad.bytes + ".wav");
            makeRawFile (samples().getChildFile ("Factory"), bad.bytes + ".wav");
            makeRawFolder (samples().getChildFile ("Factory"), bad.bytes);
            makeRawFile (samples().getChildFile ("Factory/Old Pack"), bad.bytes + ".wav");
        }

        // Made last, so that the whole library is on disk before the processor starts.
        processor = makeProcessor (maker.folder);
    }

    juce::File banks() const    { return maker.content().getChildFile ("Preset Banks"); }
    juce::File samples() const  { return maker.content().getChildFile ("Samples"); }

    // Members are destroyed in reverse order, so the processor goes before the folder it was
    // started on.
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
};
}

TEST (RawNamesInBrowsers, ThePresetBrowserListsTheReadableBanksAndPresets)
{
    RawLibrary library;
    // Opened after the library is built, so that the count below rests on what the browser's own
    // scans report.
    CapturedLog log;
    PresetBrowser browser (library.banks(), "Good", "Fine");
    browser.state = &library.processor->state;
    browser.setBounds (0, 0, 533, 1768);
    pumpMessages (20);

    EXPECT_EQ (browser.bankNames, juce::StringArray ({ "Good" }));
    EXPECT_EQ (browser.presetNames, juce::StringArray ({ "Fine" }));
    EXPECT_EQ (browser.currentPreset, "Fine");

    // Scans again and picks the bank again; the same single preset must come back, neither doubled
    // nor joined by an unreadable one.
    browser.updateBanksArray (library.banks(), true);
    browser.setCurrentBank ("Good", true);
    EXPECT_EQ (browser.presetNames, juce::StringArray ({ "Fine" }));
    // A lower bound, because the total depends on how many name forms there are and how often the
    // folders are scanned.
    EXPECT_GE (log.count ("is not valid UTF-8"), 6);
}

TEST (RawNamesInBrowsers, TheSampleBrowserListsTheReadableBanks)
{
    RawLibrary library;
    CapturedLog log;
    SampleBrowser browser (library.samples(), library.processor.get());
    browser.setBounds (0, 0, 533, 1768);
    pumpMessages (20);

    EXPECT_EQ (browser.getBankNames(), juce::StringArray ({ "Factory" }));
    EXPECT_EQ (browser.getCurrentBank(), "Factory");

    browser.updateBanksArray (library.samples(), true);
    EXPECT_EQ (browser.getBankNames(), juce::StringArray ({ "Factory" }));
    EXPECT_GE (log.count ("is not valid UTF-8"), 6);
}

TEST (RawNamesInBrowsers, TheSampleTreeShowsTheReadableFilesOfABankAndItsFolders)
{
    RawLibrary library;
    CapturedLog log;
    SampleBrowser browser (library.samples(), library.processor.get());
    browser.setBounds (0, 0, 533, 1768);

    // Gives the file names directly under one item, in the tree's order and without going deeper.
    // Every child is taken to be a SampleFileListTreeItem.
    const auto names = [] (juce::TreeViewItem* item)
    {
        juce::StringArray shown;

        for (int i = 0; i < item->getNumSubItems(); ++i)
            shown.add (dynamic_cast<SampleFileListTreeItem*> (item->getSubItem (i))->file.getFileName());

        return shown;
    };

    auto* root = browser.getTree().getRootItem();
    // The bank is read while the message loop runs. Two rows are the readable file and the
    // readable folder, so an unreadable entry shown as a row would keep this from coming true.
    ASSERT_TRUE (pumpUntil ([&] { return ! browser.getTree().isStillLoading() && root->getNumSubItems() == 2; }));
    EXPECT_EQ (names (root), juce::StringArray ({ "kick.wav", "Old Pack" }));

    // Row 0 is "kick.wav", so index 1 is "Old Pack".
    auto* folder = root->getSubItem (1);
    folder->itemClicked (mouseEvent (browser.getTree(), {}, leftButton));
    ASSERT_TRUE (pumpUntil ([&] { return ! browser.getTree().isStillLoading() && folder->getNumSubItems() == 1; }));
    // Gives a late extra row time to turn up before the exact list is compared.
    pumpMessages (50);
    EXPECT_EQ (names (folder), juce::StringArray ({ "snare.wav" }));
    EXPECT_GE (log.count ("is not valid UTF-8"), 9);
}
