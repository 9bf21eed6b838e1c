// Documents from outside the instrument (a host's saved state, presets and loops users
// share, the settings and library-location files) that must be refused whole: nothing the
// user had changes, and nothing outside the document is ever read.
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "sample/AudioDecoding.h"
#include "TestHelpers.h"
#include "RawNames.h"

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
        return corvane::test::pumpUntil ([&] { return loop.lengthInSamples == length && ! p->isSuspended(); });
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
// WAV files of a few hundred bytes whose chunks lie, through every door a WAV file comes
// in by: dropped on the loop, embedded as a drum and the bass sample in a preset and in a
// host's state, and as a loop's side file. The framework's reader trusts what each chunk
// declares (looping for ever on a list longer than the file, allocating gigabytes for a
// loop or cue chunk said to be that long), so each is refused with its reason or played
// safely, and a refused file leaves what the user had.

namespace
{
struct HostileWav
{
    const char* name;
    std::function<juce::MemoryBlock()> bytes;
    const char* refusal;        // in the message; none when the file plays
    int frames = 64;            // what it plays
    float peak = 0.5f;          // of what it plays
};

juce::MemoryBlock chunk (const char* id, juce::uint32 declaredLength, const juce::MemoryBlock& body = {})
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeInt ((int) declaredLength);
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
juce::MemoryBlock halfScaleSquare (int frames = 64)
{
    juce::MemoryOutputStream out;

    for (int i = 0; i < frames * 2; ++i)
        out.writeShort ((short) ((i / 8) % 2 == 0 ? 16384 : -16384));

    return out.getMemoryBlock();
}

juce::MemoryBlock riff (std::initializer_list<juce::MemoryBlock> chunks)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);

    for (const auto& c : chunks)
        body.write (c.getData(), c.getSize());

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) body.getDataSize());
    out.write (body.getData(), body.getDataSize());
    return out.getMemoryBlock();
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

juce::MemoryBlock listPastTheEnd()     { return chunk ("LIST", 0x7fff0000, words ({ 0x6c746461 /* adtl */, 0x6c62616c /* labl */, 8, 1, 0x41 })); }
juce::MemoryBlock cuePastTheEnd()      { return chunk ("cue ", 0x7ffffff0, words ({ 0x7fffffff, 1, 0, 0x61746164, 0, 0, 0 })); }

std::vector<HostileWav> hostileWavs()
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
    };
}

float peakOf (const juce::AudioBuffer<float>& audio)
{
    return juce::jmax (audio.getMagnitude (0, 0, audio.getNumSamples()), audio.getMagnitude (1, 0, audio.getNumSamples()));
}

class HostileWavFile : public ::testing::TestWithParam<int>
{
protected:
    HostileWavFile() : wav (hostileWavs()[(size_t) GetParam()]), bytes (wav.bytes()) {}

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
    HostileWav wav;
    juce::MemoryBlock bytes;
};
}

TEST_P (HostileWavFile, DroppedOnTheLoopIsRefusedOrPlaysSafely)
{
    ASSERT_LT (bytes.getSize(), 500u);

    auto p = makeProcessor (maker.folder);
    auto& loop = p->getLoop();
    loop.loadSound (writeTone (maker.folder.getChildFile ("before.wav"), 22050), false, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return loop.lengthInSamples == 22050 && ! p->isSuspended(); }));

    const auto file = maker.folder.getChildFile (juce::String (wav.name) + ".wav");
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

TEST_P (HostileWavFile, EmbeddedInAPresetOrAHostStateIsRefusedOrPlaysSafely)
{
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

// The loop's side file holds FLAC: a WAV file there, however it lies, is refused unread
// and the preset's loop reported missing.
TEST_P (HostileWavFile, AsTheLoopsSideFileIsRefused)
{
    auto p = makeProcessor (maker.folder);
    auto& loop = p->getLoop();
    loop.loadSound (writeTone (maker.folder.getChildFile ("loop.wav"), 22050), false, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return loop.lengthInSamples == 22050 && ! p->isSuspended(); }));

    auto side = loop.sampleToXML();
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

INSTANTIATE_TEST_SUITE_P (Files, HostileWavFile, ::testing::Range (0, (int) hostileWavs().size()),
                          [] (const auto& info) { return std::string (hostileWavs()[(size_t) info.param].name); });

//==============================================================================
// A named pipe where the instrument expects a file: each door refuses it at once and says
// why, and the same door loads a real file next. (Opened blocking, a pipe without a writer
// held its loader for good: later presets never loaded, and closing waited for ever.)

namespace
{
/** Lets a reader stuck on the pipe go once the test has waited far longer than a refusal
    takes, so that a test of the fault ends either way. */
class PipeReleaser
{
public:
    explicit PipeReleaser (const juce::File& pipeToRelease)
        : pipe (pipeToRelease.getFullPathName().toStdString()), thread ([this] { run(); }) {}

