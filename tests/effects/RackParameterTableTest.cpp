#include <gtest/gtest.h>
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/ParameterTypes.h"
#include "TestProcessor.h"
#include "effects/RackParameterTable.h"

#include <typeinfo>

namespace
{
enum class Unit { list, onOff, percent, decibels, milliseconds, mix, frequency, inverted, plain, beatFraction };

struct ExpectedRow
{
    const char* suffix;
    const char* text;
    Unit unit;
    float defaultValue, minimum, maximum, interval, skew;
    const char* defaultText;     // nullptr: checked by the value alone
};

// The whole table, written out independently of the code that builds it.
const ExpectedRow expectedRows[] =
{
    { "fxS1fx",  " S1 Effect",  Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS2fx",  " S2 Effect",  Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS3fx",  " S3 Effect",  Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS4fx",  " S4 Effect",  Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS5fx",  " S5 Effect",  Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS6fx",  " S6 Effect",  Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS7fx",  " S7 Effect",  Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS8fx",  " S8 Effect",  Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS9fx",  " S9 Effect",  Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS10fx", " S10 Effect", Unit::list, 1, 0, 30, 1, 1, "No Effect" },
    { "fxS1On",  " S1 On",  Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "fxS2On",  " S2 On",  Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "fxS3On",  " S3 On",  Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "fxS4On",  " S4 On",  Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "fxS5On",  " S5 On",  Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "fxS6On",  " S6 On",  Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "fxS7On",  " S7 On",  Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "fxS8On",  " S8 On",  Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "fxS9On",  " S9 On",  Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "fxS10On", " S10 On", Unit::onOff, 0, 0, 1, 0, 1, "Off" },
    { "distAmt",      " Boost",          Unit::percent,      0,      0,      1,     0,   1,   "0.0%" },
    { "compRatio",    " Comp Ratio",     Unit::plain,        0,      0,      2,     1,   1,   "2" },
    { "compThresh",   " Comp Thresh",    Unit::decibels,     0,    -45,      0,     0,   1,   "+0.00 dB" },
    { "compMakeUp",   " Comp Makeup",    Unit::decibels,     0,      0,     24,     0,   1,   "+0.00 dB" },
    { "dspe",         " Delay Rate",     Unit::beatFraction, 0,      0,     20,     0,   1,   "1/8" },
    { "dfee",         " Delay Feedback", Unit::percent,      0.5f,   0,      0.8f,  0,   1,   "62.5%" },
    { "dmix",         " Delay Gain",     Unit::decibels,    -3,    -24,      3,     0,   1,   "-3.00 dB" },
    { "dDamp",        " Delay Damping",  Unit::inverted,  11500,  1500,  18000,     0,   1,   nullptr },
    { "dMod",         " Delay Detune",   Unit::percent,      0,      0,      0.5f,  0,   1,   "0.0%" },
    { "dLcut",        " Delay Lowcut",   Unit::frequency,   20,     20,   5000,     0,   1,   "20.00 hz" },
    { "verbPreDelay", " Verb PreDelay",  Unit::milliseconds, 10,     0,    300,     1,   0.5f, "10.0 ms" },
    { "verbSize",     " Verb Size",      Unit::percent,      0.6f,   0.1f,   1,     0,   1,   "55.6%" },
    { "verbHighcut",  " Verb Highcut",   Unit::frequency, 12000,  1000,  21000,     0,   1,   nullptr },
    { "verbDamp",     " Verb Damping",   Unit::inverted,   6200,  1200,  12000,     0,   1,   nullptr },
    { "verbWidth",    " Verb Width",     Unit::percent,      0.5f,   0,      1,     0,   1,   "50.0%" },
    { "verbMix",      " Verb Mix",       Unit::mix,          0.3f,   0,      1,     0,   1,   "70/30" },
    { "chorRate",     " Chorus Rate",    Unit::frequency,    0.14f,  0.01f,  4,     0,   1,   nullptr },
    { "chorDepth",    " Chorus Depth",   Unit::milliseconds, 5,      0.0001f, 20,   0.1f, 0.5f, "5.0 ms" },
    { "chorMix",      " Chorus Mix",     Unit::percent,      0.5f,   0,      0.5f,  0,   1,   "100.0%" },
    { "chorLowpass",  " Chorus Lowpass", Unit::frequency,  200,     20,   5000,     0,   1,   nullptr },
    { "anaNoiseGain", " Noise Gain",     Unit::decibels,   -46,    -46,     -6,     0,   1,   "-INF dB" },
    { "flutDepth",    " Flutter Depth",  Unit::percent,      0,      0,      1,     0,   1,   "0.0%" },
    { "flutRate",     " Flutter Rate",   Unit::frequency,    1,      1,      8,     0,   1,   "1.00 hz" },
    { "wowDepth",     " Wow Depth",      Unit::percent,      0,      0,      1,     0,   1,   "0.0%" },
    { "wowRate",      " Wow Rate",       Unit::frequency,    1,      0.5f,   8,     0,   1,   nullptr },
    { "lowcut",       " Highcut Cutoff", Unit::frequency, 20000,    50,  20000,     0,   1,   "20000.00 hz" },
    { "lowRes",       " Highcut Res",    Unit::percent,      0,      0,      0.95f, 0,   1,   "0.0%" },
    { "highcut",      " Lowcut Cutoff",  Unit::frequency,   50,     50,  20000,     0,   1,   "50.00 hz" },
    { "highRes",      " Lowcut Res",     Unit::percent,      0,      0,      0.95f, 0,   1,   "0.0%" },
    { "clipThresh",   " Clip Thresh",    Unit::decibels,    -1,     -6,      0,     0,   1,   "-1.00 dB" },
    { "clipGain",     " Clip Gain",      Unit::decibels,     1,     -6,      6,     0,   1,   "+1.00 dB" },
    { "inflaPos",     " Saturate Pos",   Unit::plain,        0.5f,   0.25f,  2,     0,   1,   "0.50" },
    { "inflaNeg",     " Saturate Neg",   Unit::plain,        0.5f,   0.25f,  2,     0,   1,   "0.50" },
    { "lowGain",      " Low Gain",       Unit::decibels,     0,    -24,     24,     0,   1,   "+0.00 dB" },
    { "lowThresh",    " Low Threshold",  Unit::decibels,     0,    -24,      0,     0,   1,   "+0.00 dB" },
    { "midGain",      " Mid Gain",       Unit::decibels,     0,    -24,     24,     0,   1,   "+0.00 dB" },
    { "midThresh",    " Mid Threshold",  Unit::decibels,     0,    -24,      0,     0,   1,   "+0.00 dB" },
    { "highGain",     " High Gain",      Unit::decibels,     0,    -24,     24,     0,   1,   "+0.00 dB" },
    { "highThresh",   " High Threshold", Unit::decibels,     0,    -24,      0,     0,   1,   "+0.00 dB" },
    { "sp1",  " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp2",  " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp3",  " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp4",  " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp5",  " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp6",  " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp7",  " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp8",  " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp9",  " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp10", " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp11", " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp12", " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp13", " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp14", " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp15", " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
    { "sp16", " Not Used", Unit::plain, 0, 0, 1, 0, 1, "0.00" },
};

bool hasUnitClass (corvane::ZellAudioParameter& p, Unit unit)
{
    switch (unit)
    {
        case Unit::list:         return dynamic_cast<corvane::StringListParameter*> (&p) != nullptr;
        case Unit::onOff:        return dynamic_cast<corvane::OnOffParameter*> (&p) != nullptr;
        case Unit::percent:      return dynamic_cast<corvane::PercentParameter*> (&p) != nullptr;
        case Unit::decibels:     return dynamic_cast<corvane::DecibelsParameter*> (&p) != nullptr;
        case Unit::milliseconds: return dynamic_cast<corvane::MilliSecondsParameter*> (&p) != nullptr;
        case Unit::mix:          return dynamic_cast<corvane::MixParameter*> (&p) != nullptr;
        case Unit::frequency:
        case Unit::inverted:
        {
            auto* f = dynamic_cast<corvane::FrequencyParameter*> (&p);
            return f != nullptr && f->inverted == (unit == Unit::inverted);
        }
        case Unit::beatFraction:
            return typeid (p) == typeid (corvane::ZellAudioParameter)
                && dynamic_cast<corvane::BeatFractionParameterType*> (p.getType()) != nullptr;
        case Unit::plain:
        default:                 return typeid (p) == typeid (corvane::ZellAudioParameter) && p.getType() == nullptr;
    }
}

struct RackTable  : public ::testing::Test
{
    RackTable()
    {
        for (auto& prefix : prefixes)
            RackParameterTable::createEffectParameters (state, prefix, effectList);
    }

    corvane::test::TestProcessor host;
    corvane::PluginState& state = host.state;
    juce::StringArray effectList = RackParameterTable::createEffectList();
    const juce::StringArray prefixes { "M", "FX1", "FX2", "FX3" };
};
}

TEST_F (RackTable, EveryRackHasTheSeventyFiveRowsInHostOrderWithTheirClassRangeDefaultAndText)
{
    static_assert (std::size (expectedRows) == RackParameterTable::numParameters);
    ASSERT_EQ (host.getParameters().size(), 300);

    for (int r = 0; r < prefixes.size(); ++r)
    {
        for (int n = 0; n < RackParameterTable::numParameters; ++n)
        {
            const auto& row = expectedRows[n];
            const auto id = prefixes[r] + row.suffix;
            SCOPED_TRACE (id.toStdString());

            auto* p = dynamic_cast<corvane::ZellAudioParameter*> (host.getParameters()[75 * r + n]);
            ASSERT_NE (p, nullptr);
            EXPECT_EQ (p->getParameterID(), id);
            EXPECT_EQ (p->getName (100), prefixes[r] + row.text);
            EXPECT_EQ (state.findParameter (id), p);
            EXPECT_TRUE (hasUnitClass (*p, row.unit));
            EXPECT_EQ (p->getValue(), p->getDefaultValue());

            if (auto* f = dynamic_cast<corvane::FrequencyParameter*> (p))
            {
                EXPECT_FLOAT_EQ (f->minimum, row.minimum);
                EXPECT_FLOAT_EQ (f->maximum, row.maximum);
            }
            else
            {
                EXPECT_FLOAT_EQ (p->getRange().start, row.minimum);
                EXPECT_FLOAT_EQ (p->getRange().end, row.maximum);
                EXPECT_FLOAT_EQ (p->getRange().interval, row.interval);
                EXPECT_FLOAT_EQ (p->getRange().skew, row.skew);
            }

            if (row.unit != Unit::beatFraction)
                EXPECT_NEAR (p->getRangedValue(), row.defaultValue, std::abs (row.defaultValue) * 1.0e-4f + 1.0e-3f);

            if (row.defaultText != nullptr)
                EXPECT_EQ (p->getText (p->getValue(), 100), juce::String (row.defaultText));
        }

        EXPECT_EQ (state.getStringParameter (prefixes[r] + "analogNoise"), "---");
    }
}

TEST_F (RackTable, ValueTextsFollowTheEffectListTheRatioListAndTheNoteLengths)
{
    auto& slot3 = state.getParameter ("FX2fxS3fx");
    slot3.setValue (12.0f / 30.0f);
    EXPECT_EQ (slot3.getText (slot3.getValue(), 100), "Multiband");
    slot3.setValue (13.0f / 30.0f);
    EXPECT_EQ (slot3.getText (slot3.getValue(), 100), "");
    slot3.setValue (10.0f / 30.0f);
    EXPECT_EQ (slot3.getText (slot3.getValue(), 100), "Clipper");

    auto& ratio = state.getParameter ("McompRatio");
    ratio.setValue (1.0f);
    EXPECT_EQ (ratio.getText (ratio.getValue(), 100), "10");
    ratio.setValue (0.5f);
    EXPECT_EQ (ratio.getText (ratio.getValue(), 100), "4");

    auto& rate = state.getParameter ("FX3dspe");
    EXPECT_NEAR (rate.getValue(), 10.0f / 18.0f, 1.0e-6f);
    // An eighth note at the default 120 BPM lasts a quarter second.
    EXPECT_NEAR (rate.getRangedValue(), 4.0f, 1.0e-4f);
    rate.setValue (0.0f);
    EXPECT_EQ (rate.getText (rate.getValue(), 100), "1/1D");
    rate.setValue (1.0f);
    EXPECT_EQ (rate.getText (rate.getValue(), 100), "1/64");

    auto& onSwitch = state.getParameter ("FX1fxS7On");
    onSwitch.setValue (1.0f);
    EXPECT_EQ (onSwitch.getText (onSwitch.getValue(), 100), "On");
}
