#pragma once

#include "engine/PianoGridListener.h"
#include "ui/sequencer/PianoGrid.h"

/** One bar of a lane under the note grid: the value of one note. Takes no clicks; the
    lane beneath handles the mouse. */
class LaneBar  : public juce::Component
{
public:
    LaneBar();

    bool isMouseOver = false;
    float beat = 0.0f;          // the sort key
    float value = 1.0f;         // velocity or pan, 0..1
    juce::int64 id = 0;
    float length = 0.0f;
    bool isActive = false;      // the note is selected or being set

protected:
    juce::Colour barColour() const noexcept;
};

/** A velocity bar: a ball on a stem rising from the lane's bottom. */
class VelocityNote  : public LaneBar
{
public:
    void paint (juce::Graphics&) override;
};

/** A pan bar: a ball on a stem from the lane's middle, up for left, down for right. */
class PanNote  : public LaneBar
{
public:
    void paint (juce::Graphics&) override;
};

/** A lane under a note grid that mirrors the grid's notes as bars of one value and lets
    the user set the value of the note nearest the mouse by pressing or dragging. It hears
    the grid's edits as one of its laneListeners and writes back through the grid, which
    tells the pattern. In single-row mode it shows only the row of the note last added or
    selected (the drum editor, where a row is one drum lane).

    The velocity and pan lanes derive from it. Message thread only.
*/
class PianoGridLane  : public juce::Component,
                       public PianoGridListener
{
public:
    ~PianoGridLane() override;

    void noteAdded (int note, float beat, float length, float velocity, juce::int64 id) override;
    void glideNoteAdded (int, float, float, float, juce::int64) override {}
    void noteRemoved (int note, float beat, float length, juce::int64 id) override;
    void noteMoved (int oldNote, float oldBeat, int newNote, float newBeat, float length, juce::int64 id) override;
    void noteResized (int note, float beat, float length, juce::int64 id) override;
    void noteChangeVelocity (int, float, float, float, juce::int64) override {}
    void noteChangePan (int, float, float, float, juce::int64) override {}
    void reverseNoteChange (bool, juce::int64) override {}
    void allNotesRemoved() override;
    void noteSelected (int note, float beat, float length, juce::int64 id) override;

    /** Rebuilds the bars from the grid's notes of one row, or of every row for −1. */
    void rebuild (int row);

    /** Sets the value of the bar under the mouse from the mouse's height. */
    void setValueFromMouse (const juce::MouseEvent&);
    void markBarUnderMouse (const juce::MouseEvent&);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent& e) override     { setValueFromMouse (e); }
    void mouseDrag (const juce::MouseEvent& e) override     { setValueFromMouse (e); }
    void mouseMove (const juce::MouseEvent& e) override     { markBarUnderMouse (e); }
    void mouseExit (const juce::MouseEvent&) override;

    /** Places every bar again for the lane's new size. */
    void resized() override;

    /** The index of the bar whose region holds mouse x, or −1. */
    int barIndexAt (int mouseX) const;

    int lastRow = -1;
    int markerWidth = 12;
    int shownRow = -1;
    bool singleRowMode = false;
    juce::OwnedArray<LaneBar> bars;
    juce::Component::SafePointer<PianoGrid> grid;

protected:
    PianoGridLane() = default;

    virtual std::unique_ptr<LaneBar> makeBar() const = 0;
    virtual float valueOfNote (const PianoGridNote&) const = 0;
    /** The value a press at lane height y sets. */
    virtual float valueAtY (int y) const = 0;
    virtual void placeBar (LaneBar&, int x) = 0;
    virtual void writeBack (PianoGridNote&, float value) = 0;

    LaneBar* findBar (juce::int64 id) const;
    void addBar (int row, float beat, float length, float value, juce::int64 id);
    void sortBars();
    void placeBarForRow (LaneBar&, int row);
    void setBarValue (int row, float value, juce::int64 id);
    void followRow (int row);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoGridLane)
};

/** The velocity lane: each note's velocity as a bar growing from the bottom. */
class PianoGridVelocity  : public PianoGridLane
{
public:
    PianoGridVelocity();

    void noteChangeVelocity (int note, float beat, float length, float velocity, juce::int64 id) override;
    void updateVelocities (int row)                         { rebuild (row); }

protected:
    std::unique_ptr<LaneBar> makeBar() const override;
    float valueOfNote (const PianoGridNote& n) const override   { return n.velocity; }
    float valueAtY (int y) const override;
    void placeBar (LaneBar&, int x) override;
    void writeBack (PianoGridNote&, float value) override;
};

/** The pan lane: each note's pan as a ball around a centre line (up is left). */
class PianoGridPanning  : public PianoGridLane
{
public:
    PianoGridPanning();

    void noteAdded (int note, float beat, float length, float velocity, juce::int64 id) override;
    void noteChangePan (int note, float beat, float length, float pan, juce::int64 id) override;
    void updatePanning (int row)                            { rebuild (row); }
    void paint (juce::Graphics&) override;

protected:
    std::unique_ptr<LaneBar> makeBar() const override;
    float valueOfNote (const PianoGridNote& n) const override   { return n.pan; }
    float valueAtY (int y) const override;
    void placeBar (LaneBar&, int x) override;
    void writeBack (PianoGridNote&, float value) override;
};
