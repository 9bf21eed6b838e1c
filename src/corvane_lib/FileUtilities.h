#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
/** Appends the files matching the pattern, first those of each direct sub-folder (unless
    topLevelOnly), then the folder's own. A folder that does not exist leaves files as is. */
void listFilesAsFileArray (juce::File folder, juce::Array<juce::File>& files, juce::String pattern, bool topLevelOnly);

/** The names of the direct sub-folders; a missing folder leaves names as is. */
void listChildDirectories (juce::File folder, juce::StringArray& names);

/** The names, without extension, of the matching files directly in the folder. */
void listFileNamesInDirectory (juce::File folder, juce::StringArray& names, juce::String pattern);

/** Writes the element with the XML declaration, lines wrapped at 60 characters and
    "\r\n" line ends to a temporary file beside the target, then moves it over the
    target, so that a failed write never destroys what the target held. */
bool writeXmlFileSafely (const juce::XmlElement&, const juce::File& target);
}
