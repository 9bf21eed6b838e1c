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
    const auto delaySamples = delay;

    // The mix ramp and the LFOs do not depend on the audio: they run first over a piece,
    // the sines (a division each) then go four at a time, and the delay lines run last
    // on locals, since every float written into a line might otherwise be one of these
    // fields and force them back through memory. Same arithmetic in the same order as
    // one sample at a time.
    constexpr int pieceSize = 128;
    float mixes[pieceSize], readL[pieceSize], readR[pieceSize], readM[pieceSize];
    auto ramp = mix;
    auto phaseA = lfoA.phase, phaseB = lfoB.phase;
    const auto incrementA = lfoA.increment, incrementB = lfoB.increment;
    const auto twoPiA = lfoA.twoPi, twoPiB = lfoB.twoPi, halfTurnA = lfoA.halfTurn, halfTurnB = lfoB.halfTurn;

    struct Line
    {
        explicit Line (InterpolatedDelay& d) noexcept
            : buffer (d.buffer.get()), writeIndex (d.writeIndex), readIndex (d.readIndex), size (d.size) {}

        // InterpolatedDelay::readAt and write, on copies of the indices.
        inline float readAt (float d, float input) const noexcept
        {
            return InterpolatedDelay::readRing (buffer, size, writeIndex, d, input);
        }

        inline void write (float input) noexcept
        {
            InterpolatedDelay::writeRing (buffer, size, writeIndex, readIndex, input);
        }

        void storeInto (InterpolatedDelay& d) const noexcept
        {
            d.writeIndex = writeIndex;
            d.readIndex = readIndex;
        }

        float* buffer;
        int writeIndex, readIndex, size;
    };

    Line lineL (leftLine), lineR (rightLine), lineM (middleLine);

    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const auto count = juce::jmin (pieceSize, numSamples - start);

        for (int j = 0; j < count; ++j)
        {
            mixes[j] = ramp.getNextValue();

            // SineLFO::step's phase update; its sine follows below.
            auto p = phaseA + incrementA;
            if (p >= 1.0f)  p -= 1.0f;
            if (p <= 0.0f)  p += 1.0f;
            phaseA = p;
            readL[j] = p;

            auto q = phaseB + incrementB;
            if (q >= 1.0f)  q -= 1.0f;
            if (q <= 0.0f)  q += 1.0f;
            phaseB = q;
            readM[j] = q;
        }

        for (int j = 0; j < count; ++j)
        {
            const auto sA = SineLFO::sine (readL[j] * twoPiA - halfTurnA);
            const auto sB = SineLFO::sine (readM[j] * twoPiB - halfTurnB);
            readL[j] = juce::jlimit (0.0f, maxRead, (1.0f + sA) * halfDepth + delaySamples);
            readR[j] = juce::jlimit (0.0f, maxRead, (1.0f - sA) * halfDepth + delaySamples);
            readM[j] = juce::jlimit (0.0f, maxRead, (1.0f + sB) * halfDepth + delaySamples);
        }

        auto* l = left + start;
        auto* r = right + start;

        for (int j = 0; j < count; ++j)
        {
            const auto inL = l[j];
            const auto inR = r[j];
            const auto m = mixes[j];
            const auto mono = (inL + inR) * 0.5f;
            const auto vL = lineL.readAt (readL[j], inL);
            const auto vR = lineR.readAt (readR[j], inR);
            const auto vM = lineM.readAt (readM[j], mono);
            lineL.write (inL);
            lineR.write (inR);
            lineM.write (mono);
            const auto middle = vM * 0.8f;
            l[j] = inL * (1.0f - m) + (vL + middle) * m;
            r[j] = inR * (1.0f - m) + (vR + middle) * m;
        }
    }

    mix = ramp;
    lfoA.phase = phaseA;
    lfoB.phase = phaseB;
    lineL.storeInto (leftLine);
    lineR.storeInto (rightLine);
    lineM.storeInto (middleLine);
}
}
