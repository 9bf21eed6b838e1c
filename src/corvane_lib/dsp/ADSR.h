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

    /** process, inline for loops that step the envelope every sample. */
    inline float step() noexcept
    {
        switch (state)
        {
            case attack:
                level = level * attackCoefficient + attackBase;

                if (level >= 1.0f)
                {
                    level = 1.0f;
                    state = hold;
                }
                break;

            case hold:
                holdCounter += 1.0f;

                if (holdCounter > holdTime)
                    state = decay;
                break;

            case decay:
                holdCounter = 0.0f;
                level = level * decayCoefficient + decayBase;

                if (level <= sustainLevel)
                {
                    level = sustainLevel;
                    state = sustain;
                }
                break;

            case release:
                level = level * releaseCoefficient + releaseBase;

                if (level <= 0.0f)
                {
                    level = 0.0f;
                    state = idle;
                }
                break;

            case sustain:
            case idle:
            default:
                break;
        }

        stateChanged = (state != previousState);
        previousState = state;
        output = level;
        return level;
    }

    /** Whether further steps leave the level, the state and the output as they are. */
    bool isSettled() const noexcept
    {
        return (state == sustain || state == idle) && previousState == state && ! stateChanged && output == level;
    }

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
