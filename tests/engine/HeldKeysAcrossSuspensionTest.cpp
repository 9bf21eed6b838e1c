// A player holds a key while processing is suspended (a preset load, a host's restore, a
// loop dropped in, a slice edit) and lets it go before processing resumes. The
// framework's wrappers do not call the block routine while processing is suspended: the
// block comes back silent and its MIDI, the key's note-off with it, is lost. Whatever
// the keys held must still stop when processing resumes, with its ordinary release, and
// a key struck after the resume must sound as it would without the suspension.
#include <gtest/gtest.h>
#include "BlockTestSupport.h"
#include "TestHelpers.h"

#include <cmath>

namespace
{
using Deliverable = CorvaneSlicerAudioProcessor::Deliverable;
using corvane::test::pumpUntil;

enum class Held { sliceKey, slicePatternKey, bassPatternKey, latchedSliceKey };
enum class Break { presetLoad, hostRestore, loopDrop, sliceThreshold };

const char* nameOf (Held h)
{
    switch (h)
    {
        case Held::sliceKey:         return "a slice key";
        case Held::slicePatternKey:  return "a slice pattern's trigger key";
        case Held::bassPatternKey:   return "a bass pattern's trigger key";
        case Held::latchedSliceKey:  return "a latched slice key";
    }

    return "";
}

const char* nameOf (Break b)
{
    switch (b)
    {
        case Break::presetLoad:      return "a preset load";
        case Break::hostRestore:     return "a host's restore";
        case Break::loopDrop:        return "a loop dropped in";
        case Break::sliceThreshold:  return "a slice threshold change";
    }

    return "";
}

/** A loop of 2 s whose slices loop while held, a bass sample, and patterns whose notes
    sound all through their length: whatever is held sounds until it is let go. */
struct HeldSession  : corvane::test::BlockFixture
{
    static constexpr int blockSize = 480;

    explicit HeldSession (Deliverable d)  : BlockFixture (d)
    {
        auto& p = *processor;
        loopFile = corvane::test::writeSteadyTone (maker.folder.getChildFile ("Loop 120bpm.wav"), 2.0, sampleRate);
        p.getLoop().loadSound (loopFile, false, false);
        p.getBassSample().loadSound (corvane::test::writeSteadyTone (maker.folder.getChildFile ("Bass.wav"), 2.0, sampleRate),
                                     false, false);
        EXPECT_TRUE (pumpUntil ([&] { return p.getLoop().hasAudio() && p.getBassSample().hasAudio() && ! p.isSuspended(); }));
        p.state.getParameter (LOOP).setRangedValue (1.0f, false);

        const auto note = p.getLoop().startNote;
        p.slicePatterns[0].addNote (note, 0.0f, 4.0f, 0.9f);
        p.bassPatterns[0].addNote (48, 0.0f, 32.0f, 0.9f);
    }

    int keyFor (Held h)
    {
        auto& p = *processor;

        switch (h)
        {
            case Held::slicePatternKey:  return p.triggerBaseNote.load();
            case Held::bassPatternKey:   return p.triggerBaseNote.load() + 8;
            case Held::sliceKey:
            case Held::latchedSliceKey:  break;
        }

        return p.getLoop().startNote;
    }

    /** One block as the framework's wrappers run it: under the callback lock, and only
        while processing is not suspended; otherwise the host hears silence and the
        block's MIDI is dropped. True when the block ran. */
    bool hostBlock (juce::AudioBuffer<float>& out, juce::MidiBuffer& midi)
    {
        const juce::ScopedLock sl (processor->getCallbackLock());

        if (processor->isSuspended())
        {
            out.clear();
            midi.clear();
            return false;
        }

        processor->processBlock (out, midi);
        return true;
    }

