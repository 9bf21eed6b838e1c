// Dropped files and folders copied into the library: what is planned, what is asked
// before replacing, and what is told when a copy fails.

#include "corvane_lib/FileCopyJob.h"
#include "corvane_lib/FileUtilities.h"
#include "DiskLimits.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using corvane::FileCopyJob;

namespace
{
// A scratch tree for one test. The Uuid in the root's name keeps runs side by side apart, and the
// destructor removes everything below the root, so a test may leave files, links and pipes behind.
struct Folders
{
    Folders()   { root.createDirectory(); from.createDirectory(); into.createDirectory(); }
    ~Folders()  { root.deleteRecursively(); }

    // Makes the missing parent folders first, so a path such as "Deep/kick 2.wav" can be written
    // in one call. An existing file gets the new text.
    juce::File write (const juce::File& parent, const juce::String& path, const juce::String& text) const
    {
        const auto file = parent.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // The root must be declared before the two folders below: members are initialised in the order
    // of their declaration, and both paths are built from it.
    const juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("CorvaneCopyTest-" + juce::Uuid().toString()) };
    const juce::File from { root.getChildFile ("from") }, into { root.getChildFile ("into") };
};
}

TEST (FileCopyJob, CopiesFilesAndFoldersKeepingWhatWouldBeReplacedUnlessAllowed)
{
    for (const bool replace : { false, true })
    {
        SCOPED_TRACE (replace ? "replacing" : "keeping");
        Folders f;
        const auto kicks = f.from.getChildFile ("Kicks");
        f.write (kicks, "kick 1.wav", "new kick");
        f.write (kicks, "Deep/kick 2.wav", "deep kick");
        kicks.getChildFile ("Empty").createDirectory();
        const auto hat = f.write (f.from, "hat.aif", "hat");
        // One of the three files already has a namesake at its destination; this is the conflict
        // that the two rounds settle differently.
        f.write (f.into, "Kicks/kick 1.wav", "old kick");

        const auto plan = FileCopyJob::plan ({ kicks, hat }, f.into);
        // The conflict is listed by its destination, the file that would be lost, not by the
        // dropped source.
        EXPECT_EQ (plan.replaced, juce::StringArray (f.into.getChildFile ("Kicks/kick 1.wav").getFullPathName()));
        // The conflicting file stays among the planned copies, since the plan is made before
        // anyone decides about replacing. The empty folder is not counted here.
        EXPECT_EQ (plan.copies.size(), 3u);

        // This is the stop flag: execute runs on while it is false.
        const std::atomic<bool> keepGoing { false };
        const auto outcome = FileCopyJob::execute (plan, replace, keepGoing);

        // Without leave to replace, "kick 1.wav" is passed over: 3 planned less 1 gives 2. Passing
        // over it is no failure, so the failed list stays empty in both rounds.
        EXPECT_EQ (outcome.copied, replace ? 3 : 2);
        EXPECT_TRUE (outcome.failed.isEmpty());
        EXPECT_EQ (f.into.getChildFile ("Kicks/kick 1.wav").loadFileAsString(), replace ? "new kick" : "old kick");
        EXPECT_EQ (f.into.getChildFile ("Kicks/Deep/kick 2.wav").loadFileAsString(), "deep kick");
        // No file leads to this folder, so it arrives only if folders are carried over in their
        // own right.
        EXPECT_TRUE (f.into.getChildFile ("Kicks/Empty").isDirectory());
        EXPECT_EQ (f.into.getChildFile ("hat.aif").loadFileAsString(), "hat");
        EXPECT_TRUE (kicks.getChildFile ("kick 1.wav").existsAsFile());        // a copy, not a move
    }
}

TEST (FileCopyJob, NeverCopiesAFolderIntoItselfOrAFileOntoItself)
{
    Folders f;
    const auto bank = f.into.getChildFile ("Bank");
    const auto inner = bank.getChildFile ("Inner");
    inner.createDirectory();
    const auto sample = f.write (inner, "a.wav", "a");

    // The target lies inside the dropped folder, so a copy would keep finding its own output. The
    // folder is left out whole and reported.
    EXPECT_EQ (FileCopyJob::plan ({ bank }, inner).leftOut, juce::Array<juce::File> { bank });
    EXPECT_EQ (FileCopyJob::plan ({ inner }, inner).leftOut, juce::Array<juce::File> { inner });
    // The sample already lies in the target folder, so its destination would be the file itself.
    // Together with the two folders above, nothing remains to copy.
    EXPECT_TRUE (FileCopyJob::plan ({ bank, inner, sample }, inner).copies.empty());
}

