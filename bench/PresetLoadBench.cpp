// Loading a preset whose beat starter carries a two-minute loop inside itself, as the
// preset browser does when its "Beat" button is clicked. What counts is how long the
// message thread (the window) is blocked.
//
// loadAtOnce: the preset read, parsed, decoded and applied on the message thread in one
// call, as every preset loaded before the preset loader existed; blocked_ms is that call.
// loadInBackground: read, parsed and decoded on the state's preset loader while the message
// loop runs; longest_step_ms is the longest single message of the message thread until the
// preset is in (the apply itself among them), total_ms the time until then.
// restoreStateOfZeros: a host state whose loop embeds 300 MB of zeros; blocked_ms is the
// host's setStateInformation call.
//
// The loads also give the process's resident memory once the last load is in and has
// settled (rss_mib) and its peak (peak_rss_mib); run one load alone for those to mean anything.
//
// Run: build/bench/bench_PresetLoadBench (it needs no display)
#include <benchmark/benchmark.h>
#include "ProcessMemory.h"
#include "corvane_lib/FolderListing.h"
#include "engine/PluginProcessor.h"
#include <cmath>

namespace juce
{
// JUCE's own message pump step; true while it dispatched something.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr int loopLength = 120 * 44100;

struct LongBeat
{
    LongBeat()
    {
        processor = std::make_unique<CorvaneSlicerAudioProcessor> (CorvaneSlicerAudioProcessor::Deliverable::application, maker);
        auto audio = std::make_unique<juce::AudioBuffer<float>> (2, loopLength);
        juce::Random random (40);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < loopLength; ++i)
                audio->setSample (ch, i, 0.3f * std::sin (0.01f * (float) i * (float) (ch + 1)) + 0.05f * (random.nextFloat() - 0.5f));

        auto& state = processor->state;
        processor->getLoop().takeAudio (std::move (audio), 44100.0, "Long Break");
        const auto folder = state.banksFolder.getChildFile ("Loops").getChildFile ("Long");
        state.savePreset (folder);
        state.saveBeatStarterPreset();
        beatStarter = folder.getChildFile ("Long.quarnBeat");
    }

    ~LongBeat()
    {
        processor.reset();
        corvane::FolderListing::deleteRecursively (maker);
    }

    /** Runs the message loop until nothing is loading; the longest message, in ms. */
    double runMessagesUntilLoaded (double& totalMs) const
    {
        const auto start = now();
        double longest = 0;

        while (processor->state.isLoadingPreset() && now() - start < 120000.0)
        {
            const auto t0 = now();
            const bool dispatched = juce::dispatchNextMessageOnSystemQueue (true);
            longest = std::max (longest, now() - t0);

            if (! dispatched)
                juce::Thread::sleep (1);
        }

        totalMs = now() - start;
        return longest;
    }

    static double now()     { return juce::Time::getMillisecondCounterHiRes(); }

    /** Runs the message loop until the loop is in and its stretched copy made, then a
        moment more (whatever the load left to background work); the resident MiB then. */
    double settledMemoryMiB() const
    {
        const auto start = now();

        while (now() - start < 120000.0 && (processor->state.isLoadingPreset() || processor->getLoop().isLoading()
                                             || processor->getOfflineStretch().isRendering()))
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);

        for (const auto until = now() + 1000.0; now() < until;)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);

        return processMemoryMiB ("VmRSS");
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File maker = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("CorvanePresetLoadBench", {}, false);
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
    juce::File beatStarter;
};

LongBeat& longBeat()
{
    static LongBeat beat;
    return beat;
}

void loadAtOnce (benchmark::State& state)
{
    auto& beat = longBeat();
    double blocked = 0;

    for (auto _ : state)
    {
        const auto t0 = LongBeat::now();
        beat.processor->state.loadPresetInternal (beat.beatStarter, true);
        blocked = LongBeat::now() - t0;
        state.SetIterationTime (blocked / 1000.0);
    }

    state.counters["blocked_ms"] = blocked;
    state.counters["rss_mib"] = beat.settledMemoryMiB();
    state.counters["peak_rss_mib"] = processMemoryMiB ("VmHWM");
}

void loadInBackground (benchmark::State& state)
{
    auto& beat = longBeat();
    double longest = 0, total = 0;

    for (auto _ : state)
    {
        const auto t0 = LongBeat::now();
        beat.processor->state.loadPresetInBackground (beat.beatStarter, true, true);
        const auto request = LongBeat::now() - t0;
        longest = std::max (request, beat.runMessagesUntilLoaded (total));
        state.SetIterationTime (longest / 1000.0);
    }

    state.counters["longest_step_ms"] = longest;
    state.counters["total_ms"] = total;
    state.counters["rss_mib"] = beat.settledMemoryMiB();
    state.counters["peak_rss_mib"] = processMemoryMiB ("VmHWM");
}
/** A host state whose loop embeds 300 MB of zeros where its audio belongs (a damaged
    project): how long the host's restore call is held before the loop is refused. */
void restoreStateOfZeros (benchmark::State& state)
{
    auto& beat = longBeat();
    juce::MemoryBlock blob;

    {
        juce::MemoryBlock saved;
        beat.processor->getStateInformation (saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        auto* loop = xml != nullptr ? xml->getChildByName ("Sample") : nullptr;

        if (loop == nullptr)
        {
            state.SkipWithError ("the state holds no loop");
            return;
        }

        loop->setAttribute ("AudioBuffer", juce::MemoryBlock ((size_t) 300 << 20, true).toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    }

    double blocked = 0;

    for (auto _ : state)
    {
        const auto t0 = LongBeat::now();
        beat.processor->setStateInformation (blob.getData(), (int) blob.getSize());
        blocked = LongBeat::now() - t0;
        state.SetIterationTime (blocked / 1000.0);
    }

    state.counters["blocked_ms"] = blocked;
    state.counters["loop_refused"] = beat.processor->getLoop().hasAudio() ? 0 : 1;
}
}

BENCHMARK (loadAtOnce)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (loadInBackground)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (restoreStateOfZeros)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);
