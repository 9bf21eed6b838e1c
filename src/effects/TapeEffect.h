#pragma once

#include "corvane_lib/dsp/ADSR.h"
#include "corvane_lib/dsp/AudioComponent.h"
#include "corvane_lib/dsp/EnvelopeFollower.h"
#include "corvane_lib/dsp/InterpolatedDelay.h"
#include "corvane_lib/dsp/LinearRamp.h"
#include "corvane_lib/dsp/Oscillator.h"
#include <atomic>
#include <memory>

/** "Lo-Fi": a tape imitation. A slowly modulated short delay makes the wow, a sine on
    the gain makes the flutter, and a looped noise recording fades in while the input
    carries signal and fades out after it stops.

    The noise recording comes through a NoiseSource (the rack's noise sample, connected
    by the processor through SampleNoiseSource), so the effects need not know how
    samples are loaded.

    Threads:
    - audio thread: process;
    - any thread (parameter callbacks): the setters, which store atomics that the audio
      thread reads at the start of each block;
    - message thread: setNoiseSource, beforeNoiseLoad and noiseFinishedLoading, which
      only post requests that the next block carries out;
    - setSampleRate before processing at a rate.
*/
class TapeEffect  : public corvane::AudioComponent
{
public:
    using NoiseBuffer = std::shared_ptr<const juce::AudioBuffer<float>>;

    /** Hands the audio thread the current noise recording. */
    class NoiseSource
    {
    public:
        virtual ~NoiseSource() = default;

        /** Audio thread, once per block: the recording, or none. The effect keeps this
            reference for the whole block, so the source may publish a new recording at
            any time but must not free one while a reference to it is held, nor free it
            on the audio thread when the effect lets go of it at the end of the block. */
        virtual NoiseBuffer getNoiseAudio() const noexcept = 0;
    };

    TapeEffect();

    void process (float* left, float* right, int numSamples) override;
    using corvane::AudioComponent::process;

    void setSampleRate (double newSampleRate) override;

    /** The short wow line; the noise layer is seen in the output. */
    int getSilentSamplesToRest() const noexcept override   { return leftLine.size + rightLine.size; }
    /** Never while the noise layer sounds or fades, or its gain ramps: the LFOs, the
        lines, the falling input follower and the noise recording's position move on. */
    bool skipSilence (int numSamples) noexcept override;

    void setWowRate (float hertz) noexcept;
    /** 0 … 1: a swing of up to 4 ms on top of the 4 ms base delay. */
    void setWowDepth (float depth) noexcept;
    void setFlutterRate (float hertz) noexcept;
    /** 0 … 1: the gain swings between 1 − 0.75 × depth and 1 + 0.75 × depth. */
    void setFlutterDepth (float depth) noexcept;
    /** Level of the noise layer in dB (ramped over 20 ms). */
    void setNoiseGain (float decibels) noexcept;

    /** The source stays set for the life of the effect; null plays no noise. */
    void setNoiseSource (NoiseSource* source) noexcept  { noiseSource.store (source, std::memory_order_release); }

    /** The noise recording is about to change: it restarts from its beginning. */
    void beforeNoiseLoad() noexcept;
    /** Empties the lines, restarts the LFOs and the noise recording and closes the gate
        before the next block (any thread): the tape sounds as when it was first set up. */
    void reset() noexcept       { requests.fetch_or (resetHistory); }

    /** A new noise recording is in: it restarts from its beginning, and a sounding noise
        layer fades out until the input opens the gate again. */
    void noiseFinishedLoading() noexcept;

    /** The file of the noise sample called name: name + ".wav" in the "Noise Samples"
        folder of the content folder. A name that could reach outside that folder (path
        separators, "..", an absolute path), "---", an empty name or a missing file gives
        a file that does not exist (juce::File()). */
    static juce::File findNoiseSampleFile (const juce::File& contentFolder, const juce::String& name);

    static constexpr const char* noiseFolderName = "Noise Samples";
    static constexpr float baseDelayMs = 4.0f;
    static constexpr float maximumWowMs = 4.0f;
    static constexpr float flutterSwing = 0.75f;

    float getWowRate() const noexcept               { return wowRate.load (std::memory_order_relaxed); }
    float getWowDepthTime() const noexcept          { return wowDepthTime.load (std::memory_order_relaxed); }
    float getFlutterRate() const noexcept           { return flutterRate.load (std::memory_order_relaxed); }
    float getFlutterDepth() const noexcept          { return flutterDepth.load (std::memory_order_relaxed); }
    float getNoiseGainTarget() const noexcept       { return noiseGainTarget.load (std::memory_order_relaxed); }

    // Audio thread only (tests read them between blocks).
    float wowBaseDelay = 1.0f;              // samples
    float wowDepth = 1.0f;                  // samples
    float gateThreshold = 1.5848932e-5f;    // 10^(−4.8)
    bool gateOpen = false;
    corvane::EnvelopeFollower inputFollower;
    corvane::ADSR noiseEnvelope;
    int noisePosition = 0;
    corvane::LinearRamp noiseGain;
    corvane::SineLFO wowOscillator, flutterOscillator;
    corvane::InterpolatedDelay leftLine, rightLine;

private:
    enum Request { restartNoise = 1, releaseNoise = 2, resetHistory = 4 };

    void applySettings() noexcept;
    void addNoise (const juce::AudioBuffer<float>& noise, float* left, float* right, int numSamples) noexcept;

    std::atomic<float> wowRate { 1.0f }, wowDepthTime { 0.0f };
    std::atomic<float> flutterRate { 1.0f }, flutterDepth { 1.0f };
    std::atomic<float> noiseGainTarget { 0.0f };
    std::atomic<int> requests { 0 };
    std::atomic<NoiseSource*> noiseSource { nullptr };
};
