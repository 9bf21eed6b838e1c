#include "engine/Note.h"

#include <cmath>

namespace
{
bool startsWithInteger (const juce::String& field)
{
    auto t = field.trimStart();

    if (t.startsWithChar ('-') || t.startsWithChar ('+'))
        t = t.substring (1);

    return juce::CharacterFunctions::isDigit (t[0]);
}

float readFloat (const juce::String& field, float fallback, float lowest, float highest)
{
    const auto value = field.getDoubleValue();

    if (! std::isfinite (value))
        return fallback;

    return (float) juce::jlimit ((double) lowest, (double) highest, value);
}

// Bounded like the key: the counter that new notes count on from is raised to every id
// read, and an id near its limit made the next note's id overflow.
juce::int64 readId (const juce::String& field)
{
    const auto magnitude = field.getDoubleValue();     // any number of digits, never wrapped

    if (magnitude >= (double) Note::maximumId)
        return Note::maximumId;

    if (magnitude <= (double) -Note::maximumId)
        return -Note::maximumId;

    return field.getLargeIntValue();
}
}

juce::String Note::toString() const
{
    juce::StringArray fields;
    fields.add (juce::String (note));
    fields.add (juce::String (start, 8));
    fields.add (juce::String (length, 8));
    fields.add (juce::String (velocity, 8));
    fields.add (juce::String (pan, 8));
    fields.add (reverse ? "1" : "0");
    fields.add (glide ? "1" : "0");
    fields.add (juce::String (id));
    return fields.joinIntoString (",");
}

std::optional<Note> Note::fromString (const juce::String& text)
{
    juce::StringArray fields;
    fields.addTokens (text, ",", "");

    if (fields.isEmpty() || ! startsWithInteger (fields[0]))
        return std::nullopt;

    Note n;
    const auto count = fields.size();

    // Read as a double so that any number of digits is safe, then bounded: the players
    // add offsets to it on the audio thread.
    const auto key = fields[0].getDoubleValue();
    n.note = std::isfinite (key) ? (int) juce::jlimit ((double) lowestKey, (double) highestKey, key) : 0;

    if (count > 1)  n.start    = readFloat (fields[1], 0.0f, 0.0f, maximumBeats);
    if (count > 2)  n.length   = readFloat (fields[2], 0.0f, 0.0f, maximumBeats - n.start);
    if (count > 3)  n.velocity = readFloat (fields[3], 0.75f, 0.0f, 1.0f);
    if (count > 4)  n.pan      = readFloat (fields[4], 0.5f, 0.0f, 1.0f);
    if (count > 5)  n.reverse  = fields[5].getIntValue() != 0;
    if (count > 6)  n.glide    = fields[6].getIntValue() != 0;
    if (count > 7)  n.id       = readId (fields[7]);

    return n;
}

bool Note::operator== (const Note& o) const noexcept
{
    return note == o.note && start == o.start && length == o.length && velocity == o.velocity
        && pan == o.pan && reverse == o.reverse && glide == o.glide && id == o.id;
}
