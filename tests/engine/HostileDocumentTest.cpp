// Documents from outside the instrument (a host's saved state, presets and loops users
// share, the settings and library-location files) that must be refused whole: nothing the
// user had changes, and nothing outside the document is ever read.
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "sample/AudioDecoding.h"
#include "TestHelpers.h"
#include "RawNames.h"
#include "sample/SampleTestSupport.h"

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;
using corvane::test::makeProcessor;
using corvane::test::writeTone;

const char* const secretText = "SECRETWORD";

struct Hostile
{
    const char* name;
    std::string prolog;     // between the declaration and the root element
    std::string value;      // of an attribute "Author" on the root element
};

// Each one has been seen to corrupt memory, hang the parser or read another file.
std::vector<Hostile> hostileKinds (const juce::File& secret)
{
    const auto path = secret.getFullPathName().toStdString();
    return {
        { "InvalidByte",      "", "ab\xff" "cd" },
        { "OverlongSlash",    "", "a\xc0\xaf" },
        { "Surrogate",        "", "\xed\xa0\x80" },
        { "CutShortSequence", "", "x\xe2\x82" },
        { "InternalEntity",   "<!DOCTYPE Root [<!ENTITY a \"INJECTED\">]>\n", "&a;" },
        { "ExternalEntity",   "<!DOCTYPE Root [<!ENTITY % p SYSTEM \"" + path + "\"> <!ENTITY a %p; >]>\n", "&a;" },
    };
}

// A document whose root carries the hostile "Author" beside the given attributes.
std::string document (const Hostile& h, const std::string& root, const std::string& attributes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + h.prolog
         + "<" + root + " Author=\"" + h.value + "\" " + attributes + "/>\n";
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
}

juce::MemoryBlock blobOf (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock saveState (Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

class HostileDocument : public ::testing::TestWithParam<int>
{
protected:
    HostileDocument()
    {
        secret = maker.folder.getChildFile ("secret.txt");
        secret.replaceWithText (secretText);
        kind = hostileKinds (secret)[(size_t) GetParam()];
    }

    TemporaryMakerFolder maker;
    juce::File secret;
    Hostile kind;
};
}

TEST_P (HostileDocument, PresetAndHostStateAreRefusedAndChangeNothing)
{
    auto p = makeProcessor (maker.folder);
    auto& level = p->state.getParameter (DRUM1LEVEL);
    level.setRangedValue (-6.0f, false);
    p->state.setStringParameter ("Author", "Me");
    const auto before = saveState (*p);

    const auto preset = maker.content().getChildFile ("Preset Banks/Bank/Hostile/Hostile.quarn");
    writeBytes (preset, document (kind, "PluginState", "preset=\"Hostile\""));

    EXPECT_FALSE (p->state.loadPresetInternal (preset, true));
    EXPECT_TRUE (maker.content().getChildFile ("Preset Debug.txt").loadFileAsString().isNotEmpty());
    EXPECT_TRUE (p->state.getLastLoadProblem().isNotEmpty());

    const auto blob = blobOf (document (kind, "PluginState", "preset=\"Hostile\""));
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_TRUE (p->state.getLastLoadProblem().isNotEmpty());

    corvane::test::pumpMessages (20);
    EXPECT_EQ (p->state.getStringParameter ("Author"), "Me");
    EXPECT_NEAR (level.getRangedValue(), -6.0f, 1.0e-4f);
    EXPECT_EQ (saveState (*p), before);
}

TEST_P (HostileDocument, SettingsAndLibraryLocationFilesAreIgnored)
{
    // "Settings.txt" would move the slices' start note; refused, the default stays.
    maker.content().createDirectory();
    writeBytes (maker.content().getChildFile ("Settings.txt"), document (kind, "Settings", "StartNote=\"D#2\""));
    EXPECT_EQ (makeProcessor (maker.folder)->getLoop().startNote, 24);

    // The location file names a real folder, but a refused file names nothing.
    maker.content().getChildFile ("Settings.txt").deleteFile();
    const auto library = maker.folder.getChildFile ("Elsewhere");
    library.createDirectory();
    writeBytes (maker.folder.getChildFile ("Quarn Data Location.txt"),
                document (kind, "Data", "Location=\"" + library.getFullPathName().toStdString() + "\""));
    EXPECT_TRUE (makeProcessor (maker.folder)->isContentMissing());
}

TEST_P (HostileDocument, LoopSideFileIsRefusedAndReported)
{
    auto p = makeProcessor (maker.folder);
    auto& loop = p->getLoop();
    const auto loadLoop = [&] (int length)
    {
        loop.loadSound (writeTone (maker.folder.getChildFile ("loop.wav"), length), false, false);
        // Until its slices are made too: a save writes the loop whole or the one before it.
        return corvane::test::pumpUntil ([&] { return loop.lengthInSamples == length && ! p->isSuspended()
                                                       && ! loop.isLoadReportPending(); });
    };

    // A real side file of a 22050-sample loop, with the hostile attribute and prolog added.
    ASSERT_TRUE (loadLoop (22050));
    auto loopXml = loop.sampleToXML()->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()).toStdString();
    loopXml.replace (0, std::string ("<Sample").size(), "");
    const auto sideText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kind.prolog + "<Sample Author=\"" + kind.value + "\"" + loopXml;

    const auto preset = maker.content().getChildFile ("Preset Banks/Bank/Side/Side.quarn");
    writeBytes (preset, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginState/>\n");
    writeBytes (preset.withFileExtension (".quarnLoop"), sideText);

    ASSERT_TRUE (loadLoop (11025));
    ASSERT_TRUE (p->state.loadPresetInternal (preset, true));
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! loop.isLoading() && ! p->isSuspended(); }));
    corvane::test::pumpMessages (50);

    // The preset's own loop could not be read: the previous one does not stay in its place.
    EXPECT_FALSE (loop.hasAudio());
    EXPECT_TRUE (loop.getLastLoadProblem().isNotEmpty());
}

