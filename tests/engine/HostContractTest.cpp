#include <gtest/gtest.h>
#include "engine/BlockTestSupport.h"
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "TestHelpers.h"

#include <atomic>
#include <functional>
#include <cmath>
#include <thread>

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;
using corvane::test::makeProcessor;

// A short stereo sine as a WAV file, to give samples real audio.
juce::File writeSine (const juce::File& file, double rate = 44100.0, int length = 22050, float frequency = 220.0f)
{
    juce::AudioBuffer<float> audio (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * frequency * (float) i / (float) rate));

    return corvane::test::writeWav (file, audio, rate, 24);
}

juce::MemoryBlock saveState (Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

struct PrepareCase { double rate; int blockSize; };

class HostPrepare : public ::testing::TestWithParam<PrepareCase>
{
protected:
    TemporaryMakerFolder maker;
};
}

TEST (HostContract, AnswersTailProgramsAndMidiForBothDeliverables)
{
    for (auto d : { Processor::Deliverable::application, Processor::Deliverable::multiOutputPlugin })
    {
        TemporaryMakerFolder maker;
        auto p = makeProcessor (maker.folder, d);
        p->state.presetName = "Deep Cuts";

        EXPECT_EQ (p->getTailLengthSeconds(), 10.0);
        EXPECT_TRUE (p->acceptsMidi());
        EXPECT_FALSE (p->producesMidi());
        EXPECT_TRUE (p->hasEditor());
        EXPECT_EQ (p->getNumPrograms(), 1);
        EXPECT_EQ (p->getCurrentProgram(), 0);
        EXPECT_EQ (p->getProgramName (0), juce::String ("Deep Cuts"));
        EXPECT_EQ (p->getProgramName (7), juce::String ("Deep Cuts"));
    }
}

TEST_P (HostPrepare, PreparesEveryEngineObjectAndRendersANote)
{
    const auto c = GetParam();
    auto p = makeProcessor (maker.folder);

    // A ramp in progress must be cut short by the new preparation.
    p->masterGain.setLength (44100.0, 0.5);
    p->masterGain.setTarget (0.1f);

    p->prepareToPlay (c.rate, c.blockSize);

    EXPECT_EQ (p->getDrumReverb().getSampleRate(), c.rate);
    EXPECT_EQ (p->getSliceSynth().getSampleRate(), c.rate);

    for (int i = 0; i < Processor::numSamplerSynths; ++i)
        EXPECT_EQ (p->getSamplerSynth (i).getSampleRate(), c.rate) << i;

    EXPECT_EQ (p->playlist.sampleRate.load(), c.rate);

    for (int k = 0; k < Processor::numPatternsPerKind; ++k)
    {
        EXPECT_EQ (p->slicePatterns[(size_t) k].sampleRate.load(), c.rate);
        EXPECT_EQ (p->drumPatterns[(size_t) k].sampleRate.load(), c.rate);
        EXPECT_EQ (p->bassPatterns[(size_t) k].sampleRate.load(), c.rate);
    }

    EXPECT_EQ (p->masterGain.length, (int) std::floor (c.rate * 0.02));
    EXPECT_FALSE (p->masterGain.isRamping());
    EXPECT_EQ (p->slicePreviewFadeLength, (int) (c.rate / 1000.0) * 2);
    EXPECT_FLOAT_EQ (p->slicePreviewFadeStep, 1.0f / (float) p->slicePreviewFadeLength);
    EXPECT_EQ (p->outputFactor, 1.0f);

    // A drum sample and its key: the block comes out finite and not silent.
    p->getDrumSample (0).loadSound (writeSine (maker.folder.getChildFile ("kick.wav")), false, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return p->getDrumSample (0).hasAudio() && ! p->isSuspended(); }));

    juce::AudioBuffer<float> out (2, c.blockSize);
    double energy = 0.0;

    for (int block = 0; block < 40; ++block)
    {
        juce::MidiBuffer midi;

        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, p->drumKeyBase.load(), 1.0f), 0);

        out.clear();
        p->processBlock (out, midi);
        EXPECT_TRUE (midi.isEmpty());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
            {
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));
                energy += std::abs (out.getSample (ch, i));
            }
    }

    EXPECT_GT (energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, HostPrepare, ::testing::Values (
    PrepareCase { 44100.0, 32 }, PrepareCase { 48000.0, 512 }, PrepareCase { 96000.0, 4096 }, PrepareCase { 44100.0, 4096 }));

