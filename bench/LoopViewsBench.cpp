// The loop's waveform: building the level cache of a 120-second stereo loop (the in-memory
// stream the view feeds it and the cache's background reading of it), and painting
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

void BM_LevelCacheOf120SecondLoop (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    corvane::Sample sample { true };
    fillLoop (sample);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioThumbnailCache cache (1);
    CorvaneAudioThumbnail thumbnail (128, formats, cache);
    int run = 0;
    const auto cpuAtStart = std::clock();

    for (auto _ : state)
    {
        // A new name each time: a cached thumbnail of the same loop would be restored unread.
        sample.fileName = "Loop " + juce::String (++run);
        thumbnail.setSource (new corvane::Sample::SampleInputSource (&sample));

        while (! thumbnail.isFullyLoaded())
            juce::Thread::sleep (1);
    }

    // The reading runs on the cache's low-priority thread, so on a busy machine the wall
    // time says more about the machine than about the work: the CPU time of both threads
    // together is the cost on one core.
    state.counters["cpu_ms_per_build"] = 1000.0 * (double) (std::clock() - cpuAtStart) / CLOCKS_PER_SEC
                                         / (double) state.iterations();
    state.counters["seconds_of_audio_per_second"] = benchmark::Counter (120.0 * (double) state.iterations(),
                                                                        benchmark::Counter::kIsRate);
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
