#pragma once

#include <cmath>
#include <limits>

namespace corvane
{
/** Replaces every sample that is not a finite number (NaN, ±infinity) by 0, in place,
    and returns true when every sample was finite already.

    Why: one such sample kept in a filter, a delay line or a level follower stays there
    for good and silences or poisons everything that follows. Audio thread safe: no
    allocation, one pass without branches that the compiler can vectorise.
*/
inline bool makeFinite (float* data, int numSamples) noexcept
{
    constexpr auto largest = std::numeric_limits<float>::max();
    bool allFinite = true;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = data[i];
        // False for NaN as well as for both infinities.
        const bool finite = std::abs (x) <= largest;
        data[i] = finite ? x : 0.0f;
        allFinite &= finite;
    }

    return allFinite;
}

/** Both channels of a stereo block; true when both were finite already. */
inline bool makeFinite (float* left, float* right, int numSamples) noexcept
{
    const auto leftFinite = makeFinite (left, numSamples);
    return makeFinite (right, numSamples) && leftFinite;
}

/** True when x is a finite number; for the few recursive states an effect keeps. */
inline bool isFiniteState (float x) noexcept
{
    return std::abs (x) <= std::numeric_limits<float>::max();
}
}
