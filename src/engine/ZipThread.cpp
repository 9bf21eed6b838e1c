#include "engine/ZipThread.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/FolderListing.h"
#include <array>
#include <vector>

namespace
{
const char* const presetExtensions[] { ".quarn", ".quarnLoop", ".quarnBeat" };
const char* const stagingFolderPrefix = ".installing bank ";

/** Passes bytes on to the archive file, publishing the builder's progress as it goes and
    failing the write once the job is asked to stop. */
class ProgressStream  : public juce::OutputStream
{
public:
    ProgressStream (juce::OutputStream& out, const double& builderProgress,
                    const std::function<void (double)>& publish, const std::function<bool()>& shouldStop)
        : destination (out), progress (builderProgress), publishProgress (publish), stop (shouldStop) {}

    void flush() override                           { destination.flush(); }
    bool setPosition (juce::int64 pos) override     { return destination.setPosition (pos); }
    juce::int64 getPosition() override              { return destination.getPosition(); }

    bool write (const void* data, size_t numBytes) override
    {
        if (stop && stop())
            return false;

        if (publishProgress && progress != lastPublished)
        {
            lastPublished = progress;
            publishProgress (progress);
        }

        return destination.write (data, numBytes);
    }

private:
    juce::OutputStream& destination;
    const double& progress;
    const std::function<void (double)>& publishProgress;
    const std::function<bool()>& stop;
    double lastPublished = -1.0;
};

/** True when the file is a zip archive whose every entry lies inside the folder `bank`. */
bool isArchiveOfBank (const juce::File& archive, const juce::String& bank)
{
    auto opened = corvane::openRegularFile (archive);

    if (opened.stream == nullptr)
        return false;

    juce::ZipFile zip (opened.stream.release(), true);

    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (! zip.getEntry (i)->filename.startsWith (bank + "/"))
            return false;

    return zip.getNumEntries() > 0;
}

/** The start of a name that may be thousands of characters long, fit to quote. */
juce::String shortQuote (const juce::String& name)
{
    constexpr int longest = 60;
    return "\"" + (name.length() > longest ? name.substring (0, longest) + "..." : name) + "\"";
}

/** True when a part of the entry name is longer than a file name may be. */
bool hasOverlongPart (const juce::String& name)
{
    for (const auto& part : juce::StringArray::fromTokens (name, "/\\", {}))
        if (part.getNumBytesAsUTF8() > 255)
            return true;

    return false;
}

/** An entry name with "/" between its parts: some Windows tools write "\\" there, and other
    programs unpack such archives into folders too. */
juce::String entryPathOf (const juce::String& name)
{
    return name.replaceCharacter ('\\', '/');
}

/** The parts of an entry name, or none when the name could reach outside the folder it is
    unpacked into: an absolute path or drive letter, or a part that is empty, "." or "..".
    A trailing "/" (a folder entry) is allowed. */
juce::StringArray safeEntryPath (const juce::String& entryName)
{
    const auto name = entryPathOf (entryName);

    if (name.isEmpty() || name.startsWithChar ('/') || name.containsChar (':'))
        return {};

    auto parts = juce::StringArray::fromTokens (name.endsWithChar ('/') ? name.dropLastCharacters (1) : name, "/", {});

    for (auto& part : parts)
        if (! corvane::isUsableItemName (part))
            return {};

    return parts;
}

/** The CRC-32 of zip archives, carried on over successive blocks. */
juce::uint32 updateCrc32 (juce::uint32 crc, const void* data, size_t numBytes)
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};

        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto c = i;

            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;

            t[i] = c;
        }

        return t;
    }();

    crc = ~crc;

    for (auto* p = static_cast<const juce::uint8*> (data); numBytes-- > 0; ++p)
        crc = table[(crc ^ *p) & 0xff] ^ (crc >> 8);

    return ~crc;
}

/** What the archive's central directory says of an entry that the framework's reader does
    not look at: its checksum (so that a damaged entry does not unpack as if it were whole),
    how it is compressed and whether it is encrypted (the reader inflates whatever is not
    stored, and an entry of another method failed as if damaged). */
struct EntryRecord
{
    juce::uint32 checksum = 0;
    int method = 0;
    bool encrypted = false;
};

/** The records of the archive's entries, in directory order; none when the directory
    cannot be found or read. */
