#pragma once

// What every fuzz target shares. A target is one function over arbitrary bytes, written
// with CORVANE_FUZZ_TARGET (name). Built with CORVANE_LIBFUZZER it becomes the program's
// libFuzzer entry point; otherwise it is registered under its name, and the replay program
// runs each corpus folder through the target of that name.

#include "engine/PluginProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <unistd.h>

namespace juce
{
// JUCE's own message pump step; true while it dispatched something.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace corvane::fuzz
{
using Entry = int (*) (const uint8_t*, size_t);

inline std::map<std::string, Entry>& targets()
{
    static std::map<std::string, Entry> all;
    return all;
}

struct Registration
{
    Registration (const char* name, Entry entry)     { targets()[name] = entry; }
};

/** A folder of this process's own for the files the targets write. */
inline juce::File workFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("corvane-fuzz-" + juce::String ((int) getpid()));
        f.deleteRecursively();
        f.createDirectory();
        return f;
    }();
    return folder;
}

/** Replaces file with the bytes given. */
inline juce::File writeFile (const juce::File& file, const uint8_t* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);
    return file;
}

/** Runs what the targets posted to the message thread, so that nothing piles up. */
inline void dispatchPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
}

inline juce::ScopedJuceInitialiser_GUI*& juceRuntime()
{
    static juce::ScopedJuceInitialiser_GUI* runtime = nullptr;
    return runtime;
}

inline CorvaneSlicerAudioProcessor*& instrument()
{
    static CorvaneSlicerAudioProcessor* made = nullptr;
    return made;
}

/** The instrument as a host or the standalone meets it, built once per process. Static
    destruction never tears it down, as that would race JUCE's own shutdown: a program that
    ends by returning from main calls shutDown() first, and libFuzzer ends the process. */
inline CorvaneSlicerAudioProcessor& processor()
{
    auto*& made = instrument();

    if (made == nullptr)
    {
        juceRuntime() = new juce::ScopedJuceInitialiser_GUI();
        made = new CorvaneSlicerAudioProcessor (CorvaneSlicerAudioProcessor::Deliverable::application,
                                                workFolder().getChildFile ("Corvane Audio"));
        made->prepareToPlay (44100.0, 512);
    }

    return *made;
}

/** Ends the instrument and then JUCE's runtime, whose timer thread would otherwise still
    run while the program's static objects, its lock among them, are destroyed. */
inline void shutDown()
{
    dispatchPendingMessages();
    delete std::exchange (instrument(), nullptr);
    dispatchPendingMessages();
    delete std::exchange (juceRuntime(), nullptr);
}

/** Stops the run when the state holds what no input may leave there. */
inline void require (bool condition)
{
    if (! condition)
        abort();
}

/** Plays a few slices of whatever the loop now holds, as the audio thread would: a chord
    on the first slice notes, then its release. Nothing is rendered while processing is
    suspended, as the host's audio callback would not call in then. */
inline void playNotes (CorvaneSlicerAudioProcessor& p)
{
    if (p.isSuspended())
        return;

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    const auto first = p.getLoop().startNote;

    for (int i = 0; i < 3; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, juce::jlimit (0, 127, first + i * 2), 0.9f), i * 40);

    p.processBlock (buffer, midi);

    for (int i = 0; i < 3; ++i)
        midi.addEvent (juce::MidiMessage::noteOff (1, juce::jlimit (0, 127, first + i * 2)), 100);

    p.processBlock (buffer, midi);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            require (std::isfinite (buffer.getSample (c, i)));
}

/** Every parameter finite and normalised, every rack order a set of valid slots. */
inline void checkState (CorvaneSlicerAudioProcessor& p)
{
    for (auto* param : p.state.parameters)
    {
        const auto v = param->getValue();
        require (std::isfinite (v) && v >= 0.0f && v <= 1.0f);
    }

    for (auto* rack : p.state.rackOrders)
    {
        const juce::ScopedLock sl (rack->order.getLock());
        for (int i = 0; i < rack->order.size(); ++i)
            require (juce::isPositiveAndBelow (rack->order[i], rack->order.size()));
    }
}
}

#if CORVANE_LIBFUZZER
 #define CORVANE_FUZZ_TARGET(name) \
     extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
#else
 #define CORVANE_FUZZ_TARGET(name) \
     static int fuzz_##name (const uint8_t*, size_t); \
     static const corvane::fuzz::Registration registration_##name (#name, fuzz_##name); \
     static int fuzz_##name (const uint8_t* data, size_t size)
#endif
