// The temporary files that carry sounds dragged out of the window: where they go, how
// they are written off the message thread, and which old ones are cleared away.

#include "sample/DragOutFiles.h"
#include "sample/Sample.h"
#include "DiskLimits.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <sys/stat.h>
#include <utime.h>

using corvane::DragOutFiles;

namespace
{
juce::AudioBuffer<float> tone (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, 0.25f * std::sin ((float) i * 0.01f * (float) (c + 1)));

    return buffer;
}

void setAge (const juce::File& f, juce::RelativeTime age)
{
    // `utime` takes whole seconds, hence the division. The same time is set for access and
    // modification, and the function works on folders as well as files.
    const auto when = (time_t) ((juce::Time::getCurrentTime() - age).toMilliseconds() / 1000);
    struct utimbuf times { when, when };
    ::utime (f.getFullPathName().toRawUTF8(), &times);
}

std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    // Passing true lets the format delete the stream if it can't read the file; the result is then
    // null, which callers must check.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (f), true));
}
}

TEST (DragOutFiles, EachDragGetsAPlainLegalNameInAPrivateFolderOfItsOwn)
{
    const auto root = corvane::getPrivateTemporaryFolder();
    struct stat info {};
    ASSERT_EQ (::stat (root.getFullPathName().toRawUTF8(), &info), 0);
    // The mask leaves the permission bits: the owner has full access, and group and others have
    // none.
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    const auto a = DragOutFiles::newFile ("Slice 2.wav");
    const auto b = DragOutFiles::newFile ("Slice 2.wav");
    const auto hostile = DragOutFiles::newFile ("../../etc/x:y*.wav");
    const auto tilde = DragOutFiles::newFile ("~Old Kit.wav");      // a name, not a home folder

    EXPECT_EQ (a.getFileName(), "Slice 2.wav");
    EXPECT_EQ (b.getFileName(), "Slice 2.wav");
    // The file names are equal, so the paths can differ only in their folders. That lets two drags
    // of the same sound keep the plain name.
    EXPECT_NE (a, b);
    EXPECT_EQ (a.getParentDirectory().getParentDirectory(), root);
    EXPECT_TRUE (a.getParentDirectory().isDirectory());
    // Being exactly two levels below the root shows that the "../" parts did not lead out of the
    // private folder.
    EXPECT_EQ (hostile.getParentDirectory().getParentDirectory(), root);
    EXPECT_FALSE (hostile.getFileName().containsAnyOf ("/\\:*"));
    EXPECT_EQ (tilde.getFileName(), "~Old Kit.wav");
    EXPECT_EQ (tilde.getParentDirectory().getParentDirectory(), root);

    for (auto f : { a, b, hostile, tilde })
        f.getParentDirectory().deleteRecursively();
}

TEST (DragOutFiles, OnlyOldDragsGoAndNothingIsFollowedThroughALink)
{
    // The user's own file, older than any cut-off, reached through a link in our folder.
    const auto userFolder = juce::File::createTempFile ("user");
    ASSERT_TRUE (userFolder.createDirectory());
    const auto users = userFolder.getChildFile ("mine.wav");
    users.replaceWithText ("the user's");
    setAge (users, juce::RelativeTime::days (3));

    const auto oldDrag = DragOutFiles::newFile ("Old.wav");
    oldDrag.replaceWithText ("old");
    setAge (oldDrag, juce::RelativeTime::hours (2));
    // The folder's age is set after the file is written, because creating an entry in a folder
    // renews its modification time.
    setAge (oldDrag.getParentDirectory(), juce::RelativeTime::hours (2));

    const auto recent = DragOutFiles::newFile ("Recent.wav");
    recent.replaceWithText ("recent");

    // This is the state between `newFile` and the first write: the folder exists but holds nothing
    // yet, and the cleanup must not mistake it for a leftover.
    const auto emptyNew = DragOutFiles::newFile ("Being written.wav").getParentDirectory();

    const auto root = corvane::getPrivateTemporaryFolder();
    const auto link = root.getChildFile ("link to the user's file");
    const auto folderLink = root.getChildFile ("Drag link to the user's folder");
    // The call is made on the target, and the argument is where the link is created. One link
    // leads to a file and one to a folder, so both ways of reaching the user's data are covered.
    ASSERT_TRUE (users.createSymbolicLink (link, true));
    ASSERT_TRUE (userFolder.createSymbolicLink (folderLink, true));

    const auto cutOff = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (DragOutFiles::staleAfterMinutes);
    // The count is a lower bound, as the shared folder may also hold old drags from elsewhere.
    EXPECT_GE (DragOutFiles::removeStale (cutOff), 1);

    EXPECT_FALSE (oldDrag.exists());
    EXPECT_FALSE (oldDrag.getParentDirectory().exists());
    EXPECT_EQ (recent.loadFileAsString(), "recent");
    EXPECT_TRUE (emptyNew.isDirectory()) << "a folder a drag has just made stays";
    EXPECT_EQ (users.loadFileAsString(), "the user's");

    link.deleteFile();
    folderLink.deleteFile();
    userFolder.deleteRecursively();
    recent.getParentDirectory().deleteRecursively();
    emptyNew.deleteRecursively();
}

