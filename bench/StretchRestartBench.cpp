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
// corvane_content first). With QUARN_BENCH_BLOCKS=<file> every block of the second after
// each event goes to that file (see PacedBlocks.h), with the engine hops each of the eight
// slice voices' live stretchers ran in it and then their work (hops, and the input they
// resampled at its cost in hops; see ZTXStretch::getWorkDone).
#include "PacedBlocks.h"
#include "content/LibraryTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "sample/SliceSynthVoice.h"
#include "sample/ZTXStretch.h"

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::pumpMessages;
using corvane::test::pumpUntil;

using namespace bench;

enum Event { restore, presetLoad, loopDrop, stretchChange, tempoChange, oneLiveNote, eightLiveNotes };

constexpr int firstPitchedSlice = 4, pitchedSlices = 8;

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

    for (int i = 0; i < pitchedSlices; ++i)
        if (const auto k = (size_t) (p->getLoop().getPlayableRange().start + firstPitchedSlice + i); k < slices.size())
            slices[k].semitones = 3;

    EventSeconds seconds (blockSize, "event " + std::to_string (event) + " block " + std::to_string (blockSize));
    // Under the callback lock, silent while processing is suspended, as a host calls it.
    const auto process = [&p] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        const juce::ScopedLock sl (p->getCallbackLock());

        if (p->isSuspended())
            buffer.clear();
        else
            p->processBlock (buffer, midi);
    };

    // Each voice's engine hops and work in the block (audio thread, after the block).
    std::array<double, notedFigures> doneBefore {};
    const auto noteBlock = [&p, &doneBefore] (BlockTime& time)
    {
        auto& synth = p->getSliceSynth();

        for (int i = 0; i < juce::jmin (notedFigures / 2, synth.getNumVoices()); ++i)
        {
            auto* voice = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i));
            auto* stretch = voice != nullptr ? dynamic_cast<ZTXStretch*> (voice->getTimeStretcher().instance.get()) : nullptr;

            if (stretch == nullptr)
                continue;

            const double done[2] = { (double) stretch->getHopsRun(), stretch->getWorkDone() };

            for (int k = 0; k < 2; ++k)
            {
                auto& before = doneBefore[(size_t) (i + k * notedFigures / 2)];
                time.noted[(size_t) (i + k * notedFigures / 2)] = (float) (done[k] - before);
                before = done[k];
            }
        }
    };

    for (auto _ : state)
    {
        // The host's tempo differs from the loop's: the voices play a stretched copy.
        PacedAudioThread audio (p->getTotalNumOutputChannels(), blockSize, transport, process,
                                [&p] { return p->getLoop().startNote; },
                                [&p] (int i) { return p->getLoop().startNote + firstPitchedSlice + i % pitchedSlices; },
                                noteBlock);

        if (! pumpUntil ([&] { return p->getLoop().projectBpm.load() == transport.bpm.load(); }, 10000) || ! settle (*p))
        {
            state.SkipWithError ("the copy at the host's tempo never came");
            return;
        }

        pumpMessages (1000);
        juce::MemoryBlock blob;
        p->getStateInformation (blob);
        const auto firstEvent = wallMs();

        seconds.addBefore (audio.blocksBetween (firstEvent - 1000.0, firstEvent));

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
                    audio.startNotesTogether (pitchedSlices);
                    break;
            }

            pumpMessages (2000);

            seconds.addAfter (audio.blocksBetween (at, at + 1000.0), at);
        }

        state.SetIterationTime (seconds.worst / 1000.0);
    }

    p->releaseResources();
    seconds.report (state);
}
}

BENCHMARK (StretchRestart)
    ->ArgNames ({ "event", "block" })
    ->ArgsProduct ({ { restore, presetLoad, loopDrop, stretchChange, tempoChange, oneLiveNote, eightLiveNotes }, { 128, 512 } })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
