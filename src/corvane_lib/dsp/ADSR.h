#pragma once

#include "corvane_lib/dsp/AudioComponent.h"

namespace corvane
{
/** An envelope generator with attack, hold, decay, sustain and release. Each stage aims
    past its end (the attack 30 % above full level, decay and release 0.0001 below their
    ends) so that it ends in finite time. Rates are in samples.

    Threads: process on the audio thread; gates and setters from the voice that owns it,
    or from parameter callbacks as plain field writes.
*/
class ADSR  : public AudioComponent
{
public:
    enum State { idle = 0, attack = 1, hold = 2, decay = 3, sustain = 4, release = 5 };

    ADSR();

    /** One envelope step; returns the level. */
    float process() override;
    using AudioComponent::process;

    void gateOn() noexcept;
    void gateOff() noexcept;

    void setAttackRate (float samples);
    void setDecayRate (float samples);
    void setReleaseRate (float samples);
    void setSustainLevel (float level);
    void setHoldTime (float samples) noexcept      { holdTime = samples; }

    bool stateChanged = false;
    int previousState = idle;
    int state = attack;
    float output = 0.0f;
    float level = 0.0f;
    float attackRate = 4.41f, holdTime = 0.0f, decayRate = 4.41f, releaseRate = 4.41f;
    float attackCoefficient = 0.0f, decayCoefficient = 0.0f, releaseCoefficient = 0.0f;
    float sustainLevel = 1.0f;
    float attackTargetRatio = 0.3f;
    float decayReleaseTargetRatio = 0.0001f;
    float attackBase = 0.0f, decayBase = 0.0f, releaseBase = 0.0f;
    float holdCounter = 0.0f;

    /** exp (−ln ((1 + q) / q) / rate). */
    static float coefficientFor (float rate, float targetRatio);
};
}
