/*
 * Builds the parameter set of one effect rack and registers it with the plugin state under a
 * prefix. The static tables hold the data: effect settings as rows of range, default and kind, and
 * slot and spare parameters as bare identifier suffixes. createEffectParameters walks these
 * tables, lets makeParameter turn each row into a parameter object of the matching class, and
 * hands the result to the state. Identifiers are formed as prefix + suffix, the same sum that
 * QuarnEffectRack::bindToParameters uses, so registration has to come before that binding.
 */
#include "effects/RackParameterTable.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/ParameterTypes.h"
#include "corvane_lib/PluginState.h"

namespace
{
    // Selects the parameter class in makeParameter. The two frequency kinds share one class and
    // differ only in its inverted flag.
    enum class Kind { plain, percent, decibels, milliseconds, mix, frequency, invertedFrequency };

    struct Row
    {
        // A reference, not a copy: the identifier string has to outlive the table.
        const juce::String& suffix;
        const char* text;
        Kind kind;
        // Rows are filled by position, so two swapped numbers still compile. The compressor
        // threshold row, for example, reads default 0, minimum -45, maximum 0, interval 0, skew 1,
        // and then its floor of -95.
        float defaultValue, minimum, maximum, interval, skew;
        float floor;    // decibel rows only
    };

    // Fills the last column of rows that are not in decibels; makeParameter never reads it there.
    constexpr float noFloor = 0.0f;

    // Row order is registration order. The identifiers cross the labels here as they do in the
    // binding: LOWPASSCUTOFF is shown as "Highcut Cutoff" and HIGHPASSCUTOFF as "Lowcut Cutoff".
    // Their defaults sit at the open ends of the range, 20000 for the high-cut and 50 for the
    // low-cut.
    const Row effectRows[] =
    {
        { DISTORTAMOUNT,    " Boost",           Kind::percent,           0.0f,     0.0f,    1.0f,     0.0f, 1.0f, noFloor },
        { COMPRATIO,        " Comp Ratio",      Kind::plain,             0.0f,     0.0f,    2.0f,     1.0f, 1.0f, noFloor },
        { COMPTHRESHOLD,    " Comp Thresh",     Kind::decibels,          0.0f,    -45.0f,   0.0f,     0.0f, 1.0f, -95.0f },
        { COMPMAKEUP,       " Comp Makeup",     Kind::decibels,          0.0f,     0.0f,   24.0f,     0.0f, 1.0f, -95.0f },
        { DELAY_SPEED,      " Delay Rate",      Kind::plain,            10.0f,     0.0f,   18.0f,     1.0f, 1.0f, noFloor },
        { DELAY_FEED,       " Delay Feedback",  Kind::percent,           0.5f,     0.0f,    0.8f,     0.0f, 1.0f, noFloor },
        { DELAY_MIX,        " Delay Gain",      Kind::decibels,         -3.0f,   -24.0f,    3.0f,     0.0f, 1.0f, -95.0f },
        { DELAY_DAMPING,    " Delay Damping",   Kind::invertedFrequency, 8000.0f,  1500.0f, 18000.0f, 0.0f, 1.0f, noFloor },
        { DELAY_MODULATION, " Delay Detune",    Kind::percent,           0.0f,     0.0f,    0.5f,     0.0f, 1.0f, noFloor },
        { DELAY_LOWCUT,     " Delay Lowcut",    Kind::frequency,        20.0f,    20.0f,  5000.0f,    0.0f, 1.0f, noFloor },
        { REVERB_PRE_DELAY, " Verb PreDelay",   Kind::milliseconds,     10.0f,     0.0f,  300.0f,     1.0f, 0.5f, noFloor },
        { REVERB_SIZE,      " Verb Size",       Kind::percent,           0.6f,     0.1f,    1.0f,     0.0f, 1.0f, noFloor },
        { REVERB_HIGHCUT,   " Verb Highcut",    Kind::frequency,     12000.0f,  1000.0f, 21000.0f,    0.0f, 1.0f, noFloor },
        { REVERB_DAMPING,   " Verb Damping",    Kind::invertedFrequency, 7000.0f,  1200.0f, 12000.0f, 0.0f, 1.0f, noFloor },
        { REVERB_WIDTH,     " Verb Width",      Kind::percent,           0.5f,     0.0f,    1.0f,     0.0f, 1.0f, noFloor },
        { REVERB_MIX,       " Verb Mix",        Kind::mix,               0.3f,     0.0f,    1.0f,     0.0f, 1.0f, noFloor },
        { CHORUS_RATE,      " Chorus Rate",     Kind::frequency,         0.14f,    0.01f,   4.0f,     0.0f, 1.0f, noFloor },
        { CHORUS_DEPTH,     " Chorus Depth",    Kind::milliseconds,      5.0f,     0.0001f, 20.0f,    0.1f, 0.5f, noFloor },
        { CHORUS_MIX,       " Chorus Mix",      Kind::percent,           0.5f,     0.0f,    0.5f,     0.0f, 1.0f, noFloor },
        { CHORUS_LOWPASS,   " Chorus Lowpass",  Kind::frequency,       200.0f,    20.0f,  5000.0f,    0.0f, 1.0f, noFloor },
        { ANALOGNOISEGAIN,  " Noise Gain",      Kind::decibels,        -46.0f,   -46.0f,   -6.0f,     0.0f, 1.0f, -46.0f },
        { FLUTTER_DEPTH,    " Flutter Depth",   Kind::percent,           0.0f,     0.0f,    1.0f,     0.0f, 1.0f, noFloor },
        { FLUTTER_RATE,     " Flutter Rate",    Kind::frequency,         1.0f,     1.0f,    8.0f,     0.0f, 1.0f, noFloor },
        { WOW_DEPTH,        " Wow Depth",       Kind::percent,           0.0f,     0.0f,    1.0f,     0.0f, 1.0f, noFloor },
        { WOW_RATE,         " Wow Rate",        Kind::frequency,         1.0f,     0.5f,    8.0f,     0.0f, 1.0f, noFloor },
        { LOWPASSCUTOFF,    " Highcut Cutoff",  Kind::frequency,     20000.0f,    50.0f, 20000.0f,    0.0f, 1.0f, noFloor },
        { LOWPASSRES,       " Highcut Res",     Kind::percent,           0.0f,     0.0f,    0.95f,    0.0f, 1.0f, noFloor },
        { HIGHPASSCUTOFF,   " Lowcut Cutoff",   Kind::frequency,        50.0f,    50.0f, 20000.0f,    0.0f, 1.0f, noFloor },
        { HIGHPASSRES,      " Lowcut Res",      Kind::percent,           0.0f,     0.0f,    0.95f,    0.0f, 1.0f, noFloor },
        { CLIPPERTHRESHOLD, " Clip Thresh",     Kind::decibels,         -1.0f,    -6.0f,    0.0f,     0.0f, 1.0f, -95.0f },
        { CLIPPERINPUTGAIN, " Clip Gain",       Kind::decibels,          1.0f,    -6.0f,    6.0f,     0.0f, 1.0f, -95.0f },
        { INFLATEPOSITIVE,  " Saturate Pos",    Kind::plain,             0.5f,     0.25f,   2.0f,     0.0f, 1.0f, noFloor },
        { INFLATENEGATIVE,  " Saturate Neg",    Kind::plain,             0.5f,     0.25f,   2.0f,     0.0f, 1.0f, noFloor },
        { LOWGAIN,          " Low Gain",        Kind::decibels,          0.0f,   -24.0f,   24.0f,     0.0f, 1.0f, -95.0f },
        { LOWTHRESHOLD,     " Low Threshold",   Kind::decibels,          0.0f,   -24.0f,    0.0f,     0.0f, 1.0f, -95.0f },
        { MIDGAIN,          " Mid Gain",        Kind::decibels,          0.0f,   -24.0f,   24.0f,     0.0f, 1.0f, -95.0f },
        { MIDTHRESHOLD,     " Mid Threshold",   Kind::decibels,          0.0f,   -24.0f,    0.0f,     0.0f, 1.0f, -95.0f },
        { HIGHGAIN,         " High Gain",       Kind::decibels,          0.0f,   -24.0f,   24.0f,     0.0f, 1.0f, -95.0f },
        { HIGHTHRESHOLD,    " High Threshold",  Kind::decibels,          0.0f,   -24.0f,    0.0f,     0.0f, 1.0f, -95.0f },
    };

