#pragma once

#include "corvane_lib/ZellAudioParameter.h"
#include "corvane_lib/BPMAndTimeSignature.h"

namespace corvane
{
//==============================================================================
/** A value type a parameter can own: it replaces the parameter's range, text and
    ranged value. Each takes the normalised value asked about. */
class ParameterType
{
public:
    explicit ParameterType (juce::NormalisableRange<float> r) : range (r) {}
    virtual ~ParameterType() = default;

    virtual juce::String getText (float normalised) const = 0;
    virtual float getRangedValue (float normalised) const = 0;
    /** The normalised value the text names, or `current` when it names none. */
    virtual float getValueForText (const juce::String& text, float current) const = 0;
    virtual void removeAnyListeners() {}

    juce::NormalisableRange<float> range;
    ZellAudioParameter* parameter = nullptr;
};

/** A tempo-synced rate: the knob picks a note length from 1/1 dotted to 1/64, the
    engine receives its rate in hertz at the project tempo. When the tempo or the time
    signature changes, the parameter's callbacks run again with the new rate. */
class BeatFractionParameterType  : public ParameterType,
                                   public BPMAndTimeSignature::Listener
{
public:
    static constexpr int numLengths = 33;

    explicit BeatFractionParameterType (BPMAndTimeSignature& tempoSource);
    ~BeatFractionParameterType() override;

    juce::String getText (float normalised) const override;
    float getRangedValue (float normalised) const override;
    /** A note-length name; lengths beyond the knob's travel take its nearest end. */
    float getValueForText (const juce::String& text, float current) const override;
    void removeAnyListeners() override;
    void BPMOrTimeSigChanged (double bpm, int numerator, int denominator) override;

    /** The note-length index the normalised value selects (may lie outside the table). */
    static int indexFor (float normalised) noexcept;

    static const double lengths[numLengths];
    static const char* const names[numLengths];

private:
    juce::WeakReference<BPMAndTimeSignature> tempo;
};

//==============================================================================
// Units: these change only how the value is written (and, for frequencies, mapped).

class PercentParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getTextFor (float normalised) const override;
    float getValueForText (const juce::String&) const override;
};

class DecibelsParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getTextFor (float normalised) const override;
    /** "-INF" reads as the minimum. */
    float getValueForText (const juce::String&) const override;

    /** At or below this level the text reads "-INF dB". */
    float floor = -95.0f;
};

class SecondsParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getTextFor (float normalised) const override;
    float getValueForText (const juce::String&) const override;
};

class MilliSecondsParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getTextFor (float normalised) const override;
    float getValueForText (const juce::String&) const override;
};

class OnOffParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getTextFor (float normalised) const override;
    float getValueForText (const juce::String&) const override;
};

/** Shows the dry and wet parts, dry first: "75/25". A single number reads as the wet part. */
class MixParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getTextFor (float normalised) const override;
    float getValueForText (const juce::String&) const override;
};

/** A 1-based choice from a list of texts; 0 is "none". */
class StringListParameter  : public ZellAudioParameter
{
public:
    StringListParameter (const juce::String& id, const juce::String& name, float defaultValue,
                         juce::StringArray& items, int maximum);

    juce::String getTextFor (float normalised) const override;
    /** An item's text; the empty text is "none". */
    float getValueForText (const juce::String&) const override;
    void bind (juce::ComboBox*, bool refresh) override;
    void bindLinked (juce::ComboBox*) override;

    const juce::StringArray items;

private:
    void fillComboBox (juce::ComboBox&, juce::NotificationType);
};

/** A frequency on a logarithmic scale between minimum and maximum. Inverted, the
    scale runs from maximum down to minimum (used for damping controls). */
class FrequencyParameter  : public ZellAudioParameter
{
public:
    FrequencyParameter (const juce::String& id, juce::String name, float defaultValue,
                        float minimum, float maximum, float unused = 0.0f);

    juce::String getTextFor (float normalised) const override;
    /** Hertz, or kilohertz with "kHz" (or "k"). */
    float getValueForText (const juce::String&) const override;
    float rangedValueFor (float normalised) const override;
    float normalisedValueFor (float ranged) const override;

    bool inverted = false;
    const float minimum, maximum;
    const double logMinimum, logMaximum;
};
}
