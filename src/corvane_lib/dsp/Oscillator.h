#pragma once

#include "corvane_lib/dsp/AudioComponent.h"

namespace corvane
{
/** A phase accumulator: frequency in Hz, increment in cycles per sample, phase in (0, 1].
    Owners change the frequency by writing the field and calling updateIncrement(). */
class Oscillator  : public AudioComponent
{
public:
    Oscillator() = default;

    void setSampleRate (double newSampleRate) override;
    virtual void updateIncrement();

    float twoPi = 6.2831855f;
    float halfTurn = 22.0f / 7.0f;
    float increment = 0.0f;
    float phase = 0.0f;
    /** The phase a reset of the owner restores. */
    float startPhase = 0.0f;
    double frequency = 440.0;
    double oscillatorSampleRate = 44100.0;
};

/** A sine oscillator on a rational approximation instead of a library sine. */
class SineLFO  : public Oscillator
{
public:
    SineLFO() = default;

    /** Advances the phase and returns about −sin (2π × phase). */
    float process() override;
    using Oscillator::process;

    /** One step on the given fields; the chorus and the tape effect run it inline. */
    static inline float step (float& phase, float increment, float twoPi, float halfTurn) noexcept
    {
        return sine (advance (phase, increment) * twoPi - halfTurn);
    }

    /** The phase half of step: moves the phase on, wrapped into (0, 1], and returns it.
        Effects that take the sines of many phases at once run this ahead of them. */
    static inline float advance (float& phase, float increment) noexcept
    {
        auto p = phase + increment;

        if (p >= 1.0f)  p -= 1.0f;
        if (p <= 0.0f)  p += 1.0f;

        phase = p;
        return p;
    }

    /** About sin (t) for t in [−π, π]; also lane by lane on a vector of floats, with
        the same arithmetic in each lane. */
    template <typename Float>
    static inline Float sine (Float t) noexcept
    {
        const auto u = t * t;
        const auto n = ((479249.0f * u - 52785432.0f) * u + 1640635904.0f) * u - 11511340032.0f;
        const auto d = ((18361.0f * u + 3177720.0f) * u + 277920704.0f) * u + 11511340032.0f;
        return -t * n / d;
    }
};
}
