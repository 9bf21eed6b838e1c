#include "SampleTestSupport.h"
#include "sample/VorbisHeaders.h"
#include "sample/WalkedChunks.h"

#include <algorithm>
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

/** The framework's own reader, on the file as it is. */
std::unique_ptr<juce::AudioFormatReader> openUnwalked (juce::AudioFormat& format, const juce::File& file)
{
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (file.createInputStream().release(), true));
}

/** The reader the instrument opens: over the chunks its walk kept. */
std::unique_ptr<juce::AudioFormatReader> openWalked (juce::AudioFormat& format, const juce::File& file)
{
    return openReader (format, file.createInputStream()).reader;
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return openUnwalked (wav, file);
}

std::unique_ptr<juce::AudioFormatReader> openWalked (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return openWalked (wav, file);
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
// file is read by the framework's reader as it is and by the straight path over the
// walked chunks, and the two compared.
TEST_P (ReadsWavStraight, GivingTheFrameworkReadersSamplesBitForBit)
{
    const auto& c = GetParam();
    TempFolder temp;
    const auto file = temp["loop.wav"];
    const auto bytes = makeWav (c);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // The walk shows the reader the whole frames really there.
    const auto bytesPerFrame = c.channels * c.bits / 8;
    const auto frames = (c.frames * bytesPerFrame - c.bytesCut) / bytesPerFrame;

    auto referenceReader = openWav (file);
    auto straightReader = openWalked (file);
    ASSERT_NE (referenceReader, nullptr);
    ASSERT_NE (straightReader, nullptr);
    ASSERT_EQ (referenceReader->lengthInSamples, c.frames);
    ASSERT_EQ (straightReader->lengthInSamples, frames);

    const auto reference = readStereo (*referenceReader, frames, {});
    ASSERT_NE (reference, nullptr);

    auto straight = readWavStraight (*straightReader, frames, {});
    ASSERT_EQ (straight.has_value(), c.readStraight);

    // The framework's reader on a reader of its own (not walked) is never read straight.
    EXPECT_FALSE (readWavStraight (*openWav (file), frames, {}).has_value());

    if (! straight.has_value())
        return;

    ASSERT_NE (straight->buffer, nullptr);
    EXPECT_EQ (straight->framesRead, frames);
    EXPECT_TRUE (sameBits (*straight->buffer, *reference));

    // What the load uses picks the straight path and gives the same.
    auto viaLoad = readAudio (*openWalked (file), [&file] { return file.createInputStream(); }, frames, {});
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
    // The declared data runs past the end of the file, cut inside a frame: the whole frames
    // there are read.
    WavCase { "24-bit stereo cut short",    1,      false, 24, 2, 20000, false, 6 * 7000 + 4, true },
    WavCase { "float stereo cut short",     3,      false, 32, 2, 20000, true, 8 * 19000 + 3, true },
    WavCase { "16-bit stereo cut in its first frames", 1, false, 16, 2, 1000, false, 4 * 1000 - 5, true },
    WavCase { "8-bit stereo",               1,      false, 8, 2, 5001, false, 0, false }),
    [] (const auto& info)
    {
        return juce::String (info.param.name).replaceCharacters (" -,", "___").toStdString() + "_" + std::to_string (info.index);
    });

