#pragma once

#include "effects/TapeEffect.h"

#include <memory>

namespace corvane::test
{
/** A tape noise recording, as a rack's noise sample hands it over. */
struct NoiseRecording  : TapeEffect::NoiseSource
{
    NoiseRecording()
    {
        auto b = std::make_shared<juce::AudioBuffer<float>> (2, 7919);
        juce::Random random (5);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b->getNumSamples(); ++i)
                b->setSample (ch, i, random.nextFloat() * 0.2f - 0.1f);

        recording = b;
    }

    TapeEffect::NoiseBuffer getNoiseAudio() const noexcept override     { return recording; }
    TapeEffect::NoiseBuffer recording;
};
}
