#include "corvane_lib/PopupDisplayComponent.h"

namespace corvane
{
PopupDisplayComponent::PopupDisplayComponent (juce::Slider& slider)
    : font (slider.getLookAndFeel().getSliderPopupFont (slider))
{
    setAlwaysOnTop (true);
    setAllowedPlacement (slider.getLookAndFeel().getSliderPopupPlacement (slider));
    setLookAndFeel (&slider.getLookAndFeel());
}

void PopupDisplayComponent::setText (const juce::String& newText)
{
    // A new text of the same width leaves the bubble's bounds as they were, and with them
    // nothing that would repaint it: it would go on showing the value before.
    if (text != newText)
    {
        text = newText;
        repaint();
    }
}

void PopupDisplayComponent::getContentSize (int& width, int& height)
{
    width = font.getStringWidth (text) + 12;
    height = (int) (font.getHeight() * 1.5f);
}

void PopupDisplayComponent::paintContent (juce::Graphics& g, int width, int height)
{
    g.setFont (font);
    g.setColour (findColour (juce::TooltipWindow::textColourId, true));
    g.drawFittedText (text, juce::Rectangle<int> (width, height), juce::Justification::centred, 1);
}
}
