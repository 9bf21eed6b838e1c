#include "VoiceFixture.h"
#include "sample/ZTXStretch.h"
#include "StretchTestSignals.h"
#include "TestHelpers.h"

using namespace corvane;
using namespace corvane::voicetest;

namespace
{
constexpr int sliceFrames = 4410;   // 0.1 s at 44.1 kHz

juce::MidiBuffer notes (std::initializer_list<std::pair<int, int>> onAt, int velocity = 127, int channel = 1)
{
    juce::MidiBuffer midi;

    for (auto [note, frame] : onAt)
        midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), frame);

    return midi;
}

/** First and one-past-last frame whose absolute value exceeds a small floor. */
std::pair<int, int> soundingRange (const juce::AudioBuffer<float>& b)
{
    int first = -1, last = -1;

    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > 1.0e-5f)
        {
            if (first < 0)
                first = i;

            last = i + 1;
        }

    return { first, last };
}
}

//==============================================================================
struct SliceMapping
{
    int startSlice, note;
    int expectedFirstSlice, expectedNumSlices;  // 0 slices: silent
};

class SliceNotes  : public SliceSynthFixture, public ::testing::WithParamInterface<SliceMapping> {};

TEST_P (SliceNotes, NotePlaysTheSliceItStandsForFromTheStartNote)
{
    const auto c = GetParam();
    setLoop (makeSteps (8, sliceFrames), 8);
    loop.startSlice = c.startSlice;

    const auto out = render (notes ({ { c.note, 0 } }), sliceFrames * 5);
    const auto vg = velocityGain (127);

    if (c.expectedNumSlices == 0)
    {
        EXPECT_EQ (peak (out, 0, out.getNumSamples()), 0.0f);
        EXPECT_EQ (numActiveVoices(), 0) << "a note without a slice frees its voice";
        return;
    }

    // Each slice's level is heard in the middle of its stretch of the output.
    for (int k = 0; k < c.expectedNumSlices; ++k)
        EXPECT_NEAR (out.getSample (0, k * sliceFrames + sliceFrames / 2), levelOf (c.expectedFirstSlice + k) * vg, 1.0e-4f);

    const auto [first, last] = soundingRange (out);
    EXPECT_EQ (first, 1);
    EXPECT_NEAR (last, c.expectedNumSlices * sliceFrames, 2);
    EXPECT_EQ (numActiveVoices(), 0) << "the voice frees itself once the slice has played";
}

INSTANTIATE_TEST_SUITE_P (Mapping, SliceNotes, ::testing::Values (
    SliceMapping { 0, 36, 0, 1 },       // the start note plays the first slice
    SliceMapping { 0, 39, 3, 1 },
    SliceMapping { 0, 43, 7, 1 },       // the last slice
    SliceMapping { 2, 36, 0, 3 },       // start note: from the first point to the end of slice s
    SliceMapping { 2, 37, 3, 1 },       // the next note plays slice s + 1
    SliceMapping { 0, 35, 0, 0 },       // below the start note
    SliceMapping { 0, 44, 0, 0 },       // its end point lies past the last point
    SliceMapping { 0, 60, 0, 0 }));

TEST_F (SliceSynthFixture, ASliceBeyondTheSliceRecordsIsSilent)
{
    // More points than the loop keeps records for; from slice 10 on, note n plays slice n + 10.
    setLoop (makeSteps (140, 200), 140);
    loop.startNote = 0;
    loop.startSlice = 10;

    auto out = render (notes ({ { 117, 0 } }), 512);
    EXPECT_GT (peak (out, 0, 512), 0.0f) << "the last record still plays";

    out = render (notes ({ { 118, 0 } }), 512);
    EXPECT_EQ (peak (out, 0, 512), 0.0f);
    EXPECT_EQ (numActiveVoices(), 0);
}

TEST_F (SliceSynthFixture, ANinthNoteFindsNoVoiceAndCutsNone)
{
    setLoop (makeSteps (10, sliceFrames), 10);

    auto midi = notes ({ { 36, 0 }, { 37, 0 }, { 38, 0 }, { 39, 0 }, { 40, 0 }, { 41, 0 }, { 42, 0 }, { 43, 0 }, { 44, 0 } });
    const auto out = render (midi, 2048);

    float firstEight = 0.0f;

    for (int k = 0; k < 8; ++k)
        firstEight += levelOf (k);

    EXPECT_NEAR (out.getSample (0, 1000), firstEight * velocityGain (127), 1.0e-3f);
    EXPECT_EQ (numActiveVoices(), 8);

    for (int i = 0; i < 8; ++i)
        EXPECT_NE (voice (i).getNoteNumber(), 44);
}

