// An audio file dropped as the loop. The first byte picks the file's extension, which picks
// the decoder; the rest is the file.

#include "FuzzTarget.h"

CORVANE_FUZZ_TARGET (audio_file)
{
    if (size < 1)
        return 0;

    static const char* const extensions[] = { "wav", "aiff", "flac", "ogg", "mp3" };
    const auto extension = extensions[data[0] % std::size (extensions)];

    auto& p = corvane::fuzz::processor();
    const auto file = corvane::fuzz::writeFile (corvane::fuzz::workFolder().getChildFile (juce::String ("Dropped 120 BPM.") + extension),
                                                data + 1, size - 1);

    p.getLoop().loadSound (file, false, false);
    corvane::fuzz::dispatchPendingMessages();
    corvane::fuzz::playNotes (p);
    return 0;
}
