/*
 * Checks how the parameter classes turn a normalised value into display text and parse text back
 * into a normalised value. Table rows hold factories instead of parameters, so every row builds a
 * fresh object when its test runs. The first tests read a parameter at its own value, then the
 * tempo-synced fixture swaps in a type whose range and rate come from a shared tempo object. The
 * last group asks about values the parameter does not currently hold, as a host does, and feeds
 * typed text back through getValueForText and setValue.
 */
#include <gtest/gtest.h>
#include "corvane_lib/ParameterTypes.h"

using namespace corvane;

namespace
{
struct TextCase
{
    const char* what;
    std::function<std::unique_ptr<ZellAudioParameter>()> make;
    float normalised;          // < 0: keep the default
    const char* expected;
};

juce::StringArray listItems { "Sine", "Square", "Saw" };

// Returns a factory, not a parameter. The lambda captures by value because it runs long after this
// call has returned and its arguments are gone. P must accept the same seven constructor arguments
// as ZellAudioParameter; types with a shorter constructor get their own lambda in the tables.
template <typename P>
std::function<std::unique_ptr<ZellAudioParameter>()> unit (float def, float lo, float hi, float interval = 0.0f, float skew = 1.0f)
{
    return [=] { return std::make_unique<P> ("p", "P", def, lo, hi, interval, skew); };
}

class ValueText : public ::testing::TestWithParam<TextCase> {};
}

TEST_P (ValueText, ReadsAsExpected)
{
    const auto& c = GetParam();
    auto p = c.make();

    // Zero is a real position here, so only negative numbers mean "keep the default": the floor
    // row sets 0, while rows with -1 read the constructor's value.
    if (c.normalised >= 0.0f)
        p->setValue (c.normalised);

    EXPECT_EQ (p->getText (p->getValue(), 100), juce::String (c.expected)) << c.what;
}

// Some expected texts need working out. Percent shows the position in the range, so 0.5 in 0 to
// 0.8 gives 62.5%. Mix at 0.125 is 87.5 dry and 12.5 wet, and both halves round to even, giving
// 88/12. Frequency at 0.5 is the geometric middle, sqrt(20 * 20000) = 632.46. List values count
// items from 1, so 2 is "Square", and 0 or anything past the last item reads as empty text.
INSTANTIATE_TEST_SUITE_P (Units, ValueText, ::testing::Values (
    TextCase { "dB at the floor",       unit<DecibelsParameter> (-95.0f, -95.0f, 6.0f), 0.0f, "-INF dB" },
    TextCase { "dB at 0 has a plus",    unit<DecibelsParameter> (0.0f, -95.0f, 6.0f), -1.0f, "+0.00 dB" },
    TextCase { "dB below 0",            unit<DecibelsParameter> (-6.0f, -95.0f, 6.0f), -1.0f, "-6.00 dB" },
    TextCase { "seconds below 1",       unit<SecondsParameter> (0.25f, 0.0f, 2.0f), -1.0f, "250 ms" },
    TextCase { "seconds at 1",          unit<SecondsParameter> (1.0f, 0.0f, 2.0f), -1.0f, "1.00 sec" },
    TextCase { "milliseconds",          unit<MilliSecondsParameter> (12.34f, 0.0f, 2000.0f), -1.0f, "12.3 ms" },
    TextCase { "milliseconds as sec",   unit<MilliSecondsParameter> (1500.0f, 0.0f, 2000.0f), -1.0f, "1.50 sec" },
    TextCase { "percent of position",   unit<PercentParameter> (0.5f, 0.0f, 0.8f), -1.0f, "62.5%" },
    TextCase { "mix, 12.5 to even",     unit<MixParameter> (0.0f, 0.0f, 1.0f), 0.125f, "88/12" },
    TextCase { "mix all wet",           unit<MixParameter> (1.0f, 0.0f, 1.0f), -1.0f, "0/100" },
    TextCase { "on/off barely on",      unit<OnOffParameter> (0.0f, 0.0f, 1.0f), 0.0001f, "On" },
    TextCase { "on/off off",            unit<OnOffParameter> (0.0f, 0.0f, 1.0f), -1.0f, "Off" },
    TextCase { "frequency",             [] { return std::make_unique<FrequencyParameter> ("f", "F", 1000.0f, 20.0f, 20000.0f); }, 0.5f, "632.46 hz" },
    TextCase { "list item 2",           [] { return std::make_unique<StringListParameter> ("l", "L", 2.0f, listItems, 3); }, -1.0f, "Square" },
    TextCase { "list at 0 is empty",    [] { return std::make_unique<StringListParameter> ("l", "L", 0.0f, listItems, 3); }, -1.0f, "" },
    TextCase { "list past its items",   [] { return std::make_unique<StringListParameter> ("l", "L", 5.0f, listItems, 6); }, -1.0f, "" },
    TextCase { "plain, two decimals",   unit<ZellAudioParameter> (3.14159f, 0.0f, 10.0f), -1.0f, "3.14" }),
    [] (const auto& info) { return "Case" + std::to_string (info.index); });

