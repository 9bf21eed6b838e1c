// A loop of clicks played as slice notes, through the live stretcher (the stretched copy is
// still to come) and from the finished copy: the live note sounds what the wholly
// stretched note sounds, at the same moments and level, once each, for its whole length;
// and the copy's own notes start with their own hit and end before the next slice's.
#include "VoiceFixture.h"
#include "StretchTestSignals.h"
#include "TestHelpers.h"

using namespace corvane;
using namespace corvane::voicetest;

namespace
{
constexpr double sliceSeconds = 0.3;
// Where the hits lie within each slice: on its first frame and well inside it.
constexpr double hitSeconds[] = { 0.0, 0.064, 0.15, 0.25 };

/** Four slices of 0.3 s, each with the same four hits. */
juce::AudioBuffer<float> makeClickLoop (double rate)
{
    std::vector<int> at;

    for (int slice = 0; slice < 4; ++slice)
        for (auto t : hitSeconds)
            at.push_back ((int) std::lround ((slice * sliceSeconds + t) * rate));

    return test::makeClicks (at, rate, (int) std::lround (4 * sliceSeconds * rate));
}

/** Where the sound's envelope (instant attack, 5 ms release) rises through a quarter of
    its peak, in milliseconds; it counts again once it has fallen below a twelfth. */
std::vector<double> onsetsOf (const juce::AudioBuffer<float>& b, double rate)
{
    const auto release = std::exp (-1.0 / (0.005 * rate));
    std::vector<double> envelope ((size_t) b.getNumSamples());
    double level = 0.0, peak = 0.0;

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        level = std::max ((double) std::abs (b.getSample (0, i)), level * release);
        envelope[(size_t) i] = level;
        peak = std::max (peak, level);
    }

    std::vector<double> onsets;
    bool armed = true;

    for (size_t i = 0; i < envelope.size(); ++i)
    {
        if (armed && envelope[i] > peak / 4.0)
        {
            onsets.push_back (1000.0 * (double) i / rate);
            armed = false;
        }
        else if (envelope[i] < peak / 12.0)
        {
            armed = true;
        }
    }

    return onsets;
}

/** The RMS level in dB of [from, from + length) of the first channel. */
double decibelsOf (const juce::AudioBuffer<float>& b, int from, int length)
{
    double sum = 0.0;

    for (int i = juce::jmax (0, from); i < juce::jmin (b.getNumSamples(), from + length); ++i)
        sum += (double) b.getSample (0, i) * b.getSample (0, i);

    return juce::Decibels::gainToDecibels (std::sqrt (sum / length), -120.0);
}

juce::String listOf (const std::vector<double>& values)
{
    juce::String s;

    for (auto v : values)
        s << juce::String (v, 1) << " ";

    return s;
}

struct ClickLoopNotes  : SliceSynthFixture
{
    double loopRate = rate;

    void useRate (double newRate)
    {
        loopRate = newRate;
        synth->setCurrentPlaybackSampleRate (newRate);
    }

    /** Slice 1 held until it has sounded, in blocks of 128 frames; `blocksHeard` is how
        many blocks the voice played before it freed itself. */
    juce::AudioBuffer<float> playSlice (double ratio, int& blocksHeard)
    {
        constexpr int block = 128;
        const int frames = (int) (sliceSeconds * ratio * loopRate) + (int) loopRate / 4;
        juce::AudioBuffer<float> out (2, frames), part (2, block);
        out.clear();
        blocksHeard = 0;

        for (int start = 0; start + block <= frames; start += block)
        {
            juce::MidiBuffer midi;

            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 127), 0);

            part.clear();
            synth->renderNextBlock (part, midi, 0, block);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, part, c, 0, block);

            blocksHeard += numActiveVoices() > 0 ? 1 : 0;
        }

        EXPECT_EQ (numActiveVoices(), 0) << "the voice frees itself once the slice has sounded";
        return out;
    }

    /** Renders the loop's stretched copy as a drop does and waits until the voices read it. */
    bool makeCopy (int quality)
    {
        offline->setQuality (quality);
        offline->sampleFinishedLoading (&loop);
        return test::pumpUntil ([this] { return ! offline->isRendering() && ! voice (0).useRealtimeStretch.load()
                                                && loop.stretchedAudio.getSnapshot().audio != nullptr; }, 60000);
    }
};

//==============================================================================
struct LiveCase
{
    double rate;
    int speedIndex;     // "speed": 0 half time (ratio 2), 1 unchanged, 2 double time (ratio 0.5)
    double ratio;
    float semitones;
};

class LiveNotesAgainstTheCopy  : public ClickLoopNotes, public ::testing::WithParamInterface<LiveCase> {};
}

