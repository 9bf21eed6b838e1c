#include "sample/WavChunks.h"
#include "sample/AudioDecoding.h"

#include <cstring>

namespace corvane
{
namespace
{
    using Bytes = const juce::uint8*;

    juce::uint32 read32 (Bytes p) noexcept  { return juce::ByteOrder::littleEndianInt (p); }
    juce::uint16 read16 (Bytes p) noexcept  { return juce::ByteOrder::littleEndianShort (p); }
    juce::uint64 read64 (Bytes p) noexcept  { return juce::ByteOrder::littleEndianInt64 (p); }
    bool isId (Bytes p, const char* id) noexcept    { return std::memcmp (p, id, 4) == 0; }

    void write16 (juce::uint8* p, juce::uint16 v) noexcept
    {
        p[0] = (juce::uint8) v;
        p[1] = (juce::uint8) (v >> 8);
    }

    void write32 (juce::uint8* p, juce::uint32 v) noexcept
    {
        write16 (p, (juce::uint16) v);
        write16 (p + 2, (juce::uint16) (v >> 16));
    }

    /** Reads n bytes at position; false when the stream holds fewer. */
    bool readAt (juce::InputStream& in, juce::int64 position, void* destination, int n)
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

    // The sub-formats of an extensible format chunk that the framework reads: its GUID's
    // first four bytes say PCM (1) or float (3); the rest is one of these.
    constexpr juce::uint8 standardSubFormat[12]  = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    constexpr juce::uint8 ambisonicSubFormat[12] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };

    constexpr int plainFormatBytes = 16;
    constexpr int extensibleFormatBytes = 40;
    constexpr int loopChunkHeaderBytes = 36;
    constexpr int loopRecordBytes = 24;

    const juce::String unreadableFormat ("uses a sample format this instrument cannot read");

    /** The format chunk reduced to its plain form, or why it is refused. */
    struct Format
    {
        juce::uint8 plain[plainFormatBytes] {};
        juce::String refusal;
    };

    Format readFormat (Bytes chunk, juce::uint32 length)
    {
        Format f;

        if (length < (juce::uint32) plainFormatBytes)
        {
            f.refusal = unreadableFormat;
            return f;
        }

        std::memcpy (f.plain, chunk, plainFormatBytes);
        const auto tag = read16 (chunk);
        const auto channels = read16 (chunk + 2);

        if (channels == 0 || channels > maximumAudioChannels)
        {
            // A speaker mask naming fewer speakers than a huge channel count also makes the
            // framework number the rest past its channel types.
            f.refusal = "has an unusable channel count";
            return f;
        }

        juce::uint16 plainTag = tag;

        if (tag == 0xfffe)
        {
            // The speaker mask says which speaker each channel feeds; the instrument plays the
            // first two as left and right whatever it says, so the plain form drops it.
            Bytes guid = chunk + 24;

            if (length < (juce::uint32) extensibleFormatBytes)
                plainTag = 0;
            else if (std::memcmp (guid + 4, standardSubFormat, sizeof (standardSubFormat)) == 0)
                plainTag = (juce::uint16) read32 (guid);
            else if (std::memcmp (guid + 4, ambisonicSubFormat, sizeof (ambisonicSubFormat)) == 0)
                plainTag = read32 (guid) == 1 ? 1 : 0;
            else
                plainTag = 0;
        }

        if (plainTag != 1 && plainTag != 3)
        {
            f.refusal = unreadableFormat;
            return f;
        }

        write16 (f.plain, plainTag);
        return f;
    }

    /** The stream the framework's reader is given: the header made by the walk, then the
        sample data read from the walked stream as far as it goes, and nothing after it. */
    class WalkedStream  : public juce::InputStream
    {
    public:
        WalkedStream (const juce::MemoryBlock& headerToShow, std::unique_ptr<juce::InputStream> walked,
                      juce::int64 dataStartInWalked, juce::int64 dataLength)
            : header (headerToShow), source (std::move (walked)), sourceDataStart (dataStartInWalked),
              total ((juce::int64) header.getSize() + dataLength)
        {
        }

        juce::int64 getTotalLength() override      { return total; }
        bool isExhausted() override                 { return position >= total; }
        juce::int64 getPosition() override          { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = juce::jlimit ((juce::int64) 0, total, newPosition);
            return true;
        }

        int read (void* destination, int maxBytes) override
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

        const juce::MemoryBlock header;

    private:
        std::unique_ptr<juce::InputStream> source;
        const juce::int64 sourceDataStart, total;
        juce::int64 position = 0;
    };

    void putId (juce::MemoryOutputStream& out, const char* id)     { out.write (id, 4); }
}

