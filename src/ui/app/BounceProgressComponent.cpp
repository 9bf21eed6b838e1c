/*
 * Draws a translucent veil with a centred panel and lays a label over it; panel and label bounds
 * are fractions of the current size, so they keep their relative places when it changes.
 */
#include "ui/app/BounceProgressComponent.h"
#include "corvane_lib/gui/Fonts.h"

BounceProgressComponent::BounceProgressComponent()
{
    label.setFont (corvane::fonts::make (60.0f, juce::Font::bold));
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, juce::Colours::coral);
    addAndMakeVisible (label);
    setSize (2776, 1768);
}

juce::Rectangle<int> BounceProgressComponent::getPanelBounds() const
{
    const auto w = (double) getWidth(), h = (double) getHeight();
    // Margins of 30% at each side and 45% above and below centre the panel: at 2776 x 1768 it is
    // 1110 x 177, placed at (833, 796).
    return { juce::roundToInt (w * 0.3), juce::roundToInt (h * 0.45), juce::roundToInt (w * 0.4), juce::roundToInt (h * 0.1) };
}

void BounceProgressComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xa3000000));

    const auto panel = getPanelBounds().toFloat();
    g.setColour (juce::Colour (0xb82e2e2e));
    g.fillRoundedRectangle (panel, 5.0f);
    g.setColour (juce::Colour (0xff7b7b7b));
    g.drawRoundedRectangle (panel, 5.0f, 2.0f);
}

void BounceProgressComponent::resized()
{
    const auto w = (double) getWidth(), h = (double) getHeight();
    label.setBounds (juce::roundToInt (w * 0.3343), juce::roundToInt (h * 0.4802),
                     juce::roundToInt (w * 0.3343), juce::roundToInt (h * 0.0317));
}
