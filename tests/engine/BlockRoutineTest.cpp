#include <gtest/gtest.h>
#include "BlockTestSupport.h"

#include <cmath>
#include <thread>
#include "TestHelpers.h"

using corvane::test::BlockFixture;
using Deliverable = CorvaneSlicerAudioProcessor::Deliverable;

namespace
{
SequenceData& triggerPattern (CorvaneSlicerAudioProcessor& p, int k)
{
    if (k < 4)  return p.slicePatterns[(size_t) k];
    if (k < 8)  return p.drumPatterns[(size_t) (k - 4)];
    return p.bassPatterns[(size_t) (k - 8)];
}

int numPlaying (CorvaneSlicerAudioProcessor& p)
{
    int count = 0;

    for (int k = 0; k < 12; ++k)
        count += triggerPattern (p, k).playing.load() ? 1 : 0;

    return count + (p.playlist.playing.load() ? 1 : 0);
}

float softClip (float x)
{
    x = juce::jlimit (-0.99999f, 0.99999f, x);
    return 1.5f * x - 0.5f * x * x * x;
}

/** Puts one second of stereo audio at 48 kHz in the loop, cut into four equal slices. */
void giveLoopFourSlices (CorvaneSlicerAudioProcessor& p, std::unique_ptr<juce::AudioBuffer<float>> audio)
{
    auto& loop = p.getLoop();
    loop.sampleRate = 48000.0;
    loop.lengthInSamples = 48000;
    loop.unstretchedAudio.set (std::move (audio));

    juce::Array<double, juce::CriticalSection> points;

    for (int i = 0; i <= 4; ++i)
        points.add (0.25 * i);

    loop.replaceSlicePoints (points, false);
}
}

//==============================================================================
TEST (BlockRoutineTriggerKeys, EachKeyStartsItsPatternOnNoteOnAndStopsItOnNoteOff)
{
    BlockFixture f;
    auto& p = *f.processor;

    for (int k = 0; k < 12; ++k)
    {
        auto& pattern = triggerPattern (p, k);

        // A note-on with velocity 0 is still a note-on for the trigger keys.
        for (const juce::uint8 velocity : { (juce::uint8) 100, (juce::uint8) 0 })
        {
            f.renderKeys ({ { k, true, 37, velocity } });
            EXPECT_TRUE (pattern.playing.load()) << "key " << k << " velocity " << (int) velocity;
            EXPECT_EQ (pattern.triggerPosition.load(), 37) << "key " << k;
            EXPECT_EQ (numPlaying (p), 1) << "key " << k << " starts only its own pattern";

            f.renderKeys ({ { k, false, 5 } });
            EXPECT_FALSE (pattern.playing.load()) << "key " << k;
        }
    }
}

TEST (BlockRoutineTriggerKeys, KeysOutsideTheTwelveAndEventsBeforeTheBlockStartNothing)
{
    BlockFixture f;
    auto& p = *f.processor;

    f.renderKeys ({ { 12, true, 0 }, { 40, true, 3 }, { 127, true, 4 } });
    EXPECT_EQ (numPlaying (p), 0);

    // An event at a negative position is not this block's.
    f.render (512, 512, [] (juce::MidiBuffer& midi, int) { midi.addEvent (juce::MidiMessage::noteOn (1, 0, (juce::uint8) 100), -1); });
    EXPECT_EQ (numPlaying (p), 0);
}

TEST (BlockRoutineTriggerKeys, DrumKeysFireTheirLanesAtTheEventsSample)
{
    BlockFixture f;
    f.giveDrumAudio (0, 64, false);
    f.giveDrumAudio (3, 64, false);

    // Drum keys start at 12: key 12 plays lane 0, key 15 lane 3.
    const auto out = f.renderKeys ({ { 12, true, 100 }, { 15, true, 300 } }, 512);
    EXPECT_EQ (BlockFixture::onsets (out, 0), (std::vector<int> { 100, 300 }));
    EXPECT_EQ (numPlaying (*f.processor), 0);
}

TEST (BlockRoutineTriggerKeys, LinkedToTheStartNoteTheKeyMapMovesWithIt)
{
    BlockFixture f (Deliverable::application, "LinkSeqSliceStartNote=\"0\"");
    auto& p = *f.processor;
    f.giveDrumAudio (0, 64, false);
    p.getLoop().setStartNote (48);

    p.setSequencerStartLinkedToSliceStart (true);
    EXPECT_TRUE (f.maker.content().getChildFile ("Settings.txt").loadFileAsString().contains ("LinkSeqSliceStartNote=\"1\""));

    // T = 48 - 24: key 24 starts slice pattern 1, key 28 drum pattern 1; drum keys 36..45.
    EXPECT_EQ (p.triggerBaseNote.load(), 24);
    EXPECT_EQ (p.playlist.noteOffset.load(), 24);
    f.renderKeys ({ { 0, true, 0 } });
    EXPECT_EQ (numPlaying (p), 0) << "key 0 no longer triggers";
    f.renderKeys ({ { 24, true, 0 }, { 28, true, 0 } });
    EXPECT_TRUE (p.slicePatterns[0].playing.load());
    EXPECT_TRUE (p.drumPatterns[0].playing.load());
    p.forceStopAllPatterns (true);

    auto out = f.renderKeys ({ { 12, true, 10 }, { 36, true, 200 } });
    EXPECT_EQ (BlockFixture::onsets (out, 0), (std::vector<int> { 200 })) << "drum keys follow the start note";

    // A start note below 24 puts the lowest trigger keys below 0, where no key reaches.
    p.getLoop().setStartNote (26);
    EXPECT_EQ (p.triggerBaseNote.load(), 2);
    f.renderKeys ({ { 2, true, 0 } });
    EXPECT_TRUE (p.slicePatterns[0].playing.load());
    p.forceStopAllPatterns (true);

    p.setSequencerStartLinkedToSliceStart (false);
    EXPECT_TRUE (f.maker.content().getChildFile ("Settings.txt").loadFileAsString().contains ("LinkSeqSliceStartNote=\"0\""));
    EXPECT_EQ (p.triggerBaseNote.load(), 0);
    out = f.renderKeys ({ { 12, true, 10 } });
    EXPECT_EQ (BlockFixture::onsets (out, 0), (std::vector<int> { 10 }));
}

