/*
 * Gives each dragged sound a file in a randomly named folder of its own and fills it on a single
 * worker thread. write() queues one job that clears out stale drags, calls the caller's write
 * function, deletes the file after a failure or stop, and posts the outcome to the message thread.
 * busy is set in write() and cleared in that posted callback, not on the worker; stopping is the
 * flag the worker polls.
 */
#include "sample/DragOutFiles.h"
#include "corvane_lib/FolderListing.h"
#include "sample/Sample.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include "corvane_lib/FileUtilities.h"
#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
namespace
{
const juce::String dragFolderPrefix ("Drag ");

bool isOlder (const DiskEntry& entry, juce::Time cutOff)
{
    return entry.modified < cutOff;
}
}

DragOutFiles::DragOutFiles() = default;

// The job holds a bare this, and pool, declared first, is destroyed last, so the job must have
// left before the other members go. alive is cleared first, to silence a callback already posted.
DragOutFiles::~DragOutFiles()
{
    *alive = false;
    stopping = true;

    // The write stops within one block, so this wait is short.
    if (pool != nullptr)
        pool->removeAllJobs (true, -1);
}

juce::File DragOutFiles::newFile (const juce::String& name)
{
    // Trimmed again because dropping an illegal character can bare a space: "/ Kick" becomes "
    // Kick", then "Kick".
    auto legal = juce::File::createLegalFileName (name.trim()).trim();

    // "." and ".." would name the drag's folder or its parent instead of a file.
    if (legal.isEmpty() || legal == "." || legal == "..")
        legal = "Sample";

    const auto root = getPrivateTemporaryFolder();
    juce::File folder;

    do
        folder = root.getChildFile (dragFolderPrefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    while (folder.exists());

    ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
    return corvane::FolderListing::childFile (folder, legal);
}

int DragOutFiles::removeStale (juce::Time cutOff)
{
    int removed = 0;
    using Kind = DiskEntry::Kind;

    const auto removeIfStale = [&] (const DiskEntry& entry)
    {
        if (entry.kind == Kind::file && isOlder (entry, cutOff) && ::unlink (entry.file.getFullPathName().toRawUTF8()) == 0)
            ++removed;

        return true;
    };

    forEachEntry (getPrivateTemporaryFolder(), [&] (const DiskEntry& entry)
    {
        if (entry.kind == Kind::folder && entry.file.getFileName().startsWith (dragFolderPrefix))
        {
            forEachEntry (entry.file, removeIfStale);

            // Only an emptied folder goes, and not one a drag has just made (its time as
            // it was before its stale files went).
            if (isOlder (entry, cutOff))
                ::rmdir (entry.file.getFullPathName().toRawUTF8());

            return true;
        }

        return removeIfStale (entry);
    });

    return removed;
}

bool DragOutFiles::write (const juce::File& file, Write writeFile, Done done)
{
    if (busy)
        return false;

    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (1);

    busy = true;

    pool->addJob ([this, file, writeFile = std::move (writeFile), done = std::move (done), token = std::weak_ptr<bool> (alive)]
    {
        removeStale (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (staleAfterMinutes));

        // Tested again afterwards, so that a stop arriving during the last block still counts as a
        // failure and the file goes.
        const auto ok = ! stopping && writeFile (file, stopping) && ! stopping;

        if (! ok)
            file.deleteFile();

        juce::MessageManager::callAsync ([this, file, ok, done, token]
        {
            if (auto a = token.lock(); a == nullptr || ! *a)
                return;

            // Cleared before done runs, so that done may start the next write.
            busy = false;

            if (done != nullptr)
                done (ok ? file : juce::File());
        });
    });

    return true;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                   int numChannels, int bitsPerSample, const std::atomic<bool>& shouldStop)
{
    numChannels = juce::jlimit (1, juce::jmax (1, audio.getNumChannels()), numChannels);
    auto stream = std::make_unique<juce::FileOutputStream> (file, 1 << 16);

    // JUCE opens an existing file at its end, so any old contents have to be cut away first.
    if (! stream->openedOk() || ! stream->setPosition (0) || ! stream->truncate().wasOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer { wav.createWriterFor (stream.get(), sampleRate,
                                                                           juce::AudioChannelSet::canonicalChannelSet (numChannels),
                                                                           bitsPerSample, {}, 0) };
    if (writer == nullptr)
        return false;

    // The writer owns the stream from here. Released only after the null check, so that a failed
    // creation still frees it.
    stream.release();
    constexpr int block = 1 << 16;

    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        if (shouldStop)
            return false;

        if (! writer->writeFromAudioSampleBuffer (audio, start, juce::jmin (block, audio.getNumSamples() - start)))
            return false;
    }

    // The header is completed, and the last bytes reach the disk, only as the writer goes.
    writer.reset();
    // Catches bytes lost while the writer was closing: 1000 stereo frames of 24 bits need at least
    // 6000. Widened to 64 bits first, so a long sample does not overflow the product.
    return file.getSize() >= (juce::int64) audio.getNumSamples() * numChannels * (bitsPerSample / 8);
}
}
