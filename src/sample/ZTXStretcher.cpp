#include "sample/ZTXStretcher.h"

#include <cmath>

ZTXStretcher::ZTXStretcher (const juce::AudioBuffer<float>& in, double rate, Settings s, std::atomic<float>* p)
    : input (in), sampleRate (rate), settings (s), progress (p)
{
}

long ZTXStretcher::provide (float** channels, long frames, void* user)
{
    auto& self = *static_cast<ZTXStretcher*> (user);
    const auto length = (juce::int64) self.input.getNumSamples();

    if (channels == nullptr || frames <= 0 || self.readPosition >= length)
        return 0;

    const auto n = (int) juce::jmin ((juce::int64) frames, length - self.readPosition);

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::copy (channels[c],
                                           self.input.getReadPointer (juce::jmin (c, self.input.getNumChannels() - 1),
                                                                      (int) self.readPosition),
                                           n);

    self.readPosition += n;
    return n;
}

ZTXStretcher::Copy ZTXStretcher::render (const std::function<bool()>& shouldStop, const Written& onWritten)
{
    if (input.getNumChannels() < 1)
        return {};

    // Not cleared here: a long loop's copy is tens of megabytes of fresh memory, and clearing
    // it all before the first request kept a render that was asked to stop (the instrument
    // closing) busy for up to seconds on a loaded machine. The engine writes it request by
    // request, and what it leaves unwritten is cleared at the end.
    const auto length = (int) std::floor (input.getNumSamples() * settings.timeRatio) + 1;
    const auto output = std::make_shared<juce::AudioBuffer<float>> (2, length);

    auto* handle = ZtxCreate (settings.mode, settings.quality, 2, &ZTXStretcher::provide, this, (float) std::floor (sampleRate));

    if (handle == nullptr)
        return {};

    readPosition = 0;
    ZtxReset (ztxResetAll, handle);
    ZtxSetProperty (ztxPropertyTimeRatio, handle, settings.timeRatio);
    ZtxSetProperty (ztxPropertyPitchFactor, handle, settings.pitchFactor);
    ZtxSetProperty (ztxPropertyFormantFactor, handle, settings.formantFactor);
    ZtxSetProperty (ztxPropertyPreserveFormants, handle, settings.preserveFormants);

    int written = 0;
    bool stopped = false;

    while (written < length)
    {
        if (shouldStop && shouldStop())
        {
            stopped = true;
            break;
        }

        float* out[2] = { output->getWritePointer (0, written), output->getWritePointer (1, written) };
        const auto n = (int) ZtxProcess (out, juce::jmin (requestFrames, length - written), handle);

        if (n <= 0)
            break;

        written += n;

        if (progress != nullptr)
            progress->store ((float) written / (float) length);

        if (onWritten)
            onWritten (output, written);
    }

    ZtxDestroy (handle);

    if (stopped)
        return {};

    if (written < length)
        output->clear (written, length - written);

    if (progress != nullptr)
        progress->store (1.0f);

    return output;
}
