#include "corvane_lib/dsp/Oscillator.h"

namespace corvane
{
void Oscillator::setSampleRate (double newSampleRate)
{
    AudioComponent::setSampleRate (newSampleRate);
    oscillatorSampleRate = newSampleRate;
    updateIncrement();
}

void Oscillator::updateIncrement()
{
    // A rate of 0 would make the increment infinite: the oscillator then stands still.
    increment = oscillatorSampleRate > 0.0 ? (float) (frequency / oscillatorSampleRate) : 0.0f;
}

float SineLFO::process()
{
    return step (phase, increment, twoPi, halfTurn);
}
}
