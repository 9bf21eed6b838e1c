#pragma once

#include <juce_core/juce_core.h>
#include <optional>

/** One note of a pattern, laid out in beats.

    What `note` means depends on the pattern: the slice key of a slice pattern, the lane row
    of a drum pattern, the MIDI note of a bass pattern, the pattern slot of the playlist.

    The text form (stored in presets and host state) is eight fields joined by ",":
    note, start, length, velocity, pan, reverse, glide, id.
*/
struct Note
{
    int note = 60;
    float start = 0.0f;          // beats from the pattern's beginning
    float length = 0.0f;         // beats
    float velocity = 0.75f;      // 0..1
    float pan = 0.5f;            // 0..1, 0.5 centre
    bool reverse = false;        // stored with the note; no player reads it
    bool glide = false;          // a bass glide note
    juce::int64 id = 0;          // identifier shared with the note grid

    /** The last beat a note may reach. Written to a MIDI file at 960 ticks per beat it
        stays below 2^28 ticks, the most a MIDI file's time can say, so every pattern
        exports to a file that reads back. */
    static constexpr float maximumBeats = 262144.0f;

    /** The keys (rows, slots) a note read from text may have: far beyond the note grid's
        rows and the MIDI keys, and small enough that no offset a player adds overflows. */
    static constexpr int lowestKey = -1024, highestKey = 1024;

    /** The identifiers a note read from text may have, -maximumId to maximumId: more notes
        than any session ever makes, and so far below the counter's limit that counting on
        from the largest never overflows. */
    static constexpr juce::int64 maximumId = (juce::int64) 1 << 62;

    /** The eight-field text of the note. */
    juce::String toString() const;

    /** Reads a note written by toString(). Missing trailing fields keep the default note's
        values; numbers that are not finite or lie outside their range are made safe (a key
        within lowestKey..highestKey, no negative start or length, no end past maximumBeats,
        velocity and pan within 0..1, an identifier within -maximumId..maximumId). A piece whose first field
        is not an integer is refused. */
    static std::optional<Note> fromString (const juce::String& text);

    bool operator== (const Note& other) const noexcept;
    bool operator!= (const Note& other) const noexcept   { return ! operator== (other); }
};
