// Names that are not valid UTF-8 where the engine meets the disk: the preset banks listed
// at every construction, and bank archives exported and installed.

#include "engine/ZipThread.h"
#include "ProcessorTestSupport.h"
#include "RawNames.h"
#include <gtest/gtest.h>

using namespace corvane::test;

// Only the good preset may be listed, and the bad names around it must not stop the construction.
TEST (RawNames, AProcessorIsBuiltOverBanksWithUnreadableNamesAndListsTheRest)
{
    for (auto& bad : namesNotUtf8())
    {
        SCOPED_TRACE (bad.what);
        // A new folder for each bad name, so the counts below concern that name alone.
        TemporaryMakerFolder maker;
        maker.writeSettings ("");
        const auto banks = maker.content().getChildFile ("Preset Banks");
        const auto good = banks.getChildFile ("Good");
        good.createDirectory();
        good.getChildFile ("fine.quarn").replaceWithText ("<PluginState/>");
        ASSERT_TRUE (makeRawFolder (banks, bad.bytes));
        // This file's own name is readable, but its path runs through the unreadable folder, so it
        // must not be listed.
        ASSERT_TRUE (makeRawFile (banks, bad.bytes + "/inside.quarn"));
        ASSERT_TRUE (makeRawFile (good, bad.bytes + ".quarn"));
        ASSERT_TRUE (makeRawFile (banks, bad.bytes + ".quarn"));

        // Must exist before the processor, since the banks are listed during construction.
        CapturedLog log;
        auto processor = makeProcessor (maker.folder);

        ASSERT_EQ (processor->state.presetList.size(), 1);
        EXPECT_EQ (processor->state.presetList[0], good.getChildFile ("fine.quarn"));
        // One line each for the bad folder, the bad file in Good and the bad file beside the
        // banks. More are allowed, as a folder may be listed more than once.
        EXPECT_GE (log.count ("is not valid UTF-8"), 3);
    }
}


TEST (RawNames, AnArchiveCarryingUnreadableNamesIsRefusedWithAClearMessage)
{
    for (auto& bad : namesNotUtf8())
    {
        for (const bool inBankName : { true, false })
        {
            SCOPED_TRACE (juce::String (bad.what) + (inBankName ? " in the bank's name" : " in a preset's name"));
            RawNamesFolder box;
            const auto banks = box.folder.getChildFile ("Preset Banks");
            banks.createDirectory();

            const auto bank = inBankName ? bad.bytes : std::string ("Bank");
            const auto preset = inBankName ? std::string ("P") : bad.bytes;
            // The first entry is sound, so the checks below show that one bad name refuses the
            // whole archive, not just its own entry.
            const auto archive = archiveWithRawNames (box.folder.getChildFile ("Old Pack.zip"), {
                { "Bank/Fine/Fine.quarn", "<PluginState/>" },
                { bank + "/" + preset + "/" + preset + ".quarn", "<PluginState/>" } });

            juce::File installed;
            const auto result = ZipThread::installArchive (archive, banks, {}, installed);

            EXPECT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().contains ("Old Pack.zip holds a name that is not valid UTF-8 text"))
                << result.getErrorMessage();
            EXPECT_EQ (installed, juce::File());
            // Nothing half-unpacked may stay beside the banks either.
            EXPECT_TRUE (corvane::FolderListing::list (box.folder).size() == 2);     // the archive and "Preset Banks"
            EXPECT_TRUE (corvane::FolderListing::list (banks).empty());
        }
    }
}

// Export skips unreadable names and still succeeds, whereas installing an archive that holds them
// fails.
TEST (RawNames, AnExportedBankLeavesOutWhatItCannotNameAndInstallsAgain)
{
    RawNamesFolder box;
    const auto bank = box.folder.getChildFile ("Source/Drums");
    bank.getChildFile ("Kick").createDirectory();
    bank.getChildFile ("Kick/Kick.quarn").replaceWithText ("<PluginState/>");

    // All the bad names go into the same bank, each as a folder beside Kick and as a preset inside
    // it.
    for (auto& bad : namesNotUtf8())
    {
        ASSERT_TRUE (makeRawFolder (bank, bad.bytes));
        ASSERT_TRUE (makeRawFile (bank.getChildFile ("Kick"), bad.bytes + ".quarn"));
    }

    CapturedLog log;
    juce::File archive;
    ASSERT_TRUE (ZipThread::exportBank (bank, box.folder.getChildFile ("Desktop"), {}, archive).wasOk());

    juce::ZipFile zip (archive);
    ASSERT_EQ (zip.getNumEntries(), 1);
    // Entry paths start at the bank's own folder, without its parent "Source".
    EXPECT_EQ (zip.getEntry (0)->filename, "Drums/Kick/Kick.quarn");
    // Two planted entries per bad name: three names make six lines.
    EXPECT_GE (log.count ("is not valid UTF-8"), 6);

    const auto banks = box.folder.getChildFile ("Preset Banks");
    juce::File installed;
    // The target folder was not created beforehand, so the install has to make it.
    EXPECT_TRUE (ZipThread::installArchive (archive, banks, {}, installed).wasOk());
    EXPECT_TRUE (banks.getChildFile ("Drums/Kick/Kick.quarn").existsAsFile());
}
