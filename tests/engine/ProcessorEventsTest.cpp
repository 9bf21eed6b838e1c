/*
 * Drives a whole processor through the events a host, an editor or a preset load would raise, then
 * checks the public state they leave behind. Each test gets a fresh processor over its own
 * temporary folder, and sine tones written there serve as loops, drum hits, previews and noise.
 * Loads complete while messages are pumped, so the usual path is to start a load, pump until a
 * flag or the audio appears, and only then check. Suspension is the signal shared by the loading
 * tests: the processor stays suspended while a preset or its loop is pending. One test adds a
 * second thread that plays the host's part.
 */
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "TestHelpers.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;
using corvane::test::makeProcessor;
using corvane::test::pumpUntil;

// Writes a stereo 24-bit WAV with the same sine at half amplitude in both channels, and returns
// the file so that a call can be nested inside a load. The default 4410 samples at 44100 Hz last
// 0.1 s.
juce::File writeTone (const juce::File& file, int length = 4410, float frequency = 220.0f, double rate = 44100.0)
{
    juce::AudioBuffer<float> audio (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * frequency * (float) i / (float) rate));

    file.getParentDirectory().createDirectory();
    // A juce::FileOutputStream opens an existing file at its end, so without the delete a second
    // tone of the same name would be appended to the first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the stream. Its destruction on return completes the WAV header and
    // closes the file, so the file is whole before a caller loads it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}

class Events : public ::testing::Test
{
protected:
    // Loads a tone as the loop, one second long by default, and returns once it has audio and the
    // processor runs again. On a timeout the ASSERT marks the test as failed but leaves only this
    // helper, not the test that called it.
    void loadLoop (int length = 44100)
    {
        p->getLoop().loadSound (writeTone (maker.folder.getChildFile ("loop.wav"), length), false, false);
        ASSERT_TRUE (pumpUntil ([&] { return p->getLoop().hasAudio() && ! p->isSuspended(); }));
    }

    // Declared before the processor because members are built in order and destroyed in reverse:
    // the folder exists when the processor is made and outlives it.
    TemporaryMakerFolder maker;
    std::unique_ptr<Processor> p = makeProcessor (maker.folder);
};
}

//==============================================================================
TEST_F (Events, PresetHandshakeResumesOnlyWhenBothHalvesAreIn)
{
    // Both orders run on the same processor, so the second pass also shows that a finished
    // handshake leaves nothing behind that would let the next one resume early.
    for (const bool loopFirst : { true, false })
    {
        // The note gives beforePresetLoaded something to clear; without it the count of 0 below
        // would prove nothing.
        p->slicePatterns[0].addNote (40, 0.0f, 1.0f, 1.0f);
        p->beforePresetLoaded();

        EXPECT_TRUE (p->isSuspended());
        EXPECT_EQ (p->slicePatterns[0].getNumNotes(), 0);

        if (loopFirst)
        {
            p->loopFinishedLoading();
            EXPECT_TRUE (p->isSuspended()) << "the preset is not in yet";
            p->presetLoaded();
        }
        else
        {
            p->presetLoaded();
            EXPECT_TRUE (p->isSuspended()) << "the loop is not in yet";
            p->loopFinishedLoading();
        }

        EXPECT_FALSE (p->isSuspended()) << loopFirst;
        EXPECT_FALSE (p->presetLoopFailed.load());
    }
}

TEST_F (Events, APresetWhoseLoopIsLostStillResumesAndSaysSo)
{
    // A preset file whose loop side file is missing: the loop it had is lost, and the
    // loop loaded before must not stand in for it.
    loadLoop();
    // A preset lives at bank/name/name.quarn, the same layout that the automation test reads back
    // after savePreset.
    const auto folder = maker.content().getChildFile ("Preset Banks").getChildFile ("Bank").getChildFile ("Lost");
    folder.createDirectory();
    const auto presetFile = folder.getChildFile ("Lost.quarn");
    presetFile.replaceWithText ("<?xml version=\"1.0\"?>\n<PluginState preset=\"Lost\" bank=\"Bank\"/>\n");

    ASSERT_TRUE (p->state.loadPresetInternal (presetFile, true));
    EXPECT_TRUE (pumpUntil ([&] { return ! p->isSuspended(); }, 3000));
    EXPECT_TRUE (p->presetLoopFailed.load());
    EXPECT_FALSE (p->getLoop().hasAudio());

    // The next loop that loads clears the report.
    loadLoop();
    EXPECT_TRUE (pumpUntil ([&] { return ! p->presetLoopFailed.load(); }, 3000));
}

