#include "SampleTestSupport.h"

#include <cstring>

using namespace corvane;
using namespace corvane::sampletest;

namespace
{
/** A WAV file written byte by byte, so that the sample format, the chunks around the data
    and a cut-off end can be anything a file in the wild has. The sample bytes are random:
    every bit pattern (full scale, NaN, infinities, tiny floats) turns up. */
struct WavCase
{
    const char* name;
    int formatTag;          // 1 PCM, 3 float, 0xfffe extensible
    bool floatSubformat;    // for the extensible tag
    int bits, channels, frames;
    bool chunksAround;      // odd-sized chunks before the format and around the data
    int bytesCut;           // taken off the end of the data, the declared size unchanged
    bool readStraight;      // the straight path applies (else the framework's reader reads it)
};

void put16 (juce::MemoryOutputStream& out, int v)  { out.writeShort ((short) v); }
void put32 (juce::MemoryOutputStream& out, int v)  { out.writeInt (v); }

void putChunk (juce::MemoryOutputStream& out, const char* id, const juce::MemoryBlock& body)
{
    out.write (id, 4);
    put32 (out, (int) body.getSize());
    out.write (body.getData(), body.getSize());

    if (body.getSize() % 2 != 0)
        out.writeByte (0);
}

juce::MemoryBlock textBlock (const char* text)  { return { text, std::strlen (text) }; }

juce::MemoryBlock makeWav (const WavCase& c)
{
    const auto bytesPerFrame = c.channels * c.bits / 8;
    const auto dataSize = c.frames * bytesPerFrame;

    juce::MemoryOutputStream fmt;
    put16 (fmt, c.formatTag);
    put16 (fmt, c.channels);
    put32 (fmt, 44100);
    put32 (fmt, 44100 * bytesPerFrame);
    put16 (fmt, bytesPerFrame);
    put16 (fmt, c.bits);

    if (c.formatTag == 0xfffe)
    {
        put16 (fmt, 22);
        put16 (fmt, c.bits);
        put32 (fmt, 0);     // no speaker mask
        const juce::uint8 pcm[] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        juce::uint8 guid[16];
        std::memcpy (guid, pcm, sizeof (guid));
        guid[0] = c.floatSubformat ? 3 : 1;
        fmt.write (guid, sizeof (guid));
    }

    juce::MemoryBlock data ((size_t) dataSize);
    juce::Random (c.frames).fillBitsRandomly (data.getData(), data.getSize());

    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);

    if (c.chunksAround)
        putChunk (body, "LIST", { "INFOISFT\x05\0\0\0test\0\0", 18 });

    putChunk (body, "fmt ", fmt.getMemoryBlock());

    if (c.chunksAround)
        putChunk (body, "junk", textBlock ("padding"));

    body.write ("data", 4);
    put32 (body, dataSize);
    body.write (data.getData(), data.getSize() - (size_t) c.bytesCut);

    if (c.chunksAround && c.bytesCut == 0)
    {
        if (dataSize % 2 != 0)
            body.writeByte (0);

        putChunk (body, "id3 ", textBlock ("TAG a b"));
    }

    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    put32 (file, (int) body.getDataSize());
    file.write (body.getData(), body.getDataSize());
    return file.getMemoryBlock();
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

class ReadsWavStraight : public ::testing::TestWithParam<WavCase> {};
}

// The loop's samples must not change by a single bit for being read the fast way: each
// file is read by the framework's reader and by the straight path, and the two compared.
TEST_P (ReadsWavStraight, GivingTheFrameworkReadersSamplesBitForBit)
{
    const auto& c = GetParam();
    TempFolder temp;
    const auto file = temp["loop.wav"];
    const auto bytes = makeWav (c);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    auto referenceReader = openWav (file);
    auto straightReader = openWav (file);
    ASSERT_NE (referenceReader, nullptr);
    ASSERT_NE (straightReader, nullptr);
    ASSERT_EQ (referenceReader->lengthInSamples, c.frames);

    const auto reference = readStereo (*referenceReader, c.frames, {});
    ASSERT_NE (reference, nullptr);

    auto straight = readWavStraight (*straightReader, c.frames, {});
    ASSERT_EQ (straight.has_value(), c.readStraight);

    if (! straight.has_value())
        return;

    ASSERT_NE (straight->buffer, nullptr);
    EXPECT_EQ (straight->framesRead, c.frames);
    EXPECT_TRUE (sameBits (*straight->buffer, *reference));

    // What the load uses picks the straight path and gives the same.
    auto viaLoad = readAudio (*openWav (file), [&file] { return file.createInputStream(); }, c.frames, {});
    ASSERT_NE (viaLoad.buffer, nullptr);
    EXPECT_TRUE (sameBits (*viaLoad.buffer, *reference));
}

