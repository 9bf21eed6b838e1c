#include "effects/CorvaneDelay.h"
#include "corvane_lib/MessageThread.h"
#include "corvane_lib/PrefaultMemory.h"
#include "corvane_lib/dsp/FiniteSamples.h"
#include "corvane_lib/dsp/WideRegisters.h"

#include <cmath>

namespace
{
    /** What a line reads where nothing has been written since the last clear. */
    constexpr int numZeros = 256;
    const float zeros[numZeros] = {};

    /** 1 − 2f / rate, the one-pole coefficient of a frequency, held in [0, 1): a frequency
        at or above half the rate gives 0 (no filtering) instead of an unstable pole. */
    float onePoleCoefficient (float hz, double sampleRate) noexcept
    {
        if (std::isnan (hz) || sampleRate <= 0.0)
            return 0.0f;

        return (float) juce::jlimit (0.0, 0.999999, 1.0 - 2.0 * (double) hz / sampleRate);
    }
}

CorvaneDelay::CorvaneDelay()
    : leftLine ((size_t) lineSize, true),
      rightLine ((size_t) lineSize, true),
      wetLeft ((size_t) maxBlockSize, true),
      wetRight ((size_t) maxBlockSize, true)
{
    detuneChorus.delayTime = 0.0f;
    detuneChorus.depthTime = 5.0f;
    detuneChorus.setRate (0.25f);
    detuneChorus.mix.setCurrentAndTarget (0.0f);

    setSampleRate (44100.0);
}

//==============================================================================
void CorvaneDelay::setRate (float hz)
{
    if (std::isnan (hz))
        return;

    // A longer delay reaches further into the lines than the audio thread has been: off
    // the audio thread (a tempo change, a preset, the knob), the pages are made present
    // before the rate is handed over.
    if (linesInUse.load() && corvane::isMessageThread())
        prefaultLinesFor (hz, lineRate.load());

    pendingRate.store (hz, std::memory_order_relaxed);
}

int CorvaneDelay::lengthFor (float hz, double rate) noexcept
{
    constexpr int longest = lineSize / 2;
    // A rate of 0 (a tempo of 0) or below would make the period infinite.
    const auto samples = hz > 0.0f ? (1.0 / (double) hz) * rate : (double) longest;
    return samples >= (double) longest ? longest : juce::jmax (1, (int) samples);
}

void CorvaneDelay::useLines() noexcept
{
    linesInUse = true;

    if (const auto hz = pendingRate.load (std::memory_order_relaxed); ! std::isnan (hz) && corvane::isMessageThread())
        prefaultLinesFor (hz, lineRate.load());
}

void CorvaneDelay::prefaultLinesFor (float hz, double rate) noexcept
{
    // The lines are written from their start, so what is present is everything below a
    // mark: the length on the left, twice that on the right (ping-pong runs it so).
    const auto length = lengthFor (hz, rate);
    auto present = linesPresent.load();

    if (length <= present || ! linesPresent.compare_exchange_strong (present, length))
        return;

    corvane::prefaultForWriting (leftLine.get() + present, (size_t) (length - present) * sizeof (float));
    corvane::prefaultForWriting (rightLine.get() + 2 * present, (size_t) (juce::jmin (lineSize, 2 * length) - 2 * present) * sizeof (float));
}

void CorvaneDelay::setFeedback (float amount)
{
    if (std::isfinite (amount))
        pendingFeedback.store (amount, std::memory_order_relaxed);
}

void CorvaneDelay::setGainDecibels (float decibels)
{
    if (std::isfinite (decibels))
        pendingGainDb.store (decibels, std::memory_order_relaxed);
}

void CorvaneDelay::setDetune (float amount)
{
    if (std::isfinite (amount))
        pendingDetune.store (amount, std::memory_order_relaxed);
}

void CorvaneDelay::setDampingFrequency (float hz)
{
    if (std::isfinite (hz))
        pendingDampingHz.store (hz, std::memory_order_relaxed);
}

void CorvaneDelay::setLowCutFrequency (float hz)
{
    if (std::isfinite (hz))
        pendingLowCutHz.store (hz, std::memory_order_relaxed);
}

void CorvaneDelay::setPingPong (bool shouldPingPong)
{
    pendingPingPong.store (shouldPingPong, std::memory_order_relaxed);
}

void CorvaneDelay::clear()
{
    clearRequested.store (true, std::memory_order_release);
}