TEST_F (SliceSynthFixture, LatchIgnoresNoteOffsAndEachNoteReleasesTheLast)
{
    setLoop (makeSteps (4, sliceFrames * 2), 4);
    synth->getInstrument().latch = true;

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 36), 1000);
    midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 127), 4000);
    midi.addEvent (juce::MidiMessage::noteOff (1, 37), 4100);

    const auto out = render (midi, 8000);
    const auto vg = velocityGain (127);

    EXPECT_NEAR (out.getSample (0, 3000), levelOf (0) * vg, 1.0e-4f) << "the note-off was ignored";
    EXPECT_NEAR (out.getSample (0, 7000), levelOf (1) * vg, 1.0e-4f) << "only the new note sounds";
    EXPECT_EQ (numActiveVoices(), 1);
    EXPECT_EQ (synth->getInstrument().getNumHeldNotes(), 1);
}

TEST_F (SliceSynthFixture, EveryMidiChannelActsAsChannelOne)
{
    setLoop (makeSteps (4, sliceFrames * 2), 4);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (5, 36, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (9, 36, (juce::uint8) 127), 100);   // the same note again
    midi.addEvent (juce::MidiMessage::noteOff (12, 36), 2000);

    const auto out = render (midi, 8000);

    EXPECT_GT (out.getSample (0, 1000), 0.0f);
    EXPECT_EQ (peak (out, 3000, 8000), 0.0f) << "the note-off on another channel released the note";
    EXPECT_EQ (numActiveVoices(), 0);
    EXPECT_EQ (synth->getInstrument().getNumHeldNotes(), 0);
}

TEST_F (SliceSynthFixture, VelocityScalesTheSlice)
{
    setLoop (makeSteps (4, sliceFrames), 4);

    for (int velocity : { 127, 64, 32, 1 })
    {
        const auto out = render (notes ({ { 37, 0 } }, velocity), sliceFrames);
        EXPECT_NEAR (out.getSample (0, 2000), levelOf (1) * velocityGain (velocity), 1.0e-5f) << velocity;
    }
}

TEST_F (SliceSynthFixture, RenderingSplitsExactlyAtEachEvent)
{
    setLoop (makeSteps (4, sliceFrames), 4);
    set (SLICEATTACK, 0.001f);
    const auto vg = velocityGain (127);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 100);
    midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 127), 300);
    midi.addEvent (juce::MidiMessage::noteOff (1, 36), 400);

    const auto out = render (midi, 512);

    EXPECT_EQ (peak (out, 0, 101), 0.0f) << "nothing before the first note (its first frame fades in from 0)";
    EXPECT_GT (out.getSample (0, 101), 0.0f);
    EXPECT_NEAR (out.getSample (0, 299), levelOf (0) * vg, 1.0e-6f);
    EXPECT_GT (out.getSample (0, 301), levelOf (0) * vg + 1.0e-3f) << "the second note starts at its frame";
    EXPECT_NEAR (out.getSample (0, 399), (levelOf (0) + levelOf (1)) * vg, 1.0e-6f);
    EXPECT_LT (out.getSample (0, 400), out.getSample (0, 399)) << "the release starts at the note-off's frame";
}

// A note sounds the same whatever event lies a few frames before it in the call: taken
// together with a note-off just before it, the next slice would start early, by up to the
// synthesiser's minimum sub-block, and a song's slices would no longer line up with its
// drums. The two notes, rendered in one call, must be the sum of each rendered alone.
TEST_F (SliceSynthFixture, ANoteStartsOnItsOwnFrameHoweverCloseTheEventBeforeIt)
{
    setLoop (makeSteps (4, sliceFrames), 4);
    set (SLICEATTACK, 0.001f);
    constexpr int lifted = 300, frames = 1024;

    const auto noteAt = [] (int key, int on, int off)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 127), on);

        if (off >= 0)
            midi.addEvent (juce::MidiMessage::noteOff (1, key), off);

        return midi;
    };

    for (const int after : { 1, 2, 5, 17, 31, 32, 33 })
    {
        SCOPED_TRACE ("the next note " + std::to_string (after) + " frames after the note-off");
        // Each render is one call, as the block routine makes it, from silent voices.
        const auto alone = [&] (const juce::MidiBuffer& midi)
        {
            synth->turnOffAllVoices (false);
            juce::AudioBuffer<float> out (2, frames);
            out.clear();
            synth->renderBlock (out, midi, frames);
            return out;
        };

        const auto first = alone (noteAt (36, 100, lifted));
        const auto second = alone (noteAt (37, lifted + after, -1));

        auto both = noteAt (36, 100, lifted);
        both.addEvents (noteAt (37, lifted + after, -1), 0, -1, 0);
        const auto together = alone (both);

        int wrong = 0;

        for (int i = 0; i < frames; ++i)
            if (std::abs (together.getSample (0, i) - (first.getSample (0, i) + second.getSample (0, i))) > 1.0e-6f && ++wrong <= 3)
                ADD_FAILURE() << "frame " << i << ": " << together.getSample (0, i) << " against "
                              << first.getSample (0, i) + second.getSample (0, i);

        EXPECT_EQ (wrong, 0);
    }
}

