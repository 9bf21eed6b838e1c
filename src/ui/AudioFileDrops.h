#pragma once

#include "sample/Sample.h"

namespace corvane
{
/** Why an audio drop target refuses the files dropped on it, for the user: `what` names
    what the target takes ("a loop the waveform loads"). Only the first file counts. */
inline juce::String explainRefusedAudioFile (const juce::StringArray& files, const juce::String& what)
{
    const auto file = juce::File::createFileWithoutCheckingPath (files[0]);
    const auto extension = file.getFileExtension();
    const auto takes = TRANS ("it takes ") + Sample::loadableFormatsText + TRANS (" files");

    if (file.isDirectory())
        return "\"" + file.getFileName() + "\" " + TRANS ("is a folder, not ") + what + ": " + takes + ".";

    // The loads would read it, but drops go by the extension as written.
    if (extension != extension.toLowerCase() && Sample::isLoadableAudioFileName ("a" + extension.toLowerCase()))
        return "\"" + file.getFileName() + "\" " + TRANS ("is not ") + what + ": " + takes
               + TRANS (", their extension written in lower case.");

    return "\"" + file.getFileName() + "\" " + TRANS ("is not ") + what + ": " + takes + ".";
}
}
