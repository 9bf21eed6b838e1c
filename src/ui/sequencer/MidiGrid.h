#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

#include "engine/MidiGridListener.h"

class MidiGrid;

/** One item of a note grid (a note or a pattern block); the piano grid's notes derive
    from it. Message thread only. */
class MidiGridItem  : public juce::Component
{
public:
    MidiGridItem() = default;

    virtual void startDragging (const juce::MouseEvent& e);
    virtual void continueDragging (const juce::MouseEvent& e);
    virtual void endDragging (const juce::MouseEvent& e);

    juce::int64 id = 0;         // note identifier shared with the pattern
    float beat = 0.0f;          // start in beats
    bool isLit = false;         // under the playhead of a step grid
    bool isSelected = false;
    juce::ComponentDragger dragger;
    bool isDragging = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiGridItem)
};

/** The grid's selection: marks its items as selected and repaints them. */
class MidiGridSelectedItems  : public juce::SelectedItemSet<MidiGridItem*>
{
public:
    void itemSelected (MidiGridItem* item) override;
    void itemDeselected (MidiGridItem* item) override;
};

/** The bar ruler across the top of a grid. With positionDragEnabled a press or drag on it
    moves the play position: the grid's gridListeners hear it as a fraction of the width. */
class PianoGridHeader  : public juce::Component
{
public:
    explicit PianoGridHeader (MidiGrid& owner);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    bool showBarNumbers = false;
    bool positionDragEnabled = false;

private:
    float positionOf (const juce::MouseEvent&) const;

    MidiGrid& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoGridHeader)
};

/** A hidden playhead strip; the playhead the user sees is painted by the piano grid. */
class PianoGridIndicator  : public juce::Component
{
public:
    explicit PianoGridIndicator (MidiGrid& owner);
    void paint (juce::Graphics&) override;

private:
    MidiGrid& owner;
};

/** The frame under every note grid: the time axis (bars divided into snap cells), the
    header, the items with their rubber-band selection, and the play-position listeners.
    It draws the bar, beat and cell lines and shades what lies after the pattern's end.

    The owning page sets the public fields and sizes the grid to barWidth × numBars.
    Message thread only.
*/
class MidiGrid  : public juce::Component,
                  public juce::LassoSource<MidiGridItem*>
{
public:
    MidiGrid();
    ~MidiGrid() override;

    juce::SelectedItemSet<MidiGridItem*>& getLassoSelection() override;
    void findLassoItemsInArea (juce::Array<MidiGridItem*>& results, const juce::Rectangle<int>& area) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override      {}
    void mouseExit (const juce::MouseEvent&) override      {}

    //==============================================================================
    float pixelsPerBeat() const noexcept              { return (float) barWidth / (float) beatsPerBar; }
    int gridLengthInBeats() const noexcept            { return beatsPerBar * numBars; }
    float beatsPerSnapCell() const noexcept           { return (float) beatsPerBar / (float) snapCellsPerBar; }
    float snapCellWidth() const noexcept              { return (float) barWidth / (float) snapCellsPerBar; }
    int headerHeight() const noexcept                 { return stepMode ? 20 : 32; }

    /** The shortest note length a drawing or resize may leave: 1 ÷ cells per bar beats,
        a sixteenth of a beat without snap. */
    float minimumNoteLength() const noexcept          { return snapCellsPerBar > 0 ? 1.0f / (float) snapCellsPerBar : 1.0f / 16.0f; }

    /** The lasso gesture: the command key with the left button, or any press in select
        mode. On Linux the command key is Ctrl; the notes' delete gesture therefore leaves
        Ctrl alone there (see PianoGridNote). */
    bool isLassoGesture (const juce::MouseEvent& e) const noexcept;

    void paintBarLines (juce::Graphics&);

    //==============================================================================
    bool patternBlockMode = false;
    bool selectMode = false;
    bool stepMode = false;
    int numBeats = 8;
    juce::OwnedArray<MidiGridItem> items;
    int beatsPerBar = 4;
    int snapCellsPerBar = 1;                // 0 = no snap
    float defaultNoteLength = 1.0f;
    int numBars = 1;
    int barWidth = 12;
    std::unique_ptr<PianoGridHeader> header;
    std::unique_ptr<PianoGridIndicator> indicator;
    MidiGridSelectedItems selectedItems;
    std::unique_ptr<juce::LassoComponent<MidiGridItem*>> lasso;
    juce::ListenerList<MidiGridListener> gridListeners;

protected:
    void layOutHeaderAndIndicator();
    void endLasso();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiGrid)
};
