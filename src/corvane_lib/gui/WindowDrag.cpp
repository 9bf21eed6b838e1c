/*
 * Decides how a drag starts and whether it may turn into files outside the application. startDrag
 * picks the container that runs the drag; when the drag could go external,
 * shouldDropFilesWhenDraggedExternally refuses while the pointer is over an own window, and
 * otherwise leaves the answer to the drag's source.
 */
#include "corvane_lib/gui/WindowDrag.h"

namespace corvane
{
bool WindowDrag::pointerIsOverOwnWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    const auto pointer = desktop.getMainMouseSource().getScreenPosition().roundToInt();

    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* window = desktop.getComponent (i);

        if (window == nullptr || ! window->isVisible())
            continue;

        // Without this skip, a drag image following the pointer as its own window would make the
        // answer true everywhere.
        if (auto* peer = window->getPeer(); peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIgnoresMouseClicks) != 0)
            continue;

        if (window->getScreenBounds().contains (pointer))
            return true;
    }

    return false;
}

void WindowDragContainer::startDrag (juce::Component& source, juce::DragAndDropContainer& fallback, const juce::var& description,
                                     const juce::Image& image)
{
    WindowDragContainer* window = nullptr;

    // Does not stop at the first match: each later one lies further out and overwrites it, so the
    // outermost remains.
    for (auto* c = source.getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* w = dynamic_cast<WindowDragContainer*> (c))
            window = w;

    if (window != nullptr)
        window->startDragging (description, &source, juce::ScaledImage (image, 1.0), false);
    else
        fallback.startDragging (description, &source, juce::ScaledImage (image, 1.0), true);
}

bool WindowDragContainer::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                                juce::StringArray& files, bool& canMoveFiles)
{
    // Asked while the pointer is over a window of ours (another of our windows, or the
    // framework's search went wrong): the drag stays inside and nothing is written.
    if (WindowDrag::pointerIsOverOwnWindow())
        return false;

    // The source is held weakly: if it was deleted during the drag, get() gives null, the cast
    // yields null and no files are offered.
    if (auto* source = dynamic_cast<FileDragSource*> (details.sourceComponent.get()))
        return source->offerFilesOutside (details, files, canMoveFiles);

    return false;
}
}
