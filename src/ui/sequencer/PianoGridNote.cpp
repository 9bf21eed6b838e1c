/*
 * Turns mouse gestures on one note into edits of the selected notes, and draws the note. The press
 * settles which notes are covered and sets their flags; JUCE then sends the drag and the release
 * to the pressed note alone, which reads its own flag and applies the edit to the others as well.
 * Moves, lengths and velocities go out through the owning grid to the current pattern and the
 * lanes. Painting uses shapes and a label kept from the last layout.
 */
#include "ui/sequencer/PianoGridNote.h"

#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "corvane_lib/gui/TextFit.h"
#include "engine/NoteIdCounter.h"
#include "ui/sequencer/PianoGrid.h"

PianoGridNote::PianoGridNote (PianoGrid* o)  : owner (o)
{
    // A full grid repaints hundreds of notes that rarely change: each keeps its picture
    // until it repaints itself (selection, lighting, a new length or velocity).
    setBufferedToImage (true);
    toFront (false);
    id = NoteIdCounter::next();
}

bool PianoGridNote::isDeleteGesture (const juce::ModifierKeys& mods) noexcept
{
    // JUCE gives commandModifier a flag of its own on macOS and makes it equal to ctrlModifier on
    // Windows and Linux, so this constant settles at compile time whether Ctrl may delete.
    constexpr bool ctrlIsItsOwnKey = (int) juce::ModifierKeys::ctrlModifier != (int) juce::ModifierKeys::commandModifier;
    return mods.isRightButtonDown() || (ctrlIsItsOwnKey && mods.isCtrlDown());
}

bool PianoGridNote::forwardsToLasso (const juce::MouseEvent& e) const
{
    return e.mods.isLeftButtonDown() && e.mods.isCommandDown() && ! isDeleteGesture (e.mods);
}

juce::Array<MidiGridItem*> PianoGridNote::gestureNotes()
{
    auto& selection = owner->selectedItems;

    // Pressing a note that is already selected keeps the whole selection, so a group can be
    // grabbed by any of its notes. The result is a copy and stays complete while its notes are
    // taken out of the grid.
    if (! isSelected)
    {
        selection.selectOnly (this);
        return { this };
    }

    return selection.getItemArray();
}

// This note goes last because it is running the code: the grid deletes the others but only lets go
// of this one, which then deletes itself. Nothing in the object may be touched afterwards, so both
// callers make this their last step.
void PianoGridNote::deleteWithSelection (const juce::Array<MidiGridItem*>& notes)
{
    for (auto* item : notes)
        if (item != this)
            owner->removeNote (static_cast<PianoGridNote*> (item), true);

    owner->removeNote (this, false);
    delete this;
}

//==============================================================================
void PianoGridNote::mouseMove (const juce::MouseEvent& e)
{
    // The same limit as in mouseDown: on a note 40 pixels wide, x from 32 on resizes and anything
    // left of it moves. A note of 8 pixels or less is all strip, so a left press on it resizes.
    if (! isStepNote)
        setMouseCursor (e.x >= getWidth() - resizeStrip ? juce::MouseCursor::LeftRightResizeCursor
                                                         : juce::MouseCursor::NormalCursor);
}

void PianoGridNote::mouseDown (const juce::MouseEvent& e)
{
    if (owner == nullptr)
        return;

    // The choice is made once, at the press. The flag sends the later drag and release to the grid
    // too, so letting go of the key halfway does not split the gesture.
    if (forwardsToLasso (e))
    {
        lassoForwarded = true;
        owner->mouseDown (e.getEventRelativeTo (owner));
        return;
    }

    const auto notes = gestureNotes();

    // PianoGridLane marks the bar whose id it is told and unmarks the rest, so after a group press
    // the last note reported is the one left highlighted.
    for (auto* item : notes)
        if (auto* n = dynamic_cast<PianoGridNote*> (item); n != nullptr && ! n->isGlide)
            owner->tellLanes ([n] (PianoGridListener& l) { l.noteSelected (n->note, n->beat, n->length, n->id); });

    const auto& mods = e.mods;

    if (! isStepNote && mods.isLeftButtonDown())
    {
        if (e.x < getWidth() - resizeStrip)
        {
            for (auto* item : notes)
                item->startDragging (e.getEventRelativeTo (item));
        }
        else
        {
            for (auto* item : notes)
            {
                if (auto* n = dynamic_cast<PianoGridNote*> (item))
                {
                    // The flag is set on the whole group so that paint shows all of it as active;
                    // mouseDrag reads only the pressed note's flag.
                    n->isResizing = true;
                    n->toFront (false);
                    n->repaint();
                }
            }
        }
    }
    else if (! isStepNote && mods.isMiddleButtonDown())
    {
        for (auto* item : notes)
        {
            if (auto* n = dynamic_cast<PianoGridNote*> (item))
            {
                n->isVelocityDragging = true;
                n->setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
                n->toFront (false);
                n->repaint();
            }
        }
    }
    else if (isDeleteGesture (mods))
    {
        deleteWithSelection (notes);
    }
}

