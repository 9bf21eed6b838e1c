#pragma once

#include "corvane_lib/dsp/AudioComponent.h"
#include "corvane_lib/dsp/Compressor.h"
#include "corvane_lib/dsp/LinearRamp.h"
#include <array>
#include <atomic>

/** A fourth-order Linkwitz–Riley crossover: one input into a low and a high output whose
    sum is an allpass. Bilinear transform with pre-warping, in double precision. */
struct LinkwitzRileyCrossover
{
    void setSampleRate (double newSampleRate) noexcept;
    void setFrequency (double newFrequency) noexcept;
    void clear() noexcept;

    inline void process (float input, float& low, float& high) noexcept
    {
        // The numerators are a gain times 1 ±4 6 ±4 1: their even and odd taps are shared.
        // The newest output is subtracted last, to keep the path from one output to the
        // next short.
        const double x = input;
        const auto even = (x + x4) + 6.0 * x2;
        const auto odd = 4.0 * (x1 + x3);
        const auto l = lowA[0] * (even + odd) - b[3] * l4 - b[2] * l3 - b[1] * l2 - b[0] * l1;
        const auto h = highA[0] * (even - odd) - b[3] * h4 - b[2] * h3 - b[1] * h2 - b[0] * h1;

        x4 = x3;  x3 = x2;  x2 = x1;  x1 = x;
        l4 = l3;  l3 = l2;  l2 = l1;  l1 = l;
        h4 = h3;  h3 = h2;  h2 = h1;  h1 = h;

        low = (float) l;
        high = (float) h;
    }

    double sampleRate = 44100.0;
    double frequency = 1000.0;
    double b[4] {};                 // shared denominator b1 … b4
    double lowA[5] {}, highA[5] {}; // numerators a0 … a4

private:
    // The multiband steps its left and right crossovers together, lane by lane.
    friend class MultibandCompressor;

    void updateCoefficients() noexcept;

    double x1 = 0, x2 = 0, x3 = 0, x4 = 0;
    double l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    double h1 = 0, h2 = 0, h3 = 0, h4 = 0;
};

/** "Multiband": three bands split at 250 Hz and 2000 Hz, a compressor on each (ratio 2,
    2 dB knee, no make-up) and a ramped output gain per band.

    Threads: process on the audio thread. The band setters come from parameter callbacks
    on any thread and only store atomics: the audio thread hands a new gain to its ramp
    and a new threshold to its compressor (recomputing that compressor's master gain) at
    the start of the next block. clear may come from any thread: the audio thread
    carries it out before its next block. setSampleRate runs while no block is processed.
*/
class MultibandCompressor  : public corvane::AudioComponent
{
public:
    enum Band { low = 0, mid = 1, high = 2 };
    static constexpr int numBands = 3;
    static constexpr int maximumBlockSize = 8192;
    static constexpr double lowCrossover = 250.0;
    static constexpr double highCrossover = 2000.0;

    MultibandCompressor();

    void process (float* left, float* right, int numSamples) override;
    using corvane::AudioComponent::process;

    /** Crossovers, band compressors and the 20 ms gain ramps for the rate. */
    void setSampleRate (double newSampleRate) override;

    /** The crossovers ring for well under 50 ms; the band compressors' envelopes must
        have come to rest (unchanged through the last block), and the gains not ramp. */
    int getSilentSamplesToRest() const noexcept override   { return (int) (0.05 * sampleRate); }
    bool skipSilence (int numSamples) noexcept override;

    /** Output gain of a band in dB (ramped over 20 ms). */
    void setBandGain (Band, float decibels) noexcept;
    /** Compression threshold of a band in dB. */
    void setBandThreshold (Band, float decibels) noexcept;

    float getBandGainTarget (Band b) const noexcept         { return bands[(size_t) b].gainTarget.load (std::memory_order_relaxed); }
    float getBandThreshold (Band b) const noexcept          { return bands[(size_t) b].threshold.load (std::memory_order_relaxed); }

    /** Silences the crossovers, band buffers and the compressors' sample lines before
        the next block. */
    void clear() noexcept                                   { clearRequested.store (true); }
    /** As clear, and the band compressors' detectors and gains go back to rest too: the
        effect then sounds as when it was first set up. */
    void resetAll() noexcept                                { fullResetRequested.store (true); clear(); }
    void applyPendingReset() noexcept override;
    bool isResetPending() const noexcept override           { return clearRequested.load() || fullResetRequested.load(); }

    // Audio thread only (tests read them between blocks).
    std::array<corvane::Compressor<float>, numBands> compressors;
    std::array<corvane::LinearRamp, numBands> gains;

private:
    struct BandSetting
    {
        std::atomic<float> gainTarget { 1.0f };
        std::atomic<float> threshold { 0.0f };
        float appliedThreshold = 0.0f;  // audio thread
    };

    void applySettings() noexcept;
    void clearNow() noexcept;
    void processChunk (float* left, float* right, int numSamples) noexcept;
    void splitBands (const float* left, const float* right, int numSamples) noexcept;
    /** One crossover of both channels, the low and high outputs side by side in AVX lanes. */
    static void splitWide (LinkwitzRileyCrossover& leftOne, LinkwitzRileyCrossover& rightOne, const float* inL,
                           const float* inR, float* belowL, float* belowR, float* aboveL, float* aboveR,
                           int numSamples) noexcept;

    std::array<BandSetting, numBands> bands;
    std::atomic<bool> clearRequested { false }, fullResetRequested { false };
    bool atRest = false;    // audio thread: the last block left every band's envelopes as they were
    LinkwitzRileyCrossover lowLeft, lowRight, highLeft, highRight;
    // low, mid and high of the left channel, then of the right.
    std::array<std::array<float, maximumBlockSize>, 6> bandBuffers {};
};