INSTANTIATE_TEST_SUITE_P (Kinds, HostileDocument, ::testing::Range (0, 6),
                          [] (const auto& info) { return std::string (hostileKinds ({})[(size_t) info.param].name); });

//==============================================================================
// A blob the processor cannot use, however often the host hands it over, changes
// nothing: not the slice mode, the play mode, the latch, nor anything saved.
TEST (RefusedHostState, ChangesNothingHoweverOftenItArrives)
{
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);

    p->state.getParameter (SLICEMODE).setRangedValue (4.0f, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return p->getAutoSlice().getModeIndex() == 3; }));
    p->setPlayMode (1);

    const auto good = saveState (*p);
    const auto modeBefore = p->getAutoSlice().getModeIndex();

    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock empty;
    const auto foreign = blobOf ("<?xml version=\"1.0\"?> <OtherSynth Cutoff=\"0.5\"/>");
    const auto zeroLength = blobOf ("");
    juce::MemoryBlock wrongMagic (good.getData(), good.getSize());
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    for (const auto* blob : std::vector<const juce::MemoryBlock*> { &empty, &truncated, &foreign, &zeroLength, &wrongMagic })
    {
        for (int i = 0; i < 3; ++i)
            p->setStateInformation (blob->getData(), (int) blob->getSize());

        corvane::test::pumpMessages (20);
        EXPECT_EQ (p->getAutoSlice().getModeIndex(), modeBefore);
        EXPECT_EQ (p->playMode.load(), 1);
        EXPECT_TRUE (p->state.getLastLoadProblem().isNotEmpty());
        EXPECT_EQ (saveState (*p), good);
    }

    // A good blob after them is restored as usual and clears the message.
    p->setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_TRUE (p->state.getLastLoadProblem().isEmpty());
    EXPECT_EQ (p->getAutoSlice().getModeIndex(), modeBefore);
}

//==============================================================================
// Fields far bigger than the instrument can use, and lists longer than it holds, are
// refused with the document, in presets and host states alike, with a message that names
// what was too big.

struct OversizedCase
{
    const char* name;
    std::function<std::string()> attributes;    // on the "PluginState" element
    std::function<std::string()> children;      // inside it
    const char* named;                          // in the message
};

class OversizedField : public ::testing::TestWithParam<OversizedCase> {};

TEST_P (OversizedField, IsRefusedInPresetsAndHostStates)
{
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);
    p->state.setStringParameter ("Author", "Me");
    p->slicePatterns[0].addNote (40, 1.0f, 0.5f, 1.0f);
    const auto before = saveState (*p);

    const auto& c = GetParam();
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginState " + c.attributes() + ">"
                    + c.children() + "</PluginState>\n";

    const auto preset = maker.content().getChildFile ("Preset Banks/Bank/Big/Big.quarn");
    writeBytes (preset, text);
    EXPECT_FALSE (p->state.loadPresetInternal (preset, true));
    EXPECT_TRUE (maker.content().getChildFile ("Preset Debug.txt").loadFileAsString().contains (c.named));

    const auto blob = blobOf (text);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_TRUE (p->state.getLastLoadProblem().contains (c.named));

    corvane::test::pumpMessages (20);
    EXPECT_EQ (saveState (*p), before);
}

namespace
{
std::string repeated (const std::string& piece, int times, const std::string& separator)
{
    std::string s;

    for (int i = 0; i < times; ++i)
        s += (i > 0 ? separator : "") + piece;

    return s;
}
}

