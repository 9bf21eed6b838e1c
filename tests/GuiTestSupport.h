#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::test
{
/** A mouse event on a component, as JUCE's own mouse source would deliver it. */
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods,
                                    bool dragged = false, int clicks = 1)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return { source, pos, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, pos, now, clicks, dragged };
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

/** What a component paints, at its own size. */
inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Colours equal but for the rounding of a blend. */
inline bool nearlyEqual (juce::Colour a, juce::Colour b, int tolerance = 1)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

/** The bounds of the pixels that differ from the background colour by more than a little. */
inline juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = data.getPixelColour (x, y);
            const auto diff = std::abs (p.getRed() - background.getRed()) + std::abs (p.getGreen() - background.getGreen())
                            + std::abs (p.getBlue() - background.getBlue());

            if (diff > 60)
            {
                left = juce::jmin (left, x); right = juce::jmax (right, x);
                top = juce::jmin (top, y); bottom = juce::jmax (bottom, y);
            }
        }

    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}

/** How many pixels two pictures of one size differ in. */
inline int differingPixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    int n = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += pa.getPixelColour (x, y) != pb.getPixelColour (x, y) ? 1 : 0;

    return n;
}

/** Stands in for a window's peer on a component: collects what it and its children mark
    dirty, as the window would repaint it. */
struct DirtyRegion  : juce::CachedComponentImage
{
    explicit DirtyRegion (juce::Component& c) : component (c)  {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override                               { region.add (component.getLocalBounds()); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { region.add (area); return false; }
    void releaseResources() override {}

    juce::Component& component;
    juce::RectangleList<int> region;
};
}
