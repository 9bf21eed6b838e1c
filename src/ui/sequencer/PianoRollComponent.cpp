/*
 * Runs a note editor page: it shows one of the attached patterns in a scrolling, zooming grid and
 * keeps the keyboard strip and value lanes in line with it. The pattern is the source of what is
 * shown: a reported change, a switch, a paste or a zoom ends in updatePianoRollWithNotes(), which
 * refills the grid from a copy of the notes. Scrolling goes through scrollBarMoved(), while
 * resized() derives row height, bar width and scroll offset from the page size and zoom. Patterns
 * and keyboard arrive after construction, so the code also has to run without them.
 */
#include "ui/sequencer/PianoRollComponent.h"
#include "corvane_lib/gui/Fonts.h"

#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/PluginProcessor.h"

namespace
{
constexpr int headerY = 18, headerHeight = 50;
constexpr int gridTop = 78;
constexpr int scrollBarWidth = 30;

// Combo box ids start at 1 because JUCE keeps 0 for "nothing selected".
enum ZoomId { zoom25 = 1, zoom50 = 2, zoom100 = 3 };
}

// Each entry holds the combo box id, its text and the cells per beat, where 0 means no snapping.
// applySnap() looks entries up by id, so ids must stay unique and non-zero.
const std::array<PianoRollComponent::SnapChoice, 9> PianoRollComponent::snapChoices { {
    { 1, "None", 0 }, { 2, "1/16", 16 }, { 3, "1/8", 8 }, { 4, "1/6", 6 }, { 5, "1/5", 5 },
    { 6, "1/4", 4 }, { 7, "1/3", 3 }, { 8, "1/2", 2 }, { 9, "Beat", 1 },
} };

//==============================================================================
PianoRollWindow::PianoRollWindow()
{
    // An opaque component promises JUCE to fill its whole area, as nothing behind it is drawn.
    setOpaque (true);
    horizontalScrollBar.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xb2ac6852));
    horizontalScrollBar.setAutoHide (true);
    // Added hidden: applyZoom() shows it once the grid is wider than the window.
    addChildComponent (horizontalScrollBar);
}

void PianoRollWindow::resized()
{
    horizontalScrollBar.setBounds (0, 0, getWidth(), scrollBarHeight);
}

