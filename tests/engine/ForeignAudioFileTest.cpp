// Audio files as other programs write them: streaming writers that never patch their
// header, sizes that over-declare, formats the framework's readers refuse although they are
// plain audio. Each is written byte by byte here, loaded through the instrument's own doors
// (a drop on the loop, the drum and bass sample slots, a preset and a host state embedding
// it) and compared sample for sample with what its bytes mean; a file the instrument does
// not read is refused with the reason the user is shown.
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "TestHelpers.h"
#include "sample/AudioDecoding.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;
using corvane::test::makeProcessor;
using corvane::test::writeTone;

constexpr int frames = 1000;

/** The value a channel holds at a frame, always well above silence so that trimming keeps
    every frame but the last (the trim always drops it). */
double signal (int channel, int frame)
{
    return channel == 0 ? 0.5 + 0.25 * std::sin (0.05 * frame) : 0.3 - 0.2 * std::cos (0.031 * frame);
}

/** Samples as a file holds them, and the floats they mean. */
struct Samples
{
    juce::MemoryBlock bytes;
    juce::AudioBuffer<float> meaning { 2, frames };
};

enum class Encoding { integer, floating };

/** Interleaved samples of the signal: integers of `bits` (8-bit unsigned, as WAV stores
    them; a size between whole bytes at the top of the bytes holding it), or floats of 32 or
    64 bits. */
Samples makeSamples (int channels, int bits, Encoding encoding, bool bigEndian = false)
{
    Samples s;
    juce::MemoryOutputStream out (s.bytes, false);
    const auto put = [&] (juce::uint64 v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.writeByte ((char) (v >> (8 * (bigEndian ? bytes - 1 - i : i))));
    };

    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto x = signal (ch, i);
            float meaning;

            if (encoding == Encoding::floating && bits == 64)
            {
                juce::uint64 v;
                std::memcpy (&v, &x, 8);
                put (v, 8);
                meaning = (float) x;
            }
            else if (encoding == Encoding::floating)
            {
                const auto f = (float) x;
                juce::uint32 v;
                std::memcpy (&v, &f, 4);
                put (v, 4);
                meaning = f;
            }
            else
            {
                const auto scale = std::ldexp (1.0, bits - 1);
                const auto v = (juce::int64) std::lround (x * scale);
                const auto bytes = (bits + 7) / 8;
                put (bits == 8 ? (juce::uint64) (v + 128) : (juce::uint64) v << (8 * bytes - bits), bytes);
                meaning = (float) ((double) v / scale);
            }

            for (int target = ch; target < 2; target += (channels == 1 ? 1 : 2))
                s.meaning.setSample (target, i, meaning);
        }

    out.flush();
    return s;
}

juce::MemoryBlock concat (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryOutputStream out;

    for (const auto& p : parts)
        out << p;

    return out.getMemoryBlock();
}

juce::MemoryBlock header (const char* id, juce::uint32 size, bool bigEndian = false)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);

    if (bigEndian)
        out.writeIntBigEndian ((int) size);
    else
        out.writeInt ((int) size);

    return out.getMemoryBlock();
}

juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, bool bigEndian = false)
{
    auto bytes = concat ({ header (id, (juce::uint32) body.getSize(), bigEndian), body });

    if (body.getSize() % 2 != 0)
        bytes.append ("", 1);

    return bytes;
}

// WAV ---------------------------------------------------------------------------------

struct WavForm
{
    int tag = 1;                    // 1 PCM, 3 float, 6 A-law, 7 mu-law, 0x11 IMA ADPCM
    bool extensible = false;
    int channels = 2, bits = 16;
    juce::uint32 rate = 44100;
    std::optional<juce::uint32> riffSize, dataSize;     // as written; else the true sizes
    bool rf64 = false;              // "RF64" with a "ds64" chunk whose sizes are 0
    int bytesCut = 0;               // off the end of the samples
    juce::uint32 subFormatHigh = 0; // bits above the tag in an extensible sub-format's first field
    int emptyChunks = 0;            // chunks of no bytes before the data
    int fullChunks = 0;             // and chunks of two bytes
};

