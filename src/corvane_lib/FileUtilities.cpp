/*
 * Lists folders, checks names, writes and swaps files, and opens regular files without being led
 * to a pipe or device. An XML file is written under a temporary name beside its target and then
 * moved over it, while a group of files is exchanged with a way back until the last one is in
 * place. lookAtEntry and forEachEntry share describe and look at links themselves, not at what
 * they lead to. openRegularFile returns a shared descriptor, from which openAgain makes further
 * independent streams.
 */
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/FolderListing.h"
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
void listChildDirectories (juce::File folder, juce::StringArray& names)
{
    // The list keeps its old contents when there is no such folder; it is cleared only once the
    // folder is known to exist.
    if (! folder.isDirectory())
        return;

    names.clear();

    for (const auto& entry : FolderListing::list (folder, FolderListing::folders))
        names.add (entry.file.getFileName());
}

// Goes one level down at most: files of the direct sub-folders come first, then the folder's own.
// A file in folder/a/b is not found.
void listFilesAsFileArray (juce::File folder, juce::Array<juce::File>& files, juce::String pattern, bool topLevelOnly)
{
    if (! folder.isDirectory())
        return;

    files.clear();

    if (! topLevelOnly)
    {
        juce::StringArray subFolders;
        listChildDirectories (folder, subFolders);

        for (auto& name : subFolders)
            for (const auto& entry : FolderListing::list (FolderListing::childFile (folder, name), FolderListing::files, pattern))
                files.add (entry.file);
    }

    for (const auto& entry : FolderListing::list (folder, FolderListing::files, pattern))
        files.add (entry.file);
}

void listFileNamesInDirectory (juce::File folder, juce::StringArray& names, juce::String pattern)
{
    if (! folder.isDirectory())
        return;

    names.clear();

    // Without the extension, so Kick.wav and Kick.aif both match a wide pattern and give Kick
    // twice.
    for (const auto& entry : FolderListing::list (folder, FolderListing::files, pattern))
        names.add (entry.file.getFileNameWithoutExtension());
}

