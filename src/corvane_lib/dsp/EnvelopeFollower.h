#pragma once

#include <cmath>

namespace corvane
{
/** A one-pole level follower with separate rise and fall coefficients (the level
    meter, the tape effect, Ziduv-U). Single-threaded: whoever steps it owns it. */
struct EnvelopeFollower
{
    /** Updates per second: the sample rate, or a timer's rate. */
    float rate = 44100.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float value = 0.0f;
    float analogTimeConstant = -0.9996724f;     // ln 0.368
    float digitalTimeConstant = -2.3025851f;    // ln 0.1
    bool analogMode = true;

    /** A time of 0 (or a rate of 0) gives the coefficient 0: an instant move. */
    void setTimes (float attackMs, float releaseMs) noexcept
    {
        attackCoefficient = coefficientFor (attackMs);
        releaseCoefficient = coefficientFor (releaseMs);
    }

    float coefficientFor (float milliseconds) const noexcept
    {
        const auto samples = rate * milliseconds * 0.001f;
        const auto c = analogMode ? analogTimeConstant : digitalTimeConstant;
        // exp (c / 0) is exp (-inf) = 0; said plainly instead of dividing by zero.
        return samples > 0.0f ? std::exp (c / samples) : 0.0f;
    }

    /** x ≥ 0. Rises with the attack coefficient, falls (or holds) with the release one. */
    float process (float x) noexcept
    {
        const auto k = x > value ? attackCoefficient : releaseCoefficient;
        value = x + (value - x) * k;
        return value;
    }
};
}
