// The host's state blob, as a session file hands it to the plug-in: restored into the real
// instrument, whose registered samples reach the embedded sample decoder, then saved again.

#include "FuzzTarget.h"

CORVANE_FUZZ_TARGET (host_state)
{
    auto& p = corvane::fuzz::processor();

    p.setStateInformation (data, (int) size);
    corvane::fuzz::checkState (p);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    corvane::fuzz::dispatchPendingMessages();
    return 0;
}