TEST (HostContract, OnlyThePluginInFLStudioIsLouder)
{
    TemporaryMakerFolder maker;
    auto plugin = makeProcessor (maker.folder, Processor::Deliverable::multiOutputPlugin);
    auto app = makeProcessor (maker.folder, Processor::Deliverable::application);

    plugin->assumeFLStudioHost = app->assumeFLStudioHost = true;
    plugin->prepareToPlay (44100.0, 512);
    app->prepareToPlay (44100.0, 512);

    EXPECT_TRUE (plugin->hostIsFLStudio);
    EXPECT_FLOAT_EQ (plugin->outputFactor, 1.2589254f);
    EXPECT_FALSE (app->hostIsFLStudio);
    EXPECT_EQ (app->outputFactor, 1.0f);

    // Linux hosts are never taken for FL Studio.
    plugin->assumeFLStudioHost = false;
    plugin->prepareToPlay (48000.0, 512);
    EXPECT_EQ (plugin->outputFactor, 1.0f);
}

TEST (HostState, SavingLeavesTheLiveSliceModeAndItsParameterAlone)
{
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);

    // The parameter holds index + 1: 6 selects mode 5.
    auto& sliceMode = p->state.getParameter (SLICEMODE);
    sliceMode.setRangedValue (6.0f, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return p->getAutoSlice().getModeIndex() == 5; }));
    const auto shown = sliceMode.getValue();

    for (int i = 0; i < 3; ++i)
        saveState (*p);

    corvane::test::pumpMessages (20);
    EXPECT_EQ (p->getAutoSlice().getModeIndex(), 5);
    EXPECT_EQ (sliceMode.getValue(), shown);

    // The blob carries the index itself.
    auto block = saveState (*p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_NEAR (xml->getDoubleAttribute (SLICEMODE), sliceMode.getRange().convertTo0to1 (5.0f), 1.0e-6);
}

// A host sets parameters from a thread of its own (Ardour its first values, the defaults,
// as an instance is made) while the start-up preset or a saved state is being read: the
// message thread hands such a value to the slicer later. The mode the state brings is the
// newer one, whichever of the two the message thread gets to first.
TEST (HostState, ASliceModeSetFromAHostThreadBeforeAStateArrivesDoesNotOvertakeTheStatesMode)
{
    TemporaryMakerFolder maker;
    auto saved = makeProcessor (maker.folder);
    saved->state.getParameter (SLICEMODE).setRangedValue (6.0f, false);       // mode 5, "Half Beat"
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return saved->getAutoSlice().getModeIndex() == 5; }));
    const auto blob = saveState (*saved);
    const auto preset = saved->state.convertStateToXml (true);

    struct Way { const char* what; std::function<void (Processor&)> restore; };
    const Way ways[] {
        { "a host's saved state", [&] (Processor& p) { p.setStateInformation (blob.getData(), (int) blob.getSize()); } },
        { "a preset",             [&] (Processor& p) { p.state.updateStateFromXML (preset.get(), false); } },
    };

    for (const auto& way : ways)
    {
        TemporaryMakerFolder otherMaker;
        auto p = makeProcessor (otherMaker.folder);
        p->state.getParameter (SLICEMODE).setRangedValue (2.0f, false);
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return p->getAutoSlice().getModeIndex() == 1; }));

        std::thread host ([&] { p->state.getParameter (SLICEMODE).setRangedValue (4.0f, false); });   // the default, "2 Beats"
        host.join();
        way.restore (*p);
        corvane::test::pumpUntil ([&] { return ! p->isSuspended() && ! p->getLoop().isLoading(); });
        corvane::test::pumpMessages (100);

        EXPECT_EQ (p->getAutoSlice().getModeIndex(), 5) << way.what;
        EXPECT_EQ (saveState (*p), blob) << way.what;
    }
}

