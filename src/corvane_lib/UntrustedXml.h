#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>
#include <vector>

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

    /** The largest audio file one sample embeds: 120 s of 32-bit stereo at 384 kHz, the
        longest and fastest a sample holds, plus room for the file's header. */
    constexpr juce::int64 maximumEmbeddedAudioBytes = (juce::int64) (120 * 384000) * 2 * 4 + (1 << 20);
    /** Its text in a document: the byte count, a dot and one character per six bits. A
        larger "AudioBuffer" is refused while the raw text is scanned. */
    constexpr juce::int64 maximumAudioFieldBytes = 16 + (maximumEmbeddedAudioBytes * 8 + 5) / 6;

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

    The embedded audio ("AudioBuffer", nearly all of a large document) never goes through
    the framework's parser, which cannot be stopped and held three copies of it: the scan
    lifts each such value out, the rest of the document is parsed, and the values are put
    back. Everything that takes time on a large document looks at shouldStop (when given)
    and ends early when it turns true, so a load can always be stopped within a moment.

    Any thread; no shared state.
*/
class UntrustedXml
{
public:
    /** True when the work should end early. */
    using StopCheck = std::function<bool()>;

    struct Parsed
    {
        std::unique_ptr<juce::XmlElement> element;     // none when refused or stopped
        juce::String error;                            // why, for the user
        bool stopped = false;                          // shouldStop ended it early
    };

    /** Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF,
        no sequence cut short. */
    static bool isValidUtf8 (const char* data, size_t size) noexcept;

    /** Parses size bytes of UTF-8 text (a leading byte-order mark is skipped). */
    static Parsed parseText (const void* data, size_t size, const StopCheck& shouldStop = {});

    /** Reads and parses a whole file of at most maximumBytes. Only a regular file is read
        (see openRegularFile): a pipe or a device is refused at once. */
    static Parsed parseFile (const juce::File& file, juce::int64 maximumBytes, const StopCheck& shouldStop = {});

    /** Checks the raw text of a document before it is parsed, a piece at a time: no field
        but the embedded audio above limits::maximumRawFieldBytes, no embedded audio above
        limits::maximumAudioFieldBytes, no more than limits::maximumBytesWithoutAudio
        outside the audio. Notes where each embedded audio value lies. */
    class RawScanner
    {
    public:
        /** Feeds the next piece; false once the document is refused (see error). */
        bool feed (const char* data, size_t size) noexcept;
        const juce::String& getError() const noexcept     { return error; }

        /** One "AudioBuffer" value: its bytes from start to end (offsets into everything
            fed), and whether they are plain text an attribute holds as it is (printable
            ASCII, no '&' or '<'). */
        struct AudioValue
        {
            juce::int64 start = 0, end = -1;
            bool plain = true;
        };

        /** The audio values met so far; the last has end -1 while it is still open. */
        const std::vector<AudioValue>& getAudioValues() const noexcept     { return audioValues; }

        /** True once the first element has closed: a document cut short ends before that,
            and the framework's parser takes one cut inside its opening tag as whole. */
        bool hasRootClosed() const noexcept                                 { return rootClosed; }
        /** True when the first element has opened but not closed: the document was cut. */
        bool endsInsideRoot() const noexcept                                { return rootOpened && ! rootClosed; }

    private:
        enum class State { text, open, bang, comment, cdata, instruction, skipToClose, tag, value };

        void refuse (const juce::String&);
        void closeElement() noexcept;
        bool nameIs (const char*) const noexcept;

        State state = State::text;
        char quote = 0;
        char tail[3] {};            // the last bytes seen, for the ends of comments and CDATA
        char name[32] {};           // the start of the attribute name being read
        int nameLength = 0;
        bool inName = false, valueIsAudio = false;
        bool closingTag = false, rootOpened = false, rootClosed = false;
        int depth = 0;              // elements open
        juce::int64 valueBytes = 0, bytesWithoutAudio = 0;
        juce::int64 fed = 0;
        std::vector<AudioValue> audioValues;
        juce::String error;
    };

    /** Checks a parsed document against the limits and cuts names and texts longer than
        theirs; empty when the document can be used, or why not. */
    static juce::String boundFields (juce::XmlElement& root);
};
}
