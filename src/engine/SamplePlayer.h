#pragma once

#include <array>
#include <atomic>
#include <juce_audio_basics/juce_audio_basics.h>

#include "sample/Sample.h"

/** One drum lane: plays one-shot hits of its drum sample into the lane's buffers, with
    its level, pan and pitch, a reverb send and an optional side-chain key feed.

    A hit plays the sample to its end. A new hit on a sounding lane crossfades over 5 ms:
    the previous hit fades out while the new one fades in.

    Threads:
    - audio thread: queueTrigger, process / renderPiece, the hit state;
    - message thread: the Sample::Listener calls, setSample, setDeviceSampleRate (while the
      audio is stopped), setPitch;
    - the settings (enabled, active, level, lanePan, sendAmount, sideChainEnabled) are
      atomics that parameter callbacks write from any thread.
*/
class SamplePlayer  : public corvane::Sample::Listener
{
public:
    struct Trigger
    {
        int position = 0;
        float velocity = 0.75f;
        float pan = 0.5f;
    };

    static constexpr int maximumTriggers = 256;

    SamplePlayer() = default;
    ~SamplePlayer() override;

    /** Points the lane at its sample and listens to it. The sample must outlive the lane. */
    void setSample (corvane::Sample* newSample);
    corvane::Sample* getSample() const noexcept         { return sample; }

    void setDeviceSampleRate (double sampleRate);
    void setPitch (float semitones);

    /** Audio thread: queues a hit at a sample of the current block. Hits beyond the queue's
        room are dropped. */
    void queueTrigger (int position, float velocity, float pan) noexcept;
    int getNumQueuedTriggers() const noexcept           { return numTriggers; }

    /** Audio thread: renders n samples into left and right (which the caller cleared),
        starting every queued hit at its sample, then empties the queue. */
    void process (float* left, float* right, int n);

    /** Audio thread: renders the piece [pieceStart, pieceStart + n) of a longer block into
        left and right, starting the queued hits that fall into it. sendOffset is the bus
        index of the piece's first sample for the reverb send and the side-chain key.
        Returns false when the lane wrote nothing, so that the caller may skip it. */
    bool renderPiece (float* left, float* right, int pieceStart, int n, int sendOffset);

    /** Audio thread: drops the queued hits not yet started. */
    void endBlock() noexcept                            { numTriggers = 0; nextTrigger = 0; triggersSorted = false; }

    /** Message thread: the sample is about to change; the lane stops its hits. */
    void beforeSampleLoad (corvane::Sample*) override;
    void sampleFinishedLoading (corvane::Sample*) override;

    /** Any thread: the lane drops its ringing hits at its next block. */
    void requestReset() noexcept                        { resetRequested = true; }

    //==============================================================================
    std::atomic<bool> enabled { true };             // off: the lane is silent and its hits wait
    std::atomic<bool> active { true };              // feeds the reverb send and the side-chain key
    std::atomic<float> level { 1.0f };              // linear
    std::atomic<float> lanePan { 0.5f };
    std::atomic<float> pitch { 0.0f };              // semitones
    std::atomic<float> sendAmount { 0.0f };
    std::atomic<bool> sideChainEnabled { false };
    juce::AudioBuffer<float>* reverbBus = nullptr;  // not owned; set by the processor
    juce::AudioBuffer<float>* sideChainBus = nullptr;

    std::atomic<double> deviceSampleRate { 44100.0 };
    std::atomic<double> baseIncrement { 1.0 };
    std::atomic<double> increment { 1.0 };
    std::atomic<float> fadeStep { 1.0f / (44100.0f / 1000.0f * 5.0f) };

    // Hit state (audio thread)
    bool playing = false;
    double position = 0.0;
    float hitVelocity = 0.75f, hitPan = 0.5f;
    float fadeInGain = 0.0f;
    bool fadingOut = false;
    double fadingPosition = 0.0;
    float fadeOutGain = 1.0f;
    float fadingVelocity = 0.75f, fadingPan = 0.5f;

private:
    void startHit (const Trigger& t) noexcept;
    bool processInternal (const juce::AudioBuffer<float>& audio, float* left, float* right,
                          int offset, int count, int sendOffset);
    void sortTriggers() noexcept;
    void updateIncrement();

    corvane::Sample* sample = nullptr;
    std::array<Trigger, maximumTriggers> triggers {};
    int numTriggers = 0, nextTrigger = 0;
    bool triggersSorted = false;
    std::atomic<bool> resetRequested { false };

    JUCE_DECLARE_NON_COPYABLE (SamplePlayer)
};
