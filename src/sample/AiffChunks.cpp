#include "sample/AiffChunks.h"
#include "sample/AudioDecoding.h"
#include "sample/Sample.h"
#include "sample/WalkedChunks.h"

#include <cstring>

namespace corvane
{
namespace
{
    using Bytes = const juce::uint8*;

    juce::uint32 read32 (Bytes p) noexcept  { return juce::ByteOrder::bigEndianInt (p); }
    juce::uint16 read16 (Bytes p) noexcept  { return juce::ByteOrder::bigEndianShort (p); }
    bool isId (Bytes p, const char* id) noexcept    { return std::memcmp (p, id, 4) == 0; }

    // Channels, frames, bits and the sample rate; then, when the chunk is long enough to
    // hold it, the compression type.
    constexpr int commonBytes = 18;
    constexpr int compressionBytes = 4;
    constexpr int soundHeaderBytes = 8;     // the offset to the first frame, and a block size

    const juce::String unreadableFormat ("uses a sample format this instrument cannot read");

    /** The samples of a compression type the framework does not read, as the user knows them. */
    juce::String compressionName (Bytes type)
    {
        if (isId (type, "ulaw") || isId (type, "ULAW"))  return juce::String (juce::CharPointer_UTF8 ("\xc2\xb5-law samples"));
        if (isId (type, "alaw") || isId (type, "ALAW"))  return "A-law samples";
        if (isId (type, "ima4"))                          return "IMA ADPCM samples";

        juce::String name;

        for (int i = 0; i < 4; ++i)
            name += type[i] >= 0x20 && type[i] < 0x7f ? juce::String::charToString ((juce::juce_wchar) type[i])
                                                     : "\\x" + juce::String::toHexString ((int) type[i]).paddedLeft ('0', 2);

        return "AIFC \"" + name + "\" samples";
    }

    /** The sample rate as the framework's reader reads the format chunk's 80-bit number: 0
        where it reads none. */
    juce::uint32 sampleRateOf (Bytes extended)
    {
        const int exponentHigh = extended[0];

        if ((exponentHigh & 0x80) != 0 || exponentHigh <= 0x3f || exponentHigh > 0x40 || (exponentHigh == 0x40 && extended[1] > 0x1c))
            return 0;

        return read32 (extended + 2) >> (16414 - read16 (extended));
    }

    /** The format chunk, its compression type made one of the framework's own names, or why
        it is refused. Only an AIFC file's format chunk names a compression type: a plain AIFF
        file's holds uncompressed samples whatever follows its common fields. */
    struct Format
    {
        juce::uint8 common[commonBytes] {};
        const char* compression = "NONE";
        int bytesPerFrame = 0;          // of the file's sample data
        bool doubles = false;           // 64-bit floats, shown as 32-bit ones
        juce::String refusal;
    };