//==============================================================================
PianoRollComponent::PianoRollComponent (bool drum, bool bass, bool panLane_)
    : drumMode (drum), bassMode (bass), panLaneEnabled (panLane_)
{
    // The lanes mirror the grid; in the drum editor they follow one row (one drum lane).
    for (PianoGridLane* lane : { static_cast<PianoGridLane*> (&velocityLane), static_cast<PianoGridLane*> (&panLane) })
    {
        lane->grid = &grid;
        lane->singleRowMode = drumMode;
        // Both lanes become children, but resized() gives the pan lane its bounds only when
        // panLaneEnabled is set.
        gridWindow.addAndMakeVisible (*lane);
    }

    grid.laneListeners.add (&velocityLane);

    // Without this registration the pan lane would hear none of the grid's edits.
    if (panLaneEnabled)
        grid.laneListeners.add (&panLane);

    gridWindow.addAndMakeVisible (grid);
    gridWindow.scrollBarHeight = drumMode ? 20 : 30;
    gridWindow.horizontalScrollBar.addListener (this);
    // The grid was added after the scroll bar and would cover it, as both start at the window's
    // top edge. The false keeps keyboard focus where it is.
    gridWindow.horizontalScrollBar.toFront (false);
    addAndMakeVisible (gridWindow);

    if (drumMode)
    {
        bounceButton.setButtonText ("Bounce to Wav...");
        bounceButton.setClickingTogglesState (false);
        bounceButton.addListener (this);
        addAndMakeVisible (bounceButton);
    }

    grid.stepMode = drumMode;
    // The row count for the melodic editor; drum mode replaces it with 10 further down.
    grid.numRows = 138;
    grid.firstRow = juce::jlimit (0, 138, grid.firstRow);

    for (auto* label : { &patternLabel, &beatsLabel, &snapLabel, &zoomLabel })
        label->setFont (corvane::fonts::make (25.0f));

    addAndMakeVisible (patternLabel);

    for (int i = 0; i < 4; ++i)
    {
        auto& b = patternButtons[(size_t) i];
        b.setButtonText (juce::String (i + 1));
        b.setRadioGroupId (4);
        b.addListener (this);
        addAndMakeVisible (b);
    }

    patternButtons[0].setToggleState (true, juce::dontSendNotification);

    copyButton.setButtonText ("Copy");
    pasteButton.setButtonText ("Paste");

    for (auto* b : { &copyButton, &pasteButton })
    {
        b->setClickingTogglesState (false);
        b->addListener (this);
        addAndMakeVisible (b);
    }

    // A starting value only: the snap box's asynchronous notification below replaces it through
    // applySnap(). With 4 beats per bar this is 16 cells, and the melodic editor's "1/2" then
    // makes it 8.
    grid.snapCellsPerBar = grid.beatsPerBar * 4;

    if (drumMode)
    {
        grid.numBars = 4;
        // A quarter of a beat, the same length applySnap() derives from the drum editor's initial
        // "1/4".
        grid.defaultNoteLength = 0.25f;
        grid.numRows = 10;
        grid.firstRow = 0;
    }
    else
    {
        grid.numBars = 8;
        verticalScrollBar.addListener (this);
        // The range start is the grid's first row. With limits of 24 to 139 and a range 36 wide,
        // the start can run from 24 to 103, and it begins at 60.
        verticalScrollBar.setRangeLimits (24.0, 139.0);
        verticalScrollBar.setCurrentRange (60.0, 36.0);
        // JUCE subtracts step times wheel movement from the range start, so a negative step makes
        // wheel-up go to higher rows.
        verticalScrollBar.setSingleStepSize (-1.0);
        verticalScrollBar.setAutoHide (true);
        addAndMakeVisible (verticalScrollBar);
    }

    grid.setSize (grid.numBars * grid.barWidth, grid.getHeight());

    addAndMakeVisible (snapLabel);
    addAndMakeVisible (snapBox);
    snapBox.addListener (this);

    // The drum editor leaves out "None": its step length is 1 / cellsPerBeat, which has no value
    // for 0 cells.
    for (const auto& choice : snapChoices)
        if (! (drumMode && choice.cellsPerBeat == 0))
            snapBox.addItem (choice.text, choice.id);

    snapBox.setText (drumMode ? "1/4" : "1/2", juce::sendNotificationAsync);

    // Brings the grid's wheel events to mouseWheelMove(). The false leaves out events from the
    // grid's children, and the destructor has to undo the registration.
    grid.addMouseListener (this, false);

    addAndMakeVisible (beatsLabel);
    beatsControl.boxed = true;
    beatsControl.setVelocityModeParameters (2.0, 1, 0.05, false);
    beatsControl.addListener (this);
    // Both this callback and sliderValueChanged() lead to showPatternLength(), which returns early
    // when the length is already shown, so a double report does no harm.
    beatsControl.onValueShown = [this] { showPatternLength(); };
    addAndMakeVisible (beatsControl);

    clearAllButton.setButtonText ("Clear All Notes");
    clearSelectedButton.setButtonText ("Clear Selected");
    selectNotesButton.setButtonText ("Select Notes");
    glideButton.setButtonText ("Pitch Slide Note");
    clearAllButton.setClickingTogglesState (false);
    clearSelectedButton.setClickingTogglesState (false);

    for (auto* b : { &clearAllButton, &clearSelectedButton, &selectNotesButton, &glideButton })
    {
        b->addListener (this);
        addChildComponent (b);
        b->setVisible (b != &glideButton || bassMode);
    }

    zoomBox.addItem ("25%", zoom25);
    zoomBox.addItem ("50%", zoom50);
    zoomBox.addItem ("100%", zoom100);
    // Set silently and before the listener is added, so the constructor never runs applyZoom()
    // with its layout and refill.
    zoomBox.setText ("100%", juce::dontSendNotification);
    addChildComponent (zoomBox);
    addChildComponent (zoomLabel);
    zoomBox.addListener (this);

    midiButton.setButtonText ("Drag Midi");
    midiButton.setClickingTogglesState (false);
    midiButton.setTooltip ("Drag out of Quarn to export as a midi file.");
    midiButton.addListener (this);
    addChildComponent (midiButton);

    // The casts give the list one element type, without which the range-for could not deduce it
    // from buttons of different classes.
    for (juce::Button* b : { static_cast<juce::Button*> (&bounceButton), static_cast<juce::Button*> (&midiButton),
                             static_cast<juce::Button*> (&copyButton), static_cast<juce::Button*> (&pasteButton),
                             static_cast<juce::Button*> (&clearAllButton), static_cast<juce::Button*> (&clearSelectedButton),
                             static_cast<juce::Button*> (&selectNotesButton), static_cast<juce::Button*> (&glideButton) })
        b->getProperties().set ("ShowLine", true);

    for (auto& b : patternButtons)
        b.getProperties().set ("ShowLine", true);
}

