#include "sample/WavChunks.h"
#include "sample/AudioDecoding.h"
#include "sample/Sample.h"
#include "sample/WalkedChunks.h"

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

    // The sub-formats of an extensible format chunk that the framework reads: its GUID's
    // first four bytes say PCM (1) or float (3); the rest is one of these.
    constexpr juce::uint8 standardSubFormat[12]  = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    constexpr juce::uint8 ambisonicSubFormat[12] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };

    constexpr int plainFormatBytes = 16;
    constexpr int extensibleFormatBytes = 40;
    constexpr int loopChunkHeaderBytes = 36;
    constexpr int loopRecordBytes = 24;

    const juce::String unreadableFormat ("uses a sample format this instrument cannot read");

    /** The samples of a format tag the framework does not read, as the user knows them. */
    juce::String encodingName (juce::uint16 tag)
    {
        switch (tag)
        {
            case 0x0002: return "Microsoft ADPCM samples";
            case 0x0006: return "A-law samples";
            case 0x0007: return juce::String (juce::CharPointer_UTF8 ("\xc2\xb5-law samples"));
            case 0x0011: return "IMA ADPCM samples";
            case 0x0031: return "GSM 6.10 samples";
            case 0x0050: return "MPEG audio";
            case 0x0055: return "MP3 audio";
            case 0x674f: case 0x6750: case 0x6751:
            case 0x676f: case 0x6770: case 0x6771: return "Ogg Vorbis audio";
            default:     return "samples of WAV encoding 0x" + juce::String::toHexString ((int) tag).paddedLeft ('0', 4);
        }
    }

    /** The format chunk reduced to its plain form, or why it is refused. */
    struct Format
    {
        juce::uint8 plain[plainFormatBytes] {};
        int bytesPerFrame = 0;          // of the file's sample data
        bool doubles = false;           // 64-bit floats, shown as 32-bit ones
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
        const auto rate = read32 (chunk + 4);
        const auto bits = read16 (chunk + 14);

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

            // The GUID's first field is the format tag whole: one with bits above the tag's
            // 16 names no format at all, and is not the PCM or float its low bits say.
            if (length < (juce::uint32) extensibleFormatBytes || read32 (guid) > 0xffff)
                plainTag = 0;
            else if (std::memcmp (guid + 4, standardSubFormat, sizeof (standardSubFormat)) == 0)
                plainTag = (juce::uint16) read32 (guid);
            else if (std::memcmp (guid + 4, ambisonicSubFormat, sizeof (ambisonicSubFormat)) == 0)
                plainTag = read32 (guid) == 1 ? 1 : 0;
            else
                plainTag = 0;

            if (plainTag == 0)
            {
                f.refusal = WalkedChunks::unreadableSamples ("samples of an unknown WAV encoding");
                return f;
            }
        }

        if (plainTag != 1 && plainTag != 3)
        {
            f.refusal = WalkedChunks::unreadableSamples (encodingName (plainTag));
            return f;
        }

        // Integers of a size between whole bytes (20-bit recorders, 12-bit samplers) lie in
        // the bytes that hold them, at the top, the bits below zero: read as that many bytes,
        // as other programs read them, where the frame size says so (packed samples are not).
        const auto containerBits = (juce::uint16) ((bits + 7) / 8 * 8);
        const auto inWholeBytes = plainTag == 1 && bits > 8 && bits < 32 && read16 (chunk + 12) == channels * containerBits / 8;
        const auto shownBits = inWholeBytes ? containerBits : bits;

        // The sizes the framework's reader converts, and 64-bit floats, which are shown to it
        // as the 32-bit floats nearest to them.
        const bool readableSize = plainTag == 3 ? (bits == 32 || bits == 64) : (shownBits == 8 || shownBits == 16 || shownBits == 24 || shownBits == 32);

        if (! readableSize)
        {
            f.refusal = WalkedChunks::unreadableSamples (juce::String (bits) + (plainTag == 3 ? "-bit float samples" : "-bit integer samples"));
            return f;
        }

        if (rate < Sample::minimumSampleRate || rate > Sample::maximumSampleRate)
        {
            f.refusal = "has an unusable sample rate (" + juce::String (rate) + " Hz)";
            return f;
        }

        f.bytesPerFrame = channels * shownBits / 8;
        f.doubles = bits == 64;
        write16 (f.plain, plainTag);

        if (shownBits != bits)
        {
            write32 (f.plain + 8, rate * (juce::uint32) f.bytesPerFrame);
            write16 (f.plain + 12, (juce::uint16) f.bytesPerFrame);
            write16 (f.plain + 14, shownBits);
        }

        if (f.doubles)
        {
            write32 (f.plain + 8, rate * channels * 4u);
            write16 (f.plain + 12, (juce::uint16) (channels * 4));
            write16 (f.plain + 14, 32);
        }

        return f;
    }

    void putId (juce::MemoryOutputStream& out, const char* id)     { out.write (id, 4); }
}