INSTANTIATE_TEST_SUITE_P (Fields, OversizedField, ::testing::Values (
    OversizedCase { "HugeText",
        [] { return "Author=\"" + std::string ((size_t) corvane::limits::maximumRawFieldBytes + 1, 'a') + "\""; },
        [] { return std::string(); }, "Author" },
    OversizedCase { "HugeFieldOfAChild",
        [] { return std::string(); },
        [] { return "<Sample Key='" + std::string ((size_t) corvane::limits::maximumRawFieldBytes + 1, 'k') + "'/>"; }, "Key" },
    OversizedCase { "Notes",
        [] { return std::string(); },
        [] { return "<SliceSeq Notes=\"" + repeated ("40,0,0.25,1,0.5,0,0,1", corvane::limits::maximumNotesPerPattern + 1, ";") + "\"/>"; },
        "notes" },
    OversizedCase { "SlicePoints",
        [] { return std::string(); },
        [] { return "<Sample SlicePoints=\"" + repeated ("0.5", corvane::limits::maximumSlicePoints + 1, ",") + "\"/>"; },
        "slice points" },
    OversizedCase { "Elements",
        [] { return std::string(); },
        [] { return repeated ("<x/>", corvane::limits::maximumElements + 1, ""); },
        "elements" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A name or a text a little longer than the instrument reads (as older versions wrote
// them, having no bound) is read cut to its limit: the rest of the state loads.
TEST (OversizedText, IsReadCutInPresetsAndHostStates)
{
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);
    const auto gain = p->state.getParameter (MASTERGAIN).getRangedValue();
    const auto author = std::string ((size_t) corvane::limits::maximumTextLength + 500, 'a');
    const auto bank = std::string ((size_t) corvane::limits::maximumNameLength + 30, 'b');
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginState Author=\"" + author + "\" bank=\"" + bank
                    + "\" " + MASTERGAIN.toStdString() + "=\"0.25\"><SliceSeq Notes=\"40,1,0.5,1,0.5,0,0,7\"/></PluginState>\n";

    const auto check = [&] (bool fromHost)
    {
        EXPECT_EQ (p->state.getLastLoadProblem(), juce::String());
        EXPECT_EQ (p->state.getStringParameter ("Author"), juce::String (author.substr (0, (size_t) corvane::limits::maximumTextLength)));
        EXPECT_NE (p->state.getParameter (MASTERGAIN).getRangedValue(), gain);
        EXPECT_EQ (p->slicePatterns[0].getNumNotes(), 1);

        if (fromHost)
            EXPECT_EQ (p->state.bankName, juce::String (bank.substr (0, (size_t) corvane::limits::maximumNameLength)));
    };

    const auto preset = maker.content().getChildFile ("Preset Banks/Bank/Long/Long.quarn");
    writeBytes (preset, text);
    EXPECT_TRUE (p->state.loadPresetInternal (preset, true));
    check (false);

    p->state.setStringParameter ("Author", {});
    p->state.getParameter (MASTERGAIN).setRangedValue (gain, false);
    p->slicePatterns[0].clearNotes();

    const auto blob = blobOf (text);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    corvane::test::pumpMessages (20);
    check (true);
}

//==============================================================================
// WAV and AIFF files of a few hundred bytes whose chunks lie, through every door such a
// file comes in by: dropped on the loop, embedded as a drum and the bass sample in a preset
// and in a host's state (WAV only), and as a loop's side file. The framework's readers trust
// what each chunk declares (looping for ever on a list longer than the file, allocating
// gigabytes for a chunk said to be that long, counting tens of thousands of markers in a
// chunk of two bytes), so each is refused with its reason or played safely, and a refused
// file leaves what the user had.

namespace
{
struct HostileFile
{
    const char* name;
    std::function<juce::MemoryBlock()> bytes;
    const char* refusal;        // in the message; none when the file plays
    int frames = 64;            // what it plays
    float peak = 0.5f;          // of what it plays
    const char* extension = ".wav";
};

enum class ByteOrder { little, big };

juce::MemoryBlock chunk (const char* id, juce::uint32 declaredLength, const juce::MemoryBlock& body = {},
                         ByteOrder order = ByteOrder::little)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);

    if (order == ByteOrder::little)
        out.writeInt ((int) declaredLength);
    else
        out.writeIntBigEndian ((int) declaredLength);

    out.write (body.getData(), body.getSize());

    if (body.getSize() % 2 != 0)
        out.writeByte (0);

    return out.getMemoryBlock();
}

juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body)
{
    return chunk (id, (juce::uint32) body.getSize(), body);
}

juce::MemoryBlock words (std::initializer_list<juce::uint32> values)
{
    juce::MemoryOutputStream out;

    for (auto v : values)
        out.writeInt ((int) v);

    return out.getMemoryBlock();
}

juce::MemoryBlock formatChunk (int tag, int channels, int bits, juce::uint32 mask = 0)
{
    juce::MemoryOutputStream out;
    const auto frameBytes = channels * bits / 8;
    out.writeShort ((short) tag);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * frameBytes);
    out.writeShort ((short) frameBytes);
    out.writeShort ((short) bits);

    if (tag == 0xfffe)
    {
        const juce::uint8 pcm[] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        out.writeShort (22);
        out.writeShort ((short) bits);
        out.writeInt ((int) mask);
        out.write (pcm, sizeof (pcm));
    }

    return chunk ("fmt ", out.getMemoryBlock());
}

