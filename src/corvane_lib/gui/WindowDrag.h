#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane
{
/** Drags that start inside the window and may leave it.

    The framework turns a drag into an external file drag once the pointer has rested over
    no drop target for a moment and it finds none of our windows under the pointer. A drag
    image on the desktop is a window of its own: centred under the pointer it hid our
    window from that search (on Linux), so a drag resting between two lanes left the
    window while the pointer was still inside. The window's drag container keeps the image
    inside the window as a child, and gives the desktop files only once the pointer is over
    none of our windows.

    Message thread only.
*/
namespace WindowDrag
{
    /** True while the pointer lies over one of the application's own windows (drag images
        and other windows that take no clicks do not count): a drop there belongs inside. */
    bool pointerIsOverOwnWindow();
}

/** A drag source whose drags may leave the window: it offers the files for the desktop
    (its shouldDropFilesWhenDraggedExternally). */
class FileDragSource
{
public:
    virtual ~FileDragSource() = default;
    virtual bool offerFilesOutside (const juce::DragAndDropTarget::SourceDetails&, juce::StringArray& files, bool& canMoveFiles) = 0;
};

/** The drag container of the whole window (the main view). */
class WindowDragContainer  : public juce::DragAndDropContainer
{
public:
    /** Starts a drag from source (inside a mouse-down or mouse-drag callback) through the
        outermost window drag container above it, its image inside the window; a source
        with no such container (a view on its own) drags through fallback, its image a
        window of its own. */
    static void startDrag (juce::Component& source, juce::DragAndDropContainer& fallback, const juce::var& description,
                           const juce::Image& image);

protected:
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&, juce::StringArray& files,
                                               bool& canMoveFiles) override;
};
}
