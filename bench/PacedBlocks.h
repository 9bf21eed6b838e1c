// A host's audio thread for the benchmarks that measure the blocks around an event: blocks
// paced in real time at 48 kHz on a thread of their own, a slice note on every beat held
// a beat and a half, and each block's own CPU time and page faults kept; then the worst of
// the second after each event against the second before the first.
#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "BenchClock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace bench
{
constexpr double rate = 48000.0;
constexpr double beatSeconds = 0.5;
constexpr double holdBeats = 1.5;

/** Minor page faults the calling thread has taken: memory it touched first. */
inline long threadMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Figures a benchmark notes for each block (e.g. each voice's engine hops in it), written
    with the block when QUARN_BENCH_BLOCKS asks for them (see EventSeconds). */
constexpr int notedFigures = 16;

struct BlockTime
{
    double startedAt = 0.0, cpuMs = 0.0;
    long faults = 0;
    std::array<float, notedFigures> noted {};
};

/** A host's transport: playing from 0 at a tempo the message thread may change. */
struct HostTransport  : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm.load());
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples.load());
        info.setTimeInSeconds ((double) samples.load() / rate);
        info.setIsPlaying (true);
        return info;
    }

    std::atomic<double> bpm { 120.0 };
    std::atomic<juce::int64> samples { 0 };
};

/** Calls `process` as a host's audio thread does, one block per period of wall time, with
    a slice note on every beat (startNote() and the three above it in turn); keeps each
    block's CPU time and page faults. Bursts of notes given by burstNote (the i-th note of
    a burst) start at the next block and are held a beat and a half. `noteBlock`, when
    given, runs on the audio thread after each block and fills in the block's noted
    figures (outside its CPU time). */
class PacedAudioThread
{
public:
    using Process = std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>;

    PacedAudioThread (int channels, int blockSize, HostTransport& t, Process p,
                      std::function<int()> firstNote, std::function<int (int)> noteOfBurst = {},
                      std::function<void (BlockTime&)> noteEachBlock = {})
        : transport (t), process (std::move (p)), startNote (std::move (firstNote)), burstNote (std::move (noteOfBurst)),
          noteBlock (std::move (noteEachBlock)), block (blockSize), buffer (channels, blockSize)
    {
        times.resize ((size_t) (120.0 * rate / blockSize));
        midi.ensureSize (1024);
        thread = std::thread ([this] { run(); });
    }

    ~PacedAudioThread()
    {
        running = false;
        thread.join();
    }

    void startNotesTogether (int count)     { burst = count; }

    std::vector<BlockTime> blocksBetween (double from, double to) const
    {
        std::vector<BlockTime> found;

        for (int i = 0; i < recorded.load(); ++i)
            if (times[(size_t) i].startedAt >= from && times[(size_t) i].startedAt < to)
                found.push_back (times[(size_t) i]);

        return found;
    }

private:
    void run()
    {
        juce::Thread::setCurrentThreadName ("bench audio");
        const auto beat = (juce::int64) (beatSeconds * rate);
        const auto hold = (juce::int64) (holdBeats * (double) beat);
        const auto start = wallMs();
        juce::int64 position = 0, burstAt = -1;
        int burstNotes = 0;

        while (running && recorded.load() < (int) times.size())
        {
            midi.clear();

            if (const auto n = burst.exchange (0); n > 0 && burstNote)
            {
                burstNotes = n;
                burstAt = position;

                for (int i = 0; i < n; ++i)
                    midi.addEvent (juce::MidiMessage::noteOn (1, burstNote (i), (juce::uint8) 100), 0);
            }
            else if (burstAt >= 0 && position >= burstAt + hold)
            {
                for (int i = 0; i < burstNotes; ++i)
                    midi.addEvent (juce::MidiMessage::noteOff (1, burstNote (i)), 0);

                burstAt = -1;
            }

            for (auto frame = position; frame < position + block; ++frame)
            {
                const auto offset = (int) (frame - position);

                if (frame % beat == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, startNote() + (int) ((frame / beat) % 4), (juce::uint8) 100), offset);

                if (frame >= hold && (frame - hold) % beat == 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, startNote() + (int) (((frame - hold) / beat) % 4)), offset);
            }

