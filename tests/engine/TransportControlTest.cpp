/*
 * Drives the processor's play, stop, mode, mute and reset controls and reads the outcome back from
 * its flags, clocks and note lists. A test builds a fixture with its own processor, sets
 * selections or parameters, calls a control, and renders blocks where the audio side has to act
 * before the next check. A helper turns the play flags of the patterns and the playlist into one
 * string, so a single comparison shows what started and what stayed still. The last test runs the
 * controls against a second thread that renders under the callback lock.
 */
#include <gtest/gtest.h>
#include "BlockTestSupport.h"

#include <atomic>
#include <thread>

using corvane::test::BlockFixture;
using Deliverable = CorvaneSlicerAudioProcessor::Deliverable;

namespace
{
/** Which of slice 1-4, drum 1-4, bass 1-4 and the playlist play, as a 13-letter string. */
std::string playing (CorvaneSlicerAudioProcessor& p)
{
    std::string s;

    // Slices take letters 0-3, drums 4-7, bass 8-11 and the playlist 12, so slice 3, drum 1 and
    // bass 2 give "---S-D----B--": letters 3, 4 + 1 = 5 and 8 + 2 = 10.
    for (auto& x : p.slicePatterns)  s += x.playing.load() ? 'S' : '-';
    for (auto& x : p.drumPatterns)   s += x.playing.load() ? 'D' : '-';
    for (auto& x : p.bassPatterns)   s += x.playing.load() ? 'B' : '-';

    return s + (p.playlist.playing.load() ? "P" : "-");
}
}

TEST (TransportControl, PlayInPatternModeStartsTheSelectedPatternsAndStopStopsAll)
{
    struct Case { int slice, drum, bass; const char* expected; };

    // A selection outside 0..3 skips that kind.
    for (const auto c : { Case { 0, 0, 0, "S---D---B----" }, Case { 3, 1, 2, "---S-D----B--" },
                          Case { -1, 4, 1, "---------B---" } })
    {
        BlockFixture f;
        auto& p = *f.processor;
        // Latch is switched on before play so that the two latch checks below differ: play has to
        // hold it off in the instrument, and stop has to restore this setting.
        p.latchEnabled = true;
        p.selectedSlicePattern = c.slice;
        p.selectedDrumPattern = c.drum;
        p.selectedBassPattern = c.bass;

        p.setIsPlaying (true);
        EXPECT_EQ (playing (p), c.expected);
        EXPECT_TRUE (p.ownPlaying.load());
        EXPECT_FALSE (p.getSliceSynth().getInstrument().latch.load()) << "pattern notes never latch";

        f.render (2048, 512);
        EXPECT_EQ (p.ownTimeInSamples.load(), 2048);

        p.setIsPlaying (false);
        EXPECT_EQ (playing (p), "-------------");
        EXPECT_FALSE (p.ownPlaying.load());
        EXPECT_EQ (p.ownTimeInSamples.load(), 0);
        EXPECT_TRUE (p.getSliceSynth().getInstrument().latch.load()) << "the latch setting is back";
    }
}

TEST (TransportControl, PlayInPlaylistModeStartsAtTheStoredPosition)
{
    BlockFixture f;
    auto& p = *f.processor;
    p.setPlayMode (1);

    // Before any seek the own transport starts at the song's top, without catching up.
    p.setIsPlaying (true);
    EXPECT_EQ (playing (p), "------------P");
    EXPECT_EQ (p.ownTimeInSamples.load(), 0);
    EXPECT_FALSE (p.playlist.catchUp.load());

    p.setIsPlaying (false);
    EXPECT_EQ (playing (p), "-------------");

    // After a seek it starts there and catches up with the notes under the position.
    p.playlistStartInSamples = 96000;
    p.playlistStartInSeconds = 2.0;
    p.setIsPlaying (true);
    EXPECT_EQ (p.ownTimeInSamples.load(), 96000);
    EXPECT_DOUBLE_EQ (p.ownTimeInSeconds.load(), 2.0);
    EXPECT_TRUE (p.playlist.catchUp.load());
}

