/*
 * Supplies fallback processing and stores the settings of an audio component. A buffer is handed
 * in place to the two-channel overload, which does nothing here, while a single-channel block runs
 * sample by sample through the one-sample overload, which returns silence here.
 */
#include "corvane_lib/dsp/AudioComponent.h"

namespace corvane
{
AudioComponent::AudioComponent()
    : scratch (scratchSize, true)
{
}

AudioComponent::~AudioComponent() = default;

float AudioComponent::process (float)   { return 0.0f; }
float AudioComponent::process()         { return 0.0f; }

void AudioComponent::process (float* data, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        data[i] = process (data[i]);
}

void AudioComponent::process (float*, float*, int) {}

void AudioComponent::process (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();

    // Buffers with no channel or more than two are left untouched.
    if (buffer.getNumChannels() == 2)
    {
        process (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    }
    else if (buffer.getNumChannels() == 1)
    {
        // The scratch block holds 8192 samples: longer buffers go through in pieces.
        auto* left = buffer.getWritePointer (0);

        // Scratch serves as the right channel, and its result is not copied back. 10000 samples go
        // as 8192, then 1808.
        for (int start = 0; start < numSamples; start += scratchSize)
            process (left + start, scratch.get(), juce::jmin (scratchSize, numSamples - start));
    }
}

void AudioComponent::prepare (double newSampleRate, int newBlockSize, int newNumChannels)
{
    setSampleRate (newSampleRate);
    blockSize = newBlockSize;
    numChannels = newNumChannels;
}

void AudioComponent::setSampleRate (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void AudioComponent::setModulationMatrix (ModulationMatrix* matrix)
{
    modulationMatrix = matrix;
}
}