void PianoGridNote::mouseDrag (const juce::MouseEvent& e)
{
    if (owner == nullptr)
        return;

    if (lassoForwarded)
    {
        owner->mouseDrag (e.getEventRelativeTo (owner));
        return;
    }

    if (! e.mouseWasDraggedSinceMouseDown() || isStepNote)
        return;

    const auto& mods = e.mods;

    if (mods.isLeftButtonDown() && isResizing)
    {
        resizeSelectionTo (e);
    }
    else if (mods.isLeftButtonDown() && isDragging)
    {
        // Every note's event is taken before any of them moves: the event is relative to
        // this note where it stood, and moving it first would shift the others twice.
        const auto selection = owner->selectedItems.getItemArray();
        std::vector<juce::MouseEvent> events;
        events.reserve ((size_t) selection.size());

        for (auto* item : selection)
            events.push_back (e.getEventRelativeTo (item));

        for (int i = 0; i < selection.size(); ++i)
            selection[i]->continueDragging (events[(size_t) i]);
    }
    else if (mods.isMiddleButtonDown() && isVelocityDragging)
    {
        addToVelocityOfSelection ((float) juce::roundToInt (e.position.y - e.mouseDownPosition.y) / 100.0f);
    }
    else if (isDeleteGesture (mods))
    {
        deleteWithSelection (gestureNotes());
    }
}

void PianoGridNote::mouseUp (const juce::MouseEvent& e)
{
    if (owner == nullptr)
        return;

    if (lassoForwarded)
    {
        lassoForwarded = false;
        owner->mouseUp (e.getEventRelativeTo (owner));
        return;
    }

    const auto selection = owner->selectedItems.getItemArray();

    // In a mouseUp event JUCE still lists the button being released, so this asks which button was
    // let go.
    if (e.mods.isLeftButtonDown())
    {
        if (isResizing)
        {
            for (auto* item : selection)
            {
                if (auto* n = dynamic_cast<PianoGridNote*> (item))
                {
                    n->isResizing = false;
                    n->repaint();
                }
            }
        }
        else if (isDragging)
        {
            for (auto* item : selection)
                item->endDragging (e.getEventRelativeTo (item));
        }

        isResizing = false;
        repaint();
    }
    else if (e.mods.isMiddleButtonDown() && isVelocityDragging)
    {
        for (auto* item : selection)
        {
            if (auto* n = dynamic_cast<PianoGridNote*> (item))
            {
                n->isVelocityDragging = false;
                n->setMouseCursor (juce::MouseCursor::NormalCursor);
                n->repaint();
            }
        }

        isVelocityDragging = false;
    }
}

void PianoGridNote::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (owner != nullptr)
        addToVelocityOfSelection (wheel.deltaY);
}

//==============================================================================
void PianoGridNote::resizeSelectionTo (const juce::MouseEvent& e)
{
    const auto selection = owner->selectedItems.getItemArray();

    for (auto* item : selection)
    {
        auto* n = dynamic_cast<PianoGridNote*> (item);

        if (n == nullptr)
            continue;

        int row = n->note;
        float beat = 0.0f;

        // The pointer's offset within the pressed note is laid over each note in turn: 60 pixels
        // into the pressed note, a note at x 200 is measured at x 260. The group therefore tends
        // to equal lengths instead of growing by equal amounts. A note stays as it is if that
        // point is outside the hit rows or not past its own start.
        if (! owner->getRowsColsByMousePosition (e.x + n->getX(), e.y + n->getY(), row, beat) || ! (beat > n->beat))
            continue;

        const auto wanted = beat - n->beat;

        if (wanted == n->length)
            continue;

        // The inner jmax keeps the upper limit from falling below the lower one near the end. In a
        // grid of 16 beats with a minimum of 0.25, a note at 15.9 has only about 0.1 left, yet its
        // length becomes 0.25.
        const auto minimum = owner->minimumNoteLength();
        const auto length = juce::jlimit (minimum, juce::jmax (minimum, (float) owner->gridLengthInBeats() - n->beat), wanted);
        owner->defaultNoteLength = length;
        n->length = length;

        owner->tellPatternAndLanes ([n, length] (PianoGridListener& l) { l.noteResized (n->note, n->beat, length, n->id); });
        n->setBounds (owner->getNoteRect (n, false));
    }
}