TEST_F (Events, APresetWhoseLoopNeverReportsStillResumesAndSaysSo)
{
    // Only the preset half is reported here. The test never calls loopFinishedLoading, so the
    // resume must come from the processor itself while messages are pumped, with the failure flag
    // raised.
    p->beforePresetLoaded();
    p->presetLoaded();
    EXPECT_TRUE (p->isSuspended()) << "the loop has not reported yet";
    EXPECT_TRUE (pumpUntil ([&] { return ! p->isSuspended(); }, 3000));
    EXPECT_TRUE (p->presetLoopFailed.load());
}

TEST_F (Events, AHostStateWithItsLoopResumesAfterTheLoopIsIn)
{
    loadLoop();
    juce::MemoryBlock blob;
    p->getStateInformation (blob);

    // The second processor works in a folder of its own, so the two share no maker content and the
    // state passes between them only through the blob.
    TemporaryMakerFolder otherMaker;
    auto second = makeProcessor (otherMaker.folder);
    second->setStateInformation (blob.getData(), (int) blob.getSize());

    // The embedded loop reports on the message thread; until then the engine waits.
    EXPECT_TRUE (second->isSuspended());
    EXPECT_TRUE (pumpUntil ([&] { return ! second->isSuspended(); }, 3000));
    EXPECT_TRUE (second->getLoop().hasAudio());
    EXPECT_FALSE (second->presetLoopFailed.load());
}

// A host automates the voices' tempo settings and plays on its audio thread while the user
// loads presets whose loops differ in rate and tempo. The automation reads the loop's rate
// and tempo while a load writes them: every such value is handed over safely (the thread
// sanitizer build reports any that is not).
TEST_F (Events, PresetLoadsWhileTheHostAutomatesAndPlays)
{
    const auto bank = maker.content().getChildFile ("Preset Banks").getChildFile ("Bank");
    // The rates differ so that each load changes the loop's rate. The 140 in the second name is
    // the tempo that the last check expects in loopBpm.
    const std::pair<double, const char*> loops[] = { { 44100.0, "Slow 90 BPM" }, { 22050.0, "Fast 140 BPM" } };
    std::vector<juce::File> presets;

    for (const auto& [rate, name] : loops)
    {
        const auto loopRate = rate;   // a lambda may not capture a structured binding
        p->getLoop().loadSound (writeTone (maker.folder.getChildFile (juce::String (name) + ".wav"), 4410, 220.0f, loopRate), false, false);
        // Waits for the rate rather than for hasAudio, which on the second pass could still be
        // true from the first loop. Saving too early would store the wrong loop under the name.
        ASSERT_TRUE (pumpUntil ([&] { return p->getLoop().sampleRate == loopRate && ! p->isSuspended(); }));
        ASSERT_TRUE (p->state.savePreset (bank.getChildFile (name)));
        presets.push_back (bank.getChildFile (name).getChildFile (juce::String (name) + ".quarn"));
    }

    // Read before the thread starts, so the host thread uses a plain copy and does not touch
    // startNote during a load.
    const auto note = p->getLoop().startNote;
    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);

        for (int i = 0; ! stop.load(); ++i)
        {
            // The block's automation arrives first, outside the callback lock.
            p->state.getParameter (FOLLOWBPM).setValue ((float) (i & 1));
            // With the line above, the normalised values run through 0, 1 and 0, 0.5, 1, so all
            // six pairs come round every six blocks.
            p->state.getParameter (PLAYBACKSPEED).setValue ((float) (i % 3) * 0.5f);

            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 200);

            // Held over both the suspension check and the render, so that a load which takes this
            // lock to suspend cannot slip in between them.
            const juce::ScopedLock sl (p->getCallbackLock());

            if (! p->isSuspended())
                p->processBlock (buffer, midi);
        }
    });

    // Eight loads alternate between the two presets. The checks inside are EXPECT and not ASSERT
    // because an early return would destroy a joinable thread, which terminates the program.
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE (p->state.loadPresetInternal (presets[(size_t) i % 2], true));
        EXPECT_TRUE (pumpUntil ([&] { return ! p->isSuspended(); }));
    }

    stop = true;
    // Joined before the final checks so that nothing else is running when they read the loop. The
    // last load was i = 7, index 1, hence 22050 Hz and 140 BPM.
    host.join();

    EXPECT_EQ ((double) p->getLoop().sampleRate, 22050.0);
    EXPECT_EQ ((double) p->getLoop().loopBpm, 140.0);
}

