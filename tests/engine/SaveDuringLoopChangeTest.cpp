#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "TestHelpers.h"

#include <atomic>
#include <cmath>
#include <thread>

// A host saves a session whenever it likes, often on a thread of its own, while the user
// drops a loop or loads a preset on the message thread and the audio thread plays. Every
// save must hold one loop whole (its audio, rate, length, name, loop points and slices),
// the one before the change or the one after, and reopen to exactly that.
namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;

// A loop whose length and rate show in its sound: a 22,050 Hz loop saved stamped 44,100 Hz
// plays an octave up.
juce::File writeLoop (const juce::File& file, double rate, int length, float frequency)
{
    juce::AudioBuffer<float> audio (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.4f * std::sin (juce::MathConstants<float>::twoPi * frequency * (float) i / (float) rate)
                                      * (i % 4000 < 200 ? 2.0f : 1.0f));

    return corvane::test::writeWav (file, audio, rate, 16);
}

juce::MemoryBlock saveState (Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** A save made by a host on its own thread, as the VST3 wrapper does without an editor. */
juce::MemoryBlock saveOnHostThread (Processor& p)
{
    juce::MemoryBlock block;
    std::thread host ([&] { p.getStateInformation (block); });
    host.join();
    return block;
}

std::unique_ptr<juce::XmlElement> loopElementOf (const juce::MemoryBlock& blob)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

    if (xml == nullptr)
        return {};

    if (auto* child = xml->getChildByName ("Sample"))
        return std::make_unique<juce::XmlElement> (*child);

    return {};
}

/** Two loops of different rates, lengths, names and slices, each saved once whole. */
struct TwoLoops
{
    TwoLoops()
    {
        fileA = writeLoop (maker.folder.getChildFile ("Loop A.wav"), 22050.0, 16537, 220.0f);
        fileB = writeLoop (maker.folder.getChildFile ("Loop B.wav"), 44100.0, 30011, 330.0f);

        referenceB = holdAndSave (fileB);
        referenceA = holdAndSave (fileA);
    }

    bool settled()
    {
        auto& loop = p->getLoop();
        return corvane::test::pumpUntil ([&] { return ! p->isSuspended() && ! loop.isLoading() && ! loop.isLoadReportPending()
                                                         && ! p->state.isLoadingPreset(); });
    }

    std::unique_ptr<juce::XmlElement> holdAndSave (const juce::File& file)
    {
        p->getLoop().loadSound (file, false, false);
        EXPECT_TRUE (settled());
        return loopElementOf (saveState (*p));
    }

    /** "A", "B", or why the save holds neither loop whole. */
    juce::String whichLoop (const juce::MemoryBlock& blob) const
    {
        const auto element = loopElementOf (blob);

        if (element == nullptr)
            return "no loop";

        if (element->isEquivalentTo (referenceA.get(), false))
            return "A";

        if (element->isEquivalentTo (referenceB.get(), false))
            return "B";

        return "a mixture: " + element->getStringAttribute ("FileName") + ", " + element->getStringAttribute ("Length")
                 + " frames, " + element->getStringAttribute ("SlicePoints").upToFirstOccurrenceOf (",", false, false) + "...";
    }

    TemporaryMakerFolder maker;
    std::unique_ptr<Processor> p = corvane::test::makeProcessor (maker.folder);
    juce::File fileA, fileB;
    std::unique_ptr<juce::XmlElement> referenceA, referenceB;
};
}

