/*
 * Turns stage lengths in samples into the multiplier and offset that the header's step applies to
 * the level. The setters do the exponential work up front, leaving each step one multiplication
 * and one addition. Gates switch the state from which later steps continue.
 */
#include "corvane_lib/dsp/ADSR.h"

#include <cmath>

namespace corvane
{
ADSR::ADSR()
{
    setAttackRate (attackRate);
    setDecayRate (decayRate);
    setReleaseRate (releaseRate);
}

float ADSR::coefficientFor (float rate, float targetRatio)
{
    // A rate of 0 (or less) would divide by zero: the stage then ends on its first step.
    if (rate <= 0.0f)
        return 0.0f;

    // With ratio 0.3, a level starting at 0 is 1.3 below its target; after rate steps 0.3 remains,
    // so it has reached 1.
    return std::exp (-std::log ((1.0f + targetRatio) / targetRatio) / rate);
}

void ADSR::setAttackRate (float samples)
{
    attackRate = samples;
    attackCoefficient = coefficientFor (samples, attackTargetRatio);
    attackBase = (1.0f + attackTargetRatio) * (1.0f - attackCoefficient);
}

void ADSR::setDecayRate (float samples)
{
    decayRate = samples;
    decayCoefficient = coefficientFor (samples, decayReleaseTargetRatio);
    decayBase = (sustainLevel - decayReleaseTargetRatio) * (1.0f - decayCoefficient);
}

void ADSR::setReleaseRate (float samples)
{
    releaseRate = samples;
    releaseCoefficient = coefficientFor (samples, decayReleaseTargetRatio);
    releaseBase = -decayReleaseTargetRatio * (1.0f - releaseCoefficient);
}

void ADSR::setSustainLevel (float newLevel)
{
    sustainLevel = newLevel;
    // The decay's target moves with the sustain level, so its offset must follow.
    decayBase = (sustainLevel - decayReleaseTargetRatio) * (1.0f - decayCoefficient);
}

void ADSR::gateOn() noexcept
{
    state = attack;
    level = 0.0f;
    // Lets the next step report a change even when the attack is retriggered.
    previousState = idle;
    stateChanged = true;
}

void ADSR::gateOff() noexcept
{
    if (state != idle)
        state = release;
}

float ADSR::process()
{
    return step();
}
}