//==============================================================================
namespace
{
/** Drum pattern 1 with lane-0 hits at the given beats. */
void drumHitsAt (CorvaneSlicerAudioProcessor& p, std::initializer_list<float> beats)
{
    for (auto beat : beats)
        p.drumPatterns[0].addNote (9, beat, 0.25f, 1.0f);     // row 9 plays lane 0
}
}

TEST (BlockRoutineOwnTransport, PatternsPlaySampleAccuratelyAtTheApplicationsTempo)
{
    struct Case { const char* appBpm; int samplesPerBeat; };

    for (const auto c : { Case { "120", 24000 }, Case { "90", 32000 }, Case { "0", 32000 } })
    {
        BlockFixture f;
        auto& p = *f.processor;
        f.giveDrumAudio (0, 16, false);
        drumHitsAt (p, { 0.0f, 1.0f, 2.5f });

        // "0" names no tempo: the last one stays, so nothing divides by 0.
        if (juce::String (c.appBpm) == "0")
            p.state.setStringParameter ("AppBPM", "90");

        p.state.setStringParameter ("AppBPM", c.appBpm);
        p.setIsPlaying (true);

        const auto out = f.render (3 * c.samplesPerBeat, 512);
        const int s = c.samplesPerBeat;
        EXPECT_EQ (BlockFixture::onsets (out, 0), (std::vector<int> { 0, s, s * 5 / 2 })) << c.appBpm;
        EXPECT_EQ (p.ownTimeInSamples.load(), 3 * s);
        const auto lastBlockStart = (3 * s - 1) / 512 * 512;
        EXPECT_NEAR (p.drumPlayPositions[0].load(), (double) lastBlockStart / s / 16.0, 1.0e-9)
            << "the view's play position: the last block's start on the drum grid's 16 beats";
        EXPECT_NEAR (p.ownTimeInSeconds.load(), 3.0 * s / 48000.0, 1.0e-9);
    }
}

