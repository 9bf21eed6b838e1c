#include "effects/Clipper.h"
#include "corvane_lib/dsp/FiniteSamples.h"
#include "corvane_lib/dsp/WideRegisters.h"

#include <cmath>
#include <cstring>
#include <type_traits>

// The eight-float lambda below is always inlined, so no eight-float value ever crosses a
// call whose convention the warning is about.
#pragma GCC diagnostic ignored "-Wpsabi"

Clipper::Clipper()
{
    enabled = true;
}

void Clipper::setSampleRate (double newSampleRate)
{
    corvane::AudioComponent::setSampleRate (newSampleRate);
    threshold.setCurrentAndTarget (getThresholdTarget());
    inputGain.setCurrentAndTarget (getInputGainTarget());
    threshold.setLength (newSampleRate, 0.02);
    inputGain.setLength (newSampleRate, 0.02);
}

void Clipper::setThreshold (float decibels) noexcept
{
    thresholdTarget.store ((float) std::pow (10.0, decibels / 20.0), std::memory_order_relaxed);
}

void Clipper::setInputGain (float decibels) noexcept
{
    inputGainTarget.store ((float) std::pow (10.0, decibels / 20.0), std::memory_order_relaxed);
}

bool Clipper::skipSilence (int) noexcept
{
    threshold.setTarget (getThresholdTarget());
    inputGain.setTarget (getInputGainTarget());
    return ! (threshold.isRamping() || inputGain.isRamping());
}

void Clipper::process (float* left, float* right, int numSamples)
{
    corvane::makeFinite (left, right, numSamples);
    threshold.setTarget (getThresholdTarget());
    inputGain.setTarget (getInputGainTarget());

    corvane::wideRegisters::run ([&] (auto wide) CORVANE_WIDE_BODY
    {
        // The ramps run on copies: the samples are floats, so every one written would
        // otherwise send the ramps' fields through memory again.
        auto thresholdRamp = threshold, gainRamp = inputGain;
        auto* const l = left;
        auto* const r = right;
        const auto count = numSamples;

        // Sample by sample while a setting ramps; after that both stay at their targets.
        const auto ramped = juce::jmin (count, juce::jmax (thresholdRamp.remaining, gainRamp.remaining));
        int i = 0;

        for (; i < ramped; ++i)
        {
            const auto t = thresholdRamp.getNextValue();
            const auto g = gainRamp.getNextValue();
            l[i] = clip (l[i] * g, t);
            r[i] = clip (r[i] * g, t);
        }

        threshold = thresholdRamp;
        inputGain = gainRamp;

        // The rest a vector at a time, every lane doing exactly what clip does: both of its
        // curves are worked out and the comparisons pick one, as they would have.
        typedef float F4 __attribute__ ((vector_size (16)));
        typedef float F8 __attribute__ ((vector_size (32)));
        using F = std::conditional_t<decltype (wide)::value, F8, F4>;
        constexpr int width = (int) (sizeof (F) / sizeof (float));
        const auto t = thresholdRamp.target, g = gainRamp.target;
        const auto tv = F {} + t, gv = F {} + g, knee = F {} + (1.0f - t);

        auto clipLanes = [&] (F x) CORVANE_WIDE_BODY
        {
            const auto above = tv + knee * (1.0f - tv / x);
            const auto below = -(tv + knee * (1.0f - tv / -x));
            const auto y = x > tv ? above : (x < -tv ? below : x);
            return y < -ceiling ? F {} - ceiling : (ceiling < y ? F {} + ceiling : y);
        };

        for (; i + width <= count; i += width)
        {
            for (auto* channel : { l, r })
            {
                F x;
                std::memcpy (&x, channel + i, sizeof x);
                x = clipLanes (x * gv);
                std::memcpy (channel + i, &x, sizeof x);
            }
        }

        for (; i < count; ++i)
        {
            l[i] = clip (l[i] * g, t);
            r[i] = clip (r[i] * g, t);
        }
    });
}