    /** The RMS of `seconds` of blocks, the key events given at the first block's start. */
    float levelOf (double seconds, const std::vector<std::pair<int, bool>>& keysAtStart = {})
    {
        const auto total = (int) (seconds * sampleRate);
        juce::AudioBuffer<float> out (numOutputChannels(), blockSize);
        double sum = 0.0;
        juce::int64 count = 0;

        for (int done = 0; done < total; done += blockSize)
        {
            juce::MidiBuffer midi;

            if (done == 0)
                for (const auto& [key, on] : keysAtStart)
                    midi.addEvent (on ? juce::MidiMessage::noteOn (1, key, (juce::uint8) 100)
                                      : juce::MidiMessage::noteOff (1, key), 0);

            hostBlock (out, midi);

            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    sum += (double) out.getSample (ch, i) * out.getSample (ch, i);

            count += (juce::int64) out.getNumChannels() * blockSize;
        }

        return (float) std::sqrt (sum / (double) juce::jmax ((juce::int64) 1, count));
    }

    /** Starts the break: processing is suspended when this returns. */
    void beginBreak (Break b)
    {
        auto& p = *processor;

        switch (b)
        {
            case Break::presetLoad:
            {
                const auto folder = maker.content().getChildFile ("Preset Banks").getChildFile ("Bank").getChildFile ("Held");
                ASSERT_TRUE (p.state.savePreset (folder));
                ASSERT_TRUE (p.state.loadPresetInternal (folder.getChildFile ("Held.quarn"), true));
                break;
            }

            case Break::hostRestore:
            {
                juce::MemoryBlock blob;
                p.getStateInformation (blob);
                p.setStateInformation (blob.getData(), (int) blob.getSize());
                break;
            }

            // A change of the slices suspends processing only while it is made: the
            // bracket held open here stands for a block that comes meanwhile.
            case Break::loopDrop:
                openBracket = std::make_unique<corvane::SuspendableProcessor::ScopedSuspension> (&p);
                p.getLoop().loadSound (loopFile, false, false);
                break;

            case Break::sliceThreshold:
                openBracket = std::make_unique<corvane::SuspendableProcessor::ScopedSuspension> (&p);
                p.state.getParameter (SLICETHRESHOLD).setValueNotifyingHost (0.3f);
                break;
        }
    }

    void endBreak()
    {
        openBracket.reset();
        EXPECT_TRUE (pumpUntil ([&] { return ! processor->isSuspended() && ! processor->getLoop().isLoading(); }, 30000));
    }

    juce::File loopFile;
    std::unique_ptr<corvane::SuspendableProcessor::ScopedSuspension> openBracket;
};

constexpr float silent = 1.0e-4f;
constexpr float sounding = 1.0e-2f;
}

TEST (HeldKeysAcrossSuspension, WhatAKeyHeldThroughASuspensionPlaysStopsWhenProcessingResumes)
{
    for (const auto deliverable : { Deliverable::application, Deliverable::multiOutputPlugin })
    {
        for (const auto held : { Held::sliceKey, Held::slicePatternKey, Held::bassPatternKey })
        {
            for (const auto brk : { Break::presetLoad, Break::hostRestore, Break::loopDrop, Break::sliceThreshold })
            {
                SCOPED_TRACE (juce::String (nameOf (held)) + " held through " + nameOf (brk)
                              + (deliverable == Deliverable::application ? " in the application" : " in the plug-in"));
                HeldSession s (deliverable);
                const auto key = s.keyFor (held);

                ASSERT_GT (s.levelOf (0.5, { { key, true } }), sounding) << "the key plays while held";

                s.beginBreak (brk);
                ASSERT_TRUE (s.processor->isSuspended());

                // The key goes up while processing is suspended: the wrapper drops its note-off.
                juce::AudioBuffer<float> out (s.numOutputChannels(), HeldSession::blockSize);
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOff (1, key), 10);
                EXPECT_FALSE (s.hostBlock (out, midi));

                s.endBreak();

                s.levelOf (1.0);
                EXPECT_LT (s.levelOf (0.5), silent) << "still sounding a second after the resume";
            }
        }
    }
}
