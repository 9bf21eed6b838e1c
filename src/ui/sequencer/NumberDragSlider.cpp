/*
 * Draws a slider as a bare number and passes its value changes on to a callback. The constructor
 * attaches the field to the slider's own Value object, and the destructor detaches it. Dragging
 * works only while the field is enabled, and painting follows the same state.
 */
#include "ui/sequencer/NumberDragSlider.h"
#include "corvane_lib/gui/Fonts.h"

#include "ui/sequencer/MidiGrid.h"

NumberDragSlider::NumberDragSlider()
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setVelocityBasedMode (true);
    setVelocityModeParameters (2.0, 1, 0.0, false);
    getValueObject().addListener (this);
}

NumberDragSlider::~NumberDragSlider()
{
    // The listener base is destroyed before the Slider base that holds the Value, so the link has
    // to be cut here.
    getValueObject().removeListener (this);
}

void NumberDragSlider::valueChanged (juce::Value&)
{
    if (onValueShown != nullptr)
        onValueShown();
}

void NumberDragSlider::mouseDrag (const juce::MouseEvent& e)
{
    // isEnabled() is false when the field or any of its parents is disabled.
    if (isEnabled())
        juce::Slider::mouseDrag (e);
}

void NumberDragSlider::paint (juce::Graphics& g)
{
    // The cast drops the fraction, so 3.9 shows as 3.
    const auto text = juce::String ((juce::int64) getValue());
    const auto fill = findColour (juce::Slider::rotarySliderFillColourId);
    g.setFont (corvane::fonts::make (24.0f));

    if (! isEnabled())
    {
        g.setColour (fill.withAlpha ((juce::uint8) 0xcc));
        g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
        // Drawn last so that the shade dims the number as well.
        g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
        return;
    }

    if (boxed)
    {
        g.setColour (findColour (juce::TextButton::buttonColourId));
        g.fillRect (1, 1, getWidth() - 2, getHeight() - 2);
        g.setColour (juce::Colour (0xff1f1e23));
        g.fillRect (0, 0, 2, getHeight());
        g.fillRect (getWidth() - 2, 0, 2, getHeight());
    }

    if (isMouseOverOrDragging())
        g.fillAll (findColour (juce::ToggleButton::textColourId).withAlpha ((juce::uint8) 0x33));

    g.setColour (fill.withAlpha (1.0f));
    g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
}