//==============================================================================
TEST_F (Events, LinkPitchDragMovesTheBassByTheSameSemitonesClamped)
{
    struct Case { bool link; float bassStart; float pitchEnd; float bassEnd; };

    // Linked, 10 + 5 = 15 is held at 12, -3 - 4 gives -7, and -10 - 12 = -22 is held at -12.
    // Unlinked, the bass stays at 10.
    for (const auto& c : { Case { true, 10.0f, 5.0f, 12.0f }, Case { false, 10.0f, 5.0f, 10.0f },
                           Case { true, -3.0f, -4.0f, -7.0f }, Case { true, -10.0f, -12.0f, -12.0f } })
    {
        auto& pitch = p->state.getParameter (PLAYBACKPITCH);
        auto& bass = p->state.getParameter (SAMPLERSEMITONE);
        pitch.setRangedValue (0.0f, false);
        bass.setRangedValue (c.bassStart, false);
        p->linkPitch = c.link;

        // Both parameters must have their starting values before the drag begins, since the bass
        // is moved relative to where it stood at this point.
        p->parameterChangedFromUIStart (pitch);

        // Moves one semitone per event, end included. The bass must follow the distance from the
        // start, not sum the events: dragging to 5 passes 0 to 5, and summing those would add 15
        // instead of 5.
        for (float v = 0.0f; std::abs (v) <= std::abs (c.pitchEnd); v += (c.pitchEnd > 0 ? 1.0f : -1.0f))
        {
            pitch.setRangedValue (v, false);
            p->parameterChangedFromUI (pitch);
        }

        p->parameterChangedFromUIEnd (pitch);

        EXPECT_NEAR (bass.getRangedValue(), c.bassEnd, 1.0e-4) << c.bassStart << " " << c.pitchEnd;
        // The end of the drag stores the bass's final value as the next starting point: 12 in the
        // first case, no longer the 10 it began with.
        EXPECT_EQ (p->bassSemitoneAtDragStart, (int) c.bassEnd);
    }
}

