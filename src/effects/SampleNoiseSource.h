#pragma once

#include "effects/TapeEffect.h"

/** Connects a rack's noise sample to its tape effect: the effect plays the sample's
    unstretched audio and hears when a new recording loads.

    A template on the sample type so that the effects library stays free of the sample
    library; the processor instantiates it with corvane::Sample. The sample type must
    offer a nested Listener with beforeSampleLoad and sampleFinishedLoading, add/remove
    of listeners, and `unstretchedAudio.get()` handing out a reference that keeps the
    audio alive and is never the last one when the audio thread drops it (as
    corvane::SharedAudioBuffer guarantees).

    Threads: built and destroyed on the message thread, before the tape effect processes
    with it and after it has stopped; getNoiseAudio on the audio thread.
*/
template <typename SampleType>
class SampleNoiseSource  : public TapeEffect::NoiseSource,
                           private SampleType::Listener
{
public:
    SampleNoiseSource (SampleType& noiseSample, TapeEffect& tapeEffect)
        : sample (noiseSample), tape (tapeEffect)
    {
        sample.addListener (this);
        tape.setNoiseSource (this);
    }

    ~SampleNoiseSource() override
    {
        tape.setNoiseSource (nullptr);
        sample.removeListener (this);
    }

    TapeEffect::NoiseBuffer getNoiseAudio() const noexcept override
    {
        return sample.unstretchedAudio.get();
    }

private:
    void beforeSampleLoad (SampleType*) override           { tape.beforeNoiseLoad(); }
    void sampleFinishedLoading (SampleType*) override      { tape.noiseFinishedLoading(); }

    SampleType& sample;
    TapeEffect& tape;

    JUCE_DECLARE_NON_COPYABLE (SampleNoiseSource)
};
