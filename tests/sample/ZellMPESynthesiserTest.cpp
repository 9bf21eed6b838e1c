#include <gtest/gtest.h>
#include "sample/ZellMPESynthesiser.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace
{
/** A silent voice that can run something when it is told to stop. */
struct HookVoice  : public corvane::ZellMPESynthesiserVoice
{
    std::function<void()> onStop;

    void noteStarted() override {}
    void noteStopped (bool) override
    {
        if (auto hook = std::exchange (onStop, nullptr))
            hook();

        clearCurrentNote();
    }
    void notePressureChanged() override {}
    void notePitchbendChanged() override {}
    void noteTimbreChanged() override {}
    void noteKeyStateChanged() override {}
    void renderNextBlock (juce::AudioBuffer<float>&, int, int) override {}
};

/** What the two threads share; left alive if they never finish. */
struct Race
{
    corvane::ZellMPESynthesiser synth;
    std::atomic<bool> rateChanged { false }, noteRendered { false };
    std::thread audio, host;
};
}

// A device change on the message thread turns the voices off while a note-on arrives on
// the audio thread: each must wait for the other, never both for each other.
TEST (ZellMPESynthesiser, ASampleRateChangeAndANoteOnNeverWaitForEachOther)
{
    auto* race = new Race();
    auto& synth = race->synth;
    synth.enableLegacyMode (1, { 1, 17 });

    auto* voice = new HookVoice();
    synth.addVoice (voice);
    synth.addVoice (new HookVoice());
    synth.setCurrentPlaybackSampleRate (44100.0);

    voice->onStop = [race]
    {
        // The voices are being turned off: now the audio thread renders a note-on, and gets
        // as far as the locks let it before the change goes on.
        race->audio = std::thread ([race]
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
            race->synth.renderNextBlock (buffer, midi, 0, 64);
            race->noteRendered = true;
        });

        std::this_thread::sleep_for (200ms);
    };

    race->host = std::thread ([race]
    {
        race->synth.setCurrentPlaybackSampleRate (48000.0);
        race->rateChanged = true;
    });

    const auto deadline = std::chrono::steady_clock::now() + 10s;

    while (! (race->rateChanged && race->noteRendered) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (5ms);

    if (! (race->rateChanged && race->noteRendered))
    {
        // Both threads wait for each other for good: leave them and everything they use.
        race->host.detach();
        race->audio.detach();
        FAIL() << "the sample-rate change and the note-on deadlocked";
    }

    race->host.join();
    race->audio.join();

    EXPECT_DOUBLE_EQ (synth.getSampleRate(), 48000.0);
    EXPECT_EQ (synth.getInstrument().getNumHeldNotes(), 1) << "the note-on came after the voices were turned off";
    delete race;
}
