// Documents from outside the instrument (a host's saved state, presets and loops users
// share, the settings and library-location files) that must be refused whole: nothing the
// user had changes, and nothing outside the document is ever read.
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "TestHelpers.h"

#include <cmath>
#include <string>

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
