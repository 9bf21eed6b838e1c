/*
 * Builds the effect panels and keeps their children in place when they are resized. A panel's
 * constructor hands its knobs, labels and buttons to methods that record them in one layout table,
 * then calls finishConstruction, which sets the size and so runs resized over that table. Knobs
 * added with a suffix also go into a second list, which decides their artwork and is what the rack
 * page reads to bind them. finishConstruction must come last, as children added later have no
 * bounds until the next resize.
 */
#include "ui/effects/EffectComponent.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/Identifiers.h"
#include <cmath>

namespace
{
// Fractions are single-precision products rounded to the nearest pixel, ties to even,
// so that a panel lands on the same pixels at every size the design names.
int scaled (int length, float fraction)
{
    return (int) std::lrint ((float) length * fraction);
}
}

void EffectComponent::resized()
{
    const auto w = getWidth(), h = getHeight();

    // At 200 x 300 the distortion knob at 0.36, 0.34 lands on 72, 102; at 400 x 600 it lands on
    // 144, 204 and is still 60 x 54, as only proportional rows scale their size.
    for (const auto& p : layout)
    {
        const auto width = p.proportionalSize ? scaled (w, p.w) : (int) p.w;
        const auto height = p.proportionalSize ? scaled (h, p.h) : (int) p.h;
        p.child->setBounds (scaled (w, p.x), scaled (h, p.y), width, height);
    }
}

void EffectComponent::place (juce::Component& child, float x, float y, float w, float h, bool proportionalSize)
{
    // Keeps a bare pointer, so child must live as long as the panel; the panels here pass their
    // own members. No bounds are set yet.
    layout.push_back ({ &child, x, y, w, h, proportionalSize });
    addAndMakeVisible (child);
}

corvane::Knob& EffectComponent::addParameterKnob (corvane::Knob& knob, const juce::String& suffix, float x, float y,
                                                  float w, float h, bool proportionalSize)
{
    place (knob, x, y, w, h, proportionalSize);
    parameterKnobs.push_back ({ &knob, suffix });
    return knob;
}

corvane::Knob& EffectComponent::addMeterKnob (corvane::Knob& knob, float x, float y, int w, int h)
{
    // Not entered in parameterKnobs, so the page's binding loop passes it by and
    // finishConstruction gives it the meter strip.
    place (knob, x, y, (float) w, (float) h);
    knob.setRange (-6.0, 0.0, 0.0);
    return knob;
}

juce::Label& EffectComponent::addLabel (juce::Label& label, const juce::String& text, float x, float y, int w, int h,
                                        float fontHeight)
{
    place (label, x, y, (float) w, (float) h);
    // The translation is looked up once, while the panel is built, so a later change of language
    // does not reach this text.
    label.setText (TRANS (text), juce::dontSendNotification);
    label.setFont (corvane::fonts::make (fontHeight));
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false, false, false);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    return label;
}

void EffectComponent::finishConstruction()
{
    setSize (designWidth, designHeight);

    // Every knob refers to the one decoded filmstrip the image cache holds.
    const auto knobStrip = corvane::artwork::getImage (corvane::artwork::knobFilmstrip60);
    const auto meterStrip = corvane::artwork::getImage (corvane::artwork::meterFilmstrip);

    for (const auto& p : layout)
    {
        if (auto* knob = dynamic_cast<corvane::Knob*> (p.child))
        {
            // Told apart by pointer, not by type, since both kinds are the same class. Frame count
            // and strip direction belong to the image, so they must change together with it.
            const bool isParameterKnob = std::any_of (parameterKnobs.begin(), parameterKnobs.end(),
                                                      [knob] (const BoundKnob& b) { return b.knob == knob; });
            knob->filmstrip = isParameterKnob ? knobStrip : meterStrip;
            knob->filmstripFrames = isParameterKnob ? 128 : 100;
            knob->filmstripVertical = isParameterKnob;
            knob->paintsWithLookAndFeel = false;
        }
    }
}