TEST (TransportControl, PlayInPlaylistModeWhileTheHostPlaysChangesNothing)
{
    BlockFixture f (Deliverable::multiOutputPlugin);
    auto& p = *f.processor;
    corvane::test::TestPlayHead head;
    head.playing = true;
    p.setPlayHead (&head);
    p.setPlayMode (1);
    // JUCE lets a play head be asked for its position only during processBlock, so a block has to
    // render before hostIsPlaying can follow the head.
    f.render (512, 512);
    ASSERT_TRUE (p.hostIsPlaying.load());
    // Clearing the playlist by hand gives a silent start, so a P after setIsPlaying could come
    // from that call alone.
    p.playlist.setPlay (false, -1);

    p.setIsPlaying (true);
    EXPECT_FALSE (p.ownPlaying.load());
    EXPECT_EQ (playing (p), "-------------");

    // With the host playing, restarting the sequencers plays the playlist where the host is.
    p.turnOnSequencersIfPlaying();
    EXPECT_EQ (playing (p), "------------P");
    EXPECT_TRUE (p.playlist.catchUp.load());
    EXPECT_TRUE (p.playlist.allNotesOffRequested.load());
}

TEST (TransportControl, SwitchingTheModeWhileTheOwnTransportRunsRestartsFromTheTop)
{
    BlockFixture f;
    auto& p = *f.processor;
    p.selectedDrumPattern = 2;
    p.setIsPlaying (true);
    // Moves the clock to 1024, so that the 0 after the switch shows a restart and not a clock that
    // never ran.
    f.render (1024, 512);

    p.setPlayMode (1);
    EXPECT_EQ (p.playMode.load(), 1);
    EXPECT_EQ (playing (p), "------------P");
    EXPECT_EQ (p.ownTimeInSamples.load(), 0);

    f.render (1024, 512);
    p.setPlayMode (0);
    EXPECT_EQ (playing (p), "S-----D-B----") << "slice 1, drum 3, bass 1 selected";
    EXPECT_EQ (p.ownTimeInSamples.load(), 0);

    // Stopped, a mode switch starts nothing.
    p.setIsPlaying (false);
    p.setPlayMode (1);
    EXPECT_EQ (playing (p), "-------------");
}

TEST (TransportControl, MutingTheDrumsSilencesAllFourDrumPatterns)
{
    BlockFixture f;
    auto& p = *f.processor;
    f.giveDrumAudio (0, 16, false);

    p.muteDrumSequencer (true);
    EXPECT_TRUE (p.drumsMuted.load());

    for (auto& pattern : p.drumPatterns)
    {
        EXPECT_TRUE (pattern.muted.load());
        EXPECT_TRUE (pattern.heldNotes.isEmpty());

        for (int lane = 0; lane < CorvaneSlicerAudioProcessor::numDrumLanes; ++lane)
            EXPECT_FALSE (pattern.getLane (lane).active.load());
    }

    // Key 12 at sample 10 is played by hand, not by a pattern, so mute has to cover keys as well.
    // The audio given above matters: without it the silence would prove nothing.
    EXPECT_EQ (f.renderKeys ({ { 12, true, 10 } }).getMagnitude (0, 512), 0.0f);

    p.muteDrumSequencer (false);
    // The same key now sounds at its own sample 10, so unmuting needs no further call. Lane 9 of
    // the last pattern stands for the lanes that come back.
    EXPECT_EQ (BlockFixture::onsets (f.renderKeys ({ { 12, true, 10 } }), 0), (std::vector<int> { 10 }));
    EXPECT_TRUE (p.drumPatterns[3].getLane (9).active.load());
}

