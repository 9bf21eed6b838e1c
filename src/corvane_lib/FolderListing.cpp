/*
 * Reads and deletes folders through POSIX directory calls, so that an entry's raw name bytes are
 * checked before they become text. The central routine, list, drops names that fail the UTF-8
 * check with a log line, sorts out kinds through readKind and builds paths with childFile; the
 * recursive listing calls it once per folder. Deletion takes its own route on raw bytes and
 * directory descriptors, since a folder still holding an unlistable name could not be removed.
 * Nothing is kept between calls.
 */
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/UntrustedXml.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <string>

namespace corvane
{
namespace
{
// Closing the stream also closes its descriptor, be it the one dirfd returns or the one handed to
// fdopendir.
struct DirCloser
{
    void operator() (DIR* d) const noexcept     { closedir (d); }
};

using Dir = std::unique_ptr<DIR, DirCloser>;

bool isDotOrDotDot (const char* name) noexcept
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

void noteSkipped (const juce::File& folder, const char* name)
{
    juce::Logger::writeToLog ("Left out \"" + FolderListing::describeName (name, strlen (name)) + "\" in "
                              + folder.getFullPathName() + ": its name is not valid UTF-8 text.");
}

/** What the entry is: the link itself from the directory's record where the disk says,
    what it points at from stat. False for anything but a regular file or a folder (a
    pipe, device or socket, or a link to one, or a dangling link): a reader would wait on
    it for good, or read without end. */
bool readKind (int dirFd, const dirent& de, FolderListing::Entry& entry)
{
    entry.isLink = de.d_type == DT_LNK;

    if (de.d_type == DT_DIR || de.d_type == DT_REG)
    {
        entry.isFolder = de.d_type == DT_DIR;
        return true;
    }

    // Some file systems report DT_UNKNOWN, so that case goes on to fstatat as a link does; the
    // types turned away here are pipes, devices, sockets and the like.
    if (de.d_type != DT_LNK && de.d_type != DT_UNKNOWN)
        return false;

    struct stat info;

    // Asked without following, as the next call follows the link and can no longer tell that there
    // was one.
    if (de.d_type == DT_UNKNOWN && fstatat (dirFd, de.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        entry.isLink = S_ISLNK (info.st_mode);

    if (fstatat (dirFd, de.d_name, &info, 0) != 0)
        return false;

    entry.isFolder = S_ISDIR (info.st_mode);
    return entry.isFolder || S_ISREG (info.st_mode);
}

void collectFiles (const juce::File& folder, bool includeHidden, int depth, std::vector<FolderListing::Entry>& found)
{
    // Deeper than any real library; a loop of bind mounts ends here.
    if (depth > 64)
        return;

    for (auto& entry : FolderListing::list (folder, FolderListing::filesAndFolders, "*", includeHidden))
    {
        // A linked folder is neither entered nor reported, which keeps a link to a parent from
        // going round; linked files are kept.
        if (entry.isFolder && ! entry.isLink)
            collectFiles (entry.file, includeHidden, depth + 1, found);
        else if (! entry.isFolder)
            found.push_back (std::move (entry));
    }
}

bool deleteBelow (int parentFd, const char* name, int depth)
{
    struct stat info;

    // An entry that is already gone counts as deleted.
    if (fstatat (parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    if (! S_ISDIR (info.st_mode))
        return unlinkat (parentFd, name, 0) == 0;

    if (depth > 64)
        return false;

    // O_NOFOLLOW makes the open fail if the folder was swapped for a link since the fstatat above.
    const int fd = openat (parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    Dir dir (fdopendir (fd));

    if (dir == nullptr)
    {
        // fdopendir takes over the descriptor only when it succeeds, so here it must be closed by
        // hand.
        close (fd);
        return false;
    }

    // Names are gathered first: removing entries while reading the folder may skip some.
    std::vector<std::string> names;

    while (auto* de = readdir (dir.get()))
        if (! isDotOrDotDot (de->d_name))
            names.emplace_back (de->d_name);

    bool ok = true;

    // The call stands before "&& ok" so that the remaining entries are still deleted after one has
    // failed.
    for (auto& child : names)
        ok = deleteBelow (fd, child.c_str(), depth + 1) && ok;

    // The children are deleted relative to fd, which the stream owns, so it may not be closed
    // before the loop ends.
    dir.reset();
    return ok && unlinkat (parentFd, name, AT_REMOVEDIR) == 0;
}
}

bool FolderListing::isUsableNameBytes (const char* bytes, size_t size) noexcept
{
    return memchr (bytes, 0, size) == nullptr && UntrustedXml::isValidUtf8 (bytes, size);
}

juce::String FolderListing::describeName (const char* bytes, size_t size)
{
    juce::String text;

    for (size_t i = 0; i < size; ++i)
    {
        // Unsigned, since a negative char would widen to an int of eight hex digits; byte 0x09
        // becomes "\x09".
        const auto c = (unsigned char) bytes[i];

        if (c >= 0x20 && c < 0x7f)
            text << (char) c;
        else
            text << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
    }

    return text;
}

std::vector<FolderListing::Entry> FolderListing::list (const juce::File& folder, int kinds,
                                                       const juce::String& wildcard, bool includeHidden)
{
    std::vector<Entry> entries;

    if (folder == juce::File())
        return entries;

    Dir dir (opendir (folder.getFullPathName().toRawUTF8()));

    if (dir == nullptr)
        return entries;

    const auto fd = dirfd (dir.get());
    const bool everything = wildcard == "*" || wildcard.isEmpty();

    while (auto* de = readdir (dir.get()))
    {
        if (isDotOrDotDot (de->d_name))
            continue;

        // Comes before the hidden check, so a bad name is logged even when hidden entries are not
        // wanted.
        if (! isUsableNameBytes (de->d_name, strlen (de->d_name)))
        {
            noteSkipped (folder, de->d_name);
            continue;
        }

        Entry entry;
        entry.isHidden = de->d_name[0] == '.';

        if (entry.isHidden && ! includeHidden)
            continue;

        if (! readKind (fd, *de, entry))
            continue;

        // A link to a folder counts as a folder here, a link to a file as a file.
        if ((kinds & (entry.isFolder ? folders : files)) == 0)
            continue;

        const auto name = juce::String::fromUTF8 (de->d_name);

        if (! everything && ! name.matchesWildcard (wildcard, true))
            continue;

        entry.file = childFile (folder, name);
        entries.push_back (std::move (entry));
    }

    return entries;
}

juce::File FolderListing::childFile (const juce::File& folder, const juce::String& name)
{
    // getChildFile would read a leading "~" as a home folder and ".." as a step up.
    if (name.isEmpty())
        return folder;

    const auto base = folder.getFullPathName();
    // The root folder already ends in a slash: "/" and "a" give "/a", not "//a".
    return juce::File::createFileWithoutCheckingPath (base.endsWithChar ('/') ? base + name : base + "/" + name);
}

juce::File FolderListing::withExtension (const juce::File& file, const juce::String& extension)
{
    if (file == juce::File())
        return {};

    auto name = file.getFileName();

    // Only the last extension goes: "loop.tar.gz" with "wav" becomes "loop.tar.wav".
    if (const auto dot = name.lastIndexOfChar ('.'); dot >= 0)
        name = name.substring (0, dot);

    if (extension.isNotEmpty() && ! extension.startsWithChar ('.'))
        name << '.';

    return childFile (file.getParentDirectory(), name + extension);
}

std::vector<FolderListing::Entry> FolderListing::listFilesRecursively (const juce::File& folder, bool includeHidden)
{
    std::vector<Entry> found;
    collectFiles (folder, includeHidden, 0, found);
    return found;
}

bool FolderListing::deleteRecursively (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    // If the path itself is a link, only the link is removed.
    return deleteBelow (AT_FDCWD, folder.getFullPathName().toRawUTF8(), 0);
}
}
