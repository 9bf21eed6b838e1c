// "Settings.txt" of the content folder, which every construction of the instrument reads.

#include "FuzzTarget.h"

CORVANE_FUZZ_TARGET (settings)
{
    auto& p = corvane::fuzz::processor();
    corvane::fuzz::writeFile (p.state.contentFolder.getChildFile ("Settings.txt"), data, size);

    if (auto settings = p.state.loadSettingsFile())
        p.state.saveSettingsFile (settings.get());

    return 0;
}