TEST_F (SliceSynthFixture, FadesShapeTheSliceEnds)
{
    setLoop (makeSteps (4, sliceFrames), 4);
    const auto full = levelOf (0) * velocityGain (127);

    struct Case { float fadeOut; int framesBeforeEnd; float expected; };

    // The fade-out never spans fewer than 256 frames.
    for (const auto& c : { Case { 0.001f, 128, 0.5f }, Case { 0.001f, 64, 0.25f },
                           Case { 0.5f, 1102, 0.5f }, Case { 0.5f, 2205, 1.0f } })
    {
        set (SLICEDECAY, c.fadeOut);
        const auto out = render (notes ({ { 36, 0 } }), sliceFrames + 512);
        EXPECT_NEAR (out.getSample (0, sliceFrames - c.framesBeforeEnd), c.expected * full, 2.0e-3f)
            << c.fadeOut << " " << c.framesBeforeEnd;
    }

    set (SLICEDECAY, 0.001f);
    set (SLICEATTACK, 0.5f);
    const auto out = render (notes ({ { 36, 0 } }), sliceFrames);
    EXPECT_NEAR (out.getSample (0, sliceFrames / 4), 0.5f * full, 2.0e-3f) << "fade-in over half the slice";
}

TEST_F (SliceSynthFixture, ShortSlicesAndFastReadsReachFullLevel)
{
    // A fade-in shorter than one read step and a loop read at twice the device rate.
    struct Case { int framesPerSlice; double loopRate; int probe; };

    for (const auto& c : { Case { 300, 44100.0, 40 }, Case { sliceFrames * 2, 88200.0, 2000 } })
    {
        setLoop (makeSteps (4, c.framesPerSlice), 4, c.loopRate);
        const auto out = render (notes ({ { 37, 0 } }), 4096);
        EXPECT_NEAR (out.getSample (0, c.probe), levelOf (1) * velocityGain (127), 1.0e-4f) << c.framesPerSlice;
    }
}

TEST_F (SliceSynthFixture, ReverseTimeReversesTheSlice)
{
    // A rising ramp in every slice.
    juce::AudioBuffer<float> ramp (2, sliceFrames * 4);

    for (int i = 0; i < ramp.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            ramp.setSample (c, i, (float) (i % sliceFrames) / sliceFrames);

    setLoop (std::move (ramp), 4);
    const auto vg = velocityGain (127);

    for (bool throughRecord : { false, true })
    {
        set (REVERSE, throughRecord ? 0.0f : 1.0f);
        loop.sliceData[1].reverse = throughRecord;

        const auto out = render (notes ({ { 37, 0 } }), sliceFrames + 512);

        for (int k : { 500, 1500, 2500, 3500 })
            EXPECT_NEAR (out.getSample (0, k), (float) (sliceFrames - k) / sliceFrames * vg, 2.0e-3f) << throughRecord << " " << k;

        EXPECT_NEAR (soundingRange (out).second, sliceFrames, 2);
    }
}

TEST_F (SliceSynthFixture, LoopRepeatsTheSliceUntilNoteOff)
{
    setLoop (makeSteps (4, sliceFrames), 4);
    set (LOOP, 1.0f);
    const auto vg = velocityGain (127);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 38), sliceFrames * 3 + 1000);

    const auto out = render (midi, sliceFrames * 4);

    for (int pass = 0; pass < 3; ++pass)
        EXPECT_NEAR (out.getSample (0, pass * sliceFrames + 2000), levelOf (2) * vg, 1.0e-4f) << pass;

    EXPECT_EQ (peak (out, sliceFrames * 3 + 2000, sliceFrames * 4), 0.0f) << "released after the note-off";
    EXPECT_EQ (numActiveVoices(), 0);

    // Gate 0.5: every pass closes over its last half and opens again (over 50 ms) at the
    // wrap, also when the wrap falls inside a long block.
    set (GATE, 0.5f);
    const auto gated = render (midi, sliceFrames * 4, sliceFrames * 4);

    for (int pass = 0; pass < 3; ++pass)
    {
        EXPECT_GT (gated.getSample (0, pass * sliceFrames + 2150), 0.9f * levelOf (2) * vg) << pass;
        EXPECT_LT (gated.getSample (0, pass * sliceFrames + 4300), 0.1f * levelOf (2) * vg) << pass;
    }
}

