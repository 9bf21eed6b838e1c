// Which audio a slice note reads, and for how long, while the loop's stretched copy
// comes and goes: notes through the live stretcher, loop loads and speed changes racing
// a render, and the slice audio the views take from the copy.
#include "VoiceFixture.h"
#include "SampleTestSupport.h"
#include "StretchTestSignals.h"

#include <thread>

using namespace corvane;
using namespace corvane::voicetest;

namespace
{
juce::MidiBuffer noteOn (int note)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
    return midi;
}

/** Consecutive sines, one per slice, each `seconds` long. */
juce::AudioBuffer<float> makeTones (std::initializer_list<double> frequencies, double seconds, double rate)
{
    const int each = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, each * (int) frequencies.size());
    int at = 0;

    for (auto f : frequencies)
    {
        const auto tone = test::makeSine (f, rate, each);

        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, at, tone, c, 0, each);

        at += each;
    }

    return audio;
}

/** The slice voices with a loop that loads from real files. */
struct StretchSourceFixture  : SliceSynthFixture
{
    juce::TemporaryFile files;

    juce::File writeLoop (const juce::String& name, const juce::AudioBuffer<float>& audio)
    {
        files.getFile().createDirectory();
        auto file = files.getFile().getChildFile (name);
        juce::WavAudioFormat wav;
        EXPECT_TRUE (sampletest::writeAudioFile (file, wav, audio, rate, 24));
        return file;
    }

    /** Loads a file as the user's drop does and waits for its stretched copy. */
    void loadAndWaitForCopy (const juce::File& file, int numSlices)
    {
        loop.loadSound (file, true, false);
        ASSERT_TRUE (test::pumpUntil ([this] { return loop.hasAudio() && ! offline->isRendering()
                                                      && ! voice (0).useRealtimeStretch.load(); }, 60000));
        setEvenSlices (numSlices);
    }

    void setEvenSlices (int numSlices)
    {
        const auto seconds = (double) loop.lengthInSamples / loop.sampleRate;
        juce::Array<double, juce::CriticalSection> points;

        for (int i = 0; i <= numSlices; ++i)
            points.add (seconds * i / numSlices);

        loop.replaceSlicePoints (points, false);
        loop.startNote = 36;
    }

    double frequencyOf (const juce::AudioBuffer<float>& out, int from, int to)
    {
        return test::measureFrequency (out.getReadPointer (0), from, to, rate);
    }
};
}

//==============================================================================
struct LiveNoteCase
{
    double sliceSeconds;
    int speedIndex;         // "speed": 0 half time (ratio 2), 1 unchanged, 2 double time (ratio 0.5)
    double ratio;
};

class LiveStretchNotes  : public SliceSynthFixture, public ::testing::WithParamInterface<LiveNoteCase> {};

/** The frames a live note of `frames` source frames sounds: all of them, stretched. */
int expectedLiveLength (int frames, double ratio)
{
    return (int) std::lround (frames * ratio);
}

TEST_P (LiveStretchNotes, AHeldNoteSoundsItsWholeStretchedSliceAndEndsThroughItsFade)
{
    const auto c = GetParam();
    const int sliceFrames = (int) std::lround (c.sliceSeconds * rate);

    // No stretched copy: the note runs through the voice's live stretcher.
    setLoop (test::makeSine (220.0, rate, sliceFrames * 3), 3, rate, false);
    set (PLAYBACKSPEED, (float) c.speedIndex);

    const auto expected = expectedLiveLength (sliceFrames, c.ratio);
    const auto out = render (noteOn (37), expected + expected / 2 + 16384);

    EXPECT_EQ (numActiveVoices(), 0) << "the voice frees itself once the slice has sounded";

    const auto notePeak = peak (out, 0, out.getNumSamples());
    ASSERT_GT (notePeak, 0.2f);

    int audibleEnd = 0, voiceEnd = 0;

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        if (std::abs (out.getSample (0, i)) > 0.01f * notePeak)
            audibleEnd = i + 1;

        if (out.getSample (0, i) != 0.0f)
            voiceEnd = i + 1;
    }

    EXPECT_NEAR (audibleEnd, expected, 512) << "sounds its whole stretched length, within one block";

    // The voice stops only after the fade: its last frames are already near silence. At
    // ratio 1 there is nothing to stretch and the note reads the loop directly, so it ends
    // in the slice's own linear fade of 256 frames, whose last 32 frames reach an eighth
    // of full level; through the stretcher that fade is smeared and faded once more.
    const auto lastFramesLimit = c.ratio == 1.0 ? notePeak / 8.0f : notePeak / 16.0f;
    EXPECT_LE (peak (out, juce::jmax (0, voiceEnd - 32), voiceEnd), lastFramesLimit) << "no cut at full level";
    EXPECT_LE (peak (out, juce::jmax (0, voiceEnd - 4), voiceEnd), notePeak / 32.0f) << "no cut at full level";
}

