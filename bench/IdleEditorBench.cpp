// What an open editor costs a machine that is doing nothing else: the process's CPU time
// and its threads' wake-ups over a stretch of wall time (30 s unless an argument says
// otherwise), with the editor in a real window of a display (run it under
// `xvfb-run -a -s "-screen 0 1920x1080x24"`, pinned to a core: taskset -c 1).
//
// Targets: an idle editor with the software renderer <= 1 % of a core and <= 25 wake-ups
// a second; the editor while a pattern plays <= 3 %; with the editor closed the message
// thread is never woken while idle. "Playing" runs the engine from a thread of its own at
// the pace of a 48 kHz device with 512-sample blocks, as an audio device would; its own
// wake-ups are left out of the count, its CPU time is in it.
//
// Counters: cpu_percent (of one core), wakeups_per_s (voluntary context
// switches of every thread but the stand-in audio thread: how often each slept and was
// woken), message_thread_wakeups_per_s; each thread's share goes to the error stream.
#include <benchmark/benchmark.h>
#include "BenchInstrument.h"
#include "ui/app/CorvaneSlicerAudioProcessorEditor.h"
#include <chrono>
#include <cstdio>
#include <map>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace juce
{
// The message loop's own step (the framework's, on Linux): dispatches what is pending, or
// sleeps until something arrives, as an application's loop does.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// A bare X server answers some of JUCE's atom queries with errors that JUCE's own
// applications ignore; Xlib's default handler would end the run.
const bool xErrorsIgnored = []
{
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* setHandler = (void* (*) (int (*) (void*, void*))) dlsym (x11, "XSetErrorHandler"))
            setHandler ([] (void*, void*) { return 0; });

    return true;
}();

/** Runs the engine at a device's pace from its own thread until destroyed. */
class StandInAudioDevice
{
public:
    explicit StandInAudioDevice (CorvaneSlicerAudioProcessor& p) : processor (p)
    {
        processor.setPlayConfigDetails (0, processor.getTotalNumOutputChannels(), sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this] { run(); });

        while (tid.load() == 0)
            std::this_thread::yield();
    }

    ~StandInAudioDevice()
    {
        stop = true;
        thread.join();
        processor.releaseResources();
    }

    long threadId() const   { return tid.load(); }

private:
    void run()
    {
        tid = (long) syscall (SYS_gettid);
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();

        while (! stop.load())
        {
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    CorvaneSlicerAudioProcessor& processor;
    std::atomic<bool> stop { false };
    std::atomic<long> tid { 0 };
    std::thread thread;
};

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + 1.0e-6 * (double) usage.ru_utime.tv_usec
         + (double) usage.ru_stime.tv_sec + 1.0e-6 * (double) usage.ru_stime.tv_usec;
}

/** How often a thread went to sleep and was woken again: its voluntary context switches
    (the forced ones only say how busy the rest of the machine is). */