TEST_F (Events, PlaylistSeekMovesTheOwnTransportOnlyInPlaylistModeWithTheHostStopped)
{
    // The seek turns a fraction of the header into time with these two values, so they are set by
    // hand to make the results exact.
    p->playlist.secondsPerBeat = 0.5;
    p->playlist.sampleRate = 44100.0;

    // Pattern mode, or the host's transport running: nothing moves.
    p->playingPositionChangeEnd (0.5f);
    EXPECT_EQ (p->playlistStartInSamples, -1);

    p->setPlayMode (1);
    p->hostIsPlaying = true;
    p->playingPositionChangeEnd (0.5f);
    EXPECT_EQ (p->playlistStartInSamples, -1);
    p->hostIsPlaying = false;

    // Half-way through the 300-beat header at 0.5 s per beat.
    p->setIsPlaying (true);
    p->playingPositionChangeStart (0.5f);
    // Grabbing the position pauses the own transport. The release starts it again because it was
    // playing before, and then resumeAfterSeek is cleared.
    EXPECT_FALSE (p->ownPlaying.load());
    p->playingPositionChangeEnd (0.5f);

    // 300 beats at 0.5 s make 150 s, half of which is 75 s; at 44100 Hz that is sample 3307500.
    EXPECT_DOUBLE_EQ (p->playlistStartInSeconds, 75.0);
    EXPECT_EQ (p->playlistStartInSamples, 3307500);
    EXPECT_EQ (p->ownTimeInSamples.load(), 3307500);
    EXPECT_TRUE (p->ownPlaying.load());
    EXPECT_TRUE (p->playlist.playing.load());
    EXPECT_TRUE (p->playlist.catchUp.load());
    EXPECT_FALSE (p->resumeAfterSeek);

    // Released at the very start: the playlist restarts without catching up.
    p->playlist.catchUp = false;
    p->playingPositionChangeStart (0.0f);
    p->playingPositionChangeEnd (0.0f);
    EXPECT_EQ (p->playlistStartInSamples, 0);
    EXPECT_TRUE (p->ownPlaying.load());
    // The flag was cleared by hand before this seek, as the previous one had left it set; a true
    // value here could only come from the seek to 0.
    EXPECT_FALSE (p->playlist.catchUp.load());
}

//==============================================================================
TEST_F (Events, SlicePreviewTogglesSwitchesAndNeverReachesPastTheLoop)
{
    loadLoop (44100);

    juce::Array<double, juce::CriticalSection> points;
    // Slice points are fractions of the loop. Over 44100 samples, 0.25 and 0.5 fall on 11025 and
    // 22050.
    points.addArray ({ 0.0, 0.25, 0.5, 0.75 });
    p->getLoop().replaceSlicePoints (points, false);

    p->previewSlice (1);
    EXPECT_TRUE (p->slicePreviewActive.load());
    EXPECT_EQ (p->slicePreviewStart, 11025);
    // The end is inclusive, one sample before the next slice starts: 22050 - 1.
    EXPECT_EQ (p->slicePreviewEnd, 22049);
    EXPECT_EQ (p->slicePreviewFade, 0.0f);

    // A different slice takes over at once while the first is still active; only a repeated index
    // stops the preview.
    p->previewSlice (2);
    EXPECT_TRUE (p->slicePreviewActive.load());
    EXPECT_EQ (p->slicePreviewStart, 22050);

    p->previewSlice (2);
    EXPECT_FALSE (p->slicePreviewActive.load()) << "a second click stops it";

    // The last slice has no point after it; one past the points reads 0 at both ends.
    p->previewSlice (3);
    EXPECT_EQ (p->slicePreviewStart, 33075);
    EXPECT_LE (p->slicePreviewEnd, 44099);
    p->previewSlice (9);
    EXPECT_EQ (p->slicePreviewStart, 0);
    // With 0 at both ends, the inclusive end becomes 0 - 1 = -1, a range that holds no samples.
    EXPECT_EQ (p->slicePreviewEnd, -1);

    // Rendering a long stretch of it plays to its end and stops by itself.
    p->prepareToPlay (44100.0, 512);
    p->previewSlice (3);
    juce::AudioBuffer<float> out (2, 512);

    // The slice holds at most 11025 samples, about 22 blocks of 512. The limit of 40 leaves room
    // for that and keeps a preview that never ends from hanging the test.
    for (int i = 0; i < 40 && p->slicePreviewActive.load(); ++i)
    {
        juce::MidiBuffer midi;
        p->processBlock (out, midi);
    }

    EXPECT_FALSE (p->slicePreviewActive.load());
}

