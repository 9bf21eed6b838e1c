#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>

/** Where a synthesiser that takes events close together must split its block anyway.

    Before every note-on: taken together with an event a few frames before it, a note
    would start at that event, early by up to the minimum sub-block and by more or less
    as the host's calls happen to fall; split there, it starts on its own sample.

    Before a note-off that follows its own key's note-on, at an earlier sample, by fewer
    frames than the minimum sub-block: taken together the two would start and end the
    note at once, and a note lifted soon after it began would not be heard at all; split
    there, it sounds for the time between.

    Audio thread.
*/
class NoteSplits
{
public:
    explicit NoteSplits (int minimumSubBlock) noexcept : minimum (minimumSubBlock)   { startNewBlock(); }

    /** Forgets the note-ons of the last block. */
    void startNewBlock() noexcept   { startedAt.fill (-1); }

    /** Called for every event of the block in order: whether the block must be split
        before this one. */
    bool mustSplitBefore (const juce::MidiMessageMetadata& event) noexcept
    {
        if (event.numBytes < 3)
            return false;

        const auto status = event.data[0] & 0xf0;
        const auto key = (size_t) (event.data[1] & 0x7f);
        const bool on = status == 0x90 && event.data[2] > 0;
        const bool off = status == 0x80 || (status == 0x90 && event.data[2] == 0);

        if (on)
        {
            startedAt[key] = event.samplePosition;
            return true;
        }

        const auto start = startedAt[key];
        return off && start >= 0 && event.samplePosition > start && event.samplePosition - start < minimum;
    }

private:
    int minimum;
    std::array<int, 128> startedAt;
};