TEST (HostState, RestoresIntoASecondProcessorAndSavesTheSameBytes)
{
    TemporaryMakerFolder maker;
    auto first = makeProcessor (maker.folder);

    first->state.getParameter (SLICEMODE).setRangedValue (3.0f, false);
    first->state.getParameter (SAMPLERSEMITONE).setRangedValue (-5.0f, false);
    first->state.getParameter (DRUM1LEVEL).setRangedValue (-6.0f, false);
    first->state.getParameter (LATCH).setRangedValue (1.0f, false);
    first->latchValue = 1.0;
    first->setPlayMode (1);
    first->drumPatterns[1].addNote (9, 0.0f, 0.25f, 0.8f);
    first->slicePatterns[0].addNote (40, 1.0f, 0.5f, 1.0f);
    first->getDrumSample (0).loadSound (writeSine (maker.folder.getChildFile ("kick.wav"), 44100.0, 4410), false, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return first->getDrumSample (0).hasAudio() && ! first->isSuspended(); }));

    const auto blob = saveState (*first);

    TemporaryMakerFolder otherMaker;
    auto second = makeProcessor (otherMaker.folder);
    second->setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return second->getDrumSample (0).hasAudio() && ! second->isSuspended(); }));
    corvane::test::pumpMessages (50);

    for (auto* id : { SLICEMODE.toRawUTF8(), SAMPLERSEMITONE.toRawUTF8(), DRUM1LEVEL.toRawUTF8(), LATCH.toRawUTF8() })
        EXPECT_NEAR (second->state.getParameter (id).getRangedValue(), first->state.getParameter (id).getRangedValue(), 1.0e-5) << id;

    EXPECT_EQ (second->getAutoSlice().getModeIndex(), first->getAutoSlice().getModeIndex());
    EXPECT_EQ (second->playMode.load(), 1);
    EXPECT_TRUE (second->latchEnabled.load());
    EXPECT_TRUE (second->getSliceSynth().getInstrument().latch.load());
    EXPECT_EQ (second->drumPatterns[1].getNotesAsText(), first->drumPatterns[1].getNotesAsText());
    EXPECT_EQ (second->slicePatterns[0].getNotesAsText(), first->slicePatterns[0].getNotesAsText());
    EXPECT_EQ (second->getDrumSample (0).unstretchedAudio.getNumSamples(), first->getDrumSample (0).unstretchedAudio.getNumSamples());

    // Saving what was restored gives the same bytes, in both processors.
    EXPECT_EQ (saveState (*second), blob);
    EXPECT_EQ (saveState (*first), blob);
}

