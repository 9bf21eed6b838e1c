#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace corvane
{
/** How big the fields of a saved document may be: what the instrument can use, with room
    to spare. Anything bigger is refused as a whole, with a message saying which field. */
namespace limits
{
    /** Names that become file or folder names: "preset", "bank", "FileName". */
    constexpr int maximumNameLength = 255;
    /** Any other text or number attribute ("Author", a string parameter, "Key"). */
    constexpr int maximumTextLength = 1024;
    /** Notes of one pattern ("Notes", a MIDI file). */
    constexpr int maximumNotesPerPattern = 8192;
    /** Slice points of one loop (onset analysis finds at most one per 30 ms of 120 s). */
    constexpr int maximumSlicePoints = 8192;
    /** Slice records of one loop, eight values each ("SliceData"). */
    constexpr int maximumSliceRecords = 128;
    /** Elements of one document (the state has about thirty). */
    constexpr int maximumElements = 1024;

    /** Files holding a whole state (presets, beat starters, loop side files). */
    constexpr juce::int64 maximumStateFileBytes = (juce::int64) 1 << 30;
    /** Small text files ("Settings.txt", the library-location file). */
    constexpr juce::int64 maximumSettingsFileBytes = (juce::int64) 1 << 20;
}

/** Reads XML that came from outside the instrument: a host's state, presets and loop
    files users share, the settings and library-location files.

    JUCE's parser trusts its input: it reads invalid UTF-8 past the end of its buffer and
    honours DTDs, whose external entities read other files into the document. So the text
    is checked first, and refused when it is not valid UTF-8 (or holds a NUL), names a
    DOCTYPE or declares entities, or when a field is bigger than the limits above. The
    parser only ever sees the text itself, never a file, so nothing outside the document
    is read whatever it says.

    Any thread; no shared state.
*/
class UntrustedXml
{
public:
    struct Parsed
    {
        std::unique_ptr<juce::XmlElement> element;     // none when refused
        juce::String error;                            // why, for the user
    };

    /** Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF,
        no sequence cut short. */
    static bool isValidUtf8 (const char* data, size_t size) noexcept;

    /** Parses size bytes of UTF-8 text (a leading byte-order mark is skipped). */
    static Parsed parseText (const void* data, size_t size);

    /** Reads and parses a whole file of at most maximumBytes. */
    static Parsed parseFile (const juce::File& file, juce::int64 maximumBytes);

    /** Checks a parsed document's fields against the limits; empty when they all fit. */
    static juce::String findOversizedField (const juce::XmlElement& root);
};
}
