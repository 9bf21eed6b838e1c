#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <vector>

/** The loudness of a bounced song as a streaming service or a producer's meter reads it:
    integrated loudness (K-weighted, gated, in LUFS) and the true peak (4× oversampled, in
    dBTP). The generator levels the presets' songs by these figures. */
namespace content::loudness
{
/** A second-order section in direct form I, in double precision. */
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;  x1 = x;
        y2 = y1;  y1 = y;
        return y;
    }
};

/** The K-weighting curve at any rate: the head's high shelf (+4 dB above about 1.7 kHz)
    and the revised low-frequency B-curve's high-pass, from their analogue prototypes. */
inline std::vector<Biquad> kWeighting (double rate)
{
    const double pi = juce::MathConstants<double>::pi;
    double k = std::tan (pi * 1681.974450955533 / rate);
    const double q1 = 0.7071752369554196;
    const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);
    double a0 = 1.0 + k / q1 + k * k;
    Biquad shelf { (vh + vb * k / q1 + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q1 + k * k) / a0,
                   2.0 * (k * k - 1.0) / a0, (1.0 - k / q1 + k * k) / a0 };

    k = std::tan (pi * 38.13547087602444 / rate);
    const double q2 = 0.5003270373238773;
    a0 = 1.0 + k / q2 + k * k;
    Biquad highPass { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q2 + k * k) / a0 };
    return { shelf, highPass };
}

/** Integrated loudness in LUFS: the K-weighted mean square in 400 ms blocks stepped by
    100 ms, gated absolutely at −70 LUFS and then 10 LU under the loudness of what passed;
    −200 for silence. */
inline double integrated (const juce::AudioBuffer<float>& audio, double rate)
{
    const int n = audio.getNumSamples();
    std::vector<double> squares ((size_t) n, 0.0);

    for (int ch = 0; ch < juce::jmin (2, audio.getNumChannels()); ++ch)
    {
        auto filters = kWeighting (rate);

        for (int i = 0; i < n; ++i)
        {
            double x = audio.getSample (ch, i);

            for (auto& f : filters)
                x = f.process (x);

            squares[(size_t) i] += x * x;
        }
    }

    const int block = (int) std::lround (0.4 * rate), hop = (int) std::lround (0.1 * rate);
    std::vector<double> blocks;

    for (int start = 0; start + block <= n; start += hop)
    {
        double sum = 0.0;

        for (int i = start; i < start + block; ++i)
            sum += squares[(size_t) i];

        blocks.push_back (sum / block);
    }

    const auto lufs = [] (double meanSquare) { return meanSquare > 0.0 ? -0.691 + 10.0 * std::log10 (meanSquare) : -200.0; };
    const auto gatedMean = [&] (double gate)
    {
        double sum = 0.0;
        int count = 0;

        for (auto z : blocks)
            if (lufs (z) > gate)
            {
                sum += z;
                ++count;
            }

        return count > 0 ? sum / count : 0.0;
    };

    const auto relativeGate = lufs (gatedMean (-70.0)) - 10.0;
    return lufs (gatedMean (juce::jmax (-70.0, relativeGate)));
}

/** The true peak in dBTP: the largest magnitude of the signal upsampled 4× by a windowed
    sinc, as a converter's reconstruction would swing between the samples. */
inline double truePeakDb (const juce::AudioBuffer<float>& audio)
{
    constexpr int taps = 24, phases = 4;
    const double pi = juce::MathConstants<double>::pi;
    double kernel[phases][2 * taps];

    for (int p = 0; p < phases; ++p)
        for (int k = 0; k < 2 * taps; ++k)
        {
            const double x = (double) (k - taps + 1) - (double) p / phases;   // distance to the output point
            const double sinc = std::abs (x) < 1.0e-9 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double window = 0.5 + 0.5 * std::cos (pi * x / taps);
            kernel[p][k] = sinc * window;
        }

    double peak = 0.0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* d = audio.getReadPointer (ch);
        const int n = audio.getNumSamples();

        for (int i = 0; i < n; ++i)
        {
            peak = juce::jmax (peak, (double) std::abs (d[i]));

            for (int p = 1; p < phases; ++p)
            {
                double y = 0.0;

                for (int k = 0; k < 2 * taps; ++k)
                    if (const int at = i + k - taps + 1; at >= 0 && at < n)
                        y += kernel[p][k] * d[at];

                peak = juce::jmax (peak, std::abs (y));
            }
        }
    }

    return peak > 0.0 ? 20.0 * std::log10 (peak) : -200.0;
}
}
