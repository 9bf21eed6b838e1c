// The editor's cost on the message thread, software renderer (run it on one core:
// taskset -c 0). Targets: opening the editor, from construction to its first painted
// frame, <= 150 ms, the first opening in a fresh process included (bench/cold_open.sh);
// a full repaint of the main view with a 120 s loop sliced into many slices <= 15 ms at
// scale 1.0; a timer tick while that loop and a slice pattern play (the editor's 55 ms
// timer and the waveform's play-head timer, then the regions they dirtied painted as the
// window would at scale 1.0) <= 1 ms.
#include <benchmark/benchmark.h>
#include "BenchInstrument.h"
#include "ui/app/CorvaneSlicerAudioProcessorEditor.h"
#include "ui/loop/LoopViewTestSupport.h"
#include "TestHelpers.h"
#include "GuiTestSupport.h"
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{

/** The editor at a scale, with a 120 s drum loop dropped onto its waveform as a musician
    drops one, loaded, analysed into its slices and drawn. */
struct EditorWithALoop
{
    explicit EditorWithALoop (double scale)
    {
        editor.setSize (juce::roundToInt (editor.getBaseWidth() * scale), juce::roundToInt (editor.getBaseHeight() * scale));
        const auto file = corvane::test::writeWav (instrument.maker.getChildFile ("Long Loop.wav"),
                                                   corvane::test::drumLoop (120.0));
        auto& loop = instrument.processor->getLoop();
        auto& display = editor.getMainUI().slicerPanel->sampleDisplay;
        display.filesDropped ({ file.getFullPathName() }, 50, 50);

        const auto ready = corvane::test::pumpUntil ([&]
        {
            return editor.getMainUI().loopLoaded && ! loop.isLoading() && ! loop.isAnalysing.load()
                   && loop.hasAudio() && display.getThumbnail().isFullyLoaded()
                   && ! instrument.processor->getOfflineStretch().isRendering()
                   && loop.stretchedAudio.getSnapshot().audio != nullptr;
        }, 120000);

        if (! ready)
            throw std::runtime_error ("the loop did not load");

        corvane::test::pumpMessages (50);
    }

    int slices() const  { return instrument.processor->getLoop().getNumSlicePoints() - 1; }

    Instrument instrument;
    CorvaneSlicerAudioProcessorEditor editor { *instrument.processor };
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

/** Opens the editor and paints its first frame, as a host showing the window does, at the
    default scale or (argument: the scale in percent) at the scale the musician chose. */
void openEditorToFirstFrame (benchmark::State& state)
{
    Instrument instrument;
    const auto scale = state.range (0) / 100.0;

    // The size a musician chose is read from the settings file when the editor opens.
    const auto guiSize = corvane::ZellAudioProcessorEditor::getGuiSizeFile (*instrument.processor);
    guiSize.getParentDirectory().createDirectory();
    guiSize.replaceWithText ("<GUISize scale=\"" + juce::String (scale) + "\"/>");

    for (auto _ : state)
    {
        auto editor = std::make_unique<CorvaneSlicerAudioProcessorEditor> (*instrument.processor);

        if (std::abs (editor->getScale() - scale) > 1e-6)
            throw std::runtime_error ("the editor did not open at the chosen scale");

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

/** The whole editor window painted, at scale 1.0 and at the default 0.5 (argument: the
    scale in percent), with the loop in the waveform. */
void repaintMainViewWithALoop (benchmark::State& state)
{
    EditorWithALoop rig ((double) state.range (0) / 100.0);

    for (auto _ : state)
        paintArea (rig.editor, rig.editor.getLocalBounds(), 1.0f);

    state.counters["slices"] = rig.slices();
}

void repaintMainViewAtFullScale (benchmark::State& state)
{
    repaintMainViewWithALoop (state);
}

/** A slice pattern and the loop play on the audio side (rendered between the ticks, not
    timed); each tick runs the editor's timer and the waveform's play-head timer and then
    paints what they marked dirty, as the window would. */
void timerTickWhileALoopPlays (benchmark::State& state)
{
    EditorWithALoop rig (1.0);
    auto& p = *rig.instrument.processor;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    for (int k = 0; k < 16; ++k)
        p.slicePatterns[0].addNote (24 + (k * 5) % 16, (float) k * 0.5f, 0.5f, 1.0f);

    p.setIsPlaying (true);
    juce::AudioBuffer<float> block (p.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    auto& view = rig.editor.getMainUI();
    auto& display = view.slicerPanel->sampleDisplay;
    rig.editor.setVisible (true);   // as in its window: a hidden component marks nothing dirty
    auto* dirty = new corvane::test::DirtyRegion (rig.editor);
    rig.editor.setCachedComponentImage (dirty);
    double dirtyPixels = 0.0;
    int ticksWithPlayhead = 0;

    for (auto _ : state)
    {
        state.PauseTiming();

        for (int i = 0; i < juce::roundToInt (0.055 * rate / blockSize); ++i)
        {
            block.clear();
            p.processBlock (block, midi);
        }

        dirty->region.clear();
        const auto playhead = p.getLoop().playheadPosition.load();
        state.ResumeTiming();

        rig.editor.timerCallback();
        display.timerCallback();

        for (const auto& area : dirty->region)
            dirtyPixels += (double) area.getWidth() * area.getHeight();

        if (! dirty->region.isEmpty())
        {
            const auto bounds = dirty->region.getBounds();
            juce::Image frame (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), false, juce::SoftwareImageType());
            juce::Graphics g (frame);
            g.setOrigin (-bounds.getPosition());
            g.reduceClipRegion (dirty->region);
            rig.editor.paintEntireComponent (g, false);
        }

        ticksWithPlayhead += playhead >= 0.0 ? 1 : 0;
    }

    rig.editor.setCachedComponentImage (nullptr);
    p.setIsPlaying (false);
    state.counters["slices"] = rig.slices();
    state.counters["dirty_pixels_per_tick"] = dirtyPixels / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["ticks_with_playhead"] = (double) ticksWithPlayhead / (double) std::max<benchmark::IterationCount> (1, state.iterations());
}
}

BENCHMARK (openEditorToFirstFrame)->Arg (50)->ArgName ("scale_percent")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (firstOpeningInAFreshProcess)->Arg (50)->Arg (100)->ArgName ("scale_percent")->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (repaintMainViewAtFullScale)->Arg (100)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (repaintMainViewWithALoop)->Arg (50)->ArgName ("scale_percent")->Unit (benchmark::kMillisecond)->UseRealTime();
// Message-thread time per tick: the CPU time, as the audio rendering between ticks is not timed.
BENCHMARK (timerTickWhileALoopPlays)->Unit (benchmark::kMicrosecond);
