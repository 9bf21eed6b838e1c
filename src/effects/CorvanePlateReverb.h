#pragma once

#include "corvane_lib/dsp/InterpolatedDelay.h"
#include "corvane_lib/dsp/Oscillator.h"
#include "corvane_lib/dsp/ReverbBase.h"

class StereoTPTFilter;

/** A plate reverberator: a figure-eight tank in one loop, with input diffusion, two
    tank allpasses swung by the positive half of a sine, two damping low-passes and a DC
    blocker in the loop, read out through fourteen fixed taps. Its delay lengths are
    restated for 44.1 kHz and halved, then scaled to the sample rate.

    Threads: everything, the setters included, runs on the owner's thread: the audio
    thread for process and for settings the owner hands over there, the preparing thread
    for setSampleRate (the only place that allocates). DuvoZE1Reverb is the owner that
    makes the hand-over thread-safe.
*/
class CorvanePlateReverb  : public corvane::ReverbBase
{
public:
    CorvanePlateReverb();

    void setSampleRate (double newSampleRate) override;
    void process (float* left, float* right, int numSamples) override;
    using ReverbBase::process;

    /** filter.process (left, right, numSamples), then process: the filter steps sample by
        sample inside the plate's own loop, its chain beside the plate's recursions. */
    void processFiltered (float* left, float* right, int numSamples, StereoTPTFilter& filter) noexcept;

    /** Zero-fills every line, the filter states and the tank's feedback, so that nothing
        of the earlier sound is heard again. */
    void reset() override;

    /** Once round the pre-delay and every line. */
    int getSilentSamplesToRest() const noexcept override;
    /** The modulating sine and the lines' positions move on; not while a gain ramps. */
    bool skipSilence (int numSamples) noexcept override;

    void setPreDelay (float milliseconds) override;
    /** c is a one-pole coefficient, not a frequency. */
    void setHighCut (float c) override;
    /** c is a one-pole coefficient; both dampings take c². */
    void setDamping (float c) override;
    void setModulationDepth (double depth) override;

    /** The delay lengths in samples, in the order T1–T4, A1–A4, D1, D2, M1, M2. */
    enum LineIndex { T1, T2, T3, T4, A1, A2, A3, A4, D1, D2, M1, M2, numLines };
    float getLineLength (int index) const noexcept     { return lengths[index]; }
    double getPreDelaySamples() const noexcept         { return preDelay.delay; }

    float modulationRate = 0.8f;
    float modulationDepth = 8.0f;
    float outputGain = 0.3f;
    float preDelayTime = 0.0f;

private:
    void sizeLine (corvane::InterpolatedDelay& line, int size);
    template <typename InputFilter>
    void run (float* left, float* right, int numSamples, InputFilter& inputFilter) noexcept;

    float feedbackSample = 0.0f;
    float highCut = 0.0f;
    corvane::SineLFO modulator;
    corvane::InterpolatedDelay preDelay;
    corvane::InterpolatedDelay lines[numLines];
    float coefficients[numLines] = {};
    float bandwidth = 0.99f, bandwidthState = 0.0f;
    float dampingA = 0.8f, dampingStateA = 0.0f;
    float dampingB = 0.8f, dampingStateB = 0.0f;
    float dcCoefficient = 0.98f, dcState = 0.0f;
    float scale = 0.5f;
    float lengths[numLines] = {};
    int taps[14] = {};

    JUCE_DECLARE_NON_COPYABLE (CorvanePlateReverb)
};
