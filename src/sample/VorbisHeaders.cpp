/*
 * Walks the first three packets of an Ogg stream and adds up the table entries that the codebooks
 * in the third declare, so that a file asking for too many is refused before the decoding library
 * reads it. CheckedStream stands between the library and the source: it searches the bytes of each
 * read for pages that begin a stream and has checkStreamAt follow each from there. The reason for
 * a refusal goes into a string shared with the stream's creator, and from then on reads give
 * nothing and seeks fail. Checks and reads use the same source, so its position is put back after
 * each check. Separately, otherAudioAt names other codecs by their first packet.
 */
#include "sample/VorbisHeaders.h"
#include "sample/WalkedChunks.h"

#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace corvane
{
namespace
{
    /** Reads a Vorbis packet's bits, least significant first; past the end it fails. */
    class BitReader
    {
    public:
        BitReader (const juce::uint8* d, size_t n) : data (d), bits ((juce::uint64) n * 8) {}

        /** The next n bits (n <= 32); -1 once the packet has fewer. */
        juce::int64 read (int n)
        {
            if (n == 0)
                return 0;

            // A read that fails leaves the position alone, so a shorter one after it can still
            // succeed: callers have to test each result they rely on.
            if (position + (juce::uint64) n > bits)
                return -1;

            juce::uint64 value = 0;

            // The first bit read becomes the lowest of the result. Four bits from position 6 take
            // the top two bits of byte 0 as result bits 0 and 1, then the low two of byte 1 as
            // bits 2 and 3.
            for (int i = 0; i < n; ++i, ++position)
                value |= (juce::uint64) ((data[position >> 3] >> (position & 7)) & 1) << i;

            return (juce::int64) value;
        }

        bool skip (juce::uint64 n)
        {
            if (position + n > bits)
                return false;

            position += n;
            return true;
        }

    private:
        const juce::uint8* data;
        const juce::uint64 bits;
        juce::uint64 position = 0;
    };

    // The bits needed to write v: 3 for 7, 4 for 8, none for 0.
    int bitsFor (juce::int64 v) noexcept
    {
        int n = 0;

        for (; v > 0; v >>= 1)
            ++n;

        return n;
    }

    /** base^exponent, or more than limit once it passes it. */
    juce::int64 powerUpTo (juce::int64 base, juce::int64 exponent, juce::int64 limit)
    {
        juce::int64 power = 1;

        // Stopping at the first power past the limit keeps the product from overflowing, however
        // large the exponent.
        for (juce::int64 i = 0; i < exponent && power <= limit; ++i)
            power *= base;

        return power;
    }

    /** The lookup values of a type 1 codebook: the largest v with v^dimensions <= entries. */
    juce::int64 latticeValues (juce::int64 entries, juce::int64 dimensions)
    {
        // The floating-point root can land just beside a whole number, so the two loops settle it
        // in integers. For 125 entries in 3 dimensions a root of 4.999 gives 4; 5^3 = 125 still
        // fits and raises it to 5, and 6^3 = 216 ends it.
        auto v = (juce::int64) std::floor (std::pow ((double) entries, 1.0 / (double) dimensions));

        while (v > 0 && powerUpTo (v, dimensions, entries) > entries)
            --v;

        while (powerUpTo (v + 1, dimensions, entries) <= entries)
            ++v;

        return v;
    }

    /** One Ogg page: its flags, stream, segment sizes and body. */
    struct Page
    {
        juce::uint8 flags = 0;
        juce::uint32 serial = 0;
        juce::uint8 lacing[255] {};
        int segments = 0;
        juce::MemoryBlock body;
        juce::int64 bytes = 0;      // of the whole page
    };

    // Takes the checksum so far and returns it carried on over data, so header and body can be
    // summed in two calls without being joined.
    juce::uint32 oggChecksum (juce::uint32 crc, const juce::uint8* data, size_t size) noexcept
    {
        static const auto table = []
        {
            std::array<juce::uint32, 256> t {};

            for (juce::uint32 i = 0; i < 256; ++i)
            {
                auto r = i << 24;

                for (int bit = 0; bit < 8; ++bit)
                    r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;

                t[i] = r;
            }

            return t;
        }();

        for (size_t i = 0; i < size; ++i)
            crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];

        return crc;
    }

    /** The page at position, as the Ogg library takes it: whole and with its checksum right. */
    bool readPage (juce::InputStream& in, juce::int64 position, Page& page)
    {
        juce::uint8 header[27 + 255];

        if (! readBytesAt (in, position, header, 27) || std::memcmp (header, "OggS", 4) != 0)
            return false;

        // The page is filled in before its checksum is known, so after a false return its fields
        // may be a mixture and must not be used.
        page.flags = header[5];
        page.serial = juce::ByteOrder::littleEndianInt (header + 14);
        page.segments = header[26];

        if (! readBytesAt (in, position + 27, header + 27, page.segments))
            return false;

        std::memcpy (page.lacing, header + 27, (size_t) page.segments);
        size_t bodyBytes = 0;

        for (int i = 0; i < page.segments; ++i)
            bodyBytes += page.lacing[i];

        page.body.setSize (bodyBytes);

        if (bodyBytes > 0 && ! readBytesAt (in, position + 27 + page.segments, page.body.getData(), (int) bodyBytes))
            return false;

        // The checksum is computed with its own four bytes as zero, so the stored value is taken
        // out before they are cleared.
        const auto stored = juce::ByteOrder::littleEndianInt (header + 22);
        std::memset (header + 22, 0, 4);
        const auto crc = oggChecksum (oggChecksum (0, header, (size_t) (27 + page.segments)),
                                      static_cast<const juce::uint8*> (page.body.getData()), bodyBytes);
        page.bytes = 27 + page.segments + (juce::int64) bodyBytes;
        return crc == stored;
    }

    /** Where the next "OggS" starts from position on; -1 when there is none. */
    juce::int64 nextCapture (juce::InputStream& in, juce::int64 position, juce::int64 end)
    {
        constexpr int blockBytes = 1 << 16;
        juce::HeapBlock<char> block (blockBytes);

        // Blocks overlap by three bytes so that a mark lying across two is found: one starting at
        // offset 65534 is cut off in this block, but sits whole at offset 1 of the next.
        for (; position + 4 <= end; position += blockBytes - 3)
        {
            const auto n = (int) juce::jmin ((juce::int64) blockBytes, end - position);

            if (! readBytesAt (in, position, block, n))
                return -1;

            const auto found = std::search (block.get(), block.get() + n, "OggS", "OggS" + 4);

            if (found != block.get() + n)
                return position + (found - block.get());
        }

        return -1;
    }
}

