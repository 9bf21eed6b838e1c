#pragma once

#include <juce_core/juce_core.h>

namespace corvane { class PluginState; }

/** The 75 host parameters every effect rack has, and the string parameter naming its
    tape noise sample, registered under the rack's prefix ("M", "FX1", "FX2", "FX3").

    Each identifier is the prefix plus a suffix of Identifiers.h and each display name
    the prefix plus a text that starts with a blank. Registration order is the host's
    parameter order, and presets store the values under these identifiers, so neither
    the order nor any identifier may change.

    Threads: message thread, while the processor is being built.
*/
struct RackParameterTable
{
    static constexpr int numParameters = 75;

    /** The twelve choices of a slot's effect parameter, in value order from 1. */
    static juce::StringArray createEffectList();

    /** Creates one rack's parameters and registers them with the state, which (through
        the processor's host parameter list) owns them from then on. */
    static void createEffectParameters (corvane::PluginState& state, const juce::String& prefix,
                                        juce::StringArray& effectList);
};