juce::MemoryBlock wav (const WavForm& f, const juce::MemoryBlock& samples)
{
    const auto frameBytes = f.channels * juce::jmax (1, (f.bits + 7) / 8);
    juce::MemoryOutputStream fmt;
    fmt.writeShort ((short) (f.extensible ? 0xfffe : f.tag));
    fmt.writeShort ((short) f.channels);
    fmt.writeInt ((int) f.rate);
    fmt.writeInt ((int) (f.rate * (juce::uint32) frameBytes));
    fmt.writeShort ((short) frameBytes);
    fmt.writeShort ((short) f.bits);

    if (f.extensible)
    {
        const juce::uint8 guid[] = { 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        fmt.writeShort (22);
        fmt.writeShort ((short) f.bits);
        fmt.writeInt (f.channels == 2 ? 3 : 4);
        fmt.writeInt ((int) ((juce::uint32) f.tag | f.subFormatHigh << 16));
        fmt.write (guid, sizeof (guid));
    }
    else if (f.tag != 1)
    {
        fmt.writeShort (0);
    }

    // As a streaming writer leaves it: a LIST chunk before the data, naming the software.
    juce::MemoryOutputStream listAndMore;
    listAndMore << chunk ("LIST", juce::MemoryBlock ("INFOISFT\x0e\0\0\0Lavf59.27.100\0", 26));

    for (int i = 0; i < f.emptyChunks; ++i)
        listAndMore << header ("none", 0);

    for (int i = 0; i < f.fullChunks; ++i)
        listAndMore << chunk ("byte", juce::MemoryBlock (2, true));

    const auto list = listAndMore.getMemoryBlock();
    const auto kept = juce::MemoryBlock (samples.getData(), samples.getSize() - (size_t) f.bytesCut);
    const auto data = concat ({ header ("data", f.dataSize.value_or ((juce::uint32) samples.getSize())), kept });
    auto body = concat ({ juce::MemoryBlock ("WAVE", 4), chunk ("fmt ", fmt.getMemoryBlock()), list, data });

    if (f.rf64)
    {
        juce::MemoryOutputStream ds64;
        ds64.write ("ds64", 4);
        ds64.writeInt (28);
        ds64.writeRepeatedByte (0, 28);
        body = concat ({ juce::MemoryBlock ("WAVE", 4), ds64.getMemoryBlock(), chunk ("fmt ", fmt.getMemoryBlock()), list, data });
        return concat ({ header ("RF64", 0xffffffff), body });
    }

    return concat ({ header ("RIFF", f.riffSize.value_or ((juce::uint32) body.getSize() + (juce::uint32) f.bytesCut)), body });
}

// AIFF --------------------------------------------------------------------------------

struct AiffForm
{
    const char* compression = nullptr;      // an AIFC file's; none for plain AIFF
    int channels = 2, bits = 16;
    std::optional<juce::uint32> formSize, commFrames, soundSize;
    int commExtraBytes = 0;                 // zeros after the format chunk's fields
};

juce::MemoryBlock aiff (const AiffForm& f, const juce::MemoryBlock& samples)
{
    juce::MemoryOutputStream comm;
    comm.writeShortBigEndian ((short) f.channels);
    comm.writeIntBigEndian ((int) f.commFrames.value_or ((juce::uint32) frames));
    comm.writeShortBigEndian ((short) f.bits);
    const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44 };
    comm.write (rate44100, sizeof (rate44100));

    if (f.compression != nullptr)
    {
        comm.write (f.compression, 4);
        comm.writeShort (0);
    }

    comm.writeRepeatedByte (0, (size_t) f.commExtraBytes);

    juce::MemoryOutputStream sound;
    sound.writeIntBigEndian (0);
    sound.writeIntBigEndian (0);
    sound << samples;

    const auto soundChunk = concat ({ header ("SSND", f.soundSize.value_or ((juce::uint32) sound.getDataSize()), true), sound.getMemoryBlock() });
    const auto body = concat ({ juce::MemoryBlock (f.compression != nullptr ? "AIFC" : "AIFF", 4),
                                chunk ("COMM", comm.getMemoryBlock(), true), soundChunk });
    return concat ({ header ("FORM", f.formSize.value_or ((juce::uint32) body.getSize()), true), body });
}

// Ogg ---------------------------------------------------------------------------------

/** The page that begins an Ogg stream, holding the codec's first header packet (its
    checksum left 0: the packet alone says which codec the stream holds). */