TEST_F (Events, LanePreviewTakesTheLanesLevelAndNothingForALaneThatIsNot)
{
    p->getDrumSample (2).loadSound (writeTone (maker.folder.getChildFile ("snare.wav")), false, false);
    ASSERT_TRUE (pumpUntil ([&] { return p->getDrumSample (2).hasAudio() && ! p->isSuspended(); }));

    // Lane indices count from 0 but the parameter names from 1, so lane 2 takes its level from
    // d3level.
    p->state.getParameter ("d3level").setRangedValue (-6.0f, false);
    p->previewSound (2, false);
    EXPECT_TRUE (p->lanePreviewActive.load());
    // Comparing addresses shows that the preview points at the sample's own buffer and not at a
    // copy.
    EXPECT_EQ (p->lanePreviewBuffer, p->getDrumSample (2).unstretchedAudio.get().get());
    // -6 dB as a linear gain is 10^(-6/20) = 0.501187; the -12 dB below gives 0.251189.
    EXPECT_NEAR (p->lanePreviewGain, 0.501187f, 1.0e-5);

    p->state.getParameter (SAMPLERLEVEL).setRangedValue (-12.0f, false);
    // With true as the second argument the bass sample and its level are used instead of a drum
    // lane.
    p->previewSound (0, true);
    EXPECT_EQ (p->lanePreviewBuffer, nullptr) << "the bass sample has no audio";
    EXPECT_NEAR (p->lanePreviewGain, 0.251189f, 1.0e-5);

    p->previewSound (10, false);
    EXPECT_EQ (p->lanePreviewBuffer, nullptr);
    EXPECT_NEAR (p->lanePreviewGain, 0.251189f, 1.0e-5) << "the gain keeps its last value";

    p->stopAllPreviews();
    EXPECT_FALSE (p->lanePreviewActive.load());
}

TEST_F (Events, BrowserPreviewLoadsOnceAndReplaysTheSameFile)
{
    const auto first = writeTone (maker.folder.getChildFile ("a.wav"));
    const auto second = writeTone (maker.folder.getChildFile ("b.wav"), 8820);

    p->loadAndPreviewSample (first);
    EXPECT_FALSE (p->browserPreviewActive.load()) << "plays once loaded";
    ASSERT_TRUE (pumpUntil ([&] { return p->browserPreviewActive.load(); }));
    EXPECT_NEAR (p->getPreviewSample().unstretchedAudio.getNumSamples(), 4410, 10);

    // The same file (another letter case of its path) replays from the start, no load.
    p->previewPosition = 1000;
    const auto audioBefore = p->getPreviewSample().unstretchedAudio.get();
    p->loadAndPreviewSample (juce::File (first.getFullPathName().toUpperCase()));
    // The position was moved to 1000 beforehand, so 0 here proves a restart.
    EXPECT_EQ (p->previewPosition, 0);
    EXPECT_TRUE (p->browserPreviewActive.load());
    // A reload would have put a new buffer in place, so the unchanged one shows that the file was
    // not read again. The upper-case path therefore need not exist on a case-sensitive disk.
    EXPECT_EQ (p->getPreviewSample().unstretchedAudio.get(), audioBefore);

    // Another file silences the first at once and plays when it is in.
    p->loadAndPreviewSample (second);
    EXPECT_FALSE (p->browserPreviewActive.load());
    ASSERT_TRUE (pumpUntil ([&] { return p->browserPreviewActive.load(); }));
    EXPECT_NEAR (p->getPreviewSample().unstretchedAudio.getNumSamples(), 8820, 10);

    // A missing file never starts a preview.
    p->stopAllPreviews();
    p->loadAndPreviewSample (maker.folder.getChildFile ("missing.wav"));
    // Gives a late load callback the chance to arrive; checking at once would pass even if one
    // were about to start the preview.
    corvane::test::pumpMessages (50);
    EXPECT_FALSE (p->browserPreviewActive.load());
}