// Leaves the listener lists of the grid and the attached patterns; a pattern that still had the
// page registered would call a destroyed object. Empty slots are null and are skipped.
PianoRollComponent::~PianoRollComponent()
{
    grid.removeMouseListener (this);

    for (auto* pattern : sequenceData)
    {
        if (pattern != nullptr)
        {
            pattern->removeListener (this);
            pattern->removeRecordListener (this);
        }
    }
}

//==============================================================================
void PianoRollComponent::createMidiKeyboardAndSetState (juce::MidiKeyboardState& state, bool fixedVelocity)
{
    // The method can be called again: the old strip leaves the page before the assignment below
    // deletes it.
    if (keyboard != nullptr)
        removeChildComponent (keyboard.get());

    keyboard = std::make_unique<Keys> (state, juce::KeyboardComponentBase::verticalKeyboardFacingRight);
    keyboard->keyCount = 127;
    // Must be set before resized() runs below, which reserves 80 pixels for the strip only when
    // this is true.
    hasKeyboard = true;

    auto& keys = keyboard->keyboard;
    keys.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xff23242c));
    keys.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colours::grey);
    keys.setColour (juce::MidiKeyboardComponent::textLabelColourId, juce::Colours::white);

    // The page's scroll bar moves the keys with the grid's rows. The keyboard's own
    // scroll buttons would move the keys alone, out of line with the rows: they shrink
    // to a pixel (switching them off would stop the keyboard scrolling at all).
    keys.setScrollButtonWidth (1);

    // The false stops the keyboard from taking velocity from where on the key the mouse lands, so
    // each click plays at 1.0.
    if (fixedVelocity)
        keys.setVelocity (1.0f, false);

    addAndMakeVisible (*keyboard);
    // Layout comes first, since it sets the key width and the strip's bounds; then the keys scroll
    // to the grid's first row, clamped because the row may lie outside the keyboard's range.
    resized();
    keys.setLowestVisibleKey (juce::jlimit (keys.getRangeStart(), keys.getRangeEnd(), grid.firstRow));
}

// Puts a pattern in a slot, or empties the slot when given null, then refreshes the grid. The slot
// must be a valid index of sequenceData. The listener checks keep a pattern that is attached twice
// from being registered twice, which matters when the same one is set again.
void PianoRollComponent::attachPattern (int slot, SequenceData* pattern)
{
    sequenceData[(size_t) slot] = pattern;

    if (pattern != nullptr)
    {
        if (! pattern->hasListener (this))
            pattern->addListener (this);

        if (! pattern->hasRecordListener (this))
            pattern->addRecordListener (this);
    }

    updatePianoRollWithNotes();
}