TEST (FileCopyJob, AFailedFileIsToldAndTheOthersAreStillCopied)
{
    Folders f;
    const auto a = f.write (f.from, "a.wav", "a");
    const auto b = f.write (f.from, "b.wav", "b");
    // A folder holding the user's files where b.wav would go: it must survive.
    f.write (f.into, "b.wav/keep.wav", "keep");

    const std::atomic<bool> keepGoing { false };
    // Replacing is allowed here on purpose: the permission covers files, and must not clear away a
    // folder that has the name of a dropped file.
    const auto outcome = FileCopyJob::execute (FileCopyJob::plan ({ a, b }, f.into), true, keepGoing);

    EXPECT_EQ (outcome.copied, 1);
    // Failures are listed by their source path, unlike the plan's replaced list, which holds
    // destinations.
    EXPECT_EQ (outcome.failed, juce::StringArray (b.getFullPathName()));
    EXPECT_EQ (f.into.getChildFile ("a.wav").loadFileAsString(), "a");
    EXPECT_TRUE (f.into.getChildFile ("b.wav/keep.wav").existsAsFile());
}

TEST (FileCopyJob, InTheBackgroundAsksBeforeReplacingAndAnswersOnTheMessageThread)
{
    // The kick is the file in conflict and the snare is not. The snare tells "keep existing" from
    // "cancel": the old kick survives both, but a cancel also holds back the snare.
    struct Case { const char* name; bool conflict; FileCopyJob::Conflicts answer; const char* kickAfter; bool snareCopied; };
    // The first row carries the answer cancel although no question is due. If the job asked
    // anyway, the snare would be missing and the row would fail.
    const Case cases[] = {
        { "no conflict: nobody asked", false, FileCopyJob::Conflicts::cancel,  "new", true },
        { "replace",                   true,  FileCopyJob::Conflicts::replace, "new", true },
        { "keep existing",             true,  FileCopyJob::Conflicts::skip,    "old", true },
        { "cancel",                    true,  FileCopyJob::Conflicts::cancel,  "old", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Folders f;
        const auto kick = f.write (f.from, "kick.wav", "new");
        const auto snare = f.write (f.from, "snare.wav", "snare");

        if (c.conflict)
            f.write (f.into, "kick.wav", "old");

        FileCopyJob job;
        juce::StringArray asked;
        bool askedOnMessageThread = false;
        job.askAboutReplacing = [&] (const juce::StringArray& replaced, std::function<void (FileCopyJob::Conflicts)> answer)
        {
            askedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            asked = replaced;
            // The answer is given from inside the question itself, so the job has to cope with a
            // reply that comes before its callback has returned.
            answer (c.answer);
        };

        std::optional<FileCopyJob::Outcome> outcome;
        bool finishedOnMessageThread = false;
        ASSERT_TRUE (job.start ({ kick, snare }, f.into, [&] (const FileCopyJob::Outcome& o)
        {
            finishedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            outcome = o;
        }));
        // The result is delivered on the message thread, which is this one and has not been pumped
        // yet, so the job must still be busy here.
        EXPECT_TRUE (job.isBusy());
        EXPECT_FALSE (job.start ({ kick }, f.into, nullptr));       // one request at a time

        // Pumping is what lets the question and the result arrive; a plain wait would block the
        // thread that both need.
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return outcome.has_value(); }));
        EXPECT_TRUE (finishedOnMessageThread);
        EXPECT_FALSE (job.isBusy());
        // Only the kick is named in the question, even though two files were dropped.
        EXPECT_EQ (asked.size(), c.conflict ? 1 : 0);
        EXPECT_EQ (askedOnMessageThread, c.conflict);
        EXPECT_EQ (f.into.getChildFile ("kick.wav").loadFileAsString(), c.kickAfter);
        EXPECT_EQ (f.into.getChildFile ("snare.wav").existsAsFile(), c.snareCopied);
        EXPECT_EQ (outcome->cancelled, ! c.snareCopied);
    }
}

