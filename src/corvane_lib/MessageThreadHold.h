#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

namespace corvane
{
/** Holds the message thread for the length of a host call made on another thread.

    The Linux VST3 wrapper runs the framework's message thread on a thread of its own
    until a host's run loop takes over (while an editor is open); meanwhile the host
    constructs the plug-in and restores sessions from its UI thread. The processor's timers
    and async callbacks would then run on a half-built or half-restored state. A host call
    that builds or replaces what the message thread touches holds it with this.

    Holds nothing on the message thread itself, under any other wrapper (their hosts call
    in on the message thread) or without a message manager.

    Threads: the host's UI thread; never the audio thread or a worker the message thread
    may wait for.
*/
class MessageThreadHold
{
public:
    explicit MessageThreadHold (juce::AudioProcessor::WrapperType);

private:
    std::optional<juce::MessageManagerLock> lock;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
};
}