TEST (BlockRoutineOwnTransport, ALongHostBlockIsRenderedInPiecesAsInShortBlocks)
{
    const auto renderWith = [] (int blockSize)
    {
        BlockFixture f;
        f.giveDrumAudio (0, 16, false);
        drumHitsAt (*f.processor, { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f });
        f.processor->setIsPlaying (true);
        return f.render (40000, blockSize);
    };

    const auto shortBlocks = renderWith (512);
    const auto oneBlock = renderWith (40000);   // four times the buses' length

    EXPECT_EQ (BlockFixture::onsets (oneBlock, 0), (std::vector<int> { 0, 6000, 12000, 18000, 24000, 36000 }));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 40000; ++i)
            ASSERT_EQ (oneBlock.getSample (ch, i), shortBlocks.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

//==============================================================================
TEST (BlockRoutineHostTransport, PlaylistFollowsTheHostsPositionTempoAndEdges)
{
    BlockFixture f (Deliverable::multiOutputPlugin);
    auto& p = *f.processor;
    corvane::test::TestPlayHead head;
    p.setPlayHead (&head);

    f.giveDrumAudio (0, 16, false);
    drumHitsAt (p, { 0.0f, 1.0f, 2.0f });
    p.playlist.addNote (4, 0.0f, 8.0f, 1.0f);      // drum pattern 1 for two bars
    p.setPlayMode (1);

    head.bpm = 100.0;                               // 28800 samples a beat
    head.numerator = 7;
    head.denominator = 8;
    head.playing = true;

    const auto follow = [&head] (int start) { head.time = start; };
    auto out = f.render (3 * 28800, 512, {}, follow);

    EXPECT_TRUE (p.hostIsPlaying.load());
    EXPECT_TRUE (p.playlist.playing.load()) << "the host's start edge starts the playlist";
    EXPECT_DOUBLE_EQ (p.state.tempo.bpm.load(), 100.0);
    EXPECT_EQ (p.state.tempo.numerator.load(), 7);
    EXPECT_EQ (p.state.tempo.denominator.load(), 8);

    // The playlist's note-on lands one sample in; the drum pattern starts on the song
    // block's beat, the first sample.
    EXPECT_EQ (BlockFixture::onsets (out, 2), (std::vector<int> { 0, 28800, 2 * 28800 })) << "drums on FX2";
    EXPECT_TRUE (BlockFixture::onsets (out, 0).empty());
    EXPECT_TRUE (BlockFixture::onsets (out, 4).empty());

    // A host tempo of 0 keeps the last one.
    head.bpm = 0.0;
    f.render (512, 512, {}, [&head] (int) { head.time += 512; });
    EXPECT_DOUBLE_EQ (p.currentBpm.load(), 100.0);
    EXPECT_DOUBLE_EQ (p.playlist.bpm.load(), 100.0);

    // The host's stop edge stops everything.
    head.playing = false;
    f.render (512, 512);
    EXPECT_FALSE (p.hostIsPlaying.load());
    EXPECT_EQ (numPlaying (p), 0);

    // A play head without a position counts as a stopped host.
    head.hasPosition = false;
    head.playing = true;
    f.render (512, 512);
    EXPECT_FALSE (p.hostIsPlaying.load());
    EXPECT_EQ (numPlaying (p), 0);
}

TEST (BlockRoutineHostTransport, PatternModeIgnoresTheHostsEdgesButFollowsItsTempo)
{
    BlockFixture f (Deliverable::multiOutputPlugin);
    auto& p = *f.processor;
    corvane::test::TestPlayHead head;
    p.setPlayHead (&head);
    p.playlist.addNote (0, 0.0f, 4.0f, 1.0f);

    head.bpm = 140.0;
    head.playing = true;
    f.render (1024, 512);

    EXPECT_TRUE (p.hostIsPlaying.load());
    EXPECT_FALSE (p.playlist.playing.load());
    EXPECT_DOUBLE_EQ (p.playlist.bpm.load(), 140.0);
    EXPECT_NEAR (p.playlist.secondsPerBeat.load(), 60.0 / 140.0, 1.0e-12);
}

TEST (BlockRoutinePlaylist, WithoutLoopEverythingStopsOnceTheTransportHasPassedItsEnd)
{
    BlockFixture f;
    auto& p = *f.processor;
    p.state.getParameter (PLAYLISTLOOP).setRangedValue (0.0f, false);
    p.playlist.lengthInBeats = 4.0;
    p.playlist.addNote (0, 0.0f, 4.0f, 1.0f);

    p.setPlayMode (1);
    p.setIsPlaying (true);
    f.render (4 * 24000 - 512, 512);
    EXPECT_TRUE (p.slicePatterns[0].playing.load()) << "the playlist's note started slice pattern 1";

    // The block that ends on the song's end still plays; the one that starts there releases
    // the playlist's note, which ends with the song, and stops all.
    f.render (512, 512);
    EXPECT_TRUE (p.playlist.playing.load());
    EXPECT_TRUE (p.slicePatterns[0].playing.load());

    f.render (512, 512);
    EXPECT_FALSE (p.slicePatterns[0].playing.load());
    EXPECT_EQ (numPlaying (p), 0);
    p.playlist.setPlay (true, -1);
    f.render (512, 512);
    EXPECT_EQ (numPlaying (p), 0) << "and again in every block while the transport stays past the end";
}

//==============================================================================
TEST (BlockRoutineOutput, ApplicationClampsAndSoftClipsTheMasterBus)
{
    BlockFixture f;
    auto& p = *f.processor;
    f.giveDrumAudio (0, 48000, true);
    p.drumPatterns[0].getLane (0).level = 4.0f;

    const auto out = f.renderKeys ({ { 12, true, 0, 127 } }, 4096);
    const auto& fx2 = p.getBusBuffer (2);       // the drums' bus, after its rack
    const auto g = p.masterGainTarget.load();

    EXPECT_GT (fx2.getSample (0, 2000), 1.5f) << "the drums alone go far beyond full scale";

    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_FLOAT_EQ (out.getSample (0, i), softClip (g * fx2.getSample (0, i))) << i;
        ASSERT_LE (std::abs (out.getSample (0, i)), 1.0f);
    }
}

TEST (BlockRoutineOutput, MasterGainRampsOverTwentyMilliseconds)
{
    BlockFixture f;
    auto& p = *f.processor;
    f.giveDrumAudio (0, 48000, true);
    p.drumPatterns[0].getLane (0).level = 0.5f;
    f.renderKeys ({ { 12, true, 0, 127 } }, 512);

    const auto before = p.masterGainTarget.load();
    p.state.getParameter (MASTERGAIN).setRangedValue (-12.0f, false);
    const auto after = p.masterGainTarget.load();
    ASSERT_NEAR (after, std::pow (10.0f, -0.6f), 1.0e-6f);

    const auto out = f.render (2048, 2048);
    const auto& fx2 = p.getBusBuffer (2);
    const int rampLength = 960;    // floor (48000 × 0.02)

    for (const int i : { 0, 239, 479, 959, 960, 2000 })
    {
        const auto g = i < rampLength ? before + (after - before) * (float) (i + 1) / (float) rampLength : after;
        EXPECT_NEAR (out.getSample (1, i), softClip (g * fx2.getSample (1, i)), 2.0e-5f) << i;
    }
}

