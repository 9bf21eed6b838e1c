#pragma once

#include "engine/PianoGridListener.h"
#include "ui/sequencer/MidiGrid.h"
#include "ui/sequencer/PianoGridNote.h"

/** The note grid of every pattern editor and of the playlist: rows stacked from the
    bottom, notes drawn with the mouse (one per press, or a run of steps in step mode),
    glide notes, and the playhead.

    Every edit goes to exactly one pattern, patternListeners[currentPattern], and then to
    the lanes (laneListeners). The grid never reads a pattern: its owner reloads it through
    addNote (int, ...), which tells the lanes only.

    Row geometry: row firstRow sits at the bottom with rowHeight pixels; every further row
    is rowHeight − 1 pixels high and sits on the one below. Hit testing gives rows that are
    multiples of 12 one pixel less, as the keyboard beside the grid does.

    Message thread only.
*/
class PianoGrid  : public MidiGrid,
                   public MidiGridListener,
                   public juce::FileDragAndDropTarget
{
public:
    PianoGrid();
    ~PianoGrid() override;

    //==============================================================================
    /** Loads one note from the pattern model: the pattern is not told, the lanes are. */
    void addNote (int note, float beat, float length, float velocity, bool glide, float pan, juce::int64 id);

    /** Adds a note made by the grid or its owner and tells the current pattern. */
    void addNote (PianoGridNote* note);

    void removeNote (PianoGridNote* note, bool deleteIt);
    void removeSelectedNotes();
    void removeAllNotes (bool tellListeners);

    /** Sets the note's velocity, held within lowestVelocity to 1, and tells the pattern
        and the lanes the value the note then has. */
    void changeNoteVelocity (PianoGridNote* note, float velocity);

    /** The quietest velocity an edit leaves a note with: it still sounds. */
    static constexpr float lowestVelocity = 0.05f;
    void changeNotePan (PianoGridNote* note, float pan);

    /** The note's rectangle in the grid; (0, 0, 1, 1) for a row not shown. With
        unsnapped false and snapping on, x and width are whole snap cells. */
    juce::Rectangle<int> getNoteRect (const PianoGridNote* note, bool unsnapped) const;

    /** Row and snapped beat under a point; false (row unchanged) outside the hit rows. */
    bool getRowsColsByMousePosition (int x, int y, int& row, float& beat) const;

    /** The highest row a note can be moved to: shown, and within the hit rows. */
    int highestDropRow() const;

    /** The beat at x, snapped to the start of its cell when snapping is on. */
    float snappedBeat (float x) const noexcept;

    /** Moves the playhead to position × the grid's width (negative: off the grid). */
    void setIndicatorPosition (float position);

    /** The pattern edits go to, or nullptr when the owner has not filled the list. */
    PianoGridListener* currentPatternListener() const noexcept;

    /** Every note, as PianoGridNote. */
    PianoGridNote* noteAt (int index) const noexcept      { return static_cast<PianoGridNote*> (items[index]); }
    PianoGridNote* findNote (juce::int64 noteId) const noexcept;

    /** The lanes' bar position: x of the last note on `row` whose span holds `beat`. */
    int xOfNoteHolding (int row, float beat) const;

    template <typename Fn>
    void tellLanes (Fn&& fn)                        { laneListeners.call (fn); }

    /** One edit told to the current pattern, then to every lane. */
    template <typename Fn>
    void tellPatternAndLanes (Fn&& fn)
    {
        if (auto* pattern = currentPatternListener())
            fn (*pattern);

        laneListeners.call (fn);
    }

    //==============================================================================
    void playingPositionChanged (float position) override      { setIndicatorPosition (position); }
    void playingPositionChangeStart (float position) override  { setIndicatorPosition (position); }
    void playingPositionChangeEnd (float position) override    { setIndicatorPosition (position); }

    bool isInterestedInFileDrag (const juce::StringArray&) override     { return false; }
    void filesDropped (const juce::StringArray&, int, int) override     {}

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    void mouseExit (const juce::MouseEvent&) override     { drawingNote = nullptr; }

    //==============================================================================
    int indicatorX = 0;
    int previousIndicatorX = 0;
    int currentPattern = 0;
    bool glideMode = false;
    int stepPatternBeats = 0;
    juce::StringArray rowNames;
    PianoGridNote* drawingNote = nullptr;
    int drawRow = -1;
    float drawBeat = -1.0f;
    float lastPaintedBeat = 0.0f;
    int numRows = 151;
    int firstRow = 0;
    int rowHeight = 24;
    juce::Array<PianoGridListener*> patternListeners;
    juce::ListenerList<PianoGridListener> laneListeners;

    /** The font of the notes' labels, as the grid's look-and-feel draws it. */
    const juce::Font& noteLabelFont();

    /** The note grid shows at most this many rows at once. */
    static constexpr int hitTestRows = 24;

private:
    struct RowSpan { int top, height; };

    // The label font is looked up once per look-and-feel: every note draws with it.
    juce::Font labelFont { 22.0f };
    const juce::LookAndFeel* labelFontLook = nullptr;

    /** Top and height of a row in the drawing geometry; nullopt when it is not shown. */
    std::optional<RowSpan> drawnRow (int row) const;
    void placeNote (PianoGridNote& note, bool unsnapped);
    /** A new note in drawRow at beat, with the default length and full velocity, added. */
    PianoGridNote* drawNote (float beat, bool unsnapped);
    bool isDrawingGesture (const juce::MouseEvent&) const noexcept;
    /** True when a note of `row` starts in the snap cell beginning at `beat`. */
    bool hasStepAt (int row, float beat) const noexcept;
    /** Calls fn (row, top, height) for the rows painted, from firstRow up to lastRow,
        while a row still reaches into the grid. */
    template <typename Fn>
    void forEachPaintedRow (int lastRow, Fn&& fn) const
    {
        int top = getHeight() - rowHeight, height = rowHeight;

        for (int row = firstRow; row <= lastRow; ++row)
        {
            if (row > firstRow)
            {
                const int newTop = top - (rowHeight - 1);

                if (height + newTop < 0)
                    return;

                top = newTop;
                height = rowHeight - 1;
            }

            fn (row, top, height);
        }
    }

    void paintSteps (juce::Graphics&);
    void paintRows (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoGrid)
};