// Files as the framework writes them, with every kind of metadata it writes: the walk
// cuts out all but the format, the first loop (WAV) and the sample data, and the load reads
// from it the same samples and loop points as the framework's reader reads from the whole file.
TEST (WalkedChunks, FilesTheFrameworkWritesReadBitForBitWithTheirLoop)
{
    TempFolder temp;
    juce::StringPairArray metadata;
    metadata.set ("NumSampleLoops", "2");
    metadata.set ("Loop0Start", "1000");
    metadata.set ("Loop0End", "2999");
    metadata.set ("Loop1Start", "5");
    metadata.set ("Loop1End", "50");
    metadata.set ("NumCuePoints", "2");
    metadata.set ("Cue0Offset", "100");
    metadata.set ("Cue1Offset", "200");
    metadata.set ("NumCueLabels", "1");
    metadata.set ("CueLabel0Identifier", "1");
    metadata.set ("CueLabel0Text", "Verse");
    metadata.set ("NumCueRegions", "1");
    metadata.set ("CueRegion0Identifier", "2");
    metadata.set ("CueRegion0SampleLength", "300");
    metadata.set ("CueRegion0Text", "Chorus");
    metadata.set (juce::WavAudioFormat::riffInfoArtist, "Someone");
    metadata.set (juce::WavAudioFormat::bwavDescription, "A loop");
    metadata.set (juce::WavAudioFormat::acidBeats, "4");
    metadata.set (juce::WavAudioFormat::tracktionLoopInfo, "<LOOPINFO/>");

    // What only an AIFF file holds: instrument, marker and comment chunks.
    auto aiffMetadata = metadata;
    aiffMetadata.set ("MidiUnityNote", "48");
    aiffMetadata.set ("Cue0Identifier", "1");
    aiffMetadata.set ("Cue1Identifier", "2");
    aiffMetadata.set ("NumCueNotes", "1");
    aiffMetadata.set ("CueNote0Text", "A note");

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    struct Format
    {
        juce::AudioFormat& format;
        std::initializer_list<int> bits;
        const juce::StringPairArray& metadata;
    };

    for (const auto& f : { Format { wav, { 16, 24, 32 }, metadata }, Format { aiff, { 8, 16, 24 }, aiffMetadata } })
        for (const auto bits : f.bits)
            for (const auto channels : { 1, 2 })
            {
                const auto file = temp["written " + juce::String (bits) + " " + juce::String (channels) + f.format.getFileExtensions()[0]];
                juce::AudioBuffer<float> audio (channels, 12345);

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                        audio.setSample (ch, i, 0.9f * std::sin (0.01f * (float) (i * (ch + 1))));

                {
                    std::unique_ptr<juce::AudioFormatWriter> writer (f.format.createWriterFor (file.createOutputStream().release(), 48000.0,
                                                                                               (unsigned int) channels, bits, f.metadata, 0));
                    ASSERT_NE (writer, nullptr);
                    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
                }

                const auto what = f.format.getFormatName() + ", " + juce::String (bits) + "-bit, " + juce::String (channels) + " channels";
                auto reference = openUnwalked (f.format, file);
                auto walked = openWalked (f.format, file);
                ASSERT_NE (reference, nullptr) << what;
                ASSERT_NE (walked, nullptr) << what;
                EXPECT_EQ (walked->lengthInSamples, reference->lengthInSamples) << what;
                EXPECT_EQ (walked->usesFloatingPointData, reference->usesFloatingPointData) << what;
                EXPECT_EQ (walked->metadataValues["Loop0Start"], reference->metadataValues["Loop0Start"]) << what;
                EXPECT_EQ (walked->metadataValues["Loop0End"], reference->metadataValues["Loop0End"]) << what;

                if (&f.format == &wav)
                    EXPECT_EQ (walked->metadataValues["Loop0Start"], juce::String ("1000")) << what;

                const auto expected = readStereo (*reference, 12345, {});
                auto read = readAudio (*walked, [&file] { return file.createInputStream(); }, 12345, {});
                ASSERT_NE (read.buffer, nullptr) << what;
                EXPECT_EQ (read.framesRead, 12345) << what;
                EXPECT_TRUE (sameBits (*read.buffer, *expected)) << what;
            }
}

