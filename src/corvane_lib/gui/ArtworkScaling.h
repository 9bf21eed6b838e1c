#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cmath>

/** How the main view's background is shown at the editor's scales. Shared by the views and
    the artwork generator, which ships the background already resampled to the scales the
    editor offers, so that opening the editor at one of them never unpacks the full-size
    picture (14.7 MB of fresh memory) only to shrink it. */
namespace corvane::artwork
{
/** What shows where the main view's background picture does not reach. */
inline constexpr juce::uint32 mainBackdrop = 0xff323e44;

/** The editor's sizes below full size, as the settings page offers them ("50%" to "175%"
    of the default), and so the scales at which the background ships resampled. */
inline constexpr float offeredScales[] = { 0.25f, 0.3f, 0.35f, 0.4f, 0.45f, 0.5f, 0.55f, 0.625f, 0.7f, 0.75f, 0.875f };

/** The scale a window shows a view at when the view is scaled by `scale`, as the renderer
    reports it (the square root of the transform's determinant, which need not round back
    to `scale` itself). */
inline float physicalScaleOf (float scale)
{
    return std::sqrt (std::abs (juce::AffineTransform::scale (scale).getDeterminant()));
}

/** The artwork over the backdrop at a scale, resampled as a view painting it through that
    scale with low resampling quality does: opaque, the scaled size rounded up. */
inline juce::Image resampleOver (const juce::Image& artwork, juce::Colour backdrop, float scale)
{
    const auto width = (int) std::ceil ((float) artwork.getWidth() * scale);
    const auto height = (int) std::ceil ((float) artwork.getHeight() * scale);
    // Opaque once over the backdrop: RGB copies onto the window without blending.
    juce::Image scaled (juce::Image::RGB, juce::jmax (1, width), juce::jmax (1, height), false, juce::SoftwareImageType());
    juce::Graphics g (scaled);
    g.fillAll (backdrop);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.drawImageAt (artwork, 0, 0);
    return scaled;
}

/** The resource name of the background resampled to one of the offered scales. */
inline juce::String scaledBackgroundName (float offeredScale)
{
    return "background_" + juce::String (juce::roundToInt (offeredScale * 1000.0f)) + ".png";
}
}