INSTANTIATE_TEST_SUITE_P (SliceLengthsAndRatios, LiveStretchNotes,
                          ::testing::Values (LiveNoteCase { 0.05, 1, 1.0 }, LiveNoteCase { 0.05, 0, 2.0 }, LiveNoteCase { 0.05, 2, 0.5 },
                                             LiveNoteCase { 0.1,  1, 1.0 }, LiveNoteCase { 0.1,  0, 2.0 }, LiveNoteCase { 0.1,  2, 0.5 },
                                             LiveNoteCase { 0.5,  1, 1.0 }, LiveNoteCase { 0.5,  0, 2.0 }, LiveNoteCase { 0.5,  2, 0.5 },
                                             LiveNoteCase { 1.0,  1, 1.0 }, LiveNoteCase { 1.0,  0, 2.0 }, LiveNoteCase { 1.0,  2, 0.5 },
                                             LiveNoteCase { 2.0,  1, 1.0 }, LiveNoteCase { 2.0,  0, 2.0 }, LiveNoteCase { 2.0,  2, 0.5 }));

//==============================================================================
class LoadWhileHeld  : public StretchSourceFixture, public ::testing::WithParamInterface<bool> {};

TEST_P (LoadWhileHeld, AHeldNoteKeepsReadingTheCopyWhileTheNextFileDecodes)
{
    const bool nextFileIsAudio = GetParam();

    // A 440 Hz loop, an octave up: the copy holds 880 Hz.
    set (PLAYBACKPITCH, 12.0f);
    loadAndWaitForCopy (writeLoop ("a.wav", test::makeSine (440.0, rate, (int) rate * 2)), 1);

    auto out = render (noteOn (36), 8192);
    ASSERT_NEAR (frequencyOf (out, 4096, 8192), 880.0, 5.0);

    // The next file starts decoding (or is refused) while the note is held; nothing has
    // reached the message thread yet.
    auto next = files.getFile().getChildFile ("b.wav");

    if (nextFileIsAudio)
        next = writeLoop ("b.wav", test::makeSine (300.0, rate, (int) rate * 2));
    else
        ASSERT_TRUE (next.replaceWithText ("not audio at all"));

    loop.loadSound (next, true, false);
    out = render ({}, 16384);

    EXPECT_NEAR (frequencyOf (out, 4096, 16384), 880.0, 5.0) << "global pitch is applied once, not twice";
}

INSTANTIATE_TEST_SUITE_P (AudioOrRefused, LoadWhileHeld, ::testing::Bool());

//==============================================================================
TEST_F (StretchSourceFixture, ASpeedChangeFromAnotherThreadNeverLetsANoteReadTheCopyAtTheNewRatio)
{
    // Three long slices at 220, 440 and 660 Hz: long enough that the render is still
    // running when the speed changes.
    loadAndWaitForCopy (writeLoop ("tones.wav", makeTones ({ 220.0, 440.0, 660.0 }, 10.0, rate)), 3);

    // A render at ratio 1 runs (in another quality: one with the copy's own settings
    // makes nothing) ...
    offline->setQuality (offline->getQuality() == ztxQualityBest ? ztxQualityGood : ztxQualityBest);
    offline->startStretch();
    ASSERT_TRUE (offline->isRendering());

    // ... when automation on another thread switches to half time.
    std::thread automation ([this] { set (PLAYBACKSPEED, 0.0f); });
    automation.join();
    ASSERT_LT (offline->getProgress(), 1.0f) << "the render ended before the speed changed: nothing raced";

    // The render finishes without the message thread looking in between.
    while (offline->isRendering())
        juce::Thread::sleep (5);

    const auto out = render (noteOn (37), 16384);
    EXPECT_NEAR (frequencyOf (out, 8192, 16384), 440.0, 5.0) << "the note plays slice 1, not the slice its new ratio points at";

    if (auto slice = loop.getSliceAsNewAudioBuffer (1))
        EXPECT_NEAR (test::measureFrequency (slice->getReadPointer (0), 0, slice->getNumSamples(), rate), 440.0, 5.0)
            << "the views cut the copy at the ratio it was rendered at";
}