// Returns -1 when the packet is not a setup header. Where the packet ends early or makes no sense,
// the sum so far is returned, which includes the book being read.
juce::int64 VorbisHeaders::declaredEntries (const juce::uint8* packet, size_t size)
{
    BitReader r (packet, size);

    if (r.read (8) != 5)
        return -1;

    for (const char c : juce::String ("vorbis"))
        if (r.read (8) != (juce::int64) c)
            return -1;

    // A failed read gives -1, so the count becomes 0 and no book is read.
    const auto books = r.read (8) + 1;
    juce::int64 total = 0;

    for (juce::int64 book = 0; book < books; ++book)
    {
        if (r.read (24) != 0x564342)
            break;

        const auto dimensions = r.read (16);
        const auto entries = r.read (24);

        if (dimensions < 0 || entries < 0)
            break;

        // What the library allocates for the book before reading its entries.
        total += entries;

        // Leaving here also bounds the work: the loops over entries below never run for more than
        // maximumEntries.
        if (total > maximumEntries)
            return total;

        const auto ordered = r.read (1);

        if (ordered == 0)
        {
            const auto sparse = r.read (1);

            // Without the sparse flag each entry takes 5 bits. With it, each has a flag bit first
            // and the 5 bits follow only if that is set, so an unused entry takes a single bit.
            for (juce::int64 i = 0; i < entries; ++i)
                if (sparse <= 0 || r.read (1) > 0)
                    if (r.read (5) < 0)
                        return total;
        }
        else if (ordered == 1)
        {
            auto length = r.read (5) + 1;

            // Each turn reads how many entries share one length, in just enough bits for those
            // left: with 8 left the run takes 4 bits, and after a run of 3 the next takes 3. The
            // cap on length ends the loop even if the runs are all zero.
            for (juce::int64 i = 0; i < entries && length <= 33; ++length)
            {
                const auto run = r.read (bitsFor (entries - i));

                if (run < 0)
                    return total;

                i += run;
            }
        }
        else
        {
            break;
        }

        const auto lookup = r.read (4);

        if (lookup == 1 || lookup == 2)
        {
            r.read (32);
            r.read (32);
            const auto valueBits = r.read (4) + 1;
            r.read (1);
            // Type 1 stores one short list that all dimensions share, type 2 a value for each
            // dimension of each entry: 81 entries in 4 dimensions make 3 values or 324.
            const auto values = lookup == 1 ? latticeValues (entries, juce::jmax ((juce::int64) 1, dimensions))
                                            : entries * dimensions;
            total += values;

            // valueBits is 0 when its read failed. The values themselves don't matter here, only
            // that the next book starts after them.
            if (valueBits <= 0 || ! r.skip ((juce::uint64) (values * valueBits)))
                break;
        }
        else if (lookup != 0)
        {
            break;
        }
    }

    return total;
}

