// The bank archive job as the user meets it with the editor open: an export from the bank
// row ends in the notice, a dropped archive in its bank selected, a failure in a message,
// and a job that finishes after the editor closed reports to nobody.

#include "ui/app/EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
struct ArchiveFixture  : public EditorFixture
{
    ArchiveFixture()
    {
        processor->exportDestination = maker.folder.getChildFile ("Desktop");
        auto& state = processor->state;

        for (auto preset : { "Kick", "Snare" })
            state.savePreset (state.banksFolder.getChildFile ("Drums").getChildFile (preset));
    }

    PresetBrowser& openBrowser()
    {
        auto& browser = *open().getMainUI().presetBrowser;
        browser.askUser = [] (auto&, auto&, auto&, auto&, std::function<void (bool)> answer) { answer (true); };
        browser.tellUser = [this] (const juce::String& title, const juce::String& message) { told.add (title + ": " + message); };
        pumpMessages (20);
        return browser;
    }

    /** Waits for the job, then lets its report reach the editor. */
    bool finish()
    {
        const auto idle = processor->zipThread.waitUntilIdle (20000);
        pumpMessages (50);
        return idle;
    }

    juce::StringArray told;
};
}

TEST (BankArchiveInTheEditor, AnExportFromTheBankRowEndsInTheNoticeAndClearsTheRow)
{
    ArchiveFixture f;
    auto& browser = f.openBrowser();
    auto& view = f.editor->getMainUI();
    // The editor's timer draws the running export's progress on the bank row.
    f.processor->archiveProgress[0] = 0.25;
    f.editor->timerCallback();
    EXPECT_EQ (browser.bankList.exportProgress, 0.25f);
    f.processor->archiveProgress[0] = 1.0;

    savePicture (view.createComponentSnapshot (view.getLocalBounds(), true, 0.5f), "main_view_with_preset_browser.png");

    auto* row = browser.bankList.getRowComponent (0);
    ASSERT_NE (row, nullptr);
    row->mouseEnter (mouseEvent (*row, { 10.0f, 10.0f }, {}));
    auto* button = browser.bankList.getRowButton (0);
    button->mouseDown (mouseEvent (*button, { 5.0f, 5.0f }, leftButton));

    EXPECT_EQ (browser.bankList.exportingRow, 0);
    ASSERT_TRUE (f.finish());

    EXPECT_TRUE (view.zipSuccess.isVisible());
    EXPECT_EQ (view.zipSuccess.bankNameLabel.getText(), "Drums.zip  was successfully saved to your Desktop");
    EXPECT_EQ (browser.bankList.exportingRow, -1);
    EXPECT_EQ (browser.bankList.exportProgress, 1.0f);
    EXPECT_TRUE (f.processor->exportDestination.getChildFile ("Drums.zip").existsAsFile());
    EXPECT_TRUE (f.told.isEmpty());
    savePicture (view.createComponentSnapshot (view.getLocalBounds(), true, 0.5f), "main_view_bank_exported.png");
}

TEST (BankArchiveInTheEditor, ADroppedArchiveIsSelectedOnceInstalledAndAFailureIsTold)
{
    ArchiveFixture f;
    auto& browser = f.openBrowser();
    juce::File archive;
    ASSERT_TRUE (ZipThread::exportBank (browser.presetsRoot.getChildFile ("Drums"), f.maker.folder.getChildFile ("Elsewhere"), {}, archive).wasOk());
    ASSERT_TRUE (browser.presetsRoot.getChildFile ("Drums").moveFileTo (f.maker.folder.getChildFile ("Old Drums")));
    browser.refresh();
    EXPECT_TRUE (browser.bankNames.isEmpty());

    browser.filesDropped ({ archive.getFullPathName() }, 5, 5);
    ASSERT_TRUE (f.finish());

    EXPECT_EQ (browser.bankNames, juce::StringArray ({ "Drums" }));
    EXPECT_EQ (browser.currentBank, "Drums");
    EXPECT_EQ (browser.presetNames, juce::StringArray ({ "Kick", "Snare" }));

    // The same archive again would replace the bank: refused and told.
    browser.filesDropped ({ archive.getFullPathName() }, 5, 5);
    ASSERT_TRUE (f.finish());
    ASSERT_EQ (f.told.size(), 1);
    EXPECT_TRUE (f.told[0].startsWith ("Bank not installed: A bank named \"Drums\" is already installed"));
}

TEST (BankArchiveInTheEditor, AJobFinishingAfterTheEditorClosedTellsNobody)
{
    ArchiveFixture f;
    f.openBrowser();
    f.processor->zipThread.dealWithZipFile (f.processor->state.banksFolder.getChildFile ("Drums"), false,
                                            f.processor->exportDestination);
    f.close();
    ASSERT_TRUE (f.finish());

    EXPECT_EQ (f.processor->zipThread.getListener(), nullptr);
    EXPECT_TRUE (f.processor->exportDestination.getChildFile ("Drums.zip").existsAsFile());

    // Opened again, the editor hears the next job.
    auto& browser = f.openBrowser();
    f.processor->zipThread.dealWithZipFile (f.maker.folder.getChildFile ("missing.zip"), true, browser.presetsRoot);
    ASSERT_TRUE (f.finish());
    EXPECT_EQ (f.told.size(), 1);
}