/** 64 stereo 16-bit frames of a square wave at half scale. */
juce::MemoryBlock halfScaleSquare (ByteOrder order = ByteOrder::little)
{
    juce::MemoryOutputStream out;

    for (int i = 0; i < 64 * 2; ++i)
    {
        const auto sample = (short) ((i / 8) % 2 == 0 ? 16384 : -16384);

        if (order == ByteOrder::little)
            out.writeShort (sample);
        else
            out.writeShortBigEndian (sample);
    }

    return out.getMemoryBlock();
}

/** A RIFF WAVE or FORM AIFC file of the chunks. */
juce::MemoryBlock container (std::initializer_list<juce::MemoryBlock> chunks, ByteOrder order = ByteOrder::little)
{
    juce::MemoryOutputStream body;
    body.write (order == ByteOrder::little ? "WAVE" : "AIFC", 4);

    for (const auto& c : chunks)
        body.write (c.getData(), c.getSize());

    return chunk (order == ByteOrder::little ? "RIFF" : "FORM", (juce::uint32) body.getDataSize(), body.getMemoryBlock(), order);
}

juce::MemoryBlock riff (std::initializer_list<juce::MemoryBlock> chunks)
{
    return container (chunks);
}

juce::MemoryBlock pcm16 (std::initializer_list<juce::MemoryBlock> before, std::initializer_list<juce::MemoryBlock> after = {})
{
    juce::MemoryOutputStream out;
    out << riff ({ formatChunk (1, 2, 16) });

    for (const auto& c : before)
        out.write (c.getData(), c.getSize());

    out << chunk ("data", halfScaleSquare());

    for (const auto& c : after)
        out.write (c.getData(), c.getSize());

    // The RIFF size covers what was appended.
    auto bytes = out.getMemoryBlock();
    const auto riffSize = (juce::uint32) bytes.getSize() - 8;
    bytes.copyFrom (&riffSize, 4, sizeof (riffSize));     // little-endian, as the machine
    return bytes;
}

// AIFF: big-endian chunks in a FORM chunk.
juce::MemoryBlock aiffChunk (const char* id, juce::uint32 declaredLength, const juce::MemoryBlock& body = {})
{
    return chunk (id, declaredLength, body, ByteOrder::big);
}

juce::MemoryBlock aiffChunk (const char* id, const juce::MemoryBlock& body)
{
    return aiffChunk (id, (juce::uint32) body.getSize(), body);
}

/** The format chunk: 44100 Hz, and for an AIFC file the compression type. */
juce::MemoryBlock aiffFormat (int channels, int frames, int bits, const char* compression = nullptr)
{
    juce::MemoryOutputStream out;
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian ((short) bits);
    const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44 };
    out.write (rate44100, sizeof (rate44100));

    if (compression != nullptr)
    {
        out.write (compression, 4);
        out.writeShort (0);     // an empty name, padded
    }

    return aiffChunk ("COMM", out.getMemoryBlock());
}

/** The sound chunk of the samples, after its offset and block size (both 0). */
juce::MemoryBlock aiffSound (const juce::MemoryBlock& samples)
{
    juce::MemoryOutputStream out;
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    out << samples;
    return aiffChunk ("SSND", out.getMemoryBlock());
}

juce::MemoryBlock form (std::initializer_list<juce::MemoryBlock> chunks)
{
    return container (chunks, ByteOrder::big);
}

/** A stereo 16-bit AIFF file with more chunks after its sound. */
juce::MemoryBlock aiff16 (std::initializer_list<juce::MemoryBlock> after)
{
    juce::MemoryOutputStream out;
    out << form ({ aiffFormat (2, 64, 16), aiffSound (halfScaleSquare (ByteOrder::big)) });

    for (const auto& c : after)
        out.write (c.getData(), c.getSize());

    // The FORM size covers what was appended.
    auto bytes = out.getMemoryBlock();
    const auto formSize = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) bytes.getSize() - 8);
    bytes.copyFrom (&formSize, 4, sizeof (formSize));
    return bytes;
}

