// The audio thread's own CPU time per block around everything that restarts the loop's
// stretched copy: a host-state restore, a preset load, a loop dropped on the slicer, a
// change of the Stretch mode and a change of tempo. Until the new copy is in, the slice
// voices stretch live; each of these must keep every block well inside its period.
//
// The instrument runs on the starter library (its "Init" puts a loop on the slicer) at
// 48 kHz, its blocks paced in real time on an audio thread of their own, the way a host
// calls them (under the callback lock, silent while processing is suspended). A slice note
// starts on every beat and is held for a beat and a half, so notes are held across every
// event. The message thread makes the event three times, two seconds apart.
//
// Two more events start live stretchers on their own, with the copy in place: one slice
// note with a pitch of its own (such a slice always plays through its live stretcher), and
// eight of them together in one block (slices 4 to 11, three semitones up, held a beat and
// a half).
//
// Counters, per event and block size: worst_ms, the longest block (thread CPU time) in the
// second after an event; over_half, how many of those blocks took more than half their
// period (half_ms), over_period how many more than the whole period; before_ms, the
// longest block in the second before the first event, the run's steady blocks, and
// worst_per_before, worst_ms over before_ms (figures from busy minutes compare as ratios);
// faults, the minor page faults the audio thread took in those blocks (memory touched for
// the first time on it), and faults_before those of the second before the first event.
//
// Run: build/bench/bench_StretchRestartBench (it needs no display; build the target
// corvane_content first).
#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "content/LibraryTestSupport.h"
#include "corvane_lib/Identifiers.h"

#include <atomic>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::pumpMessages;
using corvane::test::pumpUntil;

constexpr double rate = 48000.0;
constexpr double beatSeconds = 0.5;
constexpr double holdBeats = 1.5;

enum Event { restore, presetLoad, loopDrop, stretchChange, tempoChange, oneLiveNote, eightLiveNotes };

struct BlockTime
{
    double startedAt = 0.0, cpuMs = 0.0;
    long faults = 0;
};

long threadMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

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

/** Calls the processor as a host's audio thread does, one block per period of wall time,
    with a slice note on every beat; keeps each block's CPU time. */
class AudioThread
{
public:
    AudioThread (Processor& p, HostTransport& t, int blockSize)
        : processor (p), transport (t), block (blockSize), buffer (p.getTotalNumOutputChannels(), blockSize)
    {
        times.resize ((size_t) (120.0 * rate / blockSize));
        midi.ensureSize (1024);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    /** Starts `count` pitched slice notes together at the next block. */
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

            if (const auto n = burst.exchange (0); n > 0)
            {
                burstNotes = n;
                burstAt = position;

                for (int i = 0; i < n; ++i)
                    midi.addEvent (juce::MidiMessage::noteOn (1, pitchedNote (i), (juce::uint8) 100), 0);
            }
            else if (burstAt >= 0 && position >= burstAt + hold)
            {
                for (int i = 0; i < burstNotes; ++i)
                    midi.addEvent (juce::MidiMessage::noteOff (1, pitchedNote (i)), 0);

                burstAt = -1;
            }

            for (auto frame = position; frame < position + block; ++frame)
            {
                const auto offset = (int) (frame - position);

                if (frame % beat == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, noteFor (frame / beat), (juce::uint8) 100), offset);

                if (frame >= hold && (frame - hold) % beat == 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, noteFor ((frame - hold) / beat)), offset);
            }

            transport.samples = position;
            const auto startedAt = wallMs();
            const auto faults = threadMinorFaults();
            const auto cpu = threadCpuMs();

            {
                const juce::ScopedLock sl (processor.getCallbackLock());

                if (processor.isSuspended())
                    buffer.clear();
                else
                    processor.processBlock (buffer, midi);
            }

            const auto cpuMs = threadCpuMs() - cpu;
            times[(size_t) recorded.load()] = { startedAt, cpuMs, threadMinorFaults() - faults };
            ++recorded;
            position += block;

            const auto due = start + (double) position / rate * 1000.0;

            while (running && wallMs() < due)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    int noteFor (juce::int64 beatIndex) const
    {
        return processor.getLoop().startNote + (int) (beatIndex % 4);
    }

public:
    static constexpr int firstPitchedSlice = 4, pitchedSlices = 8;

private:
    int pitchedNote (int i) const
    {
        return processor.getLoop().startNote + firstPitchedSlice + i % pitchedSlices;
    }

    Processor& processor;
    HostTransport& transport;
    const int block;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<BlockTime> times;
    std::atomic<int> recorded { 0 }, burst { 0 };
    std::atomic<bool> running { true };
    std::thread thread;
};