TEST (BlockRoutineOutput, PluginBusesCarryTheirRacksTimesTheGainWithoutTheMasterRack)
{
    BlockFixture f (Deliverable::multiOutputPlugin);
    auto& p = *f.processor;
    f.giveDrumAudio (0, 48000, true);
    p.drumPatterns[0].getLane (0).level = 4.0f;

    // "drumFXRack" 2 names FX1; "--" (1) would name the master bus, which no output carries.
    for (const auto& [choice, bus] : { std::pair { 2.0f, 1 }, std::pair { 3.0f, 2 }, std::pair { 4.0f, 3 }, std::pair { 1.0f, 0 } })
    {
        p.state.getParameter (DRUMSEFFECTRACK).setRangedValue (choice, false);
        const auto out = f.renderKeys ({ { 12, true, 0, 127 } }, 1024);
        const auto g = p.masterGainTarget.load();

        for (int k = 1; k <= 3; ++k)
        {
            const auto& fx = p.getBusBuffer (k);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 1024; i += 97)
                    ASSERT_FLOAT_EQ (out.getSample (2 * (k - 1) + ch, i), fx.getSample (ch, i) * g) << "bus " << k;

            EXPECT_EQ (out.getMagnitude (2 * (k - 1), 100, 900) > 1.0f, k == bus) << "unclipped drums on bus " << bus;
        }
    }

    // While an export renders, the live outputs stay silent.
    p.offlineRender = true;
    const auto out = f.renderKeys ({ { 12, true, 0, 127 } }, 512);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    p.offlineRender = false;
}

TEST (BlockRoutineOutput, WhileLiveRenderingIsOffTheBlockIsSilentAndItsMidiSpent)
{
    BlockFixture f;
    auto& p = *f.processor;
    p.renderingEnabled = false;

    juce::AudioBuffer<float> block (2, 256);
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.5f, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 0, (juce::uint8) 100), 0);

    p.processBlock (block, midi);
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_FALSE (p.slicePatterns[0].playing.load());
}

//==============================================================================
TEST (BlockRoutineHostTransport, AJumpReleasesThePlaylistAndCatchesUpInItsOwnBlock)
{
    BlockFixture f (Deliverable::multiOutputPlugin);
    auto& p = *f.processor;
    corvane::test::TestPlayHead head;
    p.setPlayHead (&head);

    f.giveDrumAudio (0, 16, false);
    drumHitsAt (p, { 0.0f, 1.0f, 2.0f, 3.0f });
    p.playlist.addNote (4, 0.0f, 8.0f, 1.0f);
    p.setPlayMode (1);
    head.playing = true;

    // Block 0 at host time 0, then a jump to 36000 (1.5 beats at 120 BPM), then steady.
    const auto out = f.render (30 * 512, 512, {}, [&head] (int start) { head.time = start == 0 ? 0 : 36000 + (start - 512); });

    // Before the jump: the hit at the start. At it: drum pattern 1 was released and, in the
    // same block, restarted where the playlist has it, so its beat-2 and beat-3 hits land
    // on host times 48000 and 72000.
    EXPECT_EQ (BlockFixture::onsets (out, 2), (std::vector<int> { 0, 512 + 12000 }));
    EXPECT_TRUE (p.drumPatterns[0].playing.load());
    EXPECT_FALSE (p.hostJumped);

    const auto more = f.render (24000, 512, {}, [&head] (int start) { head.time = 36000 + 30 * 512 - 512 + start; });
    EXPECT_EQ (BlockFixture::onsets (more, 2), (std::vector<int> { 72000 - (36000 + 29 * 512) }));
}

//==============================================================================
TEST (BlockRoutineSliceKeys, OnScreenKeysPlaySlicesFromTheStartNoteAndReachTheTriggerKeys)
{
    BlockFixture f;
    auto& p = *f.processor;
    auto& loop = p.getLoop();

    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 48000);
    juce::FloatVectorOperations::fill (audio->getWritePointer (0), 0.25f, 48000);
    juce::FloatVectorOperations::fill (audio->getWritePointer (1), 0.25f, 48000);
    giveLoopFourSlices (p, std::move (audio));
    ASSERT_EQ (loop.startNote, 24);

    const auto activeNotes = [&p]
    {
        std::vector<int> notes;
        auto& synth = p.getSliceSynth();

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* v = synth.getVoice (i); v != nullptr && v->isActive())
                notes.push_back (v->getCurrentlyPlayingNote().initialNote);

        return notes;
    };

    p.sliceKeyboardState.noteOn (1, 25, 1.0f);
    p.sliceKeyboardState.noteOn (1, 0, 1.0f);       // the first trigger key
    const auto out = f.render (8192, 512);

    EXPECT_EQ (activeNotes(), (std::vector<int> { 25 })) << "the start note's neighbour plays the second slice";
    EXPECT_GT (out.getMagnitude (0, 4096, 4096), 0.0f);
    EXPECT_TRUE (p.slicePatterns[0].playing.load()) << "the on-screen key reached the trigger keys";

    p.sliceKeyboardState.noteOff (1, 0, 0.0f);
    f.render (512, 512);
    EXPECT_FALSE (p.slicePatterns[0].playing.load());
}

