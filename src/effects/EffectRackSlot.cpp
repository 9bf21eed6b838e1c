#include "effects/EffectRackSlot.h"
#include "effects/CorvaneDelay.h"
#include "effects/DuvoZE1Reverb.h"

#include <cmath>

EffectRackSlot::EffectRackSlot (const EffectTable& rackEffects, CorvaneDelay& rackDelay, DuvoZE1Reverb& rackReverb)
    : effects (rackEffects), delay (rackDelay), reverb (rackReverb)
{
    enabled = false;
}

EffectRackSlot::~EffectRackSlot() = default;

int EffectRackSlot::tableIndexForValue (float value) noexcept
{
    // The list order differs from the rack's table order only for the last three:
    // list value 10 is the clipper (table 9), 11 the saturator (table 8).
    constexpr int tableIndexOfListValue[] = { -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 10 };

    if (! std::isfinite (value))
        return -1;

    // Halves go up; the tiny offset keeps a value a rounding error below a half from
    // going down.
    const auto v = std::floor ((double) value + 0.000000015 + 0.5);

    if (v < 0.0 || v > 12.0)
        return -1;

    return tableIndexOfListValue[(int) v];
}

void EffectRackSlot::selectEffect (float value)
{
    const auto index = tableIndexForValue (value);

    ready.store (false, std::memory_order_release);

    corvane::AudioComponent* chosen = &passThrough;

    if (index >= 0)
    {
        chosen = effects[(size_t) index];

        // Both only raise a request that the effect itself carries out before its next
        // block, so that no earlier material is heard and nothing is zeroed here.
        if (chosen == &delay)
        {
            delay.clear();

            if (isOn())
                delay.useLines();
        }
        else if (chosen == &reverb)
            reverb.reset();
    }

    current.store (chosen, std::memory_order_release);
    ready.store (true, std::memory_order_release);
}

void EffectRackSlot::setOn (bool shouldBeOn) noexcept
{
    enabled.store (shouldBeOn, std::memory_order_relaxed);

    // A delay that stays switched off never writes its lines.
    if (shouldBeOn && current.load (std::memory_order_acquire) == &delay)
        delay.useLines();
}

void EffectRackSlot::process (float* left, float* right, int numSamples)
{
    if (auto* effect = getRunnableEffect())
        effect->process (left, right, numSamples);
}