juce::MemoryBlock oggFirstPage (const juce::MemoryBlock& packet)
{
    juce::MemoryOutputStream out;
    out.write ("OggS", 4);
    out.writeByte (0);
    out.writeByte (2);              // the first page of its stream
    out.writeInt64 (0);
    out.writeInt (0x4f707573);
    out.writeInt (0);
    out.writeInt (0);
    out.writeByte (1);
    out.writeByte ((char) packet.getSize());
    out << packet;
    return out.getMemoryBlock();
}

Samples oggFile (const char* firstPacket, size_t size)
{
    Samples s;
    s.bytes = oggFirstPage (juce::MemoryBlock (firstPacket, size));
    return s;
}

// The table ---------------------------------------------------------------------------

struct ForeignFile
{
    const char* name;
    const char* extension;
    std::function<Samples()> make;      // the file's bytes, and what they mean
    int framesThere = frames;           // whole frames its bytes hold
    const char* refusal = nullptr;      // what the user is told, for a file not read
};

Samples wavFile (const WavForm& f)
{
    auto s = makeSamples (f.channels, f.bits, f.tag == 3 ? Encoding::floating : Encoding::integer);
    s.bytes = wav (f, s.bytes);
    return s;
}

Samples aiffFile (const AiffForm& f)
{
    const bool little = f.compression != nullptr && juce::String (f.compression) == "sowt";
    auto s = makeSamples (f.channels, f.bits, Encoding::integer, ! little);
    s.bytes = aiff (f, s.bytes);
    return s;
}

/** A file the instrument refuses: bytes only. */
Samples refusedWav (WavForm f)
{
    Samples s;
    s.bytes = wav (f, juce::MemoryBlock ((size_t) (frames * f.channels * juce::jmax (1, (f.bits + 7) / 8)), true));
    return s;
}

const char* const unread = ", a format this instrument does not read";

