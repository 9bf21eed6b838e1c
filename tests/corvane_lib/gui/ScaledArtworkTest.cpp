/*
 * Checks that artwork resampled ahead and then copied looks exactly like artwork resampled during
 * painting, and that the resampling is done once per scale. One view paints through ScaledArtwork,
 * another draws the image directly as the reference; both go through the same helper into frames
 * of equal size, which are compared pixel by pixel. A running count of scalings tells whether a
 * paint reused a picture. Further tests cover a picture smaller than the view, no picture, and
 * ready-made pictures for the offered scales.
 */
#include "corvane_lib/gui/ScaledArtwork.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/gui/ArtworkScaling.h"
#include "GuiTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::differingPixels;

namespace
{
// Has to equal artwork::mainBackdrop, since the ready-made pictures are compared with ones
// resampled over this colour; the last test asserts it.
const juce::Colour backdrop (0xff323e44);

/** A view of the artwork's size painting it, as the main view does. */
struct ArtworkView  : juce::Component
{
    explicit ArtworkView (juce::Image image) : artwork (image, backdrop)    { setSize (image.getWidth(), image.getHeight()); }
    void paint (juce::Graphics& g) override                             { artwork.paint (g); }
    ScaledArtwork artwork;
};

/** What the view painted before: the backdrop, then the picture resampled by the paint. */
struct DirectView  : juce::Component
{
    explicit DirectView (juce::Image i) : image (i)     { setSize (i.getWidth(), i.getHeight()); }

    void paint (juce::Graphics& g) override
    {
        // Part of the reference: another resampling quality would give other pixels and the exact
        // comparison would fail.
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.fillAll (backdrop);
        g.drawImageAt (image, 0, 0);
    }

    juce::Image image;
};

/** Paints `area` (window pixels) of the view shown at `scale` into the frame. */
void paintAt (juce::Component& view, juce::Image& frame, float scale, juce::Rectangle<int> area)
{
    // The clip is set before the transform so that it counts in window pixels; after it, the area
    // would be scaled too.
    juce::Graphics g (frame);
    g.reduceClipRegion (area);
    g.addTransform (juce::AffineTransform::scale (scale));
    view.paintEntireComponent (g, false);
}
}

TEST (ScaledArtwork, ResamplesOncePerScaleAndPaintsWhatTheResamplingPaintDid)
{
    const auto background = artwork::getImage (artwork::background);
    ASSERT_TRUE (background.isValid());
    ArtworkView view (background);
    DirectView direct (background);

    for (const auto scale : { 0.5f, 0.25f, 0.37f, 1.0f })
    {
        // Rounded up so that a partly covered last row or column is compared too: 2776 * 0.37 =
        // 1027.12 needs 1028 pixels.
        const auto w = (int) std::ceil ((float) view.getWidth() * scale), h = (int) std::ceil ((float) view.getHeight() * scale);
        juce::Image painted (juce::Image::ARGB, w, h, true), expected (juce::Image::ARGB, w, h, true);
        // The count runs on across the scales of this loop, so the check looks at the difference.
        const auto before = view.artwork.getNumScalings();

        // A whole window, then a few strips as a play head or a meter dirties them.
        paintAt (view, painted, scale, painted.getBounds());
        paintAt (direct, expected, scale, expected.getBounds());

        for (const auto strip : { juce::Rectangle<int> (w / 3, h / 4, 6, h / 2), juce::Rectangle<int> (10, 10, w / 2, 20) })
        {
            // Wipes the frame, so the pixels compared later must come from the repeated paints.
            // The view is painted five times per scale, yet one resampling is allowed, and none at
            // 1.0.
            juce::Graphics (painted).fillAll (juce::Colours::red);
            paintAt (view, painted, scale, painted.getBounds());
            paintAt (view, painted, scale, strip);
        }

        EXPECT_EQ (differingPixels (painted, expected), 0) << scale;
        EXPECT_EQ (view.artwork.getNumScalings() - before, scale == 1.0f ? 0 : 1) << scale;
    }
}

TEST (ScaledArtwork, ABackdropFillsWhatThePictureLeavesAndNoPictureIsNoCrash)
{
    // The pixels are left uninitialised here, so the clear on the next line is required.
    juce::Image small (juce::Image::RGB, 40, 30, false);
    small.clear (small.getBounds(), juce::Colours::white);
    ScaledArtwork artwork (small, backdrop);
    juce::Image frame (juce::Image::ARGB, 60, 40, true);
    {
        juce::Graphics g (frame);
        g.addTransform (juce::AffineTransform::scale (0.5f));
        artwork.paint (g);      // the view is larger than the picture
    }

    // At half scale the 40 by 30 picture covers 20 by 15 pixels: (5, 5) is inside, (50, 30) beyond
    // it.
    EXPECT_EQ (frame.getPixelAt (5, 5), juce::Colours::white);
    EXPECT_EQ (frame.getPixelAt (50, 30), backdrop);

    ScaledArtwork none ({}, backdrop);
    juce::Graphics g (frame);
    g.addTransform (juce::AffineTransform::scale (0.5f));
    none.paint (g);
    // This pixel was white from the first picture, so finding the backdrop proves that painting
    // without a picture still fills.
    EXPECT_EQ (frame.getPixelAt (5, 5), backdrop);
    EXPECT_EQ (none.getNumScalings(), 0);
}

TEST (ScaledArtwork, AtTheOfferedSizesTheBackgroundComesResampledAsTheWindowWouldResampleIt)
{
    const auto background = artwork::getImage (artwork::background);
    ASSERT_EQ (backdrop, juce::Colour (artwork::mainBackdrop));

    for (const auto offered : artwork::offeredScales)
    {
        const auto scale = artwork::physicalScaleOf (offered);
        const auto made = artwork::getScaledBackground (scale);
        ASSERT_TRUE (made.isValid()) << offered;
        EXPECT_EQ (differingPixels (made, artwork::resampleOver (background, backdrop, scale)), 0) << offered;

        // The view at that size paints it without resampling anything.
        const auto w = (int) std::ceil (2776.0f * scale), h = (int) std::ceil (1768.0f * scale);
        juce::Image frame (juce::Image::ARGB, w, h, true);
        ArtworkView view (background);
        // The third argument supplies finished pictures by scale; with one found, the count of
        // scalings stays at 0.
        view.artwork = ScaledArtwork (background, backdrop, artwork::getScaledBackground);
        paintAt (view, frame, offered, frame.getBounds());
        EXPECT_EQ (view.artwork.getNumScalings(), 0) << offered;
    }

    EXPECT_FALSE (artwork::getScaledBackground (0.37f).isValid()) << "no picture for a size not offered";
}
