/*
 * Takes a plugin's state through saving and loading, and checks what reaches the XML element, the
 * host's binary blob, the preset files and the settings file. A fixture registers fake samples and
 * patterns beside real parameters. A round trip gives them known values, saves, changes the values
 * and loads, so that what comes back must come from the saved form. The fakes also note the route
 * by which they were restored, which tells embedded audio from audio kept in its own file.
 * Registration comes before any save or load. The last two tests work without the fixture, on
 * folder listing and on items stored as plain text.
 */
#include <gtest/gtest.h>
#include "TestProcessor.h"
#include "corvane_lib/ParameterTypes.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/FileUtilities.h"

using namespace corvane;

namespace
{
/** A sample that keeps a short text as its "audio", enough to show where it is saved. */
struct FakeSample : public StateSample
{
    // The flag sets only what isStoredInSideFile answers, so one class can play both the loop kept
    // beside the preset and the drum sample embedded in it.
    FakeSample (juce::String n, bool sideFile) : name (std::move (n)), sideFileSample (sideFile) {}

    juce::String getStateName() const override          { return name; }
    bool hasAudioToSave() const override                { return audio.isNotEmpty(); }
    bool isStoredInSideFile() const override            { return sideFileSample; }

    std::unique_ptr<juce::XmlElement> createStateXml() const override
    {
        // The state name doubles as the tag, which is how the tests find a sample among the
        // children: "Sample" for the loop and "d1" for the drum.
        auto xml = std::make_unique<juce::XmlElement> (name);
        xml->setAttribute ("audio", audio);
        return xml;
    }

    void restoreFromStateXml (const juce::XmlElement& xml) override   { audio = xml.getStringAttribute ("audio"); restoredFrom = "xml"; }
    void restoreFromSideFile (const juce::File& f) override
    {
        // parseXML returns null for a file it cannot read or parse. The audio then becomes empty,
        // but the route is still recorded, so a test has to check both fields to know that a side
        // file was really read.
        auto xml = juce::parseXML (f);
        audio = xml != nullptr ? xml->getStringAttribute ("audio") : juce::String();
        restoredFrom = "side file";
    }
    // Leaves a mark of its own, so that a sample cleared on purpose differs from one that was
    // never touched, whose restoredFrom is still empty.
    void clearForState() override                       { audio = {}; restoredFrom = "cleared"; }

    juce::String name, audio, restoredFrom;
    bool sideFileSample;
};

struct FakePattern : public GenericParameter
{
    explicit FakePattern (const juce::String& n) : GenericParameter (n) {}

    std::unique_ptr<juce::XmlElement> getAsXML() override
    {
        auto xml = std::make_unique<juce::XmlElement> (name);
        xml->setAttribute ("notes", notes);
        return xml;
    }

    // A null element means the state held nothing for this pattern. The word "none" keeps that
    // apart from an element whose notes are empty.
    void updateFromXML (juce::XmlElement* xml) override   { notes = xml != nullptr ? xml->getStringAttribute ("notes") : "none"; }

    juce::String notes;
};

/** Records which parameters pass through the version hook of an old state. */
struct TestProcessor : public test::TestProcessor
{
    using test::TestProcessor::TestProcessor;

    // Hands the value back unchanged, so recording does not disturb what is loaded. Each call
    // leaves an entry such as "masterGain@0": the parameter's id, then the version of the state
    // being read.
    float LoadingOldParameterValueFromPreset (juce::String id, float value, int version) override
    {
        versionHookCalls.add (id + "@" + juce::String (version));
        return value;
    }