TEST (DragOutFiles, AWavIsWrittenWhole_OrNotAtAllWhenStoppedOrTheDiskIsFull)
{
    const auto audio = tone (300000);
    const auto file = DragOutFiles::newFile ("Tone.wav");

    // The last argument of `writeWavFile` is a stop flag, so `keepGoing` is the one that is false.
    const std::atomic<bool> keepGoing { false }, stop { true };
    ASSERT_TRUE (corvane::writeWavFile (file, audio, 48000.0, 2, 32, keepGoing));
    auto reader = readWav (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 300000);
    EXPECT_EQ (reader->numChannels, 2u);
    // Closes the file before the next write goes to the same path.
    reader.reset();

    EXPECT_FALSE (corvane::writeWavFile (file, audio, 48000.0, 2, 32, stop));

    {
        // The audio needs 300000 frames x 2 channels x 4 bytes = 2.4 MB, far above this limit of
        // 100000 bytes, so the write runs out of room partway.
        corvane::test::ScopedFileSizeLimit fullDisk (100000);
        ASSERT_TRUE (fullDisk.isActive());
        EXPECT_FALSE (corvane::writeWavFile (file, audio, 48000.0, 2, 32, keepGoing));
    }

    file.getParentDirectory().deleteRecursively();
}

TEST (DragOutFiles, TheWorkerWritesAndTellsTheMessageThread_AFailedWriteLeavesNothing)
{
    const auto audio = tone (48000);

    for (const bool fail : { false, true })
    {
        SCOPED_TRACE (fail ? "failing" : "writing");
        DragOutFiles writer;
        const auto file = DragOutFiles::newFile ("Kick.wav");
        std::optional<juce::File> written;
        bool onMessageThread = false, onWorker = false;

        ASSERT_TRUE (writer.write (file,
                                   [&] (const juce::File& f, const std::atomic<bool>& stop)
                                   {
                                       onWorker = ! juce::MessageManager::getInstance()->isThisTheMessageThread();
                                       // In the failing round the file is written in full and then
                                       // reported as failed, so its absence below shows that the
                                       // writer removed it.
                                       return corvane::writeWavFile (f, audio, 48000.0, 2, 32, stop) && ! fail;
                                   },
                                   [&] (const juce::File& f)
                                   {
                                       onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                                       written = f;
                                   }));
        // Messages have not been pumped since the write began, so the completion callback can't
        // have run yet, however quickly the worker finished; until then the writer counts as busy.
        EXPECT_TRUE (writer.isBusy());
        EXPECT_FALSE (writer.write (file, nullptr, nullptr)) << "one write at a time";

        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return written.has_value(); }));
        EXPECT_FALSE (writer.isBusy());
        EXPECT_TRUE (onWorker);
        EXPECT_TRUE (onMessageThread);
        // A failure is also reported through the callback, with an empty `File` in place of the
        // path.
        EXPECT_EQ (*written, fail ? juce::File() : file);
        EXPECT_EQ (file.existsAsFile(), ! fail);
        file.getParentDirectory().deleteRecursively();
    }
}

TEST (DragOutFiles, GoingAwayStopsAWriteWithinABlock)
{
    juce::WaitableEvent started;
    std::atomic<bool> sawStop { false };
    const auto file = DragOutFiles::newFile ("Endless.wav");

    {
        // The inner scope destroys the writer while its job is still running, which is the case
        // under test.
        DragOutFiles writer;
        writer.write (file,
                      [&] (const juce::File&, const std::atomic<bool>& stop)
                      {
                          started.signal();

                          // Nothing but the flag ends this loop, so a destructor that waited
                          // without setting it would hang here.
                          while (! stop)
                              juce::Thread::yield();

                          sawStop = true;
                          return true;
                      },
                      [] (const juce::File&) { ADD_FAILURE() << "nobody is told after the writer has gone"; });
        // Waits until the job is really running; otherwise the writer could go away before the
        // callback had begun, and `sawStop` would stay false.
        ASSERT_TRUE (started.wait (10000));
    }

    // Reading this right after the scope relies on the destructor having waited for the worker,
    // which also writes to these locals by reference.
    EXPECT_TRUE (sawStop);
    EXPECT_FALSE (file.exists());
    // Gives a completion message posted by mistake the chance to run and reach the `ADD_FAILURE`
    // above.
    corvane::test::pumpMessages (20);
    file.getParentDirectory().deleteRecursively();
}