// Returns the reason to refuse the stream, or an empty string, also when no whole page that begins
// a stream lies at start. The position of `in` is the same afterwards.
juce::String VorbisHeaders::checkStreamAt (juce::InputStream& in, juce::int64 start)
{
    const auto restore = in.getPosition();
    const auto end = in.getTotalLength();
    juce::String why;
    Page page;

    if (readPage (in, start, page) && (page.flags & 0x02) != 0)
    {
        // The stream's packets as far as its third (the setup header); pages of other
        // streams between them are passed over, as the library passes them over.
        const auto serial = page.serial;
        juce::MemoryBlock packet;
        int packetsDone = 0;
        auto position = start;

        for (;;)
        {
            position += page.bytes;

            if (page.serial == serial)
            {
                const auto* bytes = static_cast<const juce::uint8*> (page.body.getData());
                size_t offset = 0;

                for (int i = 0; i < page.segments && packetsDone < 3; ++i)
                {
                    // A packet can run over several segments and pages: a size of 255 means it
                    // goes on, anything less ends it. 600 bytes come as 255, 255, 90, and 510 as
                    // 255, 255, 0.
                    packet.append (bytes + offset, page.lacing[i]);
                    offset += page.lacing[i];

                    if (page.lacing[i] == 255)
                        continue;

                    if (++packetsDone == 3
                         && declaredEntries (static_cast<const juce::uint8*> (packet.getData()), packet.getSize()) > maximumEntries)
                        why = "declares codebooks far larger than any encoder writes";

                    packet.reset();
                }

                // A header no encoder makes as large is not waited for.
                if (packetsDone >= 3 || packet.getSize() > (size_t) maximumEntries)
                    break;
            }

            // The next whole page with its checksum right, as the library finds it, within
            // a bounded amount of junk.
            const auto searchEnd = juce::jmin (end, position + maximumJunkBytes + 4);
            // The place right after the last page is tried first. Each later search starts one
            // byte past the failed candidate, so it moves on, while searchEnd stays fixed and the
            // junk limit does not slide along.
            auto next = position;

            while (next >= 0 && ! readPage (in, next, page))
                next = nextCapture (in, next + 1, searchEnd);

            if (next < 0)
                break;

            position = next;
        }
    }

    in.setPosition (restore);
    return why;
}

// Returns an empty string when the first packet has none of the marks below, or when the page is
// not the first of a stream.
juce::String VorbisHeaders::otherAudioAt (juce::InputStream& in)
{
    const auto start = in.getPosition();
    // Room for the fixed header, the most segment sizes a page can have, and the 8 bytes of the
    // longest mark compared below.
    juce::uint8 header[27 + 255 + 8];
    juce::String name;

    // The first packet of the page that begins the stream names its codec.
    if (readBytesAt (in, start, header, 27) && std::memcmp (header, "OggS", 4) == 0 && (header[5] & 0x02) != 0
         && readBytesAt (in, start + 27, header + 27, header[26] + 8))
    {
        const auto* packet = header + 27 + header[26];
        const auto is = [packet] (const char* mark) { return std::memcmp (packet, mark, std::strlen (mark)) == 0; };

        // The FLAC mark is written as two literals because the F would otherwise be read as
        // another hex digit of \x7f.
        if (is ("OpusHead")) name = "Opus audio";
        else if (is ("\x7f" "FLAC")) name = "FLAC audio in an Ogg file";
        else if (is ("Speex   ")) name = "Speex audio";
        else if (is ("\x80theora")) name = "Theora video";
    }

    in.setPosition (start);
    return name;
}

//==============================================================================
VorbisHeaders::CheckedStream::CheckedStream (std::unique_ptr<juce::InputStream> s, std::shared_ptr<juce::String> r)
    : source (std::move (s)), refusal (std::move (r)), position (source->getPosition())
{
}

VorbisHeaders::CheckedStream::~CheckedStream() = default;

bool VorbisHeaders::CheckedStream::setPosition (juce::int64 newPosition)
{
    if (refused() || ! source->setPosition (newPosition))
        return false;

    // Asked of the source rather than taken from the argument, since page positions are worked out
    // from where it really stands.
    position = source->getPosition();
    return true;
}

int VorbisHeaders::CheckedStream::read (void* destination, int maxBytes)
{
    if (refused() || maxBytes <= 0)
        return 0;

    const auto start = position;
    const auto got = source->read (destination, maxBytes);

    if (got <= 0)
        return got;

    // Has to be up to date before the checks below, because checkCapture sends the source back to
    // this position.
    position += got;

    // Every page that begins a stream is checked before the library sees a byte of it;
    // a page beginning in the last bytes read is read whole by the check itself.
    const auto* bytes = static_cast<const char*> (destination);
    const auto* const end = bytes + got;

    for (auto* p = bytes; (p = static_cast<const char*> (std::memchr (p, 'O', (size_t) (end - p)))) != nullptr; ++p)
    {
        // A mark may be cut off by the end of the read, so only the bytes present are compared. A
        // read ending in "Og" counts as a candidate, and the check then finds out from the source
        // whether a page is there.
        const auto available = (size_t) juce::jmin ((juce::int64) 6, (juce::int64) (end - p));

        if (std::memcmp (p, "OggS", juce::jmin ((size_t) 4, available)) != 0)
            continue;

        // Byte 5 of a page holds its flags; 2 marks the first page of a stream.
        if (available == 6 && (p[5] & 0x02) == 0)
            continue;

        if (! checkCapture (start + (p - bytes)))
            return 0;
    }

    return got;
}

bool VorbisHeaders::CheckedStream::checkCapture (juce::int64 pagePosition)
{
    // Each position is checked once, so going back over the same part of the file does not walk
    // its headers again.
    if (! checkedStarts.insert (pagePosition).second)
        return true;

    *refusal = checkStreamAt (*source, pagePosition);
    source->setPosition (position);
    return ! refused();
}
}
