#pragma once

#include "corvane_lib/Identifiers.h"
#include "corvane_lib/PluginState.h"
#include "corvane_lib/ZellAudioParameter.h"

#include <initializer_list>
#include <utility>

namespace corvane::test
{
/** Registers the parameters every slice voice binds to, for a state without the
    processor's table. The defaults are neutral for measuring (0 dB, instant attack, short
    release, no loop or play-to-end, the synthesiser's own output, tempo following off);
    `otherDefaults` replaces some of them by parameter ID. */
inline void addSliceVoiceParameters (PluginState& state,
                                     std::initializer_list<std::pair<juce::String, float>> otherDefaults = {})
{
    auto add = [&] (const juce::String& id, float def, float min, float max, float interval = 0.0f)
    {
        for (const auto& [otherId, value] : otherDefaults)
            if (otherId == id)
                def = value;

        state.addAudioParameter (new ZellAudioParameter (id, id, def, min, max, interval, 1.0f), false, false);
    };

    add (SLICEATTACK, 0.001f, 0.001f, 0.5f);
    add (SLICEDECAY, 0.001f, 0.001f, 0.5f);
    add (STRETCHALGORITHM, 3.0f, 0.0f, 10.0f, 1.0f);
    add (FOLLOWBPM, 0.0f, 0.0f, 1.0f, 1.0f);
    add (PLAYBACKSPEED, 1.0f, 0.0f, 2.0f, 1.0f);
    add (EFFECTRACK, 0.0f, 0.0f, 3.0f, 1.0f);
    add (PLAYBACKPITCH, 0.0f, -12.0f, 12.0f, 1.0f);
    add (FORMANTPITCH, 0.0f, -12.0f, 12.0f, 1.0f);
    add (ATTACK, 0.0f, 0.0f, 4.0f);
    add (RELEASE, 0.01f, 0.01f, 8.0f);
    add (GATE, 0.0f, 0.0f, 1.0f);
    add (LOOP, 0.0f, 0.0f, 1.0f, 1.0f);
    add (REVERSE, 0.0f, 0.0f, 1.0f, 1.0f);
    add (PRESERVEFORMANT, 1.0f, 0.0f, 1.0f, 1.0f);
    add (PLAYTILLEND, 0.0f, 0.0f, 1.0f, 1.0f);
    add (OUTPUTGAIN, 0.0f, -36.0f, 6.0f);
}
}
