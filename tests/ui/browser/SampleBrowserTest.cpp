// The sample browser as a musician meets it: banks listed and picked by mouse and keys,
// a bank's tree opened, files previewed by a click, folders and files dropped into the
// library, samples dragged out, and the picture looked at.

#include "TestPictures.h"
#include "ui/browser/SampleBrowser.h"
#include "ui/browser/FindLibraryComponent.h"
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/gui/Artwork.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using corvane::test::TemporaryMakerFolder;
using corvane::test::pumpUntil;

namespace
{
// A file that does not exist gives an empty block, so compare only with bytes taken from a file
// known to be there.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Makes the parent folders first, so a test can name a deep path in one go. It also serves endings
// such as ".ogg" and ".flac", in tests that look only at the names.
juce::File wav (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    return corvane::test::writeTone (file, 4410);
}

/** A processor over a maker folder whose default library holds these sample banks. */
struct BrowserFixture
{
    // Leaves the sample banks to the test, which puts them on disk before it calls open().
    BrowserFixture()
    {
        maker.writeSettings ("");
        maker.content().getChildFile ("Preset Banks").createDirectory();
        processor = corvane::test::makeProcessor (maker.folder);
    }

    // The look and feel comes from the processor's state, so the browser lets go of it before the
    // members are destroyed. The browser is null if open() was never called.
    ~BrowserFixture()
    {
        if (browser != nullptr)
            browser->setLookAndFeel (nullptr);
    }

    juce::File samples() const  { return maker.content().getChildFile ("Samples"); }

    // Builds the browser over the banks that exist by now. Its questions and failure reports go
    // into the fixture's lists, so no test waits for a person to answer.
    SampleBrowser& open()
    {
        browser = std::make_unique<SampleBrowser> (samples(), processor.get());
        browser->setLookAndFeel (processor->state.getLookAndFeel());
        browser->setBounds (0, 0, 533, 1768);
        browser->reportCopyFailures = [this] (const juce::StringArray& failed) { copyFailures.addArray (failed); };
        browser->getCopyJob().askAboutReplacing = [this] (const juce::StringArray& replaced, std::function<void (corvane::FileCopyJob::Conflicts)> answer)
        {
            askedToReplace.addArray (replaced);
            // Answers within the call, with the value replaceAnswer holds at that moment, so a
            // test can change it between two drops.
            answer (replaceAnswer);
        };
        return *browser;
    }

    /** The names of the rows the tree shows, in order, with folders marked by a slash. */
    juce::StringArray rows (juce::TreeViewItem* item = nullptr) const
    {
        juce::StringArray names;
        // No item means the root. The call for an open folder passes that folder, and each level
        // adds two spaces, so a file two folders down comes out as "    kick.wav".
        item = item != nullptr ? item : browser->getTree().getRootItem();

        for (int i = 0; i < item->getNumSubItems(); ++i)
        {
            auto* child = dynamic_cast<SampleFileListTreeItem*> (item->getSubItem (i));
            names.add (child->file.getFileName() + (child->isFolderItem() ? "/" : ""));

            // A closed folder adds only its own row, even if its children have been loaded before.
            if (child->isOpen())
                for (auto& inner : rows (child))
                    names.add ("  " + inner);
        }

        return names;
    }

    // Polls for up to five seconds, because the tree fills while the message loop runs. On a
    // timeout it also records the rows that were there, which a bare false would not tell.
    bool waitForRows (const juce::StringArray& expected)
    {
        if (pumpUntil ([&] { return rows() == expected; }, 5000))
            return true;

        ADD_FAILURE() << "the tree shows: " << rows().joinIntoString (", ");
        return false;
    }

