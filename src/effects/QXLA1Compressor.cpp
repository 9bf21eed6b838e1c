/*
 * Runs the shared compressor core on settings that other threads hand over through atomics. A
 * setter packs its value with an arrival number into one word per setting. At the start of a
 * block, process() carries out requested resets, applies the changed settings oldest first and
 * then runs the core. Comparing the envelopes before and after that run gives atRest, which
 * skipSilence() reports.
 */
#include "effects/QXLA1Compressor.h"
#include "corvane_lib/dsp/FiniteSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

QXLA1Compressor::QXLA1Compressor()
{
    state.slope = 0.5f;
    calculateMasterGain();
    state.knee = 2.0f;
    calculateMasterGain();
    // Fixed at the end of a 2 dB knee above 0 dB; the threshold setting never moves it.
    state.kneeEnd = 1.2589254f;
    calculateMasterGain();
    state.postGain = 0.0f;
    calculateMasterGain();
    state.fixedRelease = false;
    calculateMasterGain();
    state.makeUpEnabled = false;
    calculateMasterGain();

    Compressor<float>::setSampleRate (44100.0);
    updateTimeConstants();
}

float QXLA1Compressor::slopeForChoice (float choice) noexcept
{
    // Halves go up: 0.5 gives 1 and slope 0.25, 1.5 gives 2 and slope 0.1, while 2.5 gives 3 and
    // falls through to 0.5.
    const auto n = std::floor ((double) choice + 0.000000015 + 0.5);

    if (n == 1.0)  return 0.25f;
    if (n == 2.0)  return 0.1f;
    return 0.5f;
}

void QXLA1Compressor::setRatioChoice (float choice)
{
    // Infinities pass this test, but slopeForChoice() turns them into slope 0.5.
    if (! std::isnan (choice))
        hand (ratio, choice);
}

void QXLA1Compressor::setThresholdDecibels (float decibels)
{
    if (std::isfinite (decibels))
        hand (threshold, decibels);
}

void QXLA1Compressor::setMakeUpDecibels (float decibels)
{
    if (std::isfinite (decibels))
        hand (makeUp, decibels);
}

// A later call overwrites the setting's word, so of several changes between two blocks only the
// last stored is applied, at its own place in the order.
void QXLA1Compressor::hand (Setting setting, float value) noexcept
{
    auto arrival = nextArrival.fetch_add (1, std::memory_order_relaxed);

    if (arrival == 0)   // wrapped: 0 is "never set"
        arrival = nextArrival.fetch_add (1, std::memory_order_relaxed);

    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    pending[(size_t) setting].store (((std::uint64_t) arrival << 32) | bits, std::memory_order_release);
}

void QXLA1Compressor::resetLines()
{
    resetRequested.store (true, std::memory_order_release);
}

void QXLA1Compressor::resetAll()
{
    // Stored before the line request: a block that sees that request then sees this one too, and
    // does both together.
    fullResetRequested.store (true, std::memory_order_release);
    resetLines();
}

void QXLA1Compressor::setSampleRate (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    Compressor<float>::setSampleRate (newSampleRate);
    applyPendingSettings();
    // The last block's comparison was made at the old rate, so a new block must run before silence
    // can be skipped.
    atRest = false;
}

void QXLA1Compressor::applyPendingReset() noexcept
{
    if (resetRequested.exchange (false, std::memory_order_acquire))
    {
        juce::FloatVectorOperations::clear (state.lineL, corvane::Compressor_state::maxLineLength);
        juce::FloatVectorOperations::clear (state.lineR, corvane::Compressor_state::maxLineLength);
        state.writePosition = state.readPosition = 0;
    }

    if (fullResetRequested.exchange (false, std::memory_order_acquire))
    {
        state.detectorAverage = 0.0f;
        state.compressorGain = 1.0f;
        state.largestAttackDifference = -1.0f;
        atRest = false;
    }
}

bool QXLA1Compressor::isResetPending() const noexcept
{
    return resetRequested.load (std::memory_order_acquire) || fullResetRequested.load (std::memory_order_acquire);
}

void QXLA1Compressor::applyPendingSettings() noexcept
{
    applyPendingReset();

    struct Arrived { Setting setting; std::uint32_t arrival; float value; };
    std::array<Arrived, numSettings> arrived;
    int count = 0;

    for (int s = 0; s < numSettings; ++s)
    {
        const auto word = pending[(size_t) s].load (std::memory_order_acquire);
        const auto arrival = (std::uint32_t) (word >> 32);

        // Arrival numbers are compared, not values: sending the same threshold again after a ratio
        // change still refits the knee to the new slope.
        if (arrival != 0 && arrival != appliedArrival[(size_t) s])
        {
            const auto bits = (std::uint32_t) word;
            float value;
            std::memcpy (&value, &bits, sizeof (value));
            arrived[(size_t) count++] = { (Setting) s, arrival, value };
        }
    }

    // Oldest first; the difference keeps the order across the counter's wrap.
    std::sort (arrived.begin(), arrived.begin() + count,
               [] (const Arrived& a, const Arrived& b) { return (std::int32_t) (a.arrival - b.arrival) < 0; });

    // With threshold then ratio choice 1, the knee keeps the fit to the old slope; in the reverse
    // order it is fitted to 0.25.
    for (int k = 0; k < count; ++k)
    {
        apply (arrived[(size_t) k].setting, arrived[(size_t) k].value);
        appliedArrival[(size_t) arrived[(size_t) k].setting] = arrived[(size_t) k].arrival;
    }
}

void QXLA1Compressor::apply (Setting setting, float value) noexcept
{
    switch (setting)
    {
        case ratio:
            // The slope alone: the knee keeps the fit of the last threshold or make-up change.
            state.slope = slopeForChoice (value);
            break;

        case threshold:
            state.threshold = value;
            // Decibels to amplitude: -20 dB gives 0.1.
            state.linearThreshold = (float) std::pow (10.0, (double) value / 20.0);
            calculateMasterGain();
            break;

        case makeUp:
            state.postGain = value;
            calculateMasterGain();
            break;

        case numSettings:
            break;
    }
}

void QXLA1Compressor::process (float* left, float* right, int numSamples)
{
    corvane::makeFinite (left, right, numSamples);
    applyPendingSettings();
    // Taken after the pending settings, so that a reset carried out there does not count as
    // movement within this block.
    const auto before = corvane::CompressorEnvelope::of (state);
    Compressor<float>::process (left, right, numSamples);
    atRest = corvane::CompressorEnvelope::of (state) == before;
}

bool QXLA1Compressor::skipSilence (int) noexcept
{
    // At rest on silence, the envelopes stay whatever the threshold, ratio or make-up.
    applyPendingSettings();
    // A full reset picked up just above has cleared atRest, so the next block is processed.
    return atRest;
}
