#pragma once

#include "corvane_lib/ZellAudioProcessor.h"
#include "corvane_lib/gui/X11Connection.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace corvane
{
/** The scalable editor: one content component laid out on a fixed design canvas and shown
    through one uniform scale. The editor is its own size constrainer, so a corner resizer
    (hidden in this product) or the host resizes it through applyBoundsToComponent.

    The scale lives in three places: the state's property "uiRatio", the processor's
    remembered editor size (saved in the host state) and "GUISize.txt" in the data folder,
    which resizeEnd writes. Sizes read back from either are kept inside the constrainer's
    range, so a damaged file or host state can neither blow the window up nor shrink it to
    nothing. Message thread only.
*/
class ZellAudioProcessorEditor  : public juce::AudioProcessorEditor,
                                  public juce::ComponentBoundsConstrainer
{
public:
    explicit ZellAudioProcessorEditor (ZellAudioProcessor&);
    ~ZellAudioProcessorEditor() override;

    /** Makes the component the scaled content (a visible child, owned from now on). */
    void setContentComponent (std::unique_ptr<juce::Component>);
    juce::Component* getContentComponent() const noexcept       { return content.get(); }

    /** Takes the canvas size from the content, fixes the aspect ratio and the limits
        (a quarter of the canvas up to the canvas), then opens at the starting scale: the
        host's remembered size, else "GUISize.txt", else 0.5. */
    void setCanvasFromContent();

    /** The scale the stored size, a "GUISize.txt" document and the canvas give; 0.5 when
        neither holds one. Out-of-range values are clamped, unreadable ones give 0.5. */
    static double startingScale (int rememberedWidth, const juce::XmlElement* guiSize, int canvasWidth);

    static juce::File getGuiSizeFile (const ZellAudioProcessor&);

    double getScale() const noexcept                            { return scale; }
    int getBaseWidth() const noexcept                           { return baseWidth; }
    int getBaseHeight() const noexcept                          { return baseHeight; }
    juce::ResizableCornerComponent* getResizer() const noexcept { return resizer.get(); }

    static constexpr double minimumScale = 0.25, maximumScale = 1.0, defaultScale = 0.5;

    //==============================================================================
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void resized() override;
    /** Sets the size and the scale, at most the size whose window fits the work area of
        the screen the editor is on (any size while it is on no screen). */
    void applyBoundsToComponent (juce::Component&, juce::Rectangle<int> bounds) override;
    void resizeEnd() override;
    void parentHierarchyChanged() override;

    /** The area of the screen the editor's window may fill, less the window's frame and
        title bar: empty while the editor is on no screen. */
    juce::Rectangle<int> getWorkArea() const;
    /** The bounds, made smaller (at the canvas's shape) when they do not fit the work area. */
    juce::Rectangle<int> fitWithinWorkArea (juce::Rectangle<int> bounds) const;
    /** Moves the standalone's window back within the screen's work area. */
    void keepWindowWithinWorkArea();
    /** In a plug-in host's window (not the standalone, not a bare test). */
    bool isInPlugInHost() const;

protected:
    bool scaleStored = false;
    ZellAudioProcessor* processor = nullptr;
    int baseWidth = 400, baseHeight = 200;
    double scale = defaultScale;
    bool halfSizeReset = false;
    bool opening = false;       // while the starting size is set: nothing to remember yet
    bool placedInHost = false;  // the host's window has held the editor once
    // Asked of the host as the editor opened, and not yet given by it: the size asked
    // for and the instance's remembered size before the editor opened.
    bool awaitingOpeningSize = false;
    juce::Point<int> openingSizeAsked, rememberedBeforeOpening;

private:
    void applyScale (double newScale);
    /** The scale at which the whole canvas fits the size (the width's, unless the height
        is shorter than the canvas's shape at that width). */
    double scaleToFit (int width, int height) const;

    std::unique_ptr<juce::Component> content;
    std::unique_ptr<juce::ResizableCornerComponent> resizer;
    // A host's window mapped while JUCE made a round trip leaves its Expose in Xlib's
    // queue, and the view unpainted until the next input: such events are dispatched.
    x11::QueuedEventsDispatch queuedEvents { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZellAudioProcessorEditor)
};
}