            transport.samples = position;
            const auto startedAt = wallMs();
            const auto faults = threadMinorFaults();
            const auto cpu = threadCpuMs();
            process (buffer, midi);
            const auto cpuMs = threadCpuMs() - cpu;
            auto& time = times[(size_t) recorded.load()];
            time = { startedAt, cpuMs, threadMinorFaults() - faults, {} };

            if (noteBlock)
                noteBlock (time);

            ++recorded;
            position += block;

            const auto due = start + (double) position / rate * 1000.0;

            while (running && wallMs() < due)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    HostTransport& transport;
    const Process process;
    const std::function<int()> startNote;
    const std::function<int (int)> burstNote;
    const std::function<void (BlockTime&)> noteBlock;
    const int block;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<BlockTime> times;
    std::atomic<int> recorded { 0 }, burst { 0 };
    std::atomic<bool> running { true };
    std::thread thread;
};

/** The blocks of the second before the first event (the run's steady blocks) and of the
    second after each event, summed up as the benchmarks report them. With QUARN_BENCH_BLOCKS
    naming a file, every block after an event is also appended to it as a line
    "event_index ms_since_event cpu_ms faults" followed by the figures the benchmark noted
    for the block, if any, under a line "# <name>" per run and one with the event's time on
    the monotonic clock (that of `perf record -k CLOCK_MONOTONIC`). */
struct EventSeconds
{
    explicit EventSeconds (int blockSize, const std::string& name = {})
        : halfPeriod (0.5 * blockSize / rate * 1000.0)
    {
        if (const auto* path = std::getenv ("QUARN_BENCH_BLOCKS"); path != nullptr && *path != 0)
            if ((dump = std::fopen (path, "a")) != nullptr)
                std::fprintf (dump, "# %s\n", name.c_str());
    }

    ~EventSeconds()
    {
        if (dump != nullptr)
            std::fclose (dump);
    }

    void addBefore (const std::vector<BlockTime>& found)
    {
        for (const auto& b : found)
        {
            before = std::max (before, b.cpuMs);
            faultsBefore += b.faults;
        }
    }

    void addAfter (const std::vector<BlockTime>& found, double eventAt)
    {
        if (dump != nullptr)
            std::fprintf (dump, "# event %d at %.3f ms of the monotonic clock\n", events, eventAt);

        for (const auto& b : found)
        {
            if (dump != nullptr)
            {
                std::fprintf (dump, "%d %.2f %.3f %ld", events, b.startedAt - eventAt, b.cpuMs, b.faults);

                if (std::any_of (b.noted.begin(), b.noted.end(), [] (float f) { return f != 0.0f; }))
                    for (auto figure : b.noted)
                        std::fprintf (dump, " %.2f", (double) figure);

                std::fprintf (dump, "\n");
            }

            worst = std::max (worst, b.cpuMs);
            over += b.cpuMs > halfPeriod ? 1 : 0;
            overPeriod += b.cpuMs > 2.0 * halfPeriod ? 1 : 0;
            faults += b.faults;
            ++blocks;
        }

        ++events;
    }

    void report (benchmark::State& state) const
    {
        state.counters["worst_ms"] = worst;
        state.counters["half_ms"] = halfPeriod;
        state.counters["over_half"] = over;
        state.counters["blocks"] = blocks;
        state.counters["over_period"] = overPeriod;
        state.counters["before_ms"] = before;
        state.counters["worst_per_before"] = before > 0.0 ? worst / before : 0.0;
        state.counters["faults"] = (double) faults;
        state.counters["faults_before"] = (double) faultsBefore;
    }

    const double halfPeriod;
    double worst = 0.0, before = 0.0;
    int over = 0, overPeriod = 0, blocks = 0, events = 0;
    long faults = 0, faultsBefore = 0;
    std::FILE* dump = nullptr;
};
}