//==============================================================================
namespace
{
/** Takes slice 0 for the views the moment a load has finished, before anything else hears of it. */
struct SliceTaker  : Sample::Listener
{
    std::function<void()> onLoaded;
    void sampleFinishedLoading (Sample*) override     { onLoaded(); }
};
}

TEST_F (StretchSourceFixture, TheViewsNeverTakeSlicesFromACopyThatNoLongerMatchesTheLoop)
{
    const int second = (int) rate;
    loadAndWaitForCopy (writeLoop ("a.wav", test::makeSine (440.0, rate, second * 2)), 2);

    auto slice = loop.getSliceAsNewAudioBuffer (0);
    ASSERT_NE (slice, nullptr);
    EXPECT_NEAR (slice->getNumSamples(), second, 2);

    // Half time: until the copy at the new ratio lands, there is none to cut.
    set (PLAYBACKSPEED, 0.0f);
    EXPECT_EQ (loop.getSliceAsNewAudioBuffer (0), nullptr) << "the copy at the old speed is withdrawn";

    ASSERT_TRUE (test::pumpUntil ([this] { return ! offline->isRendering() && ! voice (0).useRealtimeStretch.load(); }, 60000));
    slice = loop.getSliceAsNewAudioBuffer (0);
    ASSERT_NE (slice, nullptr);
    EXPECT_NEAR (slice->getNumSamples(), 2 * second, 2);

    // A new loop: the old loop's copy is gone the moment the new audio is in.
    bool tookOldAudio = false;
    SliceTaker taker;
    taker.onLoaded = [&]
    {
        if (auto s = loop.getSliceAsNewAudioBuffer (0))
            tookOldAudio = std::abs (test::measureFrequency (s->getReadPointer (0), 0, s->getNumSamples(), rate) - 440.0) < 20.0;
    };

    loop.addListener (&taker);
    loop.loadSound (writeLoop ("b.wav", test::makeSine (1000.0, rate, second * 2)), true, false);
    ASSERT_TRUE (test::pumpUntil ([this] { return loop.fileName == "b"; }, 60000));
    loop.removeListener (&taker);

    EXPECT_FALSE (tookOldAudio) << "slice audio came from the previous loop";
}

TEST_F (StretchSourceFixture, ANoteGoesOnFromTheSamePlaceWhenANewCopyStarts)
{
    // Half time: the copy is twice as long as the loop, slice 1 plays 440 Hz.
    set (PLAYBACKSPEED, 0.0f);
    loadAndWaitForCopy (writeLoop ("tones.wav", makeTones ({ 220.0, 440.0, 660.0 }, 2.0, rate)), 3);

    auto out = render (noteOn (37), 16384);
    ASSERT_NEAR (frequencyOf (out, 4096, 16384), 440.0, 5.0);

    // A new copy starts (a tempo or pitch change, say): the held note goes on live.
    offline->startStretch();
    out = render ({}, 32768);

    EXPECT_NEAR (frequencyOf (out, 16384, 32768), 440.0, 5.0) << "still slice 1, not the place its copy positions point at";
    EXPECT_GT (rms (out, 16384, 32768), 0.1);
}

TEST_F (StretchSourceFixture, ASliceWithItsOwnPitchKeepsTheWholePitchWhenANewCopyStarts)
{
    // The copy carries the global octave up; slice 1 adds its own through the live stretcher.
    set (PLAYBACKPITCH, 12.0f);
    loadAndWaitForCopy (writeLoop ("tones.wav", makeTones ({ 220.0, 440.0, 660.0 }, 2.0, rate)), 3);
    loop.sliceData[1].semitones = 12.0;

    auto out = render (noteOn (37), 16384);
    ASSERT_NEAR (frequencyOf (out, 8192, 16384), 1760.0, 40.0);

    // From the unstretched audio the live stretcher now owes the note both shifts.
    offline->startStretch();
    out = render ({}, 32768);

    EXPECT_NEAR (frequencyOf (out, 16384, 32768), 1760.0, 40.0) << "global and slice pitch, two octaves in all";
}

