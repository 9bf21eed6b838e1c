// A host's state blob restored, then saved and restored again, as a session is saved and
// reopened many times: whatever the instrument accepted once, it must read back what it
// wrote from it, as a host's session and as a preset, and never refuse its own state.

#include "FuzzTarget.h"

CORVANE_FUZZ_TARGET (state_round_trip)
{
    using namespace corvane::fuzz;
    auto& p = processor();

    p.setStateInformation (data, (int) size);
    dispatchPendingMessages();
    checkState (p);
    playNotes (p);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    require (p.state.getLastLoadProblem().isEmpty());
    dispatchPendingMessages();
    checkState (p);
    playNotes (p);

    // The same state as a preset: what a save writes, a load reads.
    const auto folder = workFolder().getChildFile ("Round Trip").getChildFile ("Trip");

    if (p.state.savePreset (folder))
        require (p.state.loadPresetInternal (folder.getChildFile ("Trip." + p.state.presetExtension), true));

    dispatchPendingMessages();
    checkState (p);
    return 0;
}
