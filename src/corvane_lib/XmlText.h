#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
/** Writes an element in the framework's single-line form (juce::XmlElement::writeTo with
    TextFormat().singleLine(), the standard declaration first), byte for byte as the
    framework writes it, but a run of characters at a time instead of one: a state embeds
    megabytes of audio text, which the framework's writer passes to the stream character by
    character. The host's state blob and every saved session depend on these bytes.

    Any thread; reads the element only.
*/
void writeSingleLineXml (const juce::XmlElement&, juce::MemoryOutputStream&);
}