// Rebuilds the whole view from the selected pattern. With no pattern selected it returns at once
// and leaves the grid and the drag buttons as they were.
void PianoRollComponent::updatePianoRollWithNotes()
{
    auto* pattern = getSelectedPattern();

    if (pattern == nullptr)
        return;

    // Copied before the grid is emptied, so the refill below works from a fixed set of notes.
    const auto notes = pattern->makeCopyOfNoteArray();
    const auto name = processor != nullptr ? processor->state.presetName : juce::String();
    const auto n = juce::String (selectedPattern + 1);

    // For a preset called "Pad" and selectedPattern 0 this gives "Pad Slice 1.mid". The drum and
    // bass page buttons are optional and export the same pattern under their own names.
    midiButton.fileName = name + " Slice " + n + ".mid";
    midiButton.pattern = pattern;

    if (drumPageMidiButton != nullptr)
    {
        drumPageMidiButton->fileName = name + " Drum " + n + ".mid";
        drumPageMidiButton->pattern = pattern;
    }

    if (bassPageMidiButton != nullptr)
    {
        bassPageMidiButton->fileName = name + " Bass " + n + ".mid";
        bassPageMidiButton->pattern = pattern;
    }

    grid.removeAllNotes (false);

    for (const auto& note : notes)
        grid.addNote (note.note, note.start, note.length, note.velocity, note.glide, note.pan, note.id);

    // Comes after the refill because the lanes rebuild their bars from the notes the grid holds.
    velocityLane.updateVelocities (laneRow);

    if (panLaneEnabled)
        panLane.updatePanning (laneRow);
}

// Removes one row's notes by way of the selection, so whatever the user had selected is dropped.
// Selecting first and removing afterwards keeps the item array unchanged while the loop walks it.
void PianoRollComponent::clearStepsForNote (int row)
{
    grid.selectedItems.deselectAll();

    for (int i = 0; i < grid.items.size(); ++i)
        if (grid.noteAt (i)->note == row)
            grid.selectedItems.addToSelection (grid.items[i]);

    grid.removeSelectedNotes();
}

// The index is stored before the refill, which uses it to name the midi files. The listener is
// told last, when the grid already shows the new pattern.
void PianoRollComponent::selectPattern (int index)
{
    selectedPattern = index;
    grid.currentPattern = index;
    updatePianoRollWithNotes();

    if (patternChangeListener != nullptr)
        patternChangeListener->patternChanged (index, this);
}

// The parameter is not examined: any report causes a full refill.
void PianoRollComponent::parametersChanged (corvane::GenericParameter*)
{
    updatePianoRollWithNotes();
}

// Adds the single note under its existing id instead of refilling the grid for each recorded note.
void PianoRollComponent::recordedNoteAdded (const Note& n)
{
    grid.addNote (n.note, n.start, n.length, n.velocity, n.glide, n.pan, n.id);
}

//==============================================================================
void PianoRollComponent::buttonStateChanged (juce::Button* b)
{
    // The pattern buttons change state on mouse-down: the switch happens on the press.
    // A press on an unselected button reports twice while down (the press, then the
    // toggle turning on); only the report with the toggle on switches.
    for (int i = 0; i < 4; ++i)
        if (b == &patternButtons[(size_t) i] && b->getState() == juce::Button::buttonDown && b->getToggleState())
            selectPattern (i);
}

