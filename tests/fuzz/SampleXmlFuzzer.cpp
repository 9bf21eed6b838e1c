// A loop's XML side file, as a preset folder carries it or a user drops it, read into the
// instrument's loop; what it restores is then played.

#include "FuzzTarget.h"

CORVANE_FUZZ_TARGET (sample_xml)
{
    auto& p = corvane::fuzz::processor();
    auto& loop = p.getLoop();
    const auto file = corvane::fuzz::writeFile (corvane::fuzz::workFolder().getChildFile ("Shared.quarnLoop"), data, size);

    loop.loadSoundFromXMLFile (file, false, false);
    corvane::fuzz::dispatchPendingMessages();

    if (auto audio = loop.unstretchedAudio.get())
        corvane::fuzz::require (audio->getNumChannels() == 2 && audio->getNumSamples() == loop.lengthInSamples);

    corvane::fuzz::playNotes (p);
    return 0;
}