namespace
{
/** A bank as users really have them: a preset, a sample folder, and the odd things
    that collections pick up (links to ".", to a device, to a file outside, a pipe). */
struct HostileBank
{
    // The real files are written first, because that also makes the folders in which the links and
    // the pipe are then placed.
    explicit HostileBank (const Folders& f)
    {
        bank = f.from.getChildFile ("Bank");
        f.write (bank, "Kick/Kick.quarn", "preset");
        f.write (bank, "Kick/Samples/kick.wav", "kick");
        outside = f.write (f.root, "outside.wav", "outside");

        EXPECT_TRUE (juce::File (".").createSymbolicLink (bank.getChildFile ("Kick/Samples/again"), true));
        EXPECT_TRUE (juce::File ("/dev/zero").createSymbolicLink (bank.getChildFile ("Kick/Kick.quarnLoop"), true));
        EXPECT_TRUE (outside.createSymbolicLink (bank.getChildFile ("outside.wav"), true));
        // Opening a pipe for reading waits until somebody writes to it, so a copy that opened this
        // one would hang the test.
        EXPECT_EQ (::mkfifo (bank.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
    }

    juce::File bank, outside;
};
}

// Checks both stages: the plan leaves out what is not a real file, and execute looks again, since
// the disk can change between the two.
TEST (FileCopyJob, LinksAndSpecialFilesAreNeverFollowedNorCopied_TheRealFilesAre)
{
    Folders f;
    const HostileBank hostile (f);

    const auto plan = FileCopyJob::plan ({ hostile.bank }, f.into);
    juce::StringArray planned;

    for (const auto& c : plan.copies)
        planned.add (c.destination.getRelativePathFrom (f.into));

    // Sorted so that the comparison does not depend on the order in which the disk hands out its
    // entries.
    planned.sort (false);
    EXPECT_EQ (planned, juce::StringArray ({ "Bank/Kick/Kick.quarn", "Bank/Kick/Samples/kick.wav" }));
    // The four are the folder link "again", the device link "Kick.quarnLoop", the link
    // "outside.wav" and the pipe.
    EXPECT_EQ (plan.skipped.size(), 4) << plan.skipped.joinIntoString ("\n");
    // "preset" has 6 bytes and "kick" has 4. Nothing is added for links or their targets.
    EXPECT_EQ (plan.totalBytes, 10);

    const std::atomic<bool> keepGoing { false };
    const auto outcome = FileCopyJob::execute (plan, false, keepGoing);
    EXPECT_EQ (outcome.copied, 2);
    EXPECT_TRUE (outcome.failed.isEmpty());
    // The outcome repeats the plan's skipped entries, so whoever receives the result can tell what
    // was left out without keeping the plan.
    EXPECT_EQ (outcome.skipped, plan.skipped);
    EXPECT_EQ (f.into.getChildFile ("Bank/Kick/Kick.quarn").loadFileAsString(), "preset");
    EXPECT_FALSE (f.into.getChildFile ("Bank/Kick/Kick.quarnLoop").exists());
    EXPECT_FALSE (f.into.getChildFile ("Bank/pipe").exists());
    EXPECT_FALSE (f.into.getChildFile ("Bank/Kick/Samples/again").exists());

    // A plan made before a file was swapped for a pipe or a link still opens neither.
    const auto swapped = f.write (f.from, "swapped.wav", "soon a pipe");
    const auto linked = f.write (f.from, "linked.wav", "soon a link");
    // Both are still regular files at this moment, so both enter the plan as copies.
    auto late = FileCopyJob::plan ({ swapped, linked }, f.into);
    // The names must be free before the pipe and the link can take them.
    swapped.deleteFile();
    linked.deleteFile();
    ASSERT_EQ (::mkfifo (swapped.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/urandom").createSymbolicLink (linked, true));

    const auto lateOutcome = FileCopyJob::execute (late, false, keepGoing);
    EXPECT_EQ (lateOutcome.copied, 0);
    // Entries that changed after planning count as failed, not as skipped: they had been promised
    // as copies.
    EXPECT_EQ (lateOutcome.failed.size(), 2);
    EXPECT_FALSE (f.into.getChildFile ("swapped.wav").exists());
    EXPECT_FALSE (f.into.getChildFile ("linked.wav").exists());
}

TEST (FileCopyJob, NeverCopiesIntoALinkOrOverSomethingThatIsNotAFile)
{
    Folders f;
    const auto elsewhere = f.root.getChildFile ("elsewhere");
    elsewhere.createDirectory();
    f.write (f.from, "Kicks/kick.wav", "kick");
    f.write (f.from, "Kicks/Deep/kick 2.wav", "deep kick");

    // In the library, where the bank would go, a link to another folder.
    ASSERT_TRUE (elsewhere.createSymbolicLink (f.into.getChildFile ("Kicks"), true));

    const std::atomic<bool> keepGoing { false };
    // Even with replacing allowed, the link in the way is neither followed nor exchanged for a
    // real folder, so both files below it fail.
    const auto outcome = FileCopyJob::execute (FileCopyJob::plan ({ f.from.getChildFile ("Kicks") }, f.into), true, keepGoing);
    EXPECT_EQ (outcome.copied, 0);
    EXPECT_EQ (outcome.failed.size(), 2);
    // Folders are searched for as well: creating "Deep" through the link would already be a write
    // outside the library.
    EXPECT_TRUE (elsewhere.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());

    // Where single files would go, a pipe and a link to a device: both stay as they are.
    Folders g;
    const auto a = g.write (g.from, "pipe.wav", "a");
    const auto b = g.write (g.from, "dev.wav", "b");
    ASSERT_EQ (::mkfifo (g.into.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (g.into.getChildFile ("dev.wav"), true));
    const auto replacing = FileCopyJob::execute (FileCopyJob::plan ({ a, b }, g.into), true, keepGoing);
    EXPECT_EQ (replacing.failed.size(), 2);
    // The entry itself is examined, not what it leads to; that is why the link to the device is
    // reported as a link below.
    EXPECT_EQ (corvane::lookAtEntry (g.into.getChildFile ("pipe.wav")).kind, corvane::DiskEntry::Kind::special);
    EXPECT_EQ (corvane::lookAtEntry (g.into.getChildFile ("dev.wav")).kind, corvane::DiskEntry::Kind::link);
}

TEST (FileCopyJob, AStopInsideOneLargeFileEndsItsCopyAndLeavesNoHalfFile)
{
    Folders f;
    const auto big = f.from.getChildFile ("big.wav");
    {
        // The inner scope closes the stream, which leaves an empty file for truncate to lengthen.
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
    }
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) 256 << 20), 0);     // sparse: no disk used

    std::atomic<bool> stop { false };
    int blocks = 0;
    // The callback runs as the copy progresses and raises the flag at its first call, so the stop
    // arrives while the file is still incomplete.
    const auto outcome = FileCopyJob::execute (FileCopyJob::plan ({ big }, f.into), false, stop, [&] (juce::int64)
    {
        ++blocks;
        stop = true;
    });

    // With 256 MiB to copy, a flag looked at only between files would let many more calls through.
    EXPECT_EQ (blocks, 1) << "the copy stops at the next block";
    EXPECT_TRUE (outcome.cancelled);
    EXPECT_EQ (outcome.copied, 0);
    // The whole target is searched, folders included, so a partial copy under a temporary name
    // would be found too.
    EXPECT_TRUE (f.into.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).isEmpty());
}

TEST (FileCopyJob, OnAFullDiskAFileToReplaceIsKeptAndNoHalfCopyIsLeft)
{
    Folders f;
    const auto fresh = f.from.getChildFile ("loop.wav");
    // 4 << 20 is 4,194,304 bytes, four times the limit set below, so the copy has to break off
    // partway.
    fresh.replaceWithData (std::vector<char> (4 << 20, 'n').data(), (size_t) 4 << 20);
    f.write (f.into, "loop.wav", "the user's loop");

    const std::atomic<bool> keepGoing { false };
    FileCopyJob::Outcome outcome;
    {
        // The limit is confined to this scope so that it covers the copy and is gone before the
        // results are checked.
        corvane::test::ScopedFileSizeLimit fullDisk (1 << 20);
        ASSERT_TRUE (fullDisk.isActive());
        outcome = FileCopyJob::execute (FileCopyJob::plan ({ fresh }, f.into), true, keepGoing);
    }

    EXPECT_EQ (outcome.copied, 0);
    EXPECT_EQ (outcome.failed, juce::StringArray (fresh.getFullPathName()));
    EXPECT_TRUE (f.into.getChildFile ("loop.wav").loadFileAsString() == "the user's loop") << "the user's file was lost";
    // One file means the user's own loop and no leftover of the attempt beside it.
    EXPECT_EQ (f.into.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 1);
}

TEST (FileCopyJob, ADropLargerThanTheCapOrTheFreeSpaceIsRefusedWhole)
{
    Folders f;
    f.write (f.from, "Bank/a.wav", std::string (3000, 'a'));
    f.write (f.from, "Bank/b.wav", std::string (3000, 'b'));
    const auto plan = FileCopyJob::plan ({ f.from.getChildFile ("Bank") }, f.into);

    // The bank holds 2 x 3000 = 6000 bytes, which fits under 10000 but not under 5000. An empty
    // text means accepted; otherwise the text is the reason for refusing.
    EXPECT_TRUE (FileCopyJob::checkSize (plan, f.into, 10000).isEmpty());
    EXPECT_TRUE (FileCopyJob::checkSize (plan, f.into, 5000).contains ("Nothing was copied"));

    auto huge = plan;
    // 1 GiB more than is free leaves room for the disk's free space to shift during the test. The
    // cap is at its maximum in the call below, so the refusal can come only from the free space.
    huge.totalBytes = f.into.getBytesFreeOnVolume() + ((juce::int64) 1 << 30);
    EXPECT_TRUE (FileCopyJob::checkSize (huge, f.into, std::numeric_limits<juce::int64>::max()).contains ("free"));

    FileCopyJob job;
    job.maxTotalBytes = 5000;
    std::optional<FileCopyJob::Outcome> outcome;
    // An oversized drop still starts: its size is found out by the job, and the refusal comes back
    // in the outcome, not as a false from start.
    ASSERT_TRUE (job.start ({ f.from.getChildFile ("Bank") }, f.into, [&] (const FileCopyJob::Outcome& o) { outcome = o; }));
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return outcome.has_value(); }));
    EXPECT_TRUE (outcome->refusal.isNotEmpty());
    EXPECT_FALSE (f.into.getChildFile ("Bank").exists()) << "not even an empty bank";
}

