#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace corvane::test
{
/** A note event with its sample counted from the first block. */
struct TimedEvent
{
    bool on;
    int note;
    int velocity;
    juce::int64 sample;

    bool operator== (const TimedEvent& o) const
    {
        return on == o.on && note == o.note && velocity == o.velocity && sample == o.sample;
    }
};

inline std::ostream& operator<< (std::ostream& os, const TimedEvent& e)
{
    return os << (e.on ? "on " : "off ") << e.note << " v" << e.velocity << " @" << e.sample;
}

/** Appends the note events of one block, offset by the block's first sample. */
inline void collect (const juce::MidiBuffer& midi, juce::int64 blockStart, std::vector<TimedEvent>& into)
{
    for (const auto m : midi)
    {
        const auto msg = m.getMessage();

        if (msg.isNoteOnOrOff())
            into.push_back ({ msg.isNoteOn(), msg.getNoteNumber(), (int) msg.getVelocity(), blockStart + m.samplePosition });
    }
}

inline juce::AudioPlayHead::CurrentPositionInfo positionAt (double bpm, bool playing = false, juce::int64 time = 0)
{
    juce::AudioPlayHead::CurrentPositionInfo info;
    info.bpm = bpm;
    info.isPlaying = playing;
    info.timeInSamples = time;
    return info;
}
}