//==============================================================================
DistortionComponent::DistortionComponent()
{
    addParameterKnob (amount, DISTORTAMOUNT, 0.36f, 0.34f);
    addLabel (boostLabel, "Boost", 0.28f, 0.5333f, 90);
    finishConstruction();
}

CompressorComponent::CompressorComponent()
{
    addParameterKnob (threshold, COMPTHRESHOLD, 0.36f, 0.1f);
    addParameterKnob (makeUp, COMPMAKEUP, 0.36f, 0.7f);
    addParameterKnob (ratio, COMPRATIO, 0.36f, 0.4f);
    // Spans 48 to 152 and so ends where the meter at 0.76 begins; the two labels below can be
    // wider because the meter stops at 112, above them.
    addLabel (thresholdLabel, "Threshold", 0.24f, 0.2933f, 104);
    addLabel (ratioLabel, "Ratio", 0.16f, 0.5867f, 144);
    addLabel (makeUpLabel, "Makeup Gain", 0.16f, 0.88f, 144);
    addMeterKnob (meter, 0.76f, 0.08f, 25, 88);
    finishConstruction();
}

DelayComponent::DelayComponent()
{
    addParameterKnob (rate, DELAY_SPEED, 0.13f, 0.1233f);
    addParameterKnob (feedback, DELAY_FEED, 0.58f, 0.1233f);
    addParameterKnob (damping, DELAY_DAMPING, 0.13f, 0.4167f);
    addParameterKnob (detune, DELAY_MODULATION, 0.58f, 0.4167f);
    addParameterKnob (lowCut, DELAY_LOWCUT, 0.13f, 0.71f);
    addParameterKnob (mix, DELAY_MIX, 0.58f, 0.71f);

    pingPong.setButtonText (TRANS ("PingPong"));
    pingPong.addListener (this);
    // Ends 34 px from the top edge, just clear of the first knob row at 37. It is not in
    // parameterKnobs, so the rack page binds it separately.
    place (pingPong, 0.24f, 0.0f, 100.0f, 34.0f);

    addLabel (rateLabel, "Rate", 0.08f, 0.32f, 76);
    addLabel (feedbackLabel, "Feedback", 0.48f, 0.32f, 104);
    addLabel (dampingLabel, "Damping", 0.04f, 0.6133f, 96);
    addLabel (detuneLabel, "Detune", 0.48f, 0.6133f, 104);
    addLabel (lowCutLabel, "Low Cut", 0.04f, 0.9067f, 96);
    addLabel (gainLabel, "Gain", 0.48f, 0.9067f, 104);
    finishConstruction();
}

DelayComponent::~DelayComponent()
{
    pingPong.removeListener (this);
}

ReverbComponent::ReverbComponent()
{
    // Place on the panel comes from the fractions alone; the order of these calls is the order in
    // which the page binds the knobs.
    addParameterKnob (preDelay, REVERB_PRE_DELAY, 0.13f, 0.1f);
    addParameterKnob (size, REVERB_SIZE, 0.58f, 0.1f);
    addParameterKnob (width, REVERB_WIDTH, 0.13f, 0.4f);
    addParameterKnob (damping, REVERB_DAMPING, 0.58f, 0.4f);
    addParameterKnob (mix, REVERB_MIX, 0.58f, 0.7f);
    addParameterKnob (highCut, REVERB_HIGHCUT, 0.13f, 0.7f);
    addLabel (preDelayLabel, "PreDelay", 0.04f, 0.2933f, 96);
    addLabel (sizeLabel, "Size", 0.48f, 0.2933f, 96);
    addLabel (widthLabel, "Width", 0.04f, 0.5867f, 96);
    addLabel (dampingLabel, "Damping", 0.48f, 0.5867f, 96);
    addLabel (highCutLabel, "High Cut", 0.04f, 0.88f, 96);
    addLabel (mixLabel, "Mix", 0.48f, 0.88f, 96);
    finishConstruction();
}

