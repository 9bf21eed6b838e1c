/*
 * Steps through a file's chunks, then shows a framework reader a substitute header followed by the
 * sample data that was found. walkChunks hands chunk headers to a format's callback, which notes
 * where the data lies. refusalAfterWalk turns the outcome into a reason or an empty string, accept
 * marks the walk usable, and createReader, which gives nothing before that, wraps the stream in a
 * WalkedStream. That stream keeps its own position across header and data, and seeks the source
 * before each data read.
 */
#include "sample/WalkedChunks.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace corvane
{
// Loops because a stream may return fewer bytes than asked for in one read. On false, the
// destination may already be partly filled.
bool readBytesAt (juce::InputStream& in, juce::int64 position, void* destination, int n)
{
    if (! in.setPosition (position))
        return false;

    int done = 0;

    while (done < n)
    {
        const auto got = in.read (static_cast<char*> (destination) + done, n - done);

        if (got <= 0)
            return false;

        done += got;
    }

    return true;
}

WalkedStream::WalkedStream (const juce::MemoryBlock& headerToShow, std::unique_ptr<juce::InputStream> walked,
                            juce::int64 dataStartInWalked, juce::int64 dataLength, bool narrowDoubles,
                            bool bigEndianDoubles)
    : header (headerToShow), source (std::move (walked)), sourceDataStart (dataStartInWalked),
      total ((juce::int64) header.getSize() + dataLength), narrowsDoubles (narrowDoubles), bigEndian (bigEndianDoubles)
{
}

// Works in whole floats, then copies out the part asked for. For dataPosition 6 and 5 bytes, first
// is 1, skip 2 and count 2: 16 bytes of doubles are read from offset 8, and 5 bytes are copied
// from the third byte of the floats.
int WalkedStream::readNarrowed (char* destination, juce::int64 dataPosition, int bytes)
{
    // The whole floats that cover the bytes asked for, from the doubles at twice the offset.
    const auto first = dataPosition / 4;
    const auto skip = (int) (dataPosition % 4);
    // Bounds both buffers and keeps count * 8 well within an int. A larger request comes back
    // short, and the caller reads on from there.
    bytes = juce::jmin (bytes, 1 << 20);
    const auto count = (skip + bytes + 3) / 4;
    juce::HeapBlock<juce::uint8> doubles ((size_t) count * 8);

    if (! source->setPosition (sourceDataStart + first * 8))
        return 0;

    int got = 0;

    while (got < count * 8)
    {
        const auto n = source->read (doubles.get() + got, count * 8 - got);

        if (n <= 0)
            break;

        got += n;
    }

    // A double cut off by the end of the source is dropped.
    const auto whole = got / 8;
    juce::HeapBlock<juce::uint8> floats ((size_t) juce::jmax (1, whole) * 4);

    for (int i = 0; i < whole; ++i)
    {
        const auto bits = bigEndian ? juce::ByteOrder::bigEndianInt64 (doubles.get() + 8 * i)
                                    : juce::ByteOrder::littleEndianInt64 (doubles.get() + 8 * i);
        double value;
        std::memcpy (&value, &bits, sizeof (value));
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        // Clamped first, as converting a finite double beyond float's range is undefined.
        // Infinities and NaNs are cast as they are.
        const auto narrowed = std::isfinite (value) ? (float) juce::jlimit (-largest, largest, value) : (float) value;
        juce::uint32 narrowedBits;
        std::memcpy (&narrowedBits, &narrowed, sizeof (narrowedBits));

        for (int b = 0; b < 4; ++b)
            floats[4 * i + b] = (juce::uint8) (narrowedBits >> (8 * (bigEndian ? 3 - b : b)));
    }

    // With no whole double read, whole * 4 - skip can be negative; the limit makes that 0 bytes.
    const auto available = juce::jlimit (0, bytes, whole * 4 - skip);
    std::memcpy (destination, floats.get() + skip, (size_t) available);
    return available;
}

// Out-of-range positions are clamped, so this succeeds even past the end. The source isn't moved
// until the next data read.
bool WalkedStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit ((juce::int64) 0, total, newPosition);
    return true;
}

// One call can span header and data: with a 44-byte header, position 40 and 10 bytes wanted, 4
// come from the header and 6 from the data.
int WalkedStream::read (void* destination, int maxBytes)
{
    auto* out = static_cast<char*> (destination);
    const auto headerSize = (juce::int64) header.getSize();
    int done = 0;

    if (maxBytes <= 0)
        return 0;

    if (position < headerSize)
    {
        const auto n = (int) juce::jmin ((juce::int64) maxBytes, headerSize - position);
        std::memcpy (out, static_cast<const char*> (header.getData()) + position, (size_t) n);
        position += n;
        done += n;
    }

    if (done < maxBytes && position < total)
    {
        const auto n = (int) juce::jmin ((juce::int64) (maxBytes - done), total - position);
        const auto got = narrowsDoubles ? readNarrowed (out + done, position - headerSize, n)
                                        : source->setPosition (sourceDataStart + position - headerSize) ? source->read (out + done, n) : 0;

        // A failed data read adds nothing, so header bytes already copied are still reported.
        if (got > 0)
        {
            position += got;
            done += got;
        }
    }

    return done;
}