TEST (TransportControl, StartNoteAdjustmentMovesOnlyTheSlicePatterns)
{
    // expectedMove is startNote minus the number of baseNote. C2 is 24 here, so 36 gives 36 - 24 =
    // 12; D#3 is 39, so 30 gives 30 - 39 = -9. The stored name then becomes that of startNote, 30
    // being F#2.
    struct Case { int startNote; const char* baseNote; int expectedMove; const char* expectedBase; };

    for (const auto c : { Case { 36, "C2", 12, "C3" },
                          Case { 24, "C2", 0, "C2" },
                          Case { 30, "D#3", -9, "F#2" },
                          Case { 20, "C2", -4, "" },          // below the list: no name
                          Case { 36, "H7", 0, "C3" },         // a name not in the list gives no interval
                          Case { 36, "", 0, "C3" } })
    {
        BlockFixture f;
        auto& p = *f.processor;
        p.slicePatterns[1].addNote (40, 0.0f, 1.0f, 1.0f);
        p.drumPatterns[0].addNote (3, 0.0f, 1.0f, 1.0f);
        p.bassPatterns[0].addNote (40, 0.0f, 1.0f, 1.0f);
        p.playlist.addNote (2, 0.0f, 1.0f, 1.0f);

        p.state.setStringParameter ("SliceBaseNote", c.baseNote);
        p.getLoop().startNote = c.startNote;
        p.adjustNotesIfGlobalStartNoteDifferentToPreset();

        EXPECT_EQ (p.slicePatterns[1].notes[0].note, 40 + c.expectedMove) << c.baseNote << " " << c.startNote;
        EXPECT_EQ (p.drumPatterns[0].notes[0].note, 3);
        EXPECT_EQ (p.bassPatterns[0].notes[0].note, 40);
        EXPECT_EQ (p.playlist.notes[0].note, 2);
        EXPECT_EQ (p.state.getStringParameter ("SliceBaseNote"), juce::String (c.expectedBase));

        // A second call finds nothing left to move, even when the start note has no name.
        p.adjustNotesIfGlobalStartNoteDifferentToPreset();
        // The first call stored either startNote's own name, an interval of 0, or an empty name,
        // which gives no interval. For 20 the name is empty: moving by -4 again would give 32
        // instead of 36.
        EXPECT_EQ (p.slicePatterns[1].notes[0].note, 40 + c.expectedMove) << "moved twice";
    }
}

TEST (TransportControl, SettingsSwitchesWriteTheSettingsFileWhenItLoads)
{
    {
        // The settings start with one unrelated attribute, which has to survive the rewrite. The
        // inner scope ends this processor before the second fixture is built.
        BlockFixture f (Deliverable::application, "Quality=\"Good\"");
        auto& p = *f.processor;
        const auto settings = f.maker.content().getChildFile ("Settings.txt");

        p.setExportDrumsAsStems (true);
        p.setGUIRenderingEnabled (true);
        EXPECT_TRUE (p.exportDrumsAsStems);
        EXPECT_TRUE (p.guiRenderingEnabled);

        auto xml = juce::parseXML (settings);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("ExportDrumStems"), "1");
        EXPECT_EQ (xml->getStringAttribute ("EnableGUIRenderer"), "1");
        EXPECT_EQ (xml->getStringAttribute ("Quality"), "Good") << "the other settings stay";

        p.setGUIRenderingEnabled (false);
        EXPECT_EQ (juce::parseXML (settings)->getStringAttribute ("EnableGUIRenderer"), "0");
    }

    // Without a settings file nothing is written; the switches still change.
    BlockFixture f;
    auto& p = *f.processor;
    p.setExportDrumsAsStems (true);
    p.setSequencerStartLinkedToSliceStart (true);
    EXPECT_TRUE (p.exportDrumsAsStems);
    EXPECT_TRUE (p.linkSequencerStart);
    EXPECT_FALSE (f.maker.content().getChildFile ("Settings.txt").exists());
}