// Select Notes and Pitch Slide are modes, so their toggle state is copied to the grid. Clear,
// Copy, Paste and Bounce do not toggle and act once per click.
void PianoRollComponent::buttonClicked (juce::Button* b)
{
    if (b == &clearAllButton)
    {
        grid.removeAllNotes (true);
    }
    else if (b == &selectNotesButton)
    {
        grid.selectMode = selectNotesButton.getToggleState();
    }
    else if (b == &clearSelectedButton)
    {
        grid.removeSelectedNotes();
    }
    else if (b == &glideButton)
    {
        grid.glideMode = glideButton.getToggleState();
    }
    else if (b == &copyButton)
    {
        if (auto* pattern = getSelectedPattern())
            clipboard = pattern->makeCopyOfNoteArray();
    }
    else if (b == &pasteButton)
    {
        auto* pattern = getSelectedPattern();

        // An empty clipboard must stop here, so that Paste without a Copy leaves the pattern's
        // notes alone.
        if (pattern == nullptr || clipboard.isEmpty())
            return;

        // The notes go into the pattern first and the grid is then refilled from it, so both hold
        // the same notes.
        pattern->pasteFromNoteArray (clipboard);
        updatePianoRollWithNotes();

        if (patternChangeListener != nullptr)
            patternChangeListener->patternChanged (selectedPattern, this);

        // One Copy allows one Paste.
        clipboard.clear();
    }
    else if (b == &bounceButton)
    {
        if (processor != nullptr && ! bassMode)
            processor->bounceDrumSequencer();
    }
}

void PianoRollComponent::sliderValueChanged (juce::Slider* s)
{
    if (s == &beatsControl)
        showPatternLength();
}

// Rounds the slider to whole beats, so 6.6 becomes 7, and keeps numBeats and stepPatternBeats
// equal.
void PianoRollComponent::showPatternLength()
{
    const auto beats = juce::roundToInt (beatsControl.getValue());

    if (beats == grid.numBeats && beats == grid.stepPatternBeats)
        return;

    grid.numBeats = grid.stepPatternBeats = beats;
    grid.repaint();

    for (auto* item : grid.items)
        item->repaint();
}

void PianoRollComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == &snapBox)
        applySnap (snapBox.getSelectedId());
    else if (box == &zoomBox)
        applyZoom (zoomBox.getSelectedId());
}

// Turns a choice into cells per bar: with 4 beats per bar, "1/3" gives 4 × 3 = 12 cells and, in
// step mode, a default note length of a third of a beat. "None" gives 0 cells and keeps the note
// length. An unknown id changes nothing.
void PianoRollComponent::applySnap (int id)
{
    for (const auto& choice : snapChoices)
    {
        if (choice.id != id)
            continue;

        grid.snapCellsPerBar = (int) ((float) grid.beatsPerBar * (float) choice.cellsPerBeat);

        if (grid.stepMode && choice.cellsPerBeat > 0)
            grid.defaultNoteLength = 1.0f / (float) choice.cellsPerBeat;

        grid.repaint();
        return;
    }
}

// The factor is the grid's width relative to the window, so a smaller percentage gives a larger
// one: at 25% the grid is four windows wide. An id outside the three choices leaves the zoom
// alone.
void PianoRollComponent::applyZoom (int id)
{
    switch (id)
    {
        case zoom25:  zoomFactor = 4.0f; break;
        case zoom50:  zoomFactor = 2.0f; break;
        case zoom100: zoomFactor = 1.0f; break;
        default: return;
    }

    gridWindow.horizontalScrollBar.setVisible (zoomFactor > 1.0f);
    // The layout must come before the refill, as it sets the bar width that belongs to the new
    // zoom.
    resized();
    updatePianoRollWithNotes();
    velocityLane.updateVelocities (laneRow);
    panLane.updatePanning (laneRow);
}

//==============================================================================
void PianoRollComponent::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    if (bar == &gridWindow.horizontalScrollBar)
    {
        // A range start of 300 puts the content at x −300. Grid and lanes take the same offset,
        // which keeps each bar under its note.
        scrollOffsetX = (int) -newRangeStart;
        grid.setTopLeftPosition (scrollOffsetX, 0);
        velocityLane.setTopLeftPosition (scrollOffsetX, velocityLane.getY());
        panLane.setTopLeftPosition (scrollOffsetX, panLane.getY());
        grid.repaint();
    }
    else if (bar == &verticalScrollBar)
    {
        grid.firstRow = juce::jlimit (0, grid.numRows, juce::roundToInt (newRangeStart));

        if (keyboard != nullptr)
        {
            auto& keys = keyboard->keyboard;
            // Clamped apart from the grid's row, since the keyboard has its own key range.
            const auto lowest = juce::jlimit (keys.getRangeStart(), keys.getRangeEnd(), juce::roundToInt (newRangeStart));

            if (lowest != keys.getLowestVisibleKey())
                keys.setLowestVisibleKey (lowest);
        }

        // Called by hand: vertical scrolling leaves the grid's size unchanged, so JUCE would not
        // call it.
        grid.resized();
        grid.repaint();
    }
}

