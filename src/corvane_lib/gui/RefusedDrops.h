#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <memory>

namespace corvane
{
/** A drop target that can tell the user why it refuses the files dragged onto it. */
class ExplainsRefusedDrops
{
public:
    virtual ~ExplainsRefusedDrops() = default;

    /** One sentence for the user: what was refused and what this target takes. */
    virtual juce::String explainRefusedDrop (const juce::StringArray& files) const = 0;
};

/** Takes every drop from another program that no view under the pointer wants, and shows
    at the drop point why it was refused: the nearest view there that explains refusals
    says why, or the catcher names what the window takes.

    It is the topmost drop target of the window's views on purpose. The framework remembers
    the view a drop from outside last landed on and never forgets it when nothing took the
    drop, so every later drop onto that same view went nowhere until the next start; a
    drop that something takes clears that memory.

    Message thread only.
*/
class RefusedDropCatcher  : public juce::FileDragAndDropTarget,
                           public juce::TextDragAndDropTarget
{
public:
    /** `views`: the component whose children are the drop targets; the note is shown on it. */
    RefusedDropCatcher (juce::Component& views, juce::String whatTheWindowTakes);
    ~RefusedDropCatcher() override;

    bool isInterestedInFileDrag (const juce::StringArray&) override    { return true; }
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isInterestedInTextDrag (const juce::String&) override          { return true; }
    void textDropped (const juce::String& text, int x, int y) override;

    /** The note on screen, or null once it has gone. */
    juce::BubbleMessageComponent* getRefusalNote() const noexcept       { return note.get(); }
    /** What the last refusal said. */
    const juce::String& getLastRefusal() const noexcept                 { return lastRefusal; }

    static constexpr int noteShownMs = 6000;

private:
    juce::String explain (const juce::StringArray& files, juce::Point<int> at) const;
    void show (const juce::String& text, juce::Point<int> at);

    juce::Component& views;
    const juce::String whatTheWindowTakes;
    std::unique_ptr<juce::BubbleMessageComponent> note;
    juce::String lastRefusal;

    JUCE_DECLARE_NON_COPYABLE (RefusedDropCatcher)
};
}