// A host saves a session at every autosave and restores it at every undo or recall: the
// bytes stay those the framework writes for the state, and each save holds the audio that
// plays at that moment, however it came in.
TEST (HostState, ASessionSavedAndRestoredManyTimesKeepsItsBytesAndEveryNewLoopIsSaved)
{
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);
    auto& loop = p->getLoop();
    const auto settle = [&] { return corvane::test::pumpUntil ([&] { return ! p->isSuspended() && ! loop.isLoading()
                                                                          && ! loop.isLoadReportPending(); }); };
    const auto loopText = [] (const juce::MemoryBlock& blob)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        const auto* child = xml != nullptr ? xml->getChildByName ("Sample") : nullptr;
        return child != nullptr ? child->getStringAttribute ("AudioBuffer") : juce::String();
    };
    const auto playingLoopText = [&]
    {
        return corvane::Sample::encodeAudioText (*loop.unstretchedAudio.get(), loop.sampleRate, loop.embedAsWav);
    };

    loop.loadSound (writeSine (maker.folder.getChildFile ("first.wav"), 44100.0, 44100, 220.0f), false, false);
    p->getDrumSample (0).loadSound (writeSine (maker.folder.getChildFile ("kick.wav"), 44100.0, 4410, 60.0f), false, false);
    ASSERT_TRUE (settle());

    const auto first = saveState (*p);
    ASSERT_TRUE (loopText (first) == playingLoopText());

    // What the framework's own writer gives for the same state, to the byte.
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (first.getData(), (int) first.getSize());
        ASSERT_NE (xml, nullptr);
        juce::MemoryBlock framework;
        juce::AudioProcessor::copyXmlToBinary (*xml, framework);
        EXPECT_TRUE (framework == first);
    }

    for (int i = 0; i < 10; ++i)
    {
        p->setStateInformation (first.getData(), (int) first.getSize());
        ASSERT_TRUE (saveState (*p) == first) << "after restore " << i;
    }

    // A processor that restores it (a project reopened) has the loop's text made meanwhile
    // and saves the same bytes.
    {
        TemporaryMakerFolder otherMaker;
        auto reopened = makeProcessor (otherMaker.folder);
        reopened->setStateInformation (first.getData(), (int) first.getSize());
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return reopened->getLoop().isAudioTextReady(); }));
        EXPECT_TRUE (saveState (*reopened) == first);
    }

    // A loop dropped: the next save holds it.
    loop.loadSound (writeSine (maker.folder.getChildFile ("second.wav"), 48000.0, 24000, 330.0f), false, false);
    ASSERT_TRUE (settle());
    const auto second = saveState (*p);
    EXPECT_TRUE (loopText (second) == playingLoopText());
    EXPECT_FALSE (loopText (second) == loopText (first));

    // A preset holding that loop, loaded over the first session.
    const auto presetFolder = p->state.banksFolder.getChildFile ("Bank").getChildFile ("Second");
    ASSERT_TRUE (p->state.savePreset (presetFolder));
    p->setStateInformation (first.getData(), (int) first.getSize());
    ASSERT_TRUE (settle());
    EXPECT_TRUE (saveState (*p) == first);

    ASSERT_TRUE (p->state.loadPresetInternal (presetFolder.getChildFile ("Second.quarn"), true));
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return loop.lengthInSamples == 24000; }));
    ASSERT_TRUE (settle());
    EXPECT_TRUE (loopText (saveState (*p)) == loopText (second));

    // The loop cleared: nothing of it is saved.
    loop.clear();
    EXPECT_TRUE (loopText (saveState (*p)).isEmpty());

    p->setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_TRUE (saveState (*p) == first);
    corvane::test::pumpMessages (50);
}

// A host may save a session on one thread while it restores one on another (an autosave
// while a project reopens): every blob saved meanwhile is one whole state, the one before a
// restore or the one after it, never a mixture of the two, and it restores again.
TEST (HostState, SavesOnOneThreadWhileAnotherRestoresAreEachOneWholeState)
{
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);
    auto& level = p->state.getParameter (DRUM1LEVEL);
    auto& kick = p->getDrumSample (0);

    const auto makeState = [&] (const char* name, double rate, int length, float frequency, float gain, int key)
    {
        kick.loadSound (writeSine (maker.folder.getChildFile (name), rate, length, frequency), false, false);
        EXPECT_TRUE (corvane::test::pumpUntil ([&] { return kick.lengthInSamples == length && ! p->isSuspended(); }));
        level.setRangedValue (gain, false);
        p->slicePatterns[0].clearNotes();
        p->slicePatterns[0].addNote (key, 1.0f, 0.5f, 1.0f);
        const auto made = saveState (*p);
        p->setStateInformation (made.getData(), (int) made.getSize());
        return saveState (*p);      // as a save writes it after a restore
    };

    const auto first = makeState ("first.wav", 44100.0, 4410, 220.0f, -6.0f, 40);
    const auto second = makeState ("second.wav", 48000.0, 9600, 330.0f, -18.0f, 52);
    ASSERT_NE (first, second);

    std::atomic<bool> restoring { true };
    std::thread host ([&]
    {
        for (int i = 0; i < 60; ++i)
        {
            const auto& blob = i % 2 == 0 ? first : second;
            p->setStateInformation (blob.getData(), (int) blob.getSize());
        }

        restoring = false;
    });

    std::vector<juce::MemoryBlock> saved;
    std::thread autosave ([&]
    {
        while (restoring)
            saved.push_back (saveState (*p));
    });

    host.join();
    autosave.join();

    ASSERT_FALSE (saved.empty());
    int mixed = 0;

    for (const auto& blob : saved)
        if (blob != first && blob != second)
            ++mixed;

    EXPECT_EQ (mixed, 0) << "of " << saved.size() << " saves";

    p->setStateInformation (saved.back().getData(), (int) saved.back().getSize());
    EXPECT_TRUE (p->state.getLastLoadProblem().isEmpty());
    corvane::test::pumpMessages (50);
}