    juce::StringArray versionHookCalls;
};

/** A small instrument: a few parameters, string parameters, rack orders, a side-file loop,
    an embedded drum sample and two patterns, all in a temporary content folder. */
struct Persistence : public ::testing::Test
{
    // Supplies only an unused path, at which SetUp creates a folder. It must stay declared before
    // folder, whose initialiser calls it.
    juce::TemporaryFile folderHolder;
    juce::File folder { folderHolder.getFile() };
    std::unique_ptr<TestProcessor> processor;
    ZellAudioParameter* gain = nullptr;
    ZellAudioParameter* mode = nullptr;
    // The fixture keeps ownership of this one, whereas gain and mode are made with new, handed to
    // the state and never deleted here.
    std::unique_ptr<ZellAudioParameter> hiddenPitch;
    FakeSample loop { "Sample", true }, drum { "d1", false };
    FakePattern slicePattern { "SliceSeq" }, playlist { "playlist" };

    void SetUp() override
    {
        folder.createDirectory();
        processor = std::make_unique<TestProcessor> (folder);
        auto& state = processor->state;

        // The order of these registrations is the order in which the entries appear in the saved
        // element, which the first test compares name by name.
        state.addSample (&loop);
        state.addSample (&drum);
        state.addGenericParameter (&slicePattern);
        state.addGenericParameter (&playlist);
        state.addEffectRackOrder (EFFECTRACK1, 10);
        state.addEffectRackOrder (EFFECTRACK2, 10);
        state.addStringParameter ("Author", "");
        // The second argument is the text a fresh state holds; "---" stands here so that the key
        // scale has a default that is not empty.
        state.addStringParameter (SAMPLEKEYSCALE, "---");

        gain = new DecibelsParameter (MASTERGAIN, "Master Gain", 0.0f, -60.0f, 6.0f, 0.0f, 1.0f);
        mode = new ZellAudioParameter (PLAYMODE, "Play Mode", 0.0f, 0.0f, 2.0f, 1.0f, 1.0f);
        hiddenPitch = std::make_unique<ZellAudioParameter> (SLICEPITCH, "Slice Pitch", 0.0f, -24.0f, 24.0f, 0.0f, 1.0f);
        state.addAudioParameter (gain, false, false);
        // The first flag marks the parameter as silent: unlike gain, it does not pass through the
        // version hook when an old state is loaded.
        state.addAudioParameter (mode, true, false);
        state.addAudioParameter (hiddenPitch.get(), false, true);
    }

    void TearDown() override
    {
        // The processor goes while the folder it works in still exists, and before the samples and
        // patterns it was given, which as fixture members outlive TearDown.
        processor.reset();
        folder.deleteRecursively();
    }

    PluginState& state() { return processor->state; }

    void makeSomeChanges()
    {
        // Every value set here differs from its default, so a load that restores nothing, or only
        // defaults, cannot pass for a round trip.
        gain->setRangedValue (-12.0f, false);
        mode->setRangedValue (2.0f, false);
        hiddenPitch->setRangedValue (7.0f, false);
        state().setStringParameter ("Author", "Ada");
        // The two calls swap the ends, giving 9,1,2,3,4,5,6,7,8,0. Both are needed to keep each
        // slot in the order exactly once.
        state().rackOrders[0]->order.set (0, 9);
        state().rackOrders[0]->order.set (9, 0);
        loop.audio = "loop-audio";
        drum.audio = "drum-audio";
        slicePattern.notes = "36,0,1";
        playlist.notes = "0,0,4";
    }
};
}

