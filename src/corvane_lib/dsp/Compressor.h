#pragma once

#include "corvane_lib/dsp/AudioComponent.h"

#include <atomic>
#include <cstring>

namespace corvane
{
/** A float the audio thread writes and a view reads: atomic, and still copied with the
    state it belongs to. */
struct SharedFloat
{
    SharedFloat (float v = 0.0f) noexcept : value (v) {}
    SharedFloat (const SharedFloat& other) noexcept : value (other.load()) {}
    SharedFloat& operator= (const SharedFloat& other) noexcept   { store (other.load()); return *this; }
    SharedFloat& operator= (float v) noexcept                    { store (v); return *this; }
    operator float() const noexcept                              { return load(); }

    float load() const noexcept             { return value.load (std::memory_order_relaxed); }
    void store (float v) noexcept           { value.store (v, std::memory_order_relaxed); }

    std::atomic<float> value;
};

/** The state of the compressor kernel: settings, the knee fit, and what the detector and
    gain carry from sample to sample. Owners write the settings directly and then call
    calculateMasterGain() (see Compressor). Levels are linear unless named in dB. */
struct Compressor_state
{
    static constexpr int maxLineLength = 4096;

    SharedFloat meteringGain { 1.0f };      // dB, for display; written once per block
    float meteringRelease = 1.0f;
    float threshold = 0.0f;                 // dB
    float knee = 0.0f;                      // dB; 0 or less is a hard knee
    float preGain = 1.0f;
    float linearThreshold = 1.0f;           // 10^(threshold / 20), kept by the owner
    float slope = 1.0f;                     // 1 / ratio
    float inverseAttackFrames = 0.0f;
    float inverseSaturationReleaseFrames = 0.0f;
    float wet = 1.0f;
    float dry = 0.0f;
    float kneeConstant = 1.0f;              // K of the knee curve
    float kneeEndLevel = 0.0f;              // dB
    float kneeEnd = 0.0f;                   // 10^((threshold + knee) / 20), kept by the owner
    float masterGain = 1.0f;
    float releaseC3 = 0.0f, releaseC2 = 0.0f, releaseC1 = 0.0f, releaseC0 = 0.0f;
    float detectorAverage = 0.0f;
    float compressorGain = 1.0f;
    float largestAttackDifference = -1.0f;  // dB; −1 while not attacking
    int lineLength = 1;
    int writePosition = 0, readPosition = 0;
    float lineL[maxLineLength] = {};
    float lineR[maxLineLength] = {};
    bool fixedRelease = true;
    float fixedReleaseFrames = 512.0f;
    bool makeUpEnabled = true;
    float postGain = 0.0f;                  // dB
    float releaseZone1 = 0.09f, releaseZone2 = 0.16f, releaseZone3 = 0.42f, releaseZone4 = 0.98f;

    // The release rate less 1 as a function of the ratio of gain to desired gain over
    // [10^(−12/20), 1]: a cubic in each 1/32 octave of the ratio, in the position within it.
    // The last row holds the rate at a ratio of 1. Fitted by updateTimeConstants, which
    // leaves releaseFitted false where the fit would not meet the formula.
    static constexpr int releaseSegmentsPerOctave = 32;
    static constexpr int releaseSegments = 2 * releaseSegmentsPerOctave;
    alignas (16) float releaseExcess[releaseSegments + 1][4] = {};
    bool releaseFitted = false;
};

/** What of the state moves from sample to sample besides the sample lines. Equal bit for
    bit before and after a block of silence, it stays so through any further silence: the
    compressor is at rest. (The lines do not matter then: each sample is read back as it
    is written.) */
struct CompressorEnvelope
{
    static CompressorEnvelope of (const Compressor_state& s) noexcept
    {
        return { s.detectorAverage, s.compressorGain, s.largestAttackDifference, s.meteringGain.load() };
    }

    bool operator== (const CompressorEnvelope& other) const noexcept
    {
        return std::memcmp (this, &other, sizeof (*this)) == 0;
    }

    float detectorAverage, compressorGain, largestAttackDifference, meteringGain;
};

/** Whether the compressor kernels may run eight lanes at a time where the machine has
    AVX2 (the default). Both widths give the same bits; tests turn the wide one off to
    compare them. Any thread; takes effect from the next block. */
void useWideCompressorLanes (bool allowed) noexcept;
bool wideCompressorLanesAllowed() noexcept;

/** The static curve: the output level for an input level x ≥ 0. */
float compressor_curve (const Compressor_state& state, float x) noexcept;

/** The kernel, in place when inputs and outputs are the same channels. The last
    argument is not used. */
void compressor_process (Compressor_state* state, int numSamples,
                         float** inputs, float** outputs, int unused) noexcept;

template <typename FloatType>
class Compressor;

/** A stereo feed-forward compressor: soft-knee static curve, a detector with fast
    saturation release, an attack that slows near its target, a release that may follow
    the amount of compression, a sine-warped gain and automatic make-up.

    Threads: process on the audio thread. Owners write the settings in `state` from
    parameter callbacks and then call calculateMasterGain() (not needed after the slope
    alone); setSampleRate and updateTimeConstants on every rate change.
*/
template <>
class Compressor<float>  : public AudioComponent
{
public:
    Compressor() = default;

    void process (float* left, float* right, int numSamples) override;
    using AudioComponent::process;

    /** Line length, metering reset and metering release for the rate. */
    void setSampleRate (double newSampleRate) override;

    /** Fits the knee constant and recomputes the knee-end level and the master gain. */
    void calculateMasterGain() noexcept;

    /** Attack 10 ms, saturation release 2.5 ms, release zones spanning 24 ms. */
    void updateTimeConstants() noexcept;

    /** Sets threshold (dB), knee (dB), ratio and post gain (dB) with the linear values
        that go with them, then fits the knee. */
    void setParameters (float thresholdDb, float kneeDb, float ratio, float postGainDb) noexcept;

    /** The output gain of the curve for a full-scale input, before make-up. */
    float getFullRangeGain() const noexcept;

    /** Any thread: the metering gain as the last block left it. */
    float getMeteringGain() const noexcept          { return state.meteringGain.load(); }

    float* channels[2] = { nullptr, nullptr };
    double compressorSampleRate = 44100.0;
    Compressor_state state;
};
}
