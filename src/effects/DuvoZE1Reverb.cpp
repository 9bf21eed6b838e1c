/*
 * Runs a plate reverb behind a thread-safe front. The setters park finite values in atomics, and
 * reset raises a flag; process, skipSilence and setSampleRate pick these up through
 * applyPendingSettings, on their own thread. A block is then cut into pieces that fit the work
 * buffers, the plate turns a copy of each piece into pure wet sound, and processPiece blends that
 * with the untouched input.
 */
#include "effects/DuvoZE1Reverb.h"
#include "corvane_lib/dsp/FiniteSamples.h"

#include <cmath>

namespace
{
    /** 1 − 2f / rate held in [0, 1): at or above half the rate the low-pass opens fully
        instead of turning into an unstable pole. */
    float onePoleCoefficient (float hz, double sampleRate) noexcept
    {
        // At 44100 Hz, 11025 Hz gives 1 − 0.5 = 0.5 and 22050 Hz gives 0. The upper limit keeps
        // the pole below 1 when hz is zero or negative.
        return (float) juce::jlimit (0.0, 0.999999, 1.0 - 2.0 * (double) hz / sampleRate);
    }

    void storeIfFinite (std::atomic<float>& target, float value) noexcept
    {
        // NaN means "nothing to take" in applyPendingSettings, so storing one would wipe out a
        // value still waiting there.
        if (std::isfinite (value))
            target.store (value, std::memory_order_relaxed);
    }
}

DuvoZE1Reverb::DuvoZE1Reverb()
    : workLeft ((size_t) maxBlockSize, true),
      workRight ((size_t) maxBlockSize, true)
{
    plate.outputGain = 0.25f;
    // The plate only ever runs fully wet; its dry part is mixed here.
    plate.ReverbBase::setMix (1.0f);
    plate.dryValue = 0.0f;
    plate.dryGain.setCurrentAndTarget (0.0f);

    inputFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    // A resonance of 1/√2 gives the Butterworth response, flat with no peak at the cutoff.
    inputFilter.setResonance (1.0f / std::sqrt (2.0f));

    enabled = true;
    setSampleRate (44100.0);
}

//==============================================================================
void DuvoZE1Reverb::setPreDelay (float milliseconds)    { storeIfFinite (pendingPreDelay, milliseconds); }
void DuvoZE1Reverb::setHighCut (float hz)               { storeIfFinite (pendingHighCut, hz); }
void DuvoZE1Reverb::setDecayTime (float decay)          { storeIfFinite (pendingDecay, decay); }
void DuvoZE1Reverb::setDamping (float hz)               { storeIfFinite (pendingDamping, hz); }
void DuvoZE1Reverb::setMix (float mix)                  { storeIfFinite (pendingMix, mix); }
void DuvoZE1Reverb::setWidth (float newWidth)           { storeIfFinite (pendingWidth, newWidth); }
void DuvoZE1Reverb::setModulationDepth (double depth)   { storeIfFinite (pendingModulationDepth, (float) depth); }

void DuvoZE1Reverb::reset()
{
    // Clearing here would race with a running process. Several requests before the next block
    // merge into one.
    resetRequested.store (true, std::memory_order_release);
}

void DuvoZE1Reverb::applyPendingReset() noexcept
{
    // Reading and lowering the flag is one step, so a request that arrives during the clearing
    // survives for the next call.
    if (resetRequested.exchange (false, std::memory_order_acquire))
    {
        plate.reset();
        inputStereo.reset();
    }
}

//==============================================================================
void DuvoZE1Reverb::setSampleRate (double newSampleRate)
{
    // The negated comparison also catches NaN. A refused rate leaves the previous preparation as
    // it was.
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);

    prepareRamps (newSampleRate);

    plate.setSampleRate (newSampleRate);

    inputFilter.prepare ({ newSampleRate, (juce::uint32) maxBlockSize, 2 });
    inputFilter.setCutoffFrequency (200.0f);
    inputFilter.reset();
    // The coefficients are copied from inputFilter, so its type, resonance, rate and cutoff must
    // be set before this.
    inputStereo.setCoefficientsFrom (inputFilter, newSampleRate);
    inputStereo.reset();

    applyPendingSettings();
    // The frequencies keep their meaning at the new rate.
    updateFrequencies();

    // Nothing is playing yet: settings taken now apply at once, without a ramp.
    for (auto* ramp : { &decayTime, &width, &dryGain, &wetGain1, &wetGain2,
                        &plate.decayTime, &plate.width, &plate.dryGain, &plate.wetGain1, &plate.wetGain2 })
    {
        ramp->remaining = 0;
        ramp->current = ramp->target;
    }
}