std::vector<EntryRecord> readEntryRecords (const juce::File& archive)
{
    auto opened = corvane::openRegularFile (archive);

    if (opened.stream == nullptr)
        return {};

    auto& in = *opened.stream;

    // The end record lies in the last 22 bytes plus at most a 64 KB comment.
    const auto length = in.getTotalLength();
    const auto tailStart = juce::jmax ((juce::int64) 0, length - 22 - 65535);
    juce::MemoryBlock tail;
    in.setPosition (tailStart);
    in.readIntoMemoryBlock (tail, (ssize_t) (length - tailStart));
    const auto* t = static_cast<const char*> (tail.getData());

    for (auto pos = (juce::int64) tail.getSize() - 22; pos >= 0; --pos)
    {
        if (juce::ByteOrder::littleEndianInt (t + pos) != 0x06054b50)
            continue;

        const auto numEntries = (int) juce::ByteOrder::littleEndianShort (t + pos + 10);
        const auto directorySize = (juce::int64) juce::ByteOrder::littleEndianInt (t + pos + 12);
        const auto directoryStart = (juce::int64) juce::ByteOrder::littleEndianInt (t + pos + 16);

        if (directoryStart + directorySize > length)
            return {};

        juce::MemoryBlock directory;
        in.setPosition (directoryStart);

        if (in.readIntoMemoryBlock (directory, (ssize_t) directorySize) != (size_t) directorySize)
            return {};

        std::vector<EntryRecord> records;
        const auto* d = static_cast<const char*> (directory.getData());
        size_t p = 0;

        for (int i = 0; i < numEntries && p + 46 <= directory.getSize(); ++i)
        {
            records.push_back ({ juce::ByteOrder::littleEndianInt (d + p + 16), (int) juce::ByteOrder::littleEndianShort (d + p + 10),
                                 (juce::ByteOrder::littleEndianShort (d + p + 8) & 1) != 0 });
            p += 46u + juce::ByteOrder::littleEndianShort (d + p + 28) + juce::ByteOrder::littleEndianShort (d + p + 30)
                     + juce::ByteOrder::littleEndianShort (d + p + 32);
        }

        return records;
    }

    return {};
}

/** A zip compression method as archivers name it. */
juce::String compressionMethodName (int method)
{
    switch (method)
    {
        case 9:  return "Deflate64";
        case 12: return "BZip2";
        case 14: return "LZMA";
        case 93: return "Zstandard";
        case 95: return "XZ";
        case 98: return "PPMd";
        default: return "method " + juce::String (method);
    }
}

juce::Result failure (const juce::String& message)
{
    return juce::Result::fail (message);
}

/** Copies one entry into `target`, counting the bytes really unpacked: an entry that
    unpacks to more than it declared, or past the archive's remaining allowance, fails. */
juce::Result unpackEntry (juce::ZipFile& zip, int index, const juce::File& target, juce::int64 declaredSize,
                          juce::uint32 checksum, juce::int64& bytesLeft, const std::function<bool()>& shouldStop)
{
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));

    if (in == nullptr)
        return failure ("The archive is damaged: an entry cannot be read.");

    if (! target.getParentDirectory().createDirectory())
        return failure ("The folder " + target.getParentDirectory().getFullPathName() + " cannot be created.");

    juce::FileOutputStream out (target);

    if (! out.openedOk())
        return failure ("The file " + target.getFullPathName() + " cannot be written.");

    juce::HeapBlock<char> buffer (65536);
    juce::int64 written = 0;
    juce::uint32 crc = 0;

    for (;;)
    {
        if (shouldStop && shouldStop())
            return failure ("The install was stopped.");

        const auto got = in->read (buffer, 65536);

        if (got < 0)
            return failure ("The archive is damaged: an entry cannot be unpacked.");

        if (got == 0)
            break;

        written += got;

        if (written > declaredSize || written > bytesLeft)
            return failure ("The archive unpacks to more than it declares; it is not installed.");

        crc = updateCrc32 (crc, buffer, (size_t) got);

        if (! out.write (buffer, (size_t) got))
            return failure ("The file " + target.getFullPathName() + " cannot be written (is the disk full?).");
    }

    if (written != declaredSize || crc != checksum)
        return failure ("The archive is damaged: an entry does not unpack to what it held.");

    out.flush();

    if (out.getStatus().failed())
        return failure ("The file " + target.getFullPathName() + " cannot be written (is the disk full?).");

    bytesLeft -= written;
    return juce::Result::ok();
}

