// Time to build and tear down one whole processor: every engine object, the 399 host
// parameters with their callbacks, the voices and the start-up settings, with an empty
// content folder. Target: well under 100 ms on one core.
#include <benchmark/benchmark.h>
#include "engine/PluginProcessor.h"

namespace
{
void constructAndDestroyProcessor (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto maker = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getNonexistentChildFile ("CorvaneProcessorBench", {}, false);
    maker.createDirectory();

    const auto deliverable = state.range (0) == 0 ? CorvaneSlicerAudioProcessor::Deliverable::application
                                                  : CorvaneSlicerAudioProcessor::Deliverable::multiOutputPlugin;

    for (auto _ : state)
    {
        auto processor = std::make_unique<CorvaneSlicerAudioProcessor> (deliverable, maker);
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
    }

    maker.deleteRecursively();
}
}

BENCHMARK (constructAndDestroyProcessor)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
