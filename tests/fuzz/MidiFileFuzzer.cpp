// A MIDI file dropped on a pattern editor: imported into a slice or a drum pattern (the
// first byte picks which), then exported again as the drag-out would.

#include "FuzzTarget.h"

CORVANE_FUZZ_TARGET (midi_file)
{
    if (size < 1)
        return 0;

    auto& p = corvane::fuzz::processor();
    SequenceData& pattern = (data[0] & 1) != 0 ? static_cast<SequenceData&> (p.drumPatterns[0])
                                               : static_cast<SequenceData&> (p.slicePatterns[0]);
    const auto file = corvane::fuzz::writeFile (corvane::fuzz::workFolder().getChildFile ("Dropped.mid"), data + 1, size - 1);

    pattern.updateFromMidiFile (file);

    juce::MidiFile exported;
    exported.setTicksPerQuarterNote (960);
    exported.addTrack (pattern.getAsMidiMessageSequence());
    juce::MemoryOutputStream out;
    exported.writeTo (out);
    corvane::fuzz::dispatchPendingMessages();
    return 0;
}