bool settle (Processor& p)
{
    return pumpUntil ([&]
    {
        return ! p.isSuspended() && ! p.getLoop().isLoading() && ! p.state.isLoadingPreset()
               && p.getLoop().hasAudio() && ! p.getOfflineStretch().isRendering()
               && p.getLoop().stretchedAudio.getSnapshot().audio != nullptr;
    }, 60000);
}

void StretchRestart (benchmark::State& state)
{
    const auto event = (Event) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto halfPeriod = 0.5 * blockSize / rate * 1000.0;

    const juce::ScopedJuceInitialiser_GUI gui;
    corvane::test::library::LibraryCopy library;

    if (! library.ok)
    {
        state.SkipWithError ("build the target corvane_content first");
        return;
    }

    auto p = corvane::test::makeProcessor (library.maker.folder, Processor::Deliverable::multiOutputPlugin);
    HostTransport transport;
    p->setPlayHead (&transport);
    p->prepareToPlay (rate, blockSize);

    const auto banks = library.maker.content().getChildFile ("Preset Banks");
    const auto presets = corvane::test::library::filesUnder (banks, "*.quarn");
    const auto loops = corvane::test::library::filesUnder (library.maker.content().getChildFile ("Samples/Factory/Loops"), "*.wav");

    if (! p->state.loadPresetInternal (banks.getChildFile ("Init.quarn"), true) || ! settle (*p))
    {
        state.SkipWithError ("Init did not load a loop");
        return;
    }

    // Slices 4 to 11 have a pitch of their own, set before any block runs.
    auto& slices = p->getLoop().sliceData;

    for (int i = 0; i < AudioThread::pitchedSlices; ++i)
        if (const auto k = (size_t) (p->getLoop().getPlayableRange().start + AudioThread::firstPitchedSlice + i); k < slices.size())
            slices[k].semitones = 3;

    double worst = 0.0, before = 0.0;
    int over = 0, overPeriod = 0, blocks = 0;
    long faults = 0, faultsBefore = 0;

    for (auto _ : state)
    {
        // The host's tempo differs from the loop's: the voices play a stretched copy.
        AudioThread audio (*p, transport, blockSize);

        if (! pumpUntil ([&] { return p->getLoop().projectBpm.load() == transport.bpm.load(); }, 10000) || ! settle (*p))
        {
            state.SkipWithError ("the copy at the host's tempo never came");
            return;
        }

        pumpMessages (1000);
        juce::MemoryBlock blob;
        p->getStateInformation (blob);
        const auto firstEvent = wallMs();

        for (const auto& b : audio.blocksBetween (firstEvent - 1000.0, firstEvent))
        {
            before = std::max (before, b.cpuMs);
            faultsBefore += b.faults;
        }

        for (int i = 0; i < 3; ++i)
        {
            const auto at = wallMs();

            switch (event)
            {
                case restore:
                    p->setStateInformation (blob.getData(), (int) blob.getSize());
                    break;
                case presetLoad:
                    p->state.loadPresetInternal (presets[(i * 4 + 1) % presets.size()], true);
                    break;
                case loopDrop:
                    p->getLoop().loadSound (loops[(i * 3 + 1) % loops.size()], true, true);
                    break;
                case stretchChange:
                {
                    auto& mode = p->state.getParameter (STRETCHALGORITHM);
                    mode.setValueNotifyingHost (mode.normalisedValueFor ((float) (1 + i % 3)));
                    break;
                }
                case tempoChange:
                    transport.bpm = i % 2 == 0 ? 97.0 : 133.0;
                    break;
                case oneLiveNote:
                    audio.startNotesTogether (1);
                    break;
                case eightLiveNotes:
                    audio.startNotesTogether (AudioThread::pitchedSlices);
                    break;
            }

            pumpMessages (2000);

            for (const auto& b : audio.blocksBetween (at, at + 1000.0))
            {
                worst = std::max (worst, b.cpuMs);
                over += b.cpuMs > halfPeriod ? 1 : 0;
                overPeriod += b.cpuMs > 2.0 * halfPeriod ? 1 : 0;
                faults += b.faults;
                ++blocks;
            }
        }

        state.SetIterationTime (worst / 1000.0);
    }

    p->releaseResources();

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
}

BENCHMARK (StretchRestart)
    ->ArgNames ({ "event", "block" })
    ->ArgsProduct ({ { restore, presetLoad, loopDrop, stretchChange, tempoChange, oneLiveNote, eightLiveNotes }, { 128, 512 } })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