//==============================================================================
namespace
{
/** Notes whose live stretcher has nothing to stretch or shift. */
struct NeutralLiveNotes  : SliceSynthFixture
{
    /** Two tones and a burst of noise per slice: what a stretcher would colour. */
    static juce::AudioBuffer<float> makeBusyLoop (int frames)
    {
        juce::AudioBuffer<float> audio (2, frames);
        juce::Random random (7);

        for (int i = 0; i < frames; ++i)
        {
            const auto burst = (random.nextFloat() - 0.5f) * std::exp (-(float) (i % 11025) / 800.0f);
            const auto tones = 0.3f * std::sin (0.0314f * (float) i) + 0.1f * std::sin (0.21f * (float) i);
            audio.setSample (0, i, tones + burst);
            audio.setSample (1, i, tones - 0.5f * burst);
        }

        return audio;
    }

    juce::AudioBuffer<float> playSlice (int note, int frames)
    {
        auto out = render (noteOn (note), frames);
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        render (off, 512);
        return out;
    }
};
}

TEST_F (NeutralLiveNotes, AtTheLoopsOwnTempoUnshiftedANoteSoundsExactlyAsTheLoopReadDirectly)
{
    const int frames = (int) rate;
    setLoop (makeBusyLoop (frames * 2), 2, rate, true);
    const auto fromCopy = playSlice (37, frames + 4096);

    // The same loop without its copy: the note runs live, with formants kept (the
    // default), at ratio 1 and no shift.
    setLoop (makeBusyLoop (frames * 2), 2, rate, false);

    for (int i = 0; i < synth->getNumVoices(); ++i)
        voice (i).beforeSampleLoad (&loop);

    const auto live = playSlice (37, frames + 4096);

    ASSERT_GT (rms (fromCopy, 0, frames), 0.1);
    int firstDifference = -1;

    for (int c = 0; c < 2 && firstDifference < 0; ++c)
        for (int i = 0; i < live.getNumSamples() && firstDifference < 0; ++i)
            if (live.getSample (c, i) != fromCopy.getSample (c, i))
                firstDifference = i;

    EXPECT_EQ (firstDifference, -1) << "the live note is the loop itself, sample for sample";
}

// A live note starts at once. While its stretcher starts, its first frames are read
// directly at the note's stretched rate (in time with the stretched note, at the plain
// read's pitch), then the stretcher's output, at the note's pitch, fades in over them:
// the note neither dips below what the stretcher alone sounds (a shifted stream starts
// with a dip of its own, 12-23 ms in) nor clicks.
struct LiveStart
{
    const char* what;
    int speedIndex;
    float semitones;
    double ratio;
};

class LiveNoteStarts  : public NeutralLiveNotes, public ::testing::WithParamInterface<LiveStart> {};

TEST_P (LiveNoteStarts, ALiveNoteReadsInTimeFromItsFirstFrameAndTakesItsPitchWithoutADipOrAClick)
{
    const auto c = GetParam();
    SCOPED_TRACE (c.what);
    set (PRESERVEFORMANT, 0.0f);
    set (PLAYBACKSPEED, (float) c.speedIndex);
    set (PLAYBACKPITCH, c.semitones);
    setLoop (test::makeSine (441.0, rate, (int) rate * 3), 3, rate, false);

    // The stretcher alone: an export starts it at once.
    for (int i = 0; i < synth->getNumVoices(); ++i)
        voice (i).beginOfflineRender();

    const auto alone = playSlice (37, 12288);

    for (int i = 0; i < synth->getNumVoices(); ++i)
        voice (i).endOfflineRender();

    const auto out = render (noteOn (37), 12288, 128);
    const auto f = 441.0 * std::pow (2.0, c.semitones / 12.0);
    const auto plain = 441.0 / c.ratio;
    const auto lead = SliceSynthVoice::handoverLeadFrames (rate);

    EXPECT_NEAR (test::measureFrequency (out.getReadPointer (0), 16, lead, rate), plain, 0.02 * plain) << "the lead";
    EXPECT_NEAR (test::measureFrequency (out.getReadPointer (0), 4096, 12288, rate), f, 0.01 * f) << "the stretcher";

    // The tone's RMS is 0.35. Where the two paths cross at different pitches they beat a
    // little, as any two tones do. The crossing lies where the lead ends on the stretcher's
    // analysis grid: up to one hop after the usual lead (at most 1,024 frames here).
    const auto crossing = [&] (int from) { return c.semitones != 0.0f && from + 128 > lead && from < lead + 1024 + StretcherHandover::crossfadeFrames; };

    for (int from = 128; from < 4096; from += 128)
        EXPECT_GT (rms (out, from, from + 128), crossing (from) ? 0.15 : std::min (0.25, 0.8 * rms (alone, from, from + 128)))
            << "at frame " << from;

    const auto toneStep = 0.5 * juce::MathConstants<double>::twoPi * std::max (f, plain) / rate;
    float largestStep = 0.0f;

    float aloneStep = 0.0f;

    for (int i = 128; i < 4096; ++i)
    {
        largestStep = juce::jmax (largestStep, std::abs (out.getSample (0, i + 1) - out.getSample (0, i)));
        aloneStep = juce::jmax (aloneStep, std::abs (alone.getSample (0, i + 1) - alone.getSample (0, i)));
    }

    EXPECT_LT (largestStep, 1.5 * toneStep) << "the stretcher alone: " << aloneStep;
}