TEST_F (SliceSynthFixture, TwelveSemitonesDoubleTheFrequency)
{
    // One long slice of a 441 Hz sine, played live (no stretched copy yet).
    setLoop (test::makeSine (441.0, rate, 88200), 1, rate, false);

    struct Case { double slicePitch; float globalPitch; };

    for (const auto& c : { Case { 12.0, 0.0f }, Case { 0.0, 12.0f }, Case { 0.0, 0.0f } })
    {
        loop.sliceData[0].semitones = c.slicePitch;
        set (PLAYBACKPITCH, c.globalPitch);

        const auto out = render (notes ({ { 36, 0 } }), 44100);
        const auto expected = c.slicePitch + c.globalPitch > 0.0 ? 882.0 : 441.0;
        EXPECT_NEAR (test::measureFrequency (out.getReadPointer (0), 8000, 40000, rate), expected, 3.0)
            << c.slicePitch << " " << c.globalPitch;
    }
}

TEST_F (SliceSynthFixture, EnvelopeAttackAndReleaseShapeTheNote)
{
    setLoop (makeSteps (2, sliceFrames * 10), 2);
    set (ATTACK, 0.1f);
    set (RELEASE, 0.1f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 36), 13230);

    const auto out = render (midi, 30000);
    const auto held = out.getSample (0, 13000);

    EXPECT_NEAR (held, levelOf (0) * velocityGain (127), 1.0e-4f);
    EXPECT_LT (out.getSample (0, 441), 0.5f * held) << "still rising 10 ms in";
    EXPECT_GT (out.getSample (0, 441), 0.0f);
    EXPECT_LT (out.getSample (0, 13230 + 2205), 0.5f * held) << "falling 50 ms after the note-off";
    EXPECT_GT (out.getSample (0, 13230 + 2205), 0.0f);
    EXPECT_EQ (numActiveVoices(), 0);
}

TEST_F (SliceSynthFixture, ALongAttackStartingInTheLastFrameOfABlockKeepsItsVoice)
{
    setLoop (makeSteps (2, sliceFrames * 10), 2);
    set (ATTACK, 4.0f);

    const auto out = render (notes ({ { 36, 511 } }), 2048);

    EXPECT_EQ (numActiveVoices(), 1);
    EXPECT_GT (out.getSample (0, 2047), out.getSample (0, 1024));
}

TEST_F (SliceSynthFixture, TheRackSettingChoosesTheBus)
{
    setLoop (makeSteps (4, sliceFrames), 4);
    juce::AudioBuffer<float>* buses[] = { nullptr, &fx1, &fx2, &fx3 };

    for (int bus = 0; bus < 4; ++bus)
    {
        fx1.clear(); fx2.clear(); fx3.clear();
        set (EFFECTRACK, (float) bus);

        const auto out = render (notes ({ { 36, 0 } }), 512);

        for (int b = 1; b < 4; ++b)
            EXPECT_EQ (peak (*buses[b], 0, 512) > 0.0f, b == bus) << bus;

        EXPECT_EQ (peak (out, 0, 512) > 0.0f, bus == 0);
        synth->turnOffAllVoices (false);
    }
}

