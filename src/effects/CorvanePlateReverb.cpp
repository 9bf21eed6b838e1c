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
    /** A line's ring as process uses it, held in locals for the block. The loop runs in
        stretches in which no index of any line wraps, so that sample j of a stretch
        reads and writes at the stretch's starting indices plus j, without a test. */
    struct Ring
    {
        /** plainDelay: the line is read through delayStep, which passes a delay of 0 or
            less through without touching the line. */
        Ring (corvane::InterpolatedDelay& line, bool plainDelay) noexcept
            : buffer (line.buffer.get()), size (line.size), readIndex (line.readIndex), writeIndex (line.writeIndex),
              passesThrough (plainDelay && line.delay <= 0.0)
        {
        }

        void storeTo (corvane::InterpolatedDelay& line) const noexcept
        {
            line.readIndex = readIndex;
            line.writeIndex = writeIndex;
        }

        /** Samples until the read or the write index wraps. */
        int room() const noexcept      { return juce::jmin (size - readIndex, size - writeIndex); }

        /** Moves both indices on by n ≤ room(). */
        void advance (int n) noexcept
        {
            readIndex += n;
            writeIndex += n;

            if (readIndex >= size)   readIndex -= size;
            if (writeIndex >= size)  writeIndex -= size;
        }

        /** A plain delay read at its whole-sample length; a delay of 0 or less passes through. */
        float delayStep (int j, float input) noexcept
        {
            if (passesThrough)
                return input;

            const auto v = buffer[readIndex + j];
            buffer[writeIndex + j] = input;
            return v;
        }

        float allpassStep (int j, float g, float input) noexcept
        {
            const auto v = buffer[readIndex + j];
            const auto w = g * v + input;
            buffer[writeIndex + j] = w;
            return v - g * w;
        }

        /** The allpass read at a modulated length, as InterpolatedDelay::readAt reads. */
        float modulatedAllpassStep (int j, float length, float g, float input) noexcept
        {
            // The lines were sized for the depth at the last rate change: never read past them.
            const auto d = juce::jlimit (0.0f, (float) (size - 2), length);
            const auto k = (int) d;
            const auto f = d - (float) k;
            const auto write = writeIndex + j;
            auto i = write - k;

            if (i < 0)
                i += size;

            const auto newer = k == 0 ? 0.0f : buffer[i];
            const auto older = buffer[i == 0 ? size - 1 : i - 1];
            const auto v = f * older + (1.0f - f) * newer;
            const auto w = g * v + input;
            buffer[write] = w;
            return v - g * w;
        }

        /** Where a tap samplesBack behind the newest sample reads at the first sample of a
            stretch, once that sample has been written. */
        int tapStart (int samplesBack) const noexcept
        {
            return wrapped (writeIndex + (passesThrough ? 0 : 1) - samplesBack, size);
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
    Ring a1 (lines[A1], false), a2 (lines[A2], false), a3 (lines[A3], false), a4 (lines[A4], false);
    Ring t1 (lines[T1], true), t2 (lines[T2], true), t3 (lines[T3], true), t4 (lines[T4], true);
    Ring d1 (lines[D1], false), d2 (lines[D2], false), m1 (lines[M1], false), m2 (lines[M2], false);
    Ring pre (preDelay, false);

    const auto cA1 = coefficients[A1], cA2 = coefficients[A2], cA3 = coefficients[A3], cA4 = coefficients[A4];
    const auto cD1 = coefficients[D1], cD2 = coefficients[D2], cM1 = coefficients[M1], cM2 = coefficients[M2];
    const auto lengthM1 = lengths[M1], lengthM2 = lengths[M2];
    const auto depth = modulationDepth, gain = outputGain;
    const auto bw = bandwidth, dampA = dampingA, dampB = dampingB, dc = dcCoefficient;
    const auto preDelayOn = preDelay.delay > 0.0;
    const auto usePreDelay = preDelayOn && preDelay.size > 0;
    const auto preDelayFraction = (float) (preDelay.delay - std::trunc (preDelay.delay));
    const auto preDelayGain = preDelay.gain;
    const auto increment = modulator.increment, twoPi = modulator.twoPi, halfTurn = modulator.halfTurn;

    // The lines the taps read, in the order of taps.
    Ring* const tapLines[14] = { &t1, &t1, &d1, &t2, &t3, &d2, &t4, &t3, &t3, &d2, &t4, &t1, &d1, &t2 };
    Ring* const rings[] = { &a1, &a2, &a3, &a4, &d1, &d2, &m1, &m2 };
    Ring* const delays[] = { &t1, &t2, &t3, &t4 };
    // A line that passes through keeps its indices, and so do the taps on it: one sample
    // at a time keeps that simple.
    const auto anyPassesThrough = t1.passesThrough || t2.passesThrough || t3.passesThrough || t4.passesThrough;

    auto phase = modulator.phase;
    auto feedback = feedbackSample, bandwidthLevel = bandwidthState;
    auto levelA = dampingStateA, levelB = dampingStateB, dcLevel = dcState;
    auto decayRamp = decayTime, dryRamp = dryGain, wet1Ramp = wetGain1, wet2Ramp = wetGain2;

    for (int start = 0; start < numSamples;)
    {
        auto length = anyPassesThrough ? 1 : numSamples - start;

        for (auto* r : rings)
            length = juce::jmin (length, r->room());

        for (auto* r : delays)
            if (! r->passesThrough)
                length = juce::jmin (length, r->room());

        if (usePreDelay)
            length = juce::jmin (length, pre.room());

        int tap[14];

        for (int k = 0; k < 14; ++k)
        {
            tap[k] = tapLines[k]->tapStart (taps[k]);
            length = juce::jmin (length, tapLines[k]->size - tap[k]);
        }

        for (int j = 0; j < length; ++j)
        {
            const auto i = start + j;
            const auto inL = left[i];
            const auto inR = right[i];
            auto x = (inL + inR) * 0.4f;
            const auto decay = decayRamp.getNextValue();

            if (preDelayOn)
            {
                // InterpolatedDelay::process, with the line in locals.
                if (usePreDelay)
                {
                    const auto read = pre.readIndex + j;
                    const auto a = pre.readIndex == pre.writeIndex ? x : pre.buffer[read];
                    const auto b = pre.buffer[read == 0 ? pre.size - 1 : read - 1];
                    const auto y = (1.0f - preDelayFraction) * a + preDelayFraction * b;
                    pre.buffer[pre.writeIndex + j] = x;
                    x = y * preDelayGain;
                }
                else
                {
                    x = 0.0f;
                }
            }

            bandwidthLevel = bw * bandwidthLevel + (1.0f - bw) * x;

            x = a1.allpassStep (j, cA1, bandwidthLevel);
            x = a2.allpassStep (j, cA2, x);
            x = a3.allpassStep (j, cA3, x);
            x = a4.allpassStep (j, cA4, x);

            // Only the positive half of the sine moves the lines.
            const auto sine = corvane::SineLFO::step (phase, increment, twoPi, halfTurn);
            const auto m = juce::jmax (0.0f, sine * depth);

            // The tank: one loop through both halves of the figure eight.
            auto t = m1.modulatedAllpassStep (j, lengthM1 + m, cM1, decay * feedback + x);
            t = t1.delayStep (j, t);
            levelA = dampA * levelA + (1.0f - dampA) * t;
            dcLevel = (1.0f - dc) * levelA + dc * dcLevel;
            t = d1.allpassStep (j, cD1, levelA - dcLevel);
            t = t2.delayStep (j, t);
            t = m2.modulatedAllpassStep (j, lengthM2 + m, cM2, t);
            t = t3.delayStep (j, t);
            levelB = dampB * levelB + (1.0f - dampB) * t;
            t = d2.allpassStep (j, cD2, levelB);
            feedback = t4.delayStep (j, t);

            const auto outA = (t1.buffer[tap[0] + j] + t1.buffer[tap[1] + j] - d1.buffer[tap[2] + j]
                               + t2.buffer[tap[3] + j] - t3.buffer[tap[4] + j] - d2.buffer[tap[5] + j]
                               - t4.buffer[tap[6] + j]) * gain;
            const auto outB = (t3.buffer[tap[7] + j] + t3.buffer[tap[8] + j] - d2.buffer[tap[9] + j]
                               + t4.buffer[tap[10] + j] - t1.buffer[tap[11] + j] - d1.buffer[tap[12] + j]
                               - t2.buffer[tap[13] + j]) * gain;

            const auto dry = dryRamp.getNextValue();
            const auto wet1 = wet1Ramp.getNextValue();
            const auto wet2 = wet2Ramp.getNextValue();
            left[i] = inL * dry + outA * wet1 + outB * wet2;
            right[i] = inR * dry + outB * wet1 + outA * wet2;
        }

        for (auto* r : rings)
            r->advance (length);

        for (auto* r : delays)
            if (! r->passesThrough)
                r->advance (length);

        if (usePreDelay)
            pre.advance (length);

        start += length;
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