TEST (TransportControl, InitEverythingResetsParametersPatternsSamplesAndNames)
{
    BlockFixture f;
    auto& p = *f.processor;
    // State is moved away from its defaults first: audio, notes, gain, names, mode, latch and the
    // running transport. A value left at its default could not show a reset.
    f.giveDrumAudio (2, 64, false);
    p.slicePatterns[0].addNote (40, 0.0f, 1.0f, 1.0f);
    p.playlist.addNote (1, 0.0f, 4.0f, 1.0f);
    p.state.getParameter (MASTERGAIN).setRangedValue (-12.0f, false);
    p.state.setStringParameter ("Author", "Someone");
    p.state.setStringParameter ("FX2analogNoise", "Vinyl");
    p.selectedSlicePattern = 0;
    p.setPlayMode (1);
    p.setLatchMode (true);
    p.setIsPlaying (true);
    p.slicePreviewActive = true;

    struct Told  : corvane::PluginState::Listener
    {
        void stateWasInitialised() override     { ++times; }
        int times = 0;
    } told;
    p.state.addListener (&told);

    p.initEverything();
    // told lives on the stack, so it is removed right after the reset; the state must not keep a
    // pointer to it past this test.
    p.state.removeListener (&told);

    EXPECT_EQ (playing (p), "-------------");
    EXPECT_FALSE (p.ownPlaying.load());
    EXPECT_FALSE (p.slicePreviewActive.load());
    EXPECT_EQ (p.slicePatterns[0].getNumNotes(), 0);
    EXPECT_EQ (p.playlist.getNumNotes(), 0);
    EXPECT_NEAR (p.state.getParameter (MASTERGAIN).getRangedValue(), -0.3f, 1.0e-5f);
    // 10^(-0.3 / 20) is about 0.966. The target is held apart from the parameter, so a correct
    // parameter value does not yet prove that the gain followed.
    EXPECT_NEAR (p.masterGainTarget.load(), std::pow (10.0f, -0.3f / 20.0f), 1.0e-6f) << "the callback ran";
    EXPECT_FALSE (p.getDrumSample (2).hasAudio());
    EXPECT_EQ (p.state.getStringParameter ("Author"), "");
    EXPECT_EQ (p.state.getStringParameter ("FX2analogNoise"), "---");
    EXPECT_FALSE (p.isSuspended());
    // Play mode and latch go back to the defaults their parameters now show.
    EXPECT_EQ (p.playMode.load(), 0);
    EXPECT_FALSE (p.latchEnabled.load());
    EXPECT_FALSE (p.getSliceSynth().getInstrument().latch.load());
    EXPECT_EQ (told.times, 1) << "the views hear that the instrument was reset";
}

TEST (TransportControl, ChangesWhileBlocksRenderEndInAConsistentState)
{
    // The message thread plays, stops, switches modes and mutes while blocks render on
    // another thread under the callback lock, as the framework renders them.
    BlockFixture f;
    auto& p = *f.processor;
    f.giveDrumAudio (0, 2000, false);
    p.drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);
    p.playlist.addNote (4, 0.0f, 8.0f, 1.0f);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> out (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);

        while (! done)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, (blocks % 12), (juce::uint8) 100), 10);
            // The note-off trails by seven blocks: note n starts in block n, and (n + 7 + 5) % 12
            // is n again, so several keys are held at once.
            midi.addEvent (juce::MidiMessage::noteOff (1, ((blocks + 5) % 12)), 100);

            // Taken per block and released at the end of each turn, so the controls on the other
            // thread get in between blocks.
            const juce::ScopedLock sl (p.getCallbackLock());
            p.processBlock (out, midi);
            ++blocks;
        }
    });

    for (int i = 0; i < 300; ++i)
    {
        // The periods 3, 7, 5, 11 and 2 line up again only after 2310 turns, so the 300 turns
        // never repeat a combination. The calls on multiples of 11 pass true and false by turns.
        p.setIsPlaying (i % 3 != 2);
        p.setPlayMode (i % 7 < 3 ? 1 : 0);
        p.muteDrumSequencer (i % 5 == 0);
        p.turnOnSequencersIfPlaying();

        if (i % 11 == 0)
            p.forceStopAllPatterns (i % 2 == 0);

        std::this_thread::yield();
    }

    // The control loop can finish before the audio thread has done much; waiting for 50 blocks
    // makes sure rendering took part.
    while (blocks < 50)
        std::this_thread::yield();

    done = true;
    // After the join this thread alone touches the processor, so the final stop and block cannot
    // race with another one. The thread also holds references to these locals and has to end
    // before they do.
    audioThread.join();

    p.setIsPlaying (false);
    f.render (512, 512);
    EXPECT_FALSE (p.ownPlaying.load());
    EXPECT_EQ (playing (p), "-------------");
}
