// Painting a pattern editor's whole note grid, as the slice editor lays it out on the
// design canvas (2210 × 822 pixels, 24 rows, eight bars), holding 512 notes, at scale 1.0
// with the software renderer on one core. The target is at most 5 ms per full repaint.

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/NoteIdCounter.h"
#include "ui/sequencer/PianoGrid.h"

namespace
{
void paintFullGrid (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    MorvekLookAndFeel look;
    PianoGrid grid;
    grid.setLookAndFeel (&look);
    grid.numBars = 8;
    grid.barWidth = 276;
    grid.snapCellsPerBar = 16;
    grid.numBeats = 32;
    grid.stepPatternBeats = 0;
    grid.numRows = 138;
    grid.firstRow = 60;
    grid.rowHeight = 33;
    grid.setSize (grid.numBars * grid.barWidth, 822);

    // 512 sixteenths over the 24 visible rows: the grid full of labelled notes.
    for (int i = 0; i < 512; ++i)
        grid.addNote (60 + (i * 7) % 24, (float) (i % 128) * 0.25f, 0.25f, 0.5f + 0.5f * (float) (i % 5) / 4.0f,
                      false, 0.5f, NoteIdCounter::next());

    grid.setIndicatorPosition (0.3f);
    juce::Image image (juce::Image::ARGB, grid.getWidth(), grid.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        grid.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (100, 100));
    }

    state.counters["notes"] = (double) grid.items.size();
    grid.setLookAndFeel (nullptr);
}
}

BENCHMARK (paintFullGrid)->Unit (benchmark::kMillisecond)->MinTime (2.0);
