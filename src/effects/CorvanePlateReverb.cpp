#include "effects/CorvanePlateReverb.h"

#include <cmath>

namespace
{
    // Delay lengths at 44.1 kHz before halving, in the order of LineIndex.
    constexpr float baseLengths[CorvanePlateReverb::numLines] =
        { 6241, 4641, 6590, 5505, 210, 158, 561, 410, 3931, 2664, 1343, 995 };

    constexpr float baseCoefficients[CorvanePlateReverb::numLines] =
        { 0, 0, 0, 0, 0.9f, 0.9f, 0.625f, 0.625f, 0.5f, 0.5f, 0.7f, 0.75f };

    constexpr int baseTaps[14] = { 394, 4401, 2831, 2954, 2945, 277, 1578, 522, 5368, 1817, 3956, 3124, 496, 179 };

    inline int wrapped (int index, int size) noexcept
    {
        index %= size;
        return index < 0 ? index + size : index;
    }

    inline float tap (const corvane::InterpolatedDelay& line, int samplesBack) noexcept
    {
        // The taps lie within their lines, so one wrap is enough; a division per tap
        // would cost more than the rest of the sample.
        auto index = line.writeIndex - samplesBack;

        if (index < 0)
            index += line.size;

        return (unsigned) index < (unsigned) line.size ? line.buffer[index]
                                                       : line.buffer[wrapped (index, line.size)];
    }

    /** A plain delay read at its whole-sample length; a delay of 0 or less passes through. */
    inline float delayStep (corvane::InterpolatedDelay& line, float input) noexcept
    {
        if (line.delay <= 0.0)
            return input;

        const auto v = line.buffer[line.readIndex];
        line.write (input);
        return v;
    }

    inline float allpassStep (corvane::InterpolatedDelay& line, float g, float input) noexcept
    {
        const auto v = line.buffer[line.readIndex];
        const auto w = g * v + input;
        line.write (w);
        return v - g * w;
    }
}

CorvanePlateReverb::CorvanePlateReverb()
{
    outputGain = 0.3f;

    for (int i = 0; i < numLines; ++i)
        coefficients[i] = baseCoefficients[i];

    setSampleRate (44100.0);
}

void CorvanePlateReverb::sizeLine (corvane::InterpolatedDelay& line, int size)
{
    if (line.size == size)
        return;

    line.buffer.calloc ((size_t) size);
    line.size = size;
    line.readIndex = 0;
    line.writeIndex = 0;
}

void CorvanePlateReverb::setSampleRate (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);

    for (auto* ramp : { &decayTime, &width, &dryGain, &wetGain1, &wetGain2 })
    {
        ramp->setLength (newSampleRate, 0.03);
        ramp->remaining = 0;
        ramp->current = ramp->target;
    }

    modulator.setSampleRate (newSampleRate);
    modulator.frequency = modulationRate;
    modulator.updateIncrement();

    preDelay.AudioComponent::setSampleRate (newSampleRate);
    preDelay.setBufferLength (500.0);

    scale = (float) (newSampleRate / 44100.0) * 0.5f;

    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[i];
        line.AudioComponent::setSampleRate (newSampleRate);
        lengths[i] = std::floor (scale * baseLengths[i]);

        if (i == M1 || i == M2)
        {
            sizeLine (line, (int) (lengths[i] + modulationDepth + 30.0f) + 10);
            line.delay = lengths[i] + modulationDepth;
        }
        else
        {
            sizeLine (line, (int) (lengths[i] + 1.0f) + 10);
            line.delay = lengths[i];
        }
    }

    for (int i = 0; i < 14; ++i)
        taps[i] = (int) (scale * (float) baseTaps[i]);

    setPreDelay (preDelayTime);
    reset();
}

void CorvanePlateReverb::reset()
{
    modulator.phase = modulator.startPhase;
    bandwidthState = 0.0f;
    dampingStateA = dampingStateB = 0.0f;
    // The tank's last output and the DC blocker would otherwise feed one more sample of
    // the old sound back into the emptied loop.
    feedbackSample = 0.0f;
    dcState = 0.0f;

    for (auto* line : { &preDelay, &lines[0], &lines[1], &lines[2], &lines[3], &lines[4], &lines[5],
                        &lines[6], &lines[7], &lines[8], &lines[9], &lines[10], &lines[11] })
    {
        line->clear();
        line->setDelay (line->delay);
    }
}