INSTANTIATE_TEST_SUITE_P (Files, ReadsWavStraight, ::testing::Values (
    // Longer than one read block, odd length.
    WavCase { "16-bit stereo",              1,      false, 16, 2, 300001, false, 0, true },
    WavCase { "16-bit mono",                1,      false, 16, 1, 4099, false, 0, true },
    WavCase { "24-bit mono",                1,      false, 24, 1, 44101, false, 0, true },
    WavCase { "24-bit stereo",              1,      false, 24, 2, 100003, false, 0, true },
    WavCase { "32-bit integer stereo",      1,      false, 32, 2, 7777, false, 0, true },
    WavCase { "32-bit float stereo",        3,      false, 32, 2, 50001, false, 0, true },
    WavCase { "32-bit float mono",          3,      false, 32, 1, 999, false, 0, true },
    WavCase { "extensible 24-bit, 3 channels", 0xfffe, false, 24, 3, 10007, false, 0, true },
    WavCase { "extensible float, 6 channels",  0xfffe, true, 32, 6, 3001, false, 0, true },
    WavCase { "16-bit with chunks around the data", 1, false, 16, 2, 12345, true, 0, true },
    WavCase { "24-bit mono odd data size with chunks", 1, false, 24, 1, 3333, true, 0, true },
    // The declared data runs past the end of the file, cut inside a frame: what is missing
    // reads as 0.
    WavCase { "24-bit stereo cut short",    1,      false, 24, 2, 20000, false, 6 * 7000 + 4, true },
    WavCase { "float stereo cut short",     3,      false, 32, 2, 20000, true, 8 * 19000 + 3, true },
    // Not two whole frames in the file: the framework's reader reads it, as before.
    WavCase { "16-bit stereo cut in its first frames", 1, false, 16, 2, 1000, false, 4 * 1000 - 5, false },
    WavCase { "8-bit stereo",               1,      false, 8, 2, 5001, false, 0, false }),
    [] (const auto& info)
    {
        return juce::String (info.param.name).replaceCharacters (" -,", "___").toStdString() + "_" + std::to_string (info.index);
    });

// A sample format that the framework's reader parses but never converts (it writes
// nothing into the buffer it is given) is refused before anything is read.
TEST (ReadsWavStraight, SampleFormatsTheReaderCannotConvertAreRefused)
{
    TempFolder temp;

    for (const auto& c : { WavCase { "16-bit float", 3, false, 16, 2, 1000, false, 0, false },
                           WavCase { "12-bit", 1, false, 12, 2, 1000, false, 0, false },
                           WavCase { "20-bit", 1, false, 20, 1, 1000, false, 0, false } })
    {
        const auto file = temp[juce::String (c.name) + ".wav"];
        const auto bytes = makeWav (c);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        auto reader = openWav (file);
        ASSERT_NE (reader, nullptr) << c.name;
        const auto checked = checkReader (*reader, file.getSize(), 120.0);
        EXPECT_FALSE (checked.ok) << c.name;
        EXPECT_EQ (checked.reason, juce::String ("uses a sample format this instrument cannot read")) << c.name;
        EXPECT_FALSE (readWavStraight (*reader, c.frames, {}).has_value()) << c.name;
    }
}

// A load abandoned while the straight path reads stops without a buffer.
TEST (ReadsWavStraight, StopsWhenAsked)
{
    TempFolder temp;
    const auto file = temp["long.wav"];
    const auto bytes = makeWav ({ "long", 1, false, 16, 2, 400000, false, 0, true });
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    int checks = 0;
    auto reader = openWav (file);
    ASSERT_NE (reader, nullptr);
    auto read = readWavStraight (*reader, 400000, [&checks] { return ++checks > 1; });

    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->buffer, nullptr);
    EXPECT_EQ (checks, 2);
}
