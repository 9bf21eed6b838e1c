/*
 * Reads numbers, units and list entries from typed text and writes numbers back as text, in small
 * functions that keep no state.
 */
#include "corvane_lib/ValueText.h"
#include <cmath>

namespace corvane::ValueText
{
std::optional<double> leadingNumber (const juce::String& text)
{
    auto t = text.trimStart();
    auto p = t.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    // Checked first because getDoubleValue() gives 0 for text without a number; "-.5" passes, "-"
    // and "abc" do not.
    if (! (juce::CharacterFunctions::isDigit (*p) || (*p == '.' && juce::CharacterFunctions::isDigit (p[1]))))
        return std::nullopt;

    const double value = t.getDoubleValue();

    if (! std::isfinite (value))
        return std::nullopt;

    return value;
}

bool hasUnit (const juce::String& text, const juce::String& unit)
{
    return text.trim().endsWithIgnoreCase (unit);
}

bool names (const juce::String& text, const juce::String& entry)
{
    return text.trim().equalsIgnoreCase (entry.trim());
}

int indexOf (const juce::StringArray& entries, const juce::String& text)
{
    for (int i = 0; i < entries.size(); ++i)
        if (names (text, entries[i]))
            return i;

    return -1;
}

juce::String fixed (double value, int decimals)
{
    const double scale = std::pow (10.0, decimals);

    // At 2 decimals -0.004 scales to 0.4 and becomes 0, while -0.006 scales to 0.6 and stays.
    if (std::abs (value) * scale < 0.5)
        value = 0.0;

    return juce::String (value, decimals);
}
}
