#pragma once

#include <juce_core/juce_core.h>
#include <cmath>
#include <cstring>
#include <vector>

/** A stereo test signal with the few generators and measurements the rack and effect
    tests share. */
struct StereoSignal
{
    explicit StereoSignal (int numSamples)
        : left ((size_t) numSamples, 0.0f), right ((size_t) numSamples, 0.0f) {}

    static StereoSignal noise (int numSamples, int seed = 1, float level = 0.5f)
    {
        StereoSignal s (numSamples);
        juce::Random random (seed);

        for (int i = 0; i < numSamples; ++i)
        {
            s.left[(size_t) i] = (random.nextFloat() * 2.0f - 1.0f) * level;
            s.right[(size_t) i] = (random.nextFloat() * 2.0f - 1.0f) * level;
        }

        return s;
    }

    static StereoSignal sine (int numSamples, double hz, double sampleRate, float amplitude = 0.5f)
    {
        StereoSignal s (numSamples);

        for (int i = 0; i < numSamples; ++i)
            s.left[(size_t) i] = s.right[(size_t) i]
                = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate);

        return s;
    }

    int size() const noexcept       { return (int) left.size(); }
    float* l() noexcept             { return left.data(); }
    float* r() noexcept             { return right.data(); }

    /** Root mean square of the left channel from start to the end. */
    double rmsLeft (int start) const
    {
        double sum = 0.0;

        for (size_t i = (size_t) start; i < left.size(); ++i)
            sum += (double) left[i] * left[i];

        return std::sqrt (sum / (double) (left.size() - (size_t) start));
    }

    bool isFinite() const
    {
        for (size_t i = 0; i < left.size(); ++i)
            if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                return false;

        return true;
    }

    /** Equal bit for bit, so that −0 and +0 or two NaNs are told apart. */
    bool bitIdentical (const StereoSignal& other) const
    {
        return left.size() == other.left.size()
            && std::memcmp (left.data(), other.left.data(), left.size() * sizeof (float)) == 0
            && std::memcmp (right.data(), other.right.data(), right.size() * sizeof (float)) == 0;
    }

    std::vector<float> left, right;
};