// Scrolls the melodic editor so the selected pattern's notes come into view, and does nothing if
// they already are. The drum editor and empty patterns are left alone.
void PianoRollComponent::showSelectedPatternsNotes()
{
    auto* pattern = getSelectedPattern();

    if (drumMode || pattern == nullptr)
        return;

    const auto notes = pattern->makeCopyOfNoteArray();

    if (notes.isEmpty())
        return;

    int lowest = notes.getFirst().note, highest = lowest;

    for (const auto& n : notes)
    {
        lowest = juce::jmin (lowest, n.note);
        highest = juce::jmax (highest, n.note);
    }

    // The rows the grid draws: the scroll bar's range spans more rows than are shown.
    auto& bar = verticalScrollBar;
    const auto rows = (double) PianoGrid::hitTestRows;

    // Start plus rows is the first row past the view, hence the strict comparison for the highest
    // note.
    if (lowest >= bar.getCurrentRangeStart() && highest < bar.getCurrentRangeStart() + rows)
        return;

    // Centres the notes if they fit, and otherwise starts at the lowest. If 20 rows were drawn,
    // notes 40 to 50 would give floor(45.5 − 10) = 35; notes 30 to 70 would give 40, which the
    // minimum below lowers to 30.
    const auto centred = std::floor ((lowest + highest + 1) / 2.0 - rows / 2.0);
    bar.setCurrentRangeStart (juce::jmin ((double) lowest, centred), juce::dontSendNotification);
    // The keys and the rows follow at once, not on the scroll bar's next asynchronous call.
    scrollBarMoved (&bar, bar.getCurrentRangeStart());
}

void PianoRollComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The page hears the wheel as the grid's mouse listener; the wheel over the page
    // itself, or passed up from a child, is not for the rows.
    if (e.eventComponent != &grid || drumMode)
        return;

    // The scroll bar applies its own step and limits, then reports back through scrollBarMoved(),
    // which moves rows and keys together.
    verticalScrollBar.mouseWheelMove (e.getEventRelativeTo (&verticalScrollBar), wheel);
}

void PianoRollComponent::paint (juce::Graphics& g)
{
    if (! showBackground)
        return;

    // Redraws just the clipped area, with equal source and target rectangles, so the image is
    // neither scaled nor shifted.
    const auto clip = g.getClipBounds();
    g.drawImage (backgroundImage, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(),
                 clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight());
    g.setColour (findColour (MorvekLookAndFeel::pagePanelColourId));
    g.fillRect (6, 19, getWidth() - 12, 48);
}

void PianoRollComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    const int s = zoomControlsShown ? 160 : 0;
    const int b = showBackground ? 12 : 0;
    const int rulerHeight = grid.headerHeight();
    keyboardWidth = hasKeyboard ? 80 : 0;
    // The lane gives up the bottom margin, so the grid's height is H − 178 with or without the
    // background: 78 + 12 + 88 or 78 + 0 + 100.
    laneHeight = 100 - b;

    // Header controls: { control, x, width }, all at y 18, 50 high.
    const int left = keyboardWidth + s;
    // The first group is placed from the left, after the keyboard and zoom controls; with both
    // shown, left is 240 and the snap box sits at 380. The rest is measured from the right edge.
    // Bounce and Pitch Slide overlap there, but one belongs to drum mode and the other to bass
    // mode.
    const std::pair<juce::Component*, std::pair<int, int>> header[] = {
        { &zoomLabel,           { 8, 60 } },
        { &zoomBox,             { 68, 80 } },
        { &snapLabel,           { left, 140 } },
        { &snapBox,             { left + 140, 80 } },
        { &beatsLabel,          { left + 230, 80 } },
        { &beatsControl,        { left + 310, 80 } },
        { &midiButton,          { left + 450, 140 } },
        { &patternLabel,        { W - 1320, 120 } },
        { &patternButtons[0],   { W - 1220, 50 } },
        { &patternButtons[1],   { W - 1170, 50 } },
        { &patternButtons[2],   { W - 1120, 50 } },
        { &patternButtons[3],   { W - 1070, 50 } },
        { &copyButton,          { W - 1010, 80 } },
        { &pasteButton,         { W - 928, 80 } },
        { &bounceButton,        { W - 820, 190 } },
        { &glideButton,         { W - 685, 170 } },
        { &selectNotesButton,   { W - 505, 140 } },
        { &clearSelectedButton, { W - 360, 160 } },
        { &clearAllButton,      { W - 190, 160 } },
    };

    for (const auto& [control, place] : header)
        control->setBounds (place.first, headerY, place.second, headerHeight);

    const int visibleRows = drumMode ? 10 : PianoGrid::hitTestRows;
    // The extra pixel makes up for the integer division, so the rows cover the space instead of
    // falling short. In drum mode 497 free pixels give 49 + 1 = 50 per row, 500 in all.
    grid.rowHeight = (H - laneHeight - rulerHeight - 73) / visibleRows + 1;

    const int windowWidth = W - keyboardWidth - scrollBarWidth;
    auto& hbar = gridWindow.horizontalScrollBar;
    // Saved first because new limits can move the current range. Restoring it clamps it again: in
    // a 1000 pixel window at 25% the start can reach 3000, and back at 100% it falls to 0. The
    // updates are silent since this method places everything itself from the clamped start.
    const auto start = hbar.getCurrentRangeStart();
    hbar.setRangeLimits (0.0, juce::jmax (0.0, (double) windowWidth * zoomFactor), juce::dontSendNotification);
    hbar.setCurrentRange (start, juce::jmax (0.0, (double) windowWidth), juce::dontSendNotification);
    scrollOffsetX = (int) -hbar.getCurrentRangeStart();

    gridWindow.setBounds (keyboardWidth, gridTop, windowWidth, H - gridTop - b);

    const int gridHeight = H - gridTop - b - laneHeight;
    // Divided as integers before zooming, so a bar is a whole number of pixels: 1003 pixels and 8
    // bars give 125, or 500 at 25%. The grid can therefore end a few pixels short of the window.
    grid.barWidth = (int) ((float) (windowWidth / grid.numBars) * zoomFactor);
    grid.setBounds (scrollOffsetX, 0, grid.numBars * grid.barWidth, gridHeight);

    const int sideY = drumMode ? 98 : 110;
    const int sideHeight = H - gridTop - b - rulerHeight - laneHeight;
    verticalScrollBar.setBounds (W - scrollBarWidth, sideY, scrollBarWidth, sideHeight);

    if (keyboard != nullptr)
    {
        // One key per grid row: the strip's own layout keeps the width the grid sets.
        const auto keyWidth = (float) (grid.rowHeight - 1);
        keyboard->keyWidthOverride = keyWidth;
        keyboard->setBounds (0, sideY, keyboardWidth, sideHeight);

        if (keyboard->keyboard.getKeyWidth() != keyWidth)
            keyboard->keyboard.setKeyWidth (keyWidth);
    }

    // Both lanes share this one strip below the grid, and it starts at the grid's scroll offset so
    // that a resize keeps them aligned.
    const juce::Rectangle<int> laneArea (scrollOffsetX, gridHeight, (int) ((float) (W - scrollBarWidth) * zoomFactor), laneHeight);
    velocityLane.setBounds (laneArea);

    if (panLaneEnabled)
        panLane.setBounds (laneArea);
}