TEST (FileCopyJob, GoingAwayMidCopyOrMidQuestionReturnsAndCallsNobody)
{
    Folders f;
    const HostileBank hostile (f);
    // An existing preset forces the question, which gives the test a known point at which the job
    // is waiting.
    f.write (f.into, "Bank/Kick/Kick.quarn", "old");

    // The first round destroys the job with its question open, the second just after the answer,
    // when the copy may be under way. The unanswered first round leaves the old preset in place,
    // so the second meets the conflict again.
    for (const bool answerFirst : { false, true })
    {
        // Kept outside the job's scope so that the answer callback outlives the job.
        std::function<void (FileCopyJob::Conflicts)> pending;
        {
            FileCopyJob job;
            job.askAboutReplacing = [&] (const juce::StringArray&, std::function<void (FileCopyJob::Conflicts)> answer) { pending = answer; };
            ASSERT_TRUE (job.start ({ hostile.bank }, f.into, [] (const FileCopyJob::Outcome&) { ADD_FAILURE() << "told after going"; }));
            ASSERT_TRUE (corvane::test::pumpUntil ([&] { return pending != nullptr; }));

            if (answerFirst)
                pending (FileCopyJob::Conflicts::replace);
        }

        pending (FileCopyJob::Conflicts::replace);      // an answer after the job has gone does nothing
        // Anything the job had queued for the message thread is delivered now, so a late result
        // would reach the failing callback above.
        corvane::test::pumpMessages (20);
    }
}