//==============================================================================
TEST (BlockRoutinePreviews, SlicePreviewFadesInAndOutAndEndsItself)
{
    BlockFixture f;
    auto& p = *f.processor;
    auto& loop = p.getLoop();

    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 48000);
    juce::FloatVectorOperations::fill (audio->getWritePointer (0), 0.5f, 48000);
    juce::FloatVectorOperations::fill (audio->getWritePointer (1), 0.5f, 48000);
    loop.sampleRate = 48000.0;
    loop.lengthInSamples = 48000;
    loop.unstretchedAudio.set (std::move (audio));

    // A slice from 1000 to 3000; the fade is 96 samples at 48 kHz.
    p.slicePreviewFade = 0.0f;
    p.slicePreviewStart = 1000;
    p.slicePreviewPosition = 1000;
    p.slicePreviewEnd = 3000;
    p.slicePreviewActive = true;

    const auto out = f.render (4096, 512);
    const auto g = p.masterGainTarget.load();
    const auto gain = p.slicePreviewGain.load();    // "gain"
    const auto level = [&] (float fade) { return softClip (g * 0.5f * gain * fade); };

    EXPECT_FLOAT_EQ (out.getSample (0, 0), level (0.0f));
    EXPECT_NEAR (out.getSample (0, 48), level (48.0f / 96.0f), 1.0e-4f);
    EXPECT_NEAR (out.getSample (0, 500), level (1.0f), 1.0e-5f);
    EXPECT_NEAR (out.getSample (0, 1999 - 48), level (48.0f / 96.0f), 2.0e-2f);
    EXPECT_EQ (out.getMagnitude (0, 2000, 2096), 0.0f) << "the preview ended at its end sample";
    EXPECT_FALSE (p.slicePreviewActive.load());
    EXPECT_DOUBLE_EQ (loop.playheadPosition.load(), -1.0);
}

TEST (BlockRoutinePreviews, BrowserPreviewStopsAfterFiveSecondsOfItsOwnRate)
{
    BlockFixture f;
    auto& p = *f.processor;
    auto& preview = p.getPreviewSample();

    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 44100 * 8);
    juce::FloatVectorOperations::fill (audio->getWritePointer (0), 0.5f, 44100 * 8);
    juce::FloatVectorOperations::fill (audio->getWritePointer (1), 0.5f, 44100 * 8);
    preview.sampleRate = 44100.0;
    preview.unstretchedAudio.set (std::move (audio));

    p.previewPosition = 0;
    p.browserPreviewFade = 1.0f;
    p.browserPreviewActive = true;

    const int limit = 5 * 44100;
    const auto out = f.render (limit + 2048, 512);
    const auto g = p.masterGainTarget.load();
    const auto full = softClip (g * softClip (0.5f * p.browserPreviewLevel.load()));

    EXPECT_NEAR (out.getSample (0, 1000), full, 1.0e-5f);
    EXPECT_NEAR (out.getSample (0, limit - 600), full, 1.0e-5f);
    EXPECT_LT (out.getSample (0, limit - 100), full * 0.5f) << "fading out over the last 512 samples";
    EXPECT_EQ (out.getMagnitude (0, limit, 2048), 0.0f);
    EXPECT_FALSE (p.browserPreviewActive.load());
    EXPECT_EQ (p.previewPosition, 0);
}

TEST (BlockRoutinePreviews, LanePreviewPlaysOnceAndNeverReadsAReplacedSample)
{
    BlockFixture f;
    auto& p = *f.processor;
    f.giveDrumAudio (1, 3000, true);

    p.lanePreviewGain = 0.5f;
    p.previewPosition = 0;
    p.lanePreviewBuffer = p.getDrumSample (1).unstretchedAudio.get().get();
    p.lanePreviewActive = true;

    auto out = f.render (4096, 512);
    EXPECT_NEAR (out.getSample (0, 100), softClip (p.masterGainTarget.load() * softClip (0.5f)), 1.0e-5f);
    EXPECT_EQ (out.getMagnitude (0, 3000, 1096), 0.0f);
    EXPECT_FALSE (p.lanePreviewActive.load());
    EXPECT_EQ (p.lanePreviewBuffer, nullptr);

    // The lane's sample is replaced while its preview would play: the preview stops.
    p.previewPosition = 0;
    p.lanePreviewBuffer = p.getDrumSample (1).unstretchedAudio.get().get();
    p.lanePreviewActive = true;
    f.giveDrumAudio (1, 3000, true);
    p.getDrumSample (1).unstretchedAudio.collectGarbage();

    out = f.render (512, 512);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    EXPECT_FALSE (p.lanePreviewActive.load());
}

//==============================================================================
namespace
{
/** A stereo sine of `frames` frames, the right channel at another pitch than the left. */
std::unique_ptr<juce::AudioBuffer<float>> twoToneAudio (int frames)
{
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        audio->setSample (0, i, 0.6f * std::sin (0.031f * (float) i));
        audio->setSample (1, i, 0.6f * std::sin (0.047f * (float) i));
    }

    return audio;
}

/** One of the three previews: the setup and the call its view makes, and the sample it
    plays at frame i of channel ch before the output stage, from frame `from` on (past any
    fade-in). */
struct PreviewCase
{
    const char* name;
    std::function<void (BlockFixture&)> start;
    std::function<float (CorvaneSlicerAudioProcessor&, int ch, int i)> played;
    int from;
};