TEST_F (SliceSynthFixture, NotesReadTheStretchedCopyAndSwitchSafelyWhenANewOneStarts)
{
    setLoop (makeSteps (8, sliceFrames), 8);

    // A copy twice as long, whose slices hold the negative levels.
    auto copy = std::make_unique<juce::AudioBuffer<float>> (2, sliceFrames * 16);

    for (int i = 0; i < copy->getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            copy->setSample (c, i, -levelOf (i / (2 * sliceFrames)));

    loop.stretchedAudio.set (std::move (copy), 2.0);

    for (int i = 0; i < 8; ++i)
        voice (i).stretchCompleted (&loop, offline.get());

    // The last slice: its positions in the copy lie past the end of the unstretched audio.
    auto out = render (notes ({ { 43, 0 } }), 4096);
    EXPECT_NEAR (out.getSample (0, 3000), -levelOf (7) * velocityGain (127), 1.0e-4f);

    // A new copy starts while the note sounds: it goes on from the unstretched audio.
    for (int i = 0; i < 8; ++i)
        voice (i).stretchStarted (&loop, offline.get());

    out = render ({}, sliceFrames * 4);

    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (out.getSample (0, i)));

    EXPECT_EQ (numActiveVoices(), 0) << "the note ended at its slice end";

    // Later notes read the unstretched audio live until the next copy is complete.
    out = render (notes ({ { 37, 0 } }), 8192);
    EXPECT_GT (peak (out, 0, 8192), 0.5f * levelOf (1));
    EXPECT_GE (juce::FloatVectorOperations::findMinimum (out.getReadPointer (0, 6000), 2000), -1.0e-3f)
        << "no copy level once the live stretcher has caught up";
}

// A new render withdraws the copy that three held notes read, while a fourth note starts:
// every note now needs its live stretcher, whose start costs several blocks' worth. They
// start one at a time, the held notes playing on from the copy they hold until their turn,
// each start spread over the frames its voice plays directly meanwhile: no stretcher's
// block holds more than a hop beyond a running one's, and nothing falls silent.
TEST_F (SliceSynthFixture, LiveStretchersStartOneAtATimeWhenTheCopyIsWithdrawn)
{
    setLoop (test::makeSine (220.0, rate, 4 * 44100, 0.5f), 4);
    set (LOOP, 1.0f);
    set (PLAYBACKPITCH, 3.0f);      // the copy carries it; live, the stretcher must shift
    constexpr int block = 128;

    juce::AudioBuffer<float> out (2, block);
    const auto renderBlock = [&] (const juce::MidiBuffer& midi)
    {
        out.clear();
        synth->renderNextBlock (out, midi, 0, block);
    };

    renderBlock (notes ({ { 36, 0 }, { 37, 0 }, { 38, 0 } }));

    for (int i = 0; i < 8; ++i)
        ASSERT_FALSE (voice (i).isActive() && voice (i).getTimeStretcher().inUse.load()) << "the copy plays directly";

    for (int i = 0; i < 8; ++i)
        voice (i).stretchStarted (&loop, offline.get());

    loop.stretchedAudio.reset();
    std::vector<bool> stretching (8, false);
    std::vector<double> work (8, 0.0);
    std::vector<juce::int64> hops (8, 0);
    int started = 0;

    const auto stretch = [this] (int i) -> ZTXStretch&
    {
        return dynamic_cast<ZTXStretch&> (*voice (i).getTimeStretcher().instance);
    };

    for (int i = 0; i < 8; ++i)
    {
        work[(size_t) i] = stretch (i).getWorkDone();
        hops[(size_t) i] = stretch (i).getHopsRun();
    }

    for (int b = 0; b < 40; ++b)
    {
        renderBlock (b == 0 ? notes ({ { 39, 0 } }) : juce::MidiBuffer());
        int startedNow = 0;

        // A block's share of a start: a hop more than a running stretcher's block at most
        // (the stream begins within the music before the note, whole hops earlier, and
        // runs more hops than the lead has blocks), and input resampled before stretching
        // costing a hop and a half at most (a start at once ran a dozen hops' worth).
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_LE (stretch (i).getHopsRun() - hops[(size_t) i], 2) << "voice " << i << ", block " << b;
            EXPECT_LE (stretch (i).getWorkDone() - work[(size_t) i], 3.5) << "voice " << i << ", block " << b;
            work[(size_t) i] = stretch (i).getWorkDone();
            hops[(size_t) i] = stretch (i).getHopsRun();
        }

        for (int i = 0; i < 8; ++i)
        {
            const bool now = voice (i).isActive() && voice (i).getTimeStretcher().inUse.load();
            startedNow += now && ! stretching[(size_t) i] ? 1 : 0;
            stretching[(size_t) i] = now;
        }

        EXPECT_LE (startedNow, 1) << "block " << b;
        EXPECT_GT (peak (out, 0, block), 0.1f) << "block " << b;
        started += startedNow;
    }

    EXPECT_EQ (started, 4) << "every note went over to its stretcher";
    EXPECT_EQ (numActiveVoices(), 4);
}