// Under a Linux VST3 host without an open editor, the plug-in's timers and async callbacks
// run on the framework's own message thread while the host restores a session from its UI
// thread. Here the test's message thread plays the framework's, a second thread the host's:
// none of the processor's message-thread callbacks may run while the restore is under way.
TEST (HostState, ARestoreFromTheHostsUIThreadRunsNoMessageThreadCallbackMeanwhile)
{
    // The restore tells the state's listeners at its end: that listener lingers there for
    // several of the parameters' refresh intervals.
    struct Observer  : public corvane::PluginState::Listener,
                       public corvane::ZellAudioParameter::Listener
    {
        void afterHostHasLoadedState() override
        {
            restoring = true;
            juce::Thread::sleep (8 * corvane::ZellAudioParameter::refreshPollIntervalMs);
            restoring = false;
        }

        void parameterChanged (corvane::ZellAudioParameter&) override
        {
            ++refreshes;
            if (restoring)
                ++refreshesDuringRestore;
        }

        std::atomic<bool> restoring { false };
        std::atomic<int> refreshes { 0 }, refreshesDuringRestore { 0 };
    };

    const corvane::test::LoadedAs loadedAsVST3 { juce::AudioProcessor::wrapperType_VST3 };
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder, Processor::Deliverable::multiOutputPlugin);
    auto& gain = p->state.getParameter (DRUM1LEVEL);
    const auto blob = saveState (*p);
    gain.setRangedValue (-12.0f, false);
    corvane::test::pumpMessages (50);

    Observer observer;
    p->state.addListener (&observer);
    gain.addListener (&observer);

    std::atomic<bool> restored { false };
    std::thread host ([&]
    {
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        restored = true;
    });

    const bool finished = corvane::test::pumpUntil ([&] { return restored.load(); });
    host.join();
    ASSERT_TRUE (finished);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return observer.refreshes > 0; }))
        << "the restored level never reached the message thread";

    EXPECT_EQ (observer.refreshesDuringRestore.load(), 0);
    EXPECT_NE (gain.getRangedValue(), -12.0f);

    gain.removeListener (&observer);
    p->state.removeListener (&observer);
}

//==============================================================================
// A plug-in at rest with its editor closed: the host keeps asking for blocks while nothing
// plays, and the plug-in must not wake the host's message thread for them. What the host
// leaves meanwhile (automation, a new tempo) must still arrive there.
namespace
{
struct ClosedPlugin
{
    ClosedPlugin()
    {
        p->setRateAndBufferSizeDetails (48000.0, 512);
        p->prepareToPlay (48000.0, 512);
        p->setPlayHead (&head);
    }

    ~ClosedPlugin()
    {
        p->setPlayHead (nullptr);
        p->releaseResources();
    }

    /** Blocks from a thread of their own, as a host's audio thread calls them; `beforeBlock`
        runs on that thread before each, as a host's automation does. */
    void processBlocks (int count, const std::function<void()>& beforeBlock = {})
    {
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (p->getTotalNumOutputChannels(), 512);
            juce::MidiBuffer midi;

            for (int i = 0; i < count; ++i)
            {
                if (beforeBlock)
                    beforeBlock();

                buffer.clear();
                midi.clear();
                p->processBlock (buffer, midi);
                head.time += 512;
            }
        });

