#pragma once

#include <juce_core/juce_core.h>

namespace corvane::fuzz
{
/** Writes a seed corpus for every fuzz target into folder/<target>/, made by the real
    instrument saving its state, a preset, its loop and patterns, and by JUCE's audio writers. */
void writeSeedCorpus (const juce::File& folder);
}
