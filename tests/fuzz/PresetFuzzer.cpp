// A preset file as users share them, loaded into the real instrument.

#include "FuzzTarget.h"

CORVANE_FUZZ_TARGET (preset)
{
    auto& p = corvane::fuzz::processor();
    const auto file = corvane::fuzz::writeFile (corvane::fuzz::workFolder().getChildFile ("Bank/Shared." + p.state.presetExtension),
                                                data, size);

    p.state.loadPresetInternal (file, false);
    corvane::fuzz::checkState (p);
    corvane::fuzz::dispatchPendingMessages();
    return 0;
}
