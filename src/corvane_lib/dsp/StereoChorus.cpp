#include "corvane_lib/dsp/StereoChorus.h"
#include "corvane_lib/dsp/WideRegisters.h"

#include <cstdint>
#include <cstring>

namespace corvane
{
namespace
{
    using Floats = InterpolatedDelay::Cursor::Floats;
    constexpr int lanes = 4;

    inline Floats loadFloats (const float* p) noexcept        { return InterpolatedDelay::Cursor::loadFour (p); }
    inline void storeFloats (float* p, Floats v) noexcept     { InterpolatedDelay::Cursor::storeFour (p, v); }
}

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

void StereoChorus::reset() noexcept
{
    for (auto* line : { &leftLine, &rightLine, &middleLine })
        line->clear();

    lfoA.phase = lfoA.startPhase;
    lfoB.phase = lfoB.startPhase;
    mix.setCurrentAndTarget (mix.target);
}

bool StereoChorus::skipSilence (int numSamples) noexcept
{
    if (mix.isRamping())
        return false;

    SineLFO::advanceBy (lfoA.phase, lfoA.increment, numSamples);
    SineLFO::advanceBy (lfoB.phase, lfoB.increment, numSamples);

    for (auto* line : { &leftLine, &rightLine, &middleLine })
        line->skip (numSamples);

    return true;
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
    Split none {};
    run<false> (left, right, numSamples, none);
}

void StereoChorus::processSplit (float* left, float* right, int numSamples, Split& split)
{
    run<true> (left, right, numSamples, split);
}

template <bool splits>
void StereoChorus::run (float* left, float* right, int numSamples, Split& split)
{
    // The furthest a read may reach; an owner's setting beyond the lines is held there.
    corvane::wideRegisters::run ([&] () CORVANE_WIDE_BODY
    {
        constexpr auto maxRead = (float) (lineSize - 2);
        const auto halfDepth = 0.5f * depth;
        const auto delaySamples = delay;

        // The mix ramp and the LFOs do not depend on the audio: they run first over a piece
        // (beside the split's recursion, where there is one), the sines (a division each)
        // then go four at a time, and the delay lines run last on locals, since every float
        // written into a line might otherwise be one of these fields and force them back
        // through memory. Same arithmetic in the same order as one sample at a time.
        constexpr int pieceSize = 128;
        float mixes[pieceSize], readL[pieceSize], readR[pieceSize], readM[pieceSize];
        auto ramp = mix;
        auto phaseA = lfoA.phase, phaseB = lfoB.phase;
        const auto incrementA = lfoA.increment, incrementB = lfoB.increment;
        const auto twoPiA = lfoA.twoPi, twoPiB = lfoB.twoPi, halfTurnA = lfoA.halfTurn, halfTurnB = lfoB.halfTurn;

        InterpolatedDelay::Cursor lineL (leftLine), lineR (rightLine), lineM (middleLine);
        [[maybe_unused]] const auto cL = split.cL, cR = split.cR;
        [[maybe_unused]] auto lowL = split.lowL, lowR = split.lowR;
        [[maybe_unused]] auto* const bandL = split.lowBandL;
        [[maybe_unused]] auto* const bandR = split.lowBandR;

        for (int start = 0; start < numSamples; start += pieceSize)
        {
            const auto count = juce::jmin (pieceSize, numSamples - start);

            for (int j = 0; j < count; ++j)
            {
                mixes[j] = ramp.getNextValue();

                // The sines of these phases follow below.
                readL[j] = SineLFO::advance (phaseA, incrementA);
                readM[j] = SineLFO::advance (phaseB, incrementB);

                if constexpr (splits)
                {
                    const auto i = start + j;
                    lowL = (1.0f - cL) * left[i] + cL * lowL;
                    lowR = (1.0f - cR) * right[i] + cR * lowR;
                    bandL[i] = lowL;
                    bandR[i] = lowR;
                    left[i] -= lowL;
                    right[i] -= lowR;
                }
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

            for (int j = 0; j < count;)
            {
                // Four samples side by side where all of them read at least four samples back,
                // so that none reads what another of the four writes, and no line wraps.
                if (j + lanes <= count && lineL.fitsFour() && lineR.fitsFour() && lineM.fitsFour()
                    && InterpolatedDelay::Cursor::allFour ((loadFloats (readL + j) >= 4.0f) & (loadFloats (readR + j) >= 4.0f)
                               & (loadFloats (readM + j) >= 4.0f)))
                {
                    const auto dL = loadFloats (readL + j), dR = loadFloats (readR + j), dM = loadFloats (readM + j);
                    const auto inL = loadFloats (l + j), inR = loadFloats (r + j), m = loadFloats (mixes + j);
                    const auto mono = (inL + inR) * 0.5f;
                    const auto vL = lineL.readFour (dL);
                    const auto vR = lineR.readFour (dR);
                    const auto vM = lineM.readFour (dM);
                    lineL.writeFour (inL);
                    lineR.writeFour (inR);
                    lineM.writeFour (mono);
                    const auto middle = vM * 0.8f;
                    storeFloats (l + j, inL * (1.0f - m) + (vL + middle) * m);
                    storeFloats (r + j, inR * (1.0f - m) + (vR + middle) * m);
                    j += lanes;
                    continue;
                }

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
                ++j;
            }
        }

        mix = ramp;
        lfoA.phase = phaseA;
        lfoB.phase = phaseB;
        lineL.storeInto (leftLine);
        lineR.storeInto (rightLine);
        lineM.storeInto (middleLine);

        if constexpr (splits)
        {
            split.lowL = lowL;
            split.lowR = lowR;
        }
    });
}
}