INSTANTIATE_TEST_SUITE_P (SpeedsAndPitches, LiveNoteStarts,
                          ::testing::Values (LiveStart { "half time", 0, 0.0f, 2.0 },
                                             LiveStart { "double time, a fifth up", 2, 7.0f, 0.5 },
                                             LiveStart { "an octave down", 1, -12.0f, 1.0 },
                                             LiveStart { "a third up", 1, 4.0f, 1.0 }));

struct NeutralThenShifted
{
    const char* what;
    juce::String parameter;
    float value;
    double frequencyFactor, lengthFactor;
};

class NeutralLiveNoteChanges  : public NeutralLiveNotes, public ::testing::WithParamInterface<NeutralThenShifted> {};

TEST_P (NeutralLiveNoteChanges, ASettingMovedWhileTheNoteSoundsTakesItOnWithoutAGapOrAClick)
{
    const auto c = GetParam();
    SCOPED_TRACE (c.what);

    // One second of 441 Hz in slice 1, live, neutral settings. Formants are not kept: a
    // lone sine's envelope is its own peak, which keeping would leave behind at any shift.
    set (PRESERVEFORMANT, 0.0f);
    const int sliceFrames = (int) rate;
    setLoop (test::makeSine (441.0, rate, sliceFrames * 3), 3, rate, false);
    const int before = 8192;
    auto first = render (noteOn (37), before);
    ASSERT_NEAR (test::measureFrequency (first.getReadPointer (0), 2048, before, rate), 441.0, 3.0);

    // Automation moves the setting a quarter of the way into the slice.
    set (c.parameter, c.value);
    const auto expectedRest = (double) expectedLiveLength (sliceFrames - before, c.lengthFactor);
    const auto second = render ({}, (int) expectedRest + 16384);

    juce::AudioBuffer<float> whole (2, before + second.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        whole.copyFrom (ch, 0, first, ch, 0, before);
        whole.copyFrom (ch, before, second, ch, 0, second.getNumSamples());
    }

    EXPECT_NEAR (test::measureFrequency (whole.getReadPointer (0), before + 4096, before + 12288, rate),
                 441.0 * c.frequencyFactor, 5.0 * c.frequencyFactor);

    // No gap: every 128 frames around the hand-over still carry the tone (its RMS is
    // 0.35; crossfading two pitches beats a little) ...
    for (int from = before - 1024; from < before + 4096; from += 128)
        EXPECT_GT (rms (whole, from, from + 128), 0.15) << "at frame " << from;

    // ... and no click: no step between neighbouring samples far larger than the tone's own.
    const auto toneStep = 0.5 * juce::MathConstants<double>::twoPi * 441.0 * c.frequencyFactor / rate;
    float largestStep = 0.0f;

    for (int i = before - 1024; i < before + 4096; ++i)
        largestStep = juce::jmax (largestStep, std::abs (whole.getSample (0, i + 1) - whole.getSample (0, i)));

    EXPECT_LT (largestStep, 2.0 * toneStep);

    // The whole slice sounds, then the voice frees itself through the fade.
    int audibleEnd = 0;

    for (int i = 0; i < whole.getNumSamples(); ++i)
        if (std::abs (whole.getSample (0, i)) > 0.01f)
            audibleEnd = i + 1;

    EXPECT_NEAR (audibleEnd, before + expectedRest, 1024);
    EXPECT_EQ (numActiveVoices(), 0);
}

INSTANTIATE_TEST_SUITE_P (PitchAndSpeed, NeutralLiveNoteChanges,
                          ::testing::Values (NeutralThenShifted { "an octave up", PLAYBACKPITCH, 12.0f, 2.0, 1.0 },
                                             NeutralThenShifted { "half time", PLAYBACKSPEED, 0.0f, 1.0, 2.0 },
                                             NeutralThenShifted { "a fifth down", PLAYBACKPITCH, -7.0f, 0.66742, 1.0 }));