/** howMany chunks of two bytes, each counting 65535 entries. */
juce::MemoryBlock countingChunks (const char* id, int howMany)
{
    juce::MemoryOutputStream out;

    for (int i = 0; i < howMany; ++i)
        out << aiffChunk (id, juce::MemoryBlock ("\xff\xff", 2));

    return out.getMemoryBlock();
}

/** An Ogg page of whole packets, its checksum filled in. */
juce::MemoryBlock oggPage (std::initializer_list<juce::MemoryBlock> packets, int sequence, int flags)
{
    juce::MemoryOutputStream lacing, body;

    for (const auto& packet : packets)
    {
        auto n = packet.getSize();

        for (; n >= 255; n -= 255)
            lacing.writeByte ((char) 255);

        lacing.writeByte ((char) n);
        body << packet;
    }

    juce::MemoryOutputStream out;
    out.write ("OggS", 4);
    out.writeByte (0);
    out.writeByte ((char) flags);
    out.writeInt64 (0);
    out.writeInt (1234);
    out.writeInt (sequence);
    out.writeInt (0);
    out.writeByte ((char) lacing.getDataSize());
    out << lacing.getMemoryBlock() << body.getMemoryBlock();

    auto page = out.getMemoryBlock();
    juce::uint32 crc = 0;

    for (size_t i = 0; i < page.getSize(); ++i)
    {
        crc ^= (juce::uint32) (juce::uint8) page[i] << 24;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }

    const auto stored = juce::ByteOrder::swapIfBigEndian (crc);
    page.copyFrom (&stored, 22, 4);
    return page;
}

/** An Ogg Vorbis stream's three headers, mono at 44100 Hz, whose setup header holds books
    codebooks that each declare, in twelve bytes, 8388607 entries of one length. */
juce::MemoryBlock vorbisCodebooksOfMillions (int books)
{
    juce::MemoryOutputStream identification, comment;
    identification.write ("\x01vorbis", 7);
    identification.writeInt (0);
    identification.writeByte (1);
    identification.writeInt (44100);
    identification.writeInt (0);
    identification.writeInt (0);
    identification.writeInt (0);
    identification.writeByte ((char) 0xb8);     // blocks of 256 and 2048
    identification.writeByte (1);
    comment.write ("\x03vorbis", 7);
    comment.writeInt (0);
    comment.writeInt (0);
    comment.writeByte (1);

    juce::MemoryOutputStream setup;
    juce::uint32 bits = 0;
    int count = 0;
    const auto put = [&] (juce::uint32 value, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            bits |= ((value >> i) & 1) << count;

            if (++count == 8)
            {
                setup.writeByte ((char) bits);
                bits = 0;
                count = 0;
            }
        }
    };

    for (const auto c : juce::String ("\x05vorbis"))
        put ((juce::uint32) c, 8);

    put ((juce::uint32) books - 1, 8);

    for (int i = 0; i < books; ++i)
    {
        put (0x564342, 24);         // a codebook
        put (1, 16);                // of one dimension
        put (0x7fffff, 24);         // and 8388607 entries,
        put (1, 1);                 // their lengths in runs:
        put (23, 5);                // all of 24 bits,
        put (0x7fffff, 23);         // in one run
        put (0, 4);                 // and no lookup table
    }

    put (0, 8);

    juce::MemoryOutputStream file;
    file << oggPage ({ identification.getMemoryBlock() }, 0, 2)
         << oggPage ({ comment.getMemoryBlock(), setup.getMemoryBlock() }, 1, 0);
    return file.getMemoryBlock();
}

juce::MemoryBlock listPastTheEnd()     { return chunk ("LIST", 0x7fff0000, words ({ 0x6c746461 /* adtl */, 0x6c62616c /* labl */, 8, 1, 0x41 })); }
juce::MemoryBlock cuePastTheEnd()      { return chunk ("cue ", 0x7ffffff0, words ({ 0x7fffffff, 1, 0, 0x61746164, 0, 0, 0 })); }