// The saves taken at each step of a change: while it runs, the loop before it; once it has
// ended, the loop after it. Each also reopens in another processor to exactly its loop.
TEST (SaveDuringLoopChange, ASaveBetweenTheStepsOfADropOrAPresetsLoopHoldsOneLoopWhole)
{
    TwoLoops loops;
    ASSERT_NE (loops.referenceA, nullptr);
    ASSERT_NE (loops.referenceB, nullptr);
    ASSERT_NE (loops.referenceA->getStringAttribute ("SlicePoints"), loops.referenceB->getStringAttribute ("SlicePoints"));

    auto& p = *loops.p;
    auto& loop = p.getLoop();

    // A preset holding loop B beside it.
    const auto presetFolder = p.state.banksFolder.getChildFile ("Bank").getChildFile ("With B");
    loop.loadSound (loops.fileB, false, false);
    ASSERT_TRUE (loops.settled());
    ASSERT_TRUE (p.state.savePreset (presetFolder));

    // A drop read at once is whole (sliced) when the call returns; one read behind and a
    // preset's loop come in later, through the message loop.
    struct Step { const char* name; std::function<void()> start; bool saveWhileStarting; const char* afterStart; };
    const Step steps[] = {
        { "a drop read at once",   [&] { loop.loadSound (loops.fileB, false, false); }, true,  "B" },
        { "a drop read behind",    [&] { loop.loadSound (loops.fileB, true, false); },  true,  "A" },
        // The preset itself is applied under the state's lock, which a host's save waits for.
        { "a preset's loop",       [&] { ASSERT_TRUE (p.state.loadPresetInternal (presetFolder.getChildFile ("With B.quarn"), true)); },
                                   false, "A" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        loop.loadSound (loops.fileA, false, false);
        ASSERT_TRUE (loops.settled());
        ASSERT_EQ (loops.whichLoop (saveState (p)), "A");

        // Saved by the host each time a new form of the loop is about to be taken for saves
        // (the loop's own fields already changed: its audio, rate, name, points), and once
        // the change has started.
        std::vector<juce::MemoryBlock> during;
        const auto saveAtEachStep = [&] { loop.beforeSavedFormChanges = [&] { during.push_back (saveOnHostThread (p)); }; };

        if (step.saveWhileStarting)
            saveAtEachStep();

        step.start();
        const auto afterStart = saveOnHostThread (p);
        saveAtEachStep();
        ASSERT_TRUE (loops.settled());
        loop.beforeSavedFormChanges = nullptr;

        EXPECT_EQ (loops.whichLoop (afterStart), step.afterStart);
        ASSERT_FALSE (during.empty());
        EXPECT_EQ (loops.whichLoop (during.front()), "A") << "the first step of the change";

        for (const auto& blob : during)
            EXPECT_TRUE (loops.whichLoop (blob) == "A" || loops.whichLoop (blob) == "B") << loops.whichLoop (blob);

        const auto after = saveOnHostThread (p);
        EXPECT_EQ (loops.whichLoop (after), "B");
        EXPECT_EQ (loops.whichLoop (saveState (p)), "B");

        // The first save during the change reopens to loop A, the one after it to loop B.
        for (const auto* blob : std::initializer_list<const juce::MemoryBlock*> { &during.front(), &after })
        {
            TemporaryMakerFolder otherMaker;
            auto reopened = corvane::test::makeProcessor (otherMaker.folder);
            reopened->setStateInformation (blob->getData(), (int) blob->getSize());
            ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! reopened->isSuspended() && reopened->getLoop().isAudioTextReady(); }));
            EXPECT_EQ (loops.whichLoop (saveState (*reopened)), loops.whichLoop (*blob));
            EXPECT_EQ (reopened->getLoop().sampleRate.load(), blob == &after ? 44100.0 : 22050.0);
        }
    }
}

