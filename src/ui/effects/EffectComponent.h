#pragma once

#include "corvane_lib/gui/Knob.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

/** The base of the effect panels: a component of knobs and labels designed at 200 x 300
    that places its children at fractions of its current size. A panel paints nothing of
    its own and knows no parameter: its rack page binds each parameter knob by the
    suffix the panel gives it. Message thread only.
*/
class EffectComponent  : public juce::Component
{
public:
    static constexpr int designWidth = 200, designHeight = 300;

    /** One row of a panel's layout: x and y are fractions of the panel's size; the size
        is fixed pixels unless proportional, when w and h are fractions too. */
    struct Placement
    {
        juce::Component* child;
        float x, y, w, h;
        bool proportionalSize = false;
    };

    /** A knob the rack page binds to its rack's prefix + suffix. */
    struct BoundKnob
    {
        corvane::Knob* knob;
        juce::String suffix;
    };

    EffectComponent() = default;

    void paint (juce::Graphics&) override {}
    void resized() override;

    const std::vector<BoundKnob>& getParameterKnobs() const noexcept    { return parameterKnobs; }
    const std::vector<Placement>& getLayout() const noexcept            { return layout; }

    juce::String title;
    int panelIndex = -1;

protected:
    /** Makes a parameter knob drawn from the knob filmstrip and places it. */
    corvane::Knob& addParameterKnob (corvane::Knob&, const juce::String& suffix, float x, float y,
                                     float w = 60.0f, float h = 54.0f, bool proportionalSize = false);
    /** Makes a display-only knob drawn from the meter filmstrip: -6 (no reduction) to 0. */
    corvane::Knob& addMeterKnob (corvane::Knob&, float x, float y, int w, int h);
    /** Styles a label with its translated text and places it. */
    juce::Label& addLabel (juce::Label&, const juce::String& text, float x, float y, int w, int h = 24,
                           float fontHeight = 24.0f);
    void place (juce::Component&, float x, float y, float w, float h, bool proportionalSize = false);

    /** Call at the end of a panel's constructor, once every child is added. */
    void finishConstruction();

private:
    std::vector<Placement> layout;
    std::vector<BoundKnob> parameterKnobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectComponent)
};

//==============================================================================
/** "Ziduv-U": the distortion's boost. */
class DistortionComponent  : public EffectComponent
{
public:
    DistortionComponent();

    corvane::Knob amount;
    juce::Label boostLabel;
};

/** "LA-QX2": the QX-LA1 compressor, with its gain-reduction meter. */
class CompressorComponent  : public EffectComponent
{
public:
    CompressorComponent();

    corvane::Knob threshold, makeUp, ratio;
    juce::Label thresholdLabel, ratioLabel, makeUpLabel;
    corvane::Knob meter;
};

/** "Delay": the delay with its ping-pong switch. */
class DelayComponent  : public EffectComponent,
                        public juce::Button::Listener
{
public:
    DelayComponent();
    ~DelayComponent() override;

    // The switch acts through its parameter binding alone.
    void buttonClicked (juce::Button*) override {}

    corvane::Knob rate, feedback, damping, detune, lowCut, mix;
    juce::ToggleButton pingPong;
    juce::Label rateLabel, feedbackLabel, dampingLabel, detuneLabel, lowCutLabel, gainLabel;
};

/** "Reverb": the plate reverb. */
class ReverbComponent  : public EffectComponent
{
public:
    ReverbComponent();

    corvane::Knob preDelay, size, width, damping, mix, highCut;
    juce::Label preDelayLabel, sizeLabel, widthLabel, dampingLabel, highCutLabel, mixLabel;
};

/** "Chorus". */
class ChorusComponent  : public EffectComponent
{
public:
    ChorusComponent();

    corvane::Knob rate, mix, depth, lowpass;
    juce::Label rateLabel, depthLabel, lowpassLabel, mixLabel;
};

/** A panel of two knobs, one above the other, each with its label below: the two
    filters, the clipper and the saturator differ only in what they bind and say. */
class TwoKnobComponent  : public EffectComponent
{
public:
    TwoKnobComponent (const juce::String& upperSuffix, const juce::String& lowerSuffix,
                      const juce::String& upperText, const juce::String& lowerText,
                      int upperLabelWidth, int lowerLabelWidth);

    corvane::Knob upper, lower;
    juce::Label upperLabel, lowerLabel;
};

/** "Lowpass": the panel of the "Highcut" effect. */
class LowpassComponent  : public TwoKnobComponent
{
public:
    LowpassComponent();
};

/** "Highpass": the panel of the "Lowcut" effect. */
class HighpassComponent  : public TwoKnobComponent
{
public:
    HighpassComponent();
};

/** "Clipper". */
class ClipperComponent  : public TwoKnobComponent
{
public:
    ClipperComponent();
};

/** "Saturate". */
class InflateComponent  : public TwoKnobComponent
{
public:
    InflateComponent();
};

/** "Multiband": three bands, low to high from the top, each with threshold, gain and a
    gain-reduction meter. */
class MultibandComponent  : public EffectComponent
{
public:
    MultibandComponent();

    corvane::Knob lowThreshold, lowGain, midThreshold, midGain, highGain, highThreshold;
    juce::Label thresholdLabels[3], gainLabels[3];
    corvane::Knob meters[3];
};
