// The built VST3 as a host plays it: loaded through JUCE's VST3 hosting, with the starter
// library installed into a temporary HOME, at 48 kHz, a slice note on every beat (held a
// beat and a half), blocks paced in real time on an audio thread of the bench's own. The
// audio thread's CPU time per block in the second after each of the events that restart
// the loop's stretched copy, as a host makes them through the plug-in's interfaces:
//
//   restore:       setStateInformation of the state the plug-in saved itself (undo, a
//                  project reopened, a validator's state tests);
//   presetLoad:    the state of another preset of the library (a host's preset recall);
//   loopDrop:      the state of Init with another loop of the library on the slicer;
//   stretchChange: the Stretch parameter moved by the host;
//   tempoChange:   the host's tempo moved (97 and 133 BPM in turn, from 120);
//   quiet:         nothing at all, the measure of the rest against which to read them.
//
// Each event comes three times, two seconds apart. Counters per event and block size:
// worst_ms, the longest block (thread CPU time) in the second after an event; before_ms,
// the longest block in the second before the first event (the run's steady blocks);
// worst_per_before their ratio (figures from busy minutes compare as ratios); over_half
// and over_period, the blocks of those seconds over half their period and over the whole;
// faults, the minor page faults the audio thread took in them (faults_before in the
// second before); other_cpu_ms, the CPU time the rest of the process spent in the two
// seconds after an event (mean of the three): the restore call itself and any render of
// the stretched copy it started.
//
// Run: build/bench/bench_HostedRestoreBench (needs a display for the plug-in's message
// thread: xvfb-run -a). Build the targets CorvaneQuarnMulti_VST3, corvane_content and
// corvane_install_content first. QUARN_BENCH_VST3=<bundle> plays another build's bundle;
// QUARN_BENCH_BLOCKS=<file> keeps every block after an event (see PacedBlocks.h).
#include "PacedBlocks.h"
#include "content/LibraryTestSupport.h"
#include "corvane_lib/Identifiers.h"

#include <cstdlib>

namespace
{
using corvane::test::pumpMessages;
using namespace bench;

enum Event { restore, presetLoad, loopDrop, stretchChange, tempoChange, quiet };

double processCpuMs()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto ms = [] (const timeval& t) { return (double) t.tv_sec * 1000.0 + (double) t.tv_usec / 1000.0; };
    return ms (usage.ru_utime) + ms (usage.ru_stime);
}

/** A VST3 host's state of the plug-in whose component holds the processor's own blob. */
juce::MemoryBlock hostedState (const juce::MemoryBlock& processorState)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (processorState.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    return blob;
}

/** HOME points at a temporary folder holding the installed starter library for as long
    as the bench runs; the states a host would bring for the preset and drop events are
    made by the instrument itself, in this process, from that library. */
struct Library
{
    Library()
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        juce::ChildProcess installer;
        ok = installer.start (juce::StringArray { CORVANE_INSTALL_CONTENT, CORVANE_CONTENT_DIR })
               && installer.waitForProcessToFinish (120000) && installer.getExitCode() == 0;

        if (! ok)
            return;

        using Processor = CorvaneSlicerAudioProcessor;
        auto p = corvane::test::makeProcessor (Processor::getDefaultDataFolder(), Processor::Deliverable::multiOutputPlugin);
        const auto content = Processor::getDefaultDataFolder().getChildFile ("Quarn");
        const auto banks = content.getChildFile ("Preset Banks");
        const auto init = banks.getChildFile ("Init.quarn");

        const auto settled = [&p]
        {
            return corvane::test::pumpUntil ([&] { return ! p->isSuspended() && ! p->getLoop().isLoading() && ! p->state.isLoadingPreset()
                                                            && ! p->getLoop().isLoadReportPending() && p->getLoop().hasAudio(); }, 60000);
        };
        const auto save = [&p]
        {
            juce::MemoryBlock blob;
            p->getStateInformation (blob);
            return hostedState (blob);
        };

        ok = p->state.loadPresetInternal (init, true) && settled();
        startNote = p->getLoop().startNote;

        for (const auto& preset : corvane::test::library::filesUnder (banks, "*.quarn"))
            if (preset != init && presetStates.size() < 3 && p->state.loadPresetInternal (preset, true) && settled())
                presetStates.push_back (save());

        const auto loops = corvane::test::library::filesUnder (content.getChildFile ("Samples/Factory/Loops"), "*.wav");

        for (int i = 0; i < loops.size() && dropStates.size() < 3; ++i)
        {
            p->state.loadPresetInternal (init, true);
            p->getLoop().loadSound (loops[(i * 3 + 1) % loops.size()], true, true);

            if (settled())
                dropStates.push_back (save());
        }

        auto& mode = p->state.getParameter (STRETCHALGORITHM);

        for (int i = 0; i < 3; ++i)
            stretchValues[(size_t) i] = mode.normalisedValueFor ((float) (1 + i % 3));

