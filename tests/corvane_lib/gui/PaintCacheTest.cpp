#include "corvane_lib/gui/PaintCache.h"
#include "GuiTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::differingPixels;

namespace
{
/** An opaque panel as the costly views are: a fill, text along and across it, an
    anti-aliased shape, and a child of its own. */
struct Panel  : juce::Component
{
    Panel()
    {
        setOpaque (true);
        addAndMakeVisible (child);
        child.setBounds (21, 17, 40, 30);
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (colour);
        g.setColour (juce::Colours::white);
        g.setFont (15.3f);
        g.drawText ("Slice 12", 3, 2, 90, 20, juce::Justification::centredLeft);
        g.fillEllipse (70.3f, 40.6f, 33.1f, 21.7f);
        // Text at an angle, as the keyboards label their keys.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 10.0f, 85.0f));
        g.drawText ("Drum 3", 10, 85, 70, 16, juce::Justification::centredLeft);

        if (std::exchange (repaintWhilePainting, false))
            repaint();
    }

    struct Child  : juce::Component
    {
        void paint (juce::Graphics& g) override     { g.fillAll (colour); }
        juce::Colour colour { 0xff2a6f97 };
    };

    juce::Colour colour { 0xff4c525e };
    Child child;
    int paints = 0;
    bool repaintWhilePainting = false;
};

/** A window: its own backdrop with the panel far from its corner (where rounding shows),
    at an odd place. */
struct Window  : juce::Component
{
    explicit Window (bool cached)
    {
        addAndMakeVisible (panel);
        panel.setBounds (1537, 1123, 120, 90);
        setSize (1700, 1250);

        if (cached)
            PaintCache::attachTo (panel);
    }

    void paint (juce::Graphics& g) override     { g.fillAll (juce::Colour (0xff323e44)); }

    Panel panel;
};

/** Paints the window into the frame, only inside `area`, as a window repaints a region. */
void paint (Window& window, juce::Image& frame, juce::Rectangle<int> area, float scale = 1.0f)
{
    juce::Graphics g (frame);
    g.reduceClipRegion (area);
    g.addTransform (juce::AffineTransform::scale (scale));
    window.paintEntireComponent (g, false);
}

juce::Image render (Window& window, float scale = 1.0f)
{
    juce::Image frame (juce::Image::ARGB, 1700, 1250, true);
    paint (window, frame, frame.getBounds(), scale);
    return frame;
}
}

TEST (PaintCache, CopiesItsPictureUntilARepaintIsAskedForThenRedrawsOnlyThatPart)
{
    Window cached (true), plain (false);
    auto& cache = *PaintCache::find (cached.panel);
    // The first frame paints directly, the second makes the picture.
    auto frame = render (cached);
    EXPECT_EQ (differingPixels (frame, render (plain)), 0);
    EXPECT_EQ (cache.getNumPixelsRedrawn(), 0);
    EXPECT_EQ (differingPixels (render (cached), frame), 0);
    EXPECT_EQ (cached.panel.paints, 2);
    EXPECT_EQ (cache.getNumPixelsRedrawn(), 120 * 90);

    // Nothing changed: the whole window painted again copies the picture.
    EXPECT_EQ (differingPixels (render (cached), frame), 0);
    EXPECT_EQ (cached.panel.paints, 2);

    // The child changes: only its part is redrawn, and the window shows the change
    // whether it repaints that region or everything.
    for (auto* w : { &cached, &plain })
    {
        w->panel.child.colour = juce::Colour (0xffd37252);
        w->panel.child.repaint();
    }

    const auto before = cache.getNumPixelsRedrawn();
    paint (cached, frame, cached.panel.child.getBounds() + cached.panel.getPosition());
    EXPECT_EQ (cache.getNumPixelsRedrawn() - before, 40 * 30);
    EXPECT_EQ (differingPixels (frame, render (plain)), 0);
    EXPECT_EQ (differingPixels (render (cached), render (plain)), 0);

    // A repaint asked for while the panel paints is kept for the next paint.
    cached.panel.repaintWhilePainting = true;
    cached.panel.repaint();
    render (cached);
    const auto paints = cached.panel.paints;
    render (cached);
    EXPECT_EQ (cached.panel.paints, paints + 1);

    // Moved in its window, the panel's picture is drawn again where it now lies: text at
    // an angle rounds exactly as when the whole window is painted.
    for (auto* w : { &cached, &plain })
        w->panel.setTopLeftPosition (1558, 1141);

    EXPECT_EQ (differingPixels (render (cached), render (plain)), 0);

    // Hidden, it lets its picture go; shown again, it paints directly, then draws the
    // picture anew.
    cached.panel.setVisible (false);
    cached.panel.setVisible (true);
    const auto redrawn = cache.getNumPixelsRedrawn();
    EXPECT_EQ (differingPixels (render (cached), render (plain)), 0);
    EXPECT_EQ (differingPixels (render (cached), render (plain)), 0);
    EXPECT_EQ (cache.getNumPixelsRedrawn() - redrawn, 120 * 90);
}

TEST (PaintCache, PaintsAsUsualWhereACopyWouldNotBeExactlyWhatPaintingDraws)
{
    const struct { const char* what; float scale; float alpha; } cases[] = {
        { "window at half size", 0.5f, 1.0f },
        { "window at an odd size", 0.37f, 1.0f },
        { "panel faded out", 1.0f, 0.6f },
    };

    for (const auto& c : cases)
    {
        Window cached (true), plain (false);

        for (auto* w : { &cached, &plain })
            w->panel.setAlpha (c.alpha);

        for (int round = 0; round < 2; ++round)
            EXPECT_EQ (differingPixels (render (cached, c.scale), render (plain, c.scale)), 0) << c.what;

        EXPECT_EQ (cached.panel.paints, 2) << c.what << ": painted each time, no copy";
        EXPECT_EQ (PaintCache::find (cached.panel)->getNumPixelsRedrawn(), 0) << c.what;
    }
}