std::vector<HostileFile> hostileFiles()
{
    return {
        { "ListPastTheEndAfterTheData",  [] { return pcm16 ({}, { listPastTheEnd() }); }, nullptr },
        { "ListPastTheEndBeforeTheData", [] { return pcm16 ({ listPastTheEnd() }); }, "declares a chunk longer than the data holds" },
        { "LoopChunkOfGigabytes", [] { return pcm16 ({}, { chunk ("smpl", 0x7ffffff0, words ({ 0, 0, 22676, 60, 0, 0, 0, 0x7fffffff, 0, 0, 0, 10, 20 })) }); }, nullptr },
        { "LoopCountPastItsBytes", [] { return pcm16 ({ chunk ("smpl", words ({ 0, 0, 22676, 60, 0, 0, 0, 0x7fffffff, 0, 0, 0, 10, 20, 0, 0 })) }); }, nullptr },
        { "CueChunkOfGigabytes", [] { return pcm16 ({ cuePastTheEnd() }); }, "declares a chunk longer than the data holds" },
        { "CueCountPastItsBytes", [] { return pcm16 ({ chunk ("cue ", words ({ 0x7fffffff, 1, 0, 0x61746164, 0, 0, 0 })) }); }, nullptr },
        // The data chunk's header ends the file, declaring frames that the file's size
        // could hold (a padding chunk makes it long enough).
        { "DataHeaderEndsTheFile", []
            {
                auto bytes = riff ({ chunk ("junk", juce::MemoryBlock (200, true)), formatChunk (1, 2, 16), chunk ("data", 64, {}) });
                return bytes;
            }, "holds no audio" },
        { "FloatAtOneE20", []
            {
                juce::MemoryOutputStream samples;

                for (int i = 0; i < 32 * 2; ++i)
                    samples.writeFloat ((i / 8) % 2 == 0 ? 1.0e20f : -1.0e20f);

                return riff ({ formatChunk (3, 2, 32), chunk ("data", samples.getMemoryBlock()) });
            }, nullptr, 32, corvane::maximumDecodedMagnitude },
        // 200 channels and a mask naming two speakers: the framework numbers the other 198
        // past the last channel type it has.
        { "ChannelMaskShortOfAHugeChannelCount", []
            {
                return riff ({ formatChunk (0xfffe, 200, 16, 0x3), chunk ("data", juce::MemoryBlock (400, true)) });
            }, "has an unusable channel count" },
        // A stereo file whose mask names six speakers plays as the stereo file it is.
        { "ChannelMaskOfSixSpeakersOnAStereoFile", []
            {
                return riff ({ formatChunk (0xfffe, 2, 16, 0x3f), chunk ("data", halfScaleSquare()) });
            }, nullptr },

        // The framework's AIFF reader allocates what an instrument chunk declares, and writes
        // through a null pointer where it cannot have it.
        { "AiffInstrumentChunkOfGigabytes", [] { return aiff16 ({ aiffChunk ("INST", 0xfffffff0, juce::MemoryBlock (20, true)) }); },
            nullptr, 64, 0.5f, ".aif" },
        // It reads every entry a marker or comment chunk counts, on past the chunk's end, and
        // files each entry away: 70 such chunks kept it busy for over half a minute.
        { "AiffMarkersCountingThousandsInTwoBytes", [] { return aiff16 ({ countingChunks ("MARK", 70) }); },
            nullptr, 64, 0.5f, ".aif" },
        { "AiffCommentsCountingThousandsInTwoBytes", [] { return aiff16 ({ countingChunks ("COMT", 70) }); },
            nullptr, 64, 0.5f, ".aif" },
        // The sound before a format of 4 bits a frame: the framework divided by a frame size of 0.
        { "AiffSoundBeforeAFormatOfHalfAByteAFrame", []
            {
                return form ({ aiffSound (juce::MemoryBlock (64, true)), aiffFormat (1, 64, 4) });
            }, "holds 4-bit integer samples, a format this instrument does not read", 64, 0.5f, ".aif" },
        // 12-bit samples, which the framework's reader leaves unwritten (whatever memory held),
        // read in the two bytes that hold each.
        { "Aiff12Bit", []
            {
                return form ({ aiffFormat (2, 64, 12), aiffSound (halfScaleSquare (ByteOrder::big)) });
            }, nullptr, 64, 0.5f, ".aif" },
        // With no sound chunk found the framework's reader read from wherever its
        // uninitialised start pointed.
        { "AiffChunkPastTheEndBeforeTheSound", []
            {
                return form ({ aiffFormat (2, 64, 16), aiffChunk ("APPL", 0x7fff0000, juce::MemoryBlock (8, true)),
                               aiffSound (halfScaleSquare (ByteOrder::big)) });
            }, "declares a chunk longer than the data holds", 64, 0.5f, ".aif" },
        { "AifcLittleEndian", []
            {
                return form ({ aiffFormat (2, 64, 16, "sowt"), aiffSound (halfScaleSquare()) });
            }, nullptr, 64, 0.5f, ".aif" },
        { "AifcFloatAtOneE20", []
            {
                juce::MemoryOutputStream samples;

                for (int i = 0; i < 32 * 2; ++i)
                    samples.writeFloatBigEndian ((i / 8) % 2 == 0 ? 1.0e20f : -1.0e20f);

                return form ({ aiffFormat (2, 32, 32, "fl32"), aiffSound (samples.getMemoryBlock()) });
            }, nullptr, 32, corvane::maximumDecodedMagnitude, ".aif" },

        // The Vorbis library allocated and filled what each codebook declared before reading
        // it: 560 MB for this file.
        { "OggCodebooksOfMillionsOfEntries", [] { return vorbisCodebooksOfMillions (70); },
            "declares codebooks far larger than any encoder writes", 64, 0.5f, ".ogg" },
        // The library looks past bytes that are no page for the next one.
        { "OggCodebooksOfMillionsOfEntriesAfterJunk", []
            {
                juce::MemoryOutputStream file;
                file.write ("JUNK JUNK JUNK", 14);
                file << vorbisCodebooksOfMillions (68);
                return file.getMemoryBlock();
            }, "declares codebooks far larger than any encoder writes", 64, 0.5f, ".ogg" },
        // A chained file: the library reads the headers of every link as it opens the file.
        { "OggCodebooksOfMillionsOfEntriesInALaterLink", []
            {
                juce::OggVorbisAudioFormat ogg;
                juce::MemoryOutputStream file;
                file << corvane::sampletest::encodeAudio (ogg, corvane::sampletest::makeTone (1, 4410, 44100.0), 44100.0, 16);
                file << vorbisCodebooksOfMillions (70);
                return file.getMemoryBlock();
            }, "declares codebooks far larger than any encoder writes", 64, 0.5f, ".ogg" },
    };
}