long wakeups (const juce::File& task)
{
    for (auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
        if (line.startsWith ("voluntary_ctxt_switches"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

/** Wake-ups of each thread of the process but the one left out, by thread id. */
std::map<long, long> threadWakeups (long leftOutThread)
{
    std::map<long, long> counts;

    for (auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (const auto id = (long) task.getFileName().getLargeIntValue(); id != leftOutThread)
            counts[id] = wakeups (task);

    return counts;
}

long total (const std::map<long, long>& counts)
{
    long sum = 0;

    for (auto& [id, count] : counts)
        sum += count;

    return sum;
}

/** Who woke how often, on the error stream: the figure alone does not say what to mend. */
void reportThreads (const std::map<long, long>& before, const std::map<long, long>& after, double seconds)
{
    for (auto& [id, count] : after)
    {
        const auto earlier = before.count (id) != 0 ? before.at (id) : 0;
        const auto name = juce::File ("/proc/self/task/" + juce::String (id) + "/comm").loadFileAsString().trim();
        std::fprintf (stderr, "  thread %ld %-16s %8.1f wake-ups/s\n", id, name.toRawUTF8(), (double) (count - earlier) / seconds);
    }
}

/** Runs the message loop as an application does, sleeping while nothing arrives (the
    framework's runDispatchLoopUntil polls every millisecond instead), for that long. */
void runMessageLoopFor (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    std::atomic<bool> done { false };

    // One message at the end wakes the loop, so that it sees the time is up.
    std::thread alarm ([&]
    {
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        juce::MessageManager::callAsync ([&done] { done = true; });
    });

    while (! done.load() || juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);

    alarm.join();
}

/** Lets the message loop run for the benchmark's seconds and reports what it cost. */
void measure (benchmark::State& state, const char* what, long leftOutThread)
{
    const auto seconds = (double) state.range (0);

    for (auto _ : state)
    {
        const auto cpu = processCpuSeconds();
        const auto before = threadWakeups (leftOutThread);
        const auto start = juce::Time::getMillisecondCounterHiRes();

        runMessageLoopFor (seconds);

        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
        const auto after = threadWakeups (leftOutThread);
        const long messageThread = (long) getpid();
        state.counters["cpu_percent"] = 100.0 * (processCpuSeconds() - cpu) / elapsed;
        state.counters["wakeups_per_s"] = (double) (total (after) - total (before)) / elapsed;
        state.counters["message_thread_wakeups_per_s"] = (double) (after.at (messageThread) - before.at (messageThread)) / elapsed;
        std::fprintf (stderr, "%s\n", what);
        reportThreads (before, after, elapsed);
    }
}

/** The editor in a window on the display, settled after its first frames. */
std::unique_ptr<CorvaneSlicerAudioProcessorEditor> openInWindow (CorvaneSlicerAudioProcessor& processor)
{
    auto editor = std::make_unique<CorvaneSlicerAudioProcessorEditor> (processor);
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    runMessageLoopFor (3.0);
    return editor;
}

/** The framework's own floor: an empty component of the editor's size in the same kind of
    window, on the same display. What an idle editor costs above this is ours. */
void bareWindowFloor (benchmark::State& state)
{
    struct Empty  : juce::Component
    {
        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colours::black); }
    };

    const juce::ScopedJuceInitialiser_GUI juce;
    Empty empty;
    empty.setOpaque (true);
    empty.setBounds (20, 20, 1388, 884);
    empty.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    empty.setVisible (true);
    runMessageLoopFor (3.0);
    measure (state, "bareWindowFloor", 0);
}

void idleEditor (benchmark::State& state)
{
    Instrument instrument;
    auto editor = openInWindow (*instrument.processor);
    measure (state, "idleEditor", 0);
}

void idleEditorWithOpenGL (benchmark::State& state)
{
    Instrument instrument;
    instrument.processor->setGUIRenderingEnabled (true);
    auto editor = openInWindow (*instrument.processor);
    measure (state, "idleEditorWithOpenGL", 0);
}

/** An editor in a host that keeps processing silent blocks while nothing plays. */
void idleEditorWithAudioRunning (benchmark::State& state)
{
    Instrument instrument;
    StandInAudioDevice device (*instrument.processor);
    auto editor = openInWindow (*instrument.processor);
    measure (state, "idleEditorWithAudioRunning", device.threadId());
}

void editorWhileAPatternPlays (benchmark::State& state)
{
    Instrument instrument;
    auto& pattern = instrument.processor->slicePatterns[0];

    for (int beat = 0; beat < 8; ++beat)
        pattern.addNote (beat % 4, (float) beat, 0.5f, 0.8f);

    StandInAudioDevice device (*instrument.processor);
    auto editor = openInWindow (*instrument.processor);
    instrument.processor->setIsPlaying (true);
    runMessageLoopFor (0.5);
    measure (state, "editorWhileAPatternPlays", device.threadId());
    instrument.processor->setIsPlaying (false);
}

/** A plug-in whose window is closed, in a host that keeps processing silent blocks. */
void closedEditorWithAudioRunning (benchmark::State& state)
{
    Instrument instrument;
    StandInAudioDevice device (*instrument.processor);
    {
        auto editor = openInWindow (*instrument.processor);
    }
    runMessageLoopFor (1.0);
    measure (state, "closedEditorWithAudioRunning", device.threadId());
}
}

BENCHMARK (bareWindowFloor)->Arg (30)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (idleEditor)->Arg (30)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (idleEditorWithOpenGL)->Arg (30)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (idleEditorWithAudioRunning)->Arg (30)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (editorWhileAPatternPlays)->Arg (30)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (closedEditorWithAudioRunning)->Arg (30)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