void CorvanePlateReverb::setPreDelay (float milliseconds)
{
    if (! std::isfinite (milliseconds))
        return;

    preDelayTime = milliseconds;
    // The line holds 500 ms: a longer setting is held at its end instead of reading past it.
    const auto longest = (double) juce::jmax (0, preDelay.size - 2);
    preDelay.setDelay (juce::jlimit (0.0, longest, (double) milliseconds * sampleRate / 1000.0));
}

void CorvanePlateReverb::setHighCut (float c)
{
    highCut = c;
    bandwidth = c;
}

void CorvanePlateReverb::setDamping (float c)
{
    dampingA = dampingB = c * c;
}

void CorvanePlateReverb::setModulationDepth (double depth)
{
    modulationDepth = (float) depth;
}

//==============================================================================
float CorvanePlateReverb::tankStep (float diffused, float m, float decay) noexcept
{
    auto modulatedAllpass = [m] (corvane::InterpolatedDelay& line, float length, float g, float input)
    {
        // The lines were sized for the depth at the last rate change: never read past them.
        const auto d = juce::jlimit (0.0f, (float) (line.size - 2), length + m);
        const auto v = line.readAt (d, 0.0f);
        const auto w = g * v + input;
        line.write (w);
        return v - g * w;
    };

    auto x = modulatedAllpass (lines[M1], lengths[M1], coefficients[M1], decay * feedbackSample + diffused);
    x = delayStep (lines[T1], x);
    dampingStateA = dampingA * dampingStateA + (1.0f - dampingA) * x;
    dcState = (1.0f - dcCoefficient) * dampingStateA + dcCoefficient * dcState;
    x = allpassStep (lines[D1], coefficients[D1], dampingStateA - dcState);
    x = delayStep (lines[T2], x);
    x = modulatedAllpass (lines[M2], lengths[M2], coefficients[M2], x);
    x = delayStep (lines[T3], x);
    dampingStateB = dampingB * dampingStateB + (1.0f - dampingB) * x;
    x = allpassStep (lines[D2], coefficients[D2], dampingStateB);
    return delayStep (lines[T4], x);
}

void CorvanePlateReverb::process (float* left, float* right, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i];
        const auto inR = right[i];
        auto x = (inL + inR) * 0.4f;
        const auto decay = decayTime.getNextValue();

        if (preDelay.delay > 0.0)
            x = preDelay.process (x);

        bandwidthState = bandwidth * bandwidthState + (1.0f - bandwidth) * x;

        x = allpassStep (lines[A1], coefficients[A1], bandwidthState);
        x = allpassStep (lines[A2], coefficients[A2], x);
        x = allpassStep (lines[A3], coefficients[A3], x);
        x = allpassStep (lines[A4], coefficients[A4], x);

        // Only the positive half of the sine moves the lines.
        const auto sine = corvane::SineLFO::step (modulator.phase, modulator.increment, modulator.twoPi, modulator.halfTurn);
        const auto m = juce::jmax (0.0f, sine * modulationDepth);
        feedbackSample = tankStep (x, m, decay);

        const auto outA = (tap (lines[T1], taps[0]) + tap (lines[T1], taps[1]) - tap (lines[D1], taps[2])
                           + tap (lines[T2], taps[3]) - tap (lines[T3], taps[4]) - tap (lines[D2], taps[5])
                           - tap (lines[T4], taps[6])) * outputGain;
        const auto outB = (tap (lines[T3], taps[7]) + tap (lines[T3], taps[8]) - tap (lines[D2], taps[9])
                           + tap (lines[T4], taps[10]) - tap (lines[T1], taps[11]) - tap (lines[D1], taps[12])
                           - tap (lines[T2], taps[13])) * outputGain;

        const auto dry = dryGain.getNextValue();
        const auto wet1 = wetGain1.getNextValue();
        const auto wet2 = wetGain2.getNextValue();
        left[i] = inL * dry + outA * wet1 + outB * wet2;
        right[i] = inR * dry + outB * wet1 + outA * wet2;
    }
}
