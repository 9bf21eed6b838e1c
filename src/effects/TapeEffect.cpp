#include "effects/TapeEffect.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/dsp/FiniteSamples.h"

#include <cmath>

TapeEffect::TapeEffect()
{
    enabled = true;
    inputFollower.analogMode = true;
    // Silent until the input first opens the gate.
    noiseEnvelope.state = corvane::ADSR::idle;
    noiseEnvelope.previousState = corvane::ADSR::idle;
    wowOscillator.frequency = wowRate.load();
    flutterOscillator.frequency = flutterRate.load();
    setSampleRate (sampleRate);
}

void TapeEffect::setSampleRate (double newSampleRate)
{
    corvane::AudioComponent::setSampleRate (newSampleRate);

    wowOscillator.frequency = getWowRate();
    wowOscillator.setSampleRate (newSampleRate);
    wowOscillator.phase = wowOscillator.startPhase = 0.25f;
    flutterOscillator.frequency = getFlutterRate();
    flutterOscillator.setSampleRate (newSampleRate);

    for (auto* line : { &leftLine, &rightLine })
    {
        line->setSampleRate (newSampleRate);
        line->setBufferLength (baseDelayMs + maximumWowMs + 1.0f);
    }

    noiseGain.setCurrentAndTarget (getNoiseGainTarget());
    noiseGain.setLength (newSampleRate, 0.02);

    noiseEnvelope.setAttackRate ((float) (0.5 * newSampleRate));
    noiseEnvelope.setReleaseRate ((float) (5.0 * newSampleRate));

    inputFollower.rate = (float) newSampleRate;
    inputFollower.setTimes (100.0f, 200.0f);

    wowBaseDelay = (float) (newSampleRate / 1000.0 * baseDelayMs);
    wowDepth = (float) newSampleRate / 1000.0f * getWowDepthTime();
}

void TapeEffect::setWowRate (float hertz) noexcept
{
    wowRate.store (hertz, std::memory_order_relaxed);
}

void TapeEffect::setWowDepth (float depth) noexcept
{
    wowDepthTime.store (maximumWowMs * depth, std::memory_order_relaxed);
}

void TapeEffect::setFlutterRate (float hertz) noexcept
{
    flutterRate.store (hertz, std::memory_order_relaxed);
}

void TapeEffect::setFlutterDepth (float depth) noexcept
{
    flutterDepth.store (depth, std::memory_order_relaxed);
}

void TapeEffect::setNoiseGain (float decibels) noexcept
{
    noiseGainTarget.store ((float) std::pow (10.0, decibels / 20.0), std::memory_order_relaxed);
}

void TapeEffect::beforeNoiseLoad() noexcept
{
    requests.fetch_or (restartNoise);
}

void TapeEffect::noiseFinishedLoading() noexcept
{
    requests.fetch_or (restartNoise | releaseNoise);
}

juce::File TapeEffect::findNoiseSampleFile (const juce::File& contentFolder, const juce::String& name)
{
    if (contentFolder == juce::File() || name.isEmpty() || name == "---")
        return {};

    // The name comes from presets and host states: it may only pick a file of the folder.
    if (name.containsAnyOf ("/\\") || name.contains (".."))
        return {};

    const auto folder = contentFolder.getChildFile (noiseFolderName);
    const auto file = corvane::FolderListing::childFile (folder, name + ".wav");

    if (file.getParentDirectory() != folder || ! file.existsAsFile())
        return {};

    return file;
}

void TapeEffect::applySettings() noexcept
{
    const auto wow = (double) getWowRate();

    if (wow != wowOscillator.frequency)
    {
        wowOscillator.frequency = wow;
        wowOscillator.updateIncrement();
    }

    const auto flutter = (double) getFlutterRate();

    if (flutter != flutterOscillator.frequency)
    {
        flutterOscillator.frequency = flutter;
        flutterOscillator.updateIncrement();
    }

    // Kept below the line length whatever the rate: a read past it would wrap onto new samples.
    wowDepth = juce::jlimit (0.0f, (float) leftLine.size - wowBaseDelay - 2.0f,
                             (float) sampleRate / 1000.0f * getWowDepthTime());
    noiseGain.setTarget (getNoiseGainTarget());

    const auto pending = requests.exchange (0);

    if ((pending & restartNoise) != 0)
        noisePosition = 0;

    if ((pending & releaseNoise) != 0)
        noiseEnvelope.gateOff();

    if ((pending & resetHistory) != 0)
    {
        leftLine.clear();
        rightLine.clear();
        wowOscillator.phase = wowOscillator.startPhase;
        flutterOscillator.phase = flutterOscillator.startPhase;
        inputFollower.value = 0.0f;
        gateOpen = false;
        noisePosition = 0;
        noiseEnvelope.state = noiseEnvelope.previousState = corvane::ADSR::idle;
        noiseEnvelope.level = noiseEnvelope.output = 0.0f;
        noiseEnvelope.stateChanged = false;
        noiseGain.setCurrentAndTarget (noiseGain.target);
    }
}

