#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The instrument's typeface: the embedded Lato, regular and bold.

    The framework resolves a default font through its global default look-and-feel,
    which the instrument's look never becomes, so a view that sets a plain juce::Font
    (a text editor's, or one it draws itself) would draw in the system's font. Every
    view makes its fonts here instead, and the look-and-feel takes its faces from here
    too: one typeface per process, whatever component draws.

    Message thread (the faces are made once, on first use).
*/
namespace corvane::fonts
{
/** The embedded face of that weight; null only when the font data are missing. */
juce::Typeface::Ptr typeface (bool bold);

/** A font of the given height in the instrument's typeface: bold when the style flags
    say so, underlined when they say so (the face has no italic). */
juce::Font make (float height, int styleFlags = juce::Font::plain);

/** The same font in the instrument's typeface, when it names the default sans-serif
    face; any other font is returned as it is. */
juce::Font resolve (const juce::Font&);
}