    ~PipeReleaser()
    {
        finished.signal();
        thread.join();
    }

private:
    void run()
    {
        if (finished.wait (30000))
            return;

        while (! finished.wait (20))
            if (const auto fd = ::open (pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);
    }

    const std::string pipe;
    juce::WaitableEvent finished { true };
    std::thread thread;
};

struct PipeDoor
{
    const char* name;
    const char* pipePath;                                           // in the content folder
    std::function<void (Processor&, const juce::File& pipe)> open;  // what the user does
    std::function<bool (Processor&)> answered;
    std::function<juce::String (Processor&)> told;
    std::function<bool (Processor&, const juce::File& folder)> loadsARealFileNext;
};

bool presetLoaded (Processor& p)   { return ! p.state.isLoadingPreset() && ! p.isSuspended(); }

juce::File writeAuthorPreset (const juce::File& file, const char* author)
{
    writeBytes (file, std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginState Author=\"") + author + "\"/>\n");
    return file;
}

bool loadsTone (Processor& p, corvane::Sample& sample, const juce::File& folder, int length)
{
    folder.createDirectory();
    sample.loadSound (writeTone (folder.getChildFile ("real.wav"), length), true, false);
    return corvane::test::pumpUntil ([&] { return sample.lengthInSamples == length && ! sample.isLoading() && ! p.isSuspended(); });
}

std::vector<PipeDoor> pipeDoors()
{
    return {
        { "PresetClicked", "Preset Banks/Bank/Pipe/Pipe.quarn",
          [] (Processor& p, const juce::File& pipe) { p.state.loadPresetInBackground (pipe, true, false); },
          presetLoaded,
          [] (Processor& p) { return p.state.getLastLoadProblem(); },
          [] (Processor& p, const juce::File& folder)
          {
              p.state.loadPresetInBackground (writeAuthorPreset (folder.getChildFile ("Bank/Real/Real.quarn"), "Real"), true, false);
              return corvane::test::pumpUntil ([&] { return presetLoaded (p) && p.state.getStringParameter ("Author") == "Real"; });
          } },
        { "PresetLoadedAtOnce", "Preset Banks/Init.quarn",
          [] (Processor& p, const juce::File&) { p.state.loadInitPreset(); },
          presetLoaded,
          [] (Processor& p) { return p.state.getLastLoadProblem(); },
          [] (Processor& p, const juce::File& folder)
          {
              return p.state.loadPresetInternal (writeAuthorPreset (folder.getChildFile ("Bank/Real/Real.quarn"), "Real"), true)
                      && p.state.getStringParameter ("Author") == "Real";
          } },
        { "PresetsLoopSideFile", "Preset Banks/Bank/Side/Side.quarnLoop",
          [] (Processor& p, const juce::File& pipe)
          {
              p.state.loadPresetInBackground (writeAuthorPreset (pipe.withFileExtension (".quarn"), "Side"), true, false);
          },
          [] (Processor& p) { return presetLoaded (p) && ! p.getLoop().isLoading(); },
          [] (Processor& p) { return p.getLoop().getLastLoadProblem(); },
          nullptr },
        { "DroppedLoop", "Dropped/loop.wav",
          [] (Processor& p, const juce::File& pipe) { p.getLoop().loadSound (pipe, true, true); },
          [] (Processor& p) { return ! p.getLoop().isLoading(); },
          [] (Processor& p) { return p.getLoop().getLastLoadProblem(); },
          [] (Processor& p, const juce::File& folder) { return loadsTone (p, p.getLoop(), folder, 22050); } },
        { "DroppedLoopSideFile", "Dropped/loop.quarnLoop",
          [] (Processor& p, const juce::File& pipe) { p.getLoop().loadSoundFromXMLFile (pipe, true, false); },
          [] (Processor& p) { return ! p.getLoop().isLoading(); },
          [] (Processor& p) { return p.getLoop().getLastLoadProblem(); },
          [] (Processor& p, const juce::File& folder) { return loadsTone (p, p.getLoop(), folder, 11025); } },
        { "DroppedDrumSample", "Dropped/kick.wav",
          [] (Processor& p, const juce::File& pipe) { p.getDrumSample (0).loadSound (pipe, true, true); },
          [] (Processor& p) { return ! p.getDrumSample (0).isLoading(); },
          [] (Processor& p) { return p.getDrumSample (0).getLastLoadProblem(); },
          [] (Processor& p, const juce::File& folder) { return loadsTone (p, p.getDrumSample (0), folder, 4410); } },
        { "DroppedMidiFile", "Dropped/groove.mid",
          [] (Processor& p, const juce::File& pipe) { p.slicePatterns[0].updateFromMidiFile (pipe); },
          [] (Processor&) { return true; },
          [] (Processor& p) { return p.slicePatterns[0].getLastMidiImportProblem(); },
          nullptr },
    };
}

class PipeWhereAFileIsExpected : public ::testing::TestWithParam<int> {};
}

