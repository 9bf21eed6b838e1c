#pragma once

#include "ui/sequencer/MidiGrid.h"

class PianoGrid;

/** One note of a piano grid: shows the note and handles the gestures made on it —
    select, move, resize, velocity drag, wheel velocity and delete — for itself and for
    every other selected note at once, reporting each edit through its grid.

    Gestures: left press moves (its right-most 8 pixels resize), middle press drags the
    velocity, the right button deletes. The control key also deletes, but only where it is
    not the command key: on Linux Ctrl is the command key, which belongs to the lasso, so a
    Ctrl press on a note starts the grid's lasso instead of deleting the note.

    A new note takes the next identifier of the shared NoteIdCounter. Message thread only.
*/
class PianoGridNote  : public MidiGridItem
{
public:
    explicit PianoGridNote (PianoGrid* owner);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void continueDragging (const juce::MouseEvent&) override;

    /** Right button, or Ctrl where Ctrl is not the command key. */
    static bool isDeleteGesture (const juce::ModifierKeys& mods) noexcept;

    /** The width of the right-hand strip that resizes the note. */
    static constexpr int resizeStrip = 8;
    /** The label's margin on either side, and the smallest height it is still shown at. */
    static constexpr float labelInset = 4.0f;
    static constexpr float smallestLabelHeight = 14.0f;

    /** The label as it is painted, in the note's coordinates; empty when none is shown. */
    juce::Rectangle<float> getLabelBounds();
    /** The text of the label painted, whole; empty when none is shown. */
    juce::String getLabelText();

    bool isBlockNote = false;
    bool showsLabel = true;
    bool isStepNote = false;
    int note = 0;
    float length = 0.0f;
    float velocity = 1.0f;
    float pan = 0.5f;
    bool isGlide = false;
    PianoGrid* owner = nullptr;
    bool isResizing = false;
    bool isVelocityDragging = false;

private:
    /** Shapes and label laid out again only when the size, kind, text or font changes:
        a full grid repaints hundreds of notes. */
    void updatePaintCache();

    juce::Rectangle<int> cachedBounds;
    juce::Path cachedBody, cachedOutline;
    juce::GlyphArrangement cachedLabel;
    juce::String cachedLabelText;
    bool cachedAsStep = false;
    juce::Font cachedLabelFont { 22.0f };

    /** The notes a gesture works on; makes an unselected note the only selection. */
    juce::Array<MidiGridItem*> gestureNotes();
    void deleteWithSelection (const juce::Array<MidiGridItem*>& notes);
    void resizeSelectionTo (const juce::MouseEvent&);
    void addToVelocityOfSelection (float delta);
    bool forwardsToLasso (const juce::MouseEvent&) const;

    bool lassoForwarded = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoGridNote)
};