//==============================================================================
TEST_F (Persistence, StateElementListsEverythingInItsOrder)
{
    makeSomeChanges();
    // With an empty name no "preset" attribute is written, which is why the list expected below
    // starts at "bank".
    state().presetName = "";
    auto xml = state().convertStateToXml (false);

    ASSERT_EQ (xml->getTagName(), "PluginState");
    juce::StringArray names;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        names.add (xml->getAttributeName (i));

    // The comparison depends on order as well as content. The hidden slicePitch is listed too:
    // being hidden does not keep a parameter out of the state.
    EXPECT_EQ (names, juce::StringArray ({ "bank", "PresetVersion", "masterGain", "playMode", "slicePitch",
                                          "UIWidth", "UIHeight", "Author", "keyScale", "fxOrder1", "fxOrder2" }));
    EXPECT_EQ (xml->getStringAttribute ("fxOrder1"), "9,1,2,3,4,5,6,7,8,0");
    EXPECT_EQ (xml->getStringAttribute ("fxOrder2"), "0,1,2,3,4,5,6,7,8,9");
    // What is stored is the parameter's getValue, not its decibels, so -12 does not appear in the
    // text.
    EXPECT_NEAR (xml->getDoubleAttribute ("masterGain"), gain->getValue(), 1.0e-7);

    // Children: the embedded drum sample (the loop goes to its side file), the step list, the patterns.
    juce::StringArray children;
    for (auto* c : xml->getChildIterator())
        children.add (c->getTagName());
    EXPECT_EQ (children, juce::StringArray ({ "d1", "SeqPreset", "SliceSeq", "playlist" }));

    auto* steps = xml->getChildByName ("SeqPreset");
    // The fixture adds no steps, so these are the values of an untouched step list: an empty
    // sequence still writes its element in full.
    EXPECT_EQ (steps->getStringAttribute ("Version"), "2");
    EXPECT_EQ (steps->getStringAttribute ("Seq"), "");
    EXPECT_EQ (steps->getStringAttribute ("Steps"), "16");
    EXPECT_EQ (steps->getStringAttribute ("Name"), "---");
    EXPECT_EQ (steps->getStringAttribute ("Human"), "0");

    // Passing true embeds the side-file samples as well, so the loop that was absent from the
    // children above now appears.
    auto embedded = state().convertStateToXml (true);
    EXPECT_NE (embedded->getChildByName ("Sample"), nullptr);
}

TEST_F (Persistence, LoadRestoresDefaultsForWhatIsMissing)
{
    makeSomeChanges();
    juce::XmlElement xml ("pluginstate");   // the tag is matched without regard to case
    xml.setAttribute ("playMode", 0.5);
    xml.setAttribute ("fxOrder1", "3,2");
    xml.setAttribute ("fxOrder2", "");
    // Text that is not a usable number has to count as missing. Gain must end at its default,
    // neither at the -12 dB set before nor at a NaN that would spread through the audio.
    xml.setAttribute ("masterGain", "nan");

    state().updateStateFromXML (&xml, true);

    // The element carries no PresetVersion, and a state without one is read as version 0, which
    // makes it an old state for the hook checks at the end.
    EXPECT_EQ (state().loadedVersion, 0);
    EXPECT_FLOAT_EQ (gain->getValue(), gain->getDefaultValue());
    EXPECT_FLOAT_EQ (hiddenPitch->getRangedValue(), 0.0f);
    EXPECT_FLOAT_EQ (mode->getValue(), 0.5f);
    EXPECT_EQ (state().getStringParameter ("Author"), "");
    EXPECT_EQ (state().presetName, "");

    // The missing positions take their own slots, those not placed already.
    const int expectedFirst[] = { 3, 2, 0, 1, 4, 5, 6, 7, 8, 9 };
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (state().rackOrders[0]->order[i], expectedFirst[i]);
        EXPECT_EQ (state().rackOrders[1]->order[i], i);
    }

    EXPECT_EQ (loop.restoredFrom, "cleared");    // from a host, a missing loop clears it
    EXPECT_EQ (drum.restoredFrom, "cleared");
    // The fake received a null element, so patterns are told about a state that lacks them and do
    // not keep their old notes.
    EXPECT_EQ (slicePattern.notes, "none");

    // Old states pass each non-silent parameter through the version hook; silent ones never.
    EXPECT_TRUE (processor->versionHookCalls.contains ("masterGain@0"));
    EXPECT_FALSE (processor->versionHookCalls.contains ("playMode@0"));
}