//==============================================================================
void CorvaneDelay::setSampleRate (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    lineRate = newSampleRate;
    outputGain.setLength (newSampleRate, 0.03);
    detuneChorus.setSampleRate (newSampleRate);

    if (const auto hz = pendingRate.load (std::memory_order_relaxed); ! std::isnan (hz) && linesInUse.load())
        prefaultLinesFor (hz, newSampleRate);

    applyPendingSettings (true);
    // The new rate changes the length a rate in hertz stands for, and the coefficients
    // of the frequencies: both follow the settings, not the rate they were made at.
    updateLength();
    updateCoefficients();
}

void CorvaneDelay::updateLength() noexcept
{
    if (std::isnan (appliedRate))
        return;

    leftLength = rightLength = lengthFor (appliedRate, sampleRate);
}

void CorvaneDelay::updateCoefficients() noexcept
{
    lowCutCoefficient = onePoleCoefficient (appliedLowCutHz, sampleRate);
    dampingCoefficient = onePoleCoefficient (appliedDampingHz, sampleRate);
}

void CorvaneDelay::applyPendingReset() noexcept
{
    if (clearRequested.exchange (false, std::memory_order_acquire))
    {
        leftPosition = rightPosition = 0;
        leftWritten = rightWritten = 0;
        // The filters' memories would leak a tail of the old input into the empty lines.
        lowCutL = lowCutR = dampL = dampR = 0.0f;
    }
}

void CorvaneDelay::applyPendingSettings (bool jumpGain) noexcept
{
    applyPendingReset();

    const auto rate = pendingRate.load (std::memory_order_relaxed);

    if (! std::isnan (rate) && rate != appliedRate)
    {
        appliedRate = rate;
        updateLength();
        detuneChorus.setRate (juce::jmax (0.0f, rate));
    }

    const auto feedback = pendingFeedback.load (std::memory_order_relaxed);

    if (! std::isnan (feedback))
        feedbackL = feedbackR = feedback;

    const auto gainDb = pendingGainDb.load (std::memory_order_relaxed);

    if (! std::isnan (gainDb) && gainDb != appliedGainDb)
    {
        appliedGainDb = gainDb;
        storedGain = (float) std::pow (10.0, (double) gainDb / 20.0);
        outputGain.setTarget (storedGain);
    }

    if (jumpGain)
        outputGain.setCurrentAndTarget (storedGain);

    const auto newDetune = pendingDetune.load (std::memory_order_relaxed);

    if (! std::isnan (newDetune))
    {
        detune = newDetune;
        detuneChorus.mix.setTarget (newDetune);
    }

    const auto damping = pendingDampingHz.load (std::memory_order_relaxed);
    const auto lowCut = pendingLowCutHz.load (std::memory_order_relaxed);

    if ((! std::isnan (damping) && damping != appliedDampingHz) || (! std::isnan (lowCut) && lowCut != appliedLowCutHz))
    {
        appliedDampingHz = damping;
        appliedLowCutHz = lowCut;
        updateCoefficients();
    }

    pingPong = pendingPingPong.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
}

//==============================================================================
void CorvaneDelay::process (float* left, float* right, int numSamples)
{
    corvane::makeFinite (left, right, numSamples);
    applyPendingSettings (false);

    for (int start = 0; start < numSamples; start += maxBlockSize)
        processPiece (left + start, right + start, juce::jmin (maxBlockSize, numSamples - start));
}

int CorvaneDelay::getSilentSamplesToRest() const noexcept
{
    return juce::jmax (leftLength, 2 * rightLength) + corvane::StereoChorus::lineSize;
}

bool CorvaneDelay::skipSilence (int numSamples) noexcept
{
    applyPendingSettings (false);

    if (outputGain.isRamping() || (detune > 0.0f && detuneChorus.mix.isRamping()))
        return false;

    if (detune > 0.0f)
        detuneChorus.skipSilence (numSamples);

    // What the lines take in now is silence: written as such, so that the marks of what
    // has been written since the last clear move on as in processPiece.
    const bool crossFeed = pingPong != 0.0f;

    auto writeSilence = [numSamples] (float* line, int& position, int& written, int wrap)
    {
        for (int remaining = numSamples; remaining > 0;)
        {
            const auto count = position < wrap ? juce::jmin (remaining, wrap - position) : 1;
            std::fill (line + position, line + position + count, 0.0f);
            written = juce::jmax (written, position + count);
            position += count;
            remaining -= count;

            if (position >= wrap)
                position = 0;
        }
    };

    writeSilence (leftLine.get(), leftPosition, leftWritten, leftLength);
    writeSilence (rightLine.get(), rightPosition, rightWritten, crossFeed ? 2 * rightLength : rightLength);
    return true;
}