// While a long loop's copy renders, a note within the first seconds already made plays
// from them; a note beyond them stretches live.
TEST_F (SliceSynthFixture, NotesWithinTheFirstSecondsOfTheCopyOnItsWayPlayFromThem)
{
    setLoop (test::makeSine (220.0, rate, 60 * 44100, 0.5f), 60, rate, false);
    set (PLAYBACKPITCH, 3.0f);
    offline->setQuality (ztxQualityBest);
    offline->sampleFinishedLoading (&loop);

    ASSERT_TRUE (test::pumpUntil ([this] { return offline->getHead().audio != nullptr; }, 60000));
    ASSERT_LT (offline->getHead().audio->getNumSamples(), 10 * 44100) << "the render is to run on meanwhile";

    auto out = render (notes ({ { 36, 0 }, { 86, 0 } }), 2048);
    EXPECT_GT (peak (out, 0, 2048), 0.1f);
    int fromHead = 0, live = 0;

    for (int i = 0; i < 8; ++i)
    {
        if (! voice (i).isActive())
            continue;

        const bool onStretcher = voice (i).getTimeStretcher().inUse.load();
        fromHead += voice (i).getNoteNumber() == 36 && ! onStretcher && ! voice (i).getPlayer().readUnstretched.load() ? 1 : 0;
        live += voice (i).getNoteNumber() == 86 && onStretcher && voice (i).getPlayer().readUnstretched.load() ? 1 : 0;
    }

    EXPECT_EQ (fromHead, 1) << "the first slice plays from the first seconds of the copy";
    EXPECT_EQ (live, 1) << "the fiftieth stretches live";
}

TEST_F (SliceSynthFixture, PlayToEndRunsThroughTheFollowingSlicesAndTheGateCutsEachOne)
{
    setLoop (makeSteps (4, sliceFrames), 4);
    set (PLAYTILLEND, 1.0f);
    const auto vg = velocityGain (127);

    // Forward from slice 1 to the loop's end: three sub-slices.
    auto out = render (notes ({ { 37, 0 } }), sliceFrames * 4);

    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR (out.getSample (0, k * sliceFrames + 4000), levelOf (1 + k) * vg, 1.0e-4f) << k;

    EXPECT_NEAR (soundingRange (out).second, 3 * sliceFrames, 2);

    // Gate 0.5: the last half of every sub-slice fades out over 50 ms; the next one opens again.
    set (GATE, 0.5f);
    out = render (notes ({ { 37, 0 } }), sliceFrames * 4);
    EXPECT_NEAR (out.getSample (0, 1500), levelOf (1) * vg, 1.0e-4f);

    for (int k = 0; k < 3; ++k)
    {
        EXPECT_LT (out.getSample (0, k * sliceFrames + 4300), 0.1f * levelOf (1 + k)) << k;

        if (k > 0)
            EXPECT_GT (out.getSample (0, k * sliceFrames + 2205), 0.9f * levelOf (1 + k) * vg) << k;
    }

    // With the reverse override the note plays backwards to the loop's first point.
    set (GATE, 0.0f);
    set (REVERSE, 1.0f);
    out = render (notes ({ { 37, 0 } }), sliceFrames * 4);
    // (Without a gate, a reverse note opens from the gate level the last note left, over 50 ms.)
    EXPECT_NEAR (out.getSample (0, 3000), levelOf (1) * vg, 1.0e-4f);
    EXPECT_NEAR (out.getSample (0, sliceFrames + 2000), levelOf (0) * vg, 1.0e-4f);
    EXPECT_NEAR (soundingRange (out).second, 2 * sliceFrames, 2);
}

