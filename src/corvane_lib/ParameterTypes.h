#pragma once

#include "corvane_lib/ZellAudioParameter.h"
#include "corvane_lib/BPMAndTimeSignature.h"

namespace corvane
{
//==============================================================================
/** A value type a parameter can own: it replaces the parameter's range, text and
    ranged value. */
class ParameterType
{
public:
    explicit ParameterType (juce::NormalisableRange<float> r) : range (r) {}
    virtual ~ParameterType() = default;

    virtual juce::String getText() = 0;
    virtual float getRangedValue() = 0;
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

    juce::String getText() override;
    float getRangedValue() override;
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
    juce::String getText (float, int) const override;
};

class DecibelsParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getText (float, int) const override;

    /** At or below this level the text reads "-INF dB". */
    float floor = -95.0f;
};

class SecondsParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getText (float, int) const override;
};

class MilliSecondsParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getText (float, int) const override;
};

class OnOffParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getText (float, int) const override;
};

/** Shows the dry and wet parts, dry first: "75/25". */
class MixParameter  : public ZellAudioParameter
{
public:
    using ZellAudioParameter::ZellAudioParameter;
    juce::String getText (float, int) const override;
};

/** A 1-based choice from a list of texts; 0 is "none". */
class StringListParameter  : public ZellAudioParameter
{
public:
    StringListParameter (const juce::String& id, const juce::String& name, float defaultValue,
                         juce::StringArray& items, int maximum);

    juce::String getText (float, int) const override;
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

    juce::String getText (float, int) const override;
    float getRangedValue() const override;

    bool inverted = false;
    const float minimum, maximum;
    const double logMinimum, logMaximum;
};
}