float peakOf (const juce::AudioBuffer<float>& audio)
{
    return juce::jmax (audio.getMagnitude (0, 0, audio.getNumSamples()), audio.getMagnitude (1, 0, audio.getNumSamples()));
}

class HostileAudioFile : public ::testing::TestWithParam<int>
{
protected:
    HostileAudioFile() : wav (hostileFiles()[(size_t) GetParam()]), bytes (wav.bytes()) {}

    /** framesBefore: what the sample held before, and keeps when the file is refused (a
        saved state's sample is emptied instead); trimmed: frames the load trims off. */
    void expectPlaysOrWasRefused (corvane::Sample& sample, int framesBefore, const juce::String& door, int trimmed = 0)
    {
        if (wav.refusal == nullptr)
        {
            ASSERT_TRUE (sample.hasAudio()) << door << ": " << sample.getLastLoadProblem();
            auto audio = sample.unstretchedAudio.get();
            EXPECT_EQ (audio->getNumSamples(), wav.frames - trimmed) << door;
            EXPECT_FLOAT_EQ (peakOf (*audio), wav.peak) << door;
        }
        else
        {
            EXPECT_TRUE (sample.getLastLoadProblem().contains (wav.refusal)) << door << ": " << sample.getLastLoadProblem();
            EXPECT_EQ (sample.hasAudio(), framesBefore > 0) << door;

            if (sample.hasAudio())
                EXPECT_EQ (sample.unstretchedAudio.get()->getNumSamples(), framesBefore) << door;
        }
    }

    TemporaryMakerFolder maker;
    HostileFile wav;
    juce::MemoryBlock bytes;
};
}

TEST_P (HostileAudioFile, DroppedOnTheLoopIsRefusedOrPlaysSafely)
{
    // Each crafted file is a few kilobytes (a chained Ogg file carries a whole first
    // link), so whatever a load allocates beyond that is the reader's doing.
    ASSERT_LT (bytes.getSize(), 8192u);

    auto p = makeProcessor (maker.folder);
    auto& loop = p->getLoop();
    loop.loadSound (writeTone (maker.folder.getChildFile ("before.wav"), 22050), false, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return loop.lengthInSamples == 22050 && ! p->isSuspended(); }));

    const auto file = maker.folder.getChildFile (juce::String (wav.name) + wav.extension);
    file.replaceWithData (bytes.getData(), bytes.getSize());

    // As a drop loads it: in the background, trimming silence (there is none to trim but
    // the last frame, which the trim always drops).
    loop.loadSound (file, true, true);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! loop.isLoading() && ! p->isSuspended(); }));
    corvane::test::pumpMessages (20);
    expectPlaysOrWasRefused (loop, 22050, "dropped", 1);

    // What the loop plays stays finite and within what it holds.
    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, loop.startNote, 1.0f), 0);
    p->prepareToPlay (44100.0, 512);

    for (int block = 0; block < 8; ++block)
    {
        out.clear();
        p->processBlock (out, midi);
        midi.clear();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::abs (out.getSample (ch, i)) < 4.0f * corvane::maximumDecodedMagnitude) << out.getSample (ch, i);
    }
}

