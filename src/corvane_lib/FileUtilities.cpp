#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/FolderListing.h"
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace corvane
{
void listChildDirectories (juce::File folder, juce::StringArray& names)
{
    if (! folder.isDirectory())
        return;

    names.clear();

    for (const auto& entry : FolderListing::list (folder, FolderListing::folders))
        names.add (entry.file.getFileName());
}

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

    for (const auto& entry : FolderListing::list (folder, FolderListing::files, pattern))
        names.add (entry.file.getFileNameWithoutExtension());
}

bool isUsableItemName (const juce::String& name)
{
    if (name.trim().isEmpty() || name == "." || name == ".." || name.getNumBytesAsUTF8() > 255)
        return false;

    for (auto c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;

    return true;
}

juce::File temporaryFileBeside (const juce::File& target)
{
    juce::File temp;

    do
        temp = target.getSiblingFile (".tmp" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    while (temp.exists());

    return temp;
}

bool writeXmlToFile (const juce::XmlElement& xml, const juce::File& file)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text);

    {
        juce::FileOutputStream out (file);

        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;

        out.write (text.getData(), text.getDataSize());
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return file.getSize() == (juce::int64) text.getDataSize();
}

bool writeXmlFileSafely (const juce::XmlElement& xml, const juce::File& target)
{
    if (! target.getParentDirectory().createDirectory().wasOk())
        return false;

    juce::TemporaryFile temp (target, temporaryFileBeside (target));

    return writeXmlToFile (xml, temp.getFile())
            && temp.overwriteTargetFileWithTemporary();
}

bool moveFile (const juce::File& from, const juce::File& to)
{
    return from.moveFileTo (to);
}

bool replaceFilesTogether (const std::vector<FileReplacement>& replacements, const FileMover& move)
{
    for (const auto& r : replacements)
        if (r.target.isDirectory() || ! r.newFile.existsAsFile())
            return false;

    struct Step
    {
        const FileReplacement& replacement;
        juce::File oldFile;             // where the target's old file was moved aside
        bool newFileInPlace = false;
    };

    std::vector<Step> steps;
    steps.reserve (replacements.size());

    const auto undo = [&]
    {
        // Back to the old files; a file that cannot be put back stays aside, never deleted.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        {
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
            const auto aside = r.target.getSiblingFile ("." + r.target.getFileName())
                                       .getNonexistentSibling (false);

            if (! move (r.target, aside))
                return undo();

            step.oldFile = aside;
        }
    }

    for (auto& step : steps)
    {
        if (! move (step.replacement.newFile, step.replacement.target))
            return undo();

        step.newFileInPlace = true;
    }

    for (const auto& step : steps)
        if (step.oldFile != juce::File())
            step.oldFile.deleteFile();

    return true;
}
namespace
{
DiskEntry describe (const juce::File& file, const struct stat& info)
{
    DiskEntry e;
    e.file = file;
    e.kind = S_ISREG (info.st_mode) ? DiskEntry::Kind::file
           : S_ISDIR (info.st_mode) ? DiskEntry::Kind::folder
           : S_ISLNK (info.st_mode) ? DiskEntry::Kind::link
                                    : DiskEntry::Kind::special;
    e.size = (juce::int64) info.st_size;
    e.modified = juce::Time ((juce::int64) info.st_mtime * 1000);
    return e;
}
}

DiskEntry lookAtEntry (const juce::File& file)
{
    struct stat info {};

    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return { file };

    return describe (file, info);
}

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

        if (name == "." || name == "..")
            continue;

        const auto file = FolderListing::childFile (folder, name);
        struct stat info {};

        if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! visit (describe (file, info)))
            break;
    }

    ::closedir (dir);
}

}