void PianoGridNote::addToVelocityOfSelection (float delta)
{
    const auto selection = owner->selectedItems.getItemArray();

    for (auto* item : selection)
    {
        auto* n = dynamic_cast<PianoGridNote*> (item);

        if (n == nullptr)
            continue;

        // Each note shifts from its own velocity, so differences within the group last until a
        // limit is reached: adding 0.2 to 0.9 and 0.5 gives 1.0 and 0.7, and a later step down
        // keeps the smaller gap.
        const auto value = juce::jlimit (PianoGrid::lowestVelocity, 1.0f, n->velocity + delta);

        if (value == n->velocity)
            continue;

        if (! n->isGlide)
        {
            owner->changeNoteVelocity (n, value);
        }

        n->repaint();
    }
}

void PianoGridNote::continueDragging (const juce::MouseEvent& e)
{
    // The dragger first puts the note freely under the pointer. Its top-left corner then picks the
    // row and beat, and the final setBounds places it there, which gives the visible snapping.
    dragger.dragComponent (this, e, nullptr);

    if (owner == nullptr)
        return;

    int row = note;
    float newBeat = 0.0f;

    // A note taken above the rows shown stops on the highest of them, one taken below on
    // the lowest: it always lands on a row that is shown, where the pattern keeps it.
    if (! owner->getRowsColsByMousePosition (getX(), getY(), row, newBeat))
        row = getY() > owner->getHeight() - owner->rowHeight ? owner->firstRow : owner->highestDropRow();

    row = juce::jmin (juce::jmax (row, owner->firstRow), owner->highestDropRow());

    const auto oldNote = note;
    const auto oldBeat = beat;
    // The start stays on the roll's last cell at most: a note at the roll's very end would
    // be stored and exported, yet neither seen, grabbed nor played.
    const auto lastCell = owner->snapCellsPerBar != 0 ? owner->beatsPerSnapCell() : 1.0f / 16.0f;
    // In a grid of 16 beats with cells of 0.25 the latest start is 15.75; with snapping off it is
    // 15.9375.
    newBeat = juce::jlimit (0.0f, juce::jmax (0.0f, (float) owner->gridLengthInBeats() - lastCell), newBeat);

    if (auto* pattern = owner->currentPatternListener())
        pattern->noteMoved (oldNote, oldBeat, row, newBeat, length, id);

    // Both fields must be set before the lanes are told: placeBarForRow looks the note up by its
    // id and puts the bar at note->beat, so a lane told earlier would draw at the old time.
    note = row;
    beat = newBeat;
    owner->tellLanes ([&] (PianoGridListener& l) { l.noteMoved (oldNote, oldBeat, row, newBeat, length, id); });
    setBounds (owner->getNoteRect (this, true));
}

//==============================================================================
void PianoGridNote::updatePaintCache()
{
    const auto bounds = getLocalBounds();
    // Local bounds start at 0, 0 wherever the note stands, so moving it keeps its shapes; a new
    // size or a switch to or from a step note rebuilds them.
    const bool resizedSinceLastPaint = bounds != cachedBounds || cachedAsStep != isStepNote;

    if (resizedSinceLastPaint)
    {
        cachedBounds = bounds;
        cachedAsStep = isStepNote;
        const auto area = bounds.toFloat();
        juce::Path shape;

        // A step is a filled rounded cell with a frame; other notes are framed only.
        if (isStepNote)
        {
            const juce::Rectangle<float> cell (1.0f, 0.0f, area.getWidth() - 1.0f, area.getHeight() - 1.0f);
            cachedBody.clear();
            cachedBody.addRoundedRectangle (cell, 2.0f);
            shape.addRoundedRectangle (cell, 2.0f);
        }
        else
        {
            shape.addRoundedRectangle (area, 4.0f);
        }

        cachedOutline.clear();
        // The frame becomes a path that can be filled, so paint need not stroke it anew. On notes
        // other than steps the line is centred on the edge, and its outer half falls outside the
        // component.
        juce::PathStrokeType (2.0f).createStrokedPath (cachedOutline, shape);
    }

    if (! showsLabel || owner == nullptr)
        return;

    const auto& font = owner->noteLabelFont();
    const auto text = owner->rowNames[note];

    if (resizedSinceLastPaint || cachedLabelText != text || cachedLabelFont != font)
    {
        cachedLabelText = text;
        cachedLabelFont = font;
        cachedLabel.clear();

        // One line, left-aligned and centred, within the note's inset on both sides and
        // no taller than the note: a note too short for the name shows it smaller, or,
        // where even the smallest legible size does not fit, not at all. A name cut at the
        // note's edge ("C" of "C#") would read as another note.
        const auto room = (float) getWidth() - 2.0f * labelInset;
        const auto tallest = font.withHeight (juce::jmin (font.getHeight(), (float) getHeight()));

        // The arrangement was cleared above, so when no size fits it stays empty and both label
        // getters report nothing.
        if (const auto fitted = corvane::fonts::fittingFont (tallest, text, room, smallestLabelHeight))
        {
            cachedLabel.addLineOfText (*fitted, text, 0.0f, 0.0f);
            cachedLabel.justifyGlyphs (0, cachedLabel.getNumGlyphs(), labelInset, 0.0f, room, (float) getHeight(),
                                       juce::Justification::centredLeft);
        }
    }
}

