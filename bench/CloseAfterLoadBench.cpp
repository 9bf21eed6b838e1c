// How long the instrument takes to close right after a long loop has loaded: the loop's
// stretched copy is then being rendered in the background, and closing waits for that
// render to stop. A host that closes a session, or a user who quits, waits that long.
//
// Each iteration makes an instrument, drops a 120 s loop on it, waits for the load to
// finish and the render to start, waits `after_ms` more, and destroys the instrument: the
// wall time of the destruction is what is measured. Run it on a busy machine too (several
// builds at once): that is where a render busy with work it cannot be interrupted in shows.
//
// Counters: close_ms, the mean wall time of a close; worst_close_ms, the longest.
//
// Run: build/bench/bench_CloseAfterLoadBench (it needs no display).
#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "engine/ProcessorTestSupport.h"
#include "TestHelpers.h"

namespace
{
using corvane::test::pumpUntil;

void closeAfterLoad (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    corvane::test::TemporaryMakerFolder maker;
    const auto loopFile = corvane::test::writeSteadyTone (maker.folder.getChildFile ("long loop.wav"), 120.0, 44100.0);
    const auto after = (int) state.range (0);
    double total = 0.0, worst = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = corvane::test::makeProcessor (maker.folder);
        auto& loop = p->getLoop();
        loop.loadSound (loopFile, true, false);

        if (! pumpUntil ([&] { return ! loop.isLoading() && loop.hasAudio() && p->getOfflineStretch().isRendering(); }, 60000))
        {
            state.SkipWithError ("the loop did not load, or no render started");
            break;
        }

        if (after > 0)
            juce::Thread::sleep (after);

        state.ResumeTiming();
        const auto start = wallMs();
        p.reset();
        const auto ms = wallMs() - start;
        total += ms;
        worst = juce::jmax (worst, ms);
    }

    state.counters["close_ms"] = total / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
    state.counters["worst_close_ms"] = worst;
}
}

BENCHMARK (closeAfterLoad)->ArgName ("after_ms")->Arg (0)->Arg (30)->Arg (300)->Iterations (8)->Unit (benchmark::kMillisecond)->UseRealTime();