void CorvaneDelay::processPiece (float* left, float* right, int numSamples) noexcept
{
    corvane::wideRegisters::run ([&] () CORVANE_WIDE_BODY
    {
        // Everything the loop reads or changes stays in locals of the body: the lines hold
        // floats, so every write into one would otherwise send any float the loop reaches
        // through a member or a captured reference through memory again.
        const auto a = lowCutCoefficient;
        const auto c = dampingCoefficient;
        const auto fbL = feedbackL, fbR = feedbackR;
        const bool crossFeed = pingPong != 0.0f;
        const auto leftWrap = leftLength;
        const auto rightWrap = crossFeed ? 2 * rightLength : rightLength;
        auto* const lineL = leftLine.get();
        auto* const lineR = rightLine.get();
        auto* const wetL = wetLeft.get();
        auto* const wetR = wetRight.get();
        auto* const inL = left;
        auto* const inR = right;
        const auto count = numSamples;
        auto pL = leftPosition, pR = rightPosition;
        auto writtenL = leftWritten, writtenR = rightWritten;
        auto gain = outputGain;
        auto cutL = lowCutL, cutR = lowCutR, dampedL = dampL, dampedR = dampR;

        // Runs of samples in which neither line wraps and each line reads either only
        // positions written since the last clear or only unwritten ones (silence, read from
        // a row of zeros), so that a sample needs no test of either.
        for (int i = 0; i < count;)
        {
            const auto readsL = pL < writtenL, readsR = pR < writtenR;
            auto run = juce::jmin (count - i, pL < leftWrap ? leftWrap - pL : 1, pR < rightWrap ? rightWrap - pR : 1);
            run = juce::jmin (run, readsL ? writtenL - pL : numZeros, readsR ? writtenR - pR : numZeros);

            auto* const intoL = lineL + pL;
            auto* const intoR = lineR + pR;
            const auto* const fromL = readsL ? intoL : zeros;
            const auto* const fromR = readsR ? intoR : zeros;

            for (int k = 0; k < run; ++k)
            {
                const auto g = gain.getNextValue();
                auto xL = inL[i + k];
                auto xR = inR[i + k];

                if (a > 0.0f)
                {
                    cutL = (1.0f - a) * xL + a * cutL;
                    cutR = (1.0f - a) * xR + a * cutR;
                    xL -= cutL;
                    xR -= cutR;
                }

                const auto oldL = fromL[k];
                const auto oldR = fromR[k];

                wetL[i + k] = oldL * g;
                wetR[i + k] = oldR * g;

                if (crossFeed)
                {
                    dampedL = c * dampedL + (1.0f - c) * (xL + oldR);
                    const auto wL = dampedL * fbL;
                    intoL[k] = wL;
                    dampedR = c * dampedR + (1.0f - c) * (wL + xR);
                    intoR[k] = dampedR * fbR;
                }
                else
                {
                    dampedL = c * dampedL + (1.0f - c) * (oldL + xL);
                    intoL[k] = dampedL * fbL;
                    dampedR = c * dampedR + (1.0f - c) * (oldR + xR);
                    intoR[k] = dampedR * fbR;
                }
            }

            writtenL = juce::jmax (writtenL, pL + run);
            writtenR = juce::jmax (writtenR, pR + run);
            pL += run;
            pR += run;
            i += run;

            if (pL >= leftWrap)   pL = 0;
            if (pR >= rightWrap)  pR = 0;
        }

        outputGain = gain;
        lowCutL = cutL;
        lowCutR = cutR;
        dampL = dampedL;
        dampR = dampedR;
        leftPosition = pL;
        rightPosition = pR;
        leftWritten = writtenL;
        rightWritten = writtenR;
    });

    if (detune > 0.0f)
        detuneChorus.process (wetLeft.get(), wetRight.get(), numSamples);

    juce::FloatVectorOperations::add (left, wetLeft.get(), numSamples);
    juce::FloatVectorOperations::add (right, wetRight.get(), numSamples);
}
