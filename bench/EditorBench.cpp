// The editor's cost on the message thread, software renderer (run it on one core:
// taskset -c 0). Targets: opening the editor, from construction to its first painted
// frame, <= 150 ms, the first opening in a fresh process included (bench/cold_open.sh); a full repaint of the main view at scale 1.0 <= 30 ms; what the 55 ms
// timer repaints while a loop plays (its tick, then the dirty regions painted at scale
// 1.0) <= 2 ms per tick.
#include <benchmark/benchmark.h>
#include "ui/app/CorvaneSlicerAudioProcessorEditor.h"

namespace
{
struct Instrument
{
    Instrument()
    {
        maker.createDirectory();
        maker.getChildFile ("Quarn").createDirectory();
        maker.getChildFile ("Quarn").getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
        processor = std::make_unique<CorvaneSlicerAudioProcessor> (CorvaneSlicerAudioProcessor::Deliverable::application, maker);
    }

    ~Instrument()
    {
        processor.reset();
        maker.deleteRecursively();
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File maker = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("CorvaneEditorBench", {}, false);
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
};

/** Paints the component's area in its parent-most coordinates, as the window would. */
void paintArea (juce::Component& top, juce::Rectangle<int> area, float scale)
{
    juce::Image frame (juce::Image::ARGB, juce::roundToInt ((float) area.getWidth() * scale),
                       juce::roundToInt ((float) area.getHeight() * scale), false, juce::SoftwareImageType());
    juce::Graphics g (frame);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setOrigin (-area.getPosition());
    g.reduceClipRegion (area);
    top.paintEntireComponent (g, false);
}

/** Opens the editor and paints its first frame, as a host showing the window does. */
void openEditorToFirstFrame (benchmark::State& state)
{
    Instrument instrument;

    for (auto _ : state)
    {
        auto editor = std::make_unique<CorvaneSlicerAudioProcessorEditor> (*instrument.processor);
        paintArea (*editor, editor->getLocalBounds(), 1.0f);
        benchmark::DoNotOptimize (editor.get());
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

/** The opening a musician meets: the first in the process, before any image, typeface,
    window system connection or view has been made (later openings are what
    openEditorToFirstFrame measures). Only meaningful as the one benchmark of a fresh
    process: bench/cold_open.sh starts one per measurement. */
void firstOpeningInAFreshProcess (benchmark::State& state)
{
    openEditorToFirstFrame (state);
}

void repaintMainViewAtFullScale (benchmark::State& state)
{
    Instrument instrument;
    CorvaneSlicerAudioProcessorEditor editor (*instrument.processor);
    auto& view = editor.getMainUI();

    for (auto _ : state)
        paintArea (view, view.getLocalBounds(), 1.0f);
}

void timerTickWhileALoopPlays (benchmark::State& state)
{
    Instrument instrument;
    CorvaneSlicerAudioProcessorEditor editor (*instrument.processor);
    auto& view = editor.getMainUI();
    float level = 0.1f;

    for (auto _ : state)
    {
        editor.timerCallback();
        // The output meter's own timer delivers new levels every tick as well.
        level = level > 0.9f ? 0.1f : level + 0.05f;
        view.outputMeter.updateLevelMetersUI (level, level * 0.8f);
        paintArea (view, view.outputMeter.getBounds(), 1.0f);
    }
}
}

BENCHMARK (openEditorToFirstFrame)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (firstOpeningInAFreshProcess)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (repaintMainViewAtFullScale)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (timerTickWhileALoopPlays)->Unit (benchmark::kMicrosecond)->UseRealTime();