bool isUsableItemName (const juce::String& name)
{
    // The limit is in bytes, not characters: 128 times "é" is 256 bytes in UTF-8 and is refused.
    // The trim is only for the test; spaces around a name are allowed.
    if (name.trim().isEmpty() || name == "." || name == ".." || name.getNumBytesAsUTF8() > 255)
        return false;

    // Control characters and both slashes are refused, so a name can never stand for a path.
    for (auto c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;

    return true;
}

juce::File temporaryFileBeside (const juce::File& target)
{
    juce::File temp;

    // Only picks a free name; the file itself is not created here.
    do
        temp = target.getSiblingFile (".tmp" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    while (temp.exists());

    return temp;
}

bool writeXmlToFile (const juce::XmlElement& xml, const juce::File& file)
{
    // Built in memory first, so that the length on disk can be compared with it at the end.
    juce::MemoryOutputStream text;
    xml.writeTo (text);

    {
        juce::FileOutputStream out (file);

        // A FileOutputStream opens an existing file at its end; without the rewind and the
        // truncate the text would be added after the old contents.
        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;

        out.write (text.getData(), text.getDataSize());
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // Asked after the block above has closed the stream; it catches a file that came out short
    // without an error.
    return file.getSize() == (juce::int64) text.getDataSize();
}

bool writeXmlFileSafely (const juce::XmlElement& xml, const juce::File& target)
{
    if (! target.getParentDirectory().createDirectory().wasOk())
        return false;

    // Deletes its file when it goes out of scope, so a failed write leaves the target as it was
    // and no temporary file beside it.
    juce::TemporaryFile temp (target, temporaryFileBeside (target));

    return writeXmlToFile (xml, temp.getFile())
            && temp.overwriteTargetFileWithTemporary();
}

bool moveFile (const juce::File& from, const juce::File& to)
{
    return from.moveFileTo (to);
}

// Works in three passes: every old file is moved aside, every new file is moved in, and only then
// are the old ones deleted. Until the third pass each move can be taken back.
bool replaceFilesTogether (const std::vector<FileReplacement>& replacements, const FileMover& move)
{
    // Checked for the whole group before anything moves, so this early return has nothing to undo.
    for (const auto& r : replacements)
        if (r.target.isDirectory() || ! r.newFile.existsAsFile())
            return false;

    struct Step
    {
        // Refers into the caller's list, which outlives the steps.
        const FileReplacement& replacement;
        juce::File oldFile;             // where the target's old file was moved aside
        bool newFileInPlace = false;
    };

    std::vector<Step> steps;
    steps.reserve (replacements.size());

    // Say the second of two new files cannot be moved in: its old file goes back first, then the
    // first new file is moved out and its old file restored. It returns false so that callers can
    // return its result directly.
    const auto undo = [&]
    {
        // Back to the old files; a file that cannot be put back stays aside, never deleted.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        {
            // The new file has to leave before the old one can have its name back.
            if (it->newFileInPlace)
                move (it->replacement.target, it->replacement.newFile);

            if (it->oldFile != juce::File())
                move (it->oldFile, it->replacement.target);
        }

        return false;
    };

    for (const auto& r : replacements)
    {
        auto& step = steps.emplace_back (Step { r, {} });

        if (r.target.existsAsFile())
        {
            // Hidden by the leading dot, and in the same folder as the target; a name already in
            // use is avoided, so an earlier file left aside is not overwritten.
            const auto aside = r.target.getSiblingFile ("." + r.target.getFileName())
                                       .getNonexistentSibling (false);

            if (! move (r.target, aside))
                return undo();

            // Set only after the move succeeded: undo takes an empty oldFile as nothing to put
            // back.
            step.oldFile = aside;
        }
    }

    for (auto& step : steps)
    {
        if (! move (step.replacement.newFile, step.replacement.target))
            return undo();

        step.newFileInPlace = true;
    }

    // All new files are in place by now, so the result no longer depends on these deletions.
    for (const auto& step : steps)
        if (step.oldFile != juce::File())
            step.oldFile.deleteFile();

    return true;
}
namespace
{
// Sees a link only if info comes from lstat; stat would already have followed it.
DiskEntry describe (const juce::File& file, const struct stat& info)
{
    DiskEntry e;
    e.file = file;
    e.kind = S_ISREG (info.st_mode) ? DiskEntry::Kind::file
           : S_ISDIR (info.st_mode) ? DiskEntry::Kind::folder
           : S_ISLNK (info.st_mode) ? DiskEntry::Kind::link
                                    : DiskEntry::Kind::special;
    e.size = (juce::int64) info.st_size;
    // st_mtime is in seconds and juce::Time in milliseconds: 5 becomes 5000.
    e.modified = juce::Time ((juce::int64) info.st_mtime * 1000);
    return e;
}
}

DiskEntry lookAtEntry (const juce::File& file)
{
    struct stat info {};

    // A link whose target is gone is still found as a link. On failure only the file is filled in,
    // and that covers an entry that may not be looked at as well as one that is absent.
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return { file };

    return describe (file, info);
}

namespace
{
/** Reads an open regular file. Several streams may share the descriptor: each keeps its
    own position, as every read says where it reads. */
class RegularFileInputStream  : public juce::InputStream
{
public:
    RegularFileInputStream (std::shared_ptr<const int> descriptor, juce::int64 length)
        : fd (std::move (descriptor)), total (length) {}

    juce::int64 getTotalLength() override   { return total; }
    bool isExhausted() override             { return position >= total; }
    juce::int64 getPosition() override      { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        // A position past the end is accepted; the next read there returns 0.
        position = juce::jmax ((juce::int64) 0, newPosition);
        return true;
    }

    int read (void* destination, int maxBytesToRead) override
    {
        auto* bytes = static_cast<char*> (destination);
        int done = 0;

        // Goes on until the request is filled, so fewer bytes than asked mean the end of the file
        // or an error. For 100 bytes, 60, an interruption and 40 still give 100.
        while (done < maxBytesToRead)
        {
            const auto got = ::pread (*fd, bytes + done, (size_t) (maxBytesToRead - done), (off_t) (position + done));

            if (got > 0)
                done += (int) got;
            else if (got == 0 || errno != EINTR)
                break;
        }

        position += done;
        return done;
    }

private:
    const std::shared_ptr<const int> fd;
    // The length at opening. It does not limit read, which also returns bytes added to the file
    // later.
    const juce::int64 total;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (RegularFileInputStream)
};

juce::String describeNotRegular (mode_t mode)
{
    if (S_ISDIR (mode))   return "it is a folder, not a file";
    if (S_ISFIFO (mode))  return "it is a named pipe, not a file";
    if (S_ISSOCK (mode))  return "it is a socket, not a file";
    if (S_ISLNK (mode))   return "it is a link, which is not followed here";
    // What is left once callers have ruled out a regular file: block and character devices.
    return "it is a device, not a file";
}
}

// On failure the stream stays null and problem holds a phrase to show, starting with "it".
OpenedFile openRegularFile (const juce::File& file, Links links)
{
    OpenedFile opened;
    const auto path = file.getFullPathName();

    if (path.isEmpty())
    {
        opened.problem = "no file was named";
        return opened;
    }

    // A look first, so that a device is never opened at all (opening one can act on it)...
    struct stat info {};
    const auto looked = links == Links::follow ? ::stat (path.toRawUTF8(), &info) : ::lstat (path.toRawUTF8(), &info);

    if (looked != 0)
    {
        opened.problem = errno == ENOENT ? "it does not exist" : "it cannot be read";
        return opened;
    }

    if (! S_ISREG (info.st_mode))
    {
        opened.problem = describeNotRegular (info.st_mode);
        return opened;
    }

    // ...then a non-blocking open, checked again: a pipe swapped in since the look must not
    // hold the reader up.
    const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                                              | (links == Links::refuse ? O_NOFOLLOW : 0));

    if (fd < 0)
    {
        // ELOOP is what O_NOFOLLOW gives for a link put there after the look.
        opened.problem = errno == ELOOP ? juce::String ("it is a link, which is not followed here")
                                        : juce::String ("it cannot be read");
        return opened;
    }

    // Asks about the open descriptor, not the path, so a later swap of the path cannot change the
    // answer.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        opened.problem = S_ISREG (info.st_mode) ? juce::String ("it cannot be read") : describeNotRegular (info.st_mode);
        ::close (fd);
        return opened;
    }

    // Reads of a regular file never wait for a writer; blocking mode is plain reading.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);

    opened.size = (juce::int64) info.st_size;
    // The last holder closes the descriptor, so a stream may outlive the OpenedFile it came from.
    opened.descriptor = std::shared_ptr<const int> (new int (fd), [] (const int* d) { ::close (*d); delete d; });
    opened.stream = opened.openAgain();
    return opened;
}