std::vector<ForeignFile> foreignFiles()
{
    const auto pcm16 = [] (WavForm f) { return [f] { return wavFile (f); }; };
    WavForm pipe;
    pipe.riffSize = 0xffffffff;
    pipe.dataSize = 0xffffffff;
    WavForm unpatched;
    unpatched.riffSize = 0;
    unpatched.dataSize = 0;
    WavForm rf64;
    rf64.rf64 = true;
    rf64.dataSize = 0xffffffff;

    const auto overDeclared = [] (juce::uint32 extra)
    {
        return [extra]
        {
            WavForm f;
            f.dataSize = frames * 4 + extra;
            f.riffSize = 4 + 8 + 16 + 8 + 26 + 8 + f.dataSize.value();
            return wavFile (f);
        };
    };

    const auto withCut = [] (WavForm f, int cut) { f.bytesCut = cut; return f; };
    const auto sized = [] (int tag, int bits, bool extensible = false, int channels = 2)
    {
        WavForm f;
        f.tag = tag;
        f.bits = bits;
        f.extensible = extensible;
        f.channels = channels;
        return f;
    };
    const auto withRate = [] (juce::uint32 rate) { WavForm f; f.rate = rate; return f; };

    // sox's AIFF written to a pipe: sizes for 0x7f000000 bytes of sound.
    AiffForm aiffPipe;
    aiffPipe.formSize = 0x7f000000 + 46;
    aiffPipe.commFrames = 0x7f000000 / 4;
    aiffPipe.soundSize = 0x7f000008;
    AiffForm aiffUnpatched;
    aiffUnpatched.formSize = 0;
    aiffUnpatched.commFrames = 0;
    aiffUnpatched.soundSize = 0;
    const auto aifc = [] (const char* compression, int bits = 16) { AiffForm f; f.compression = compression; f.bits = bits; return f; };

    return {
        { "WavToAPipe", ".wav", pcm16 (pipe) },
        { "WavWithRiffAndDataSizesZero", ".wav", pcm16 (unpatched) },
        { "Rf64WithDs64SizesZero", ".wav", pcm16 (rf64) },
        // The same form under the broadcast standard's name: once no audio file at all.
        { "Bw64WithDs64SizesZero", ".wav", [=] { auto s = wavFile (rf64); s.bytes.copyFrom ("BW64", 0, 4); return s; } },
        { "WavToAPipeCutInsideAFrame", ".wav", pcm16 (withCut (pipe, 3)), frames - 1 },
        { "DataOverDeclaringBy4", ".wav", overDeclared (4) },
        { "DataOverDeclaringBy40", ".wav", overDeclared (40) },
        { "DataOverDeclaringBy400", ".wav", overDeclared (400) },
        { "DataOverDeclaringBy2GB", ".wav", overDeclared (0x7ff00000) },
        { "Float64", ".wav", [] { return wavFile ({ 3, false, 2, 64 }); } },
        { "Float64MonoExtensible", ".wav", [] { return wavFile ({ 3, true, 1, 64 }); } },
        { "Float64ToAPipe", ".wav", [] { WavForm f { 3, false, 2, 64 }; f.riffSize = f.dataSize = 0xffffffff; return wavFile (f); } },

        // A format chunk, 200,000 empty chunks, then the data: other programs read it.
        { "WavWith200000EmptyChunks", ".wav", [] { WavForm f; f.emptyChunks = 200000; return wavFile (f); } },
        { "WavWith5000ChunksBeforeTheData", ".wav", [=] { WavForm f; f.fullChunks = 5000; return refusedWav (f); }, 0,
            "has more chunks before its audio than this instrument reads" },

        { "AiffToAPipe", ".aiff", [=] { return aiffFile (aiffPipe); } },
        // Four bytes more in a plain AIFF file's format chunk are no compression type.
        { "AiffFormatChunkOf22Bytes", ".aif", [] { AiffForm f; f.commExtraBytes = 4; return aiffFile (f); } },
        { "AiffWithSizesZero", ".aif", [=] { return aiffFile (aiffUnpatched); } },
        { "AifcNamedAsSoxNamesIt", ".aifc", [=] { return aiffFile (aifc ("NONE")); } },
        { "AifcLittleEndianNamedAifc", ".aifc", [=] { return aiffFile (aifc ("sowt")); } },

        // Integers of a size between whole bytes, at the top of the bytes holding them: once
        // refused, though other programs read them.
        { "Int20BitInThreeBytes", ".wav", [=] { return wavFile (sized (1, 20)); } },
        { "Int12BitMonoInTwoBytes", ".wav", [=] { return wavFile (sized (1, 12, false, 1)); } },
        { "Int20BitExtensible", ".wav", [=] { return wavFile (sized (1, 20, true)); } },
        { "Aiff20Bit", ".aif", [] { AiffForm f; f.bits = 20; return aiffFile (f); } },
        { "AifcLittleEndian12Bit", ".aifc", [=] { return aiffFile (aifc ("sowt", 12)); } },
        // 64-bit floats, as WAV files of them read: once refused.
        { "AifcFloat64", ".aifc", [=] { auto s = makeSamples (2, 64, Encoding::floating, true); s.bytes = aiff (aifc ("fl64", 64), s.bytes); return s; } },

        { "BigEndianRifx", ".wav", [=] { auto s = refusedWav ({}); s.bytes.copyFrom ("RIFX", 0, 4); return s; }, 0, "holds big-endian (RIFX) WAV samples" },
        { "MuLaw", ".wav", [=] { return refusedWav (sized (7, 8)); }, 0, "holds \xc2\xb5-law samples" },
        { "ALaw", ".wav", [=] { return refusedWav (sized (6, 8)); }, 0, "holds A-law samples" },
        { "MuLawExtensible", ".wav", [=] { return refusedWav (sized (7, 8, true)); }, 0, "holds \xc2\xb5-law samples" },
        // PCM's tag in the low bits of a sub-format that names no format at all.
        { "ExtensibleSubFormatWithHighBits", ".wav", [=] { auto f = sized (1, 16, true); f.subFormatHigh = 0x1000; return refusedWav (f); },
            0, "holds samples of an unknown WAV encoding" },
        { "ImaAdpcm", ".wav", [=] { return refusedWav (sized (0x11, 4, false, 1)); }, 0, "holds IMA ADPCM samples" },
        { "Int0Bit", ".wav", [=] { return refusedWav (sized (1, 0)); }, 0, "holds 0-bit integer samples" },
        { "Int1Bit", ".wav", [=] { return refusedWav (sized (1, 1)); }, 0, "holds 1-bit integer samples" },
        { "Int48Bit", ".wav", [=] { return refusedWav (sized (1, 48)); }, 0, "holds 48-bit integer samples" },
        { "Int64Bit", ".wav", [=] { return refusedWav (sized (1, 64)); }, 0, "holds 64-bit integer samples" },
        { "Float16Bit", ".wav", [=] { return refusedWav (sized (3, 16)); }, 0, "holds 16-bit float samples" },
        { "SampleRate0", ".wav", [=] { return refusedWav (withRate (0)); }, 0, "has an unusable sample rate (0 Hz)" },
        { "SampleRate4e9", ".wav", [=] { return refusedWav (withRate (4000000000u)); }, 0, "has an unusable sample rate (4000000000 Hz)" },
        // Big-endian integers under the names some Apple programs give them: once refused.
        { "AifcIn24", ".aifc", [=] { return aiffFile (aifc ("in24", 24)); } },
        { "AifcIn32", ".aifc", [=] { return aiffFile (aifc ("in32", 32)); } },
        { "AifcIn24Saying16Bits", ".aifc", [=] { Samples s; s.bytes = aiff (aifc ("in24", 16), juce::MemoryBlock (frames * 4, true)); return s; },
            0, "holds AIFC \"in24\" samples" },
        { "AifcRaw", ".aifc", [=] { Samples s; s.bytes = aiff (aifc ("raw ", 8), juce::MemoryBlock (frames * 2, true)); return s; },
            0, "holds AIFC \"raw \" samples" },
        // Ogg files of other codecs: once refused as no audio file at all.
        { "OggOpus", ".ogg", [] { return oggFile ("OpusHead\x01\x02\x38\x01\x44\xac\0\0\0\0\0", 19); }, 0, "holds Opus audio" },
        { "OggFlac", ".ogg", [] { return oggFile ("\x7f" "FLAC\x01\0\0\x01" "fLaC\0\0\0\x22", 17); }, 0, "holds FLAC audio in an Ogg file" },
        { "AifcUlaw", ".aiff", [=] { Samples s; s.bytes = aiff (aifc ("ulaw", 16), juce::MemoryBlock (frames * 2, true)); return s; },
            0, "holds \xc2\xb5-law samples" },
    };
}