    /** A left click in the tree at that row (counted among the rows shown). */
    void clickTreeRow (int row)
    {
        corvane::test::pumpMessages (50);      // the tree lays out new rows asynchronously
        auto& tree = browser->getTree();
        auto* content = tree.getViewport()->getViewedComponent();
        // Rows are 38 high and the click lands in the middle of one: row 2 gives y = 2 * 38 + 19 =
        // 95. The point is relative to the scrolled content, not to the visible part.
        const juce::Point<float> at (300.0f, (float) row * 38.0f + 19.0f);
        content->mouseDown (corvane::test::mouseEvent (*content, at, corvane::test::leftButton));
        content->mouseUp (corvane::test::mouseEvent (*content, at, juce::ModifierKeys()));
    }

    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
    // Declared after the processor and the maker folder, so it is destroyed before both of them.
    std::unique_ptr<SampleBrowser> browser;
    juce::StringArray copyFailures, askedToReplace;
    // What the fixture answers when a copy would replace files; read anew at each question.
    corvane::FileCopyJob::Conflicts replaceAnswer = corvane::FileCopyJob::Conflicts::replace;
};
}

TEST (SampleFileFilter, ListsTheAudioExtensionsExactlyAsWritten)
{
    const SampleFileFilter filter;
    struct Case { const char* name; bool listed; bool droppable; };
    // The match is on exact case: "a.aifc" passes while "a.AIFC" does not. A bare "wav" without a
    // dot is no extension.
    const Case cases[] = {
        { "a.wav", true, true }, { "a.flac", true, true }, { "a.aiff", true, true }, { "a.ogg", true, true },
        { "a.mp3", true, true }, { "a.aif", true, true }, { "a.aifc", true, true }, { "a.AIFC", false, false }, { "a.WAV", false, false }, { "a.Mp3", false, false },
        { "a.txt", false, false }, { "wav", false, false },
    };

    for (const auto& c : cases)
    {
        // These files are never created here, so the answer has to come from the name alone.
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (c.name);
        EXPECT_EQ (filter.isFileSuitable (file), c.listed) << c.name;
        EXPECT_EQ (SampleFileFilter::isDroppable (file), c.droppable) << c.name;
    }

    EXPECT_TRUE (filter.isDirectorySuitable (juce::File::getSpecialLocation (juce::File::tempDirectory)));
    EXPECT_EQ (filter.getDescription(), "Audio Files");
}

TEST (SampleBrowser, ListsTheBanksSortedAndShowsTheFirstInTheTree)
{
    BrowserFixture f;
    // Created out of order and in mixed case: "bass" must sort before "Drums", which a plain
    // comparison of character codes would turn round. The leading dot puts ".secret" first and
    // does not hide it as a bank.
    for (auto* bank : { "Factory", "bass", "Drums", ".secret" })
        f.samples().getChildFile (bank).createDirectory();
    f.samples().getChildFile ("notes.txt").replaceWithText ("not a bank");

    wav (f.samples().getChildFile (".secret/kick.wav"));
    // Lies in a folder that stays closed, so only "Toms/" shows up in the rows.
    wav (f.samples().getChildFile (".secret/Toms/tom.ogg"));
    wav (f.samples().getChildFile (".secret/loop.flac"));
    // Left out of the rows for its upper-case ending, as "readme.txt" is for its type and
    // ".hidden.wav" for being hidden.
    wav (f.samples().getChildFile (".secret/LOUD.WAV"));
    wav (f.samples().getChildFile (".secret/hat.aif"));
    f.samples().getChildFile (".secret/readme.txt").replaceWithText ("x");
    wav (f.samples().getChildFile (".secret/.hidden.wav"));

    auto& browser = f.open();
    EXPECT_EQ (browser.getBankNames(), juce::StringArray ({ ".secret", "bass", "Drums", "Factory" }));
    EXPECT_EQ (browser.getCurrentBank(), ".secret");

    // Once the message loop runs, the first row shows selected without a click.
    ASSERT_TRUE (pumpUntil ([&] { return browser.getBankList().getSelectedRow() == 0; }));
    EXPECT_TRUE (f.waitForRows ({ "hat.aif", "kick.wav", "loop.flac", "Toms/" }));

    // Layout at the browser's place on the canvas.
    struct Bounds { juce::Component* child; juce::Rectangle<int> expected; };
    // The bank list ends at 246 + 492 = 738 and the tree begins at 838. The knob (761 to 813) and
    // the button (759 to 817) lie in the strip between them.
    for (const auto& b : { Bounds { &browser.getBankList(),           { 0, 246, 531, 492 } },
                           Bounds { &browser.getTree(),               { 0, 838, 531, 830 } },
                           Bounds { &browser.getPreviewLevelKnob(),   { 266, 761, 52, 52 } },
                           Bounds { &browser.getCloseFoldersButton(), { 358, 759, 153, 58 } } })
        EXPECT_EQ (b.child->getBounds(), b.expected);
}

