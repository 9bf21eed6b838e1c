// The loop's waveform: building the level cache of a 120-second stereo loop (from the loop
// given to the view until its waveform is complete; target: within 50 ms), and painting
// the waveform view at the slicer panel's full width from the finished cache, the cost of
// every repaint while zooming and scrolling.

#include <benchmark/benchmark.h>
#include <ctime>

#include "ui/loop/SampleDisplay.h"
#include "ui/loop/LoopViewTestSupport.h"

namespace
{
constexpr double rate = 44100.0;

/** 120 s of drum loop with 64 slices, as a finished load and slicing leave it. */
void fillLoop (corvane::Sample& sample)
{
    std::vector<double> points;

    for (int i = 0; i <= 64; ++i)
        points.push_back (120.0 * i / 64.0);

    corvane::test::giveLoop (sample, corvane::test::drumLoop (120.0, rate), rate, points);
}

/** From the loop given to the waveform view (as a finished load gives it) until its level
    cache is complete, the message loop running meanwhile as it does in the editor. */
void BM_LevelCacheOf120SecondLoop (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    corvane::Sample sample { true };
    fillLoop (sample);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    SampleDisplay view (formats);
    view.setSize (2212, 446);
    int run = 0;
    std::clock_t cpu = 0;

    for (auto _ : state)
    {
        // A new name and new audio each time, as a new loop: nothing is restored unread.
        state.PauseTiming();
        sample.fileName = "Loop " + juce::String (++run);
        sample.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (*sample.unstretchedAudio.get()));
        state.ResumeTiming();

        const auto cpuAtStart = std::clock();
        view.setSlicerSample (&sample);

        while (! view.getThumbnail().isFullyLoaded())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        cpu += std::clock() - cpuAtStart;
    }

    // CPU time of all threads together: the cost on one core, steadier on a busy machine.
    state.counters["cpu_ms_per_build"] = 1000.0 * (double) cpu / CLOCKS_PER_SEC / (double) state.iterations();
}
BENCHMARK (BM_LevelCacheOf120SecondLoop)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_PaintWaveformViewFullWidth (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    corvane::Sample sample { true };
    fillLoop (sample);
    sample.fileName = "Painted Loop";
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    SampleDisplay view (formats);
    view.setSize (2212, 446);
    view.setSlicerSample (&sample);

    while (! view.getThumbnail().isFullyLoaded())
        juce::Thread::sleep (1);

    view.selectedSlice = 3;
    view.hoveredSlice = 5;
    juce::Image image (juce::Image::ARGB, 2212, 446, true);
    const auto zoomed = state.range (0) != 0;

    if (zoomed)
        view.setViewRange (30.0, 45.0);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        view.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_PaintWaveformViewFullWidth)->Arg (0)->Arg (1)->ArgName ("zoomed")->Unit (benchmark::kMillisecond);
}