// The codebooks of every Ogg Vorbis file the framework writes, at every quality, mono or
// stereo, declare far fewer entries than the bound a stream is refused above, and open.
TEST (OggVorbisHeaders, FilesTheFrameworkWritesOpenAtEveryQuality)
{
    TempFolder temp;
    juce::OggVorbisAudioFormat ogg;
    juce::int64 mostEntries = 0;

    for (int quality = 0; quality < ogg.getQualityOptions().size(); ++quality)
        for (const auto channels : { 1, 2 })
        {
            const auto file = temp["written " + juce::String (quality) + " " + juce::String (channels) + ".ogg"];
            juce::AudioBuffer<float> audio (channels, 44100);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    audio.setSample (ch, i, 0.5f * std::sin (0.03f * (float) (i * (ch + 1))));

            {
                std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (file.createOutputStream().release(), 44100.0,
                                                                                      (unsigned int) channels, 16, {}, quality));
                ASSERT_NE (writer, nullptr);
                ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
            }

            const auto what = "quality " + juce::String (quality) + ", " + juce::String (channels) + " channels";
            auto opened = openReader (ogg, file.createInputStream());
            EXPECT_TRUE (opened.refusal.isEmpty()) << what << ": " << opened.refusal;
            ASSERT_NE (opened.reader, nullptr) << what;
            EXPECT_EQ (opened.reader->lengthInSamples, 44100) << what;

            // The setup header is the third packet: it starts on the second page, after the comment.
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            const auto* data = static_cast<const juce::uint8*> (bytes.getData());
            const auto setup = std::search (data, data + bytes.getSize(), "\x05vorbis", "\x05vorbis" + 7);
            ASSERT_NE (setup, data + bytes.getSize()) << what;
            const auto entries = VorbisHeaders::declaredEntries (setup, (size_t) (data + bytes.getSize() - setup));
            EXPECT_GT (entries, 0) << what;
            mostEntries = juce::jmax (mostEntries, entries);
        }

    EXPECT_LT (mostEntries * 8, VorbisHeaders::maximumEntries) << mostEntries;
}

// A sample format that the framework's reader parses but never converts (it writes
// nothing into the buffer it is given) is refused by the walk, before anything is read.
TEST (ReadsWavStraight, SampleFormatsTheReaderCannotConvertAreRefused)
{
    TempFolder temp;

    for (const auto& c : { WavCase { "16-bit float", 3, false, 16, 2, 1000, false, 0, false },
                           WavCase { "12-bit integer", 1, false, 12, 2, 1000, false, 0, false },
                           WavCase { "20-bit integer", 1, false, 20, 1, 1000, false, 0, false } })
    {
        const auto file = temp[juce::String (c.name) + ".wav"];
        const auto bytes = makeWav (c);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        juce::WavAudioFormat wav;
        const auto opened = openReader (wav, file.createInputStream());
        EXPECT_EQ (opened.reader, nullptr) << c.name;
        EXPECT_EQ (opened.refusal, "holds " + juce::String (c.name) + " samples, a format this instrument does not read") << c.name;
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
    auto reader = openWalked (file);
    ASSERT_NE (reader, nullptr);
    auto read = readWavStraight (*reader, 400000, [&checks] { return ++checks > 1; });

    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->buffer, nullptr);
    EXPECT_EQ (checks, 2);
}

// 64-bit floats are shown to the framework's reader as the 32-bit floats nearest to them:
// a finite value beyond their range is held within the decoded magnitude, as a 32-bit float
// file's is, and what is no number is silent.
TEST (ReadsWavStraight, SixtyFourBitFloatsNarrowToWhatTheyMean)
{
    const double values[] = { 0.25, -1.0e300, std::nan (""), HUGE_VAL, 1.0e-320, 1.5, -0.75, 1.0 / 3.0 };
    const float expected[] = { 0.25f, -maximumDecodedMagnitude, 0.0f, 0.0f, 0.0f, 1.5f, -0.75f, (float) (1.0 / 3.0) };

    juce::MemoryOutputStream data;

    for (const auto v : values)
        data.writeDouble (v);

    juce::MemoryOutputStream fmt;
    fmt.writeShort (3);
    fmt.writeShort (1);
    fmt.writeInt (48000);
    fmt.writeInt (48000 * 8);
    fmt.writeShort (8);
    fmt.writeShort (64);

    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    putChunk (body, "fmt ", fmt.getMemoryBlock());
    putChunk (body, "data", data.getMemoryBlock());
    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    put32 (file, (int) body.getDataSize());
    file << body.getMemoryBlock();

    juce::WavAudioFormat wav;
    auto opened = openReader (wav, std::make_unique<juce::MemoryInputStream> (file.getMemoryBlock(), true));
    ASSERT_NE (opened.reader, nullptr) << opened.refusal;
    EXPECT_EQ (opened.reader->lengthInSamples, 8);
    EXPECT_EQ (opened.reader->sampleRate, 48000.0);

    auto read = readAudio (*opened.reader, {}, 8, {});
    ASSERT_NE (read.buffer, nullptr);
    ASSERT_EQ (read.framesRead, 8);

    for (int i = 0; i < 8; ++i)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (read.buffer->getSample (ch, i), expected[i]) << i;
}