TEST (SampleBrowser, ABankIsPickedByClickOrArrowKeysAndOtherKeysOnlyMoveTheSelection)
{
    BrowserFixture f;
    // Each bank holds one file named after it, so the rows tell which bank the tree is showing.
    for (auto* bank : { "Bass", "Drums", "Keys", "Vox" })
        wav (f.samples().getChildFile (bank).getChildFile (juce::String (bank).toLowerCase() + ".wav"));

    auto& browser = f.open();
    auto& list = browser.getBankList();
    ASSERT_TRUE (f.waitForRows ({ "bass.wav" }));

    // The first bank is current from the start, so one step down leads from "Bass" to "Drums".
    list.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (browser.getCurrentBank(), "Drums");
    EXPECT_TRUE (f.waitForRows ({ "drums.wav" }));

    list.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    list.keyPressed (juce::KeyPress (juce::KeyPress::upKey));       // stays on the first row
    EXPECT_EQ (browser.getCurrentBank(), "Bass");

    // The End key moves the selection to the last row, 3, but the current bank stays "Bass":
    // selecting a row and picking a bank are separate things here.
    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::endKey)));
    EXPECT_EQ (list.getSelectedRow(), 3);
    EXPECT_EQ (browser.getCurrentBank(), "Bass");
    EXPECT_TRUE (list.keyPressed (juce::KeyPress ('x')));           // every key is the list's

    // Calls the browser directly with the list, the name and the row, and expects both the
    // selection and the tree to follow.
    browser.browserItemChanged (&list, "Keys", 2);
    EXPECT_EQ (list.getSelectedRow(), 2);
    EXPECT_TRUE (f.waitForRows ({ "keys.wav" }));
}

TEST (SampleBrowser, FoldersOpenByAClickOnTheirRowAndCloseFoldersClosesTheTopOnes)
{
    BrowserFixture f;
    wav (f.samples().getChildFile ("Factory/Drums/Kicks/kick.wav"));
    wav (f.samples().getChildFile ("Factory/Drums/snare.wav"));
    wav (f.samples().getChildFile ("Factory/Keys/piano.wav"));

    f.open();
    ASSERT_TRUE (f.waitForRows ({ "Drums/", "Keys/" }));

    f.clickTreeRow (0);
    ASSERT_TRUE (f.waitForRows ({ "Drums/", "  Kicks/", "  snare.wav", "Keys/" }));
    // Rows are counted as shown at that moment: with "Drums/" open, row 1 is "Kicks/", whereas
    // before it was "Keys/".
    f.clickTreeRow (1);
    ASSERT_TRUE (f.waitForRows ({ "Drums/", "  Kicks/", "    kick.wav", "  snare.wav", "Keys/" }));
    // Closing "Drums/" must not forget that "Kicks/" inside it was open; the next click brings
    // both levels back.
    f.clickTreeRow (0);
    EXPECT_TRUE (f.waitForRows ({ "Drums/", "Keys/" }));
    f.clickTreeRow (0);
    EXPECT_TRUE (f.waitForRows ({ "Drums/", "  Kicks/", "    kick.wav", "  snare.wav", "Keys/" }));

    // "Close Folders" closes the top; opened again, a folder shows its inner ones as they were.
    f.browser->buttonClicked (&f.browser->getCloseFoldersButton());
    // Read without waiting, as the folders have to be closed by the time the button's handler
    // returns.
    EXPECT_EQ (f.rows(), juce::StringArray ({ "Drums/", "Keys/" }));
    f.clickTreeRow (0);
    EXPECT_TRUE (f.waitForRows ({ "Drums/", "  Kicks/", "    kick.wav", "  snare.wav", "Keys/" }));
}

