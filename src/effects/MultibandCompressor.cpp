#include "effects/MultibandCompressor.h"

#include <cmath>

//==============================================================================
void LinkwitzRileyCrossover::setSampleRate (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    updateCoefficients();
}

void LinkwitzRileyCrossover::setFrequency (double newFrequency) noexcept
{
    frequency = newFrequency;
    updateCoefficients();
}

void LinkwitzRileyCrossover::clear() noexcept
{
    x1 = x2 = x3 = x4 = 0.0;
    l1 = l2 = l3 = l4 = 0.0;
    h1 = h2 = h3 = h4 = 0.0;
}

void LinkwitzRileyCrossover::updateCoefficients() noexcept
{
    // A crossover at or above Nyquist has no pre-warped frequency: keep it just below.
    const auto fc = juce::jlimit (1.0, 0.49 * sampleRate, frequency);
    const auto pi = juce::MathConstants<double>::pi;
    const auto wc = 2.0 * pi * fc;
    const auto wc2 = wc * wc;
    const auto wc4 = wc2 * wc2;
    const auto k = wc / std::tan (pi * fc / sampleRate);
    const auto k2 = k * k;
    const auto k4 = k2 * k2;
    const auto s1 = std::sqrt (2.0) * wc2 * wc * k;
    const auto s2 = std::sqrt (2.0) * wc * k2 * k;
    const auto a = 4.0 * wc2 * k2 + 2.0 * s1 + k4 + 2.0 * s2 + wc4;

    b[0] = 4.0 * (wc4 + s1 - k4 - s2) / a;
    b[1] = (6.0 * wc4 - 8.0 * wc2 * k2 + 6.0 * k4) / a;
    b[2] = 4.0 * (wc4 - s1 + s2 - k4) / a;
    b[3] = (k4 - 2.0 * s1 + wc4 - 2.0 * s2 + 4.0 * wc2 * k2) / a;

    const double pattern[5] = { 1.0, 4.0, 6.0, 4.0, 1.0 };

    for (int i = 0; i < 5; ++i)
    {
        lowA[i] = wc4 / a * pattern[i];
        highA[i] = k4 / a * pattern[i] * (i % 2 == 1 ? -1.0 : 1.0);
    }
}

//==============================================================================
MultibandCompressor::MultibandCompressor()
{
    enabled = true;

    for (auto& c : compressors)
    {
        auto& s = c.state;
        s.slope = 0.5f;
        s.knee = 2.0f;
        // The knee end stays where a 0 dB threshold puts it: a lower threshold widens the
        // soft knee up to this level, as in the QX-LA1.
        s.kneeEnd = (float) std::pow (10.0, 2.0 / 20.0);
        s.postGain = 0.0f;
        s.fixedRelease = true;
        s.makeUpEnabled = false;
        c.calculateMasterGain();
    }

    lowLeft.frequency = lowRight.frequency = lowCrossover;
    highLeft.frequency = highRight.frequency = highCrossover;
    setSampleRate (sampleRate);
}

void MultibandCompressor::setSampleRate (double newSampleRate)
{
    corvane::AudioComponent::setSampleRate (newSampleRate);

    for (size_t b = 0; b < numBands; ++b)
    {
        gains[b].setCurrentAndTarget (bands[b].gainTarget.load (std::memory_order_relaxed));
        gains[b].setLength (newSampleRate, 0.02);
    }

    for (auto* x : { &lowLeft, &lowRight })
    {
        x->frequency = lowCrossover;
        x->setSampleRate (newSampleRate);
    }

    for (auto* x : { &highLeft, &highRight })
    {
        x->frequency = highCrossover;
        x->setSampleRate (newSampleRate);
    }

    for (auto& c : compressors)
    {
        c.setSampleRate (newSampleRate);
        c.updateTimeConstants();
    }
}

void MultibandCompressor::setBandGain (Band band, float decibels) noexcept
{
    bands[(size_t) band].gainTarget.store ((float) std::pow (10.0, decibels / 20.0), std::memory_order_relaxed);
}

void MultibandCompressor::setBandThreshold (Band band, float decibels) noexcept
{
    bands[(size_t) band].threshold.store (decibels, std::memory_order_relaxed);
}

void MultibandCompressor::clearNow() noexcept
{
    for (auto& c : compressors)
    {
        auto& s = c.state;
        juce::FloatVectorOperations::clear (s.lineL, corvane::Compressor_state::maxLineLength);
        juce::FloatVectorOperations::clear (s.lineR, corvane::Compressor_state::maxLineLength);
        s.writePosition = 0;
        s.readPosition = 0;
    }

    for (auto* x : { &lowLeft, &lowRight, &highLeft, &highRight })
        x->clear();

    for (auto& buffer : bandBuffers)
        buffer.fill (0.0f);
}

void MultibandCompressor::applySettings() noexcept
{
    for (size_t b = 0; b < numBands; ++b)
    {
        auto& band = bands[b];
        gains[b].setTarget (band.gainTarget.load (std::memory_order_relaxed));

        const auto threshold = band.threshold.load (std::memory_order_relaxed);

        if (threshold != band.appliedThreshold)
        {
            // The compressor's settings are the audio thread's own; the knee fit is short.
            auto& s = compressors[b].state;
            s.threshold = threshold;
            s.linearThreshold = (float) std::pow (10.0, threshold / 20.0);
            compressors[b].calculateMasterGain();
            band.appliedThreshold = threshold;
        }
    }
}

void MultibandCompressor::process (float* left, float* right, int numSamples)
{
    if (clearRequested.exchange (false))
        clearNow();

    applySettings();

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

void MultibandCompressor::processChunk (float* left, float* right, int numSamples) noexcept
{
    auto* lowL = bandBuffers[0].data();
    auto* midL = bandBuffers[1].data();
    auto* highL = bandBuffers[2].data();
    auto* lowR = bandBuffers[3].data();
    auto* midR = bandBuffers[4].data();
    auto* highR = bandBuffers[5].data();

    for (int i = 0; i < numSamples; ++i)
    {
        float upper;
        lowLeft.process (left[i], lowL[i], upper);
        highLeft.process (upper, midL[i], highL[i]);
        lowRight.process (right[i], lowR[i], upper);
        highRight.process (upper, midR[i], highR[i]);
    }

    compressors[low].process (lowL, lowR, numSamples);
    compressors[mid].process (midL, midR, numSamples);
    compressors[high].process (highL, highR, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gL = gains[low].getNextValue();
        const auto gM = gains[mid].getNextValue();
        const auto gH = gains[high].getNextValue();
        left[i] = highL[i] * gH + lowL[i] * gL + midL[i] * gM;
        right[i] = highR[i] * gH + lowR[i] * gL + midR[i] * gM;
    }
}