    // Placeholder identifiers that bindToParameters connects to nothing. The table holds pointers
    // because C++ has no arrays of references.
    const juce::String* const spareSuffixes[] =
    {
        &SPAREEFFECT1, &SPAREEFFECT2, &SPAREEFFECT3, &SPAREEFFECT4, &SPAREEFFECT5, &SPAREEFFECT6,
        &SPAREEFFECT7, &SPAREEFFECT8, &SPAREEFFECT9, &SPAREEFFECT10, &SPAREEFFECT11, &SPAREEFFECT12,
        &SPAREEFFECT13, &SPAREEFFECT14, &SPAREEFFECT15, &SPAREEFFECT16
    };

    // Entry k belongs to slot k + 1, since the display name is built from the same k. The choices
    // array in bindToParameters follows the same order.
    const juce::String* const slotEffectSuffixes[] =
    {
        &SLOT1EFFECTSELECT, &SLOT2EFFECTSELECT, &SLOT3EFFECTSELECT, &SLOT4EFFECTSELECT, &SLOT5EFFECTSELECT,
        &SLOT6EFFECTSELECT, &SLOT7EFFECTSELECT, &SLOT8EFFECTSELECT, &SLOT9EFFECTSELECT, &SLOT10EFFECTSELECT
    };

    // Needs ten entries in slot order, like the table above, because the registering loop counts
    // to a literal 10.
    const juce::String* const slotOnSuffixes[] =
    {
        &SLOT1ONOFF, &SLOT2ONOFF, &SLOT3ONOFF, &SLOT4ONOFF, &SLOT5ONOFF,
        &SLOT6ONOFF, &SLOT7ONOFF, &SLOT8ONOFF, &SLOT9ONOFF, &SLOT10ONOFF
    };

