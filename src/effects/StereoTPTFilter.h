#pragma once

#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <limits>
#include <type_traits>

/** Runs a juce::dsp::StateVariableTPTFilter's recursion on both channels of a stereo pair
    in one loop, with the same coefficients, arithmetic and end-of-block snap to zero, so
    that its output is bit-identical to the JUCE filter's process().

    Why: JUCE calls its out-of-line processSample once per sample and channel, one channel
    after the other, so the filter's serial dependency chain runs alone; here the two
    channels' chains run side by side and the type's branch is taken once per block.

    The JUCE filter remains the holder of the type, cutoff, resonance and sample rate;
    call setCoefficientsFrom after any of them changes. Audio thread only, no allocation.
*/
class StereoTPTFilter
{
public:
    /** Takes over the JUCE filter's settings, computing g, R2 and h as it does. */
    void setCoefficientsFrom (const juce::dsp::StateVariableTPTFilter<float>& source, double sampleRate) noexcept
    {
        type = source.getType();
        g  = static_cast<float> (std::tan (juce::MathConstants<double>::pi * source.getCutoffFrequency() / sampleRate));
        R2 = static_cast<float> (1.0 / source.getResonance());
        h  = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
    }

    void reset() noexcept
    {
        s1[0] = s1[1] = s2[0] = s2[1] = 0.0f;
    }

    void process (float* left, float* right, int numSamples) noexcept
    {
        withOutput (type, [&] (auto output)
        {
            auto l = channel (0), r = channel (1);

            for (int i = 0; i < numSamples; ++i)
            {
                left[i] = l.step<decltype (output)::value> (left[i]);
                right[i] = r.step<decltype (output)::value> (right[i]);
            }

            keep (0, l);
            keep (1, r);
        });

        snapStates();
    }

    /** first.process and then second.process over the same samples, with what first
        leaves that is not a finite number made 0 before second takes it (as the effects'
        own guard does), in one loop: each filter's recursion waits on its own last
        sample, and side by side the two waits overlap. */
    static void processPair (StereoTPTFilter& first, StereoTPTFilter& second,
                             float* left, float* right, int numSamples) noexcept
    {
        withOutput (first.type, [&] (auto firstOutput)
        {
            withOutput (second.type, [&] (auto secondOutput)
            {
                auto l1 = first.channel (0), r1 = first.channel (1);
                auto l2 = second.channel (0), r2 = second.channel (1);

                for (int i = 0; i < numSamples; ++i)
                {
                    left[i] = l2.step<decltype (secondOutput)::value> (finiteOrZero (l1.step<decltype (firstOutput)::value> (left[i])));
                    right[i] = r2.step<decltype (secondOutput)::value> (finiteOrZero (r1.step<decltype (firstOutput)::value> (right[i])));
                }

                first.keep (0, l1);
                first.keep (1, r1);
                second.keep (0, l2);
                second.keep (1, r2);
            });
        });

        first.snapStates();
        second.snapStates();
    }

    /** Calls body (stepper) once, where stepper.left (x) and stepper.right (x) each run one
        sample through their channel, for a loop that does other work between the samples
        of the filter; the states are kept and snapped afterwards as process does. The
        filter's chain is long, and other recursions of such a loop run in its shadow. */
    template <typename Body>
    void run (Body&& body) noexcept
    {
        withOutput (type, [&] (auto output)
        {
            Stepper<decltype (output)::value> s { channel (0), channel (1) };
            body (s);
            keep (0, s.l);
            keep (1, s.r);
        });

        snapStates();
    }

private:
    /** One channel's recursion with the coefficients in registers. */
    struct Channel
    {
        /** output: 0 low-pass, 1 band-pass, 2 high-pass. */
        template <int output>
        float step (float x) noexcept
        {
            const auto hp = h * (x - s1 * gR2 - s2);
            const auto bp = hp * g + s1;
            s1 = hp * g + bp;

            const auto lp = bp * g + s2;
            s2 = bp * g + lp;

            return output == 0 ? lp : (output == 1 ? bp : hp);
        }

        float g, h, gR2, s1, s2;
    };

public:
    /** What run hands its body. */
    template <int output>
    struct Stepper
    {
        float left (float x) noexcept      { return l.template step<output> (x); }
        float right (float x) noexcept     { return r.template step<output> (x); }

        Channel l, r;
    };

private:
    Channel channel (int ch) const noexcept     { return { g, h, g + R2, s1[ch], s2[ch] }; }
    void keep (int ch, const Channel& c) noexcept { s1[ch] = c.s1; s2[ch] = c.s2; }

    void snapStates() noexcept
    {
        for (auto* v : { s1, s2 })
            for (int ch = 0; ch < 2; ++ch)
                juce::dsp::util::snapToZero (v[ch]);
    }

    static float finiteOrZero (float x) noexcept
    {
        return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f;
    }

    /** Calls f with the output index of the type as a compile-time constant. */
    template <typename Function>
    static void withOutput (juce::dsp::StateVariableTPTFilterType t, Function&& f)
    {
        switch (t)
        {
            case juce::dsp::StateVariableTPTFilterType::bandpass:  f (std::integral_constant<int, 1>()); break;
            case juce::dsp::StateVariableTPTFilterType::highpass:  f (std::integral_constant<int, 2>()); break;
            case juce::dsp::StateVariableTPTFilterType::lowpass:
            default:                                               f (std::integral_constant<int, 0>()); break;
        }
    }

    juce::dsp::StateVariableTPTFilterType type = juce::dsp::StateVariableTPTFilterType::lowpass;
    float g = 0.0f, R2 = 1.0f, h = 1.0f;
    float s1[2] {}, s2[2] {};
};
