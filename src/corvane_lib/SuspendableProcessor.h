#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

namespace corvane
{
/** The framework processor with a suspension that several parties share.

    The framework's suspend flag is a switch: whoever clears it resumes processing for
    everybody, so a noise sample finishing its load would let blocks run while the
    preset's loop is still rewriting its slices, and an inner slice edit would resume
    processing in the middle of an outer one. Here processing stays suspended while any
    holder holds it:
    - an owner (a preset load, an export) holds it or not, by its own address: holding
      twice is holding once, and letting go of what it does not hold changes nothing;
    - a ScopedSuspension brackets one change; brackets nest and are counted.
    Only when no owner holds it and no bracket is open does processing resume.

    Threads: any thread but the audio thread. Every change happens under the callback
    lock, which the framework holds around each block, so a block never starts half way
    through a change of the holders.
*/
class SuspendableProcessor  : public juce::AudioProcessor
{
public:
    using juce::AudioProcessor::AudioProcessor;

    /** The owner holds processing suspended (true) or lets go of it (false). */
    void holdSuspended (const void* owner, bool shouldHold);
    bool isHeldSuspendedBy (const void* owner) const;

    /** Suspends processing for its lifetime; a null processor does nothing. */
    class ScopedSuspension
    {
    public:
        explicit ScopedSuspension (SuspendableProcessor* processor);
        ~ScopedSuspension();

    private:
        SuspendableProcessor* const processor;
        JUCE_DECLARE_NON_COPYABLE (ScopedSuspension)
    };

    /** The framework's switch would override every holder: use the two forms above. */
    void suspendProcessing (bool) = delete;

protected:
    /** Runs on the thread that resumes processing, under the callback lock, just before
        processing resumes: no block can run, so work left for the first block (a preset
        load's effect resets) can be done here instead of in that block's period. */
    virtual void aboutToResume() {}

private:
    void openBracket();
    void closeBracket();
    void applySuspension();

    static constexpr int maximumOwners = 32;
    std::array<const void*, maximumOwners> owners {};
    int openBrackets = 0;
};
}
