#pragma once

#include "corvane_lib/dsp/AudioComponent.h"

#include <cmath>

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

    /** advance repeated numSteps times, to the last bit, without taking every step: while
        the phase stays within one binade, every step adds the same rounded amount, so a
        run of them is one multiplication. Used to move an LFO on through silence. */
    static inline void advanceBy (float& phase, float increment, int numSteps) noexcept
    {
        // Below this increment the exact sum of a phase and the increment may not fit a double.
        constexpr float smallestFastIncrement = 3.7252903e-9f;     // 2^-28

        if (numSteps > 0 && increment == 0.0f)
        {
            // One step brings the phase into (0, 1], where adding 0 changes nothing.
            advance (phase, increment);
            return;
        }

        auto p = phase;

        while (numSteps > 0)
        {
            if (increment >= smallestFastIncrement && p >= increment && p < 1.0f)
            {
                int exponent = 0;
                std::frexp (p, &exponent);
                const auto limit = std::ldexp (1.0, exponent) < 1.0 ? std::ldexp (1.0, exponent) : 1.0;
                const auto halfSpacing = std::ldexp (1.0, exponent - 25);
                const auto next = p + increment;
                const auto step = (double) next - (double) p;
                const auto roundingError = (double) next - ((double) p + (double) increment);

                // A step that rounds half-way goes to the even neighbour, which depends
                // on the phase: those are taken one at a time.
                if ((double) next < limit && std::abs (roundingError) != halfSpacing)
                {
                    if (step == 0.0)
                        break;      // the increment rounds away: the phase stays

                    const auto run = juce::jmin ((double) numSteps, std::floor ((limit - (double) p) / step) - 1.0);

                    if (run >= 2.0)
                    {
                        p = (float) ((double) p + run * step);
                        numSteps -= (int) run;
                        continue;
                    }
                }
            }

            advance (p, increment);
            --numSteps;
        }

        phase = p;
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
