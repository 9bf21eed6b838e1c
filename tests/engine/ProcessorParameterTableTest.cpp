/*
 * Checks the processor's whole parameter list against fixed expectations: place, id, name, range,
 * default and text. Each test gets a freshly built processor over its own temporary folder and
 * reaches parameters in two ways: by id through the processor's state, which also knows the hidden
 * ones, and by index through the list given to the host. One test walks a literal table of the
 * processor's own rows, and another compares the racks' rows with a second processor that holds
 * only those. The last two save and restore hidden values through the state blob and read the
 * texts of list values.
 */
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "../TestProcessor.h"
#include "corvane_lib/ParameterTypes.h"
#include "effects/RackParameterTable.h"

namespace
{
using corvane::ZellAudioParameter;

// One row of the table below, filled by position, so the order of the fields must match the order
// of the columns.
struct Expected
{
    int hostIndex;          // -1: hidden from the host
    const char* id;
    const char* name;
    // In the parameter's own units, not normalised. An interval of 0 is continuous, a skew of 1 is
    // linear, and a skew of 0.5 gives the low values more of the travel. For a FrequencyParameter
    // only the default, minimum and maximum are compared.
    float defaultValue, minimum, maximum, interval, skew;
    // The text at the default value. A percentage can be the place within the range rather than
    // the value itself: drumVerbSize is 0.6 in 0.1 to 1, and (0.6 - 0.1) / 0.9 reads "55.6%".
    const char* defaultText;
    bool restoreSilently;
};

// A hidden row uses up no host index: sliceThresh is 11, two hidden rows follow, and numVoices is
// 12.
constexpr int hidden = -1;
// Names for the restoreSilently column. It is independent of hiding: the hidden rows are all
// silent, but sliceMode and sliceThresh are silent too and still have a host index.
constexpr bool silent = true, audible = false;

// The processor's rows in registration order (the racks' 300 rows sit between 74 and 375).
const Expected processorRows[] =
{
    { 0,  "sAtt", "Fade In", 0.001f, 0.001f, 0.5f, 0, 1, "0.0%", audible },
    { 1,  "sDec", "Fade Out", 0.001f, 0.001f, 0.5f, 0, 1, "0.0%", audible },
    { 2,  "stretchAlgo", "Stretch Mode", 3, 0, 10, 1, 1, "Melodic", audible },
    { 3,  "sliceMode", "Slice Mode", 4, 0, 14, 1, 1, "2 Beats", silent },
    { 4,  "folBPM", "Sync to Project BPM", 1, 0, 1, 0, 1, "On", audible },
    { 5,  "speed", "Stretch", 1, 0, 2, 1, 1, "100% - No Change", audible },
    { 6,  "gloFXRack", "Effect Rack", 1, 0, 3, 1, 1, "1", audible },
    { 7,  "drumFXRack", "Drum FX Rack", 3, 0, 4, 1, 1, "2", audible },
    { 8,  "sampFXRack", "Bass FX Rack", 4, 0, 4, 1, 1, "3", audible },
    { 9,  "pitch", "Pitch Shift Semitones", 0, -12, 12, 1, 1, "0.00", audible },
    { 10, "formantShift", "Formant Shift Semitones", 0, -12, 12, 1, 1, "0.00", audible },
    { 11, "sliceThresh", "Threshold", 0.3f, 0.001f, 1, 0.001f, 0.5f, "0.30", silent },
    { hidden, "sliceDetune", "Pitch Shift Cents", 0, -100, 100, 1, 1, "0.00", silent },
    { hidden, "slicePitch", "Pitch Shift Semitones", 0, -12, 12, 1, 1, "0.00", silent },
    { 12, "numVoices", "Voices", 2, 1, 8, 0, 1, "2.00", audible },
    { 13, "att", "Attack", 0.001f, 0, 4, 0, 0.5f, "1 ms", audible },
    { 14, "rel", "Release", 0.01f, 0.01f, 8, 0, 0.5f, "10 ms", audible },
    { 15, "gate", "Gate", 0, 0, 1, 0, 1, "0.0%", audible },
    { 16, "loop", "Loop", 0, 0, 1, 0, 1, "Off", audible },
    { 17, "reverse", "Reverse", 0, 0, 1, 0, 1, "Off", audible },
    { 18, "perserveForm", "Formant", 1, 0, 1, 0, 1, "On", audible },
    { 19, "playToEnd", "PlayToEnd", 1, 0, 1, 0, 1, "On", audible },
    { 20, "gain", "Sample Gain", -3, -36, 6, 0, 1, "-3.00 dB", audible },
    { 21, "drumNumBeats", "Drum Seq Beats", 8, 1, 16, 1, 1, "8.00", audible },
    { 22, "sampleSeqNumBeats", "Bass Seq Beats", 8, 1, 32, 1, 1, "8.00", audible },
    { 23, "sliceSeqNumBeats", "Slice Seq Beats", 8, 1, 32, 1, 1, "8.00", audible },
    { 24, "playlistNumBeats", "Playlist Bars", 16, 4, 128, 1, 1, "16.00", audible },
    { 25, "d1level", "Drum1 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 26, "d2level", "Drum2 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 27, "d3level", "Drum3 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 28, "d4level", "Drum4 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 29, "d5level", "Drum5 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 30, "d6level", "Drum6 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 31, "d7level", "Drum7 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 32, "d8level", "Drum8 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 33, "d9level", "Drum9 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 34, "d10level", "Drum10 Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 35, "d1panVal", "Drum1 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 36, "d2panVal", "Drum2 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 37, "d3panVal", "Drum3 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 38, "d4panVal", "Drum4 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 39, "d5panVal", "Drum5 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 40, "d6panVal", "Drum6 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 41, "d7panVal", "Drum7 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 42, "d8panVal", "Drum8 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 43, "d9panVal", "Drum9 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 44, "d10panVal", "Drum10 Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 45, "d1pitch", "Drum1 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 46, "d2pitch", "Drum2 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 47, "d3pitch", "Drum3 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 48, "d4pitch", "Drum4 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 49, "d5pitch", "Drum5 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 50, "d6pitch", "Drum6 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 51, "d7pitch", "Drum7 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 52, "d8pitch", "Drum8 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 53, "d9pitch", "Drum9 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 54, "d10pitch", "Drum10 Pitch", 0, -12, 12, 1, 1, "0.00", audible },
    { 55, "d1Side", "D1 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 56, "d2Side", "D2 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 57, "d3Side", "D3 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 58, "d4Side", "D4 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 59, "d5Side", "D5 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 60, "d6Side", "D6 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 61, "d7Side", "D7 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 62, "d8Side", "D8 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 63, "d9Side", "D9 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 64, "d10Side", "D10 Side", 0, 0, 1, 0, 1, "Off", audible },
    { 65, "samplerLevel", "Bass Seq Gain", -6, -36, 3, 0, 1, "-6.00 dB", audible },
    { 66, "samplerPan", "Bass Pan", 0.5f, 0, 1, 0, 1, "50/50", audible },
    { 67, "samplerSemitone", "Bass Semitone", 0, -12, 12, 1, 1, "0.00", audible },
    { 68, "samplerFine", "Bass cents", 0, -100, 100, 1, 1, "0.00", audible },
    { 69, "sideThresh", "Bass SideChain Thresh", -3, -36, 0, 0, 1, "-3.00 dB", audible },
    { 70, "sideRel", "Bass SideChain Release", 20, 4, 1500, 0, 0.5f, "20.0 ms", audible },
    { 71, "sideOnOff", "Bass SideChain", 0, 0, 1, 0, 1, "Off", audible },
    { 72, "masterGain", "Master Gain", -0.3f, -24, 3, 0, 1, "-0.30 dB", audible },
    { 73, "drumSeqGain", "Drum Seq Gain", -3, -24, 3, 0, 1, "-3.00 dB", audible },
    { 74, "playMode", "Play Mode", 0, 0, 2, 1, 1, "Pattern", audible },
    { hidden, "previewLevel", "Preview Gain", -6, -36, 3, 0, 1, "-6.00 dB", silent },
    { 375, "d1VerbVal", "Drum1 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 376, "d2VerbVal", "Drum2 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 377, "d3VerbVal", "Drum3 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 378, "d4VerbVal", "Drum4 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 379, "d5VerbVal", "Drum5 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 380, "d6VerbVal", "Drum6 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 381, "d7VerbVal", "Drum7 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 382, "d8VerbVal", "Drum8 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 383, "d9VerbVal", "Drum9 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 384, "d10VerbVal", "Drum10 Verb Amount", 0, 0, 1, 0, 1, "0.00", audible },
    { 385, "drumVerbPre", "Drum Verb PreDelay", 10, 0, 300, 1, 0.5f, "10.0 ms", audible },
    { 386, "drumVerbSize", "Drum Verb Size", 0.6f, 0.1f, 1, 0, 1, "55.6%", audible },
    { 387, "drumVerbDamp", "Drum Verb Damping", 7000, 1200, 12000, 0, 1, "7000.00 hz", audible },
    { 388, "drumVerbWidth", "Drum Verb Width", 0.5f, 0, 1, 0, 1, "50.0%", audible },
    { 389, "MdPingPong", "M PingPong", 0, 0, 1, 0, 1, "Off", audible },
    { 390, "FX1dPingPong", "FX1 PingPong", 0, 0, 1, 0, 1, "Off", audible },
    { 391, "FX2dPingPong", "FX2 PingPong", 0, 0, 1, 0, 1, "Off", audible },
    { 392, "FX3dPingPong", "FX3 PingPong", 0, 0, 1, 0, 1, "Off", audible },
    { 393, "key", "Key", 1, 0, 13, 1, 1, "---", audible },
    { 394, "scale", "Scale", 1, 0, 50, 1, 1, "---", audible },
    { 395, "drumPlayback", "Drum Playback", 2, 0, 3, 1, 1, "100%", audible },
    { 396, "drumSwing", "Drum Swing", 0, 0, 1, 0, 1, "0.0%", audible },
    { 397, "playListLoop", "Playlist Loop", 1, 0, 1, 0, 1, "On", audible },
    { 398, "latch", "Latch", 0, 0, 1, 0, 1, "Off", audible },
};

// The text for the current value, whatever a test has set it to. getValue is normalised from 0 to
// 1, which is the form getText takes.
juce::String textOf (ZellAudioParameter& p)     { return p.getText (p.getValue(), 0); }

// GoogleTest builds a new fixture for each test, so values set in one test do not reach the next.
class ParameterTable : public ::testing::Test
{
protected:
    // Must stay declared before the processor: the processor's initialiser reads maker.folder, and
    // members are destroyed in reverse, so the processor is gone before its folder is deleted.
    corvane::test::TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor = corvane::test::makeProcessor (maker.folder);

    // The index counts host parameters only. It must lie within the host's list and name a
    // ZellAudioParameter, because the result of the cast is dereferenced directly.
    ZellAudioParameter& hostParameter (int index)
    {
        return *dynamic_cast<ZellAudioParameter*> (processor->getParameters()[index]);
    }
};
}

TEST_F (ParameterTable, EveryProcessorRowHasItsPlaceNameRangeDefaultAndText)
{
    // 75 rows before the racks (0 to 74), 300 rack rows (75 to 374) and 24 after them (375 to
    // 398); the three hidden parameters are not counted. A wrong size ends the test here, before
    // the loop indexes the list.
    ASSERT_EQ (processor->getParameters().size(), 399);

    for (const auto& row : processorRows)
    {
        SCOPED_TRACE (row.id);
        // findParameter gives a pointer, so a missing id can be reported under its trace; the
        // assert stops before the pointer is used.
        auto* p = processor->state.findParameter (row.id);
        ASSERT_NE (p, nullptr);

        if (row.hostIndex == hidden)
        {
            EXPECT_TRUE (p->hiddenFromHost);
            // The flag alone would not prove it, so the host's list is searched for the object as
            // well.
            EXPECT_FALSE (processor->getParameters().contains (p));
        }
        else
        {
            // Compares addresses: the host must be given the very object that the state finds by
            // id, not another one with equal properties.
            EXPECT_EQ (&hostParameter (row.hostIndex), p);
            EXPECT_EQ (p->getParameterIndex(), row.hostIndex);
        }

        // The 100 is the longest name allowed, more than any name in the table needs, so names are
        // compared uncut.
        EXPECT_EQ (p->getName (100), juce::String (row.name));
        EXPECT_EQ (p->restoreSilently, row.restoreSilently);
        // The tolerance grows with the value because defaults run from 0.001 to 7000: about 0.7 at
        // 7000 and 0.0000011 at 0.001. The fixed part leaves some room where the default is 0.
        EXPECT_NEAR (p->getRangedValue(), row.defaultValue, std::abs (row.defaultValue) * 1.0e-4f + 1.0e-6f);
        // Nothing has been set or restored yet, so the current value is still the default.
        EXPECT_EQ (textOf (*p), juce::String (row.defaultText));

        // A FrequencyParameter carries its own minimum and maximum, which are checked in place of
        // the range; the continue then skips the range checks below.
        if (auto* f = dynamic_cast<corvane::FrequencyParameter*> (p))
        {
            EXPECT_FALSE (f->inverted);
            EXPECT_EQ (f->minimum, row.minimum);
            EXPECT_EQ (f->maximum, row.maximum);
            continue;
        }

        const auto& range = p->getRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
    }
}

// Builds the rack rows alone in a reference processor and expects the same rows in the real one,
// shifted by 75.
TEST_F (ParameterTable, RackTablesTakeIndices75To374InRackOrder)
{
    // The racks define their own table; here it must sit, rack by rack, between the
    // processor's rows.
    corvane::test::TestProcessor reference;
    auto effects = RackParameterTable::createEffectList();
    // The order of the prefixes decides the indices: swapping two racks would move their
    // parameters to other places in the host's list.
    const char* const prefixes[] = { "M", "FX1", "FX2", "FX3" };

    for (auto* prefix : prefixes)
        RackParameterTable::createEffectParameters (reference.state, prefix, effects);

    // Also shows that the reference processor has no parameters of its own, so its index 0 is the
    // first rack row.
    ASSERT_EQ (reference.getParameters().size(), 300);

    for (int i = 0; i < 300; ++i)
    {
        auto& expected = *dynamic_cast<ZellAudioParameter*> (reference.getParameters()[i]);
        // Reference row 0 is host index 75 and row 299 is host index 374.
        auto& actual = hostParameter (75 + i);
        SCOPED_TRACE (expected.getParameterID());

        EXPECT_EQ (actual.getParameterID(), expected.getParameterID());
        EXPECT_EQ (actual.getName (100), expected.getName (100));
        // Compared exactly, with no tolerance as in the processor's own rows: the two tables must
        // hold the same numbers.
        EXPECT_EQ (actual.getRange().start, expected.getRange().start);
        EXPECT_EQ (actual.getRange().end, expected.getRange().end);
        EXPECT_EQ (actual.getRange().interval, expected.getRange().interval);
        EXPECT_EQ (actual.getRange().skew, expected.getRange().skew);
        EXPECT_EQ (actual.getDefaultValue(), expected.getDefaultValue());
        EXPECT_EQ (textOf (actual), textOf (expected));
        EXPECT_FALSE (actual.restoreSilently);
    }

    // A changed rack table could alter both sides of the loop alike and go unnoticed there. These
    // literal ids tie the first and last places to fixed racks.
    EXPECT_EQ (hostParameter (75).getParameterID(), "MfxS1fx");
    EXPECT_EQ (hostParameter (374).getParameterID().substring (0, 3), "FX3");
}

// Hidden from the host does not mean left out of the state: a value set here must come back in
// another processor.
TEST_F (ParameterTable, HiddenParametersAreSavedButNotOfferedToTheHost)
{
    for (auto* id : { "sliceDetune", "slicePitch", "previewLevel" })
    {
        SCOPED_TRACE (id);

        for (auto* hostParameterObject : processor->getParameters())
            EXPECT_NE (dynamic_cast<ZellAudioParameter*> (hostParameterObject)->getParameterID(), juce::String (id));

        // 2 lies within all three ranges and differs from their defaults of 0, 0 and -6, so a
        // value that was not restored shows up below.
        processor->state.getParameter (id).setRangedValue (2.0f, false);
    }

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);

    // A second processor starts from the defaults, so the 2 can reach it only through the blob.
    auto other = corvane::test::makeProcessor (maker.folder);
    other->setStateInformation (blob.getData(), (int) blob.getSize());

    for (auto* id : { "sliceDetune", "slicePitch", "previewLevel" })
        EXPECT_FLOAT_EQ (other->state.getParameter (id).getRangedValue(), 2.0f) << id;
}

// Values inside a parameter's range may still have no list item; their text is then empty rather
// than that of a neighbour.
TEST_F (ParameterTable, ListValuesOutsideTheirItemsShowNoText)
{
    // The value is in the parameter's own units, as setRangedValue takes it.
    struct Case { const char* id; float value; const char* text; };

    // Lists do not all start at the same value. gloFXRack has "--" at 0 and "3" at 3, while
    // drumFXRack has "--" at 1 and sampFXRack reaches "3" only at 4. Gaps occur inside a list too,
    // as at stretchAlgo 4.
    const Case cases[] =
    {
        { "stretchAlgo", 0, "" },  { "stretchAlgo", 1, "Vocal/Mono" }, { "stretchAlgo", 4, "" }, { "stretchAlgo", 10, "" },
        { "scale", 20, "Lydian" }, { "scale", 21, "" },                { "key", 0, "" },
        { "drumFXRack", 1, "--" }, { "sampFXRack", 0, "" },            { "sliceMode", 14, "Auto: Instrument" },
        { "drumPlayback", 1, "50%" },
        // The play mode names the engine's mode: 0 pattern, 1 playlist.
        { "playMode", 0, "Pattern" }, { "playMode", 1, "Playlist" },   { "playMode", 2, "" },
        { "speed", 0, "50% - Half Time" }, { "gloFXRack", 0, "--" },   { "gloFXRack", 3, "3" },
    };

    for (const auto& c : cases)
    {
        auto& p = processor->state.getParameter (c.id);
        // Each case sets its value before reading the text, so cases can share the processor and
        // stand in any order.
        p.setRangedValue (c.value, false);
        EXPECT_EQ (textOf (p), juce::String (c.text)) << c.id << " at " << c.value;
    }

    // A stored "Melodic" is the normalised 0.3: the range is part of the stored format.
    processor->state.getParameter ("stretchAlgo").setRangedValue (3.0f, false);
    // (3 - 0) / (10 - 0) = 0.3. If the maximum were raised to 20, the same stored 0.3 would mean
    // 6, so the range must stay even though its upper values have no items.
    EXPECT_FLOAT_EQ (processor->state.getParameter ("stretchAlgo").getValue(), 0.3f);
}
