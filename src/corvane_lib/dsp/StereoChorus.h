#pragma once

#include "corvane_lib/dsp/InterpolatedDelay.h"
#include "corvane_lib/dsp/LinearRamp.h"
#include "corvane_lib/dsp/Oscillator.h"

namespace corvane
{
/** A three-line stereo chorus: left and right lines swung in opposite directions by LFO A,
    a middle line of the mono sum swung by LFO B.

    The lines are sized once, at construction, for 200 ms at 44100 Hz (8840 samples):
    owners keep delay plus depth below that. Setting fields: plain writes from parameter
    callbacks; process on the audio thread.
*/
class StereoChorus  : public AudioComponent
{
public:
    static constexpr int lineSize = (int) (44100.0 / 1000.0 * 200.0) + 20;

    StereoChorus();

    void setSampleRate (double newSampleRate) override;
    void process (float* left, float* right, int numSamples) override;
    using AudioComponent::process;

    /** Empties the lines, puts both LFOs back at their start and ends a mix ramp at its
        target: the chorus then sounds as it did when it was first set up. */
    void reset() noexcept;

    /** A one-pole low band taken off each channel before the chorus: low = (1 − c) × x +
        c × low, the chorus gets x − low, and lowBand (numSamples long) keeps the low band. */
    struct Split
    {
        float cL, cR, lowL, lowR;
        float* lowBandL;
        float* lowBandR;
    };

    /** The split, then process, the split's recursion beside the LFOs' steps. */
    void processSplit (float* left, float* right, int numSamples, Split& split);

    /** The LFOs and the lines move on; not while the mix ramps. */
    bool skipSilence (int numSamples) noexcept override;

    /** Sets the LFO frequencies, A at the rate and B at 0.75 × the rate. */
    void setRate (float hz);

private:
    template <bool splits>
    void run (float* left, float* right, int numSamples, Split& split);

public:
    float delayTime = 0.0f;     // ms
    float delay = 0.0f;         // samples
    float depth = 0.0f;         // samples
    float depthTime = 0.0f;     // ms
    float rate = 0.0f;          // Hz; for the owner
    LinearRamp mix;
    InterpolatedDelay leftLine, rightLine, middleLine;
    SineLFO lfoA, lfoB;
};
}