void DuvoZE1Reverb::updateFrequencies() noexcept
{
    // NaN marks a frequency that has not been taken yet; the plate then keeps its own coefficient.
    if (! std::isnan (appliedHighCut))
        plate.setHighCut (onePoleCoefficient (appliedHighCut, sampleRate));

    if (! std::isnan (appliedDamping))
        plate.setDamping (onePoleCoefficient (appliedDamping, sampleRate));
}

void DuvoZE1Reverb::applyMix (float mix) noexcept
{
    ReverbBase::setMix (mix);
    plate.mixValue = 1.0f;
    plate.wetValue = 0.5f;
    plate.dryValue = 0.0f;
    plate.dryGain.setTarget (0.0f);
    // The two targets add up to 1: width 1 gives 1 and 0, width 0 gives 0.5 each.
    plate.wetGain1.setTarget ((1.0f + plate.widthValue) * 0.5f);
    plate.wetGain2.setTarget ((1.0f - plate.widthValue) * 0.5f);
}

void DuvoZE1Reverb::applyWidth (float newWidth) noexcept
{
    ReverbBase::setWidth (newWidth);
    plate.widthValue = newWidth;
    plate.width.setTarget (newWidth);
    plate.dryGain.setTarget (2.0f * plate.dryValue);
    plate.wetGain1.setTarget ((1.0f + newWidth) * 0.5f);
    plate.wetGain2.setTarget ((1.0f - newWidth) * 0.5f);
}

void DuvoZE1Reverb::applyPendingSettings() noexcept
{
    applyPendingReset();

    auto take = [] (std::atomic<float>& pending, float& applied)
    {
        const auto v = pending.load (std::memory_order_relaxed);

        // An unchanged value is skipped, so ramps are not retargeted each block. While applied is
        // still NaN the equality is false, which lets the first value through.
        if (std::isnan (v) || v == applied)
            return false;

        applied = v;
        return true;
    };

    if (take (pendingDecay, appliedDecay))
    {
        ReverbBase::setDecayTime (appliedDecay);
        plate.setDecayTime (appliedDecay);
    }

    if (take (pendingPreDelay, appliedPreDelay))
        plate.setPreDelay (appliedPreDelay);

    // Width goes before mix because applyMix works out the plate's wet gains from the widthValue
    // stored here.
    if (take (pendingWidth, appliedWidth))
        applyWidth (appliedWidth);

    // Both are taken before the test; calling take inside the || would skip the second whenever
    // the first had changed.
    const auto dampingChanged = take (pendingDamping, appliedDamping);
    const auto highCutChanged = take (pendingHighCut, appliedHighCut);

    if (dampingChanged || highCutChanged)
        updateFrequencies();

    if (take (pendingMix, appliedMix))
        applyMix (appliedMix);

    if (take (pendingModulationDepth, appliedModulationDepth))
    {
        plate.modulationRate = 0.8f;
        plate.setModulationDepth (appliedModulationDepth);
    }
}

//==============================================================================
void DuvoZE1Reverb::process (float* left, float* right, int numSamples)
{
    // This comes before the plate because a NaN entering its feedback loop would keep circulating.
    corvane::makeFinite (left, right, numSamples);
    applyPendingSettings();

    for (int start = 0; start < numSamples; start += maxBlockSize)
        processPiece (left + start, right + start, juce::jmin (maxBlockSize, numSamples - start));
}

bool DuvoZE1Reverb::skipSilence (int numSamples) noexcept
{
    applyPendingSettings();
    return plate.skipSilence (numSamples);
}

void DuvoZE1Reverb::processPiece (float* left, float* right, int numSamples) noexcept
{
    channels[0] = left;
    channels[1] = right;

    // The plate works in place, so it gets copies and left and right keep the dry signal for the
    // blend.
    juce::FloatVectorOperations::copy (workLeft.get(), left, numSamples);
    juce::FloatVectorOperations::copy (workRight.get(), right, numSamples);

    plate.processFiltered (workLeft.get(), workRight.get(), numSamples, inputStereo);

    const auto m = juce::jlimit (0.0f, 1.0f, mixValue);
    // Both gains are full at the centre and only one falls on either side: m = 0.25 gives dry 1
    // and wet 0.5, m = 0.5 gives 1 and 1, m = 0.75 gives 0.5 and 1.
    const auto dry = 2.0f * juce::jmin (0.5f, 1.0f - m);
    const auto wet = 2.0f * juce::jmin (0.5f, m);

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = left[i] * dry + workLeft[i] * wet;
        right[i] = right[i] * dry + workRight[i] * wet;
    }
}
