/*
 * Builds two-channel float signals, runs them in place through an effect block by block, and
 * measures the level of a stretch of one channel.
 */
#pragma once

#include <cmath>
#include <vector>

namespace corvane::test
{
/** A stereo signal held as two vectors, processed in blocks through any effect. */
struct StereoSignal
{
    explicit StereoSignal (int numSamples, float value = 0.0f)
        : left ((size_t) numSamples, value), right ((size_t) numSamples, value) {}

    static StereoSignal sine (int numSamples, double frequency, double sampleRate, float amplitude)
    {
        StereoSignal s (numSamples);

        for (int i = 0; i < numSamples; ++i)
            s.left[(size_t) i] = s.right[(size_t) i]
                = amplitude * (float) std::sin (2.0 * 3.141592653589793 * frequency * i / sampleRate);

        return s;
    }

    /* Reads left only, so both vectors must keep the same length. */
    int size() const noexcept       { return (int) left.size(); }

    template <typename Effect>
    void processIn (Effect& effect, int blockSize = 512)
    {
        /* blockSize must be positive, or start never reaches the end. */
        for (int start = 0; start < size(); start += blockSize)
        {
            /* The last block may be shorter: 1024 samples in blocks of 100 end with one of 24. */
            const auto n = std::min (blockSize, size() - start);
            effect.process (left.data() + start, right.data() + start, n);
        }
    }

    std::vector<float> left, right;
};

/** Root mean square of v over [start, end). */
inline double rms (const std::vector<float>& v, int start, int end)
{
    double sum = 0.0;

    for (int i = start; i < end; ++i)
        sum += (double) v[(size_t) i] * v[(size_t) i];

    /* An empty range gives 0 instead of dividing zero by zero. */
    return std::sqrt (sum / std::max (1, end - start));
}
}
