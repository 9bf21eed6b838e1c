#pragma once

#include "engine/NoteIdCounter.h"
#include "ui/sequencer/PianoGrid.h"
#include "GuiTestSupport.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvane::test
{
/** A drag event pressed at `down` and now at `pos`. */
inline juce::MouseEvent dragEvent (juce::Component& c, juce::Point<float> down, juce::Point<float> pos, juce::ModifierKeys mods)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return { source, pos, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, down, now, 1, true };
}

/** A pattern or lane stand-in that writes down every call it hears, one line each:
    "added 61 1 1 1", "resized 61 1 0.5", ... (ids left out; they are checked apart). */
struct RecordingListener  : public PianoGridListener
{
    static std::string num (float v)
    {
        auto s = juce::String (v, 4);
        while (s.containsChar ('.') && (s.endsWithChar ('0') || s.endsWithChar ('.')))
            s = s.dropLastCharacters (1);
        return s.toStdString();
    }

    void log (std::string line, juce::int64 id)   { calls.push_back (std::move (line)); ids.push_back (id); }

    void noteAdded (int n, float b, float l, float v, juce::int64 id) override
        { log ("added " + std::to_string (n) + " " + num (b) + " " + num (l) + " " + num (v), id); }
    void glideNoteAdded (int n, float b, float l, float v, juce::int64 id) override
        { log ("glide " + std::to_string (n) + " " + num (b) + " " + num (l) + " " + num (v), id); }
    void noteRemoved (int n, float b, float l, juce::int64 id) override
        { log ("removed " + std::to_string (n) + " " + num (b) + " " + num (l), id); }
    void noteMoved (int on, float ob, int nn, float nb, float l, juce::int64 id) override
        { log ("moved " + std::to_string (on) + " " + num (ob) + " " + std::to_string (nn) + " " + num (nb) + " " + num (l), id); }
    void noteResized (int n, float b, float l, juce::int64 id) override
        { log ("resized " + std::to_string (n) + " " + num (b) + " " + num (l), id); }
    void noteChangeVelocity (int n, float, float, float v, juce::int64 id) override
        { log ("velocity " + std::to_string (n) + " " + num (v), id); }
    void noteChangePan (int n, float, float, float p, juce::int64 id) override
        { log ("pan " + std::to_string (n) + " " + num (p), id); }
    void reverseNoteChange (bool, juce::int64 id) override  { log ("reverse", id); }
    void allNotesRemoved() override                         { log ("cleared", 0); }
    void noteSelected (int n, float, float, juce::int64 id) override
        { log ("selected " + std::to_string (n), id); }

    std::vector<std::string> take()    { auto c = calls; calls.clear(); ids.clear(); return c; }

    std::vector<std::string> calls;
    std::vector<juce::int64> ids;
};

/** A piano grid as a pattern editor sets it up: 4 bars of 4 beats, 50 pixels a beat,
    sixteen cells a bar (a quarter beat, 12.5 pixels), 24-pixel rows from row 61 up
    (rows 61 to 71 are all 24 pixels high in every geometry), a pattern and a lane. */
struct GridFixture  : public ::testing::Test
{
    static constexpr int bottomRow = 61;

    GridFixture()
    {
        grid.numBars = 4;
        grid.barWidth = 200;
        grid.snapCellsPerBar = 16;
        grid.numBeats = 16;
        grid.stepPatternBeats = 16;
        grid.numRows = 138;
        grid.firstRow = bottomRow;
        grid.rowHeight = 24;
        grid.patternListeners.add (&pattern);
        grid.laneListeners.add (&lane);
        grid.setSize (800, 32 + 24 * 23);
    }

    /** The middle of a row (rows bottomRow to bottomRow + 10). */
    int rowY (int row) const   { return grid.getHeight() - 24 - (row - bottomRow) * 23 + 12; }
    int beatX (float beat) const { return juce::roundToInt (beat * 50.0f); }

    void press (juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods = leftButton)
        { c.mouseDown (mouseEvent (c, p.toFloat(), mods)); }
    void drag (juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods = leftButton)
        { c.mouseDrag (mouseEvent (c, p.toFloat(), mods, true)); }
    void release (juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods = leftButton)
        { c.mouseUp (mouseEvent (c, p.toFloat(), mods)); }
    void click (juce::Point<int> p)    { press (grid, p); release (grid, p); }

    /** A note loaded as the pattern editor loads one (the pattern is not told). */
    PianoGridNote& load (int row, float beat, float length, float velocity = 0.8f, juce::int64 id = -1)
    {
        grid.addNote (row, beat, length, velocity, false, 0.5f, id >= 0 ? id : NoteIdCounter::next());
        return *grid.noteAt (grid.items.size() - 1);
    }

    void select (std::initializer_list<MidiGridItem*> notes)
    {
        grid.selectedItems.deselectAll();
        for (auto* n : notes)
            grid.selectedItems.addToSelection (n);
    }

    RecordingListener pattern, lane;
    PianoGrid grid;
};
}
