#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
/** The codebooks an Ogg Vorbis stream declares, checked before the Vorbis library reads them.

    The library allocates, and fills, what each codebook of a setup header declares before it
    has read that codebook's entries: a codebook of lengths given in runs says eight million
    entries in twelve bytes, so a setup header of a kilobyte made it take 650 MB, of three
    kilobytes 2 GB (and crash where it could not have them). Every encoder's codebooks together
    hold a few tens of thousands of entries; so the headers of every logical stream are read
    here, bounded by the bytes really there, and a stream whose codebooks declare more than
    a generous bound is refused.

    Any thread.
*/
struct VorbisHeaders
{
    /** Why the stream (read from its current position) is refused, to follow "it ", or
        nothing when its codebooks are within bounds or it holds no Vorbis setup header. */
    static juce::String check (juce::InputStream&);

    /** The most codebook entries (and lookup values) a stream's setup header may declare. */
    static constexpr juce::int64 maximumEntries = 1 << 20;

    /** The entries and lookup values the codebooks of a setup packet declare, as far as the
        packet holds whole codebooks; -1 when it is no Vorbis setup packet. */
    static juce::int64 declaredEntries (const juce::uint8* packet, size_t size);
};
}