TEST_P (PipeWhereAFileIsExpected, IsRefusedAtOnceAndTheDoorStillLoadsARealFile)
{
    const auto door = pipeDoors()[(size_t) GetParam()];
    TemporaryMakerFolder maker;
    const auto pipe = maker.content().getChildFile (door.pipePath);
    pipe.getParentDirectory().createDirectory();
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const PipeReleaser releaser (pipe);      // outlives the processor, whose closing it may free
    auto p = makeProcessor (maker.folder);

    // Far beyond what a refusal takes, far short of the releaser's wait.
    constexpr int generousMs = 20000;
    const auto started = juce::Time::getMillisecondCounter();
    door.open (*p, pipe);

    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return door.answered (*p) && door.told (*p).isNotEmpty(); }, generousMs))
        << "the door is still waiting on the pipe";
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, (juce::uint32) generousMs);
    EXPECT_TRUE (door.told (*p).contains ("named pipe")) << door.told (*p);

    if (door.loadsARealFileNext != nullptr)
        EXPECT_TRUE (door.loadsARealFileNext (*p, maker.content().getChildFile ("Preset Banks")));
}

INSTANTIATE_TEST_SUITE_P (Doors, PipeWhereAFileIsExpected, ::testing::Range (0, (int) pipeDoors().size()),
                          [] (const auto& info) { return std::string (pipeDoors()[(size_t) info.param].name); });

//==============================================================================
// Closing the instrument while a load reads a huge file returns at once, whatever the file
// holds: every loader looks at its stop request while it reads, scans and decodes, and no
// worker is ever killed (the framework's pool kills a job that overruns its wait, and with
// it the host). A preset of 944 MB of embedded audio kept the closing waiting 58 s.

namespace
{
/** A document whose element (the root, or its child when one is named) embeds one audio
    value of audioCharacters characters: as large as a sample may embed, quick to write. */
juce::File writeHugeDocument (const juce::File& file, const juce::String& root, const juce::String& child,
                              juce::int64 audioCharacters)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" << root
        << (child.isNotEmpty() ? "><" + child : juce::String()) << " AudioBuffer=\""
        << juce::String (audioCharacters * 6 / 8) << ".";

    const std::string block ((size_t) 1 << 20, 'A');

    for (juce::int64 written = 0; written < audioCharacters; written += (juce::int64) block.size())
        out.write (block.data(), (size_t) juce::jmin ((juce::int64) block.size(), audioCharacters - written));

    out << "\"/>" << (child.isNotEmpty() ? "</" + root + ">" : juce::String()) << "\n";
    out.flush();
    return file;
}

constexpr juce::int64 hugeAudioCharacters = (juce::int64) 300 << 20;

struct MidLoadCase
{
    const char* name;
    std::function<void (Processor&, const juce::File& content, juce::WaitableEvent& reading)> start;
};

std::vector<MidLoadCase> midLoadCases()
{
    return {
        { "HugeEmbeddedAudioPresetClicked", [] (Processor& p, const juce::File& content, juce::WaitableEvent& reading)
          {
              const auto preset = writeHugeDocument (content.getChildFile ("Preset Banks/Bank/Huge/Huge.quarn"),
                                                     "PluginState", "d1", hugeAudioCharacters);
              p.state.beforeBackgroundRead = [&reading] (const juce::File&) { reading.signal(); };
              p.state.loadPresetInBackground (preset, true, false);
          } },
        { "HugeLoopSideFileDropped", [] (Processor& p, const juce::File& content, juce::WaitableEvent& reading)
          {
              const auto side = writeHugeDocument (content.getChildFile ("Dropped/Huge.quarnLoop"), "Sample", {},
                                                   hugeAudioCharacters);
              p.getLoop().beforeBackgroundRead = [&reading] (const juce::File&) { reading.signal(); };
              p.getLoop().loadSoundFromXMLFile (side, true, false);
          } },
    };
}

class ClosingMidLoad : public ::testing::TestWithParam<int> {};
}

TEST_P (ClosingMidLoad, ReturnsPromptlyAndKillsNoThread)
{
    const auto c = midLoadCases()[(size_t) GetParam()];
    TemporaryMakerFolder maker;
    corvane::test::CapturedLog log;
    auto p = makeProcessor (maker.folder);

    juce::WaitableEvent reading;
    c.start (*p, maker.content(), reading);
    ASSERT_TRUE (reading.wait (60000)) << "the load never started";

    // The closing is watched from a thread of its own. It takes some 15 ms, far within the
    // bound on a loaded machine too; the fault took 8 s here (a minute for the 944 MB
    // preset), or aborted when the pool killed its job.
    juce::WaitableEvent closed;
    std::atomic<bool> closedInTime { false };
    std::thread watch ([&] { closedInTime = closed.wait (2000); });

    p.reset();
    closed.signal();
    watch.join();

    EXPECT_TRUE (closedInTime.load());
    EXPECT_EQ (log.count ("killing thread"), 0);
}

INSTANTIATE_TEST_SUITE_P (Loads, ClosingMidLoad, ::testing::Range (0, (int) midLoadCases().size()),
                          [] (const auto& info) { return std::string (midLoadCases()[(size_t) info.param].name); });