TEST (SampleBrowser, AClickOnAFilePreviewsItAndAnUndecodableFilePlaysNothing)
{
    BrowserFixture f;
    const auto kick = wav (f.samples().getChildFile ("Factory/kick.wav"));
    const auto broken = f.samples().getChildFile ("Factory/broken.wav");
    // The ending gets it past the file filter and into the tree; only decoding can find out that
    // it holds no audio.
    broken.replaceWithText ("RIFF this is no audio at all");

    f.open();
    ASSERT_TRUE (f.waitForRows ({ "broken.wav", "kick.wav" }));

    f.clickTreeRow (1);
    // The file is noted during the click itself, while the preview becomes active later, hence the
    // wait on the next check.
    EXPECT_EQ (f.processor->lastPreviewFile, kick);
    EXPECT_TRUE (pumpUntil ([&] { return f.processor->browserPreviewActive.load(); }));

    f.clickTreeRow (0);
    EXPECT_EQ (f.processor->lastPreviewFile, broken);
    // Long enough for a wrongly started preview to show. The flag was true for the kick, so this
    // also proves that the earlier preview has ended.
    corvane::test::pumpMessages (300);
    EXPECT_FALSE (f.processor->browserPreviewActive.load());
}

TEST (SampleBrowser, FoldersDroppedOnTheBankListBecomeBanks)
{
    BrowserFixture f;
    wav (f.samples().getChildFile ("Factory/kick.wav"));
    const auto outside = f.maker.folder.getChildFile ("Downloads");
    wav (outside.getChildFile ("Kicks/808.wav"));
    wav (outside.getChildFile ("Vol.2/clap.wav"));
    const auto aFile = wav (outside.getChildFile ("loose.wav"));

    auto& browser = f.open();
    auto& list = browser.getBankList();
    const auto kicks = outside.getChildFile ("Kicks").getFullPathName();

    EXPECT_TRUE (list.isInterestedInFileDrag ({ kicks }));
    // A single plain file among the paths makes the list refuse the whole drag, folder included.
    EXPECT_FALSE (list.isInterestedInFileDrag ({ aFile.getFullPathName(), kicks }));

    list.filesDropped ({ kicks }, 10, 10);
    // The copy finishes on the message loop, and the new bank becomes the current one without a
    // click.
    ASSERT_TRUE (pumpUntil ([&] { return browser.getCurrentBank() == "Kicks"; }));
    EXPECT_EQ (browser.getBankNames(), juce::StringArray ({ "Factory", "Kicks" }));
    EXPECT_EQ (list.getSelectedRow(), 1);
    EXPECT_TRUE (f.waitForRows ({ "808.wav" }));
    EXPECT_TRUE (f.askedToReplace.isEmpty());

    // Dropped again, the user is asked before its files are replaced.
    list.filesDropped ({ kicks }, 10, 10);
    ASSERT_TRUE (pumpUntil ([&] { return ! browser.getCopyJob().isBusy(); }));
    // The question names the file in the library that would be replaced, not the dropped one.
    EXPECT_EQ (f.askedToReplace, juce::StringArray (f.samples().getChildFile ("Kicks/808.wav").getFullPathName()));

    // A folder with a dot in its name becomes a bank of that whole name.
    list.filesDropped ({ outside.getChildFile ("Vol.2").getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntil ([&] { return browser.getCurrentBank() == "Vol.2"; }));
    EXPECT_EQ (list.getSelectedRow(), 2);
    EXPECT_TRUE (f.waitForRows ({ "clap.wav" }));

    // The samples folder dropped on itself copies nothing.
    list.filesDropped ({ f.samples().getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntil ([&] { return ! browser.getCopyJob().isBusy(); }));
    // A copy of the folder into itself would have left a "Samples" bank here.
    EXPECT_FALSE (f.samples().getChildFile ("Samples").exists());
    EXPECT_TRUE (f.copyFailures.isEmpty());
}

TEST (SampleBrowser, FilesDroppedOnTheTreeGoIntoTheFolderUnderThePointer)
{
    // The rows shown: 0 "Drums/", 1 its "snare.wav", 2 "top.wav"; -1: below every row.
    struct Case { const char* name; int row; const char* into; };
    const Case cases[] = {
        { "on a folder row",            0,  "Factory/Drums" },
        { "on a file at the top",       2,  "Factory" },
        { "on a file inside a folder",  1,  "Factory/Drums" },
        { "below every row",            -1, "Factory" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh library for each case, because every drop adds files to it.
        BrowserFixture f;
        wav (f.samples().getChildFile ("Factory/Drums/snare.wav"));
        wav (f.samples().getChildFile ("Factory/top.wav"));
        const auto outside = f.maker.folder.getChildFile ("Downloads");
        const auto clap = wav (outside.getChildFile ("clap.aif"));
        wav (outside.getChildFile ("Perc/shaker.wav"));

        f.open();
        ASSERT_TRUE (f.waitForRows ({ "Drums/", "top.wav" }));
        f.clickTreeRow (0);
        ASSERT_TRUE (f.waitForRows ({ "Drums/", "  snare.wav", "top.wav" }));
        // Row 1 gives y = 57. The three rows end at 3 * 38 = 114, so 600 is well below all of
        // them.
        const int y = c.row < 0 ? 600 : c.row * 38 + 19;

        auto& tree = f.browser->getTree();
        // One loose file and one folder in the same drop: the file must land directly in the
        // target, the folder with its name and contents.
        const juce::StringArray paths { clap.getFullPathName(), outside.getChildFile ("Perc").getFullPathName() };
        EXPECT_TRUE (tree.isInterestedInFileDrag (paths));

        // The tree places the opened folder's rows on its next pass: a pointer can only be
        // over a row once it is drawn there.
        if (c.row >= 0)
            ASSERT_TRUE (pumpUntil ([&] { return tree.getItemAt (y) == tree.getItemOnRow (c.row); }));

        // Hovering selects without playing; the drop plays nothing either.
        f.processor->lastPreviewFile = juce::File();
        tree.fileDragMove (paths, 100, y);
        tree.filesDropped (paths, 100, y);
        ASSERT_TRUE (pumpUntil ([&] { return ! f.browser->getCopyJob().isBusy(); }));
        // Still the empty file set before the hover, so neither moving over a row nor dropping on
        // it counted as a click.
        EXPECT_EQ (f.processor->lastPreviewFile, juce::File());

        const auto into = f.samples().getChildFile (c.into);
        EXPECT_TRUE (into.getChildFile ("clap.aif").existsAsFile());
        EXPECT_TRUE (into.getChildFile ("Perc/shaker.wav").existsAsFile());

        // The tree is rebuilt from the bank's folder, every folder closed.
        const juce::StringArray top = juce::String (c.into) == "Factory" ? juce::StringArray ({ "clap.aif", "Drums/", "Perc/", "top.wav" })
                                                                         : juce::StringArray ({ "Drums/", "top.wav" });
        // After a drop into "Drums" the new files are there but out of sight, since that folder is
        // closed again; the rows are then the same two as at the start.
        EXPECT_TRUE (f.waitForRows (top)) << f.rows().joinIntoString (",");
    }
}

TEST (SampleBrowser, ATreeDropThatWouldReplaceAsksAndFailuresAreTold)
{
    BrowserFixture f;
    const auto existing = wav (f.samples().getChildFile ("Factory/kick.wav"));
    // Taken before the first drop, to prove that answering "skip" leaves the file untouched byte
    // for byte.
    const auto before = bytesOf (existing);
    const auto outside = f.maker.folder.getChildFile ("Downloads");
    const auto newKick = outside.getChildFile ("kick.wav");
    newKick.getParentDirectory().createDirectory();
    newKick.replaceWithText ("a different kick");
    const auto blocked = outside.getChildFile ("Blocked");
    blocked.createDirectory();
    blocked.getChildFile ("hat.wav").replaceWithText ("hat");
    // A folder in the library where the dropped hat.wav would land.
    f.samples().getChildFile ("Factory/Blocked/hat.wav/mine.wav").create();

    f.open();
    ASSERT_TRUE (f.waitForRows ({ "Blocked/", "kick.wav" }));
    f.replaceAnswer = corvane::FileCopyJob::Conflicts::skip;

    // 600 is below both rows, so the drop goes into the bank's own folder, "Factory".
    f.browser->getTree().filesDropped ({ newKick.getFullPathName(), blocked.getFullPathName() }, 100, 600);
    ASSERT_TRUE (pumpUntil ([&] { return ! f.browser->getCopyJob().isBusy(); }));

    // Two conflicts: the existing "kick.wav", and the folder that stands where "hat.wav" would
    // land.
    EXPECT_EQ (f.askedToReplace.size(), 2);
    EXPECT_EQ (bytesOf (existing), before);      // kept, as answered
    // A file skipped on request is not reported as a failure.
    EXPECT_TRUE (f.copyFailures.isEmpty());

    f.replaceAnswer = corvane::FileCopyJob::Conflicts::replace;
    // The same drop with the other answer: the kick is now replaced, but a file cannot take the
    // place of a folder, so "hat.wav" fails.
    f.browser->getTree().filesDropped ({ newKick.getFullPathName(), blocked.getFullPathName() }, 100, 600);
    ASSERT_TRUE (pumpUntil ([&] { return ! f.browser->getCopyJob().isBusy(); }));

    EXPECT_EQ (existing.loadFileAsString(), "a different kick");
    // Failures name the dropped source file, unlike the question about replacing, which names the
    // place in the library.
    EXPECT_EQ (f.copyFailures, juce::StringArray (blocked.getChildFile ("hat.wav").getFullPathName())) << f.copyFailures.joinIntoString (", ");
    // Answering "replace" must not delete a folder, or the files in it, to make room for a file.
    EXPECT_TRUE (f.samples().getChildFile ("Factory/Blocked/hat.wav/mine.wav").existsAsFile());
}

TEST (SampleBrowser, AFileDraggedOutIsOfferedAsItself_NeverCopiedNorMovable)
{
    BrowserFixture f;
    const auto kick = wav (f.samples().getChildFile ("Factory/Kick 1.wav"));
    f.open();
    ASSERT_TRUE (f.waitForRows ({ "Kick 1.wav" }));

    auto& tree = f.browser->getTree();
    auto* item = tree.getRootItem()->getSubItem (0);
    // The drag carries the file's full path as text, and the tree works from that text when the
    // drag leaves the window.
    EXPECT_EQ (item->getDragSourceDescription().toString(), kick.getFullPathName());

    juce::StringArray files;
    // Starts as true, so that the check below proves the tree sets it to false itself.
    bool canMove = true;
    const juce::DragAndDropTarget::SourceDetails details (item->getDragSourceDescription(), &tree, {});
    ASSERT_TRUE (tree.shouldDropFilesWhenDraggedExternally (details, files, canMove));
    EXPECT_EQ (files, juce::StringArray (kick.getFullPathName()));
    EXPECT_FALSE (canMove) << "the receiver must not take the file out of the library";

    // A folder is not offered.
    files.clear();
    // Built by hand from a folder's path, since the bank here has no folder row to drag.
    const juce::DragAndDropTarget::SourceDetails folder (f.samples().getChildFile ("Factory").getFullPathName(), &tree, {});
    EXPECT_FALSE (tree.shouldDropFilesWhenDraggedExternally (folder, files, canMove));
    EXPECT_TRUE (files.isEmpty());
}

TEST (SampleBrowser, TheLocatorMovesTheBrowserToTheFoundLibrary)
{
    TemporaryMakerFolder maker;
    auto processor = corvane::test::makeProcessor (maker.folder);
    const auto library = maker.folder.getChildFile ("Elsewhere");
    library.getChildFile ("Settings.txt").create();
    library.getChildFile ("Preset Banks").createDirectory();
    wav (library.getChildFile ("Samples/Bass/sub.wav"));
    wav (library.getChildFile ("Samples/Factory/kick.wav"));

    juce::Component canvas;
    canvas.setSize (2776, 1768);
    // Nothing has made this Samples folder, so the browser starts without banks.
    SampleBrowser browser (maker.content().getChildFile ("Samples"), processor.get());
    browser.setBounds (0, 0, 533, 1768);
    canvas.addAndMakeVisible (browser);
    EXPECT_TRUE (browser.getBankNames().isEmpty());

    FindLibraryComponent locator;
    locator.setState (&processor->state);
    locator.setBounds (canvas.getLocalBounds());
    // The locator shares the canvas and the processor's state with the browser, but is never
    // handed the browser itself.
    canvas.addAndMakeVisible (locator);
    // Stands in for picking the folder in a dialog. The checks after it do not wait, so the move
    // has to be complete when this returns.
    locator.folderChosen (library);

    EXPECT_EQ (browser.samplesRoot, library.getChildFile ("Samples"));
    EXPECT_EQ (browser.getBankNames(), juce::StringArray ({ "Bass", "Factory" }));
    // "Bass" comes first in the list, yet "Factory" is picked after the move; a browser opened on
    // a library starts with the first bank instead.
    EXPECT_EQ (browser.getCurrentBank(), "Factory");
    EXPECT_EQ (browser.getBankList().getSelectedRow(), 1);
    // Asks for the root item on every round, so the check does not hold on to one that loading the
    // new library may have replaced.
    EXPECT_TRUE (pumpUntil ([&] { auto* root = browser.getTree().getRootItem();
                                  return root->getNumSubItems() == 1
                                      && dynamic_cast<SampleFileListTreeItem*> (root->getSubItem (0))->file.getFileName() == "kick.wav"; }));
}

TEST (SampleBrowser, LooksRightWithRealisticContent)
{
    BrowserFixture f;
    for (auto* bank : { "Factory", "808 Kit", "Breaks", "Foley", "Keys & Pads", "Vocal Chops" })
        f.samples().getChildFile (bank).createDirectory();
    for (auto* path : { "Factory/Kicks/Kick Dusty.wav", "Factory/Kicks/Kick Punchy.wav", "Factory/Snares/Snare Tight.wav",
                        "Factory/Hats/Hat Closed.wav", "Factory/Crash Long Tail Reversed Wide.wav", "Factory/Sub Drop.wav" })
        wav (f.samples().getChildFile (path));

    // On the main view's background, as the browser sits on the canvas.
    juce::Component canvas;
    canvas.setSize (533, 1768);
    auto& browser = f.open();
    // The canvas does not own the browser; the fixture does. Declared after the fixture, the
    // canvas is destroyed first and merely lets its child go.
    canvas.addAndMakeVisible (browser);
    corvane::test::pumpMessages (50);
    // "808 Kit" sorts first and is empty, so the bank with the content has to be picked by name.
    browser.setCurrentBank ("Factory");
    ASSERT_TRUE (f.waitForRows ({ "Crash Long Tail Reversed Wide.wav", "Hats/", "Kicks/", "Snares/", "Sub Drop.wav" }));
    f.clickTreeRow (2);
    ASSERT_TRUE (f.waitForRows ({ "Crash Long Tail Reversed Wide.wav", "Hats/", "Kicks/", "  Kick Dusty.wav", "  Kick Punchy.wav",
                                  "Snares/", "Sub Drop.wav" }));
    // Row 4 is "Kick Punchy.wav", now that "Kicks/" at row 2 is open; the click puts a chosen file
    // into the picture.
    f.clickTreeRow (4);
    browser.getPreviewLevelKnob().setValue (0.7);
    corvane::test::pumpMessages (100);

    juce::Image image (juce::Image::RGB, 533, 1768, true);
    {
        juce::Graphics g (image);
        // Drawn first, so the browser is painted over the same background it has in the main view.
        g.drawImageAt (corvane::artwork::getImage (corvane::artwork::background), 0, 0);
        browser.paintEntireComponent (g, true);
    }

    corvane::test::savePng (image, "sample_browser.png");

    // The bank rows, the strip and the tree rows each draw in their own places.
    const juce::Colour column (0xff121316);
    // Above the bank list nothing but the plain column colour may appear.
    EXPECT_TRUE (corvane::test::inkBounds (image.getClippedImage ({ 0, 0, 533, 240 }), column).isEmpty());
    EXPECT_FALSE (corvane::test::inkBounds (image.getClippedImage ({ 0, 246, 531, 6 * 38 }), column).isEmpty());
    EXPECT_FALSE (corvane::test::inkBounds (image.getClippedImage ({ 3, 740, 531, 95 }), column).isEmpty());
    // Seven rows are shown, from 838 to 838 + 7 * 38 = 1104.
    EXPECT_FALSE (corvane::test::inkBounds (image.getClippedImage ({ 0, 838, 531, 7 * 38 }), column).isEmpty());
    // Starts one row height below the last row, at 838 + 8 * 38 = 1142, and must be empty: rows
    // drawn too low or too many would leave ink here.
    EXPECT_TRUE (corvane::test::inkBounds (image.getClippedImage ({ 0, 838 + 8 * 38, 531, 300 }), column).isEmpty());
}

TEST (SampleBrowser, ADropWhileACopyRunsIsToldNotDropped_AndLinksInTheDropAreLeftOutWithAWord)
{
    BrowserFixture f;
    const auto kicks = f.maker.folder.getChildFile ("Drop/Kicks");
    wav (kicks.getChildFile ("kick.wav"));
    // Points back at the folder it lies in, so a copy that followed it would go round without end.
    ASSERT_TRUE (juce::File (".").createSymbolicLink (kicks.getChildFile ("again"), true));
    // Has a sample's name but never runs out of data when read, so following it would fill the
    // disk.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (kicks.getChildFile ("zero.wav"), true));
    const auto hats = f.maker.folder.getChildFile ("Drop/Hats");
    wav (hats.getChildFile ("hat.wav"));
    f.open();

    juce::StringArray told;
    f.browser->tellUser = [&] (const juce::String& title, const juce::String& message) { told.add (title + ": " + message); };

    f.browser->getBankList().filesDropped ({ kicks.getFullPathName() }, 0, 0);
    // Comes straight after the first drop, with no turn of the message loop between them, so the
    // first copy still counts as running.
    f.browser->getBankList().filesDropped ({ hats.getFullPathName() }, 0, 0);
    ASSERT_EQ (told.size(), 1);
    EXPECT_TRUE (told[0].startsWith ("A Copy Is Running")) << told[0];

    ASSERT_TRUE (pumpUntil ([&] { return ! f.browser->getCopyJob().isBusy(); }, 60000));
    EXPECT_TRUE (f.samples().getChildFile ("Kicks/kick.wav").existsAsFile());
    EXPECT_FALSE (f.samples().getChildFile ("Kicks/zero.wav").exists());
    EXPECT_FALSE (f.samples().getChildFile ("Kicks/again").exists());
    // The second drop was refused, not queued: its folder is still missing after the first copy
    // has ended.
    EXPECT_FALSE (f.samples().getChildFile ("Hats").exists());
    // One message at the end covers both links; the other entry is the refusal from before.
    ASSERT_EQ (told.size(), 2);
    EXPECT_TRUE (told[1].contains ("zero.wav") && told[1].contains ("again")) << told[1];
}