juce::Rectangle<float> PianoGridNote::getLabelBounds()
{
    updatePaintCache();
    return showsLabel && cachedLabel.getNumGlyphs() > 0 ? cachedLabel.getBoundingBox (0, -1, true) : juce::Rectangle<float>();
}

juce::String PianoGridNote::getLabelText()
{
    updatePaintCache();
    juce::String text;

    if (showsLabel)
        for (int i = 0; i < cachedLabel.getNumGlyphs(); ++i)
            text += juce::String::charToString (cachedLabel.getGlyph (i).getCharacter());

    return text;
}

void PianoGridNote::paint (juce::Graphics& g)
{
    const bool active = isDragging || isResizing;
    auto body = findColour (isSelected ? MorvekLookAndFeel::noteAlternateColourId : MorvekLookAndFeel::noteFillColourId);
    auto outline = findColour (MorvekLookAndFeel::noteOutlineColourId);

    // A selected note that is being moved or resized gets no brightening, and neither does an
    // unselected one at rest.
    if (active != isSelected)
    {
        // At rest and selected, or moving and not selected: the outline stands out.
        outline = outline.brighter (0.4f);

        if (active)
            body = body.brighter (0.4f);
    }

    // Only the start counts: with stepPatternBeats at 4, a note at 4.0 is darkened, while one at
    // 3.75 is not, however far it reaches.
    if (owner != nullptr && beat >= (float) owner->stepPatternBeats)
    {
        body = body.darker (0.4f);
        outline = outline.darker (0.4f);
    }

    const auto w = (float) getWidth(), h = (float) getHeight();
    updatePaintCache();

    if (isStepNote)
    {
        g.setColour (isLit ? juce::Colours::lightgrey : body);
        g.fillPath (cachedBody);
        g.setColour (juce::Colours::black.brighter (0.3f));
        g.fillPath (cachedOutline);
    }
    else
    {
        if (isGlide)
            g.fillAll (juce::Colours::greenyellow);
        else if (isBlockNote)
        {
            // Rows up to 3, 4 to 7 and 8 to 11 get a colour each; from row 12 on there is no fill,
            // only the frame.
            if (note < 12)
                g.fillAll (juce::Colour (note < 4 ? 0xffaf64ca : note < 8 ? 0xff63bb92 : 0xffcab364));
        }
        else
            g.fillAll (isLit ? juce::Colour (0xff7d4790) : body);

        g.setColour (outline);
        g.fillPath (cachedOutline);
    }

    if (showsLabel && owner != nullptr)
    {
        g.setColour (juce::Colours::black);
        cachedLabel.draw (g);
    }

    if (! isStepNote && ! isGlide && ! isBlockNote)
    {
        // The velocity bar: on a note 44 pixels wide, velocity 0.5 fills 20 of the 40 pixels
        // between the insets. The outer jmax keeps the width at 0 on notes under 4 pixels.
        g.setColour (juce::Colours::black.brighter (0.2f));
        g.fillRect (2.0f, (float) juce::jmax (getHeight() - 8, 0), juce::jmax ((w - 4.0f) * velocity, 0.0f), 4.0f);
    }

    if (isGlide)
    {
        juce::Path triangle;
        triangle.addTriangle (w - 20.0f, h - 8.0f, w - 6.0f, 8.0f, w - 6.0f, h - 8.0f);
        g.setColour (juce::Colours::black);
        g.fillPath (triangle);
        g.setColour (juce::Colours::grey);
        g.strokePath (triangle, juce::PathStrokeType (2.0f));
    }
}