TEST_P (HostileAudioFile, EmbeddedInAPresetOrAHostStateIsRefusedOrPlaysSafely)
{
    if (juce::String (wav.extension) != ".wav")
        GTEST_SKIP() << "samples are embedded as WAV or FLAC only";

    // The plug-in, whose outputs are not clipped.
    auto p = makeProcessor (maker.folder, Processor::Deliverable::multiOutputPlugin);
    auto& drum = p->getDrumSample (0);
    auto& bass = p->getBassSample();
    const auto giveGoodSamples = [&]
    {
        drum.loadSound (writeTone (maker.folder.getChildFile ("kick.wav"), 4410), false, false);
        bass.loadSound (writeTone (maker.folder.getChildFile ("bass.wav"), 4410), false, false);
        return corvane::test::pumpUntil ([&] { return drum.hasAudio() && bass.hasAudio() && ! p->isSuspended(); });
    };

    ASSERT_TRUE (giveGoodSamples());

    // The state as saved, with both samples' audio replaced by the hostile file.
    const auto saved = saveState (*p);
    auto xml = p->getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    for (const auto* tag : { "d1", "BassSample" })
    {
        auto* element = xml->getChildByName (tag);
        ASSERT_NE (element, nullptr) << tag;
        element->setAttribute ("AudioBuffer", bytes.toBase64Encoding());
        element->setAttribute ("Length", wav.frames);
        element->setAttribute ("LoopEnd", wav.frames - 1);
    }

    const auto check = [&] (const juce::String& door)
    {
        corvane::test::pumpMessages (20);
        expectPlaysOrWasRefused (drum, 0, door);
        expectPlaysOrWasRefused (bass, 0, door);

        // The drum lane's key plays what it holds, finite and within it.
        juce::AudioBuffer<float> out (p->getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, p->drumKeyBase.load(), 1.0f), 0);
        float peak = 0.0f;

        for (int block = 0; block < 4; ++block)
        {
            out.clear();
            p->processBlock (out, midi);
            midi.clear();
            peak = juce::jmax (peak, out.getMagnitude (0, out.getNumSamples()));
            ASSERT_TRUE (std::isfinite (peak)) << door;
        }

        EXPECT_LT (peak, 4.0f * corvane::maximumDecodedMagnitude) << door;
    };

    p->prepareToPlay (44100.0, 512);
    const auto preset = maker.content().getChildFile ("Preset Banks/Bank/Hostile/Hostile.quarn");
    preset.getParentDirectory().createDirectory();
    ASSERT_TRUE (xml->writeTo (preset));
    p->state.loadPresetInternal (preset, true);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! drum.isLoading() && ! bass.isLoading() && ! p->isSuspended(); }));
    check ("preset");

    ASSERT_TRUE (giveGoodSamples());
    juce::MemoryBlock blob;
    p->copyXmlToBinary (*xml, blob);
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! drum.isLoading() && ! bass.isLoading() && ! p->isSuspended(); }));
    check ("host state");
}

// The loop's side file holds FLAC: any other file there, however it lies, is refused
// unread and the preset's loop reported missing.
TEST_P (HostileAudioFile, AsTheLoopsSideFileIsRefused)
{
    auto p = makeProcessor (maker.folder);
    auto& loop = p->getLoop();
    loop.loadSound (writeTone (maker.folder.getChildFile ("loop.wav"), 22050), false, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return loop.lengthInSamples == 22050 && ! p->isSuspended()
                                                      && ! loop.isLoadReportPending(); }));

    auto side = loop.sampleToXML();
    ASSERT_NE (side, nullptr);
    side->setAttribute ("AudioBuffer", bytes.toBase64Encoding());
    side->setAttribute ("Length", wav.frames);

    const auto preset = maker.content().getChildFile ("Preset Banks/Bank/Side/Side.quarn");
    writeBytes (preset, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginState/>\n");
    ASSERT_TRUE (side->writeTo (preset.withFileExtension (".quarnLoop")));

    ASSERT_TRUE (p->state.loadPresetInternal (preset, true));
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! loop.isLoading() && ! p->isSuspended(); }));
    corvane::test::pumpMessages (20);
    EXPECT_FALSE (loop.hasAudio());
    EXPECT_TRUE (loop.getLastLoadProblem().isNotEmpty());
}

INSTANTIATE_TEST_SUITE_P (Files, HostileAudioFile, ::testing::Range (0, (int) hostileFiles().size()),
                          [] (const auto& info) { return std::string (hostileFiles()[(size_t) info.param].name); });

//=======================================================================