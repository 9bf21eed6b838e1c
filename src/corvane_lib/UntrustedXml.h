#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace corvane
{
/** How big the fields of a saved document may be: what the instrument can use, with room
    to spare. A name or text longer than its limit is read cut to it; lists, elements and
    fields far beyond any limit are refused with the document, with a message saying which.
    Everything the instrument writes stays within these limits (see fitText). */
namespace limits
{
    /** Names that become file or folder names: "preset", "bank", "FileName". */
    constexpr int maximumNameLength = 255;
    /** Any other text or number attribute ("Author", a string parameter, "Key"). */
    constexpr int maximumTextLength = 1024;
    /** The raw text of any one field but the embedded audio. Bigger is no field this
        instrument wrote, and is refused before the document is parsed. */
    constexpr int maximumRawFieldBytes = 1 << 20;
    /** A document's bytes outside its embedded audio: thirteen patterns full of notes
        take about 6 MB. Checked before a file is read whole or any document parsed. */
    constexpr juce::int64 maximumBytesWithoutAudio = (juce::int64) 8 << 20;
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

/** text cut to at most maximumCharacters characters (a field the instrument writes must
    read back whole). */
juce::String fitText (const juce::String& text, int maximumCharacters = limits::maximumTextLength);

/** current with separator and addition appended when the whole fits within
    maximumCharacters; otherwise current, unchanged. */
juce::String appendFitting (const juce::String& current, const juce::String& separator,
                            const juce::String& addition, int maximumCharacters = limits::maximumTextLength);

/** Reads XML that came from outside the instrument: a host's state, presets and loop
    files users share, the settings and library-location files.

    JUCE's parser trusts its input: it reads invalid UTF-8 past the end of its buffer and
    honours DTDs, whose external entities read other files into the document. So the text
    is checked first, and refused when it is not valid UTF-8 (or holds a NUL), names a
    DOCTYPE or declares entities, or when a field is far bigger than the limits above
    (names and texts a little too long are cut to them instead). The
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

    /** Checks the raw text of a document before it is parsed, a piece at a time: no field
        but the embedded audio above limits::maximumRawFieldBytes, no more than
        limits::maximumBytesWithoutAudio outside the audio. */
    class RawScanner
    {
    public:
        /** Feeds the next piece; false once the document is refused (see error). */
        bool feed (const char* data, size_t size) noexcept;
        const juce::String& getError() const noexcept     { return error; }

    private:
        enum class State { text, open, bang, comment, cdata, instruction, skipToClose, tag, value };

        void refuse (const juce::String&);
        bool nameIs (const char*) const noexcept;

        State state = State::text;
        char quote = 0;
        char tail[3] {};            // the last bytes seen, for the ends of comments and CDATA
        char name[32] {};           // the start of the attribute name being read
        int nameLength = 0;
        bool inName = false, valueIsAudio = false;
        juce::int64 valueBytes = 0, bytesWithoutAudio = 0;
        juce::String error;
    };

    /** Checks a parsed document against the limits and cuts names and texts longer than
        theirs; empty when the document can be used, or why not. */
    static juce::String boundFields (juce::XmlElement& root);
};
}