TEST_F (Events, ABrowsedFileThatCannotPlayNeverSoundsThePreviousPreview)
{
    p->prepareToPlay (44100.0, 512);

    // Renders one block and returns its peak. 512 samples cover more than two periods of the 220
    // Hz tone, so a sounding preview reaches nearly its full amplitude, well over the 0.1 asked
    // for below.
    const auto level = [this]
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        p->processBlock (block, midi);
        return block.getMagnitude (0, 512);
    };

    const auto good = writeTone (maker.folder.getChildFile ("good.wav"), 44100);
    auto broken = maker.folder.getChildFile ("broken.wav");
    broken.replaceWithText ("RIFF this is no audio at all");
    const auto missing = maker.folder.getChildFile ("missing.wav");

    // Clicked once, or twice: the second click must not replay what the sample still holds.
    for (const auto& file : { broken, missing, broken })
    {
        for (int click = 0; click < 2; ++click)
        {
            // The good file is loaded afresh for every click count, so there is always an earlier
            // preview that could wrongly go on sounding.
            p->loadAndPreviewSample (good);
            ASSERT_TRUE (pumpUntil ([&] { return p->browserPreviewActive.load(); }));
            ASSERT_GT (level(), 0.1f) << "the previous file sounds";

            p->loadAndPreviewSample (file);

            if (click == 1)
            {
                // The second click has to come after the first load has ended. Only then does it
                // meet a sample at rest whose last requested file is the same one, the case in
                // which a working file would simply replay.
                ASSERT_TRUE (pumpUntil ([&] { return ! p->getPreviewSample().isLoading(); }));
                corvane::test::pumpMessages (30);
                p->loadAndPreviewSample (file);
            }

            ASSERT_TRUE (pumpUntil ([&] { return ! p->getPreviewSample().isLoading(); }));
            corvane::test::pumpMessages (30);

            EXPECT_FALSE (p->browserPreviewActive.load()) << file.getFileName() << ", click " << click + 1;
            EXPECT_EQ (level(), 0.0f) << file.getFileName() << ", click " << click + 1;
        }
    }
}

TEST_F (Events, NoiseSamplesComeOnlyFromTheNoiseFolder)
{
    const auto noiseFolder = maker.content().getChildFile ("Noise Samples");
    writeTone (noiseFolder.getChildFile ("Hiss.wav"), 2205);
    // A real file just outside the noise folder, so that the names with a parent step point at
    // something loadable and an empty rack means that the name was refused.
    writeTone (maker.content().getChildFile ("Outside.wav"), 2205);

    // Through the tape panel: the string parameter is set and the sample loads once.
    p->loadNoiseSample (2, "Hiss", true);
    EXPECT_EQ (p->state.getStringParameter ("FX2analogNoise"), juce::String ("Hiss"));
    ASSERT_TRUE (pumpUntil ([&] { return p->getNoiseSample (2).hasAudio(); }));

    // Names that would leave the folder load nothing.
    for (auto* name : { "../Outside", "..\\Outside", "/tmp/Outside", "Missing" })
    {
        p->loadNoiseSample (1, name, false);
        corvane::test::pumpMessages (30);
        EXPECT_FALSE (p->getNoiseSample (1).hasAudio()) << name;
    }

    // A preset or host state names the noise through the string parameter.
    p->state.setStringParameter ("Manalog" + juce::String ("Noise"), "Hiss");
    // No call to loadNoiseSample is made for rack 0; setting the parameter alone must lead to the
    // load.
    ASSERT_TRUE (pumpUntil ([&] { return p->getNoiseSample (0).hasAudio(); }));

    // The name "---" stands for no noise: it empties the rack at once and does not leave the
    // processor suspended.
    p->loadNoiseSample (2, "---", true);
    EXPECT_FALSE (p->getNoiseSample (2).hasAudio());
    EXPECT_FALSE (p->isSuspended());

    // Racks outside 0..3 are left alone.
    p->loadNoiseSample (4, "---", true);
    p->loadNoiseSample (-1, "---", false);
    // Rack 0 still holds its sample, which it would have lost if -1 had been clamped to 0 and then
    // cleared.
    EXPECT_TRUE (p->getNoiseSample (0).hasAudio());
}
