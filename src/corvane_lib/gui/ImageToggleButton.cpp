/*
 * Switches on the press and picks a picture from the toggle state, the pointer and whether the
 * mouse is held. The button listens to itself: a click reaches buttonClicked(), which updates the
 * text, while the mouse handlers pass the event to the base class and then ask for a repaint.
 * paint() goes through the look-and-feel until setImages() has been called.
 */
#include "corvane_lib/gui/ImageToggleButton.h"

namespace corvane
{
namespace
{
// The faint veil over a hovered button: its text colour darkened, at alpha 0x1a.
void fillHoverVeil (juce::Graphics& g, juce::Component& c)
{
    g.setColour (c.findColour (juce::ToggleButton::textColourId).darker (0.4f).withAlpha ((juce::uint8) 0x1a));
    g.fillRect (c.getLocalBounds());
}
}

ImageToggleButton::ImageToggleButton()
{
    setClickingTogglesState (true);
    setRepaintsOnMouseActivity (true);
    addListener (this);
    setButtonText ("Off");
    setTriggeredOnMouseDown (true);
}

ImageToggleButton::~ImageToggleButton()
{
    removeListener (this);
}

void ImageToggleButton::setImages (juce::Image on, juce::Image off, juce::Image over)
{
    onImage = std::move (on);
    offImage = std::move (off);
    overImage = std::move (over);
    lookAndFeelDrawing = false;
    repaint();
}

void ImageToggleButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseEnter (e);
    repaint();
}

void ImageToggleButton::mouseExit (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseExit (e);
    repaint();
}

void ImageToggleButton::mouseDown (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseDown (e);
    // After a press that switches the button off, the pointer is still over it; this flag makes
    // paint() show the off image until release instead of jumping to the hover image.
    mouseHeld = true;
    repaint();
}

void ImageToggleButton::mouseUp (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseUp (e);
    mouseHeld = false;
}

void ImageToggleButton::buttonClicked (juce::Button* b)
{
    if (showOnOffText)
        b->setButtonText (b->getToggleState() ? "On" : "Off");
}

void ImageToggleButton::paint (juce::Graphics& g)
{
    const bool over = isMouseOver();

    if (lookAndFeelDrawing)
    {
        juce::ToggleButton::paint (g);

        if (over)
            fillHoverVeil (g, *this);

        return;
    }

    const juce::Rectangle<int> area (getWidth(), getHeight());
    auto draw = [&] (const juce::Image& image)
    {
        if (image.isValid())
            g.drawImage (image, area.toFloat(), juce::RectanglePlacement::stretchToFit);
    };

    if (getToggleState())
    {
        draw (onImage);
    }
    else if (over && ! mouseHeld)
    {
        if (overImage.isValid())
        {
            draw (overImage);

            // Images compare equal when they share the same pixel data. If one picture serves for
            // both on and hover, the veil is what tells a hovered button from one that is on.
            if (overImage == onImage)
                fillHoverVeil (g, *this);
        }
        else
        {
            draw (offImage);
        }
    }
    else
    {
        draw (offImage);
    }

    if (! isEnabled())
    {
        // Half-transparent black over whichever image was drawn, inset by 3 pixels: a 60 x 30
        // button is dimmed over 54 x 24.
        g.setColour (juce::Colour (0x80000000));
        g.fillRoundedRectangle (juce::Rectangle<float> (3.0f, 3.0f, (float) getWidth() - 6.0f, (float) getHeight() - 6.0f), 5.0f);
    }
}
}