ChorusComponent::ChorusComponent()
{
    // Knob rows at 48 and 174, 54 px high, end just above the labels at 104 and 232.
    addParameterKnob (rate, CHORUS_RATE, 0.13f, 0.16f);
    addParameterKnob (mix, CHORUS_MIX, 0.58f, 0.58f);
    addParameterKnob (depth, CHORUS_DEPTH, 0.58f, 0.16f);
    addParameterKnob (lowpass, CHORUS_LOWPASS, 0.13f, 0.58f);
    addLabel (rateLabel, "Rate", 0.12f, 0.3467f, 64);
    addLabel (depthLabel, "Depth", 0.52f, 0.3467f, 88);
    addLabel (lowpassLabel, "Lowpass", 0.04f, 0.7733f, 96);
    addLabel (mixLabel, "Mix", 0.56f, 0.7733f, 64);
    finishConstruction();
}

TwoKnobComponent::TwoKnobComponent (const juce::String& upperSuffix, const juce::String& lowerSuffix,
                                    const juce::String& upperText, const juce::String& lowerText,
                                    int upperLabelWidth, int lowerLabelWidth)
{
    // The panel is finished in this constructor, so the derived ones stay empty; a child added in
    // one of them would need finishConstruction called again.
    addParameterKnob (upper, upperSuffix, 0.36f, 0.16f);
    addParameterKnob (lower, lowerSuffix, 0.36f, 0.58f);
    addLabel (upperLabel, upperText, 0.2f, 0.38f, upperLabelWidth);
    addLabel (lowerLabel, lowerText, 0.2f, 0.8f, lowerLabelWidth);
    finishConstruction();
}

LowpassComponent::LowpassComponent()
    : TwoKnobComponent (LOWPASSCUTOFF, LOWPASSRES, "Cutoff Freq", "Resonance", 128, 128) {}

HighpassComponent::HighpassComponent()
    : TwoKnobComponent (HIGHPASSCUTOFF, HIGHPASSRES, "Cutoff Freq", "Resonance", 128, 128) {}

ClipperComponent::ClipperComponent()
    : TwoKnobComponent (CLIPPERINPUTGAIN, CLIPPERTHRESHOLD, "Input Gain", "Threshold", 128, 124) {}

InflateComponent::InflateComponent()
    : TwoKnobComponent (INFLATEPOSITIVE, INFLATENEGATIVE, "Positive", "Negative", 124, 124) {}

MultibandComponent::MultibandComponent()
{
    addParameterKnob (lowThreshold, LOWTHRESHOLD, 0.13f, 0.1f);
    addParameterKnob (lowGain, LOWGAIN, 0.57f, 0.1f);
    addParameterKnob (midThreshold, MIDTHRESHOLD, 0.13f, 0.3967f);
    addParameterKnob (midGain, MIDGAIN, 0.57f, 0.3967f);
    addParameterKnob (highGain, HIGHGAIN, 0.57f, 0.6933f);
    addParameterKnob (highThreshold, HIGHTHRESHOLD, 0.13f, 0.6933f);

    // Index 0 is the low band here and in the meter rows, matching the order of the knobs from the
    // top.
    const float rows[] = { 0.2933f, 0.5867f, 0.88f };

    for (int i = 0; i < 3; ++i)
        addLabel (thresholdLabels[i], "Threshold", 0.04f, rows[i], 96);

    for (int i = 0; i < 3; ++i)
        addLabel (gainLabels[i], "Gain", 0.52f, rows[i], 80);

    const float meterRows[] = { 0.08f, 0.3733f, 0.6667f };

    // A meter at 0.43 with 25 px of width spans 86 to 111, between the threshold knobs ending at
    // 86 and the gain knobs starting at 114.
    for (int i = 0; i < 3; ++i)
        addMeterKnob (meters[i], 0.43f, meterRows[i], 25, 72);

    finishConstruction();
}