TEST_F (SliceSynthFixture, ControllersLeaveTheSoundAloneButPedalsHoldAndAllNotesOffReleases)
{
    setLoop (makeSteps (4, sliceFrames * 4), 4);
    const auto held = levelOf (0) * velocityGain (127);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 16000), 600);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 36, 100), 700);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 90), 800);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 10), 900);
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 64, 127), 1000);     // sustain down, any channel
    midi.addEvent (juce::MidiMessage::noteOff (1, 36), 1100);
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 1200); // a repeated note retriggers
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 1300);

    auto out = render (midi, 2048);

    EXPECT_NEAR (out.getSample (0, 1050), held, 1.0e-4f) << "controllers changed nothing";
    EXPECT_GT (out.getSample (0, 1150), 0.9f * held) << "the sustain pedal holds the released note";
    EXPECT_EQ (synth->getInstrument().getNumHeldNotes(), 1);
    EXPECT_EQ (numActiveVoices(), 1) << "each retrigger released the note it replaced";

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::allNotesOff (7), 1000);
    out = render (off, 4096);

    EXPECT_EQ (synth->getInstrument().getNumHeldNotes(), 0) << "the held list was emptied by all-notes-off";
    EXPECT_EQ (peak (out, 3000, 4096), 0.0f);
    EXPECT_EQ (numActiveVoices(), 0);
}

//==============================================================================
// What a live stretcher's start costs stands for the audio thread's time in the blocks
// where notes start: its engine's work counted in hops (getWorkDone: each hop an analysis
// and a synthesis, and the input it resamples before stretching at its cost in hops). A
// start at once ran a dozen hops' worth in one block; spread over the note's lead, a start
// that begins with its note runs one hop a block: one pitched note's start holds no more
// hops than the running stretcher's heaviest block and no more than a hop's worth of work
// beyond it; eight struck together start one after another, each its usual lead after the
// one before, one start's hop and its input at most on top of the running notes' blocks.
// Notes that start while the copy renders take no block over twice the running ones' work.
struct StartCostCase
{
    const char* what;
    int numNotes;
    bool copyReady;     // with the copy ready, slices with their own pitch run live
};

class LiveStartCost  : public SliceSynthFixture, public ::testing::WithParamInterface<StartCostCase> {};

TEST_P (LiveStartCost, NoBlockOfTheStartTakesMoreThanAHopBeyondTheRunningStretchersAndNotesStartInTurn)
{
    const auto c = GetParam();
    SCOPED_TRACE (c.what);
    constexpr double rate48 = 48000.0;
    constexpr int block = 128;
    synth->setCurrentPlaybackSampleRate (rate48);
    setLoop (test::makeSine (220.0, rate48, 16 * (int) rate48, 0.5f), 16, rate48, c.copyReady);
    set (LOOP, 1.0f);

    for (auto& slice : loop.sliceData)
        slice.semitones = 3;

    const auto stretch = [this] (int i) -> ZTXStretch&
    {
        return dynamic_cast<ZTXStretch&> (*voice (i).getTimeStretcher().instance);
    };

    juce::MidiBuffer start;

    for (int n = 0; n < c.numNotes; ++n)
        start.addEvent (juce::MidiMessage::noteOn (1, 36 + n, (juce::uint8) 127), 0);

    juce::AudioBuffer<float> out (2, block);
    std::vector<double> work;
    std::vector<int> hops, firstFed (8, -1);
    double workBefore = 0.0;
    juce::int64 hopsBefore = 0;

    for (int b = 0; b < 200; ++b)
    {
        out.clear();
        synth->renderNextBlock (out, b == 0 ? start : juce::MidiBuffer(), 0, block);
        double workNow = 0.0;
        juce::int64 hopsNow = 0;

        for (int i = 0; i < 8; ++i)
        {
            workNow += stretch (i).getWorkDone();
            hopsNow += stretch (i).getHopsRun();

            if (firstFed[(size_t) i] < 0 && stretch (i).getFramesFed() > 0)
                firstFed[(size_t) i] = b;
        }

        work.push_back (workNow - workBefore);
        hops.push_back ((int) (hopsNow - hopsBefore));
        workBefore = workNow;
        hopsBefore = hopsNow;
    }

    ASSERT_EQ (numActiveVoices(), c.numNotes);

    // The running stretchers: a second into the notes.
    const auto runningWork = *std::max_element (work.begin() + 100, work.end());
    const auto runningHops = *std::max_element (hops.begin() + 100, hops.end());
    juce::String blocks;

    for (int b = 0; b < 60; ++b)
        blocks << hops[(size_t) b] << "/" << juce::String (work[(size_t) b], 2) << " ";

    ASSERT_GT (runningHops, 0);

    // A start's hop and up to 1,200 frames of input on top of the running notes.
    const auto startsOnTop = c.numNotes == 1 ? 0 : 1;
    const auto workOnTop = c.numNotes == 1 ? 1.0 : 2.5;

    for (int b = 0; b < 100; ++b)
    {
        if (! c.copyReady)
        {
            EXPECT_LE (work[(size_t) b], 2.0 * runningWork) << "block " << b << "; hops/work per block: " << blocks;
            continue;
        }

        EXPECT_LE (hops[(size_t) b], runningHops + startsOnTop) << "block " << b << "; hops/work per block: " << blocks;
        EXPECT_LE (work[(size_t) b], runningWork + workOnTop) << "block " << b << "; hops/work per block: " << blocks;
    }

    if (! c.copyReady)
        return;

    // Each next note's start begins a usual lead after the one before.
    std::sort (firstFed.begin(), firstFed.end());
    const auto lead = SliceSynthVoice::handoverLeadFrames (rate48) / block;

    for (size_t k = firstFed.size() - (size_t) c.numNotes + 1; k < firstFed.size(); ++k)
        EXPECT_GE (firstFed[k] - firstFed[k - 1], lead) << "the starts begin in blocks " << firstFed[k - 1] << " and " << firstFed[k];
}

