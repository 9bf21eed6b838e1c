#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/FolderListing.h"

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
            for (const auto& entry : FolderListing::list (folder.getChildFile (name), FolderListing::files, pattern))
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

bool writeXmlFileSafely (const juce::XmlElement& xml, const juce::File& target)
{
    if (! target.getParentDirectory().createDirectory().wasOk())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    return xml.writeTo (temp.getFile())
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
}