bool TapeEffect::skipSilence (int numSamples) noexcept
{
    applySettings();

    if (gateOpen)
        return false;

    // Held for the call, as in process. The noise layer's gain and envelope only move
    // while a recording plays.
    NoiseBuffer noise;

    if (auto* source = noiseSource.load (std::memory_order_acquire))
        noise = source->getNoiseAudio();

    const auto playsNoise = noise != nullptr && noise->getNumSamples() > 0 && noise->getNumChannels() > 0;

    if (playsNoise && (noiseGain.isRamping() || noiseEnvelope.state != corvane::ADSR::idle
                        || noiseEnvelope.previousState != corvane::ADSR::idle))
        return false;

    corvane::SineLFO::advanceBy (wowOscillator.phase, wowOscillator.increment, numSamples);
    corvane::SineLFO::advanceBy (flutterOscillator.phase, flutterOscillator.increment, numSamples);
    leftLine.skip (numSamples);
    rightLine.skip (numSamples);

    // EnvelopeFollower::process on silence: falling, so the gate stays shut.
    const auto release = inputFollower.releaseCoefficient;
    auto value = inputFollower.value;

    for (int i = numSamples; --i >= 0 && value != 0.0f;)
        value = 0.0f + (value - 0.0f) * release;

    inputFollower.value = value;

    if (playsNoise)
    {
        // The recording runs on under its closed envelope, as in addNoise.
        const auto length = noise->getNumSamples();

        if (noisePosition < 0 || noisePosition >= length)
            noisePosition = 0;

        noisePosition = (int) (((juce::int64) noisePosition + numSamples) % length);
    }

    return true;
}