namespace
{
/** An ID3v2 tag of `bodyBytes` bytes after its header, with a footer when asked. */
juce::MemoryBlock id3Tag (int bodyBytes, bool footer = false)
{
    juce::MemoryOutputStream tag;
    tag.write ("ID3\x04\x00", 5);
    tag.writeByte (footer ? 0x10 : 0);

    for (int shift = 21; shift >= 0; shift -= 7)
        tag.writeByte ((char) ((bodyBytes >> shift) & 0x7f));

    tag.writeRepeatedByte ('t', (size_t) bodyBytes);

    if (footer)
        tag.write ("3DI\x04\x00\x10\x00\x00\x00\x00", 10);

    return tag.getMemoryBlock();
}
}

// The FLAC and Vorbis libraries look through anything for the start of a stream: a file of
// zeros kept them reading for seconds a gigabyte. Such a stream is refused having been read
// no further than a few pages.
TEST (JunkStreams, AreRefusedWithoutBeingSearched)
{
    constexpr juce::int64 gigabyte = (juce::int64) 1 << 30;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case { const char* what; juce::AudioFormat& format; juce::MemoryBlock start; };

    for (const auto& c : { Case { "zeros as FLAC", flac, {} },
                           Case { "an ID3 tag, then zeros, as FLAC", flac, id3Tag (100) },
                           Case { "noise as FLAC", flac, juce::MemoryBlock ("RIFF\x10\0\0\0WAVE", 12) },
                           Case { "zeros as Ogg Vorbis", ogg, {} } })
    {
        auto stream = std::make_unique<ZeroFilledStream> (c.start, gigabyte);
        const auto bytesRead = stream->bytesRead;
        const auto opened = openReader (c.format, std::move (stream));

        EXPECT_EQ (opened.reader, nullptr) << c.what;
        EXPECT_TRUE (opened.refusal.isEmpty()) << c.what << ": " << opened.refusal;
        EXPECT_LT (*bytesRead, (juce::int64) 1 << 20) << c.what;
    }
}

// The FLAC library steps over an ID3 tag before "fLaC", and so does the check of a FLAC
// file's start; anything else before it is no FLAC file.
TEST (JunkStreams, FlacFilesBehindId3TagsStillOpen)
{
    TempFolder temp;
    juce::FlacAudioFormat flac;
    const auto file = temp["tone.flac"];
    ASSERT_TRUE (writeAudioFile (file, flac, makeTone (2, 5000, 44100.0), 44100.0, 16));
    juce::MemoryBlock flacBytes;
    ASSERT_TRUE (file.loadFileAsData (flacBytes));

    struct Case { const char* what; std::vector<juce::MemoryBlock> before; bool opens; };

    for (const auto& c : { Case { "plain", {}, true },
                           Case { "one tag", { id3Tag (300) }, true },
                           Case { "a long tag", { id3Tag (20000) }, true },
                           // The library steps over one tag, and not over its footer.
                           Case { "two tags", { id3Tag (10), id3Tag (2000) }, false },
                           Case { "a tag with a footer", { id3Tag (50, true) }, false },
                           Case { "a tag, then junk", { id3Tag (50), juce::MemoryBlock (7, true) }, false },
                           Case { "junk", { juce::MemoryBlock (7, true) }, false } })
    {
        juce::MemoryOutputStream bytes;

        for (const auto& b : c.before)
            bytes << b;

        bytes << flacBytes;
        juce::MemoryInputStream in (bytes.getMemoryBlock(), true);
        EXPECT_EQ (isFlacStart (in), c.opens) << c.what;
        EXPECT_EQ (in.getPosition(), 0) << c.what;

        const auto opened = openReader (flac, std::make_unique<juce::MemoryInputStream> (bytes.getMemoryBlock(), true));
        EXPECT_EQ (opened.reader != nullptr, c.opens) << c.what;

        if (opened.reader != nullptr)
            EXPECT_EQ (opened.reader->lengthInSamples, 5000) << c.what;
    }
}