// A value list is indexed from 0 by the rounded ranged value, unlike StringListParameter, which
// counts from 1. The default 2.5 lies halfway between "c" and "d" and goes to the even index 2;
// rounding halves up would give "d".
TEST (ParameterUnits, PlainValueListRoundsHalvesToEven)
{
    ZellAudioParameter p ("p", "P", 2.5f, 0.0f, 4.0f, 0.0f, 1.0f);
    p.valueList = { "a", "b", "c", "d", "e" };
    p.hasValueList = true;
    // A maximum length of 0 means no limit, not an empty text.
    EXPECT_EQ (p.getText (p.getValue(), 0), "c");

    p.setRangedValue (7.0f, false);   // clamped to 4
    EXPECT_EQ (p.getText (p.getValue(), 0), "e");
}

// Inversion mirrors linearly, lo + hi - value: 1200 + 12000 - 7000 = 6200, and 1500 + 18000 - 8000
// = 11500. A mirror on the logarithmic scale would give about 2057 for the first case, so the
// expected numbers tell the two apart.
TEST (ParameterUnits, InvertedFrequencyReadsMirroredDefault)
{
    struct Case { float def, lo, hi, expected; };

    for (auto c : { Case { 7000.0f, 1200.0f, 12000.0f, 6200.0f }, Case { 8000.0f, 1500.0f, 18000.0f, 11500.0f } })
    {
        FrequencyParameter f ("f", "F", c.def, c.lo, c.hi);
        EXPECT_NEAR (f.getRangedValue(), c.def, c.def * 1.0e-5f);
        // The flag is set after construction, so the stored normalised value stays the same and
        // only its reading changes.
        f.inverted = true;
        EXPECT_NEAR (f.getRangedValue(), c.expected, c.expected * 1.0e-5f);
    }
}