const std::vector<PreviewCase>& previewCases()
{
    static const std::vector<PreviewCase> cases
    {
        { "a file clicked in the sample browser",
          [] (BlockFixture& f)
          {
              const auto file = corvane::test::writeTone (f.maker.folder.getChildFile ("Browsed.wav"), 8000);
              f.processor->loadAndPreviewSample (file);
              ASSERT_TRUE (corvane::test::pumpUntil ([&f] { return f.processor->browserPreviewActive.load(); }));
          },
          [] (CorvaneSlicerAudioProcessor& p, int ch, int i)
          {
              return softClip (p.getPreviewSample().unstretchedAudio.get()->getSample (ch, i) * p.browserPreviewLevel.load());
          },
          0 },

        { "a drum lane's preview button",
          [] (BlockFixture& f)
          {
              auto& p = *f.processor;
              p.getDrumSample (2).sampleRate = BlockFixture::sampleRate;
              p.getDrumSample (2).unstretchedAudio.set (twoToneAudio (8000));
              p.state.getParameter ("d3level").setRangedValue (3.0f, false);    // loud enough to meet the soft clip
              p.previewSound (2, false);
          },
          [] (CorvaneSlicerAudioProcessor& p, int ch, int i)
          {
              return softClip (p.getDrumSample (2).unstretchedAudio.get()->getSample (ch, i) * p.lanePreviewGain);
          },
          0 },

        { "a slice played from the waveform's play band",
          [] (BlockFixture& f)
          {
              auto& loop = f.processor->getLoop();
              loop.sampleRate = BlockFixture::sampleRate;
              loop.lengthInSamples = 48000;
              loop.unstretchedAudio.set (twoToneAudio (48000));
              juce::Array<double, juce::CriticalSection> points;
              points.addArray ({ 0.0, 0.25, 0.5, 0.75 });
              loop.replaceSlicePoints (points, false);
              f.processor->previewSlice (1);
          },
          [] (CorvaneSlicerAudioProcessor& p, int ch, int i)
          {
              return p.getLoop().unstretchedAudio.get()->getSample (ch, 12000 + i) * p.slicePreviewGain.load();
          },
          128 },    // the slice fades in over its first 96 samples
    };

    return cases;
}
}

// A musician auditions sounds in a host as in the application. The application hears the
// previews through its master bus; the plug-in has no output for that bus, so they come
// out on its first output, dry (rack FX1 has a low-cut switched on here) and at the master
// gain, and nowhere else.
TEST (BlockRoutinePreviews, EachPreviewSoundsOnThePluginsFirstOutputAsInTheApplication)
{
    constexpr int length = 2048;

    for (const auto& c : previewCases())
    {
        for (const auto d : { Deliverable::application, Deliverable::multiOutputPlugin })
        {
            SCOPED_TRACE (juce::String (c.name) + (d == Deliverable::application ? ", application" : ", plug-in"));
            BlockFixture f (d);
            auto& p = *f.processor;
            p.state.getParameter ("FX1" + SLOT1EFFECTSELECT).setRangedValue (9.0f, false);     // "Lowcut"
            p.state.getParameter ("FX1" + SLOT1ONOFF).setRangedValue (1.0f, false);
            p.state.getParameter ("FX1" + HIGHPASSCUTOFF).setRangedValue (2000.0f, false);

            c.start (f);
            ASSERT_FALSE (testing::Test::HasFatalFailure());

            const auto out = f.render (length, 512);
            const auto g = p.masterGainTarget.load();
            float loudest = 0.0f;
            int wrong = 0;
            juce::String firstWrong;

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = c.from; i < length; ++i)
                {
                    const auto played = c.played (p, ch, i);
                    const auto expected = d == Deliverable::application ? softClip (g * played) : played * g;
                    loudest = juce::jmax (loudest, std::abs (played));

                    if (std::abs (out.getSample (ch, i) - expected) > 1.0e-6f && wrong++ == 0)
                        firstWrong << "channel " << ch << ", sample " << i << ": " << out.getSample (ch, i) << " for " << expected;
                }
            }

            EXPECT_GT (loudest, 0.2f) << "the preview plays out loud";
            EXPECT_EQ (wrong, 0) << firstWrong;

            for (int ch = 2; ch < out.getNumChannels(); ++ch)
                EXPECT_EQ (out.getMagnitude (ch, 0, length), 0.0f) << "output channel " << ch + 1;
        }
    }
}

//==============================================================================
#if JUCE_INTEL
#include <xmmintrin.h>

namespace
{
/** Records the floating-point control state in force while the block asks for the position. */
struct ControlStatePlayHead  : corvane::test::TestPlayHead
{
    mutable unsigned int seen = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        seen = _mm_getcsr();
        return TestPlayHead::getPosition();
    }
};
}

TEST (BlockRoutineDenormals, AreFlushedDuringTheBlockAndTheStateRestoredAfterIt)
{
    BlockFixture f (Deliverable::multiOutputPlugin);
    ControlStatePlayHead head;
    f.processor->setPlayHead (&head);

    const auto before = _mm_getcsr();
    constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040;
    ASSERT_EQ (before & (flushToZero | denormalsAreZero), 0u);

    f.render (512, 512);
    EXPECT_EQ (head.seen & (flushToZero | denormalsAreZero), flushToZero | denormalsAreZero);
    EXPECT_EQ (_mm_getcsr(), before);
}
#endif

//==============================================================================
TEST (BlockRoutineTriggerKeys, PlayListenersHearOfKeyStartsOnTheMessageThread)
{
    struct Listener  : SequenceData::PlayListener
    {
        std::vector<std::pair<bool, int>> calls;
        bool offMessageThread = false;

        void playStateChanged (bool playing, int index) override
        {
            offMessageThread |= ! juce::MessageManager::getInstance()->isThisTheMessageThread();
            calls.emplace_back (playing, index);
        }
    };

    BlockFixture f;
    auto& p = *f.processor;
    Listener listener;
    p.drumPatterns[1].addPlayListener (&listener);

    // The block renders on a thread of its own, as the audio device's would.
    std::thread audioThread ([&f] { f.renderKeys ({ { 5, true, 64 } }); });
    audioThread.join();

    EXPECT_TRUE (listener.calls.empty()) << "nothing is told from the audio thread";
    EXPECT_TRUE (corvane::test::pumpUntil ([&listener] { return ! listener.calls.empty(); }, 2000));
    EXPECT_FALSE (listener.offMessageThread);
    ASSERT_EQ (listener.calls.size(), 1u);
    EXPECT_EQ (listener.calls[0], std::make_pair (true, 5));

    p.drumPatterns[1].removePlayListener (&listener);
}