// The start of embedded audio, decoded from as few characters as it needs, is the start of
// what the whole text decodes to.
TEST (Base64Text, ItsStartDecodesAsTheWhole)
{
    juce::MemoryBlock bytes (1000);
    juce::Random (5).fillBitsRandomly (bytes.getData(), bytes.getSize());
    const auto text = bytes.toBase64Encoding();

    juce::MemoryBlock whole;
    ASSERT_TRUE (decodeBase64 (text, whole, 1000));
    EXPECT_EQ (whole, bytes);

    for (const size_t n : { (size_t) 1, (size_t) 4, (size_t) 7, (size_t) 1000, (size_t) 5000 })
        EXPECT_EQ (decodeBase64Start (text, n), juce::MemoryBlock (bytes.getData(), juce::jmin (n, bytes.getSize()))) << n;

    EXPECT_TRUE (decodeBase64Start ("no count here", 4).isEmpty());
    EXPECT_TRUE (decodeBase64Start ("", 4).isEmpty());
}

// A RIFF size that ends before the data sends the walk on to the end of the file, looking for
// it; through a gigabyte of zeros (empty chunks of 8 bytes) it gives up after a bounded number,
// and says why.
TEST (WalkedChunks, AGigabyteOfEmptyChunksEndsTheWalkWithinItsBound)
{
    auto stream = std::make_unique<ZeroFilledStream> (juce::MemoryBlock ("RIFF\x04\0\0\0WAVE", 12), (juce::int64) 1 << 30);
    const auto bytesRead = stream->bytesRead;
    juce::WavAudioFormat wav;
    const auto opened = openReader (wav, std::move (stream));

    EXPECT_EQ (opened.reader, nullptr);
    EXPECT_EQ (opened.refusal, "has more chunks before its audio than this instrument reads");
    EXPECT_LE (*bytesRead, 12 + 8 * (juce::int64) WalkedChunks::maximumEmptyChunks + (1 << 16));
}

// Embedded audio is saved as this text: it must be the framework's to the byte, at every
// length (the last characters carry the bits of the final one or two bytes). A restore
// tells the kept file's text from another by comparing without making it: any one
// character changed, one missing or one more, or another count, is another text.
TEST (Base64Text, EncodesAsTheFrameworkDoesAndDecodesBack)
{
    juce::Random random (52);

    for (const auto size : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 63, 64, 65, 1000, 3071, 3072, 3073, 6145, 65537 })
    {
        SCOPED_TRACE (size);
        juce::MemoryBlock bytes ((size_t) size);

        for (int i = 0; i < size; ++i)
            bytes[i] = (char) random.nextInt (256);

        const auto text = encodeBase64 (bytes.getData(), bytes.getSize());
        EXPECT_EQ (text, bytes.toBase64Encoding());

        juce::MemoryBlock decoded;
        ASSERT_TRUE (decodeBase64 (text, decoded, bytes.getSize() + 1));
        EXPECT_EQ (decoded, bytes);

        EXPECT_TRUE (isBase64Of (text, bytes.getData(), bytes.getSize()));
        EXPECT_FALSE (isBase64Of (text + "A", bytes.getData(), bytes.getSize()));
        EXPECT_FALSE (isBase64Of (text.dropLastCharacters (1), bytes.getData(), bytes.getSize()));
        EXPECT_FALSE (isBase64Of ("1" + text, bytes.getData(), bytes.getSize()));

        if (size > 0)
        {
            for (const auto at : { text.indexOfChar ('.') + 1, text.length() / 2, text.length() - 1 })
            {
                auto changed = text;
                changed = changed.replaceSection (at, 1, text[at] == 'A' ? "B" : "A");
                EXPECT_FALSE (isBase64Of (changed, bytes.getData(), bytes.getSize())) << "character " << at;
            }
        }
    }
}
