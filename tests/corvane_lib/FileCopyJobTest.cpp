// Dropped files and folders copied into the library: what is planned, what is asked
// before replacing, and what is told when a copy fails.

#include "corvane_lib/FileCopyJob.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using corvane::FileCopyJob;

namespace
{
struct Folders
{
    Folders()   { root.createDirectory(); from.createDirectory(); into.createDirectory(); }
    ~Folders()  { root.deleteRecursively(); }

    juce::File write (const juce::File& parent, const juce::String& path, const juce::String& text) const
    {
        const auto file = parent.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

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
        f.write (f.into, "Kicks/kick 1.wav", "old kick");

        const auto plan = FileCopyJob::plan ({ kicks, hat }, f.into);
        EXPECT_EQ (plan.replaced, juce::StringArray (f.into.getChildFile ("Kicks/kick 1.wav").getFullPathName()));
        EXPECT_EQ (plan.copies.size(), 3u);

        const std::atomic<bool> keepGoing { false };
        const auto outcome = FileCopyJob::execute (plan, replace, keepGoing);

        EXPECT_EQ (outcome.copied, replace ? 3 : 2);
        EXPECT_TRUE (outcome.failed.isEmpty());
        EXPECT_EQ (f.into.getChildFile ("Kicks/kick 1.wav").loadFileAsString(), replace ? "new kick" : "old kick");
        EXPECT_EQ (f.into.getChildFile ("Kicks/Deep/kick 2.wav").loadFileAsString(), "deep kick");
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

    EXPECT_EQ (FileCopyJob::plan ({ bank }, inner).leftOut, juce::Array<juce::File> { bank });
    EXPECT_EQ (FileCopyJob::plan ({ inner }, inner).leftOut, juce::Array<juce::File> { inner });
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
    const auto outcome = FileCopyJob::execute (FileCopyJob::plan ({ a, b }, f.into), true, keepGoing);

    EXPECT_EQ (outcome.copied, 1);
    EXPECT_EQ (outcome.failed, juce::StringArray (b.getFullPathName()));
    EXPECT_EQ (f.into.getChildFile ("a.wav").loadFileAsString(), "a");
    EXPECT_TRUE (f.into.getChildFile ("b.wav/keep.wav").existsAsFile());
}

TEST (FileCopyJob, InTheBackgroundAsksBeforeReplacingAndAnswersOnTheMessageThread)
{
    struct Case { const char* name; bool conflict; FileCopyJob::Conflicts answer; const char* kickAfter; bool snareCopied; };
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
            answer (c.answer);
        };

        std::optional<FileCopyJob::Outcome> outcome;
        bool finishedOnMessageThread = false;
        ASSERT_TRUE (job.start ({ kick, snare }, f.into, [&] (const FileCopyJob::Outcome& o)
        {
            finishedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            outcome = o;
        }));
        EXPECT_TRUE (job.isBusy());
        EXPECT_FALSE (job.start ({ kick }, f.into, nullptr));       // one request at a time

        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return outcome.has_value(); }));
        EXPECT_TRUE (finishedOnMessageThread);
        EXPECT_FALSE (job.isBusy());
        EXPECT_EQ (asked.size(), c.conflict ? 1 : 0);
        EXPECT_EQ (askedOnMessageThread, c.conflict);
        EXPECT_EQ (f.into.getChildFile ("kick.wav").loadFileAsString(), c.kickAfter);
        EXPECT_EQ (f.into.getChildFile ("snare.wav").existsAsFile(), c.snareCopied);
        EXPECT_EQ (outcome->cancelled, ! c.snareCopied);
    }
}