/** Expects the sample to hold the first `count` frames of what the file means, bit for bit. */
void expectHolds (const corvane::Sample& sample, const juce::AudioBuffer<float>& meaning, int count, const juce::String& door)
{
    ASSERT_TRUE (sample.hasAudio()) << door << ": " << sample.getLastLoadProblem();
    const auto audio = sample.unstretchedAudio.get();
    ASSERT_EQ (audio->getNumSamples(), count) << door;
    EXPECT_EQ (sample.sampleRate.load(), 44100.0) << door;

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (audio->getReadPointer (ch), meaning.getReadPointer (ch), sizeof (float) * (size_t) count), 0)
            << door << ", channel " << ch;
}

class ForeignAudioFile : public ::testing::TestWithParam<int>
{
protected:
    ForeignAudioFile() : file (foreignFiles()[(size_t) GetParam()]), samples (file.make()) {}

    TemporaryMakerFolder maker;
    ForeignFile file;
    Samples samples;
};
}

TEST_P (ForeignAudioFile, LoadsThroughEveryFileDoorAsItsBytesMeanOrIsRefusedWithTheTrueReason)
{
    auto p = makeProcessor (maker.folder);
    const auto path = maker.folder.getChildFile (juce::String (file.name) + file.extension);
    ASSERT_TRUE (path.replaceWithData (samples.bytes.getData(), samples.bytes.getSize()));

    // The reader is shown the whole frames really there, whatever the file declares: a few
    // bytes too many once made a silent frame at the end.
    if (file.refusal == nullptr)
    {
        std::unique_ptr<juce::AudioFormat> format;

        if (juce::String (file.extension) == ".wav")
            format = std::make_unique<juce::WavAudioFormat>();
        else
            format = std::make_unique<juce::AiffAudioFormat>();

        auto opened = corvane::openReader (*format, path.createInputStream());
        ASSERT_NE (opened.reader, nullptr) << opened.refusal;
        EXPECT_EQ (opened.reader->lengthInSamples, file.framesThere);
    }

    for (auto* sample : { &p->getLoop(), &p->getDrumSample (0), &p->getBassSample() })
    {
        const auto door = sample->xmlName;
        sample->loadSound (writeTone (maker.folder.getChildFile ("before.wav"), 2205), false, false);
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return sample->lengthInSamples == 2205 && ! p->isSuspended(); })) << door;

        // As a drop on the waveform or on a sample slot loads it: in the background, trimming
        // silence (there is none but the last frame, which the trim always drops).
        sample->loadSound (path, true, true);
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! sample->isLoading() && ! p->isSuspended(); })) << door;
        corvane::test::pumpMessages (20);

        if (file.refusal != nullptr)
        {
            const auto expected = juce::String (juce::CharPointer_UTF8 (file.refusal)) + (juce::String (file.refusal).startsWith ("holds") ? unread : "");
            EXPECT_TRUE (sample->getLastLoadProblem().contains (expected)) << door << ": " << sample->getLastLoadProblem();
            EXPECT_EQ (sample->lengthInSamples, 2205) << door;
        }
        else
        {
            EXPECT_TRUE (sample->getLastLoadProblem().isEmpty()) << door << ": " << sample->getLastLoadProblem();
            expectHolds (*sample, samples.meaning, file.framesThere - 1, door);
        }
    }
}

