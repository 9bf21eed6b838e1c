#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane
{
/** Keeps an opaque component's picture, its children included, between paints and copies
    it onto the window instead of painting the component again. The picture is redrawn
    only where the component or one of its children asked for a repaint since it was last
    drawn, so the copy always shows what painting the component afresh would show.

    The first paint after the view is shown paints directly; the picture is made from the
    second on. The copy is taken only where it is exactly what painting would put on the window: on
    the software renderer, with the component's pixels mapped 1:1 onto the window's (an
    offset of whole pixels, no scaling), and the component fully opaque. Anywhere else (a
    window at another scale, OpenGL, a component faded out) the component paints as usual
    and the picture is let go.

    The picture is drawn where the component lies in its window (it is held in the
    window's pixel coordinates, of which only the component's part is ever touched): text
    or shapes drawn at an angle round to the very same pixels as when the whole window is
    painted. Inside a scaled view (the main view at another size), which is then shown
    1:1 only when painted on its own, it is drawn where it lies in that view.

    Everything the component paints must change through repaint(): a view that draws a
    value it does not repaint for would keep showing the old one. Message thread only.
*/
class PaintCache final : public juce::CachedComponentImage
{
public:
    /** Gives the component a cache of its own (the component owns and deletes it). The
        component must be opaque. */
    static PaintCache& attachTo (juce::Component& component);

    /** The cache the component holds, or null. */
    static PaintCache* find (juce::Component& component);

    explicit PaintCache (juce::Component& owner);

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    /** Whether painting into this context puts the component's pixels 1:1 onto the
        context's image, so that a copy of its picture is exactly what painting draws. */
    static bool mapsOneToOne (juce::Graphics&);

    /** How many pixels have been painted into the picture (for the tests and benches). */
    juce::int64 getNumPixelsRedrawn() const noexcept    { return pixelsRedrawn; }

private:
    juce::Component& owner;
    juce::Image picture;            // the size of the window up to the component's far corner
    juce::Image shown;              // the component's part of it
    juce::Rectangle<int> area;      // where that part lies in the window
    juce::RectangleList<int> stale;
    juce::int64 pixelsRedrawn = 0;
    bool paintedOnce = false;

    JUCE_DECLARE_NON_COPYABLE (PaintCache)
};
}
