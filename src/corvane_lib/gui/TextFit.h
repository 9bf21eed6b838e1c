#pragma once

#include <juce_graphics/juce_graphics.h>
#include <optional>

namespace corvane::fonts
{
/** The font, or the same face made smaller, in which `text` fits `width` on one line,
    but never smaller than `smallestHeight`; nothing when even that is too wide. A label
    drawn with it is whole and legible, or left out: never cut off or elided to a stub
    ("C#" elided in a narrow box is only "C..."). Any thread. */
inline std::optional<juce::Font> fittingFont (const juce::Font& font, const juce::String& text, float width, float smallestHeight)
{
    if (text.isEmpty() || ! (width > 0.0f))
        return std::nullopt;

    const auto natural = font.getStringWidthFloat (text);

    if (natural <= width)
        return font;

    // A line's width grows with the font's height; hinting may add a little, so the
    // proportional guess is checked and stepped down until it fits.
    auto smaller = font.withHeight (font.getHeight() * width / natural);

    while (smaller.getStringWidthFloat (text) > width && smaller.getHeight() - 0.25f >= smallestHeight)
        smaller = smaller.withHeight (smaller.getHeight() - 0.25f);

    if (smaller.getHeight() < smallestHeight || smaller.getStringWidthFloat (text) > width)
        return std::nullopt;

    return smaller;
}
}