// The drum-lane and bass samples travel in presets and host states as WAV files: a WAV
// file of any of these forms there reads as it does from disk.
TEST_P (ForeignAudioFile, EmbeddedInAPresetAndAHostStateReadsAsItsBytesMean)
{
    if (juce::String (file.extension) != ".wav")
        GTEST_SKIP() << "samples are embedded as WAV or FLAC only";

    auto p = makeProcessor (maker.folder, Processor::Deliverable::multiOutputPlugin);
    auto& drum = p->getDrumSample (0);
    auto& bass = p->getBassSample();
    const auto giveOtherSamples = [&]
    {
        drum.loadSound (writeTone (maker.folder.getChildFile ("kick.wav"), 4410), false, false);
        bass.loadSound (writeTone (maker.folder.getChildFile ("bass.wav"), 4410), false, false);
        return corvane::test::pumpUntil ([&] { return drum.lengthInSamples == 4410 && bass.lengthInSamples == 4410 && ! p->isSuspended(); });
    };

    ASSERT_TRUE (giveOtherSamples());
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    auto xml = p->getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    const auto length = file.refusal != nullptr ? frames : file.framesThere;

    for (const auto* tag : { "d1", "BassSample" })
    {
        auto* element = xml->getChildByName (tag);
        ASSERT_NE (element, nullptr) << tag;
        element->setAttribute ("AudioBuffer", samples.bytes.toBase64Encoding());
        element->setAttribute ("Length", length);
        element->setAttribute ("LoopEnd", length - 1);
    }

    const auto check = [&] (const juce::String& door)
    {
        corvane::test::pumpMessages (20);

        for (auto* sample : { &drum, &bass })
        {
            if (file.refusal != nullptr)
            {
                EXPECT_FALSE (sample->hasAudio()) << door;
                EXPECT_TRUE (sample->getLastLoadProblem().contains (juce::CharPointer_UTF8 (file.refusal))) << door << ": " << sample->getLastLoadProblem();
            }
            else
            {
                expectHolds (*sample, samples.meaning, length, door + " " + sample->xmlName);
            }
        }
    };

    const auto preset = maker.content().getChildFile ("Preset Banks/Bank/Foreign/Foreign.quarn");
    ASSERT_TRUE (preset.getParentDirectory().createDirectory());
    ASSERT_TRUE (xml->writeTo (preset));
    p->state.loadPresetInternal (preset, true);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! drum.isLoading() && ! bass.isLoading() && ! p->isSuspended(); }));
    check ("preset");

    ASSERT_TRUE (giveOtherSamples());
    juce::MemoryBlock blob;
    p->copyXmlToBinary (*xml, blob);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! drum.isLoading() && ! bass.isLoading() && ! p->isSuspended(); }));
    check ("host state");
}

INSTANTIATE_TEST_SUITE_P (Files, ForeignAudioFile, ::testing::Range (0, (int) foreignFiles().size()),
                          [] (const auto& info) { return std::string (foreignFiles()[(size_t) info.param].name); });
