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

enum class Held { sliceKey, sustainedSliceKey, slicePatternKey, bassPatternKey, onScreenBassKey, latchedSliceKey };
enum class Break { presetLoad, hostRestore, loopDrop, sliceThreshold };

const char* nameOf (Held h)
{
    switch (h)
    {
        case Held::sliceKey:           return "a slice key";
        case Held::sustainedSliceKey:  return "the sustain pedal over a slice note";
        case Held::slicePatternKey:    return "a slice pattern's trigger key";
        case Held::bassPatternKey:     return "a bass pattern's trigger key";
        case Held::onScreenBassKey:    return "an on-screen bass key";
        case Held::latchedSliceKey:    return "a latched slice key";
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

using Events = std::vector<juce::MidiMessage>;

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
            case Held::onScreenBassKey:  return 48;
            case Held::sliceKey:
            case Held::sustainedSliceKey:
            case Held::latchedSliceKey:  break;
        }

        return p.getLoop().startNote;
    }

    /** The player takes hold: what `h` plays sounds from here on. */
    float takeHold (Held h)
    {
        const auto key = keyFor (h);
        const auto down = juce::MidiMessage::noteOn (1, key, (juce::uint8) 100);

        switch (h)
        {
            case Held::onScreenBassKey:
                processor->bassKeyboardState.noteOn (1, key, 0.8f);
                return levelOf (0.5);

            case Held::sustainedSliceKey:
                levelOf (0.25, { juce::MidiMessage::controllerEvent (1, 64, 127), down });
                return levelOf (0.25, { juce::MidiMessage::noteOff (1, key) });     // the pedal holds it

            case Held::latchedSliceKey:
                processor->setLatchMode (true);
                return levelOf (0.5, { down });

            case Held::sliceKey:
            case Held::slicePatternKey:
            case Held::bassPatternKey:
                break;
        }

        return levelOf (0.5, { down });
    }

    /** The player lets go while processing is suspended: a host's key-up comes in a block
        the wrapper drops; the on-screen key goes up on the message thread. */
    void letGo (Held h)
    {
        juce::AudioBuffer<float> out (numOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        const auto key = keyFor (h);

        if (h == Held::onScreenBassKey)
            processor->bassKeyboardState.noteOff (1, key, 0.0f);
        else if (h == Held::sustainedSliceKey)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 10);
        else
            midi.addEvent (juce::MidiMessage::noteOff (1, key), 10);

        EXPECT_FALSE (hostBlock (out, midi));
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

    /** The RMS of `seconds` of blocks, `atStart` sent at the first block's first sample. */
    float levelOf (double seconds, const Events& atStart = {})
    {
        const auto total = (int) (seconds * sampleRate);
        juce::AudioBuffer<float> out (numOutputChannels(), blockSize);
        double sum = 0.0;
        juce::int64 count = 0;

        for (int done = 0; done < total; done += blockSize)
        {
            juce::MidiBuffer midi;

            if (done == 0)
                for (const auto& m : atStart)
                    midi.addEvent (m, 0);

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

TEST (HeldKeysAcrossSuspension, WhatAKeyLetGoDuringASuspensionPlayedStopsWhenProcessingResumes)
{
    // A preset load and a host's restore end every note before they suspend, a latched
    // note included; a change of the loop or its slices leaves notes playing, and a
    // latched note plays on through it as it does through any key-up.
    for (const auto deliverable : { Deliverable::application, Deliverable::multiOutputPlugin })
    {
        for (const auto held : { Held::sliceKey, Held::sustainedSliceKey, Held::slicePatternKey, Held::bassPatternKey,
                                 Held::onScreenBassKey, Held::latchedSliceKey })
        {
            for (const auto brk : { Break::presetLoad, Break::hostRestore, Break::loopDrop, Break::sliceThreshold })
            {
                SCOPED_TRACE (juce::String (nameOf (held)) + " let go during " + nameOf (brk)
                              + (deliverable == Deliverable::application ? " in the application" : " in the plug-in"));
                HeldSession s (deliverable);
                ASSERT_GT (s.takeHold (held), sounding) << "it plays while held";

                s.beginBreak (brk);
                ASSERT_TRUE (s.processor->isSuspended());
                s.letGo (held);
                s.endBreak();

                s.levelOf (1.0);
                const auto after = s.levelOf (0.5);
                const bool playsOn = held == Held::latchedSliceKey && (brk == Break::loopDrop || brk == Break::sliceThreshold);

                if (playsOn)
                    EXPECT_GT (after, sounding) << "a latched note is not a key held";
                else
                    EXPECT_LT (after, silent) << "still sounding a second after the resume";
            }
        }
    }
}

TEST (HeldKeysAcrossSuspension, AKeyStruckAtTheResumesFirstSamplePlaysAsWithoutTheSuspension)
{
    // A key struck at the first sample after the resume (the very key let go, or another),
    // held for a second: after the lifted note's release it sounds sample for sample as
    // the key struck after the same change with nothing held before it.
    const std::pair<Held, Held> cases[] = { { Held::sliceKey, Held::sliceKey },
                                            { Held::bassPatternKey, Held::bassPatternKey },
                                            { Held::bassPatternKey, Held::sliceKey } };

    for (const auto& [held, struck] : cases)
    {
        SCOPED_TRACE (juce::String (nameOf (held)) + " let go, then " + nameOf (struck) + " struck");
        std::array<juce::AudioBuffer<float>, 2> played;

        for (const bool holdBefore : { true, false })
        {
            HeldSession s (Deliverable::application);
            const auto key = s.keyFor (struck);

            if (holdBefore)
                ASSERT_GT (s.takeHold (held), sounding);
            else
                s.levelOf (0.5);

            s.beginBreak (Break::sliceThreshold);
            ASSERT_TRUE (s.processor->isSuspended());

            if (holdBefore)
                s.letGo (held);

            s.endBreak();

            const auto seconds = 1.5;
            auto& out = played[holdBefore ? 0 : 1];
            out = s.render ((int) (seconds * HeldSession::sampleRate), HeldSession::blockSize, [&] (juce::MidiBuffer& midi, int start)
            {
                if (start == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

                if (start == (int) HeldSession::sampleRate)
                    midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
            });
        }

        // The lifted note's release is over well within 0.25 s.
        const auto from = (int) (0.25 * HeldSession::sampleRate);
        float worst = 0.0f;

        for (int ch = 0; ch < played[0].getNumChannels(); ++ch)
            for (int i = from; i < played[0].getNumSamples(); ++i)
                worst = std::max (worst, std::abs (played[0].getSample (ch, i) - played[1].getSample (ch, i)));

        EXPECT_LT (worst, 1.0e-5f);
        EXPECT_GT (played[1].getRMSLevel (0, from, (int) HeldSession::sampleRate - from), sounding) << "the struck key sounds";
        EXPECT_LT (played[1].getRMSLevel (0, played[1].getNumSamples() - 4800, 4800), silent) << "and stops when let go";
    }
}