// The new stream starts at 0 and reads the same open file, even if the path has since been given
// to another one.
std::unique_ptr<juce::InputStream> OpenedFile::openAgain() const
{
    if (descriptor == nullptr)
        return {};

    return std::make_unique<RegularFileInputStream> (descriptor, size);
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    // stat follows links, so a link to a regular file counts as one.
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
            && S_ISREG (info.st_mode);
}

// Visits in the order readdir gives, unsorted and with hidden entries, until visit returns false.
// A folder that cannot be opened is visited as if it were empty.
void forEachEntry (const juce::File& folder, const std::function<bool (const DiskEntry&)>& visit)
{
    auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());

    if (dir == nullptr)
        return;

    while (auto* entry = ::readdir (dir))
    {
        // A name that is not valid UTF-8 must never become a juce::String; it cannot be
        // reached through a File either, so it is shown as an entry that is not copied.
        if (! FolderListing::isUsableNameBytes (entry->d_name, std::strlen (entry->d_name)))
        {
            juce::Logger::writeToLog ("Left out \"" + FolderListing::describeName (entry->d_name, std::strlen (entry->d_name))
                                      + "\" in " + folder.getFullPathName() + ": its name is not valid UTF-8 text.");
            DiskEntry odd;
            odd.file = FolderListing::childFile (folder, FolderListing::describeName (entry->d_name, std::strlen (entry->d_name)));
            odd.kind = DiskEntry::Kind::special;

            if (! visit (odd))
                break;

            continue;
        }

        const auto name = juce::String::fromUTF8 (entry->d_name);

        // Passing these on would send a recursive visitor such as planFolder back into the same
        // folder without end.
        if (name == "." || name == "..")
            continue;

        const auto file = FolderListing::childFile (folder, name);
        struct stat info {};

        // An entry that vanished since readdir named it is passed over, and the walk goes on.
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! visit (describe (file, info)))
            break;
    }

    ::closedir (dir);
}

}
