#pragma once

#include <juce_core/juce_core.h>
#include <optional>

namespace corvane
{
/** Reading values back from the texts the parameters write, and typed by people or
    hosts: a number, perhaps with its unit, or the name of a list entry. */
namespace ValueText
{
    /** The number the text starts with (after blanks; an optional sign; digits with an
        optional point and exponent), or none when it starts with no number. */
    std::optional<double> leadingNumber (const juce::String& text);

    /** True when the text, trimmed, ends with the unit (any letter case, blanks allowed
        between the number and the unit). */
    bool hasUnit (const juce::String& text, const juce::String& unit);

    /** True when the text names the entry: equal when both are trimmed, any letter case. */
    bool names (const juce::String& text, const juce::String& entry);

    /** The position of the entry that the text names, or -1. */
    int indexOf (const juce::StringArray& entries, const juce::String& text);

    /** The value with a fixed number of decimals; a value that rounds to zero reads as
        plain zero, never "-0.00". */
    juce::String fixed (double value, int decimals);
}
}
