// Puts the starter content library where the instrument looks for it first, for a user
// who has none: the maker folder's "Quarn" in the user's application data folder.
//
// Usage: corvane_install_content LIBRARY [MAKER_FOLDER]
//
// A library the instrument would already find (in the default place, or through the
// location file) is left alone, and so is anything at all named "Quarn" in the maker
// folder: nothing of the user's is ever replaced, merged into or deleted. The copy is made
// beside the target and renamed into place, so an interrupted install leaves no half
// library where the instrument would take it for a whole one.

#include "engine/PluginProcessor.h"

#include <iostream>

namespace
{
int refuse (const juce::String& message)
{
    std::cerr << "content install: " << message << std::endl;
    return 1;
}

void tell (const juce::String& message)
{
    std::cout << message << std::endl;
}
}

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: corvane_install_content LIBRARY [MAKER_FOLDER]" << std::endl;
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto source = cwd.getChildFile (argv[1]);
    const auto maker = argc == 3 ? cwd.getChildFile (argv[2]) : corvane::ZellAudioProcessor::getDefaultDataFolder();

    if (! CorvaneSlicerAudioProcessor::holdsContentLibrary (source))
        return refuse (source.getFullPathName() + " holds no content library (build the target corvane_content first)");

    const auto found = CorvaneSlicerAudioProcessor::findContentFolder (maker);

    if (! found.missing)
    {
        tell ("Content library in place: " + found.folder.getFullPathName());
        return 0;
    }

    const auto target = found.folder;

    if (target.exists() || target.isSymbolicLink())
    {
        tell ("Not installing the starter library: " + target.getFullPathName()
              + " exists but holds no library (no \"Settings.txt\"). It is left as it is; point the"
              + " instrument at a library with its locator, or move that folder away and run this again.");
        return 0;
    }

    if (! maker.createDirectory())
        return refuse ("cannot create " + maker.getFullPathName());

    const auto partial = maker.getChildFile (".Quarn.installing");
    partial.deleteRecursively();

    if (! source.copyDirectoryTo (partial) || ! CorvaneSlicerAudioProcessor::holdsContentLibrary (partial))
    {
        partial.deleteRecursively();
        return refuse ("cannot copy the library into " + maker.getFullPathName());
    }

    if (target.exists() || ! partial.moveFileTo (target))
    {
        partial.deleteRecursively();
        return refuse ("cannot move the library into place at " + target.getFullPathName());
    }

    tell ("Starter content library installed in " + target.getFullPathName());
    return 0;
}