// The skew is an exponent on the way to the normalised value: (0.3 - 0.001) / 0.999 is about
// 0.2993, and its square root about 0.547. Reading the ranged value must undo that power to arrive
// at 0.3 again.
TEST (ParameterUnits, SkewedDefaultRoundTrips)
{
    ZellAudioParameter p ("p", "P", 0.3f, 0.001f, 1.0f, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ (p.getDefaultValue(), std::pow ((0.3f - 0.001f) / 0.999f, 0.5f));
    EXPECT_NEAR (p.getRangedValue(), 0.3f, 1.0e-6f);
}

TEST (ParameterUnits, ListComboBoxShowsItemsAndNoSelectionAtZero)
{
    StringListParameter p ("l", "L", 0.0f, listItems, 3);
    juce::ComboBox box;
    p.bind (&box, true);

    EXPECT_EQ (box.getNumItems(), 3);
    EXPECT_EQ (box.getItemId (0), 1);
    // JUCE uses id 0 for "nothing selected", which is why the items start at id 1 and list value 0
    // can stand for no item.
    EXPECT_EQ (box.getSelectedId(), 0);
    p.unbindControls();
}

//==============================================================================
namespace
{
// Gives a plain parameter a beat-fraction type tied to the fixture's tempo. The member order
// matters: rate is declared after tempo and so is destroyed first, taking its type away while the
// tempo it listens to still exists.
struct TempoSynced : public ::testing::Test
{
    BPMAndTimeSignature tempo;
    ZellAudioParameter rate { "FX1dspe", "FX1 Delay Rate", 10.0f, 0.0f, 18.0f, 0.0f, 1.0f };

    void SetUp() override { rate.setType (std::make_unique<BeatFractionParameterType> (tempo)); }
};
}

// Changing the type moves the end of the range from 18 to 20 but leaves the normalised value at
// 10/18. The ranged value is then a rate in Hz, not a position within that range: at the default
// 120 BPM an eighth lasts 0.25 s, hence 4.
TEST_F (TempoSynced, KeepsItsValueAndReadsNoteLengthAndRate)
{
    EXPECT_FLOAT_EQ (rate.getValue(), 10.0f / 18.0f);
    EXPECT_EQ (rate.getText (rate.getValue(), 0), "1/8");
    EXPECT_FLOAT_EQ (rate.getRangedValue(), 4.0f);   // 1 / (4 * 0.5 s * 1/8)
    EXPECT_EQ (rate.getRange().end, 20.0f);
}

TEST_F (TempoSynced, KnobTravelCoversDottedWholeTo64th)
{
    rate.setValue (0.0f);
    EXPECT_EQ (rate.getText (rate.getValue(), 0), "1/1D");
    rate.setValue (1.0f);
    EXPECT_EQ (rate.getText (rate.getValue(), 0), "1/64");
}

// At 60 BPM a beat lasts 1 s and an eighth 0.5 s, so the callback gets 2 Hz. The single entry also
// shows that addFunction does not call the function on registration.
TEST_F (TempoSynced, TempoChangeRerunsCallbacksWithNewRate)
{
    std::vector<float> received;
    rate.addFunction ([&] (float hz) { received.push_back (hz); });

    tempo.setBPMAndTimeSignature (60.0, 4, 4);
    // Setting the tempo only stores it; this call delivers the change at once, so the test need
    // not wait for the timer.
    tempo.announcePending();

    ASSERT_EQ (received.size(), 1u);
    EXPECT_FLOAT_EQ (received[0], 2.0f);
}

// The rate is one divided by a note length, so a position without a table entry must not end up as
// a division by zero. Its text is empty.
TEST_F (TempoSynced, ValueOutsideTheTableNeverGivesAnInfiniteRate)
{
    rate.setValue (1.5f);   // a host may send anything
    EXPECT_TRUE (std::isfinite (rate.getRangedValue()));
    EXPECT_EQ (rate.getText (rate.getValue(), 0), "");
}

// SetUp has already installed one beat-fraction type on the same tempo. If it stayed registered
// after being replaced, one tempo change would run the callback twice.
TEST_F (TempoSynced, ReplacingTheTypeStopsTheOldOneListening)
{
    rate.setType (std::make_unique<BeatFractionParameterType> (tempo));
    int calls = 0;
    rate.addFunction ([&] (float) { ++calls; });

    // The tempo has to differ from the default 120, since identical values announce nothing.
    tempo.setBPMAndTimeSignature (90.0, 4, 4);
    tempo.announcePending();
    EXPECT_EQ (calls, 1);
}

//==============================================================================
// What a host sees: the text of any value it asks about, and the value of any text
// it or the user types.
namespace
{
using Maker = std::function<std::unique_ptr<ZellAudioParameter>()>;

std::unique_ptr<ZellAudioParameter> invertedFrequency()
{
    auto f = std::make_unique<FrequencyParameter> ("f", "F", 7000.0f, 1200.0f, 12000.0f);
    f->inverted = true;
    return f;
}

// The interval of 1 over 0 to 2 gives three whole steps, one for each entry of the list.
std::unique_ptr<ZellAudioParameter> plainWithValueList()
{
    auto p = std::make_unique<ZellAudioParameter> ("s", "S", 1.0f, 0.0f, 2.0f, 1.0f, 1.0f);
    p->valueList = { "Half", "Normal", "Double" };
    p->hasValueList = true;
    return p;
}

struct UnitCase { const char* what; Maker make; };

// The ranges differ in skew, interval and lower end, so the round trip is tried on curved, stepped
// and offset scales as well as on plain ones.
const UnitCase everyUnit[] =
{
    { "decibels",          unit<DecibelsParameter> (0.0f, -95.0f, 12.0f, 0.0f, 3.0f) },
    { "seconds",           unit<SecondsParameter> (0.01f, 0.01f, 8.0f, 0.0f, 0.5f) },
    { "milliseconds",      unit<MilliSecondsParameter> (10.0f, 0.1f, 2000.0f, 0.0f, 0.3f) },
    { "percent",           unit<PercentParameter> (0.001f, 0.001f, 0.5f) },
    { "mix",               unit<MixParameter> (0.5f, 0.0f, 1.0f) },
    { "on/off",            unit<OnOffParameter> (0.0f, 0.0f, 1.0f) },
    { "frequency",         [] { return std::make_unique<FrequencyParameter> ("f", "F", 1000.0f, 20.0f, 20000.0f); } },
    { "inverted frequency", invertedFrequency },
    { "string list",       [] { return std::make_unique<StringListParameter> ("l", "L", 2.0f, listItems, 3); } },
    { "value list",        plainWithValueList },
    { "plain stepped",     unit<ZellAudioParameter> (0.0f, -12.0f, 12.0f, 1.0f) },
    { "plain skewed",      unit<ZellAudioParameter> (0.3f, 0.001f, 1.0f, 0.001f, 0.5f) },
};

class EveryUnit : public ::testing::TestWithParam<UnitCase> {};
}

// Walks 201 points including both ends. Text is compared with text because display rounding loses
// digits, so the parsed value may differ slightly from v. Exact equality is asked only where v
// falls on a whole step: in -12 to 12, v = 0.125 is -9 and must come back as 0.125, while v =
// 0.005 is -11.88 and is skipped.
TEST_P (EveryUnit, TextOfAValueIsThatValuesTextAndParsesBackToIt)
{
    auto p = GetParam().make();
    p->setValue (0.5f);

    for (int step = 0; step <= 200; ++step)
    {
        const float v = (float) step / 200.0f;
        const auto text = p->getText (v, 128);
        const float back = p->getValueForText (text);

        // The parameter's own value plays no part: the host asks about other points.
        EXPECT_EQ (p->getValue(), 0.5f);
        EXPECT_EQ (p->getText (back, 128), text) << GetParam().what << " at " << v;

        // Texts round to what they show; a value on its steps comes back exactly.
        if (p->getRange().interval >= 1.0f && p->rangedValueFor (v) == std::round (p->rangedValueFor (v)))
            EXPECT_FLOAT_EQ (back, v) << GetParam().what << " at " << v;
    }
}

// Test names are built from the index because gtest accepts only letters, digits and underscores
// there, and the descriptions contain spaces and slashes.
INSTANTIATE_TEST_SUITE_P (Units, EveryUnit, ::testing::ValuesIn (everyUnit),
                          [] (const auto& info) { return "Unit" + std::to_string (info.index); });

TEST (ParameterTexts, EachTextIsTheTextOfTheValueAskedAbout)
{
    DecibelsParameter gain ("g", "G", 0.0f, -60.0f, 0.0f, 0.0f, 1.0f);
    // Moves the parameter to 0 dB, so an answer based on its own value would differ from the
    // expected -30 and -60.
    gain.setValue (1.0f);
    EXPECT_EQ (gain.getText (0.5f, 0), "-30.00 dB");
    // The bottom of this range reads as a number; "-INF dB" is not simply the text of any range's
    // lowest value.
    EXPECT_EQ (gain.getText (0.0f, 0), "-60.00 dB");
    // A non-zero length cuts the text to that many characters, even in the middle of the number.
    EXPECT_EQ (gain.getText (0.5f, 4), "-30.");

    StringListParameter list ("l", "L", 1.0f, listItems, 3);
    EXPECT_EQ (list.getText (1.0f, 0), "Saw");

    BPMAndTimeSignature tempo;
    ZellAudioParameter rate ("r", "R", 0.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    rate.setType (std::make_unique<BeatFractionParameterType> (tempo));
    // The type replaces the 0 to 1 range given above, so 0.55 is a position in the note table.
    EXPECT_EQ (rate.getText (0.55f, 0), "1/8");
    EXPECT_EQ (rate.getText (1.0f, 0), "1/64");
}

TEST (ParameterTexts, TypedTextsWithTheirUnitsSetTheValueTheyName)
{
    struct Case { const char* what; Maker make; const char* typed; float expectedRanged; };

    BPMAndTimeSignature tempo;
    // Captures the tempo by reference, so tempo is declared first and outlives the parameters made
    // from it. At its default 120 BPM a sixteenth lasts 0.125 s, which gives the 8 Hz expected
    // below.
    auto tempoSynced = [&tempo]
    {
        auto p = std::make_unique<ZellAudioParameter> ("r", "R", 0.0f, 0.0f, 1.0f, 0.0f, 1.0f);
        p->setType (std::make_unique<BeatFractionParameterType> (tempo));
        return p;
    };

    // Units scale the number into the parameter's own unit, so "1.2 sec" becomes 1200 for
    // milliseconds. Matching ignores case. In a mix text the part after the slash is the wet
    // share, and a lone number is wet too.
    const Case cases[] =
    {
        { "dB with unit",         unit<DecibelsParameter> (0.0f, -95.0f, 12.0f), "-12 dB",    -12.0f },
        { "dB bare",              unit<DecibelsParameter> (0.0f, -95.0f, 12.0f), "-12",       -12.0f },
        { "dB with plus",         unit<DecibelsParameter> (0.0f, -95.0f, 12.0f), "+3.5dB",    3.5f },
        { "dB minus infinity",    unit<DecibelsParameter> (0.0f, -95.0f, 12.0f), "-INF dB",   -95.0f },
        { "seconds in ms",        unit<SecondsParameter> (1.0f, 0.0f, 8.0f),     "250 ms",    0.25f },
        { "seconds in sec",       unit<SecondsParameter> (1.0f, 0.0f, 8.0f),     "1.5 sec",   1.5f },
        { "seconds in s",         unit<SecondsParameter> (1.0f, 0.0f, 8.0f),     "2s",        2.0f },
        { "ms in sec",            unit<MilliSecondsParameter> (1.0f, 0.0f, 2000.0f), "1.2 sec", 1200.0f },
        { "ms in ms",             unit<MilliSecondsParameter> (1.0f, 0.0f, 2000.0f), "35.5 ms", 35.5f },
        { "frequency in hz",      [] { return std::make_unique<FrequencyParameter> ("f", "F", 1000.0f, 20.0f, 20000.0f); }, "440 Hz", 440.0f },
        { "frequency in khz",     [] { return std::make_unique<FrequencyParameter> ("f", "F", 1000.0f, 20.0f, 20000.0f); }, "1.2 kHz", 1200.0f },
        { "frequency in k",       [] { return std::make_unique<FrequencyParameter> ("f", "F", 1000.0f, 20.0f, 20000.0f); }, "8k", 8000.0f },
        { "inverted frequency",   invertedFrequency,                              "3000 hz",   3000.0f },
        { "percent of position",  unit<PercentParameter> (0.0f, 0.0f, 0.8f),    "50%",       0.4f },
        { "mix dry/wet",          unit<MixParameter> (0.0f, 0.0f, 1.0f),         "75/25",     0.25f },
        { "mix wet only",         unit<MixParameter> (0.0f, 0.0f, 1.0f),         "40",        0.4f },
        { "on",                   unit<OnOffParameter> (0.0f, 0.0f, 1.0f),       "on",        1.0f },
        { "off",                  unit<OnOffParameter> (1.0f, 0.0f, 1.0f),       "Off",       0.0f },
        { "list item",            [] { return std::make_unique<StringListParameter> ("l", "L", 1.0f, listItems, 3); }, "saw", 3.0f },
        { "list none",            [] { return std::make_unique<StringListParameter> ("l", "L", 1.0f, listItems, 3); }, "", 0.0f },
        { "value list",           plainWithValueList,                             "Double",    2.0f },
        { "beat fraction",        tempoSynced,                                    "1/16",      8.0f },   // 1 / (4 × 0.5 s × 1/16)
        { "plain number",         unit<ZellAudioParameter> (0.0f, -12.0f, 12.0f, 1.0f), "-7", -7.0f },
        { "out of range clamps",  unit<DecibelsParameter> (0.0f, -95.0f, 12.0f), "+40 dB",    12.0f },
    };

    for (const auto& c : cases)
    {
        auto p = c.make();
        // Parsing only returns a normalised value; setValue is what applies it.
        p->setValue (p->getValueForText (c.typed));
        // The tolerance grows with the expected value, and the added constant keeps it above zero
        // for rows that expect 0.
        EXPECT_NEAR (p->getRangedValue(), c.expectedRanged, std::abs (c.expectedRanged) * 1.0e-4f + 1.0e-5f) << c.what;
    }
}

// Text that cannot be read returns the current value, so applying the result changes nothing. A
// unit without a number counts as unreadable. Empty text does so here as well, though for a string
// list it names "no item" and gives 0.
TEST (ParameterTexts, TextsThatNameNoValueLeaveTheValueAlone)
{
    DecibelsParameter gain ("g", "G", -6.0f, -95.0f, 12.0f, 0.0f, 1.0f);
    StringListParameter list ("l", "L", 2.0f, listItems, 3);

    for (auto* text : { "loud", "dB", "", "  " })
        EXPECT_EQ (gain.getValueForText (text), gain.getValue()) << text;

    EXPECT_EQ (list.getValueForText ("Triangle"), list.getValue());
}

// With a bound combo box the ranged value is matched to item ids: 2/3 of 0 to 3 is id 2, "Second",
// and "third" is id 3, so 1.0.
TEST (ParameterTexts, AComboBoundParameterReadsAndParsesItsItems)
{
    ZellAudioParameter p ("c", "C", 1.0f, 0.0f, 3.0f, 1.0f, 1.0f);
    juce::ComboBox box;
    box.addItem ("First", 1);
    box.addItem ("Second", 2);
    box.addItem ("Third", 3);
    p.bind (&box, true);

    EXPECT_EQ (p.getText (2.0f / 3.0f, 0), "Second");
    EXPECT_FLOAT_EQ (p.getValueForText ("third"), 1.0f);
    // Asking for texts and parsing them must not move the selection.
    EXPECT_EQ (box.getSelectedId(), 1);
    p.unbindControls();
}