// Audio near the largest float (a hostile file stays finite when loaded) must still reach
// the host and the sound card as numbers, although an effect or the master gain lifts it
// past the largest float: the plug-in's buses are unclipped, and the application's clamp
// would pass a NaN.
TEST (BlockRoutineOutput, NeverHandsOutNaNOrInfinity)
{
    for (const auto d : { Deliverable::application, Deliverable::multiOutputPlugin })
    {
        BlockFixture f (d);
        auto& p = *f.processor;

        for (int lane = 0; lane < 3; ++lane)
        {
            auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 4800);

            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (audio->getWritePointer (ch), lane == 1 ? -3.3e38f : 3.3e38f, 4800);

            auto& sample = p.getDrumSample (lane);
            sample.sampleRate = BlockFixture::sampleRate;
            sample.lengthInSamples = 4800;
            sample.unstretchedAudio.set (std::move (audio));

            for (auto& pattern : p.drumPatterns)
                pattern.getLane (lane).sampleFinishedLoading (&sample);
        }

        // The drums' rack adds a loud echo to what it has cleaned.
        auto& drumRack = p.getRack (2);
        drumRack.getSlot (0).selectEffect (4.0f);
        drumRack.getSlot (0).setOn (true);
        drumRack.delay.setRate (100.0f);
        drumRack.delay.setFeedback (0.8f);
        drumRack.delay.setGainDecibels (3.0f);

        p.state.getParameter (MASTERGAIN).setRangedValue (3.0f, false);

        const auto out = f.render (9600, 480, [] (juce::MidiBuffer& m, int start)
        {
            if (start == 0)
                for (int key = 12; key < 15; ++key)
                    m.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 127), key);
        });

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << (d == Deliverable::application ? "application" : "plug-in")
                                                                    << ", channel " << ch << ", sample " << i;
    }
}

//==============================================================================
// The patterns' time: whose clock they follow, and lengths at the current tempo

namespace
{
void giveBassAudio (BlockFixture& f)
{
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 48000);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (audio->getWritePointer (ch), 0.5f, 48000);

    auto& bass = f.processor->getBassSample();
    bass.sampleRate = BlockFixture::sampleRate;
    bass.lengthInSamples = 48000;
    bass.unstretchedAudio.set (std::move (audio));
}
}

TEST (BlockRoutinePatternTime, BassBlocksOfThePlaylistSoundWhereTheyStandWhileNoHostPlays)
{
    // The own transport runs the playlist; its bass block at beat 4 starts bass pattern 1,
    // whose note at beat 0 sounds then, in the plug-in with its host stopped as in the
    // application.
    for (const auto d : { Deliverable::application, Deliverable::multiOutputPlugin })
    {
        BlockFixture f (d);
        auto& p = *f.processor;
        corvane::test::TestPlayHead head;       // a stopped host somewhere else in its song
        head.time = 5 * 24000;

        if (d == Deliverable::multiOutputPlugin)
            p.setPlayHead (&head);

        giveBassAudio (f);
        p.bassPatterns[0].addNote (60, 0.0f, 1.0f, 1.0f);
        p.playlist.addNote (8, 4.0f, 4.0f, 1.0f);
        p.setPlayMode (1);
        p.setIsPlaying (true);

        const auto out = f.render (9 * 24000, 512);
        const auto at = BlockFixture::onsets (out, d == Deliverable::application ? 0 : 4);
        ASSERT_FALSE (at.empty()) << p.getName();
        // A bass pattern counts from the start of the block that starts it.
        EXPECT_NEAR (at.front(), 4 * 24000, 512) << p.getName() << ": the bass sounded at beat " << at.front() / 24000.0;
    }
}

TEST (BlockRoutinePatternTime, APatternKeepsItsLengthInBeatsWhenTheTempoChangesWhileItPlays)
{
    // An 8-beat drum pattern with hits at beats 0 and 7 goes from 120 to 60 BPM after two
    // beats: the beat-7 hit still sounds, and the pattern wraps after 8 beats of the new
    // tempo. Under a host it stands at beat 2 of its own, the host's beats it has played;
    // in the application a typed tempo keeps the spacing of its samples (its counter then
    // stands at beat 1 of the new tempo).
    for (const bool host : { false, true })
    {
        BlockFixture f (host ? Deliverable::multiOutputPlugin : Deliverable::application);
        auto& p = *f.processor;
        corvane::test::TestPlayHead head;
        head.bpm = 120.0;
        head.playing = true;

        if (host)
            p.setPlayHead (&head);

        f.giveDrumAudio (0, 16, false);
        drumHitsAt (p, { 0.0f, 7.0f });
        p.drumPatterns[0].setPlay (true, -1);

        if (! host)
            p.setIsPlaying (true);

        const auto follow = [&head] (int) { head.time += 512; };
        f.render (2 * 24000, 512, {}, follow);

        if (host)
            head.bpm = 60.0;
        else
            p.state.setStringParameter ("AppBPM", "60");

        const auto out = f.render (16 * 48000, 512, {}, follow);
        const int channel = host ? 2 : 0;
        const int beatsLeft = host ? 5 : 6;
        EXPECT_EQ (BlockFixture::onsets (out, channel),
                   (std::vector<int> { beatsLeft * 48000, (beatsLeft + 1) * 48000, (beatsLeft + 8) * 48000, (beatsLeft + 9) * 48000 }))
            << (host ? "host tempo" : "own tempo");
    }
}