// Where an entry unpacks below folder: its checked parts joined literally, so that
// "~Old Kit/..." is a folder of the bank, not a home folder.
juce::File entryFile (const juce::File& folder, const juce::String& path)
{
    auto file = folder;

    for (const auto& part : safeEntryPath (path))
        file = corvane::FolderListing::childFile (file, part);

    return file;
}
}

//==============================================================================
/** One queued request; the pool runs them in turn and deletes each when done. */
class ZipThread::Request  : public juce::ThreadPoolJob
{
public:
    Request (ZipThread& o, juce::File s, bool i, juce::File t)
        : juce::ThreadPoolJob ("Zip Thread"), owner (o), source (std::move (s)), target (std::move (t)), install (i) {}

    JobStatus runJob() override
    {
        Outcome outcome;
        outcome.install = install;
        const std::function<bool()> stop = [this] { return shouldExit(); };
        juce::Result result = juce::Result::ok();

        if (install)
        {
            result = installArchive (source, target, owner.limits, outcome.file, stop);

            if (result.failed())
                outcome.file = source;
        }
        else
        {
            owner.setProgress (0.0);
            result = exportBank (source, target, [this] (double p) { owner.setProgress (juce::jmin (p, 0.999)); },
                                 outcome.file, stop);
            owner.setProgress (1.0);

            if (result.failed())
                outcome.file = source;
        }

        outcome.succeeded = result.wasOk();
        outcome.reason = result.getErrorMessage();
        owner.report (std::move (outcome));
        return jobHasFinished;
    }

private:
    ZipThread& owner;
    const juce::File source, target;
    const bool install;
};

//==============================================================================
ZipThread::ZipThread (std::atomic<double>* firstProgress, std::atomic<double>* secondProgress)
    : progressValues { firstProgress, secondProgress }
{
    setProgress (1.0);
}

ZipThread::~ZipThread()
{
    // Running work stops between two blocks of bytes; its staging folder is removed.
    pool.removeAllJobs (true, -1);
    cancelPendingUpdate();
}

void ZipThread::dealWithZipFile (juce::File source, bool install, juce::File target)
{
    pool.addJob (new Request (*this, std::move (source), install, std::move (target)), true);
}

bool ZipThread::isBusy() const
{
    return pool.getNumJobs() > 0;
}

