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
namespace
{
    /** A line's ring as process uses it, held in locals for the block. */
    struct Ring
    {
        explicit Ring (corvane::InterpolatedDelay& line) noexcept
            : buffer (line.buffer.get()), size (line.size), readIndex (line.readIndex), writeIndex (line.writeIndex),
              passesThrough (line.delay <= 0.0)
        {
        }

        void storeTo (corvane::InterpolatedDelay& line) const noexcept
        {
            line.readIndex = readIndex;
            line.writeIndex = writeIndex;
        }

        void write (float input) noexcept
        {
            buffer[writeIndex] = input;

            if (++writeIndex >= size)  writeIndex = 0;
            if (++readIndex >= size)   readIndex = 0;
        }

        /** A plain delay read at its whole-sample length; a delay of 0 or less passes through. */
        float delayStep (float input) noexcept
        {
            if (passesThrough)
                return input;

            const auto v = buffer[readIndex];
            write (input);
            return v;
        }

        float allpassStep (float g, float input) noexcept
        {
            const auto v = buffer[readIndex];
            const auto w = g * v + input;
            write (w);
            return v - g * w;
        }

        /** The allpass read at a modulated length, as InterpolatedDelay::readAt reads. */
        float modulatedAllpassStep (float length, float g, float input) noexcept
        {
            // The lines were sized for the depth at the last rate change: never read past them.
            const auto d = juce::jlimit (0.0f, (float) (size - 2), length);
            const auto k = (int) d;
            const auto f = d - (float) k;
            auto i = writeIndex - k;

            if (i < 0)
                i += size;

            const auto newer = k == 0 ? 0.0f : buffer[i];
            const auto older = buffer[i == 0 ? size - 1 : i - 1];
            const auto v = f * older + (1.0f - f) * newer;
            const auto w = g * v + input;
            write (w);
            return v - g * w;
        }

        float tap (int samplesBack) const noexcept
        {
            // The taps lie within their lines, so one wrap is enough; a division per tap
            // would cost more than the rest of the sample.
            auto index = writeIndex - samplesBack;

            if (index < 0)
                index += size;

            return (unsigned) index < (unsigned) size ? buffer[index] : buffer[wrapped (index, size)];
        }

        float* buffer;
        int size, readIndex, writeIndex;
        bool passesThrough;
    };
}

