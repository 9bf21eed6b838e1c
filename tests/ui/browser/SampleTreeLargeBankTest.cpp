// A large sample bank in the sample browser's tree: every file comes in, sorted once, rows
// only ever added after the ones shown (never moved), and folders open as in a small bank.
// No timing here: the speed is bench/SampleBankOpenBench's.

#include "ui/browser/SampleBrowser.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
juce::StringArray topRows (SampleBrowser& browser)
{
    juce::StringArray names;
    auto* root = browser.getTree().getRootItem();

    for (int i = 0; i < root->getNumSubItems(); ++i)
        if (auto* item = dynamic_cast<SampleFileListTreeItem*> (root->getSubItem (i)))
            names.add (item->file.getFileName() + (item->isFolderItem() ? "/" : ""));

    return names;
}

bool isPrefixOf (const juce::StringArray& part, const juce::StringArray& whole)
{
    if (part.size() > whole.size())
        return false;

    for (int i = 0; i < part.size(); ++i)
        if (part[i] != whole[i])
        {
            ADD_FAILURE() << "row " << i << " shows " << part[i] << " where " << whole[i] << " belongs";
            return false;
        }

    return true;
}

struct LargeBank
{
    LargeBank()
    {
        maker.writeSettings ("");
        const auto bank = samples().getChildFile ("Big");
        bank.createDirectory();

        for (int i = 0; i < files; ++i)
            bank.getChildFile ("hit " + juce::String (i) + (i % 2 == 0 ? ".wav" : ".flac")).create();

        for (auto* other : { "notes.txt", "hit 7.WAV", ".hidden.wav" })
            bank.getChildFile (other).create();

        bank.getChildFile ("hit 1000").createDirectory();
        writeTone (bank.getChildFile ("hit 1000/inner 2.wav"));
        writeTone (bank.getChildFile ("hit 1000/inner 10.wav"));
        samples().getChildFile ("Small").createDirectory();
        writeTone (samples().getChildFile ("Small/only.wav"));
        processor = makeProcessor (maker.folder);
    }

    juce::File samples() const  { return maker.content().getChildFile ("Samples"); }

    /** Every file of the bank as the tree is to show it: natural order, "hit 2" before "hit 10". */
    juce::StringArray expectedRows() const
    {
        juce::StringArray names;

        for (int i = 0; i < files; ++i)
            names.add ("hit " + juce::String (i) + (i % 2 == 0 ? ".wav" : ".flac"));

        names.add ("hit 1000");
        names.sortNatural();
        names.set (names.indexOf ("hit 1000"), "hit 1000/");
        return names;
    }

    static constexpr int files = 6000;
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
};
}

TEST (SampleTreeLargeBank, EveryFileComesInSortedAndNoRowEverMoves)
{
    LargeBank bank;
    const auto expected = bank.expectedRows();
    ASSERT_EQ (expected[1], "hit 1.flac");
    ASSERT_EQ (expected[2], "hit 2.wav");

    SampleBrowser browser (bank.samples(), bank.processor.get());
    browser.setLookAndFeel (bank.processor->state.getLookAndFeel());
    browser.setBounds (0, 0, 533, 1768);

    // Looked at after every message the loop handles: what is shown is always the start
    // of the final list, so no row the user sees ever changes place.
    int looks = 0;
    const auto allIn = pumpUntil ([&]
    {
        const auto shown = topRows (browser);
        ++looks;
        EXPECT_TRUE (isPrefixOf (shown, expected)) << "rows moved after " << shown.size() << " were shown";
        return shown.size() == expected.size() && ! browser.getTree().isStillLoading();
    }, 60000);

    ASSERT_TRUE (allIn) << topRows (browser).size() << " of " << expected.size() << " rows";
    EXPECT_EQ (topRows (browser), expected);
    EXPECT_GT (looks, 1);

    // The folder among the files opens in place and lists its own files in natural order.
    auto* root = browser.getTree().getRootItem();
    auto* folder = dynamic_cast<SampleFileListTreeItem*> (root->getSubItem (expected.indexOf ("hit 1000/")));
    ASSERT_NE (folder, nullptr);
    folder->itemClicked (mouseEvent (browser.getTree(), {}, leftButton));
    ASSERT_TRUE (pumpUntil ([&] { return folder->getNumSubItems() == 2; }));
    EXPECT_EQ (dynamic_cast<SampleFileListTreeItem*> (folder->getSubItem (0))->file.getFileName(), "inner 2.wav");
    EXPECT_EQ (dynamic_cast<SampleFileListTreeItem*> (folder->getSubItem (1))->file.getFileName(), "inner 10.wav");
    EXPECT_EQ (topRows (browser), expected);

    // Another bank picked while a refresh of this one is still being read shows only itself.
    browser.getBankContents().refresh();
    browser.setCurrentBank ("Small");
    ASSERT_TRUE (pumpUntil ([&] { return ! browser.getTree().isStillLoading() && topRows (browser).size() == 1; }));
    pumpMessages (100);
    EXPECT_EQ (topRows (browser), juce::StringArray ({ "only.wav" }));

    // A file picked in a closed folder of the large bank opens the way to it once it is read.
    browser.setCurrentBank ("Big");
    browser.getTree().setSelectedFile (bank.samples().getChildFile ("Big/hit 1000/inner 10.wav"));
    ASSERT_TRUE (pumpUntil ([&] { return browser.getTree().getSelectedFile() == bank.samples().getChildFile ("Big/hit 1000/inner 10.wav"); }, 30000));
    browser.setLookAndFeel (nullptr);
}
