#pragma once

#include "engine/BassPatternSynth.h"
#include "sample/SamplerSynth.h"

/** Lets a bass pattern drive one of the processor's sampler synthesisers: renders it and
    passes glide requests to its voices under the synthesiser's lock. Audio thread. */
class SamplerSynthDriver  : public BassPatternSynth
{
public:
    explicit SamplerSynthDriver (SamplerSynth& s) noexcept : synth (s) {}

    void renderNextBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                          int startSample, int numSamples) override
    {
        synth.renderNextBlock (output, midi, startSample, numSamples);
    }

    void clearGlideRequests() override
    {
        const juce::ScopedLock sl (synth.lock);

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* v = synth.getVoice (i))
                v->glidePending = false;
    }

    void requestGlide (int startSample, int lengthInSamples, double targetNote) override
    {
        const juce::ScopedLock sl (synth.lock);

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* v = synth.getVoice (i))
                v->requestGlide (startSample, lengthInSamples, targetNote);
    }

private:
    SamplerSynth& synth;
};
