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

void QuarnEffectRack::processPiece (float* left, float* right, int numSamples) noexcept
{
    // Slots that choose the same effect share its one instance. Run again on its own
    // output within a block, a feedback delay or a resonant filter multiplies its gain
    // until the bus runs away to infinity; so an instance runs once per block, at the
    // first place in the order that is on and chooses it.
    const corvane::AudioComponent* ran[numSlots] {};
    int numRan = 0;

    for (int position = 0; position < head.getNumComponents() && numRan < numSlots; ++position)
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

        if (effect == nullptr || std::find (ran, ran + numRan, effect) != ran + numRan)
            continue;

        ran[numRan++] = effect;
        effect->process (left, right, numSamples);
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

//==============================================================================
void QuarnEffectRacks::attachOrders (corvane::PluginState& state)
{
    const juce::String orderIds[numRacks] = { EFFECTRACK1, EFFECTRACK2, EFFECTRACK3, EFFECTRACK4 };

    for (int i = 0; i < numRacks; ++i)
        racks[i].setOrder (state.findEffectRackOrder (orderIds[i]));
}
