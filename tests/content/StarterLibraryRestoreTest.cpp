#include <gtest/gtest.h>
#include "LibraryTestSupport.h"
#include "engine/BlockTestSupport.h"
#include "sample/OfflineZTXStretch.h"

#include <atomic>
#include <functional>
#include <thread>

// A host brings back the state the instrument saved (an undo, a validator's state tests, a
// project reopened in place) again and again, playing between the calls at a tempo of its
// own, with the starter library's Init on the slicer. Each time the loop and its stretch
// settings are the ones the instrument already has: no render of the stretched copy may
// start, so that the notes after it go on reading the copy rather than the live stretcher.
namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::pumpUntil;

struct RenderStarts  : OfflineZTXStretch::Listener
{
    void stretchStarted (corvane::Sample*, OfflineZTXStretch*) override    { ++count; }
    std::atomic<int> count { 0 };
};
}

TEST (StarterLibraryRestore, TheSameStateBroughtBackAgainAndAgainStartsNoRender)
{
    corvane::test::library::LibraryCopy library;
    ASSERT_TRUE (library.ok);

    auto p = corvane::test::makeProcessor (library.maker.folder, Processor::Deliverable::multiOutputPlugin);
    corvane::test::TestPlayHead head;
    head.bpm = 97.0;        // not the loop's tempo: the copy is stretched
    head.playing = true;
    p->setPlayHead (&head);
    p->prepareToPlay (48000.0, 512);
    auto& loop = p->getLoop();
    auto& render = p->getOfflineStretch();

    const auto play = [&] (int blocks)
    {
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (p->getTotalNumOutputChannels(), 512);
            juce::MidiBuffer midi;

            for (int i = 0; i < blocks; ++i)
            {
                midi.clear();

                if (i % 47 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, loop.startNote + (i / 47) % 4, (juce::uint8) 100), 0);

                buffer.clear();
                const juce::ScopedLock sl (p->getCallbackLock());
                p->processBlock (buffer, midi);
                head.time += 512;
            }
        });

        audio.join();
    };

    // Everything the instrument does after a change is done: the loop in, the copy made,
    // no poll of the message thread still running (a render asked for from another thread
    // starts from one).
    const auto settled = [&]
    {
        return pumpUntil ([&] { return ! p->isSuspended() && ! loop.isLoading() && ! loop.isLoadReportPending()
                                       && ! p->state.isLoadingPreset() && ! render.isRendering()
                                       && loop.stretchedAudio.get() != nullptr
                                       && p->getRunningMessageThreadPolls().isEmpty(); }, 60000);
    };

    play (20);
    ASSERT_TRUE (pumpUntil ([&] { return loop.projectBpm.load() == 97.0; }));
    ASSERT_TRUE (settled());
    ASSERT_EQ (p->state.presetName, juce::String ("Init"));
    ASSERT_TRUE (loop.hasAudio());

    juce::MemoryBlock blob;
    p->getStateInformation (blob);
    const auto init = library.maker.content().getChildFile ("Preset Banks/Init.quarn");

    RenderStarts starts;
    render.addListener (&starts);

    struct Case { const char* what; std::function<void()> bringBack; };
    const Case cases[] = {
        { "the host's restore", [&] { p->setStateInformation (blob.getData(), (int) blob.getSize()); } },
        { "a restore on a host thread", [&] { std::thread host ([&] { p->setStateInformation (blob.getData(), (int) blob.getSize()); });
                                              host.join(); } },
        { "the host's restore of the state saved after a restore", [&] { juce::MemoryBlock again;
                                                                          p->getStateInformation (again);
                                                                          p->setStateInformation (again.getData(), (int) again.getSize()); } },
        { "Init loaded again", [&] { ASSERT_TRUE (p->state.loadPresetInternal (init, true)); } },
    };

    for (int round = 0; round < 3; ++round)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + ", round " + juce::String (round));
            const auto audio = loop.unstretchedAudio.get();
            const auto copy = loop.stretchedAudio.get();

            c.bringBack();
            play (100);
            ASSERT_TRUE (settled());

            EXPECT_EQ (starts.count.load(), 0);
            EXPECT_EQ (loop.unstretchedAudio.get(), audio);
            EXPECT_EQ (loop.stretchedAudio.get(), copy);
        }
    }

    // The listener does hear a render that does start: another tempo is other music.
    head.bpm = 133.0;
    play (20);
    EXPECT_TRUE (pumpUntil ([&] { return starts.count.load() > 0; }));
    ASSERT_TRUE (settled());
    render.removeListener (&starts);
    p->releaseResources();
}