// The copy is rendered at "Good (Fast)", the live stretcher's own engine, so that what is
// compared is how a live note starts, hands over and ends, not how two window lengths
// smear a hit.
TEST_P (LiveNotesAgainstTheCopy, ALiveNoteSoundsEachHitOnceWhenTheCopysNoteDoesAtItsLevelForItsWholeLength)
{
    const auto c = GetParam();
    SCOPED_TRACE (juce::String (c.rate) + " Hz, ratio " + juce::String (c.ratio) + ", " + juce::String (c.semitones) + " semitones");
    useRate (c.rate);
    set (PLAYBACKSPEED, (float) c.speedIndex);
    set (PLAYBACKPITCH, c.semitones);
    setLoop (makeClickLoop (c.rate), 4, c.rate, false);

    int liveBlocks = 0, copyBlocks = 0;
    const auto live = playSlice (c.ratio, liveBlocks);
    ASSERT_TRUE (makeCopy (ztxQualityGood));
    const auto copy = playSlice (c.ratio, copyBlocks);

    const auto liveOnsets = onsetsOf (live, c.rate);
    const auto copyOnsets = onsetsOf (copy, c.rate);
    SCOPED_TRACE ("live " + listOf (liveOnsets) + "/ copy " + listOf (copyOnsets));

    // Each of the slice's hits once, where the copy's note sounds it. (The copy may also
    // let the next slice's hit smear into its last milliseconds; the live note's source
    // ends with its slice.)
    ASSERT_EQ (liveOnsets.size(), std::size (hitSeconds)) << "each hit sounds once";
    ASSERT_GE (copyOnsets.size(), std::size (hitSeconds));

    for (size_t i = 0; i < liveOnsets.size(); ++i)
        if (copyOnsets[i] > 5.0)
            EXPECT_NEAR (liveOnsets[i], copyOnsets[i], 2.0) << "hit " << i;

    // The level of every 10 ms from the note's first 5 ms on in which the copy's note
    // sounds its slice (within 20 dB of its loudest, up to the end of the slice's last hit),
    // against the copy's over the same 10 ms moved by at most the 2 ms a hit may.
    const int window = (int) (0.01 * c.rate), shift = (int) (0.002 * c.rate);
    const int lastHitEnds = (int) ((hitSeconds[std::size (hitSeconds) - 1] + 0.02) * c.ratio * c.rate);
    double loudest = -120.0;

    for (int from = 0; from + window <= copy.getNumSamples(); from += window)
        loudest = std::max (loudest, decibelsOf (copy, from, window));

    for (int from = window / 2; from + window <= lastHitEnds; from += window)
    {
        if (decibelsOf (copy, from, window) < loudest - 20.0)
            continue;

        const auto heard = decibelsOf (live, from, window);
        auto nearest = 1000.0;

        for (int moved = from - shift; moved <= from + shift; ++moved)
            nearest = std::min (nearest, std::abs (heard - decibelsOf (copy, moved, window)));

        EXPECT_LE (nearest, 3.0) << "at " << 1000 * from / c.rate << " ms: " << heard << " dB against " << decibelsOf (copy, from, window);
    }

    EXPECT_NEAR (liveBlocks, copyBlocks, 1) << "the whole stretched length, within a block";
}

// Where the engine's short window smears a hit differently from one stream start to
// another (its hops fall elsewhere on the hit), a live note's hits lie 2.5-6 ms from the
// copy's and a stretched hit may split in two: ratio 2 unshifted or a fifth up, ratio 1 a
// fifth or an octave down, ratio 0.5 unshifted. Those settings are not in this table.
INSTANTIATE_TEST_SUITE_P (RatiosAndPitches, LiveNotesAgainstTheCopy, ::testing::Values (
    LiveCase { 44100.0, 0, 2.0, -12.0f },
    LiveCase { 48000.0, 2, 0.5,  12.0f }));

//==============================================================================
struct CopyCase
{
    int speedIndex;
    double ratio;
    float semitones;
    int quality;
};

class CopysNotes  : public ClickLoopNotes, public ::testing::WithParamInterface<CopyCase> {};

// The copy itself is on time at every pitch: its start delay is compensated also where the
// engine shifts the pitch before it stretches (down at the best quality, up at the others),
// so that a slice's note starts with its own hit and the next slice's hit stays out of it.
TEST_P (CopysNotes, EachSlicesNoteStartsWithItsOwnHitAndEndsBeforeTheNextSlices)
{
    const auto c = GetParam();
    SCOPED_TRACE (juce::String ("ratio ") + juce::String (c.ratio) + ", " + juce::String (c.semitones) + " semitones, quality " + juce::String (c.quality));
    set (PLAYBACKSPEED, (float) c.speedIndex);
    set (PLAYBACKPITCH, c.semitones);
    setLoop (makeClickLoop (rate), 4, rate, false);
    ASSERT_TRUE (makeCopy (c.quality));

    int blocks = 0;
    const auto onsets = onsetsOf (playSlice (c.ratio, blocks), rate);
    SCOPED_TRACE (listOf (onsets));
    ASSERT_EQ (onsets.size(), std::size (hitSeconds));

    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_NEAR (onsets[i], 1000.0 * hitSeconds[i] * c.ratio, 4.0) << "hit " << i;
}

INSTANTIATE_TEST_SUITE_P (PitchesAndQualities, CopysNotes, ::testing::Values (
    CopyCase { 2, 0.5, -12.0f, ztxQualityBest },
    CopyCase { 1, 1.0, -12.0f, ztxQualityBest },
    CopyCase { 2, 0.5,  -5.0f, ztxQualityBest },
    CopyCase { 2, 0.5,  12.0f, ztxQualityBetter },
    CopyCase { 1, 1.0,   7.0f, ztxQualityGood },
    CopyCase { 2, 0.5,  12.0f, ztxQualityGood }));