bool ZipThread::waitUntilIdle (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (isBusy())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

void ZipThread::setProgress (double value) const
{
    for (auto* p : progressValues)
        if (p != nullptr)
            p->store (value);
}

void ZipThread::report (Outcome outcome)
{
    {
        const juce::ScopedLock sl (outcomeLock);
        outcomes.push_back (std::move (outcome));
    }

    triggerAsyncUpdate();
}

void ZipThread::handleAsyncUpdate()
{
    for (;;)
    {
        Outcome outcome;

        {
            const juce::ScopedLock sl (outcomeLock);

            if (outcomes.empty())
                return;

            outcome = std::move (outcomes.front());
            outcomes.pop_front();
        }

        if (listener == nullptr)
            continue;

        if (! outcome.succeeded)
            listener->zipFailed (outcome.file, outcome.install, outcome.reason);
        else if (outcome.install)
            listener->unzipSuccess (outcome.file);
        else
            listener->zipSuccess (outcome.file);
    }
}

bool ZipThread::isStagingFolder (const juce::String& folderName)
{
    return folderName.startsWith (stagingFolderPrefix);
}

bool ZipThread::isPresetFileName (const juce::String& fileName)
{
    for (auto* ext : presetExtensions)
        if (fileName.endsWith (ext) && fileName.length() > (int) strlen (ext))
            return true;

    return false;
}

//==============================================================================
juce::Result ZipThread::exportBank (const juce::File& bankFolder, const juce::File& destination,
                                    const std::function<void (double)>& progress, juce::File& archiveWritten,
                                    const std::function<bool()>& shouldStop)
{
    if (! bankFolder.isDirectory())
        return failure ("The bank folder " + bankFolder.getFullPathName() + " does not exist.");

    if (! destination.isDirectory() && ! destination.createDirectory())
        return failure ("The folder " + destination.getFullPathName() + " cannot be created.");

    // Named by the folder's whole name: "Drums.Old" must not take the place of "Drums.zip".
    const auto bank = bankFolder.getFileName();
    auto archive = corvane::FolderListing::childFile (destination, bank + ".zip");

    // A file of that name holding anything else gets a numbered neighbour instead; the
    // bank's own earlier archive, numbered or not, is replaced.
    for (int number = 2; archive.exists() && ! isArchiveOfBank (archive, bank); ++number)
        archive = corvane::FolderListing::childFile (destination, bank + " (" + juce::String (number) + ").zip");

    juce::ZipFile::Builder builder;
    const auto base = bankFolder.getParentDirectory();

    // Regular files only: a link could carry files from outside the bank into the
    // archive, and a pipe or a device would hold the export (and quitting) up for good.
    std::function<void (const juce::File&)> addFolder = [&] (const juce::File& folder)
    {
        corvane::forEachEntry (folder, [&] (const corvane::DiskEntry& entry)
        {
            if (entry.kind == corvane::DiskEntry::Kind::folder)
                addFolder (entry.file);
            else if (entry.kind == corvane::DiskEntry::Kind::file)
                builder.addFile (entry.file, 5, entry.file.getRelativePathFrom (base).replaceCharacter ('\\', '/'));

            return ! (shouldStop && shouldStop());
        });
    };

    addFolder (bankFolder);

    juce::TemporaryFile temp (archive, juce::TemporaryFile::useHiddenFile);
    bool written = false;

    {
        juce::FileOutputStream out (temp.getFile());

        if (! out.openedOk())
            return failure ("The archive " + archive.getFullPathName() + " cannot be written.");

        double builderProgress = 0.0;
        ProgressStream stream (out, builderProgress, progress, shouldStop);
        written = builder.writeToStream (stream, &builderProgress);
        out.flush();
        written = written && out.getStatus().wasOk();
    }

    if (shouldStop && shouldStop())
        return failure ("The export was stopped.");

    if (! written)
        return failure ("A file of the bank cannot be read, or the archive cannot be written; no archive was made.");

    if (! temp.overwriteTargetFileWithTemporary())
        return failure ("The archive " + archive.getFullPathName() + " cannot be written.");

    if (progress)
        progress (1.0);

    archiveWritten = archive;
    return juce::Result::ok();
}

//==============================================================================
juce::Result ZipThread::installArchive (const juce::File& archive, const juce::File& presetsRoot, const Limits& limits,
                                        juce::File& bankInstalled, const std::function<bool()>& shouldStop)
{
    const auto notABank = [&] { return failure (archive.getFileName() + " is not a zip archive of a preset bank."); };

    // A dropped name may be a pipe or a device: only a regular file is opened.
    auto opened = corvane::openRegularFile (archive);

    if (opened.stream == nullptr)
        return failure ("The archive " + archive.getFullPathName() + " was not installed: " + opened.problem + ".");

    juce::ZipFile zip (opened.stream.release(), true);

    const auto records = readEntryRecords (archive);

    if (zip.getNumEntries() == 0 || records.size() != (size_t) zip.getNumEntries())
        return notABank();

    if (zip.getNumEntries() > limits.maxEntries)
        return failure (archive.getFileName() + " holds more than " + juce::String (limits.maxEntries)
                        + " entries; it is not installed.");

    // Everything is checked before anything is written.
    juce::String bank;
    juce::Array<int> wanted;
    juce::int64 totalBytes = 0;
    bool presetsElsewhere = false;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto& entry = *zip.getEntry (i);

        // The framework keeps an entry's name as raw bytes: nothing may treat it as text
        // before it is known to be UTF-8, and no name that no listing can show reaches the disk.
        const auto* rawName = entry.filename.toRawUTF8();

        if (! corvane::FolderListing::isUsableNameBytes (rawName, strlen (rawName)))
            return failure (archive.getFileName() + " holds a name that is not valid UTF-8 text (\""
                            + corvane::FolderListing::describeName (rawName, strlen (rawName)).substring (0, 80)
                            + "\"); it is not installed.");

        if (entry.filename.contains ("__MACOSX"))
            continue;

        if (entry.isSymbolicLink)
            return failure (archive.getFileName() + " holds a symbolic link; it is not installed.");

        const auto parts = safeEntryPath (entry.filename);

        if (hasOverlongPart (entry.filename))
            return failure (archive.getFileName() + " holds an entry whose name is too long ("
                            + shortQuote (entry.filename) + "); it is not installed.");

        if (parts.isEmpty())
            return failure (archive.getFileName() + " holds an entry whose path leaves its bank ("
                            + shortQuote (entry.filename) + "); it is not installed.");

        if (bank.isEmpty())
            bank = parts[0];
        else if (parts[0] != bank)
            return failure (archive.getFileName() + " holds more than one top-level folder; a bank archive holds one.");

        const auto isFile = ! entryPathOf (entry.filename).endsWithChar ('/');

        if (isFile && parts.size() == 1)
            return failure (archive.getFileName() + " holds files outside a bank folder; it is not installed.");

        if (isFile && parts.size() != 3 && isPresetFileName (parts[parts.size() - 1]))
            presetsElsewhere = true;

        if (! isFile || parts.size() != 3 || ! isPresetFileName (parts[2]))
            continue;   // folders, and files that are not presets, are left out

        if (const auto& record = records[(size_t) i]; record.encrypted)
            return failure (archive.getFileName() + " holds presets protected by a password; it is not installed.");
        else if (record.method != 0 && record.method != 8)
            return failure (archive.getFileName() + " holds presets compressed by a method this instrument does not read ("
                            + compressionMethodName (record.method) + "); it is not installed.");

        if (entry.uncompressedSize > limits.maxEntryBytes)
            return failure (archive.getFileName() + " holds an entry of more than "
                            + juce::File::descriptionOfSizeInBytes (limits.maxEntryBytes) + "; it is not installed.");

        totalBytes += entry.uncompressedSize;

        if (totalBytes > limits.maxTotalBytes)
            return failure (archive.getFileName() + " unpacks to more than "
                            + juce::File::descriptionOfSizeInBytes (limits.maxTotalBytes) + "; it is not installed.");

        wanted.add (i);
    }

    // One preset folder zipped alone, or a bank inside another folder, holds presets where
    // a bank's are not.
    if (wanted.isEmpty() && presetsElsewhere)
        return failure (archive.getFileName() + " holds presets, but not as a bank holds them (Bank/Preset/Preset.quarn); it is not installed.");

    if (wanted.isEmpty())
        return failure (archive.getFileName() + " holds no presets; it is not installed.");

    if (totalBytes > limits.ratioCheckedFrom
         && (double) totalBytes > limits.maxCompressionRatio * (double) archive.getSize())
        return failure (archive.getFileName() + " unpacks to far more than it holds; it is not installed.");

    const auto finalFolder = corvane::FolderListing::childFile (presetsRoot, bank);

    if (finalFolder.exists())
        return failure ("A bank named \"" + bank + "\" is already installed; rename or remove it first.");

    if (! presetsRoot.isDirectory() && ! presetsRoot.createDirectory())
        return failure ("The folder " + presetsRoot.getFullPathName() + " cannot be created.");

    // Unpacked inside "Preset Banks", which may be a disk of its own (a rename cannot
    // cross disks), in a folder that the browser never lists as a bank.
    const auto staging = presetsRoot.getChildFile (stagingFolderPrefix + juce::Uuid().toString());

    if (! staging.createDirectory())
        return failure ("The folder " + staging.getFullPathName() + " cannot be created.");

    const auto result = [&]
    {
        auto bytesLeft = limits.maxTotalBytes;

        for (auto i : wanted)
        {
            const auto& entry = *zip.getEntry (i);
            const auto target = entryFile (staging, entry.filename);

            if (! target.isAChildOf (staging))
                return notABank();

            if (target.exists())
                continue;   // the first of two entries of one name is kept

            const auto r = unpackEntry (zip, i, target, entry.uncompressedSize, records[(size_t) i].checksum, bytesLeft, shouldStop);

            if (r.failed())
                return r;
        }

        if (finalFolder.exists())
            return failure ("A bank named \"" + bank + "\" is already installed; rename or remove it first.");

        if (! corvane::FolderListing::childFile (staging, bank).moveFileTo (finalFolder))
            return failure ("The bank cannot be moved into " + presetsRoot.getFullPathName() + ".");

        return juce::Result::ok();
    }();

    corvane::FolderListing::deleteRecursively (staging);

    if (result.wasOk())
        bankInstalled = finalFolder;

    return result;
}