    // Returns a newly allocated object that nothing here deletes; the caller passes it straight on
    // to the state.
    corvane::ZellAudioParameter* makeParameter (const Row& row, const juce::String& id, const juce::String& name)
    {
        switch (row.kind)
        {
            case Kind::percent:
                return new corvane::PercentParameter (id, name, row.defaultValue, row.minimum, row.maximum, row.interval, row.skew);

            case Kind::decibels:
            {
                auto* p = new corvane::DecibelsParameter (id, name, row.defaultValue, row.minimum, row.maximum, row.interval, row.skew);
                // The floor is no constructor argument, so it is set before the parameter is
                // registered. It may lie below the minimum, as with -95 under the threshold's -45,
                // or equal it, as with the noise gain's -46.
                p->floor = row.floor;
                return p;
            }

            case Kind::milliseconds:
                return new corvane::MilliSecondsParameter (id, name, row.defaultValue, row.minimum, row.maximum, row.interval, row.skew);

            case Kind::mix:
                return new corvane::MixParameter (id, name, row.defaultValue, row.minimum, row.maximum, row.interval, row.skew);

            case Kind::frequency:
            case Kind::invertedFrequency:
            {
                // Interval and skew are not passed on, so editing those columns in a frequency row
                // changes nothing. All such rows hold 0 and 1 there.
                auto* p = new corvane::FrequencyParameter (id, name, row.defaultValue, row.minimum, row.maximum);
                // True for the delay and reverb damping rows only.
                p->inverted = row.kind == Kind::invertedFrequency;
                return p;
            }

            // Sharing the branch with default means that a new kind without its own case silently
            // becomes a basic parameter.
            case Kind::plain:
            default:
                return new corvane::ZellAudioParameter (id, name, row.defaultValue, row.minimum, row.maximum, row.interval, row.skew);
        }
    }
}

juce::StringArray RackParameterTable::createEffectList()
{
    // Entry 0 stands for no effect, so the effects start at 1. Subtracting 1 does not give the
    // rack's table index throughout: "Clipper" is entry 9 here and also 9 in the rack's table,
    // while "Saturate" is 10 here and 8 there.
    return { "No Effect", "Ziduv-U", "QX-LA1", "Delay", "Reverb", "Chorus",
             "Lo-Fi", "Highcut", "Lowcut", "Clipper", "Saturate", "Multiband" };
}

// Registers slot choices first, then slot switches, effect settings and spares. Each rack needs
// its own prefix to keep its identifiers distinct.
void RackParameterTable::createEffectParameters (corvane::PluginState& state, const juce::String& prefix,
                                                 juce::StringArray& effectList)
{
    // With the prefix "FX1", k = 0 yields the name "FX1 S1 Effect". The count has to match
    // QuarnEffectRack::numSlots.
    for (int k = 0; k < 10; ++k)
        state.addAudioParameter (new corvane::StringListParameter (prefix + *slotEffectSuffixes[k],
                                                                   prefix + " S" + juce::String (k + 1) + " Effect",
                                                                   1.0f, effectList, 30),
                                 false, false);

    // The default of 0 means off: the bound callback switches a slot on for any value other than
    // 0.
    for (int k = 0; k < 10; ++k)
        state.addAudioParameter (new corvane::OnOffParameter (prefix + *slotOnSuffixes[k],
                                                              prefix + " S" + juce::String (k + 1) + " On",
                                                              0.0f, 0.0f, 1.0f, 0.0f, 1.0f),
                                 false, false);

    for (const auto& row : effectRows)
    {
        const auto id = prefix + row.suffix;
        // Registration comes before the special cases below, which fetch the parameter back from
        // the state by its identifier.
        state.addAudioParameter (makeParameter (row, id, prefix + row.text), false, false);

        // Compares the text of the suffix, without the prefix, so the case applies to every rack.
        if (row.suffix == COMPRATIO)
        {
            auto& ratio = state.getParameter (id);
            // The row's range of 0 to 2 in steps of 1 has three positions, one per text; range and
            // list have to change together.
            ratio.valueList = { "2", "4", "10" };
            ratio.hasValueList = true;
        }
        else if (row.suffix == DELAY_SPEED)
        {
            // The rate is a note length at the project tempo; its callbacks get hertz.
            state.getParameter (id).setType (std::make_unique<corvane::BeatFractionParameterType> (state.tempo));
        }
        else if (row.suffix == CHORUS_LOWPASS)
        {
            // A text value fits no row, so it is added here, between the chorus low-pass and the
            // noise gain that follows it in the table. Moving the CHORUS_LOWPASS row moves this
            // registration too.
            state.addStringParameter (prefix + ANALOGNOISE, "---");
        }
    }

    // All spares of a rack share one display name and differ only in their identifiers.
    for (auto* suffix : spareSuffixes)
        state.addAudioParameter (new corvane::ZellAudioParameter (prefix + *suffix, prefix + " Not Used",
                                                                  0.0f, 0.0f, 1.0f, 0.0f, 1.0f),
                                 false, false);
}
