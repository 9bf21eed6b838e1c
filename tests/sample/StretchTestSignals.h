#pragma once

#include "sample/StretchAudioSource.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <vector>

/** Generated test audio and measurements shared by the stretcher tests. */
namespace corvane::test
{
/** Endless white noise from a fixed seed: a held note over busy material. */
struct NoiseSource  : StretchAudioSource
{
    juce::Random random { 3 };

    int fillBuffer (float* const* channels, int start, int count) override
    {
        for (int i = 0; i < count; ++i)
            channels[0][start + i] = channels[1][start + i] = random.nextFloat() - 0.5f;

        return count;
    }
};

inline juce::AudioBuffer<float> makeSine (double frequency, double sampleRate, int frames, float level = 0.5f)
{
    juce::AudioBuffer<float> b (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        const auto v = level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }

    return b;
}

/** Short decaying noise bursts at the given frames, silence elsewhere. */
inline juce::AudioBuffer<float> makeClicks (const std::vector<int>& at, double sampleRate, int frames)
{
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    juce::Random random (1234);
    const int burst = (int) (0.02 * sampleRate);

    for (auto start : at)
        for (int i = 0; i < burst && start + i < frames; ++i)
        {
            const auto v = 0.8f * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-6.0f * (float) i / (float) burst);
            b.setSample (0, start + i, v);
            b.setSample (1, start + i, v);
        }

    return b;
}

/** Frequency of a steady tone from its upward zero crossings, interpolated. */
inline double measureFrequency (const float* data, int from, int to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = from + 1; i < to; ++i)
        if (data[i - 1] < 0.0f && data[i] >= 0.0f)
        {
            const double t = (i - 1) + data[i - 1] / (double) (data[i - 1] - data[i]);

            if (first < 0.0)
                first = t;

            last = t;
            ++crossings;
        }

    if (crossings < 2)
        return 0.0;

    return (crossings - 1) * sampleRate / (last - first);
}

inline double centsBetween (double a, double b)
{
    return 1200.0 * std::log2 (a / b);
}

/** The energy-weighted mean frame of [from, to) of the first channel: where a burst
    sits, even when stretching smears its edges. */
inline double energyCentroid (const juce::AudioBuffer<float>& b, int from, int to)
{
    double energy = 0.0, weighted = 0.0;

    for (int i = juce::jmax (0, from); i < juce::jmin (to, b.getNumSamples()); ++i)
    {
        const double e = (double) b.getSample (0, i) * b.getSample (0, i);
        energy += e;
        weighted += e * i;
    }

    return energy > 0.0 ? weighted / energy : -1.0;
}

/** The frame of the largest magnitude in [from, to) of the first channel. */
inline int peakFrame (const juce::AudioBuffer<float>& b, int from, int to)
{
    int best = -1;
    float level = 0.0f;

    for (int i = juce::jmax (0, from); i < juce::jmin (to, b.getNumSamples()); ++i)
        if (std::abs (b.getSample (0, i)) > level)
        {
            level = std::abs (b.getSample (0, i));
            best = i;
        }

    return best;
}

/** The sound's envelope over [from, to) of the first channel: instant attack, 5 ms release. */
inline std::vector<double> envelopeBetween (const juce::AudioBuffer<float>& b, int from, int to, double sampleRate)
{
    const auto release = std::exp (-1.0 / (0.005 * sampleRate));
    std::vector<double> envelope;
    double level = 0.0;

    for (int i = juce::jmax (0, from); i < juce::jmin (to, b.getNumSamples()); ++i)
    {
        level = std::max ((double) std::abs (b.getSample (0, i)), level * release);
        envelope.push_back (level);
    }

    return envelope;
}

/** Onsets in milliseconds from `from`: where the envelope rises through a quarter of `peak`
    (by default its own peak), again once it has fallen below a twelfth. With `countFirst`
    false, a sound already under way at `from` is not counted. Two sounds compared are held
    to the same `peak`: a hit smeared by stretching rises slowly, and where it crosses a level
    relative to each sound's own loudest moment would move with that moment. */
inline std::vector<double> onsetsBetween (const juce::AudioBuffer<float>& b, int from, int to, double sampleRate,
                                          double peak = -1.0, bool countFirst = true)
{
    const auto envelope = envelopeBetween (b, from, to, sampleRate);

    if (peak <= 0.0)
        for (auto level : envelope)
            peak = std::max (peak, level);

    std::vector<double> onsets;
    bool armed = countFirst;

    for (size_t i = 0; i < envelope.size(); ++i)
    {
        if (armed && envelope[i] > peak / 4.0)
        {
            onsets.push_back (1000.0 * (double) i / sampleRate);
            armed = false;
        }
        else if (envelope[i] < peak / 12.0)
        {
            armed = true;
        }
    }

    return onsets;
}
}
