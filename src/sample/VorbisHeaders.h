#pragma once

#include <juce_core/juce_core.h>
#include <memory>
#include <set>

namespace corvane
{
/** The codebooks an Ogg Vorbis stream declares, checked before the Vorbis library reads them.

    The library allocates, and fills, what each codebook of a setup header declares before it
    has read that codebook's entries: a codebook of lengths given in runs says eight million
    entries in twelve bytes, so a setup header of a kilobyte made it take 650 MB, of three
    kilobytes 2 GB (and crash where it could not have them). Every encoder's codebooks together
    hold a few tens of thousands of entries; so a stream whose codebooks declare more than a
    generous bound is refused.

    The library reads a stream's headers only after the page that begins the stream, and
    looks for each next header page within 64 KB of where it is. So the library reads the file
    through a CheckedStream, which looks at every page that begins a stream as the library
    meets it (past junk, in a later link of a chained file): it reads that stream's headers
    itself first, bounded by the bytes really there and by a generous amount of junk between
    pages, and refuses the file before the library sees the page when its codebooks are too
    big. Nothing else of the file is read for the check, however long it is.

    Any thread.
*/
struct VorbisHeaders
{
    /** What the Vorbis library reads a file through (see above). Once it has refused the
        file it reads nothing more, and refusal (shared with whoever opened it) says why, to
        follow "it ". */
    class CheckedStream  : public juce::InputStream
    {
    public:
        CheckedStream (std::unique_ptr<juce::InputStream> source, std::shared_ptr<juce::String> refusal);
        ~CheckedStream() override;

        juce::int64 getTotalLength() override       { return source->getTotalLength(); }
        bool isExhausted() override                 { return refused() || source->isExhausted(); }
        juce::int64 getPosition() override          { return position; }
        bool setPosition (juce::int64 newPosition) override;
        int read (void* destination, int maxBytes) override;

    private:
        bool refused() const                        { return refusal->isNotEmpty(); }
        /** Checks a page that may begin at position, once; false when it refuses the file. */
        bool checkCapture (juce::int64 position);

        const std::unique_ptr<juce::InputStream> source;
        const std::shared_ptr<juce::String> refusal;
        juce::int64 position = 0;
        std::set<juce::int64> checkedStarts;        // pages the check has looked at
    };

    /** Why the stream whose first page lies at position is refused, to follow "it ", or
        nothing when its codebooks are within bounds, or there is no whole page beginning a
        stream there. The stream's position is left where it was. */
    static juce::String checkStreamAt (juce::InputStream&, juce::int64 position);

    /** The audio of an Ogg file whose first stream is no Vorbis stream, as the user knows
        it ("Opus audio"), from its first page at the stream's position (left where it was);
        nothing for a Vorbis stream, or where no such page is there. */
    static juce::String otherAudioAt (juce::InputStream&);

    /** The most codebook entries (and lookup values) a stream's setup header may declare. */
    static constexpr juce::int64 maximumEntries = 1 << 20;

    /** The most bytes between two of a stream's header pages that are looked through: far
        more than the library's 64 KB. */
    static constexpr juce::int64 maximumJunkBytes = 1 << 20;

    /** The entries and lookup values the codebooks of a setup packet declare, as far as the
        packet holds whole codebooks; -1 when it is no Vorbis setup packet. */
    static juce::int64 declaredEntries (const juce::uint8* packet, size_t size);
};
}