        audio.join();
    }

    juce::String running() const    { return p->getRunningMessageThreadPolls().joinIntoString (", "); }
    bool comesToRest()              { return corvane::test::pumpUntil ([this] { return running().isEmpty(); }); }

    TemporaryMakerFolder maker;
    corvane::test::TestPlayHead head;
    std::unique_ptr<Processor> p = makeProcessor (maker.folder, Processor::Deliverable::multiOutputPlugin);
};
}

TEST (HostIdle, APluginAtRestWithItsEditorClosedLeavesTheMessageThreadAlone)
{
    ClosedPlugin plugin;
    ASSERT_TRUE (plugin.comesToRest()) << "still running: " << plugin.running();

    // Nothing is dispatched from here on, so anything the blocks woke is still running.
    plugin.processBlocks (400);
    EXPECT_EQ (plugin.running(), "");
}

TEST (HostIdle, WhatTheHostLeavesWhileTheEditorIsClosedStillArrives)
{
    struct Told  : public corvane::ZellAudioParameter::Listener,
                   public OfflineZTXStretch::Listener
    {
        void parameterChanged (corvane::ZellAudioParameter&) override           { ++refreshes; }
        void stretchStarted (corvane::Sample*, OfflineZTXStretch*) override     { ++stretches; }
        int refreshes = 0, stretches = 0;
    };

    struct Case
    {
        const char* what;
        std::function<void (ClosedPlugin&)> leave;
        std::function<bool (ClosedPlugin&, const Told&)> arrived;
    };

    const auto automate = [] (const juce::String& id, float value)
    {
        return [id, value] (ClosedPlugin& c)
        {
            c.processBlocks (2, [&c, id, value] { c.p->state.getParameter (id).setRangedValue (value, false); });
        };
    };

    const Case cases[] = {
        { "automation of the slicing mode, which the message thread applies",
          automate (SLICEMODE, 1.0f),
          [] (ClosedPlugin& c, const Told&) { return c.p->getAutoSlice().getModeIndex() == 0; } },
        { "automation that a parameter's listeners hear of",
          automate (DRUM1LEVEL, -9.0f),
          [] (ClosedPlugin&, const Told& told) { return told.refreshes > 0; } },
        { "a new stretch mode, which restretches the loop",
          automate (STRETCHALGORITHM, 1.0f),
          [] (ClosedPlugin&, const Told& told) { return told.stretches > 0; } },
        { "a new tempo",
          [] (ClosedPlugin& c) { c.head.bpm = 93.0; c.processBlocks (2); },
          [] (ClosedPlugin& c, const Told&) { return c.p->getLoop().projectBpm == 93.0; } },
    };

    for (const auto& c : cases)
    {
        ClosedPlugin plugin;
        auto& loop = plugin.p->getLoop();
        loop.loadSound (writeSine (plugin.maker.folder.getChildFile ("loop.wav")), false, false);
        ASSERT_TRUE (corvane::test::pumpUntil ([&]
        {
            return loop.hasAudio() && ! loop.isLoading() && ! plugin.p->isSuspended()
                && loop.stretchedAudio.hasAudio() && ! plugin.p->getOfflineStretch().isRendering();
        })) << c.what;
        ASSERT_TRUE (plugin.comesToRest()) << c.what << "; still running: " << plugin.running();

        Told told;
        plugin.p->state.getParameter (DRUM1LEVEL).addListener (&told);
        plugin.p->getOfflineStretch().addListener (&told);
        told.refreshes = 0;     // a new listener is told the value at once

        c.leave (plugin);
        EXPECT_TRUE (corvane::test::pumpUntil ([&] { return c.arrived (plugin, told); })) << c.what << " never arrived";
        EXPECT_TRUE (plugin.comesToRest()) << c.what << "; still running: " << plugin.running();

        plugin.p->getOfflineStretch().removeListener (&told);
        plugin.p->state.getParameter (DRUM1LEVEL).removeListener (&told);
    }
}