// The same race with real threads, as a host meets it: a host thread saves again and again
// while the message thread drops loops and loads presets and the audio thread plays. Every
// save holds one loop whole. (Run under ThreadSanitizer, it also shows the threads share
// nothing unguarded.)
TEST (SaveDuringLoopChange, SavesOnAHostThreadWhileLoopsAreDroppedAndPresetsLoadedAreEachOneLoopWhole)
{
    TwoLoops loops;
    auto& p = *loops.p;
    auto& loop = p.getLoop();

    const auto bank = p.state.banksFolder.getChildFile ("Bank");

    for (const auto& [name, file] : { std::pair<const char*, juce::File> { "With A", loops.fileA }, { "With B", loops.fileB } })
    {
        loop.loadSound (file, false, false);
        ASSERT_TRUE (loops.settled());
        ASSERT_TRUE (p.state.savePreset (bank.getChildFile (name)));
    }

    p.setRateAndBufferSizeDetails (44100.0, 256);
    p.prepareToPlay (44100.0, 256);

    std::atomic<bool> running { true };
    int saves = 0;
    juce::StringArray mixtures;

    std::thread host ([&]
    {
        while (running)
        {
            const auto which = loops.whichLoop (saveState (p));
            ++saves;

            if (which != "A" && which != "B")
                mixtures.add (which);
        }
    });

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        int block = 0;

        while (running)
        {
            buffer.clear();
            midi.clear();

            if (block++ % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, loop.startNote + (block / 8) % 4, (juce::uint8) 100), 0);

            const juce::ScopedLock sl (p.getCallbackLock());

            if (! p.isSuspended())
                p.processBlock (buffer, midi);
        }
    });

    for (int round = 0; round < 8; ++round)
    {
        loop.loadSound (round % 2 == 0 ? loops.fileB : loops.fileA, true, false);
        ASSERT_TRUE (loops.settled());
        p.state.loadPresetInBackground (bank.getChildFile (round % 2 == 0 ? "With A" : "With B").getChildFile (round % 2 == 0 ? "With A.quarn" : "With B.quarn"),
                                        true, false);
        ASSERT_TRUE (loops.settled());
    }

    running = false;
    host.join();
    audio.join();
    p.releaseResources();

    EXPECT_GT (saves, 0);
    EXPECT_TRUE (mixtures.isEmpty()) << mixtures.size() << " of " << saves << " saves, such as " << mixtures[0];
}

// A session restored (an undo, a host's recall) or a preset loaded that brings the loop and
// stretch settings the instrument already has keeps the stretched copy it made: no render
// starts again, so the notes after it read the copy, not the live stretcher. Anything that
// changes the music (another pitch here) renders anew.
TEST (SaveDuringLoopChange, BringingBackTheSameLoopAndSettingsKeepsTheStretchedCopy)
{
    TemporaryMakerFolder maker;
    auto p = corvane::test::makeProcessor (maker.folder);
    auto& loop = p->getLoop();
    auto& render = p->getOfflineStretch();
    const auto settled = [&]
    {
        return corvane::test::pumpUntil ([&] { return ! p->isSuspended() && ! loop.isLoading() && ! loop.isLoadReportPending()
                                                      && ! p->state.isLoadingPreset() && ! render.isRendering()
                                                      && loop.stretchedAudio.get() != nullptr; });
    };

    loop.loadSound (writeLoop (maker.folder.getChildFile ("Loop.wav"), 44100.0, 44100, 220.0f), false, false);
    ASSERT_TRUE (settled());
    const auto presetFolder = p->state.banksFolder.getChildFile ("Bank").getChildFile ("Same");
    ASSERT_TRUE (p->state.savePreset (presetFolder));
    const auto blob = saveState (*p);

    struct Case { const char* name; std::function<void()> bringBack; };
    const Case cases[] = {
        { "the host's restore",  [&] { p->setStateInformation (blob.getData(), (int) blob.getSize()); } },
        { "a restore on a host thread", [&] { std::thread host ([&] { p->setStateInformation (blob.getData(), (int) blob.getSize()); });
                                               host.join(); } },
        { "the preset loaded",   [&] { ASSERT_TRUE (p->state.loadPresetInternal (presetFolder.getChildFile ("Same.quarn"), true)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = loop.unstretchedAudio.get();
        const auto copy = loop.stretchedAudio.get();
        ASSERT_NE (copy, nullptr);

        c.bringBack();
        EXPECT_FALSE (render.isRendering());
        ASSERT_TRUE (settled());

        EXPECT_EQ (loop.unstretchedAudio.get(), audio);
        EXPECT_EQ (loop.stretchedAudio.get(), copy);
        EXPECT_TRUE (saveState (*p) == blob);
    }

    // Another pitch is other music: a new copy is made.
    const auto copy = loop.stretchedAudio.get();
    p->state.getParameter ("pitch").setRangedValue (5.0f, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return loop.stretchedAudio.get() != copy && loop.stretchedAudio.get() != nullptr
                                                          && ! render.isRendering(); }));
}
