/*
 * Converts parameter values between three forms: the normalised position from 0 to 1, the ranged
 * value in its unit, and the text shown or typed. Text output mostly goes from position to ranged
 * value to string, and typed text takes the way back through normalisedValueFor; percentages and
 * mixes work on the position directly. Text that cannot be read leaves the value as it is. The
 * note-length type also depends on a tempo source, which it listens to so that its rate follows
 * tempo changes.
 */
#include "corvane_lib/ParameterTypes.h"
#include "corvane_lib/ValueText.h"
#include <cmath>

namespace corvane
{
namespace
{
    // Halves go to the even neighbour, as the value texts expect.
    int roundHalfEven (double v) noexcept   { return (int) std::nearbyint (v); }
}

//==============================================================================
const double BeatFractionParameterType::lengths[numLengths] =
{
    12.0, 8.0, 6.0, 16.0 / 3.0, 4.0, 3.0, 8.0 / 3.0, 2.0, 1.5, 4.0 / 3.0, 1.0,
    0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25, 0.1875, 1.0 / 6.0, 0.125, 0.09375, 1.0 / 12.0,
    0.0625, 0.046875, 1.0 / 24.0, 0.03125, 0.0234375, 1.0 / 48.0, 0.015625, 0.01171875, 1.0 / 96.0, 0.0078125, 0.00390625
};

// Runs parallel to lengths, which counts in whole notes, so both tables must keep the same order.
// D is one and a half times the plain note and T two thirds of it: "1/4" is 0.25, "1/4D" 0.375 and
// "1/4T" 1/6.
const char* const BeatFractionParameterType::names[numLengths] =
{
    "8/1D", "8/1", "4/1D", "8/1T", "4/1", "2/1D", "4/1T", "2/1", "1/1D", "2/1T", "1/1",
    "1/2D", "1/1T", "1/2", "1/4D", "1/2T", "1/4", "1/8D", "1/4T", "1/8", "1/16D", "1/8T",
    "1/16", "1/32D", "1/16T", "1/32", "1/64D", "1/32T", "1/64", "1/128D", "1/64T", "1/128", "1/256"
};

BeatFractionParameterType::BeatFractionParameterType (BPMAndTimeSignature& tempoSource)
    : ParameterType ({ 0.0f, 20.0f, 0.0f, 1.0f }),
      tempo (&tempoSource)
{
    tempoSource.addListener (this);
}

BeatFractionParameterType::~BeatFractionParameterType()
{
    removeAnyListeners();
}

// The source may be gone before this object, in which case there is nothing to leave.
void BeatFractionParameterType::removeAnyListeners()
{
    if (auto* t = tempo.get())
        t->removeListener (this);
}

// Adding 0.4999 before the cast rounds to the nearest index, an exact half going down. Position
// 0.4 gives 8 + 8 + 0.4999, cut to 16, which is "1/4".
int BeatFractionParameterType::indexFor (float normalised) noexcept
{
    // The knob's whole travel covers "1/1D" (index 8) to "1/64" (index 28).
    return (int) (normalised * 20.0f + 8.0f + 0.4999f);
}

juce::String BeatFractionParameterType::getText (float normalised) const
{
    const int index = indexFor (normalised);
    return juce::isPositiveAndBelow (index, numLengths) ? juce::String (names[index]) : juce::String();
}

float BeatFractionParameterType::getRangedValue (float normalised) const
{
    // A value outside the knob's travel takes the nearest note length: a length of 0
    // would hand the delay an infinite rate.
    const int index = juce::jlimit (0, numLengths - 1, indexFor (normalised));

    // Without a tempo source the rate is worked out for 120 bpm in quarter notes.
    auto* t = tempo.get();
    const double bpm = t != nullptr ? t->bpm.load() : 120.0;
    const int denominator = t != nullptr ? t->denominator.load() : 4;

    // 60 / bpm is the length of one beat and the denominator the number of beats in a whole note,
    // so the result is cycles per second. "1/4" at 120 bpm over 4 lasts 4 * 0.5 * 0.25 = 0.5 s, a
    // rate of 2.
    return (float) (1.0 / ((double) denominator * (60.0 / bpm) * lengths[index]));
}

float BeatFractionParameterType::getValueForText (const juce::String& text, float current) const
{
    for (int index = 0; index < numLengths; ++index)
        if (ValueText::names (text, names[index]))
            return (float) (juce::jlimit (8, 28, index) - 8) / 20.0f;

    return current;
}

// The position has not moved, but the rate derived from it has, so the parameter must pass it on
// again.
void BeatFractionParameterType::BPMOrTimeSigChanged (double, int, int)
{
    if (parameter != nullptr)
        parameter->updateAudioSection();
}

//==============================================================================
namespace
{
    // The number a typed text starts with, scaled by `factor` when it ends with `unit`.
    std::optional<double> numberIn (const juce::String& text, const char* unit = nullptr, double factor = 1.0)
    {
        auto number = ValueText::leadingNumber (text);

        if (number && unit != nullptr && ValueText::hasUnit (text, unit))
            *number *= factor;

        return number;
    }
}

juce::String PercentParameter::getTextFor (float n) const
{
    return ValueText::fixed (n * 100.0, 1) + "%";
}

float PercentParameter::getValueForText (const juce::String& text) const
{
    // The percentage is the knob's position, not the ranged value.
    if (const auto percent = numberIn (text))
        return juce::jlimit (0.0f, 1.0f, (float) (*percent / 100.0));

    return getValue();
}

juce::String DecibelsParameter::getTextFor (float n) const
{
    const float r = rangedValueFor (n);

    // The bottom of the range stands for silence, whatever number it holds.
    if (r <= floor)
        return "-INF dB";

    const auto number = ValueText::fixed (r, 2);
    // The sign is read from the rounded text, so zero and positive values get a plus, as in "+3.00
    // dB".
    return (number.startsWithChar ('-') ? "" : "+") + number + " dB";
}

float DecibelsParameter::getValueForText (const juce::String& text) const
{
    // Tested before any number is looked for, so that the "-INF dB" written by getTextFor reads
    // back as position 0.
    if (text.containsIgnoreCase ("inf"))
        return 0.0f;

    if (const auto decibels = numberIn (text))
        return normalisedValueFor ((float) *decibels);

    return getValue();
}

juce::String SecondsParameter::getTextFor (float n) const
{
    const float r = rangedValueFor (n);
    const int milliseconds = roundHalfEven (r * 1000.0);

    // A value just below a second that rounds to 1000 ms reads as the second it is.
    if (r >= 1.0f || milliseconds >= 1000)
        return ValueText::fixed (r, 2) + " sec";

    return juce::String (milliseconds) + " ms";
}

float SecondsParameter::getValueForText (const juce::String& text) const
{
    // A number without a unit is taken as seconds: "2" is two seconds, "250 ms" is 0.25.
    if (const auto seconds = numberIn (text, "ms", 0.001))
        return normalisedValueFor ((float) *seconds);

    return getValue();
}

juce::String MilliSecondsParameter::getTextFor (float n) const
{
    const float r = rangedValueFor (n);

    // Compares at the one decimal that would be shown: 999.96 would read as 1000.0 ms, so it
    // changes to seconds.
    if (r >= 1000.0f || std::round (r * 10.0) >= 10000.0)
        return ValueText::fixed (r / 1000.0f, 2) + " sec";

    return ValueText::fixed (r, 1) + " ms";
}

float MilliSecondsParameter::getValueForText (const juce::String& text) const
{
    auto milliseconds = numberIn (text);

    // A bare number is milliseconds here, and "1.5 sec" becomes 1500. The "ms" test is needed
    // because that unit also ends in "s".
    if (milliseconds && ! ValueText::hasUnit (text, "ms") && (ValueText::hasUnit (text, "s") || ValueText::hasUnit (text, "sec")))
        *milliseconds *= 1000.0;

    if (milliseconds)
        return normalisedValueFor ((float) *milliseconds);

    return getValue();
}

juce::String OnOffParameter::getTextFor (float n) const
{
    // Only an exact 0 is off; any other position reads as on.
    return n == 0.0f ? "Off" : "On";
}

float OnOffParameter::getValueForText (const juce::String& text) const
{
    if (ValueText::names (text, "On"))   return 1.0f;
    if (ValueText::names (text, "Off"))  return 0.0f;

    if (const auto number = numberIn (text))
        return normalisedValueFor ((float) *number);

    return getValue();
}

juce::String MixParameter::getTextFor (float n) const
{
    // Only the wet share is rounded and the dry one is what remains, so the two add up to 100:
    // position 0.125 gives 12.5, rounded to 12, and the text "88/12".
    const int wet = roundHalfEven (n * 100.0);
    return juce::String (100 - wet) + "/" + juce::String (wet);
}

float MixParameter::getValueForText (const juce::String& text) const
{
    // In a pair the last number is the wet share, so "70/30" gives 0.3; a lone number is taken as
    // wet too.
    const auto wetText = text.containsChar ('/') ? text.fromLastOccurrenceOf ("/", false, false) : text;

    if (const auto wet = numberIn (wetText))
        return juce::jlimit (0.0f, 1.0f, (float) (*wet / 100.0));

    return getValue();
}

//==============================================================================
StringListParameter::StringListParameter (const juce::String& parameterID, const juce::String& displayName,
                                          float defaultValue, juce::StringArray& itemTexts, int maximum)
    : ZellAudioParameter (parameterID, displayName, defaultValue, 0.0f, (float) maximum, 1.0f, 1.0f),
      items (itemTexts)
{
}

// The ranged value counts items from 1. Zero means no item and, like a number past the end of the
// list, gives an empty text.
juce::String StringListParameter::getTextFor (float n) const
{
    const int k = roundHalfEven (rangedValueFor (n));
    return juce::isPositiveAndBelow (k - 1, items.size()) ? items[k - 1] : juce::String();
}

float StringListParameter::getValueForText (const juce::String& text) const
{
    if (text.trim().isEmpty())
        return 0.0f;

    // Item texts are tried before numbers, so an item whose text is itself a number is found by
    // its text. Otherwise "3" means the third item.
    if (const int index = ValueText::indexOf (items, text); index >= 0)
        return normalisedValueFor ((float) (index + 1));

    if (const auto number = ValueText::leadingNumber (text))
        return normalisedValueFor ((float) *number);

    return getValue();
}

void StringListParameter::fillComboBox (juce::ComboBox& box, juce::NotificationType textNotification)
{
    box.clear (juce::dontSendNotification);

    // Item ids start at 1 because a ComboBox keeps 0 for no selection; they thus equal the ranged
    // values.
    for (int i = 0; i < items.size(); ++i)
        box.addItem (items[i], i + 1);

    box.setText (getTextFor (getValue()), textNotification);
}

void StringListParameter::bind (juce::ComboBox* box, bool refresh)
{
    // The box is filled before the base class binds it, so that the items already exist by then.
    if (box != nullptr)
        fillComboBox (*box, juce::sendNotification);

    ZellAudioParameter::bind (box, refresh);
}

void StringListParameter::bindLinked (juce::ComboBox* box)
{
    // Unlike bind, fills the box without notifying its listeners.
    if (box != nullptr)
        fillComboBox (*box, juce::dontSendNotification);

    ZellAudioParameter::bindLinked (box);
}

//==============================================================================
namespace
{
    // A free function because the base class constructor needs its result before logMinimum and
    // logMaximum are set. Both limits must be above 0 and differ. With limits 20 and 20000, 200
    // gives (2.301 - 1.301) / 3, about 0.333.
    float normalisedFrequency (float value, float minimum, float maximum)
    {
        const double logMin = std::log10 ((double) minimum);
        const double logMax = std::log10 ((double) maximum);
        return (float) juce::jlimit (0.0, 1.0, (std::log10 ((double) value) - logMin) / (logMax - logMin));
    }
}

// The default comes in hertz and is turned into a position. The base class gets a plain 0 to 1
// range, as the logarithmic scale is applied in rangedValueFor and normalisedValueFor.
FrequencyParameter::FrequencyParameter (const juce::String& parameterID, juce::String displayName,
                                        float defaultValue, float min, float max, float)
    : ZellAudioParameter (parameterID, displayName, normalisedFrequency (defaultValue, min, max), 0.0f, 1.0f, 0.0f, 1.0f),
      minimum (min), maximum (max),
      logMinimum (std::log10 ((double) min)), logMaximum (std::log10 ((double) max))
{
}

float FrequencyParameter::rangedValueFor (float n) const
{
    // Equal knob steps multiply the frequency by equal factors: halfway between 20 and 20000 lies
    // about 632. Inversion mirrors the hertz value, not the position, so the same spot then gives
    // 20020 - 632 = 19388.
    const double r = std::pow (10.0, logMinimum + (logMaximum - logMinimum) * (double) n);
    return (float) (inverted ? (double) minimum + (double) maximum - r : r);
}

float FrequencyParameter::normalisedValueFor (float ranged) const
{
    // Undoes the mirroring first and then limits the result, so the logarithm never sees a value
    // below the minimum.
    double r = inverted ? (double) minimum + (double) maximum - (double) ranged : (double) ranged;
    r = juce::jlimit ((double) minimum, (double) maximum, r);
    return (float) juce::jlimit (0.0, 1.0, (std::log10 (r) - logMinimum) / (logMaximum - logMinimum));
}

juce::String FrequencyParameter::getTextFor (float n) const
{
    return ValueText::fixed (rangedValueFor (n), 2) + " hz";
}

float FrequencyParameter::getValueForText (const juce::String& text) const
{
    // "1.5 khz" is scaled here and "1.5k" just below, both to 1500; a number without either unit
    // is taken as hertz.
    auto hertz = numberIn (text, "khz", 1000.0);

    if (hertz && ValueText::hasUnit (text, "k"))
        *hertz *= 1000.0;

    if (hertz)
        return normalisedValueFor ((float) *hertz);

    return getValue();
}
}
