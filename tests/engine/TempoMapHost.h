#pragma once

// A host of the tests' own that drives the plug-in through a tempo map, and the helpers
// that judge what it played: every hit is compared with the sample at which the map puts
// its beat.
#include <gtest/gtest.h>
#include "BlockTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace corvane::test
{
/** A host transport that follows a tempo map: its time in samples runs on without a gap,
    and its position in quarter notes accumulates block by block at the tempo in force at
    each block's start, which is the tempo it reports for that block. It remembers every
    block it played, so that a beat can be turned into the sample the host played it at.

    As some hosts do, it can round the position it reports to whole ticks, follow the map
    sample by sample (a ramp goes on inside a block) and report another tempo than the one
    in force (a ramp by its start tempo). */
struct TempoMapHost  : juce::AudioPlayHead
{
    TempoMapHost (std::function<double (double)> tempoAtBeat, double rate, bool reportsBeat)
        : tempoAt (std::move (tempoAtBeat)), sampleRate (rate), givesBeat (reportsBeat) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (reportedTempoAt ? reportedTempoAt (beat) : tempoAt (beat));
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (time);
        info.setTimeInSeconds ((double) time / sampleRate);
        info.setIsPlaying (true);

        if (givesBeat)
            info.setPpqPosition (tick > 0.0 ? std::round (beat / tick) * tick : beat);

        return info;
    }

    /** The beat after one more sample at `b`. */
    double step (double b, double blockTempo) const
    {
        return b + (followsMapWithinBlocks ? tempoAt (b) : blockTempo) / 60.0 / sampleRate;
    }

    void advance (int n)
    {
        const auto bpm = tempoAt (beat);

        if (! followsMapWithinBlocks)
        {
            blocks.push_back ({ time, beat, bpm });
            beat += n * bpm / 60.0 / sampleRate;
            time += n;
            return;
        }

        for (int i = 0; i < n; ++i)
        {
            blocks.push_back ({ time, beat, tempoAt (beat) });
            beat = step (beat, bpm);
            ++time;
        }
    }

    /** The sample nearest to where the host will play beat `b`, once that lies within
        the next n samples; -1 before. */
    juce::int64 sampleAhead (double b, int n) const
    {
        const auto bpm = tempoAt (beat);
        auto previous = beat;

        if (b < beat)
            return -1;

        for (int i = 1; i <= n; ++i)
        {
            const auto next = step (previous, bpm);

            if (next >= b)
                return time + (next - b < b - previous ? i : i - 1);

            previous = next;
        }

        return -1;
    }

    /** The sample (fractional) at which the host played a beat. */
    double sampleOf (double b) const
    {
        auto it = std::upper_bound (blocks.begin(), blocks.end(), b, [] (double x, const Block& k) { return x < k.beat; });
        const auto& k = *std::prev (it);
        return (double) k.time + (b - k.beat) * 60.0 * sampleRate / k.bpm;
    }

    /** The beat the host played at a sample. */
    double beatOf (juce::int64 sample) const
    {
        auto it = std::upper_bound (blocks.begin(), blocks.end(), sample, [] (juce::int64 x, const Block& k) { return x < k.time; });
        const auto& k = *std::prev (it);
        return k.beat + (double) (sample - k.time) * k.bpm / 60.0 / sampleRate;
    }

    struct Block { juce::int64 time; double beat, bpm; };

    std::function<double (double)> tempoAt;
    double sampleRate;
    bool givesBeat;
    double tick = 0.0;                                  // the position is rounded to these beats
    bool followsMapWithinBlocks = false;
    std::function<double (double)> reportedTempoAt;     // the tempo reported at a beat
    juce::int64 time = 0;
    double beat = 0.0;
    std::vector<Block> blocks;
};

/** Drum lane `lane` plays a single full-scale click. */
inline void giveClick (CorvaneSlicerAudioProcessor& p, int lane, double rate)
{
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 64);
    audio->clear();
    audio->setSample (0, 0, 1.0f);
    audio->setSample (1, 0, 1.0f);

    auto& sample = p.getDrumSample (lane);
    sample.sampleRate = rate;
    sample.lengthInSamples = 64;
    sample.unstretchedAudio.set (std::move (audio));

    for (auto& pattern : p.drumPatterns)
        pattern.getLane (lane).sampleFinishedLoading (&sample);
}

/** One second of a steady level: a note or slice of it sounds from its note-on. */
inline void giveSteadyLevel (corvane::Sample& sample, double rate, float level)
{
    const auto length = (int) rate;
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, length);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (audio->getWritePointer (ch), level, length);

    sample.sampleRate = rate;
    sample.lengthInSamples = length;
    sample.unstretchedAudio.set (std::move (audio));
}

inline void giveBassLevel (CorvaneSlicerAudioProcessor& p, double rate)
{
    giveSteadyLevel (p.getBassSample(), rate, 0.5f);
}

/** The loop, in four slices. */
inline void giveLoopLevel (CorvaneSlicerAudioProcessor& p, double rate)
{
    giveSteadyLevel (p.getLoop(), rate, 0.25f);
    juce::Array<double, juce::CriticalSection> points;

    for (int i = 0; i <= 4; ++i)
        points.add (0.25 * i);

    p.getLoop().replaceSlicePoints (points, false);
}

