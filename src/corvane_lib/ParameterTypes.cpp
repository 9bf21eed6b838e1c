#include "corvane_lib/ParameterTypes.h"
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

void BeatFractionParameterType::removeAnyListeners()
{
    if (auto* t = tempo.get())
        t->removeListener (this);
}

int BeatFractionParameterType::indexFor (float normalised) noexcept
{
    // The knob's whole travel covers "1/1D" (index 8) to "1/64" (index 28).
    return (int) (normalised * 20.0f + 8.0f + 0.4999f);
}

juce::String BeatFractionParameterType::getText()
{
    if (parameter == nullptr)
        return {};

    const int index = indexFor (parameter->getValue());
    return juce::isPositiveAndBelow (index, numLengths) ? juce::String (names[index]) : juce::String();
}

float BeatFractionParameterType::getRangedValue()
{
    if (parameter == nullptr)
        return 0.0f;

    // A value outside the knob's travel takes the nearest note length: a length of 0
    // would hand the delay an infinite rate.
    const int index = juce::jlimit (0, numLengths - 1, indexFor (parameter->getValue()));

    auto* t = tempo.get();
    const double bpm = t != nullptr ? t->bpm.load() : 120.0;
    const int denominator = t != nullptr ? t->denominator.load() : 4;

    return (float) (1.0 / ((double) denominator * (60.0 / bpm) * lengths[index]));
}

void BeatFractionParameterType::BPMOrTimeSigChanged (double, int, int)
{
    if (parameter != nullptr)
        parameter->updateAudioSection();
}

//==============================================================================
juce::String PercentParameter::getText (float, int) const
{
    return juce::String (getValue() * 100.0f, 1) + "%";
}

juce::String DecibelsParameter::getText (float, int) const
{
    const float r = getRangedValue();

    if (r <= floor)
        return "-INF dB";

    return (r >= 0.0f ? "+" : "") + juce::String (r, 2) + " dB";
}

juce::String SecondsParameter::getText (float, int) const
{
    const float r = getRangedValue();

    if (r >= 1.0f)
        return juce::String (r, 2) + " sec";

    return juce::String (roundHalfEven (r * 1000.0)) + " ms";
}

juce::String MilliSecondsParameter::getText (float, int) const
{
    const float r = getRangedValue();

    if (r >= 1000.0f)
        return juce::String (r / 1000.0f, 2) + " sec";

    return juce::String (r, 1) + " ms";
}

juce::String OnOffParameter::getText (float, int) const
{
    return getValue() == 0.0f ? "Off" : "On";
}

juce::String MixParameter::getText (float, int) const
{
    const int wet = roundHalfEven (getValue() * 100.0);
    return juce::String (100 - wet) + "/" + juce::String (wet);
}

//==============================================================================
StringListParameter::StringListParameter (const juce::String& parameterID, const juce::String& displayName,
                                          float defaultValue, juce::StringArray& itemTexts, int maximum)
    : ZellAudioParameter (parameterID, displayName, defaultValue, 0.0f, (float) maximum, 1.0f, 1.0f),
      items (itemTexts)
{
}

juce::String StringListParameter::getText (float, int) const
{
    const int k = roundHalfEven (getRangedValue());
    return juce::isPositiveAndBelow (k - 1, items.size()) ? items[k - 1] : juce::String();
}

void StringListParameter::fillComboBox (juce::ComboBox& box, juce::NotificationType textNotification)
{
    box.clear (juce::dontSendNotification);

    for (int i = 0; i < items.size(); ++i)
        box.addItem (items[i], i + 1);

    box.setText (getText (0.0f, 0), textNotification);
}

void StringListParameter::bind (juce::ComboBox* box, bool refresh)
{
    if (box != nullptr)
        fillComboBox (*box, juce::sendNotification);

    ZellAudioParameter::bind (box, refresh);
}

void StringListParameter::bindLinked (juce::ComboBox* box)
{
    if (box != nullptr)
        fillComboBox (*box, juce::dontSendNotification);

    ZellAudioParameter::bindLinked (box);
}

//==============================================================================
namespace
{
    float normalisedFrequency (float value, float minimum, float maximum)
    {
        const double logMin = std::log10 ((double) minimum);
        const double logMax = std::log10 ((double) maximum);
        return (float) juce::jlimit (0.0, 1.0, (std::log10 ((double) value) - logMin) / (logMax - logMin));
    }
}

FrequencyParameter::FrequencyParameter (const juce::String& parameterID, juce::String displayName,
                                        float defaultValue, float min, float max, float)
    : ZellAudioParameter (parameterID, displayName, normalisedFrequency (defaultValue, min, max), 0.0f, 1.0f, 0.0f, 1.0f),
      minimum (min), maximum (max),
      logMinimum (std::log10 ((double) min)), logMaximum (std::log10 ((double) max))
{
}

float FrequencyParameter::getRangedValue() const
{
    const double r = std::pow (10.0, logMinimum + (logMaximum - logMinimum) * (double) getValue());
    return (float) (inverted ? (double) minimum + (double) maximum - r : r);
}

juce::String FrequencyParameter::getText (float, int) const
{
    return juce::String (getRangedValue(), 2) + " hz";
}
}
