#pragma once

#include <juce_dsp/juce_dsp.h>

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
        switch (type)
        {
            case juce::dsp::StateVariableTPTFilterType::bandpass:  run<1> (left, right, numSamples); break;
            case juce::dsp::StateVariableTPTFilterType::highpass:  run<2> (left, right, numSamples); break;
            case juce::dsp::StateVariableTPTFilterType::lowpass:
            default:                                               run<0> (left, right, numSamples); break;
        }

        for (auto* v : { s1, s2 })
            for (int ch = 0; ch < 2; ++ch)
                juce::dsp::util::snapToZero (v[ch]);
    }

private:
    /** output: 0 low-pass, 1 band-pass, 2 high-pass. */
    template <int output>
    void run (float* left, float* right, int numSamples) noexcept
    {
        const auto g_ = g, h_ = h, gR2 = g + R2;
        auto l1 = s1[0], l2 = s2[0], r1 = s1[1], r2 = s2[1];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto lHP = h_ * (left[i] - l1 * gR2 - l2);
            const auto rHP = h_ * (right[i] - r1 * gR2 - r2);

            const auto lBP = lHP * g_ + l1;
            const auto rBP = rHP * g_ + r1;
            l1 = lHP * g_ + lBP;
            r1 = rHP * g_ + rBP;

            const auto lLP = lBP * g_ + l2;
            const auto rLP = rBP * g_ + r2;
            l2 = lBP * g_ + lLP;
            r2 = rBP * g_ + rLP;

            left[i]  = output == 0 ? lLP : (output == 1 ? lBP : lHP);
            right[i] = output == 0 ? rLP : (output == 1 ? rBP : rHP);
        }

        s1[0] = l1; s2[0] = l2; s1[1] = r1; s2[1] = r2;
    }

    juce::dsp::StateVariableTPTFilterType type = juce::dsp::StateVariableTPTFilterType::lowpass;
    float g = 0.0f, R2 = 1.0f, h = 1.0f;
    float s1[2] {}, s2[2] {};
};
