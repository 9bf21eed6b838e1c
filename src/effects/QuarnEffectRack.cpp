#include "effects/QuarnEffectRack.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/dsp/FiniteSamples.h"
#include "corvane_lib/PluginState.h"

#include <algorithm>

QuarnEffectRack::QuarnEffectRack()
    : effectTable (makeEffectTable())
{
    for (int k = 0; k < numSlots; ++k)
        head.addEffect ("Slot" + juce::String (k + 1), &slots[k]);
}

QuarnEffectRack::~QuarnEffectRack() = default;

EffectRackSlot::EffectTable QuarnEffectRack::makeEffectTable()
{
    return { &multiSaturation,
             &compressor,
             &delay,
             &reverb,
             &chorus,
             &tape,
             &highcut,
             &lowcut,
             &saturator,
             &clipper,
             &multiband };
}

//==============================================================================
void QuarnEffectRack::process (float* left, float* right, int numSamples)
{
    corvane::makeFinite (left, right, numSamples);

    for (int start = 0; start < numSamples; start += maxBlockSize)
        processPiece (left + start, right + start, juce::jmin (maxBlockSize, numSamples - start));
}

namespace
{
    /** Whether every sample of both channels lies within ±silenceLevel. */
    bool isSilent (const float* left, const float* right, int numSamples) noexcept
    {
        constexpr auto level = QuarnEffectRack::silenceLevel;
        const auto l = juce::FloatVectorOperations::findMinAndMax (left, numSamples);

        if (l.getStart() < -level || l.getEnd() > level)
            return false;

        const auto r = juce::FloatVectorOperations::findMinAndMax (right, numSamples);
        return r.getStart() >= -level && r.getEnd() <= level;
    }
}

bool QuarnEffectRack::isFilterPair (const corvane::AudioComponent* first, const corvane::AudioComponent* second) const noexcept
{
    return (first == &highcut && second == &lowcut) || (first == &lowcut && second == &highcut);
}

void QuarnEffectRack::processPiece (float* left, float* right, int numSamples) noexcept
{
    // Slots that choose the same effect share its one instance. Run again on its own
    // output within a block, a feedback delay or a resonant filter multiplies its gain
    // until the bus runs away to infinity; so an instance runs once per block, at the
    // first place in the order that is on and chooses it.
    corvane::AudioComponent* stages[numSlots] {};
    int numStages = 0;

    for (int position = 0; position < head.getNumComponents() && numStages < numSlots; ++position)
    {
        int slotIndex = position;

        if (auto* order = head.order)
        {
            const juce::ScopedLock sl (order->order.getLock());

            // A stored order may be short, long or damaged: read no more than there is,
            // and never follow an entry outside the ten slots.
            if (position >= order->order.size())
                break;

            slotIndex = order->order.getUnchecked (position);
        }

        if (! juce::isPositiveAndBelow (slotIndex, numSlots))
            continue;

        auto& slot = slots[slotIndex];

        if (! slot.isOn())
            continue;

        auto* effect = slot.getRunnableEffect();

        if (effect != nullptr && std::find (stages, stages + numStages, effect) == stages + numStages)
            stages[numStages++] = effect;
    }

    int tableIndices[numSlots];

    for (int i = 0; i < numStages; ++i)
        tableIndices[i] = (int) (std::find (effectTable.begin(), effectTable.end(), stages[i]) - effectTable.begin());

    // Only the effects from the last one still running to the end of the order may skip:
    // a tail dropped below −120 dBFS must not reach an effect that could make it heard
    // again (the tape's noise gate, a compressor's detector), only the output.
    auto firstToSkip = numStages;

    while (firstToSkip > 0)
    {
        const auto tableIndex = tableIndices[firstToSkip - 1];

        if (tableIndex < numEffects)
        {
            const auto toRest = stages[firstToSkip - 1]->getSilentSamplesToRest();

            if (toRest < 0 || silentSamples[(size_t) tableIndex] < toRest)
                break;
        }

        --firstToSkip;
    }

    // A silent bus stays silent through every effect that skips; an effect that runs on
    // it is measured again. Sounding input is taken to give sounding output, unmeasured.
    enum class Bus { unmeasured, silent, sounding };
    auto bus = Bus::unmeasured;
    skipped = 0;

    for (int i = 0; i < numStages; ++i)
    {
        auto* effect = stages[i];
        const auto tableIndex = tableIndices[i];

        if (tableIndex >= numEffects)
        {
            effect->process (left, right, numSamples);     // the pass-through
            continue;
        }

        if (bus == Bus::unmeasured)
            bus = isSilent (left, right, numSamples) ? Bus::silent : Bus::sounding;

        auto& quiet = silentSamples[(size_t) tableIndex];

        if (bus == Bus::sounding)
        {
            quiet = 0;

            if (i + 1 < numStages && isFilterPair (effect, stages[i + 1]))
            {
                // Two filters in a row run in one pass, their recursions side by side.
                ResonantFilter::processPair (*static_cast<ResonantFilter*> (effect),
                                             *static_cast<ResonantFilter*> (stages[i + 1]), left, right, numSamples);
                silentSamples[(size_t) tableIndices[++i]] = 0;
                continue;
            }

            effect->process (left, right, numSamples);
            continue;
        }

        if (i >= firstToSkip && effect->skipSilence (numSamples))
        {
            skipped |= 1u << tableIndex;
            continue;
        }

        effect->process (left, right, numSamples);

        if (isSilent (left, right, numSamples))
            quiet = juce::jmin (quiet + numSamples, maxSilentSamples);
        else
        {
            quiet = 0;
            bus = Bus::sounding;
        }
    }
}

void QuarnEffectRack::updateSampleRate (double sampleRate)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    multiSaturation.setSampleRate (sampleRate);
    compressor.setSampleRate (sampleRate);
    delay.setSampleRate (sampleRate);
    reverb.setSampleRate (sampleRate);
    chorus.setSampleRate (sampleRate);
    tape.setSampleRate (sampleRate);
    highcut.setSampleRate (sampleRate);
    lowcut.setSampleRate (sampleRate);
    // Saturate is prepared once and needs no rate.
    clipper.setSampleRate (sampleRate);
    multiband.setSampleRate (sampleRate);
    compressor.updateTimeConstants();
}

void QuarnEffectRack::resetEffects()
{
    multiSaturation.reset();
    delay.clear();
    reverb.reset();
    highcut.reset();
    lowcut.reset();
    saturator.reset();
    compressor.resetLines();
    multiband.clear();
}

void QuarnEffectRack::resetAllEffects()
{
    resetEffects();
    compressor.resetAll();
    multiband.resetAll();
    chorus.reset();
    tape.reset();
}

void QuarnEffectRack::applyPendingResets() noexcept
{
    for (auto* effect : effectTable)
        effect->applyPendingReset();
}

bool QuarnEffectRack::hasPendingReset() const noexcept
{
    return std::any_of (effectTable.begin(), effectTable.end(), [] (const corvane::AudioComponent* e) { return e->isResetPending(); });
}

//==============================================================================
void QuarnEffectRacks::attachOrders (corvane::PluginState& state)
{
    const juce::String orderIds[numRacks] = { EFFECTRACK1, EFFECTRACK2, EFFECTRACK3, EFFECTRACK4 };

    for (int i = 0; i < numRacks; ++i)
        racks[i].setOrder (state.findEffectRackOrder (orderIds[i]));
}
