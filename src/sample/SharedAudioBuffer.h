#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <memory>
#include <vector>

namespace corvane
{
/** One audio buffer that the audio thread, workers and the message thread read while
    another thread may replace it.

    Readers take a reference with get() and keep it for as long as they use the samples
    (an audio block, a whole analysis): the buffer they hold is never freed or changed
    under them. A replaced buffer is kept in a release list and freed on the message
    thread once no reader holds it any more, so a reader dropping its reference (the
    audio thread at the end of a block) never frees memory.

    Threads: get() on any thread, the audio thread included (no allocation, no waiting
    beyond a pointer swap); set() and reset() on any thread but the audio thread.
    A buffer once published is never written again: make a new one to change audio.
*/
class SharedAudioBuffer  : private juce::Timer
{
public:
    using Buffer = juce::AudioBuffer<float>;
    using Ptr = std::shared_ptr<const Buffer>;

    /** A buffer and the time ratio it was published with, read together. */
    struct Snapshot
    {
        Ptr audio;
        double timeRatio = 1.0;
    };

    SharedAudioBuffer() = default;
    ~SharedAudioBuffer() override;

    /** The current buffer, or none. */
    Ptr get() const noexcept;
    /** The current buffer with its time ratio. */
    Snapshot getSnapshot() const noexcept;

    bool hasAudio() const noexcept                  { return get() != nullptr; }
    explicit operator bool() const noexcept         { return hasAudio(); }

    /** Samples per channel of the current buffer, 0 when there is none. */
    int getNumSamples() const noexcept;

    /** Publishes a new buffer (or none); the old one is freed once nobody reads it.
        timeRatio is its length over the length of the audio it was made from (a stretched
        copy's ratio; 1 for audio that is not stretched), handed out with it. */
    void set (std::unique_ptr<Buffer> newBuffer, double timeRatio = 1.0);
    /** Publishes a buffer that is already shared (published before, and so never written
        again), as set does. */
    void set (Ptr newBuffer, double timeRatio = 1.0);
    void reset()                                    { set (Ptr()); }

    /** Frees the replaced buffers that no reader holds any more. Message thread. */
    void collectGarbage();

    /** Number of replaced buffers still waiting to be freed (for tests). */
    int getNumRetired() const;

private:
    void timerCallback() override;

    mutable juce::SpinLock currentLock;     // held only to copy or swap the pointer
    Ptr current;
    double currentTimeRatio = 1.0;

    mutable juce::CriticalSection retiredLock;  // never taken by the audio thread
    std::vector<Ptr> retired;

    JUCE_DECLARE_NON_COPYABLE (SharedAudioBuffer)
};
}
