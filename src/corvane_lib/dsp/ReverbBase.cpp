/*
 * Turns mix and width into targets for the dry and wet gain ramps, recomputing all three gains
 * whenever either changes.
 */
#include "corvane_lib/dsp/ReverbBase.h"

namespace corvane
{
void ReverbBase::setDecayTime (float decay)
{
    decayTime.setTarget (decay);
}

void ReverbBase::setMix (float mix)
{
    mixValue = mix;
    const auto m = juce::jlimit (0.0f, 1.0f, mix);
    // Each side is capped at 0.5: mix 0.25 gives wet 0.25 and dry 0.5, so with width 0.5 the gains
    // are dry 1, wet 0.375 and 0.125.
    wetValue = juce::jmin (0.5f, m);
    dryValue = juce::jmin (0.5f, 1.0f - m);
    updateGainTargets();
}

void ReverbBase::setWidth (float newWidth)
{
    widthValue = newWidth;
    width.setTarget (newWidth);
    updateGainTargets();
}

void ReverbBase::updateGainTargets() noexcept
{
    dryGain.setTarget (2.0f * dryValue);
    wetGain1.setTarget ((1.0f + widthValue) * wetValue);
    wetGain2.setTarget ((1.0f - widthValue) * wetValue);
}

void ReverbBase::loadImpulseResponse (const juce::File&, bool, size_t) {}

void ReverbBase::prepareRamps (double sampleRate) noexcept
{
    for (auto* ramp : { &decayTime, &width, &dryGain, &wetGain1, &wetGain2 })
    {
        ramp->setLength (sampleRate, 0.03);
        // Ends a running ramp, whose step was computed for the old length.
        ramp->remaining = 0;
        ramp->current = ramp->target;
    }
}
}
