/*
 * Sets up a rotary slider without a text box and paints it in one of two ways: through the
 * look-and-feel, or by stretching one frame of a filmstrip over the whole component. The value
 * selects the frame through getFilmstripFrame(), and the public filmstrip fields must describe the
 * strip's frame count and direction correctly.
 */
#include "corvane_lib/gui/Knob.h"

namespace corvane
{
Knob::Knob()
{
    setSize (60, 60);
    setRange (0.0, 1.0, 0.0001);
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setRepaintsOnMouseActivity (true);
}

Knob::~Knob()
{
    filmstrip = {};
}

void Knob::setUnipolar (bool shouldBeUnipolar)
{
    unipolar = shouldBeUnipolar;
    getProperties().set ("uni", shouldBeUnipolar);
}

int Knob::getFilmstripFrame()
{
    if (filmstripFrames <= 0)
        return 0;

    const auto p = valueToProportionOfLength (getValue());
    // The product is truncated, so the last frame appears only at the very end of the range: with
    // 101 frames, a proportion of 0.999 gives 99.9 and shows frame 99, and 1.0 shows frame 100.
    return juce::jlimit (0, filmstripFrames - 1, (int) ((filmstripFrames - 1) * p));
}

void Knob::mouseDown (const juce::MouseEvent& e)
{
    // A menu click belongs to the parameter binding: it must neither move the value nor
    // start a drag.
    if (e.mods.isPopupMenu())
        return;

    juce::Slider::mouseDown (e);
}

void Knob::paint (juce::Graphics& g)
{
    if (paintsWithLookAndFeel)
    {
        juce::Slider::paint (g);
    }
    else
    {
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);

        if (filmstrip.isValid() && filmstripFrames > 0)
        {
            const auto frame = getFilmstripFrame();
            const auto w = filmstrip.getWidth();
            const auto h = filmstrip.getHeight();

            if (filmstripVertical)
            {
                // Whole-pixel frame height; any remainder of the division stays unused at the
                // strip's end.
                const auto fh = h / filmstripFrames;
                const auto sy = juce::jmin (frame * fh, h - fh);
                g.drawImage (filmstrip, 0, 0, getWidth(), getHeight(), 0, sy, w, fh);
            }
            else
            {
                const auto fw = w / filmstripFrames;
                const auto sx = juce::jmin (frame * fw, w - fw);
                g.drawImage (filmstrip, 0, 0, getWidth(), getHeight(), sx, 0, fw, h);
            }
        }
    }

    if (! isEnabled())
    {
        g.setColour (juce::Colour (0x80000000));
        g.fillEllipse (getLocalBounds().toFloat());
    }
}
}