        ok = ok && presetStates.size() == 3 && dropStates.size() == 3;
    }

    ~Library()
    {
        home.deleteRecursively();
    }

    const juce::File home { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("CorvaneHostedBench-" + juce::Uuid().toString()) };
    std::vector<juce::MemoryBlock> presetStates, dropStates;
    std::array<float, 3> stretchValues {};
    int startNote = 60;
    bool ok = false;
};

std::unique_ptr<juce::AudioPluginInstance> loadBundle (int blockSize)
{
    // QUARN_BENCH_VST3 names another bundle to play (a copy of an earlier build, to compare).
    const auto* other = std::getenv ("QUARN_BENCH_VST3");
    const auto bundle = other != nullptr && *other != 0
                          ? juce::String (other)
                          : juce::File (CORVANE_VST3_BINARY_FOLDER).getParentDirectory().getParentDirectory().getFullPathName();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);

    if (types.isEmpty())
        return nullptr;

    juce::String error;
    return format.createInstanceFromDescription (*types[0], rate, blockSize, error);
}

juce::AudioProcessorParameter* hostedParameter (juce::AudioPluginInstance& instance, const juce::String& identifier)
{
    // The wrapper's VST3 ID of a parameter is its identifier's hash, top bit cleared.
    const auto vst3ID = juce::String ((juce::uint32) identifier.hashCode() & 0x7fffffffu);

    for (auto* p : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == vst3ID)
            return p;

    return nullptr;
}

/** The CPU time of the blocks that started between two moments. */
double cpuMsBetween (const PacedAudioThread& audio, double from, double to)
{
    double sum = 0.0;

    for (const auto& b : audio.blocksBetween (from, to))
        sum += b.cpuMs;

    return sum;
}

struct Session
{
    const juce::ScopedJuceInitialiser_GUI gui;
    Library library;
};

Session& session()
{
    static Session s;
    return s;
}

void HostedRestart (benchmark::State& state)
{
    const auto event = (Event) state.range (0);
    const auto blockSize = (int) state.range (1);
    auto& library = session().library;

    if (! library.ok)
    {
        state.SkipWithError ("the starter library did not install or load (build corvane_content and corvane_install_content)");
        return;
    }

    auto plugin = loadBundle (blockSize);

    if (plugin == nullptr)
    {
        state.SkipWithError ("the built VST3 does not load (build CorvaneQuarnMulti_VST3)");
        return;
    }

    HostTransport transport;
    plugin->setPlayHead (&transport);
    plugin->prepareToPlay (rate, blockSize);
    auto* stretch = hostedParameter (*plugin, STRETCHALGORITHM);

    EventSeconds seconds (blockSize, "event " + std::to_string (event) + " block " + std::to_string (blockSize));
    double otherCpu = 0.0;

    for (auto _ : state)
    {
        PacedAudioThread audio (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), blockSize, transport,
                                [&plugin] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { buffer.clear(); plugin->processBlock (buffer, midi); },
                                [&library] { return library.startNote; });

        // Init loads, its copy is rendered at the host's tempo and the notes settle in.
        pumpMessages (6000);
        juce::MemoryBlock own;
        plugin->getStateInformation (own);
        pumpMessages (1500);
        const auto firstEvent = wallMs();

        seconds.addBefore (audio.blocksBetween (firstEvent - 1000.0, firstEvent));

        for (int i = 0; i < 3; ++i)
        {
            const auto at = wallMs();
            const auto cpu0 = processCpuMs();

            switch (event)
            {
                case restore:       plugin->setStateInformation (own.getData(), (int) own.getSize()); break;
                case presetLoad:    plugin->setStateInformation (library.presetStates[(size_t) i].getData(), (int) library.presetStates[(size_t) i].getSize()); break;
                case loopDrop:      plugin->setStateInformation (library.dropStates[(size_t) i].getData(), (int) library.dropStates[(size_t) i].getSize()); break;
                case stretchChange: if (stretch != nullptr) stretch->setValueNotifyingHost (library.stretchValues[(size_t) i]); break;
                case tempoChange:   transport.bpm = i % 2 == 0 ? 97.0 : 133.0; break;
                case quiet:         break;
            }

            pumpMessages (2000);
            otherCpu += (processCpuMs() - cpu0 - cpuMsBetween (audio, at, wallMs())) / 3.0;
            seconds.addAfter (audio.blocksBetween (at, at + 1000.0), at);
        }

        state.SetIterationTime (seconds.worst / 1000.0);
    }

    plugin->releaseResources();
    seconds.report (state);
    state.counters["other_cpu_ms"] = otherCpu;
}
}

BENCHMARK (HostedRestart)
    ->ArgNames ({ "event", "block" })
    ->ArgsProduct ({ { restore, presetLoad, loopDrop, stretchChange, tempoChange, quiet }, { 128, 512 } })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