TEST_F (Persistence, RackOrdersFromFilesNeverIndexPastTheSlots)
{
    juce::XmlElement xml ("PluginState");
    // Mixes each kind of bad entry: too large, negative, not a number, repeated, and more entries
    // than the ten positions. Only the first ten can count.
    xml.setAttribute ("fxOrder1", "11,-1,5,abc,0,1,2,3,4,5,6,7,8,9,10");
    state().updateStateFromXML (&xml, true);

    auto& order = state().rackOrders[0]->order;
    ASSERT_EQ (order.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE (juce::isPositiveAndBelow (order[i], 10));
    // The entry 11 is refused, so position 0 falls back to its own slot 0, while the valid 5 at
    // position 2 is kept.
    EXPECT_EQ (order[0], 0);
    EXPECT_EQ (order[2], 5);
}

TEST_F (Persistence, RackOrdersFromFilesRunEachSlotOnce)
{
    // A slot placed twice would run twice per block; a slot left out would never run.
    struct Case { const char* stored; std::vector<int> expected; };

    // The expected orders follow from filling left to right: a valid, unused entry is taken,
    // otherwise the position takes its own slot if free, and positions still open get the leftover
    // slots at the end. In the last case position 5 holds a repeated 1 and its own slot 5 went to
    // position 2, so it waits and receives 6, the one slot left. With all fours, position 0 takes
    // 4, positions 1 to 3 their own, and position 4 gets the leftover 0.
    const Case cases[] = {
        { "9,8,7,6,5,4,3,2,1,0",    { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 } },  // a whole order stays as it is
        { "",                       { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
        { "3,2",                    { 3, 2, 0, 1, 4, 5, 6, 7, 8, 9 } },
        { "4,4,4,4,4,4,4,4,4,4",    { 4, 1, 2, 3, 0, 5, 6, 7, 8, 9 } },
        { "0,0,1",                  { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
        { "11,-1,5,abc,0,1,2,3,4,5,6,7,8,9,10", { 0, 1, 5, 3, 4, 6, 2, 7, 8, 9 } },
    };

    for (const auto& c : cases)
    {
        // One state takes all the cases in turn, so each result also shows that nothing of the
        // order loaded before it survives.
        juce::XmlElement xml ("PluginState");
        xml.setAttribute ("fxOrder1", c.stored);
        state().updateStateFromXML (&xml, true);

        const auto& order = state().rackOrders[0]->order;
        std::vector<int> loaded;
        for (int i = 0; i < order.size(); ++i)
            loaded.push_back (order[i]);

        EXPECT_EQ (loaded, c.expected) << c.stored;
    }
}

TEST_F (Persistence, ElementWithAnotherTagChangesNothingAndTellsNobody)
{
    struct L : PluginState::Listener { int calls = 0; void beforePresetLoaded() override { ++calls; } } listener;
    state().addListener (&listener);
    gain->setRangedValue (-6.0f, false);

    juce::XmlElement other ("Settings");
    state().updateStateFromXML (&other, false);
    // A null element is treated like a wrong tag: the listener must not hear of a load that is not
    // going to happen.
    state().updateStateFromXML (nullptr, false);

    EXPECT_EQ (listener.calls, 0);
    EXPECT_NEAR (gain->getRangedValue(), -6.0f, 1.0e-4f);
    // The listener is a local that dies at the end of the test, before TearDown destroys the
    // processor, so it has to be taken off the list here.
    state().removeListener (&listener);
}

//==============================================================================
TEST_F (Persistence, HostBlobIsSingleLineBinaryXmlAndRoundTrips)
{
    makeSomeChanges();
    processor->editorWidth = 1388;
    processor->editorHeight = 884;

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);

    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    // An assertion that stops the test, because the reads below and the unsigned subtraction of 9
    // need a blob of at least that size.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The 9 bytes not counted are the 4 of the marker, the 4 of this length and the closing zero,
    // so a blob of 509 bytes stores 500.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // The text is read up to its zero byte, so the terminator checked just above is what ends it.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PluginState"));
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("loop-audio"));   // samples are embedded for the host

    // A second processor restores it and writes the same bytes back.
    TestProcessor other (folder);
    FakeSample otherLoop ("Sample", true), otherDrum ("d1", false);
    FakePattern otherSlice ("SliceSeq"), otherPlaylist ("playlist");
    // The second processor registers the same items in the same order as the fixture. Without that
    // the bytes compared at the end would differ even if every value had been restored.
    auto& s = other.state;
    s.addSample (&otherLoop);
    s.addSample (&otherDrum);
    s.addGenericParameter (&otherSlice);
    s.addGenericParameter (&otherPlaylist);
    s.addEffectRackOrder (EFFECTRACK1, 10);
    s.addEffectRackOrder (EFFECTRACK2, 10);
    s.addStringParameter ("Author", "");
    s.addStringParameter (SAMPLEKEYSCALE, "---");
    auto* g = new DecibelsParameter (MASTERGAIN, "Master Gain", 0.0f, -60.0f, 6.0f, 0.0f, 1.0f);
    auto* m = new ZellAudioParameter (PLAYMODE, "Play Mode", 0.0f, 0.0f, 2.0f, 1.0f, 1.0f);
    ZellAudioParameter pitch (SLICEPITCH, "Slice Pitch", 0.0f, -24.0f, 24.0f, 0.0f, 1.0f);
    s.addAudioParameter (g, false, false);
    s.addAudioParameter (m, true, false);
    s.addAudioParameter (&pitch, false, true);

    other.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (other.editorWidth, 1388);
    EXPECT_EQ (other.editorHeight, 884);
    EXPECT_EQ (otherLoop.audio, "loop-audio");
    EXPECT_EQ (otherPlaylist.notes, "0,0,4");
    EXPECT_FLOAT_EQ (pitch.getRangedValue(), 7.0f);

    juce::MemoryBlock again;
    other.getStateInformation (again);
    // Equal bytes mean that each value survives being written, read and written again without
    // drifting in its last digits.
    EXPECT_EQ (again, blob);
}

TEST_F (Persistence, DamagedBlobsRestoreNothingButStillTellListeners)
{
    struct L : PluginState::Listener { int afterHost = 0; void afterHostHasLoadedState() override { ++afterHost; } } listener;
    state().addListener (&listener);
    gain->setRangedValue (-6.0f, false);

    juce::MemoryBlock good;
    processor->getStateInformation (good);
    // The good blob holds -6 dB and the parameter now stands at -30, so the gain alone shows
    // whether a blob was applied.
    gain->setRangedValue (-30.0f, false);

    // Takes the block by value and returns the altered copy, so good stays intact for the next
    // variant. Offset 0 reaches the marker, offset 4 the length.
    auto withBytes = [] (juce::MemoryBlock b, size_t offset, std::initializer_list<juce::uint8> replacement)
    {
        size_t i = offset;
        for (auto v : replacement)
            static_cast<juce::uint8*> (b.getData())[i++] = v;
        return b;
    };

    const juce::MemoryBlock truncatedTo8 (good.getData(), 8);
    // The header survives but the text breaks off in the middle, so what remains is not a complete
    // document.
    const juce::MemoryBlock halfText (good.getData(), good.getSize() / 2);
    const auto wrongMagic = withBytes (good, 0, { 'X' });
    const auto zeroLength = withBytes (good, 4, { 0, 0, 0, 0 });
    const auto hugeLength = withBytes (good, 4, { 0xff, 0xff, 0xff, 0x7f });

    for (auto* blob : { &truncatedTo8, &halfText, &wrongMagic, &zeroLength })
        processor->setStateInformation (blob->getData(), (int) blob->getSize());

    processor->setStateInformation (nullptr, 0);
    // Four damaged blobs and the empty call make five: the listener hears of each attempt, even
    // though none restored anything.
    EXPECT_EQ (listener.afterHost, 5);
    EXPECT_NEAR (gain->getRangedValue(), -30.0f, 1.0e-3f);

    // A stored length larger than the data uses only the bytes present.
    processor->setStateInformation (hugeLength.getData(), (int) hugeLength.getSize());
    EXPECT_NEAR (gain->getRangedValue(), -6.0f, 1.0e-3f);
    state().removeListener (&listener);
}

//==============================================================================
TEST_F (Persistence, PresetSavesIntoNewBankAndLoadsBack)
{
    makeSomeChanges();
    // The last folder names the preset and its parent names the bank. Neither exists yet, so
    // savePreset has to create them.
    const auto presetFolder = state().banksFolder.getChildFile ("My Bank").getChildFile ("Wobble");
    ASSERT_TRUE (state().savePreset (presetFolder));

    const auto presetFile = presetFolder.getChildFile ("Wobble.quarn");
    const auto loopFile = presetFolder.getChildFile ("Wobble.quarnLoop");
    ASSERT_TRUE (presetFile.existsAsFile());
    ASSERT_TRUE (loopFile.existsAsFile());
    EXPECT_EQ (state().presetName, "Wobble");
    EXPECT_EQ (state().bankName, "My Bank");
    EXPECT_EQ (state().currentPresetFile, presetFile.getFullPathName());

    const auto text = presetFile.loadFileAsString();
    // Preset files are written over several lines with CRLF endings, unlike the host's blob, which
    // has to stay on a single line.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.contains ("loop-audio"));   // the loop lives beside it
    EXPECT_TRUE (loopFile.loadFileAsString().contains ("loop-audio"));

    // Change everything, then load the preset back.
    gain->setRangedValue (3.0f, false);
    mode->setRangedValue (0.0f, false);
    state().setStringParameter ("Author", "someone else");
    // This leaves slot 0 at both ends of the order, which is enough here: position 0 only has to
    // differ from the 9 that was saved.
    state().rackOrders[0]->order.set (0, 0);
    loop.audio = drum.audio = slicePattern.notes = {};

    ASSERT_TRUE (state().loadPresetInternal (presetFile, true));
    EXPECT_NEAR (gain->getRangedValue(), -12.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (mode->getRangedValue(), 2.0f);
    EXPECT_EQ (state().getStringParameter ("Author"), "Ada");
    EXPECT_EQ (state().rackOrders[0]->order[0], 9);
    // The audio alone would not tell the two routes apart; this shows that the loop came from the
    // file beside the preset.
    EXPECT_EQ (loop.restoredFrom, "side file");
    EXPECT_EQ (loop.audio, "loop-audio");
    EXPECT_EQ (drum.audio, "drum-audio");
    EXPECT_EQ (slicePattern.notes, "36,0,1");
    EXPECT_EQ (state().presetName, "Wobble");
    EXPECT_EQ (state().bankName, "My Bank");
}

TEST_F (Persistence, BeatStarterCarriesItsLoopAndLeavesThePresetsLoopAlone)
{
    makeSomeChanges();
    const auto presetFolder = state().banksFolder.getChildFile ("Bank").getChildFile ("Groove");
    // A beat starter is written beside the current preset, so a preset must have been saved first.
    ASSERT_TRUE (state().savePreset (presetFolder));
    const auto loopFile = presetFolder.getChildFile ("Groove.quarnLoop");
    const auto loopBefore = loopFile.loadFileAsString();

    // Gives the loop a text that differs from the side file, so that the two possible sources can
    // be told apart after loading.
    loop.audio = "another-loop";
    ASSERT_TRUE (state().saveBeatStarterPreset());
    EXPECT_TRUE (state().isBeatStarter);
    EXPECT_EQ (loopFile.loadFileAsString(), loopBefore);

    const auto beat = presetFolder.getChildFile ("Groove.quarnBeat");
    ASSERT_TRUE (beat.existsAsFile());

    loop.audio = {};
    ASSERT_TRUE (state().loadPresetInternal (beat, true));
    // The folder still holds the old loop beside the preset. Getting the new text shows that the
    // beat starter's own copy is used.
    EXPECT_EQ (loop.audio, "another-loop");
}

TEST_F (Persistence, FailedSaveKeepsTheOldPresetAndIsReported)
{
    makeSomeChanges();
    const auto presetFolder = state().banksFolder.getChildFile ("Bank").getChildFile ("Keep");
    ASSERT_TRUE (state().savePreset (presetFolder));
    const auto presetFile = presetFolder.getChildFile ("Keep.quarn");
    const auto before = presetFile.loadFileAsString();

    // A non-empty folder where the preset file should go makes the write fail.
    const auto blocked = state().banksFolder.getChildFile ("Bank").getChildFile ("Blocked");
    // Creating the inner file also creates its parents, so "Blocked.quarn" becomes a folder with
    // something in it.
    blocked.getChildFile ("Blocked.quarn").getChildFile ("in the way").create();
    gain->setRangedValue (-40.0f, false);

    EXPECT_FALSE (state().savePreset (blocked));
    // The name and path move on only after a successful write, so the state still points at the
    // preset that is really on disk.
    EXPECT_EQ (state().presetName, "Keep");
    EXPECT_EQ (state().currentPresetFile, presetFile.getFullPathName());
    EXPECT_EQ (presetFile.loadFileAsString(), before);
}

TEST_F (Persistence, BrokenPresetLeavesOnlyTheLastMessageInTheDebugFile)
{
    const auto first = folder.getChildFile ("first.quarn");
    const auto second = folder.getChildFile ("second.quarn");
    // The inner element is never closed, so the parser must report an error; the second file fails
    // in a different way.
    first.replaceWithText ("<PluginState><open></PluginState>");
    second.replaceWithText ("not xml at all <");
    gain->setRangedValue (-6.0f, false);

    EXPECT_FALSE (state().loadPresetInternal (first, true));
    EXPECT_FALSE (state().loadPresetInternal (second, true));
    EXPECT_FALSE (state().loadPresetInternal (folder.getChildFile ("missing.quarn"), true));

    const auto debug = state().contentFolder.getChildFile ("Preset Debug.txt").loadFileAsString();
    // The missing file was tried last, yet the message still names the second one: a file that
    // does not exist writes no message, while each broken file replaces the message before it.
    EXPECT_TRUE (debug.endsWith (" -- Name :second.quarn"));
    EXPECT_FALSE (debug.contains ("first.quarn"));
    EXPECT_FALSE (debug.contains ("\n"));
    EXPECT_NEAR (gain->getRangedValue(), -6.0f, 1.0e-3f);
}

TEST_F (Persistence, InitPresetLoadsAtStartWithItsOwnNames)
{
    makeSomeChanges();
    ASSERT_TRUE (state().savePreset (state().banksFolder.getChildFile ("Bank").getChildFile ("Init")));
    // The start preset lies directly in the banks folder, not in a bank and preset folder of its
    // own, so a saved preset is copied there.
    const auto init = state().banksFolder.getChildFile ("Init.quarn");
    state().banksFolder.getChildFile ("Bank").getChildFile ("Init").getChildFile ("Init.quarn").copyFileTo (init);

    gain->setRangedValue (0.0f, false);
    ASSERT_TRUE (state().loadInitPreset());
    EXPECT_EQ (state().presetName, "Init");
    EXPECT_EQ (state().bankName, "Preset Banks");
    // No preset file counts as current after this load, which is why the beat starter below has no
    // place to be written.
    EXPECT_EQ (state().currentPresetFile, "");
    EXPECT_NEAR (gain->getRangedValue(), -12.0f, 1.0e-3f);
    EXPECT_FALSE (state().saveBeatStarterPreset());   // nothing to go beside

    state().updatePresetList();
    EXPECT_TRUE (state().presetList.contains (init));
}

TEST_F (Persistence, PresetNamesFromAStateNeverLeaveTheirFolder)
{
    juce::XmlElement xml ("PluginState");
    xml.setAttribute ("preset", "../../etc/passwd");
    xml.setAttribute ("bank", "..");
    state().updateStateFromXML (&xml, true);

    EXPECT_FALSE (state().presetName.containsAnyOf ("/\\"));
    // A bank called ".." holds no separator and would pass a check for slashes alone, yet it would
    // lead one level up, so it needs this check of its own.
    EXPECT_NE (state().bankName, "..");
    EXPECT_FALSE (state().banksFolder.getChildFile (state().bankName).getChildFile (state().presetName)
                      .getFullPathName().contains (".." + juce::String (juce::File::getSeparatorChar())));
}

TEST_F (Persistence, SettingsFileIsReplacedWholeAndKeepsSkinNameWhenMissing)
{
    EXPECT_EQ (state().loadSettingsFile(), nullptr);

    juce::XmlElement settings ("Settings");
    settings.setAttribute ("Author", "Ada");
    settings.setAttribute ("SkinName", "Dark");
    ASSERT_TRUE (state().saveSettingsFile (&settings));
    EXPECT_NE (state().loadSettingsFile(), nullptr);
    EXPECT_EQ (state().skinName, "Dark");

    // The next save writes a file without a skin name. Author is checked after reloading to show
    // that the file was really read, while skinName keeps its earlier value.
    settings.removeAttribute ("SkinName");
    ASSERT_TRUE (state().saveSettingsFile (&settings));
    auto loaded = state().loadSettingsFile();
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->getStringAttribute ("Author"), "Ada");
    EXPECT_EQ (state().skinName, "Dark");
}

TEST (FolderListing, SubFoldersComeFirstAndMissingFoldersLeaveListsAlone)
{
    juce::TemporaryFile holder;
    const auto root = holder.getFile();
    root.getChildFile ("Bank").getChildFile ("a.quarn").create();
    root.getChildFile ("Bank").getChildFile ("Deep").getChildFile ("b.quarn").create();
    root.getChildFile ("Init.quarn").create();
    root.getChildFile ("notes.txt").create();

    juce::Array<juce::File> files;
    listFilesAsFileArray (root, files, "*.quarn", false);
    // The listing goes one folder down and no further, so "b.quarn" in "Deep" is left out, and
    // "notes.txt" does not match the pattern.
    ASSERT_EQ (files.size(), 2);
    EXPECT_EQ (files[0].getFileName(), "a.quarn");
    EXPECT_EQ (files[1].getFileName(), "Init.quarn");

    juce::StringArray names { "kept" };
    listFileNamesInDirectory (root.getChildFile ("missing"), names, "*");
    EXPECT_EQ (names, juce::StringArray ({ "kept" }));
    listFileNamesInDirectory (root.getChildFile ("Bank"), names, "*.quarn");
    // An existing folder replaces the list, so "kept" is gone, and names are returned without
    // their extension.
    EXPECT_EQ (names, juce::StringArray ({ "a" }));

    root.deleteRecursively();
}

TEST (DormantItems, StepListReadsWholeGroupsAndFloatArraysRoundTrip)
{
    SequencerSteps steps;
    juce::XmlElement xml ("SeqPreset");
    xml.setAttribute ("Version", 2);
    // Steps are read in groups of four. The first group is 1, 2, 0.25 and 1, with the last as the
    // flag; the remaining 5,6,7 do not fill a group and are dropped, so they are missing from the
    // text written back.
    xml.setAttribute ("Seq", "1,2,0.25000,1,5,6,7");
    steps.readXml (xml);
    ASSERT_EQ (steps.steps.size(), 1);
    EXPECT_EQ (steps.steps[0]->second, 2);
    EXPECT_TRUE (steps.steps[0]->flag);
    EXPECT_EQ (steps.createXml()->getStringAttribute ("Seq"), "1,2,0.25000,1");

    FloatArrayParameter array ("amps", 2, false);
    // The text holds percentages: 10 is kept as 0.1 and written back as 10. The array was made for
    // two values, so the 30 is ignored.
    array.setFromString ("10,20,30");
    EXPECT_FLOAT_EQ (array.values[0], 0.1f);
    EXPECT_FLOAT_EQ (array.values[1], 0.2f);
    EXPECT_EQ (array.getAsString(), "10,20");
}
