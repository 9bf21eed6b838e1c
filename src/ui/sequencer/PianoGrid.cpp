/*
 * Turns mouse strokes into notes on a grid of rows and beats, and keeps the note components in
 * items, the current pattern's listener and the lane listeners in step. A press finds a row and
 * beat, creates a note and remembers it as drawingNote. Dragging stretches that note, or paints
 * further steps in step mode, and releasing settles the length and reports it. Notes are placed
 * through drawnRow, which counts rows upward from the bottom edge. Painting lays down the rows,
 * then the bar lines, and finally the playhead over the child notes.
 */
#include "ui/sequencer/PianoGrid.h"
#include "corvane_lib/gui/Fonts.h"

#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/NoteIdCounter.h"

namespace
{
juce::StringArray pianoRowNames()
{
    static const char* const pitches[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    juce::StringArray names;

    // Ten octaves of 12 names make 120 entries indexed by row: row 61 is octave 5, pitch 1, so
    // "C#5".
    for (int octave = 0; octave < 10; ++octave)
        for (auto* pitch : pitches)
            names.add (juce::String (pitch) + juce::String (octave));

    return names;
}

bool isBlackKey (int row) noexcept
{
    switch (row % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}
}

//==============================================================================
PianoGrid::PianoGrid()  : rowNames (pianoRowNames())
{
    gridListeners.add (this);
    setOpaque (true);
}

PianoGrid::~PianoGrid()
{
    drawingNote = nullptr;
}

PianoGridListener* PianoGrid::currentPatternListener() const noexcept
{
    return patternListeners[currentPattern];
}

PianoGridNote* PianoGrid::findNote (juce::int64 noteId) const noexcept
{
    for (auto* item : items)
        if (item->id == noteId)
            return static_cast<PianoGridNote*> (item);

    return nullptr;
}

//==============================================================================
void PianoGrid::addNote (int note, float beat, float length, float velocity, bool glide, float pan, juce::int64 id)
{
    auto* n = new PianoGridNote (this);
    n->note = note;
    n->beat = beat;
    n->length = length;
    n->velocity = velocity;
    n->id = id;
    NoteIdCounter::raiseTo (id);
    n->isStepNote = stepMode;
    n->showsLabel = ! stepMode;
    n->isBlockNote = patternBlockMode;
    n->isGlide = glide;
    n->pan = pan;
    addAndMakeVisible (n);
    placeNote (*n, true);
    items.add (n);

    // Only the lanes are told here; a note drawn by hand goes through the other overload, which
    // also tells the pattern.
    laneListeners.call ([&] (PianoGridListener& l) { l.noteAdded (note, beat, length, velocity, id); });
}

// Takes ownership: once in items, the note is deleted by that array. In glide mode the pattern
// gets glideNoteAdded and the lanes hear nothing. Otherwise the pattern is told first, and the
// lanes then hear of the addition and the selection.
void PianoGrid::addNote (PianoGridNote* n)
{
    auto* pattern = currentPatternListener();

    if (glideMode)
    {
        if (pattern != nullptr)
            pattern->glideNoteAdded (n->note, n->beat, n->length, n->velocity, n->id);

        n->isGlide = true;
        addAndMakeVisible (n);
        items.add (n);
        selectedItems.selectOnly (n);
        return;
    }

    if (pattern != nullptr)
        pattern->noteAdded (n->note, n->beat, n->length, n->velocity, n->id);

    n->isStepNote = stepMode;
    n->showsLabel = ! stepMode;
    n->isBlockNote = patternBlockMode;
    addAndMakeVisible (n);
    items.add (n);
    selectedItems.selectOnly (n);

    laneListeners.call ([n] (PianoGridListener& l) { l.noteAdded (n->note, n->beat, n->length, n->velocity, n->id); });
    laneListeners.call ([n] (PianoGridListener& l) { l.noteSelected (n->note, n->beat, n->length, n->id); });
}

void PianoGrid::removeNote (PianoGridNote* n, bool deleteIt)
{
    // Listeners are told while the note still exists, since its fields are read for the call.
    // Deselecting also writes to the note, so it has to come before removeObject, which may delete
    // it. With deleteIt false the caller becomes the owner.
    tellPatternAndLanes ([n] (PianoGridListener& l) { l.noteRemoved (n->note, n->beat, n->length, n->id); });

    if (drawingNote == n)
        drawingNote = nullptr;

    selectedItems.deselect (n);
    items.removeObject (n, deleteIt);
}

void PianoGrid::removeSelectedNotes()
{
    // A copy, because removeNote deselects each note and so changes the set during the loop.
    const auto selection = selectedItems.getItemArray();

    for (auto* item : selection)
        removeNote (static_cast<PianoGridNote*> (item), true);
}

void PianoGrid::removeAllNotes (bool tellListeners)
{
    drawingNote = nullptr;
    // Deselecting touches the notes, so it comes before they are deleted.
    selectedItems.deselectAll();

    for (int i = items.size(); --i >= 0;)
        items.remove (i);

    if (tellListeners)
        tellPatternAndLanes ([] (PianoGridListener& l) { l.allNotesRemoved(); });
}

void PianoGrid::changeNoteVelocity (PianoGridNote* n, float velocity)
{
    if (n->isGlide)
        return;

    // The note keeps at least a trace of velocity, and the pattern stores what the note
    // shows: a velocity of 0 would never sound and would export as a note-off.
    const auto value = juce::jlimit (lowestVelocity, 1.0f, velocity);
    tellPatternAndLanes ([n, value] (PianoGridListener& l) { l.noteChangeVelocity (n->note, n->beat, n->length, value, n->id); });
    n->velocity = value;
    n->repaint();
}

void PianoGrid::changeNotePan (PianoGridNote* n, float pan)
{
    if (n->isGlide)
        return;

    tellPatternAndLanes ([n, pan] (PianoGridListener& l) { l.noteChangePan (n->note, n->beat, n->length, pan, n->id); });
    n->pan = juce::jlimit (0.0f, 1.0f, pan);
}

//==============================================================================
std::optional<PianoGrid::RowSpan> PianoGrid::drawnRow (int row) const
{
    // Rows whose top would lie higher than this are not shown (they sit under the header).
    constexpr int minimumTop = 12;

    if (firstRow >= numRows || row < firstRow || row >= numRows)
        return std::nullopt;

    // The lowest shown row sits on the bottom edge at full height. Each row above it is one pixel
    // shorter and lies rowHeight - 1 higher: with a grid height of 200 and a rowHeight of 20, the
    // tops are 180, 161 and 142.
    RowSpan span { getHeight() - rowHeight, rowHeight };

    if (span.top < minimumTop)
        return std::nullopt;

    for (int r = firstRow + 1; r <= row; ++r)
    {
        const int top = span.top - (rowHeight - 1);

        if (span.height + top < minimumTop)
            return std::nullopt;

        span = { top, rowHeight - 1 };
    }

    return span;
}

juce::Rectangle<int> PianoGrid::getNoteRect (const PianoGridNote* n, bool unsnapped) const
{
    // A note on a hidden row gets a one-pixel rectangle in the top left corner, where the opaque
    // header covers it.
    const auto span = drawnRow (n->note);

    if (! span)
        return { 0, 0, 1, 1 };

    const auto ppb = pixelsPerBeat();
    int x = juce::roundToInt (n->beat * ppb);
    int w = juce::roundToInt (juce::jmax (n->length, 1.0f / 16.0f) * ppb);

    // Snapping cuts start and length down to whole cells. With 320-pixel bars of 4 beats and 16
    // cells, beat 1.3 lies in cell 5 and starts at pixel 100, and a length of 0.6 becomes 2 cells
    // or 40 pixels.
    if (! unsnapped && snapCellsPerBar != 0)
    {
        const auto cellBeats = beatsPerSnapCell();
        const auto cellWidth = snapCellWidth();
        x = juce::roundToInt (std::floor (n->beat / cellBeats) * cellWidth);
        w = juce::roundToInt (std::floor (n->length / cellBeats) * cellWidth);
    }

    return { x, span->top + 2, w, span->height };
}

void PianoGrid::placeNote (PianoGridNote& n, bool unsnapped)
{
    n.setBounds (getNoteRect (&n, unsnapped));
}

int PianoGrid::xOfNoteHolding (int row, float beat) const
{
    // Searches from the end of the array, so that where notes overlap the last added wins. A beat
    // exactly on a note's end still counts as held.
    for (int i = items.size(); --i >= 0;)
    {
        auto* n = noteAt (i);

        if (n->note == row && n->beat <= beat && beat <= n->beat + n->length)
            return drawnRow (row) ? getNoteRect (n, true).getX() : 0;
    }

    return 0;
}

int PianoGrid::highestDropRow() const
{
    const auto lastRow = juce::jmin (numRows, firstRow + hitTestRows) - 1;
    int row = juce::jlimit (0, juce::jmax (0, numRows - 1), firstRow);

    while (row < lastRow && drawnRow (row + 1))
        ++row;

    return row;
}

float PianoGrid::snappedBeat (float x) const noexcept
{
    if (snapCellsPerBar == 0)
        return x / pixelsPerBeat();

    // At 20 pixels and 0.25 beats per cell, x = 50 falls in cell 2 and gives beat 0.5.
    return std::floor (x / snapCellWidth()) * beatsPerSnapCell();
}

// The beat is set even when no row is hit; the row then keeps the caller's value, clamped to the
// valid range. Neighbouring bands overlap slightly at their edges, and the search stops at the
// first match, so a shared pixel goes to the lower row.
bool PianoGrid::getRowsColsByMousePosition (int x, int y, int& row, float& beat) const
{
    beat = juce::jlimit (0.0f, (float) gridLengthInBeats(), snappedBeat ((float) x));

    int top = getHeight() - rowHeight;
    bool found = y >= top && y <= top + rowHeight;

    if (found)
        row = firstRow;

    for (int r = firstRow + 1; ! found && r < firstRow + hitTestRows; ++r)
    {
        const int height = r % 12 == 0 ? rowHeight - 1 : rowHeight;
        top -= height - 1;

        if (y >= top && y <= top + height)
        {
            row = r;
            found = true;
        }
    }

    row = juce::jlimit (0, juce::jmax (0, numRows - 1), row);
    return found;
}

//==============================================================================
PianoGridNote* PianoGrid::drawNote (float beat, bool unsnapped)
{
    auto* n = new PianoGridNote (this);
    n->note = drawRow;
    n->beat = beat;
    n->length = defaultNoteLength;
    n->velocity = 1.0f;
    placeNote (*n, unsnapped);
    addNote (n);
    n->toFront (false);
    return n;
}

bool PianoGrid::hasStepAt (int row, float beat) const noexcept
{
    // A step is drawn in the cell its start falls in; a hair of tolerance keeps a start
    // summed from cell widths in its own cell.
    const auto cell = beatsPerSnapCell();
    // With cells of 0.25 beats the window for beat 0.5 runs from 0.49975 to 0.74975, so a step at
    // 0.75 belongs to the next cell.
    const auto tolerance = cell * 0.001f;

    for (auto* item : items)
        if (auto* n = static_cast<PianoGridNote*> (item);
            n->note == row && n->beat > beat - tolerance && n->beat < beat + cell - tolerance)
            return true;

    return false;
}

bool PianoGrid::isDrawingGesture (const juce::MouseEvent& e) const noexcept
{
    return ! selectMode && e.mods.isLeftButtonDown() && ! e.mods.isCommandDown();
}

void PianoGrid::mouseDown (const juce::MouseEvent& e)
{
    if (isDrawingGesture (e))
    {
        // A press outside the rows creates no note, so mouseDrag finds no drawingNote and does
        // nothing.
        if (getRowsColsByMousePosition (e.x, e.y, drawRow, drawBeat))
        {
            drawingNote = drawNote (drawBeat, true);
            lastPaintedBeat = drawBeat;
        }

        return;
    }

    MidiGrid::mouseDown (e);
}

void PianoGrid::mouseDrag (const juce::MouseEvent& e)
{
    if (isDrawingGesture (e))
    {
        if (drawingNote == nullptr)
            return;

        int row = drawRow;
        float beat = 0.0f;

        if (! getRowsColsByMousePosition (e.x, e.y, row, beat))
            return;

        if (! stepMode)
        {
            // With snap on, the beat arrives as a cell start, so the length grows in whole cells:
            // from beat 1 to a pointer at 2.3, cells of 0.25 beats give 1.25. Moving back to the
            // start or left of it keeps the last length.
            if (beat > drawBeat && beat - drawBeat != drawingNote->length)
            {
                drawingNote->length = beat - drawBeat;
                placeNote (*drawingNote, false);
            }

            return;
        }

        // The cell arithmetic below and hasStepAt need a cell count above zero, so without snap a
        // stroke leaves just the step made by the press.
        if (snapCellsPerBar == 0)
            return;

        const auto cellsPerBeat = (float) snapCellsPerBar / (float) beatsPerBar;
        const auto cell = std::floor (beat * cellsPerBeat) / cellsPerBeat;

        // A cell painted already, in this stroke or before it, keeps its one step: a
        // second one there would sound the hit twice.
        if (cell > drawBeat && cell != lastPaintedBeat && ! hasStepAt (drawRow, cell))
            drawNote (cell, false);

        lastPaintedBeat = cell;
        return;
    }

    MidiGrid::mouseDrag (e);
}

void PianoGrid::mouseUp (const juce::MouseEvent& e)
{
    // JUCE still reports the released button in the modifiers of a mouseUp event, so the gesture
    // test holds here.
    if (isDrawingGesture (e) && drawingNote != nullptr)
    {
        auto* n = drawingNote;
        const auto minimum = minimumNoteLength();
        // The length is capped at the grid's end: in an 8-beat grid a note at beat 7.5 has room
        // for 0.5. The jmax keeps the upper limit from falling below the minimum, as jlimit
        // requires. The result also becomes the starting length of the next note drawn.
        const auto room = juce::jmax (minimum, (float) gridLengthInBeats() - n->beat);
        const auto length = juce::jlimit (minimum, room, n->length);

        defaultNoteLength = length;
        n->length = length;

        tellPatternAndLanes ([n, length] (PianoGridListener& l) { l.noteResized (n->note, n->beat, length, n->id); });

        drawRow = -1;
        drawBeat = -1.0f;
        drawingNote = nullptr;
        lastPaintedBeat = 0.0f;
    }

    endLasso();
}

//==============================================================================
void PianoGrid::setIndicatorPosition (float position)
{
    const auto newX = juce::roundToInt ((float) getWidth() * position);

    // A mark that did not move draws nothing (the timer sets it on every tick).
    if (newX == indicatorX && newX == previousIndicatorX)
        return;

    indicatorX = newX;

    if (stepMode)
    {
        for (auto* item : items)
        {
            // A step lights while the playhead's first two pixels overlap it, and is repainted
            // just when that changes.
            const auto lit = item->getX() < indicatorX + 2 && indicatorX < item->getRight() && item->getWidth() > 0;

            if (lit != item->isLit)
            {
                item->isLit = lit;
                item->repaint();
            }
        }
    }

    // Covers both the old and the new mark: a move from 100 to 110 repaints 100 to 114, the mark
    // being 3 pixels wide. A jump back to the start repaints the whole span between.
    const auto left = juce::jmin (previousIndicatorX, indicatorX);
    const auto right = juce::jmax (previousIndicatorX, indicatorX) + 4;
    const auto top = headerHeight();
    const auto strip = juce::Rectangle<int> (left, top, right - left, getHeight() - top).getIntersection (getLocalBounds());

    if (! strip.isEmpty())
        repaint (strip);

    previousIndicatorX = indicatorX;
}

void PianoGrid::resized()
{
    for (int i = items.size(); --i >= 0;)
        placeNote (*noteAt (i), true);

    layOutHeaderAndIndicator();
    repaint();
}

void PianoGrid::paintOverChildren (juce::Graphics& g)
{
    // This runs after the child notes are painted, so the playhead lies on top of them.
    const auto top = headerHeight();
    g.setColour (juce::Colour (0xff73e6cd));
    g.fillRect (indicatorX, top, 3, getHeight() - top);
}

const juce::Font& PianoGrid::noteLabelFont()
{
    if (labelFontLook != &getLookAndFeel())
    {
        labelFontLook = &getLookAndFeel();
        labelFont = corvane::fonts::make (22.0f);
    }

    return labelFont;
}

void PianoGrid::paint (juce::Graphics& g)
{
    noteLabelFont();

    // Each pixel is filled once: the rows cover the grid below the highest row painted,
    // the background only what lies above it.
    if (stepMode)
        paintSteps (g);
    else if (getHeight() >= rowHeight)
        paintRows (g);
    else
        g.fillAll (juce::Colours::black.withBrightness (0.08f));

    paintBarLines (g);
}

void PianoGrid::paintSteps (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    const auto shadeA = findColour (MorvekLookAndFeel::gridRowColourId);
    const auto shadeB = findColour (MorvekLookAndFeel::gridAlternateRowColourId);
    const int cellsPerBeat = juce::jmax (1, snapCellsPerBar / juce::jmax (1, beatsPerBar));
    const float cellWidth = snapCellsPerBar != 0 ? snapCellWidth() : pixelsPerBeat();
    const float width = (float) getWidth();

    forEachPaintedRow (numRows - 1, [&] (int, int top, int height)
    {
        float x = 0.0f;

        for (int beat = 0; beat < gridLengthInBeats() && x <= width; ++beat)
        {
            g.setColour (beat % 2 == 0 ? shadeA : shadeB);

            for (int c = 0; c < cellsPerBeat; ++c)
            {
                // Each cell is drawn one pixel in from its sides, letting the black background
                // show through as grid lines; jmax avoids negative sizes when cells are tiny.
                g.fillRect (x + 1.0f, (float) top + 1.0f, juce::jmax (cellWidth - 2.0f, 0.0f), (float) juce::jmax (height - 2, 0));
                x += cellWidth;
            }
        }
    });

    const auto tail = (float) (gridLengthInBeats() - stepPatternBeats);

    if (tail > 0.0f)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
        g.fillRect ((float) stepPatternBeats * pixelsPerBeat(), 20.0f, tail * pixelsPerBeat(), (float) getHeight() - 20.0f);
    }
}

void PianoGrid::paintRows (juce::Graphics& g)
{
    const auto blackRow = findColour (MorvekLookAndFeel::gridRowColourId);
    const auto whiteRow = findColour (MorvekLookAndFeel::gridAlternateRowColourId);
    const auto separator = findColour (MorvekLookAndFeel::gridKeysColourId).brighter (1.0f).darker (0.1f);
    const int width = getWidth();
    // Starts at the full height, so that if no row is painted the background fill below covers the
    // whole grid.
    int highestTop = getHeight();

    g.setFont (corvane::fonts::make (24.0f));

    forEachPaintedRow (firstRow + hitTestRows, [&] (int row, int top, int height)
    {
        const auto band = row % 12;

        if (patternBlockMode)
        {
            g.setColour (band >= 4 && band <= 7 ? whiteRow : blackRow);
            g.fillRect (0, top + 1, width, height);
            g.setColour (juce::Colour (0xffb9bbbe));
            g.drawText (rowNames[band], 16, top + 1, 100, height - 1, juce::Justification::centredLeft, false);
        }
        else
        {
            g.setColour (isBlackKey (row) ? blackRow : whiteRow);
            g.fillRect (0, top + 1, width, height);
        }

        g.setColour (separator);
        g.drawRect (0, top + 1, width, 2, 2);
        highestTop = top;
    });

    g.setColour (juce::Colours::black.withBrightness (0.08f));
    // Rows are filled from top + 1 down, so the background ends there and the two meet without a
    // gap.
    g.fillRect (0, 0, width, highestTop + 1);
}
