/*
 * Loads the two embedded faces into one shared holder on first use and builds every font from
 * them. make() asks typeface() for a face and sets the height, and resolve() goes through make()
 * to swap the face of a default sans-serif font.
 */
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/Artwork.h"

namespace corvane::fonts
{
namespace
{
// Kept with the framework's other singletons, so that the faces go before it shuts down.
struct Faces  : public juce::DeletedAtShutdown
{
    Faces()
    {
        regular = load (artwork::latoRegular);
        bold = load (artwork::latoBold);
    }

    ~Faces() override   { clearSingletonInstance(); }

    static juce::Typeface::Ptr load (const char* name)
    {
        if (auto* font = artwork::find (name))
            return juce::Typeface::createSystemTypefaceFor (font->data, (size_t) font->size);

        return {};
    }

    juce::Typeface::Ptr regular, bold;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Faces)
};

JUCE_IMPLEMENT_SINGLETON (Faces)
}

juce::Typeface::Ptr typeface (bool bold)
{
    auto* faces = Faces::getInstance();
    // A missing bold face falls back to the regular one, so bold text still draws in the same
    // family.
    return bold && faces->bold != nullptr ? faces->bold : faces->regular;
}

juce::Font make (float height, int styleFlags)
{
    auto face = typeface ((styleFlags & juce::Font::bold) != 0);

    // Without an embedded face the framework picks its own font, with the style flags passed on
    // unchanged.
    if (face == nullptr)
        return juce::Font (height, styleFlags);

    juce::Font font (face);
    font.setHeight (height);
    font.setUnderline ((styleFlags & juce::Font::underlined) != 0);
    return font;
}

juce::Font resolve (const juce::Font& font)
{
    if (font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
        return font;

    // make() returns a fresh font, so the horizontal scale, kerning and underline must be carried
    // over one by one.
    auto resolved = make (font.getHeight(), font.isBold() ? juce::Font::bold : juce::Font::plain);
    resolved.setHorizontalScale (font.getHorizontalScale());
    resolved.setExtraKerningFactor (font.getExtraKerningFactor());
    resolved.setUnderline (font.isUnderlined());
    return resolved;
}
}
