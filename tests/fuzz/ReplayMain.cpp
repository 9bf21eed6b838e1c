// Runs the fuzz target over every file given, or every file in the folders given,
// so that the corpus is exercised by the ordinary test run without a fuzzing engine.
#include <juce_core/juce_core.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    int count = 0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::File f (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        juce::Array<juce::File> files;

        if (f.isDirectory())
            files = f.findChildFiles (juce::File::findFiles, true);
        else
            files.add (f);

        for (auto& file : files)
        {
            juce::MemoryBlock bytes;
            if (! file.loadFileAsData (bytes))
                continue;

            LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
            ++count;
        }
    }

    std::printf ("replayed %d inputs\n", count);
    return count > 0 ? 0 : 1;
}
