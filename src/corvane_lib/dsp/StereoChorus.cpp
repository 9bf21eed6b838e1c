#include "corvane_lib/dsp/StereoChorus.h"

namespace corvane
{
StereoChorus::StereoChorus()
{
    for (auto* line : { &leftLine, &rightLine, &middleLine })
    {
        line->AudioComponent::setSampleRate (44100.0);
        line->setBufferLength (200.0);
    }
}

void StereoChorus::setSampleRate (double newSampleRate)
{
    AudioComponent::setSampleRate (newSampleRate);

    // The lines keep the size they were given for 44100 Hz.
    for (auto* line : { &leftLine, &rightLine, &middleLine })
        line->AudioComponent::setSampleRate (newSampleRate);

    mix.setLength (newSampleRate, 0.04);
    mix.remaining = 0;

    lfoA.setSampleRate (newSampleRate);
    lfoB.setSampleRate (newSampleRate);

    delay = delayTime * ((float) newSampleRate / 1000.0f);
    depth = depthTime * ((float) newSampleRate / 1000.0f);
}

void StereoChorus::setRate (float hz)
{
    rate = hz;
    lfoA.frequency = hz;
    lfoA.updateIncrement();
    lfoB.frequency = 0.75 * hz;
    lfoB.updateIncrement();
}

void StereoChorus::process (float* left, float* right, int numSamples)
{
    // The furthest a read may reach; an owner's setting beyond the lines is held there.
    constexpr auto maxRead = (float) (lineSize - 2);
    const auto halfDepth = 0.5f * depth;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = left[i];
        const auto r = right[i];
        const auto m = mix.getNextValue();

        const auto sA = SineLFO::step (lfoA.phase, lfoA.increment, lfoA.twoPi, lfoA.halfTurn);
        const auto sB = SineLFO::step (lfoB.phase, lfoB.increment, lfoB.twoPi, lfoB.halfTurn);

        const auto dL = juce::jlimit (0.0f, maxRead, (1.0f + sA) * halfDepth + delay);
        const auto dR = juce::jlimit (0.0f, maxRead, (1.0f - sA) * halfDepth + delay);
        const auto dM = juce::jlimit (0.0f, maxRead, (1.0f + sB) * halfDepth + delay);

        const auto mono = (l + r) * 0.5f;
        const auto vL = leftLine.readAt (dL, l);
        const auto vR = rightLine.readAt (dR, r);
        const auto vM = middleLine.readAt (dM, mono);

        leftLine.write (l);
        rightLine.write (r);
        middleLine.write (mono);

        const auto middle = vM * 0.8f;
        left[i]  = l * (1.0f - m) + (vL + middle) * m;
        right[i] = r * (1.0f - m) + (vR + middle) * m;
    }
}
}
