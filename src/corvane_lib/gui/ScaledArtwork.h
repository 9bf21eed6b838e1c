#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace corvane
{
/** A full-view artwork over a backdrop colour, painted at whatever scale the window shows
    the view. Resampling the full-size picture through the scale on every paint costs more
    than all the rest of a repaint; instead the picture is resampled once per scale (in
    the same way the paint would, so the pixels are the same), and each paint copies the
    part it needs 1:1 onto the window's pixels.

    Message thread only (it is used from paint).
*/
class ScaledArtwork
{
public:
    /** `madeInAdvance`, when given, returns the artwork already resampled to a scale (a
        null image where it has none); the full-size artwork is then never read at that
        scale. */
    ScaledArtwork (juce::Image artwork, juce::Colour backdrop, std::function<juce::Image (float scale)> madeInAdvance = {});

    /** Fills the context's clip with the backdrop and draws the artwork at (0, 0) of the
        view, as g.fillAll (backdrop) and a drawImageAt (artwork, 0, 0) with low resampling
        quality would. */
    void paint (juce::Graphics& g);

    /** How many times the artwork has been resampled to a new scale (a picture made in
        advance is not counted). */
    int getNumScalings() const noexcept     { return scalings; }

private:
    const juce::Image& scaledTo (float scale);

    juce::Image artwork;
    juce::Colour backdrop;
    std::function<juce::Image (float)> ready;
    juce::Image scaled;
    float scaledScale = 0.0f;
    int scalings = 0;
};
}