WavChunks WavChunks::walk (juce::InputStream& in)
{
    WavChunks w;
    const auto start = in.getPosition();
    const auto bytesThere = in.getTotalLength() - start;

    juce::uint8 riff[12];

    if (bytesThere < 12 || ! readAt (in, start, riff, 12) || ! isId (riff + 8, "WAVE"))
        return w;

    const auto refuse = [&w] (const juce::String& why)
    {
        w.kind = Kind::refused;
        w.refusal = why;
        return w;
    };

    // Chunks are looked for inside the RIFF chunk, as the framework does; the data chunk is
    // read as far as the bytes go.
    juce::int64 position = 12;
    juce::int64 chunksEnd = 0;
    juce::int64 rf64DataBytes = -1;

    if (isId (riff, "RIFF"))
    {
        chunksEnd = 8 + (juce::int64) read32 (riff + 4);
    }
    else if (isId (riff, "RF64"))
    {
        // Its sizes are in the "ds64" chunk that must come first.
        juce::uint8 ds64[8 + 16];

        if (! readAt (in, start + position, ds64, (int) sizeof (ds64)) || ! isId (ds64, "ds64") || read32 (ds64 + 4) < 28)
            return w;

        const auto riffBytes = read64 (ds64 + 8);
        const auto length = read32 (ds64 + 4);
        chunksEnd = 8 + (juce::int64) juce::jmin (riffBytes, (juce::uint64) bytesThere);
        rf64DataBytes = (juce::int64) juce::jmin (read64 (ds64 + 16), (juce::uint64) 1 << 62);
        position += 8 + (juce::int64) length + (length & 1);
    }
    else
    {
        return w;
    }

    chunksEnd = juce::jmin (chunksEnd, bytesThere);

    bool haveFormat = false, haveData = false, haveLoop = false, ranPastTheEnd = false;
    juce::int64 declaredDataBytes = 0;
    Format format;
    juce::MemoryBlock loop;

    while (position + 8 <= chunksEnd)
    {
        juce::uint8 chunk[8];

        if (! readAt (in, start + position, chunk, 8))
            break;

        const auto length = read32 (chunk + 4);
        const auto body = position + 8;
        const auto bytesLeft = bytesThere - body;

        if (isId (chunk, "data"))
        {
            const auto declared = rf64DataBytes > 0 ? rf64DataBytes : (juce::int64) length;

            if (! haveData)
            {
                haveData = true;
                w.dataStart = body;
                declaredDataBytes = declared;
                w.dataBytes = juce::jmin (declared, bytesLeft);
            }

            if (declared > bytesLeft)
                break;

            position = body + declared + (declared & 1);
            continue;
        }

        if ((juce::int64) length > bytesLeft)
        {
            // Nothing after a chunk that runs past the end can be found; if the data came
            // before it, it is simply cut out.
            ranPastTheEnd = true;
            break;
        }

        if (isId (chunk, "fmt ") && ! haveFormat)
        {
            juce::uint8 bytes[extensibleFormatBytes] {};
            const auto n = (int) juce::jmin (length, (juce::uint32) extensibleFormatBytes);

            if (! readAt (in, start + body, bytes, n))
                break;

            format = readFormat (bytes, length);

            if (format.refusal.isNotEmpty())
                return refuse (format.refusal);

            haveFormat = true;
        }
        else if (isId (chunk, "smpl") && ! haveLoop && length >= (juce::uint32) loopChunkHeaderBytes)
        {
            // Only the first loop is read; a chunk counting more loops than its bytes hold is
            // cut out whole.
            juce::uint8 bytes[loopChunkHeaderBytes + loopRecordBytes] {};
            const auto n = (int) juce::jmin (length, (juce::uint32) sizeof (bytes));

            if (! readAt (in, start + body, bytes, n))
                break;

            const auto loops = read32 (bytes + 28);

            if ((juce::uint64) loops * loopRecordBytes <= (juce::uint64) (length - loopChunkHeaderBytes))
            {
                const auto kept = juce::jmin (loops, (juce::uint32) 1);
                write32 (bytes + 28, kept);
                write32 (bytes + 32, 0);     // no sampler data follows
                loop.replaceAll (bytes, (size_t) (loopChunkHeaderBytes + loopRecordBytes * (int) kept));
                haveLoop = true;
            }
        }

        position = body + (juce::int64) length + (length & 1);
    }

    if (! haveFormat || ! haveData)
        return refuse (ranPastTheEnd ? "declares a chunk longer than the data holds" : "holds no audio");

    if (w.dataBytes <= 0)
        return refuse ("holds no audio");

    // The header is a plain RIFF file's: its sizes must fit 32 bits (far more than the
    // longest loop the instrument reads).
    declaredDataBytes = juce::jmin (declaredDataBytes, (juce::int64) 0xfffff000);
    w.dataBytes = juce::jmin (w.dataBytes, declaredDataBytes);

    juce::MemoryOutputStream header (w.header, false);
    const auto loopBytes = (int) loop.getSize();
    const auto headerBytes = 12 + 8 + plainFormatBytes + (haveLoop ? 8 + loopBytes : 0) + 8;

    putId (header, "RIFF");
    header.writeInt ((int) (juce::uint32) (headerBytes - 8 + declaredDataBytes));
    putId (header, "WAVE");
    putId (header, "fmt ");
    header.writeInt (plainFormatBytes);
    header.write (format.plain, plainFormatBytes);

    if (haveLoop)
    {
        putId (header, "smpl");
        header.writeInt (loopBytes);
        header.write (loop.getData(), loop.getSize());
    }

    putId (header, "data");
    header.writeInt ((int) (juce::uint32) declaredDataBytes);
    header.flush();
    jassert ((int) w.header.getSize() == headerBytes);

    w.dataStart += start;
    w.kind = Kind::usable;
    return w;
}

std::unique_ptr<juce::AudioFormatReader> WavChunks::createReader (std::unique_ptr<juce::InputStream> walkedStream) const
{
    if (kind != Kind::usable || walkedStream == nullptr)
        return {};

    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (
        wav.createReaderFor (new WalkedStream (header, std::move (walkedStream), dataStart, dataBytes), true));
}

juce::int64 WavChunks::dataStartOf (const juce::AudioFormatReader& reader)
{
    if (auto* walked = dynamic_cast<const WalkedStream*> (reader.input))
        return (juce::int64) walked->header.getSize();

    return -1;
}
}
