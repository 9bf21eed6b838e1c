#include "corvane_lib/gui/PaintCache.h"
#include <utility>

namespace corvane
{
namespace
{
using SoftwareContext = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<juce::RenderingHelpers::SoftwareRendererSavedState>;

/** Reads whether the software renderer's current transform is a translation by whole
    pixels. The renderer keeps its state protected; a pointer to that member, named
    through a class derived from the renderer's base, reads it without casting the
    renderer to anything it is not. */
struct SoftwareRendererTransform : SoftwareContext
{
    static bool isWholePixelTranslation (juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        const auto state = &SoftwareRendererTransform::stack;
        return (renderer.*state)->transform.isOnlyTranslated;
    }
};
}

PaintCache& PaintCache::attachTo (juce::Component& component)
{
    jassert (component.isOpaque());
    auto* cache = new PaintCache (component);
    component.setCachedComponentImage (cache);
    return *cache;
}

PaintCache* PaintCache::find (juce::Component& component)
{
    return dynamic_cast<PaintCache*> (component.getCachedComponentImage());
}

PaintCache::PaintCache (juce::Component& c) : owner (c)
{
}

bool PaintCache::mapsOneToOne (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    return renderer != nullptr && SoftwareRendererTransform::isWholePixelTranslation (*renderer);
}

void PaintCache::paint (juce::Graphics& g)
{
    const auto bounds = owner.getLocalBounds();
    // Where the component lies in the window, or in the nearest view around it that is
    // scaled (painted on its own, as a snapshot does, that view starts at its own origin).
    juce::Point<int> origin;

    for (auto* c = &owner; c->getParentComponent() != nullptr && ! c->isTransformed(); c = c->getParentComponent())
        origin += c->getPosition();

    if (! owner.isOpaque() || owner.getAlpha() < 1.0f || owner.getComponentEffect() != nullptr
         || origin.x < 0 || origin.y < 0 || ! mapsOneToOne (g))
    {
        releaseResources();
        owner.paintEntireComponent (g, false);
        return;
    }

    if (bounds.isEmpty())
        return;

    // A window's first frame paints directly: a view shown once (an editor opened and
    // closed, a page glanced at) never pays for a picture.
    if (! picture.isValid() && ! std::exchange (paintedOnce, true))
    {
        owner.paintEntireComponent (g, false);
        return;
    }

    if (area != bounds + origin || ! picture.isValid())
    {
        // Only the component's part of the picture is ever touched, so the memory of the
        // rest is never used.
        area = bounds + origin;
        // RGB: an opaque view blends into it exactly as into the window's own pixels, and
        // it copies onto them three times faster than ARGB would.
        picture = juce::Image (juce::Image::RGB, area.getRight(), area.getBottom(), false, juce::SoftwareImageType());
        shown = picture.getClippedImage (area);
        stale = bounds;
    }

    // Only what this paint shows is brought up to date; the rest stays marked. Marked
    // first: a repaint asked for while painting must not be lost.
    const auto visible = g.getClipBounds().getIntersection (bounds);
    auto redraw = stale;
    redraw.clipTo (visible);
    stale.subtract (visible);

    if (! redraw.isEmpty())
    {
        juce::Graphics pictureContext (picture);
        pictureContext.setOrigin (area.getPosition());
        pictureContext.reduceClipRegion (redraw);
        owner.paintEntireComponent (pictureContext, true);

        for (const auto& r : redraw)
            pixelsRedrawn += (juce::int64) r.getWidth() * r.getHeight();
    }

    // The picture is opaque: the copy replaces the window's pixels exactly.
    const juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    g.drawImageAt (shown, 0, 0);
}

bool PaintCache::invalidateAll()
{
    stale = owner.getLocalBounds();
    return true;
}

bool PaintCache::invalidate (const juce::Rectangle<int>& area)
{
    stale.add (area.getIntersection (owner.getLocalBounds()));
    return true;
}

void PaintCache::releaseResources()
{
    picture = {};
    shown = {};
    area = {};
    stale.clear();
    paintedOnce = false;
}
}
