#include "sample/WalkedChunks.h"

#include <cstring>

namespace corvane
{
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
                            juce::int64 dataStartInWalked, juce::int64 dataLength)
    : header (headerToShow), source (std::move (walked)), sourceDataStart (dataStartInWalked),
      total ((juce::int64) header.getSize() + dataLength)
{
}

bool WalkedStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit ((juce::int64) 0, total, newPosition);
    return true;
}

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

    if (done < maxBytes && position < total
         && source->setPosition (sourceDataStart + position - headerSize))
    {
        const auto n = (int) juce::jmin ((juce::int64) (maxBytes - done), total - position);
        const auto got = source->read (out + done, n);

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

    return std::unique_ptr<juce::AudioFormatReader> (
        format.createReaderFor (new WalkedStream (header, std::move (walkedStream), dataStart, dataBytes), true));
}

void WalkedChunks::accept (juce::int64 walkStart)
{
    dataStart += walkStart;
    kind = Kind::usable;
}

juce::String WalkedChunks::refusalAfterWalk (const juce::String& formatRefusal, bool foundFormatAndData,
                                             bool ranPastTheEnd, juce::int64 dataBytesThere)
{
    if (formatRefusal.isNotEmpty())
        return formatRefusal;

    if (! foundFormatAndData)
        return ranPastTheEnd ? "declares a chunk longer than the data holds" : "holds no audio";

    return dataBytesThere > 0 ? juce::String() : "holds no audio";
}

bool WalkedChunks::ChunkHeader::is (const char* name) const noexcept
{
    return std::memcmp (id, name, 4) == 0;
}

bool WalkedChunks::walkChunks (juce::InputStream& in, juce::int64 start, juce::int64 position, juce::int64 chunksEnd,
                               bool bigEndian, const char* dataId,
                               const std::function<std::optional<juce::int64> (const ChunkHeader&)>& visit)
{
    const auto bytesThere = in.getTotalLength() - start;

    while (position + 8 <= chunksEnd)
    {
        juce::uint8 header[8];

        if (! readBytesAt (in, start + position, header, 8))
            return false;

        ChunkHeader chunk;
        std::memcpy (chunk.id, header, 4);
        chunk.length = bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4);
        chunk.body = position + 8;
        chunk.bytesLeft = bytesThere - chunk.body;
        const bool isData = chunk.is (dataId);

        // Nothing after a chunk that runs past the end can be found; if the sample data came
        // before it, it is simply cut out.
        if (! isData && (juce::int64) chunk.length > chunk.bytesLeft)
            return true;

        const auto bodyBytes = visit (chunk);

        if (! bodyBytes.has_value() || *bodyBytes > chunk.bytesLeft)
            return false;

        position = chunk.body + *bodyBytes + (*bodyBytes & 1);
    }

    return false;
}
}