    Format readFormat (Bytes chunk, juce::uint32 length, bool aifc)
    {
        Format f;

        // A chunk too short for its compression type would have the framework read it from
        // the next chunk.
        if (length < (juce::uint32) commonBytes
             || (aifc && length > (juce::uint32) commonBytes && length < (juce::uint32) (commonBytes + compressionBytes)))
        {
            f.refusal = unreadableFormat;
            return f;
        }

        std::memcpy (f.common, chunk, commonBytes);
        const auto channels = read16 (chunk);
        const auto bits = read16 (chunk + 6);

        if (channels == 0 || channels > maximumAudioChannels)
        {
            f.refusal = "has an unusable channel count";
            return f;
        }

        bool isFloat = false;

        if (aifc && length > (juce::uint32) commonBytes)
        {
            Bytes type = chunk + commonBytes;

            if (isId (type, "sowt"))
                f.compression = "sowt";
            else if ((isId (type, "in24") && bits == 24) || (isId (type, "in32") && bits == 32))
                f.compression = "NONE";     // the same big-endian integers under their own names
            else if (isId (type, "fl32") || isId (type, "FL32"))
            {
                f.compression = "fl32";
                isFloat = true;
            }
            else if (isId (type, "fl64") || isId (type, "FL64"))
            {
                // Shown to the framework's reader as the 32-bit floats nearest to them.
                f.compression = "fl32";
                isFloat = true;
                f.doubles = true;
            }
            else if (! isId (type, "NONE") && ! isId (type, "twos"))
            {
                f.refusal = WalkedChunks::unreadableSamples (compressionName (type));
                return f;
            }
        }

        // Integers of a size between whole bytes lie in the bytes that hold them, at the top,
        // the bits below zero: they are read as that many bytes, as other programs read them.
        const auto shownBits = ! isFloat && bits > 8 && bits < 32 ? (juce::uint16) ((bits + 7) / 8 * 8) : bits;

        // With any other sample size the framework's reader writes nothing into the buffer
        // it was given, or, below a byte a frame, divides by nothing.
        const bool readableSize = isFloat ? bits == (f.doubles ? 64 : 32) : (shownBits == 8 || shownBits == 16 || shownBits == 24 || shownBits == 32);

        if (! readableSize)
        {
            f.refusal = WalkedChunks::unreadableSamples (juce::String (bits) + (isFloat ? "-bit float samples" : "-bit integer samples"));
            return f;
        }

        if (const auto rate = sampleRateOf (chunk + 8); rate < Sample::minimumSampleRate || rate > Sample::maximumSampleRate)
        {
            f.refusal = "has an unusable sample rate (" + juce::String (rate) + " Hz)";
            return f;
        }

        f.bytesPerFrame = channels * shownBits / 8;
        f.common[6] = (juce::uint8) ((f.doubles ? 32 : shownBits) >> 8);
        f.common[7] = (juce::uint8) (f.doubles ? 32 : shownBits);
        return f;
    }
}

AiffChunks AiffChunks::walk (juce::InputStream& in)
{
    AiffChunks a;
    const auto start = in.getPosition();
    const auto bytesThere = in.getTotalLength() - start;

    juce::uint8 form[12];

    if (bytesThere < 12 || ! readBytesAt (in, start, form, 12) || ! isId (form, "FORM")
         || ! (isId (form + 8, "AIFF") || isId (form + 8, "AIFC")))
        return a;

    // Chunks are looked for inside the FORM chunk, as the framework does (on to the end of the
    // file until the sound chunk is found); the sound chunk is read as far as the bytes go.
    const auto chunksEnd = juce::jmin (8 + (juce::int64) read32 (form + 4), bytesThere);
    const bool aifc = isId (form + 8, "AIFC");

    bool haveFormat = false, haveSound = false;
    Format format;

    const auto walkEnd = walkChunks (in, start, 12, chunksEnd, true, "SSND",
                                           [&] (const ChunkHeader& chunk) -> std::optional<juce::int64>
    {
        if (chunk.is ("SSND"))
        {
            const auto there = dataBytesThere ((juce::int64) chunk.length, chunk.bytesLeft);

            if (! haveSound)
            {
                juce::uint8 offsetBytes[4] {};
                haveSound = true;
                readBytesAt (in, start + chunk.body, offsetBytes, 4);
                const auto offset = (juce::int64) read32 (offsetBytes);

                a.dataStart = chunk.body + soundHeaderBytes + offset;
                a.dataBytes = juce::jmax ((juce::int64) 0, there - soundHeaderBytes - offset);
            }

            return juce::jmax ((juce::int64) chunk.length, there);
        }
        else if (chunk.is ("COMM") && ! haveFormat)
        {
            juce::uint8 bytes[commonBytes + compressionBytes] {};
            const auto n = (int) juce::jmin (chunk.length, (juce::uint32) sizeof (bytes));

            if (! readBytesAt (in, start + chunk.body, bytes, n))
                return std::nullopt;

            format = readFormat (bytes, chunk.length, aifc);

            if (format.refusal.isNotEmpty())
                return std::nullopt;

            haveFormat = true;
        }

        return (juce::int64) chunk.length;
    });

    // The reader is shown the whole frames really there, whatever the sound chunk declares;
    // a frame count in the format chunk that is smaller (and not 0, which a writer that never
    // went back to patch it leaves) still ends the sound where it says.
    if (haveFormat)
        a.dataBytes -= a.dataBytes % format.bytesPerFrame;

    if (const auto why = refusalAfterWalk (format.refusal, haveFormat && haveSound, walkEnd, a.dataBytes); why.isNotEmpty())
        return refused (a, why);

    // The header's sizes must fit 32 bits (far more than the longest loop the instrument reads).
    auto frames = juce::jmin (a.dataBytes, (juce::int64) 0xfffff000) / format.bytesPerFrame;

    if (const auto declaredFrames = read32 (format.common + 2); declaredFrames != 0)
        frames = juce::jmin (frames, (juce::int64) declaredFrames);

    a.narrowsDoubles = a.bigEndianDoubles = format.doubles;
    a.dataBytes = frames * (format.doubles ? format.bytesPerFrame / 2 : format.bytesPerFrame);
    format.common[2] = (juce::uint8) (frames >> 24);
    format.common[3] = (juce::uint8) (frames >> 16);
    format.common[4] = (juce::uint8) (frames >> 8);
    format.common[5] = (juce::uint8) frames;

    // An AIFC header, whose format chunk always names the compression type: the format
    // first, so that the sound chunk's frames are counted with the frame size known.
    constexpr int formatBytes = commonBytes + compressionBytes + 2;      // and an empty name, padded
    constexpr int headerBytes = 12 + 8 + formatBytes + 8 + soundHeaderBytes;

    juce::MemoryOutputStream header (a.header, false);
    header.write ("FORM", 4);
    header.writeIntBigEndian ((int) (juce::uint32) (headerBytes - 8 + a.dataBytes));
    header.write ("AIFC", 4);
    header.write ("COMM", 4);
    header.writeIntBigEndian (formatBytes);
    header.write (format.common, commonBytes);
    header.write (format.compression, compressionBytes);
    header.writeShort (0);
    header.write ("SSND", 4);
    header.writeIntBigEndian ((int) (juce::uint32) (soundHeaderBytes + a.dataBytes));
    header.writeIntBigEndian (0);
    header.writeIntBigEndian (0);
    header.flush();
    jassert ((int) a.header.getSize() == headerBytes);

    a.accept (start);
    return a;
}
}
