#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

namespace corvane
{
class ModulationMatrix;

/** The common base of every audio block: one interface for single samples, mono
    buffers, stereo pairs of buffers and framework buffers, and one way to learn the
    sample rate.

    Threads: the process calls run on the audio thread. prepare and setSampleRate run
    on the message thread (or the host's preparing thread) before the first block at a
    rate; only they may allocate. Setters of derived classes are called from parameter
    callbacks on any thread and write plain fields that the next sample or block reads.
*/
class AudioComponent
{
public:
    /** The spare right channel used when a mono framework buffer is processed. */
    static constexpr int scratchSize = 8192;

    AudioComponent();
    virtual ~AudioComponent();

    /** One sample in, one out. The base returns 0. */
    virtual float process (float input);

    /** One generated sample (oscillators, envelopes). The base returns 0. */
    virtual float process();

    /** In place, sample by sample through process (float). */
    virtual void process (float* data, int numSamples);

    /** The stereo block entry of every effect, in place on both buffers. The base does nothing. */
    virtual void process (float* left, float* right, int numSamples);

    /** Two channels: the stereo entry. One channel: the stereo entry with the scratch
        block standing in for the right channel, whose output is discarded. Any other
        channel count is left alone. */
    virtual void process (juce::AudioBuffer<float>& buffer);

    /** Calls setSampleRate first, then stores the block size and channel count. */
    virtual void prepare (double sampleRate, int blockSize, int numChannels);

    /** Derived classes size buffers and recompute coefficients here. */
    virtual void setSampleRate (double sampleRate);

    virtual void setModulationMatrix (ModulationMatrix* matrix);

    /** Effect racks skip a component while its input is silent and its own tail has died
        away. This is how many samples of silent output, after silent input, show that
        the tail has died away; negative (the base): never skip the component. */
    virtual int getSilentSamplesToRest() const noexcept     { return -1; }

    /** Audio thread, in place of process when the next numSamples of input are silent
        and the output has been silent for getSilentSamplesToRest() samples. A component
        at rest moves on what runs without input (oscillator phases, read and write
        positions, envelopes falling toward rest) exactly as process would have, leaves
        the audio untouched and returns true; otherwise it returns false, having changed
        nothing that process would not, and the caller processes the block. */
    virtual bool skipSilence (int numSamples) noexcept      { juce::ignoreUnused (numSamples); return false; }

    /** Carries out now what reset requests (from any thread) have left for the next block:
        the component's own block does it first. Audio thread, or a thread that holds the
        processor's callback lock while processing is suspended, when no block can run. The
        base has none. */
    virtual void applyPendingReset() noexcept               {}

    /** Whether a reset request waits for the next block. The base has none. */
    virtual bool isResetPending() const noexcept            { return false; }

    double getSampleRate() const noexcept           { return sampleRate; }
    int getBlockSize() const noexcept               { return blockSize; }
    int getNumChannels() const noexcept             { return numChannels; }
    ModulationMatrix* getModulationMatrix() const noexcept { return modulationMatrix; }

    /** Set by EffectRack::addEffect. */
    juce::String name;

    /** The owner's on switch (a rack slot's, a drum lane's mute, a voice's), written on the
        thread that changes a setting and read on the audio thread; the base never reads it. */
    std::atomic<bool> enabled { false };

protected:
    ModulationMatrix* modulationMatrix = nullptr;
    juce::HeapBlock<float> scratch;
    int numChannels = 2;
    int blockSize = 0;
    double sampleRate = 44100.0;

private:
    JUCE_DECLARE_NON_COPYABLE (AudioComponent)
};
}