//==============================================================================
// A host rendering offline runs its blocks faster than real time from a thread of its
// own, setting the automation before each block, with no message handled in between.
// The slice pitch and detune it sets are heard from the block it set them at: the same
// render twice gives the same bits, and not those of a render without the automation.
TEST (BlockRoutineOfflineAutomation, SlicePitchAndDetuneApplyAtTheBlockTheHostSetsThem)
{
    const auto renderOnce = [] (bool automate)
    {
        BlockFixture f;
        auto& p = *f.processor;
        auto& loop = p.getLoop();
        auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 48000);

        for (int i = 0; i < 48000; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio->setSample (ch, i, 0.4f * std::sin (0.03f * (float) i));

        giveLoopFourSlices (p, std::move (audio));
        loop.setSelectedSlice (0);
        EXPECT_TRUE (corvane::test::waitForSliceVoicesSpareStretchers (p));

        juce::AudioBuffer<float> out;
        std::thread host ([&]
        {
            out = f.render (48 * 512, 512,
                [&] (juce::MidiBuffer& midi, int start)
                {
                    // The first slice, struck again every eight blocks.
                    if (start % (8 * 512) == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, loop.startNote, (juce::uint8) 100), 0);
                    else if (start % (8 * 512) == 6 * 512)
                        midi.addEvent (juce::MidiMessage::noteOff (1, loop.startNote), 0);
                },
                [&] (int start)
                {
                    if (! automate)
                        return;

                    if (start == 7 * 512)   p.state.getParameter (SLICEPITCH).setRangedValue (5.0f, false);
                    if (start == 23 * 512)  p.state.getParameter (SLICEDETUNE).setRangedValue (-40.0f, false);
                    if (start == 31 * 512)  p.state.getParameter (SLICEPITCH).setRangedValue (-7.0f, false);
                });
        });
        host.join();
        return out;
    };

    const auto first = renderOnce (true);
    const auto second = renderOnce (true);
    const auto plain = renderOnce (false);

    const auto same = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
    {
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (memcmp (a.getReadPointer (ch, from), b.getReadPointer (ch, from), sizeof (float) * (size_t) (to - from)) != 0)
                return false;

        return true;
    };

    const int n = first.getNumSamples();
    EXPECT_GT (first.getMagnitude (0, n), 0.0f);
    EXPECT_TRUE (same (first, second, 0, n)) << "the same automation rendered twice";
    EXPECT_TRUE (same (first, plain, 0, 8 * 512)) << "before the first change";
    EXPECT_FALSE (same (first, plain, 8 * 512, 16 * 512)) << "the pitch set before block 8 plays in its note";
}

TEST (BlockRoutinePatternTime, APlaylistBlockDeletedWhilePlayingStopsItsPatternThere)
{
    // A drum block spans the whole song; two and a half beats in, the playlist grid deletes
    // it. The drum pattern it started stops at the next block: its hits at beats 3 and on
    // do not sound, under the own transport as under a playing host. A block only made
    // longer plays on.
    for (const auto d : { Deliverable::application, Deliverable::multiOutputPlugin })
    {
        for (const bool deleted : { true, false })
        {
            BlockFixture f (d);
            auto& p = *f.processor;
            corvane::test::TestPlayHead head;
            head.playing = true;

            if (d == Deliverable::multiOutputPlugin)
                p.setPlayHead (&head);

            f.giveDrumAudio (0, 16, false);
            drumHitsAt (p, { 0.0f, 1.0f, 2.0f, 3.0f });
            p.drumPatterns[0].lengthInBeats = 4.0;
            p.playlist.lengthInBeats = 32.0;
            const auto block = p.playlist.addNote (4, 0.0f, 16.0f, 1.0f);
            p.playlist.addNote (5, 24.0f, 4.0f, 1.0f);          // the song goes on after it
            p.setPlayMode (1);
            p.setIsPlaying (true);

            const auto beforeBlock = [&] (int start)
            {
                head.time = start;

                if (start == 60416)
                {
                    if (deleted)
                        p.playlist.noteRemoved (4, 0.0f, 16.0f, block);
                    else
                        p.playlist.noteResized (4, 0.0f, 20.0f, block);
                }
            };

            const auto out = f.render (6 * 24000, 512, {}, beforeBlock);
            const auto at = BlockFixture::onsets (out, d == Deliverable::application ? 0 : 2);
            ASSERT_FALSE (at.empty());

            // The song's first hit may lie a sample or two after its start; the beats follow it.
            std::vector<int> expected;
            for (int beat = 0; beat < (deleted ? 3 : 6); ++beat)
                expected.push_back (at.front() + beat * 24000);

            EXPECT_LE (at.front(), 2);
            EXPECT_EQ (at, expected) << (d == Deliverable::application ? "application" : "plug-in")
                                     << (deleted ? ", deleted" : ", made longer");
        }
    }
}