/** Where sounds start, fed block by block: a sample above the threshold after at least
    `gap` quiet ones. */
struct SoundStarts
{
    explicit SoundStarts (int quietGap, float level = 1.0e-4f) : gap (quietGap), threshold (level), quiet (quietGap) {}

    void add (const float* x, int n)
    {
        for (int i = 0; i < n; ++i, ++position)
        {
            if (std::abs (x[i]) > threshold)
            {
                if (quiet >= gap)
                    at.push_back ((int) position);

                quiet = 0;
            }
            else
            {
                ++quiet;
            }
        }
    }

    int gap;
    float threshold;
    int quiet;
    juce::int64 position = 0;
    std::vector<int> at;
};

inline std::vector<int> soundStarts (const juce::AudioBuffer<float>& out, int channel, int gap, float threshold = 1.0e-4f)
{
    SoundStarts starts (gap, threshold);
    starts.add (out.getReadPointer (channel), out.getNumSamples());
    return starts.at;
}

/** A note event at an absolute sample (note, on, sample). */
struct Key { int note; bool on; juce::int64 sample; };

using KeysFor = std::function<std::vector<Key> (const TempoMapHost&)>;

/** Drives the plug-in through the map for `beats` beats, handing each block's six output
    channels to `onBlock`; `keysFor` places keys as the host reaches them. */
inline void drive (BlockFixture& f, TempoMapHost& host, int blockSize, double beats, const KeysFor& keysFor,
                   const std::function<void (const juce::AudioBuffer<float>&)>& onBlock)
{
    auto& p = *f.processor;
    juce::AudioBuffer<float> block (6, blockSize);
    juce::MidiBuffer midi;

    while (host.beat < beats)
    {
        midi.clear();
        const auto start = host.time;

        if (keysFor)
            for (const auto& k : keysFor (host))
                if (k.sample >= start && k.sample < start + blockSize)
                    midi.addEvent (k.on ? juce::MidiMessage::noteOn (1, k.note, (juce::uint8) 100)
                                        : juce::MidiMessage::noteOff (1, k.note), (int) (k.sample - start));

        p.processBlock (block, midi);
        host.advance (blockSize);
        onBlock (block);
    }
}

/** As drive; returns the six output channels. */
inline juce::AudioBuffer<float> play (BlockFixture& f, TempoMapHost& host, int blockSize, double beats, const KeysFor& keysFor = {})
{
    std::vector<float> channels[6];

    drive (f, host, blockSize, beats, keysFor, [&] (const juce::AudioBuffer<float>& block)
    {
        for (int ch = 0; ch < 6; ++ch)
            channels[ch].insert (channels[ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + block.getNumSamples());
    });

    juce::AudioBuffer<float> out (6, (int) channels[0].size());

    for (int ch = 0; ch < 6; ++ch)
        out.copyFrom (ch, 0, channels[ch].data(), (int) channels[ch].size());

    return out;
}

/** As drive; returns where sounds start on each of the six channels. */
inline std::vector<std::vector<int>> playForSoundStarts (BlockFixture& f, TempoMapHost& host, int blockSize, double beats,
                                                         int gap, const KeysFor& keysFor = {})
{
    std::vector<SoundStarts> starts (6, SoundStarts (gap));

    drive (f, host, blockSize, beats, keysFor, [&] (const juce::AudioBuffer<float>& block)
    {
        for (int ch = 0; ch < 6; ++ch)
            starts[(size_t) ch].add (block.getReadPointer (ch), block.getNumSamples());
    });

    std::vector<std::vector<int>> at;

    for (auto& s : starts)
        at.push_back (std::move (s.at));

    return at;
}

/** Every expected beat is heard within 1 ms of where the host played it, and nothing else
    is heard. */
inline void expectHitsOnTheirBeats (const std::vector<int>& heard, const std::vector<double>& beats,
                                    const TempoMapHost& host, int latency, const std::string& what)
{
    const auto tolerance = host.sampleRate / 1000.0;

    if (heard.size() != beats.size())
    {
        std::string at;

        for (auto h : heard)
            at += " " + juce::String (host.beatOf (h), 3).toStdString();

        FAIL() << what << ": " << heard.size() << " hits heard, " << beats.size() << " expected; heard at beats" << at;
    }

    int wrong = 0;

    for (size_t i = 0; i < beats.size(); ++i)
    {
        const auto expected = host.sampleOf (beats[i]) + latency;

        if (std::abs (heard[i] - expected) > tolerance)
        {
            if (++wrong <= 3)
                ADD_FAILURE() << what << ": the hit of beat " << beats[i] << " sounded "
                              << (heard[i] - expected) / host.sampleRate * 1000.0 << " ms off";
        }
    }

    EXPECT_EQ (wrong, 0) << what << ": " << wrong << " of " << beats.size() << " hits off their beat";
}

/** The beats of a pattern's hits from `first` (its beat 0 on the host) up to `last`. */
inline std::vector<double> patternBeats (double first, double last, double length, std::initializer_list<double> hits,
                                         double from = -1.0)
{
    std::vector<double> beats;

    for (double pass = first; pass < last; pass += length)
        for (auto h : hits)
            if (pass + h < last && pass + h >= from)
                beats.push_back (pass + h);

    return beats;
}

constexpr int drumChannel = 2, bassChannel = 4;
}
