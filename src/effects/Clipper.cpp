#include "effects/Clipper.h"
#include "corvane_lib/dsp/FiniteSamples.h"
#include "corvane_lib/dsp/WideRegisters.h"

#include <cmath>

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

    corvane::wideRegisters::run ([&] () CORVANE_WIDE_BODY
    {
        // The ramps run on copies: the samples are floats, so every one written would
        // otherwise send the ramps' fields through memory again.
        auto thresholdRamp = threshold, gainRamp = inputGain;
        auto* const l = left;
        auto* const r = right;
        const auto count = numSamples;

        for (int i = 0; i < count; ++i)
        {
            const auto t = thresholdRamp.getNextValue();
            const auto g = gainRamp.getNextValue();
            l[i] = clip (l[i] * g, t);
            r[i] = clip (r[i] * g, t);
        }

        threshold = thresholdRamp;
        inputGain = gainRamp;
    });
}
