#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace corvane::test
{
/** n samples of white noise in [−1, 1), the same for the same seed. */
inline std::vector<float> noiseSignal (int n, int seed)
{
    juce::Random random (seed);
    std::vector<float> v ((size_t) n);

    for (auto& x : v)
        x = random.nextFloat() * 2.0f - 1.0f;

    return v;
}
}
