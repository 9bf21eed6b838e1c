// Folders of the user's disk listed without trusting their names: what is listed, what is
// left out (and said so), and removal that reaches every name.

#include "corvane_lib/FolderListing.h"
#include "corvane_lib/FileCopyJob.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/FolderContents.h"
#include "RawNames.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>

using corvane::FolderListing;
using namespace corvane::test;

namespace
{
// Turns a listing into one line to compare: paths relative to the base, "/" after a folder and "@"
// after a link, so a link to a folder reads "Linked Kit/@".
juce::String namesOf (const std::vector<FolderListing::Entry>& entries, const juce::File& base)
{
    juce::StringArray names;

    for (auto& e : entries)
        names.add (e.file.getRelativePathFrom (base) + (e.isFolder ? "/" : "") + (e.isLink ? "@" : ""));

    // The sort heeds case, so capitals come before small letters: "Good Bank" stands ahead of
    // "kick.wav" in the expected texts.
    names.sort (false);
    return names.joinIntoString (" | ");
}
}

TEST (FolderListingOfRawNames, NamesThatAreNotUtf8AreLeftOutAndLogged)
{
    RawNamesFolder box;
    const auto root = box.folder;
    root.getChildFile ("Good Bank").createDirectory();
    root.getChildFile (juce::CharPointer_UTF8 ("B\xc3\xa4sse \xe2\x99\xaa")).createDirectory();    // "Bässe ♪"
    root.getChildFile ("kick.wav").replaceWithText ("k");
    root.getChildFile (".hidden").replaceWithText ("h");

    // Each unreadable name is used three times: for a folder and a file at the top, and for a
    // preset inside a folder whose own name is fine.
    for (auto& bad : namesNotUtf8())
    {
        ASSERT_TRUE (makeRawFolder (root, bad.bytes)) << bad.what;
        ASSERT_TRUE (makeRawFile (root, bad.bytes + ".wav")) << bad.what;
        ASSERT_TRUE (makeRawFile (root.getChildFile ("Good Bank"), bad.bytes + ".quarn")) << bad.what;
    }

    // Capturing starts after the setup, so the counts below belong to the first listing alone.
    CapturedLog log;

    EXPECT_EQ (namesOf (FolderListing::list (root), root),
               juce::String (juce::CharPointer_UTF8 (".hidden | B\xc3\xa4sse \xe2\x99\xaa/ | Good Bank/ | kick.wav")));
    // Three bad names, each as a folder and as a ".wav" file, give 6. The presets in "Good Bank"
    // add nothing, because this listing does not descend.
    EXPECT_EQ (log.count ("is not valid UTF-8"), 6);
    EXPECT_EQ (log.count (root.getFullPathName()), 6);
    // The offending byte is written out as an escape, so the log line stays readable and the user
    // can still find the entry. Two hits are the folder and the file.
    EXPECT_EQ (log.count ("Bank \\x80 One"), 2);
    EXPECT_EQ (log.count ("\\xc1\\x81 Kit"), 2);
    EXPECT_EQ (log.count ("Loops \\xc0\\xaf Two"), 2);

    EXPECT_EQ (namesOf (FolderListing::list (root, FolderListing::folders), root),
               juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4sse \xe2\x99\xaa/ | Good Bank/")));
    // The last argument false drops hidden files; the plain listing above includes ".hidden".
    EXPECT_EQ (namesOf (FolderListing::list (root, FolderListing::files, "*", false), root), "kick.wav");
    // The pattern ignores case: "*.WAV" finds "kick.wav".
    EXPECT_EQ (namesOf (FolderListing::list (root, FolderListing::files, "*.WAV"), root), "kick.wav");
    // A folder that does not exist yields an empty listing, not an error.
    EXPECT_TRUE (FolderListing::list (root.getChildFile ("missing")).empty());

    // The helpers every listing of the instrument goes through.
    juce::Array<juce::File> presets;
    corvane::listFilesAsFileArray (root, presets, "*.quarn", false);
    // This helper looks into subfolders too, but the only presets there have unreadable names.
    EXPECT_TRUE (presets.isEmpty());
    juce::StringArray folders;
    corvane::listChildDirectories (root, folders);
    folders.sort (false);
    EXPECT_EQ (folders.joinIntoString (" | "), juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4sse \xe2\x99\xaa | Good Bank")));
}

TEST (FolderListingOfRawNames, RecursiveListingNeverEntersLinkedFoldersAndDeletionReachesEveryName)
{
    RawNamesFolder box;
    const auto bank = box.folder.getChildFile ("Bank");
    const auto outside = box.folder.getChildFile ("Outside");
    // Creating a file in JUCE also creates its missing parent folders, so the tree needs no
    // separate steps.
    ASSERT_TRUE (outside.getChildFile ("far.wav").create());
    ASSERT_TRUE (bank.getChildFile ("P/P.quarn").create());
    ASSERT_TRUE (bank.getChildFile ("P/Deep/loop.wav").create());
    ASSERT_TRUE (outside.createSymbolicLink (bank.getChildFile ("linked folder"), true));
    ASSERT_TRUE (outside.getChildFile ("far.wav").createSymbolicLink (bank.getChildFile ("linked.wav"), true));
    // This link leads back to a folder that contains the bank, so a walk that followed links would
    // go round without end.
    ASSERT_TRUE (box.folder.createSymbolicLink (bank.getChildFile ("P/loop to the top"), true));

    for (auto& bad : namesNotUtf8())
    {
        ASSERT_TRUE (makeRawFolder (bank, bad.bytes));
        ASSERT_TRUE (makeRawFile (bank.getChildFile ("P"), bad.bytes));
    }

    // Puts a file inside a folder with an unreadable name. Deletion must enter that folder, since
    // a folder can be removed only once it is empty.
    ASSERT_TRUE (makeRawFile (box.folder.getChildFile ("Bank"), namesNotUtf8()[0].bytes + "/inside.quarn"));

    CapturedLog log;
    // A link to a file is listed and marked, while the linked folder contributes nothing:
    // "far.wav" does not appear beneath it.
    EXPECT_EQ (namesOf (FolderListing::listFilesRecursively (bank), bank),
               "P/Deep/loop.wav | P/P.quarn | linked.wav@");

    // Links are removed, never followed: what they point at stays.
    EXPECT_TRUE (FolderListing::deleteRecursively (bank));
    // The bank can be gone only if the unreadable entries, which the listing above does not show,
    // were removed as well.
    EXPECT_FALSE (bank.exists());
    EXPECT_TRUE (outside.getChildFile ("far.wav").existsAsFile());
    EXPECT_TRUE (FolderListing::deleteRecursively (bank));      // already gone
}

// The copy job builds its plan on the same rules for names: an unreadable entry costs the user
// that entry, not the whole drop.
TEST (FolderListingOfRawNames, ACopyOfADroppedFolderTakesTheReadableNamesAndLeavesTheRest)
{
    RawNamesFolder box;
    const auto kit = box.folder.getChildFile ("from/Kit");
    kit.createDirectory();
    kit.getChildFile ("kick.wav").replaceWithText ("kick");

    for (auto& bad : namesNotUtf8())
    {
        ASSERT_TRUE (makeRawFile (kit, bad.bytes + ".wav"));
        ASSERT_TRUE (makeRawFolder (kit, bad.bytes));
    }

    const auto into = box.folder.getChildFile ("into");
    into.createDirectory();

    CapturedLog log;
    const auto plan = corvane::FileCopyJob::plan ({ kit }, into);
    // Of the kit's seven entries only "kick.wav" has a readable name, so it is the one copy
    // planned.
    ASSERT_EQ (plan.copies.size(), 1u);
    EXPECT_EQ (plan.copies[0].source, kit.getChildFile ("kick.wav"));

    std::atomic<bool> stop { false };
    EXPECT_EQ (corvane::FileCopyJob::execute (plan, false, stop).copied, 1);
    EXPECT_EQ (into.getChildFile ("Kit/kick.wav").loadFileAsString(), "kick");
    // Three files and three folders make 6. The count is taken after execute, so it also shows
    // that carrying out the plan does not report the names a second time.
    EXPECT_EQ (log.count ("is not valid UTF-8"), 6);
}

TEST (FolderListingOfRawNames, ANameStartingWithATildeStaysInItsFolder)
{
    // A name such as "~Old Kit" is a plain name on the disk, not a home folder.
    RawNamesFolder box;
    // Made with the raw helper because JUCE reads a leading "~" in a path as a home folder, the
    // very reading this test rules out.
    ASSERT_TRUE (makeRawFolder (box.folder, "~Old Kit"));
    ASSERT_TRUE (makeRawFile (box.folder, "~Old Kit/~snare.wav"));

    const auto top = FolderListing::list (box.folder);
    ASSERT_EQ (top.size(), 1u);
    EXPECT_TRUE (top[0].isFolder);
    // Compared as text, so that the expected path is not itself put through JUCE's handling of
    // "~".
    EXPECT_EQ (top[0].file.getFullPathName(), box.folder.getFullPathName() + "/~Old Kit");
    EXPECT_EQ (namesOf (FolderListing::listFilesRecursively (box.folder), box.folder), "~Old Kit/~snare.wav");
    // An empty name gives the folder itself.
    EXPECT_EQ (FolderListing::childFile (box.folder, {}), box.folder);
}

// A reader opens what a listing offers: a pipe waits for a writer for good, a device never
// ends. Every listing offers regular files and folders only, directly or through links.
TEST (FolderListingOfSpecialFiles, OnlyRegularFilesAndFoldersAreListed)
{
    RawNamesFolder box;
    const auto root = box.folder;
    root.getChildFile ("Kit").createDirectory();
    root.getChildFile ("kick.wav").replaceWithText ("k");
    ASSERT_EQ (::mkfifo (root.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (root.getChildFile ("zero.wav"), true));
    // The target was never created, so this link leads nowhere and has to be left out like the
    // pipe and the device.
    ASSERT_TRUE (root.getChildFile ("missing.wav").createSymbolicLink (root.getChildFile ("dangling.wav"), true));
    ASSERT_TRUE (root.getChildFile ("kick.wav").createSymbolicLink (root.getChildFile ("linked.wav"), true));
    ASSERT_TRUE (root.getChildFile ("Kit").createSymbolicLink (root.getChildFile ("Linked Kit"), true));
    ASSERT_EQ (::mkfifo (root.getChildFile ("Kit/pipe.quarn").getFullPathName().toRawUTF8(), 0600), 0);
    root.getChildFile ("Kit/Kit.quarn").replaceWithText ("p");

    // A link is judged by what it leads to: those to the kit and the kick stay, those to the
    // device and the missing file go.
    EXPECT_EQ (namesOf (FolderListing::list (root), root), "Kit/ | Linked Kit/@ | kick.wav | linked.wav@");

    juce::Array<juce::File> presets;
    corvane::listFilesAsFileArray (root, presets, "*.quarn", false);
    presets.sort();
    // Unlike listFilesRecursively, this helper enters linked folders, so the one preset is found
    // under both paths. The pipe named like a preset is found under neither.
    EXPECT_EQ (presets, juce::Array<juce::File> ({ root.getChildFile ("Kit/Kit.quarn"), root.getChildFile ("Linked Kit/Kit.quarn") }));

    juce::StringArray names;
    corvane::listFileNamesInDirectory (root, names, "*.wav");
    names.sort (false);
    // The names come without their extension.
    EXPECT_EQ (names, juce::StringArray ({ "kick", "linked" }));

    // The sample browser's tree.
    juce::StringArray rows;

    // The rows are those of the top level; the preset inside "Kit" is not among them.
    for (const auto& item : corvane::FolderContents::read (root, nullptr))
        rows.add (item.file.getFileName());

    rows.sort (false);
    EXPECT_EQ (rows, juce::StringArray ({ "Kit", "Linked Kit", "kick.wav", "linked.wav" }));

    EXPECT_TRUE (corvane::isRegularFile (root.getChildFile ("linked.wav")));
    EXPECT_FALSE (corvane::isRegularFile (root.getChildFile ("pipe.wav")));
    // The link is followed to the device, which is not a regular file.
    EXPECT_FALSE (corvane::isRegularFile (root.getChildFile ("zero.wav")));
}

// The one way a file from the library or the user is opened: a pipe or a device is refused
// at once and named, a link is followed only where allowed, a regular file reads whole.
TEST (OpeningAFile, OnlyARegularFileIsOpenedAndTheRefusalSaysWhy)
{
    RawNamesFolder box;
    const auto root = box.folder;
    root.getChildFile ("kick.wav").replaceWithText ("sixteen bytes ok");
    ASSERT_EQ (::mkfifo (root.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (root.getChildFile ("zero"), true));
    ASSERT_TRUE (root.getChildFile ("kick.wav").createSymbolicLink (root.getChildFile ("linked"), true));
    root.getChildFile ("Kit").createDirectory();

    // An empty problem means the file must open; any other text is a word that the refusal has to
    // contain.
    struct Case { const char* name; corvane::Links links; const char* problem; };
    // "linked" appears twice: the same link opens or is refused depending on the caller's choice
    // alone. The pipe row would hang if the kind were found out by a plain blocking open.
    const Case cases[] = {
        { "kick.wav", corvane::Links::follow, "" },
        { "linked",   corvane::Links::follow, "" },
        { "linked",   corvane::Links::refuse, "link" },
        { "pipe",     corvane::Links::follow, "named pipe" },
        { "zero",     corvane::Links::follow, "device" },
        { "Kit",      corvane::Links::follow, "folder" },
        { "missing",  corvane::Links::follow, "does not exist" },
    };

    for (const auto& c : cases)
    {
        const auto opened = corvane::openRegularFile (root.getChildFile (c.name), c.links);

        if (juce::String (c.problem).isEmpty())
        {
            ASSERT_NE (opened.stream, nullptr) << c.name << ": " << opened.problem;
            EXPECT_EQ (opened.stream->readEntireStreamAsString(), "sixteen bytes ok") << c.name;
            // The text written to "kick.wav" is 16 bytes long; through the link, the size is that
            // of the target and not of the link.
            EXPECT_EQ (opened.size, 16) << c.name;
        }
        else
        {
            EXPECT_EQ (opened.stream, nullptr) << c.name;
            EXPECT_TRUE (opened.problem.contains (c.problem)) << c.name << ": " << opened.problem;
        }
    }
}

// A reader that needs the file twice (its size, a second pass) gets the file that was opened,
// whatever the path names by then: a link swapped to another file, or the file replaced.
TEST (OpeningAFile, AFileOpenedOnceIsReadAgainAsItWasOpened)
{
    RawNamesFolder box;
    const auto root = box.folder;
    const auto first = root.getChildFile ("first.wav");
    const auto second = root.getChildFile ("second.wav");
    const auto link = root.getChildFile ("loop.wav");
    first.replaceWithText ("the file that was opened");
    second.replaceWithText ("another file, and longer than the first");
    ASSERT_TRUE (first.createSymbolicLink (link, true));

    auto opened = corvane::openRegularFile (link);
    ASSERT_NE (opened.stream, nullptr) << opened.problem;

    // Two changes at once: the link now leads to the second file, and the first path receives new
    // contents as well. Opening by either path would give the longer text.
    ASSERT_TRUE (second.createSymbolicLink (link, true));
    // JUCE deletes the target before it copies, so the original contents live on only through the
    // stream that is already open.
    ASSERT_TRUE (second.copyFileTo (first));

    EXPECT_EQ (opened.size, 24);
    auto again = opened.openAgain();
    ASSERT_NE (again, nullptr);
    // "the file that was opened" is 24 bytes; the replacement is longer, so the length alone would
    // show a reopening by path.
    EXPECT_EQ (again->getTotalLength(), 24);

    // Each stream reads from its own position.
    char head[4] {};
    // Three bytes are read into four, and the zero left at the end terminates the text for the
    // comparison below.
    ASSERT_EQ (opened.stream->read (head, 3), 3);
    EXPECT_EQ (juce::String (head), "the");
    // Closing the first stream after it has moved on by 3 bytes shows that the second depends
    // neither on its position nor on its being open.
    opened.stream.reset();

    EXPECT_EQ (again->readEntireStreamAsString(), "the file that was opened");
}