void CorvanePlateReverb::process (float* left, float* right, int numSamples)
{
    // Everything the loop reads or changes lives in locals for the block: the lines hold
    // floats, so a write to one would otherwise force every float member to be read again.
    Ring a1 (lines[A1]), a2 (lines[A2]), a3 (lines[A3]), a4 (lines[A4]);
    Ring t1 (lines[T1]), t2 (lines[T2]), t3 (lines[T3]), t4 (lines[T4]);
    Ring d1 (lines[D1]), d2 (lines[D2]), m1 (lines[M1]), m2 (lines[M2]);
    Ring pre (preDelay);

    const auto cA1 = coefficients[A1], cA2 = coefficients[A2], cA3 = coefficients[A3], cA4 = coefficients[A4];
    const auto cD1 = coefficients[D1], cD2 = coefficients[D2], cM1 = coefficients[M1], cM2 = coefficients[M2];
    const auto lengthM1 = lengths[M1], lengthM2 = lengths[M2];
    const auto depth = modulationDepth, gain = outputGain;
    const auto bw = bandwidth, dampA = dampingA, dampB = dampingB, dc = dcCoefficient;
    const auto usePreDelay = preDelay.delay > 0.0 && preDelay.size > 0;
    const auto preDelayFraction = (float) (preDelay.delay - std::trunc (preDelay.delay));
    const auto preDelayGain = preDelay.gain;
    const auto increment = modulator.increment, twoPi = modulator.twoPi, halfTurn = modulator.halfTurn;
    int tap[14];
    std::copy (std::begin (taps), std::end (taps), tap);

    auto phase = modulator.phase;
    auto feedback = feedbackSample, bandwidthLevel = bandwidthState;
    auto levelA = dampingStateA, levelB = dampingStateB, dcLevel = dcState;
    auto decayRamp = decayTime, dryRamp = dryGain, wet1Ramp = wetGain1, wet2Ramp = wetGain2;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i];
        const auto inR = right[i];
        auto x = (inL + inR) * 0.4f;
        const auto decay = decayRamp.getNextValue();

        if (preDelay.delay > 0.0)
        {
            // InterpolatedDelay::process, with the line in locals.
            if (usePreDelay)
            {
                const auto a = pre.readIndex == pre.writeIndex ? x : pre.buffer[pre.readIndex];
                const auto b = pre.buffer[pre.readIndex == 0 ? pre.size - 1 : pre.readIndex - 1];
                const auto y = (1.0f - preDelayFraction) * a + preDelayFraction * b;
                pre.write (x);
                x = y * preDelayGain;
            }
            else
            {
                x = 0.0f;
            }
        }

        bandwidthLevel = bw * bandwidthLevel + (1.0f - bw) * x;

        x = a1.allpassStep (cA1, bandwidthLevel);
        x = a2.allpassStep (cA2, x);
        x = a3.allpassStep (cA3, x);
        x = a4.allpassStep (cA4, x);

        // Only the positive half of the sine moves the lines.
        const auto sine = corvane::SineLFO::step (phase, increment, twoPi, halfTurn);
        const auto m = juce::jmax (0.0f, sine * depth);

        // The tank: one loop through both halves of the figure eight.
        auto t = m1.modulatedAllpassStep (lengthM1 + m, cM1, decay * feedback + x);
        t = t1.delayStep (t);
        levelA = dampA * levelA + (1.0f - dampA) * t;
        dcLevel = (1.0f - dc) * levelA + dc * dcLevel;
        t = d1.allpassStep (cD1, levelA - dcLevel);
        t = t2.delayStep (t);
        t = m2.modulatedAllpassStep (lengthM2 + m, cM2, t);
        t = t3.delayStep (t);
        levelB = dampB * levelB + (1.0f - dampB) * t;
        t = d2.allpassStep (cD2, levelB);
        feedback = t4.delayStep (t);

        const auto outA = (t1.tap (tap[0]) + t1.tap (tap[1]) - d1.tap (tap[2])
                           + t2.tap (tap[3]) - t3.tap (tap[4]) - d2.tap (tap[5])
                           - t4.tap (tap[6])) * gain;
        const auto outB = (t3.tap (tap[7]) + t3.tap (tap[8]) - d2.tap (tap[9])
                           + t4.tap (tap[10]) - t1.tap (tap[11]) - d1.tap (tap[12])
                           - t2.tap (tap[13])) * gain;

        const auto dry = dryRamp.getNextValue();
        const auto wet1 = wet1Ramp.getNextValue();
        const auto wet2 = wet2Ramp.getNextValue();
        left[i] = inL * dry + outA * wet1 + outB * wet2;
        right[i] = inR * dry + outB * wet1 + outA * wet2;
    }

    a1.storeTo (lines[A1]);  a2.storeTo (lines[A2]);  a3.storeTo (lines[A3]);  a4.storeTo (lines[A4]);
    t1.storeTo (lines[T1]);  t2.storeTo (lines[T2]);  t3.storeTo (lines[T3]);  t4.storeTo (lines[T4]);
    d1.storeTo (lines[D1]);  d2.storeTo (lines[D2]);  m1.storeTo (lines[M1]);  m2.storeTo (lines[M2]);
    pre.storeTo (preDelay);

    modulator.phase = phase;
    feedbackSample = feedback;
    bandwidthState = bandwidthLevel;
    dampingStateA = levelA;
    dampingStateB = levelB;
    dcState = dcLevel;
    decayTime = decayRamp;
    dryGain = dryRamp;
    wetGain1 = wet1Ramp;
    wetGain2 = wet2Ramp;
}
