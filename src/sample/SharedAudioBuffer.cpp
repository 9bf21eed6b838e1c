/*
 * Publishing swaps the current pointer under a spin lock and moves the replaced buffer to a
 * retired list. The list is swept at once when set runs on the message thread, and a 250 ms timer
 * repeats the sweep until the list is empty.
 */
#include "sample/SharedAudioBuffer.h"

namespace corvane
{
SharedAudioBuffer::~SharedAudioBuffer()
{
    // Stopped before the members go, since the callback uses the list and its lock.
    stopTimer();
}

SharedAudioBuffer::Ptr SharedAudioBuffer::get() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (currentLock);
    return current;
}

SharedAudioBuffer::Snapshot SharedAudioBuffer::getSnapshot() const noexcept
{
    // One lock covers both copies, so a ratio is never paired with another buffer's audio.
    const juce::SpinLock::ScopedLockType sl (currentLock);
    return { current, currentTimeRatio };
}

int SharedAudioBuffer::getNumSamples() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (currentLock);
    return current != nullptr ? current->getNumSamples() : 0;
}

void SharedAudioBuffer::set (std::unique_ptr<Buffer> newBuffer, double timeRatio)
{
    set (Ptr (newBuffer.release()), timeRatio);   // the control block is allocated here, not by readers
}

void SharedAudioBuffer::set (Ptr replacement, double timeRatio)
{
    {
        const juce::SpinLock::ScopedLockType sl (currentLock);
        // From here replacement holds the old buffer, which is null on a first publication.
        std::swap (current, replacement);
        currentTimeRatio = timeRatio;
    }

    if (replacement == nullptr)
        return;

    {
        const juce::ScopedLock sl (retiredLock);
        retired.push_back (std::move (replacement));
    }

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
    {
        if (mm->isThisTheMessageThread())
            collectGarbage();

        // A reader may still hold what was just retired: look again later.
        if (getNumRetired() > 0)
            startTimer (250);
    }
}

void SharedAudioBuffer::collectGarbage()
{
    // Declared outside the locked scope, so the buffers are freed after retiredLock is released
    // and set calls don't wait on deallocation.
    std::vector<Ptr> toFree;

    {
        const juce::ScopedLock sl (retiredLock);

        for (auto it = retired.begin(); it != retired.end();)
        {
            // Only the release list holds it, and no reader can reach it again.
            if (it->use_count() == 1)
            {
                toFree.push_back (std::move (*it));
                it = retired.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
}

int SharedAudioBuffer::getNumRetired() const
{
    const juce::ScopedLock sl (retiredLock);
    return (int) retired.size();
}

void SharedAudioBuffer::timerCallback()
{
    collectGarbage();

    if (getNumRetired() == 0)
        stopTimer();
}
}
