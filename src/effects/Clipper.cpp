#include "effects/Clipper.h"
#include "corvane_lib/dsp/FiniteSamples.h"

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

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = threshold.getNextValue();
        const auto g = inputGain.getNextValue();
        left[i] = clip (left[i] * g, t);
        right[i] = clip (right[i] * g, t);
    }
}