INSTANTIATE_TEST_SUITE_P (OneAndEight, LiveStartCost, ::testing::Values (
    StartCostCase { "one pitched slice", 1, true },
    StartCostCase { "eight pitched slices together", 8, true },
    StartCostCase { "one note while the copy renders", 1, false },
    StartCostCase { "eight notes while the copy renders", 8, false }));

// Eight pitched notes struck together: their stretchers started in the same block and ran
// their hops in step, four in one block of 128 frames and none in the next. Each is given
// its own place within the hop, so that once they all run the heaviest block holds no
// more hops than eight spread evenly over the hop would put in it, and one more.
//
// Shifted up, the notes start one after another while those before them run, each start
// a hop in every block of its share: on top of the running streams' hops that made three
// and four in a block (a third up, an octave up), where eight running need two on
// average. While starts run, the running streams make their output ahead in blocks with
// room, and from the first block on none holds more than that average, rounded up.
class EightNotesHops  : public SliceSynthFixture, public ::testing::WithParamInterface<double> {};

TEST_P (EightNotesHops, RunningStretchersOfNotesStruckTogetherRunTheirHopsInDifferentBlocks)
{
    const auto semitones = GetParam();
    constexpr double rate48 = 48000.0;
    constexpr int block = 128;
    synth->setCurrentPlaybackSampleRate (rate48);
    setLoop (test::makeSine (220.0, rate48, 16 * (int) rate48, 0.5f), 16, rate48, true);
    set (LOOP, 1.0f);

    for (auto& slice : loop.sliceData)
        slice.semitones = semitones;

    const auto hopsRun = [this] (int i)
    {
        return dynamic_cast<ZTXStretch&> (*voice (i).getTimeStretcher().instance).getHopsRun();
    };

    juce::MidiBuffer start;

    for (int n = 0; n < 8; ++n)
        start.addEvent (juce::MidiMessage::noteOn (1, 36 + n, (juce::uint8) 127), 0);

    juce::AudioBuffer<float> out (2, block);
    std::vector<juce::int64> before (8, 0);
    std::vector<int> hops;
    juce::String blocks;

    for (int b = 0; b < 360; ++b)
    {
        out.clear();
        synth->renderNextBlock (out, b == 0 ? start : juce::MidiBuffer(), 0, block);
        hops.push_back (0);

        for (int i = 0; i < 8; ++i)
        {
            hops.back() += (int) (hopsRun (i) - before[(size_t) i]);
            before[(size_t) i] = hopsRun (i);
        }

        if (b < 90)
            blocks << hops.back() << " ";
    }

    ASSERT_EQ (numActiveVoices(), 8);
    auto& stretch = *voice (0).getTimeStretcher().instance;
    const auto hop = stretch.analysisHop() * stretch.timeRatioInUse();

    // From the end of the last lead (eight usual ones) on.
    const auto heaviest = *std::max_element (hops.begin() + 60, hops.end());
    EXPECT_LE (heaviest, (int) std::ceil (8.0 * block / hop) + 1) << "hops per block: " << blocks << "; hop: " << hop;

    if (semitones > 0.0)
        for (size_t b = 0; b < hops.size(); ++b)
            EXPECT_LE (hops[b], (int) std::ceil (8.0 * block / hop - 0.05)) << "block " << b << "; hops per block: " << blocks << "; hop: " << hop;
}

INSTANTIATE_TEST_SUITE_P (Pitches, EightNotesHops, ::testing::Values (-12.0, -3.0, 3.0, 12.0));

