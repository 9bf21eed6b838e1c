// A host saving and restoring the instrument's state with the starter library's "Init" on
// the slicer (its loop, its kit in the ten lanes and its bass): what a host's thread is
// held for at every autosave, project save, undo step and preset recall.
//
//   save:              getStateInformation, again and again on the same state.
//   firstSaveAfterLoad: the first getStateInformation after a fresh processor restored the
//                      blob and settled (a project reopened, then saved).
//   restoreSame:       setStateInformation of the blob the processor saved itself (undo,
//                      a preset recalled, a validator's state tests).
//   restoreFresh:      setStateInformation of that blob into a processor that has another
//                      state (a project reopened in a host that built the plug-in first).
//
// Each gives the wall-clock time of the call (ms) and the calling thread's CPU time for it
// (cpu_ms, what counts on a busy machine), with the page faults the calling thread took in
// it (faults: memory first touched there); the state's size in bytes. restoreFresh also
// gives the process's resident memory once the last restored processor has settled
// (rss_mib) and its peak (peak_rss_mib); run it alone for those to mean anything. Between calls the
// message loop runs until the instrument has settled (loops loaded, stretched copies made),
// outside the timing.
//
// It needs the built starter library (target corvane_content). Run it on one core:
//   taskset -c 3 build/bench/bench_HostStateBench
#include <benchmark/benchmark.h>
#include "BenchClock.h"
#include "ProcessMemory.h"
#include "content/LibraryTestSupport.h"

#include <algorithm>
#include <sys/resource.h>
#include <vector>

namespace
{
using Processor = CorvaneSlicerAudioProcessor;

long threadMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct Timed
{
    std::vector<double> wall, cpu, faults;

    template <typename Call>
    double measure (Call&& call)
    {
        const auto w0 = wallMs();
        const auto f0 = threadMinorFaults();
        const auto c0 = threadCpuMs();
        call();
        cpu.push_back (threadCpuMs() - c0);
        faults.push_back ((double) (threadMinorFaults() - f0));
        wall.push_back (wallMs() - w0);
        return wall.back();
    }

    static double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }

    void report (benchmark::State& state) const
    {
        state.counters["median_ms"] = median (wall);
        state.counters["max_ms"] = wall.empty() ? 0.0 : *std::max_element (wall.begin(), wall.end());
        state.counters["median_cpu_ms"] = median (cpu);
        state.counters["max_cpu_ms"] = cpu.empty() ? 0.0 : *std::max_element (cpu.begin(), cpu.end());
        state.counters["median_faults"] = median (faults);
    }
};

struct Session
{
    Session()
    {
        if (! library.ok)
            return;

        processor = std::make_unique<Processor> (Processor::Deliverable::multiOutputPlugin, library.maker.folder);
        settle (*processor);
        processor->getStateInformation (blob);
        ready = processor->state.presetName == "Init" && processor->getLoop().hasAudio();
    }

    static void settle (Processor& p)
    {
        corvane::test::pumpMessages (20);
        corvane::test::pumpUntil ([&] { return ! p.isSuspended() && ! p.getLoop().isLoading()
                                                 && ! p.getLoop().isLoadReportPending()
                                                 && ! p.getOfflineStretch().isRendering(); }, 30000);
        // The moment a host leaves at the least between a load and its next save.
        corvane::test::pumpMessages (200);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    corvane::test::library::LibraryCopy library;
    std::unique_ptr<Processor> processor;
    juce::MemoryBlock blob;
    bool ready = false;
};

Session& session()
{
    static Session s;
    return s;
}

bool skipWithoutLibrary (benchmark::State& state)
{
    if (session().ready)
        return false;

    state.SkipWithError ("the starter library's Init did not load (build target corvane_content)");
    return true;
}

void save (benchmark::State& state)
{
    if (skipWithoutLibrary (state))
        return;

    auto& s = session();
    Timed timed;
    juce::MemoryBlock block;

    for (auto _ : state)
    {
        state.SetIterationTime (timed.measure ([&] { s.processor->getStateInformation (block); }) / 1000.0);
        benchmark::DoNotOptimize (block.getData());
    }

    timed.report (state);
    state.counters["state_bytes"] = (double) block.getSize();
}

void restoreSame (benchmark::State& state)
{
    if (skipWithoutLibrary (state))
        return;

    auto& s = session();
    Timed timed;

    for (auto _ : state)
    {
        state.SetIterationTime (timed.measure ([&] { s.processor->setStateInformation (s.blob.getData(), (int) s.blob.getSize()); }) / 1000.0);
        state.PauseTiming();
        Session::settle (*s.processor);
        state.ResumeTiming();
    }

    timed.report (state);
}

/** Each iteration builds a new processor in an empty maker folder (so it starts without the
    library) and restores the session's blob into it; what is timed is the restore itself,
    or the first save once the processor has settled. */
void onFreshProcessors (benchmark::State& state, bool timeTheFirstSave)
{
    if (skipWithoutLibrary (state))
        return;

    auto& s = session();
    Timed timed;
    juce::MemoryBlock block;
    double settledMiB = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        corvane::test::TemporaryMakerFolder emptyMaker;
        auto fresh = std::make_unique<Processor> (Processor::Deliverable::multiOutputPlugin, emptyMaker.folder);
        corvane::test::pumpMessages (20);
        const auto restore = [&] { fresh->setStateInformation (s.blob.getData(), (int) s.blob.getSize()); };

        if (timeTheFirstSave)
        {
            restore();
            Session::settle (*fresh);
            state.ResumeTiming();
            state.SetIterationTime (timed.measure ([&] { fresh->getStateInformation (block); }) / 1000.0);
            state.PauseTiming();
        }
        else
        {
            state.ResumeTiming();
            state.SetIterationTime (timed.measure (restore) / 1000.0);
            state.PauseTiming();
            Session::settle (*fresh);
            settledMiB = processMemoryMiB ("VmRSS");
        }

        fresh.reset();
        state.ResumeTiming();
    }

    timed.report (state);

    if (! timeTheFirstSave)
    {
        state.counters["rss_mib"] = settledMiB;
        state.counters["peak_rss_mib"] = processMemoryMiB ("VmHWM");
    }
}

void restoreFresh (benchmark::State& state)         { onFreshProcessors (state, false); }
void firstSaveAfterLoad (benchmark::State& state)   { onFreshProcessors (state, true); }
}

BENCHMARK (save)->Iterations (20)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (restoreSame)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (restoreFresh)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (firstSaveAfterLoad)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