void TapeEffect::process (float* left, float* right, int numSamples)
{
    corvane::makeFinite (left, right, numSamples);
    applySettings();

    const auto swing = flutterSwing * getFlutterDepth();
    auto open = gateOpen;

    // The two LFOs do not depend on the audio: their sines (a division each) go four at a
    // time over a piece, then the lines and the follower run with the phases and the
    // follower's value in locals, since every float written into a line might otherwise be
    // one of those fields. The phases of the next piece advance in that same loop, their
    // additions in the shadow of the follower's own chain. SineLFO::process step for step.
    constexpr int pieceSize = 128;
    float delays[pieceSize], flutters[pieceSize], wowPhases[pieceSize], flutterPhases[pieceSize];
    auto wowPhase = wowOscillator.phase, flutterPhase = flutterOscillator.phase;
    const auto wowIncrement = wowOscillator.increment, flutterIncrement = flutterOscillator.increment;
    const auto wowTwoPi = wowOscillator.twoPi, wowHalfTurn = wowOscillator.halfTurn;
    const auto flutterTwoPi = flutterOscillator.twoPi, flutterHalfTurn = flutterOscillator.halfTurn;
    const auto depth = wowDepth, baseDelay = wowBaseDelay, threshold = gateThreshold;
    auto follower = inputFollower;
    // The gate's calls into the envelope would otherwise send the lines' indices through
    // memory every sample.
    corvane::InterpolatedDelay::Cursor lineL (leftLine), lineR (rightLine);

    const auto advancePhases = [&] (int j) noexcept
    {
        wowPhases[j] = corvane::SineLFO::advance (wowPhase, wowIncrement);
        flutterPhases[j] = corvane::SineLFO::advance (flutterPhase, flutterIncrement);
    };

    auto nextCount = juce::jmin (pieceSize, numSamples);

    for (int j = 0; j < nextCount; ++j)
        advancePhases (j);

    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const auto count = nextCount;
        nextCount = juce::jmin (pieceSize, numSamples - start - count);

        for (int j = 0; j < count; ++j)
        {
            const auto wow = corvane::SineLFO::sine (wowPhases[j] * wowTwoPi - wowHalfTurn);
            const auto flutter = corvane::SineLFO::sine (flutterPhases[j] * flutterTwoPi - flutterHalfTurn);
            delays[j] = juce::jmax (0.0f, (1.0f + wow) * 0.5f * depth + baseDelay);
            flutters[j] = juce::jmax (0.0f, 1.0f + swing * flutter);
        }

        auto* const l = left + start;
        auto* const r = right + start;

        // The follower's gate decision, one sample after the other, on |xL × 0.5 + xR × 0.5|:
        // halved before the sum, which the largest floats would overflow into an infinity
        // that holds the gate open for good; the same value otherwise.
        const auto gate = [&] (float level) noexcept
        {
            const auto nowOpen = follower.process (level) > threshold;

            if (nowOpen && ! open)
                noiseEnvelope.gateOn();
            else if (! nowOpen && open)
                noiseEnvelope.gateOff();

            open = nowOpen;
        };

        for (int j = 0; j < count;)
        {
            using Cursor = corvane::InterpolatedDelay::Cursor;

            // Four samples side by side where each reads at least four samples back (none
            // reads what another of the four writes) and neither line wraps within them.
            if (j + 4 <= count && lineL.fitsFour() && lineR.fitsFour())
            {
                const auto d = Cursor::loadFour (delays + j);
                if (Cursor::allFour (d >= 4.0f))
                {
                    const auto xL = Cursor::loadFour (l + j), xR = Cursor::loadFour (r + j);
                    const auto f = Cursor::loadFour (flutters + j);
                    Cursor::storeFour (l + j, lineL.readFour (d) * f);
                    Cursor::storeFour (r + j, lineR.readFour (d) * f);
                    lineL.writeFour (xL);
                    lineR.writeFour (xR);

                    // |x| by its sign bit cleared, as std::abs does.
                    const auto levels = (Cursor::Floats) ((Cursor::Ints) (xL * 0.5f + xR * 0.5f) & 0x7fffffff);

                    for (int q = 0; q < 4; ++q)
                    {
                        gate (levels[q]);

                        if (j + q < nextCount)
                            advancePhases (j + q);
                    }

                    j += 4;
                    continue;
                }
            }

            const auto xL = l[j];
            const auto xR = r[j];
            const auto d = delays[j];
            const auto f = flutters[j];

            l[j] = lineL.readAt (d, xL) * f;
            r[j] = lineR.readAt (d, xR) * f;
            lineL.write (xL);
            lineR.write (xR);
            gate (std::abs (xL * 0.5f + xR * 0.5f));

            if (j < nextCount)
                advancePhases (j);

            ++j;
        }
    }

    wowOscillator.phase = wowPhase;
    flutterOscillator.phase = flutterPhase;
    inputFollower = follower;
    gateOpen = open;
    lineL.storeInto (leftLine);
    lineR.storeInto (rightLine);

    if (auto* source = noiseSource.load (std::memory_order_acquire))
    {
        // Held for the block: a recording replaced meanwhile stays alive until we let go.
        const auto noise = source->getNoiseAudio();

        if (noise != nullptr && noise->getNumSamples() > 0 && noise->getNumChannels() > 0)
            addNoise (*noise, left, right, numSamples);
    }
}

void TapeEffect::addNoise (const juce::AudioBuffer<float>& noise, float* left, float* right, int numSamples) noexcept
{
    const auto length = noise.getNumSamples();
    const auto* noiseLeft = noise.getReadPointer (0);
    const auto* noiseRight = noise.getReadPointer (juce::jmin (1, noise.getNumChannels() - 1));

    // A recording replaced by a shorter one must not be read past its end.
    auto position = noisePosition >= 0 && noisePosition < length ? noisePosition : 0;
    auto gain = noiseGain;
    int i = 0;

    for (; i < numSamples && (gain.isRamping() || ! noiseEnvelope.isSettled()); ++i)
    {
        const auto g = gain.getNextValue() * noiseEnvelope.step();
        left[i] += noiseLeft[position] * g;
        right[i] += noiseRight[position] * g;

        if (++position >= length)
            position = 0;
    }

    // Neither the gain nor the envelope moves any more: every sample takes the same gain,
    // and the recording is read in runs up to its end.
    const auto g = gain.target * noiseEnvelope.level;

    while (i < numSamples)
    {
        const auto run = juce::jmin (numSamples - i, length - position);
        auto* const l = left + i;
        auto* const r = right + i;
        const auto* const nL = noiseLeft + position;
        const auto* const nR = noiseRight + position;

        for (int k = 0; k < run; ++k)
        {
            l[k] += nL[k] * g;
            r[k] += nR[k] * g;
        }

        i += run;
        position += run;

        if (position >= length)
            position = 0;
    }

    noiseGain = gain;
    noisePosition = position;
}
