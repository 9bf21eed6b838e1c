/*
 * Paints an artwork over a colour by copying pixels that already have the target's size. At scale
 * 1 paint copies from the artwork itself; at another usable scale it gets a picture from scaledTo,
 * which keeps the one for the latest scale and replaces it when the scale changes.
 */
#include "corvane_lib/gui/ScaledArtwork.h"
#include "corvane_lib/gui/ArtworkScaling.h"

#include <cmath>

namespace corvane
{
ScaledArtwork::ScaledArtwork (juce::Image image, juce::Colour colour, std::function<juce::Image (float)> madeInAdvance)
    : artwork (std::move (image)), backdrop (colour), ready (std::move (madeInAdvance))
{
}

void ScaledArtwork::paint (juce::Graphics& g)
{
    const auto clip = g.getClipBounds();

    if (! artwork.isValid())
    {
        g.fillAll (backdrop);
        return;
    }

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    g.setOpacity (1.0f);

    if (scale == 1.0f)
    {
        // 1:1 already: only the clipped part, and the backdrop only where the artwork
        // leaves something to show through.
        if (artwork.hasAlphaChannel() || ! artwork.getBounds().contains (clip))
            g.fillAll (backdrop);

        const auto part = clip.getIntersection (artwork.getBounds());

        if (! part.isEmpty())
            g.drawImageAt (artwork.getClippedImage (part), part.getX(), part.getY());

        return;
    }

    // Written as a negation so that NaN is caught too: 1.0f / scale below needs a finite, positive
    // value.
    if (! (scale > 0.0f) || ! std::isfinite (scale))
        return;

    const auto& image = scaledTo (scale);

    // The resampled picture holds the backdrop wherever the artwork does not cover it.
    if (! artwork.getBounds().contains (clip))
        g.fillAll (backdrop);

    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    // Rounds outward so that partly covered edge pixels are copied: at scale 1.5 a clip from x 3
    // to 7 becomes 4.5 to 10.5, then 4 to 11.
    const auto part = (clip.toFloat() * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());

    if (! part.isEmpty())
        g.drawImageAt (image.getClippedImage (part), part.getX(), part.getY());
}

const juce::Image& ScaledArtwork::scaledTo (float scale)
{
    if (scale != scaledScale || ! scaled.isValid())
    {
        const auto made = ready != nullptr ? ready (scale) : juce::Image();

        // A picture made in advance is accepted only at the rounded-up size: an artwork 101 wide
        // at scale 1.5 needs 152. Otherwise the artwork is resampled here.
        if (made.isValid() && made.getWidth() == (int) std::ceil ((float) artwork.getWidth() * scale)
                           && made.getHeight() == (int) std::ceil ((float) artwork.getHeight() * scale))
        {
            scaled = made;
        }
        else
        {
            scaled = artwork::resampleOver (artwork, backdrop, scale);
            ++scalings;
        }

        scaledScale = scale;
    }

    return scaled;
}
}
