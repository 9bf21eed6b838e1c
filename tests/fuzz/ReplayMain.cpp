// Runs each fuzz target over its corpus without a fuzzing engine, so that the ordinary test
// run exercises every corpus. Each argument is a folder whose subfolders are named after the
// targets (every file in tests/fuzz/corpus/preset goes through the target "preset"), or one
// target's folder or file given as NAME=PATH. With --write-seeds FOLDER it writes the seed
// corpora instead.

#include "FuzzTarget.h"
#include "SeedCorpus.h"

namespace
{
int replay (const std::string& name, const juce::File& where)
{
    const auto target = corvane::fuzz::targets().find (name);

    if (target == corvane::fuzz::targets().end())
    {
        std::printf ("no fuzz target named %s\n", name.c_str());
        return -1;
    }

    juce::Array<juce::File> files;

    if (where.isDirectory())
        files = where.findChildFiles (juce::File::findFiles, true);
    else
        files.add (where);

    files.sort();
    int count = 0;

    for (auto& file : files)
    {
        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes))
            continue;

        target->second (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
        ++count;
    }

    std::printf ("%s: replayed %d inputs\n", name.c_str(), count);
    return count;
}
}

int main (int argc, char** argv)
{
    if (argc == 3 && juce::String (argv[1]) == "--write-seeds")
    {
        corvane::fuzz::writeSeedCorpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        corvane::fuzz::shutDown();
        return 0;
    }

    bool allFound = argc > 1;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        const auto cwd = juce::File::getCurrentWorkingDirectory();

        if (argument.contains ("="))
        {
            allFound &= replay (argument.upToFirstOccurrenceOf ("=", false, false).toStdString(),
                                cwd.getChildFile (argument.fromFirstOccurrenceOf ("=", false, false))) > 0;
            continue;
        }

        // Every target must have a corpus, and every corpus a target.
        const auto folder = cwd.getChildFile (argument);

        for (auto& [name, entry] : corvane::fuzz::targets())
            allFound &= replay (name, folder.getChildFile (name)) > 0;

        for (auto& sub : folder.findChildFiles (juce::File::findDirectories, false))
            allFound &= corvane::fuzz::targets().count (sub.getFileName().toStdString()) > 0;
    }

    corvane::fuzz::shutDown();
    return allFound ? 0 : 1;
}
