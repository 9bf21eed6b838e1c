#pragma once

#include "corvane_lib/dsp/AudioComponent.h"
#include "corvane_lib/dsp/LinearRamp.h"

namespace corvane
{
/** The base of the reverbs: ramped decay time, width, dry gain and two wet gains, and
    the setters every reverb answers. The reverbs call prepareRamps from their
    setSampleRate. Setters are plain field writes from parameter callbacks.
*/
class ReverbBase  : public AudioComponent
{
public:
    ReverbBase() = default;

    virtual void setPreDelay (float milliseconds) = 0;
    virtual void setHighCut (float hz) = 0;
    virtual void setDecayTime (float decay);
    virtual void setDamping (float damping) = 0;
    /** Stores the mix as given and uses it clamped to [0, 1]. */
    virtual void setMix (float mix);
    virtual void setModulationDepth (double depth) = 0;
    virtual void setWidth (float width);
    /** Does nothing in the base. */
    virtual void loadImpulseResponse (const juce::File& file, bool stereo, size_t maxSize);
    virtual void reset() = 0;

    float mixValue = 0.0f;
    LinearRamp decayTime, width, dryGain, wetGain1, wetGain2;
    float widthValue = 0.5f;
    float wetValue = 0.5f;
    float dryValue = 0.5f;

protected:
    /** Ramps of 30 ms at the rate, each settled on its target. */
    void prepareRamps (double sampleRate) noexcept;

private:
    void updateGainTargets() noexcept;
};
}
