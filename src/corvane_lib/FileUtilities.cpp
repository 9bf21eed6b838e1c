#include "corvane_lib/FileUtilities.h"

namespace corvane
{
void listChildDirectories (juce::File folder, juce::StringArray& names)
{
    if (! folder.isDirectory())
        return;

    names.clear();

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
        names.add (entry.getFile().getFileName());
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
            for (const auto& entry : juce::RangedDirectoryIterator (folder.getChildFile (name), false, pattern, juce::File::findFiles))
                files.add (entry.getFile());
    }

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, pattern, juce::File::findFiles))
        files.add (entry.getFile());
}

void listFileNamesInDirectory (juce::File folder, juce::StringArray& names, juce::String pattern)
{
    if (! folder.isDirectory())
        return;

    names.clear();

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, pattern, juce::File::findFiles))
        names.add (entry.getFile().getFileNameWithoutExtension());
}

bool writeXmlFileSafely (const juce::XmlElement& xml, const juce::File& target)
{
    if (! target.getParentDirectory().createDirectory().wasOk())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    return xml.writeTo (temp.getFile())
            && temp.overwriteTargetFileWithTemporary();
}
}