std::unique_ptr<juce::AudioFormatReader> WalkedChunks::createReader (juce::AudioFormat& format,
                                                                     std::unique_ptr<juce::InputStream> walkedStream) const
{
    if (kind != Kind::usable || walkedStream == nullptr)
        return {};

    // The final true has the framework delete the stream if it can't open it; otherwise the reader
    // owns it.
    return std::unique_ptr<juce::AudioFormatReader> (
        format.createReaderFor (new WalkedStream (header, std::move (walkedStream), dataStart, dataBytes, narrowsDoubles,
                                                                   bigEndianDoubles), true));
}

// Until here dataStart counts from the walk's start. Calling this twice would add the offset
// twice.
void WalkedChunks::accept (juce::int64 walkStart)
{
    dataStart += walkStart;
    kind = Kind::usable;
}

juce::String WalkedChunks::refusalAfterWalk (const juce::String& formatRefusal, bool foundFormatAndData,
                                             WalkEnd end, juce::int64 dataBytesFound)
{
    // Comes first, as a refused format can stop the walk before the data is found, and would
    // otherwise be reported as holding no audio.
    if (formatRefusal.isNotEmpty())
        return formatRefusal;

    // How the walk ended matters just here: a bad chunk after format and data were found does not
    // refuse the file.
    if (! foundFormatAndData)
    {
        switch (end)
        {
            case WalkEnd::ranPastTheEnd:    return "declares a chunk longer than the data holds";
            case WalkEnd::tooManyChunks:    return "has more chunks before its audio than this instrument reads";
            case WalkEnd::done:             break;
        }

        return "holds no audio";
    }

    return dataBytesFound > 0 ? juce::String() : "holds no audio";
}

juce::int64 WalkedChunks::dataBytesThere (juce::int64 declared, juce::int64 bytesLeft) noexcept
{
    if (declared == 0 || declared == 0xffffffff)
        return juce::jmax ((juce::int64) 0, bytesLeft);

    // The inner jmax keeps the upper limit from falling below 0. With 1000 declared and 600 left,
    // the result is 600.
    return juce::jlimit ((juce::int64) 0, juce::jmax ((juce::int64) 0, bytesLeft), declared);
}

juce::String WalkedChunks::unreadableSamples (const juce::String& what)
{
    return "holds " + what + ", a format this instrument does not read";
}

bool WalkedChunks::ChunkHeader::is (const char* name) const noexcept
{
    return std::memcmp (id, name, 4) == 0;
}

// Positions count from start, which is added when reading. chunksEnd must not exceed the bytes
// there, or a header could be read past the block's filled part.
WalkedChunks::WalkEnd WalkedChunks::walkChunks (juce::InputStream& in, juce::int64 start, juce::int64 position, juce::int64 chunksEnd,
                                                bool bigEndian, const char* dataId,
                                                const std::function<std::optional<juce::int64> (const ChunkHeader&)>& visit)
{
    const auto bytesThere = in.getTotalLength() - start;
    bool dataFound = false;
    int chunks = 0, emptyChunks = 0;

    // Headers are read a block at a time: thousands of empty chunks lie in a few blocks.
    constexpr int blockBytes = 1 << 16;
    juce::HeapBlock<juce::uint8> block ((size_t) blockBytes);
    juce::int64 blockStart = 0;
    int blockLength = 0;

    // No file a program writes holds more than a few dozen chunks with anything in them;
    // gigabytes of zeros after a header read as empty chunks, 8 bytes each, and would keep
    // the walk busy for minutes.
    while (position + 8 <= (dataFound ? chunksEnd : bytesThere))
    {
        if (chunks >= maximumChunks || emptyChunks >= maximumEmptyChunks)
            return WalkEnd::tooManyChunks;

        // Refills when the 8 header bytes aren't all in the block; blockLength 0 forces this the
        // first time round.
        if (position < blockStart || position + 8 > blockStart + blockLength)
        {
            blockStart = position;
            blockLength = (int) juce::jmin ((juce::int64) blockBytes, bytesThere - position);

            if (! readBytesAt (in, start + blockStart, block.get(), blockLength))
                return WalkEnd::done;
        }

        const auto* header = block.get() + (position - blockStart);
        ChunkHeader chunk;
        std::memcpy (chunk.id, header, 4);
        chunk.length = bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4);
        chunk.body = position + 8;
        chunk.bytesLeft = bytesThere - chunk.body;
        const bool isData = chunk.is (dataId);
        // From the next pass on, chunksEnd bounds the loop instead of bytesThere.
        dataFound = dataFound || isData;
        ++(chunk.length == 0 ? emptyChunks : chunks);

        // Nothing after a chunk that runs past the end can be found; if the sample data came
        // before it, it is simply cut out.
        if (! isData && (juce::int64) chunk.length > chunk.bytesLeft)
            return WalkEnd::ranPastTheEnd;

        // The callback's length is used rather than the header's, as an RF64 data chunk's real
        // size can exceed 32 bits.
        const auto bodyBytes = visit (chunk);

        if (! bodyBytes.has_value() || *bodyBytes > chunk.bytesLeft)
            return WalkEnd::done;

        // An odd body has a pad byte: 5 bytes at 20 put the next header at 26.
        position = chunk.body + *bodyBytes + (*bodyBytes & 1);
    }

    return WalkEnd::done;
}
}