WavChunks WavChunks::walk (juce::InputStream& in)
{
    WavChunks w;
    const auto start = in.getPosition();
    const auto bytesThere = in.getTotalLength() - start;

    juce::uint8 riff[12];

    if (bytesThere < 12 || ! readBytesAt (in, start, riff, 12) || ! isId (riff + 8, "WAVE"))
        return w;

    // Chunks are looked for inside the RIFF chunk, as the framework does (on to the end of the
    // file until the data chunk is found); the data chunk is read as far as the bytes go.
    juce::int64 position = 12;
    juce::int64 chunksEnd = 0;
    juce::int64 rf64DataBytes = -1;

    if (isId (riff, "RIFF"))
    {
        chunksEnd = 8 + (juce::int64) read32 (riff + 4);
    }
    else if (isId (riff, "RF64") || isId (riff, "BW64"))
    {
        // Its sizes are in the "ds64" chunk that must come first ("BW64" is the same form
        // under the broadcast standard's name).
        juce::uint8 ds64[8 + 16];

        if (! readBytesAt (in, start + position, ds64, (int) sizeof (ds64)) || ! isId (ds64, "ds64") || read32 (ds64 + 4) < 28)
            return w;

        const auto riffBytes = read64 (ds64 + 8);
        const auto length = read32 (ds64 + 4);
        chunksEnd = 8 + (juce::int64) juce::jmin (riffBytes, (juce::uint64) bytesThere);
        rf64DataBytes = (juce::int64) juce::jmin (read64 (ds64 + 16), (juce::uint64) 1 << 62);
        position += 8 + (juce::int64) length + (length & 1);
    }
    else if (isId (riff, "RIFX"))
    {
        // Every number of it big-endian, which the framework's reader does not read.
        return refused (w, unreadableSamples ("big-endian (RIFX) WAV samples"));
    }
    else
    {
        return w;
    }

    chunksEnd = juce::jmin (chunksEnd, bytesThere);

    bool haveFormat = false, haveData = false, haveLoop = false;
    Format format;
    juce::MemoryBlock loop;

    const auto walkEnd = walkChunks (in, start, position, chunksEnd, false, "data",
                                           [&] (const ChunkHeader& chunk) -> std::optional<juce::int64>
    {
        if (chunk.is ("data"))
        {
            // An RF64 file's own data size is in its "ds64" chunk; where that says 0, the data
            // chunk's own size (0xffffffff) stands.
            const auto declared = rf64DataBytes > 0 ? rf64DataBytes : (juce::int64) chunk.length;
            const auto there = dataBytesThere (declared, chunk.bytesLeft);

            if (! haveData)
            {
                haveData = true;
                w.dataStart = chunk.body;
                w.dataBytes = there;
            }

            return juce::jmax (declared, there);
        }

        if (chunk.is ("fmt ") && ! haveFormat)
        {
            juce::uint8 bytes[extensibleFormatBytes] {};
            const auto n = (int) juce::jmin (chunk.length, (juce::uint32) extensibleFormatBytes);

            if (! readBytesAt (in, start + chunk.body, bytes, n))
                return std::nullopt;

            format = readFormat (bytes, chunk.length);

            if (format.refusal.isNotEmpty())
            {
                const auto tag = read16 (bytes);
                w.holdsMpegAudio = tag == 0x0050 || tag == 0x0055;
                return std::nullopt;
            }

            haveFormat = true;
        }
        else if (chunk.is ("smpl") && ! haveLoop && chunk.length >= (juce::uint32) loopChunkHeaderBytes)
        {
            // Only the first loop is read; a chunk counting more loops than its bytes hold is
            // cut out whole.
            juce::uint8 bytes[loopChunkHeaderBytes + loopRecordBytes] {};
            const auto n = (int) juce::jmin (chunk.length, (juce::uint32) sizeof (bytes));

            if (! readBytesAt (in, start + chunk.body, bytes, n))
                return std::nullopt;

            const auto loops = read32 (bytes + 28);

            if ((juce::uint64) loops * loopRecordBytes <= (juce::uint64) (chunk.length - loopChunkHeaderBytes))
            {
                const auto kept = juce::jmin (loops, (juce::uint32) 1);
                write32 (bytes + 28, kept);
                write32 (bytes + 32, 0);     // no sampler data follows
                loop.replaceAll (bytes, (size_t) (loopChunkHeaderBytes + loopRecordBytes * (int) kept));
                haveLoop = true;
            }
        }

        return (juce::int64) chunk.length;
    });

    // The reader is shown the whole frames really there, whatever the data chunk declares.
    if (haveFormat)
        w.dataBytes -= w.dataBytes % format.bytesPerFrame;

    if (const auto why = refusalAfterWalk (format.refusal, haveFormat && haveData, walkEnd, w.dataBytes); why.isNotEmpty())
        return refused (w, why);

    // The header is a plain RIFF file's: its sizes must fit 32 bits (far more than the
    // longest loop the instrument reads).
    w.narrowsDoubles = format.doubles;
    const auto shownFrameBytes = (juce::int64) (format.doubles ? format.bytesPerFrame / 2 : format.bytesPerFrame);
    const auto dataBytesShown = juce::jmin ((format.doubles ? w.dataBytes / 2 : w.dataBytes),
                                            (juce::int64) 0xfffff000 / shownFrameBytes * shownFrameBytes);
    w.dataBytes = dataBytesShown;

    juce::MemoryOutputStream header (w.header, false);
    const auto loopBytes = (int) loop.getSize();
    const auto headerBytes = 12 + 8 + plainFormatBytes + (haveLoop ? 8 + loopBytes : 0) + 8;

    putId (header, "RIFF");
    header.writeInt ((int) (juce::uint32) (headerBytes - 8 + dataBytesShown));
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
    header.writeInt ((int) (juce::uint32) dataBytesShown);
    header.flush();
    jassert ((int) w.header.getSize() == headerBytes);

    w.accept (start);
    return w;
}

juce::int64 WavChunks::dataStartOf (const juce::AudioFormatReader& reader)
{
    // An AIFF reader reads a walked stream too, but its samples are not a WAV file's.
    if (auto* walked = dynamic_cast<const WalkedStream*> (reader.input); walked != nullptr && reader.getFormatName() == "WAV file")
        return (juce::int64) walked->header.getSize();

    return -1;
}
}
