#include <gtest/gtest.h>
#include "corvane_lib/XmlText.h"
#include "corvane_lib/ZellAudioProcessor.h"

using namespace corvane;

namespace
{
juce::String writtenByUs (const juce::XmlElement& element)
{
    juce::MemoryOutputStream out;
    writeSingleLineXml (element, out);
    return out.toUTF8();
}

juce::String writtenByFramework (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().singleLine());
}

/** Every character below 128 but 0, a few beyond it in each UTF-8 length, and the
    characters that are escaped by name. */
juce::String everyKindOfCharacter()
{
    juce::String text;

    for (juce::juce_wchar c = 1; c < 128; ++c)
        text += juce::String::charToString (c);

    return text + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9 \xc2\xa0 end&<>\"'"));
}
}

// Saved sessions and presets hold these bytes: the host compares states by them, and a
// session saved again must be the same file.
TEST (XmlText, WritesTheFrameworksSingleLineFormByteForByte)
{
    const auto tricky = everyKindOfCharacter();

    juce::XmlElement empty ("PluginState");

    juce::XmlElement attributes ("PluginState");
    attributes.setAttribute ("preset", tricky);
    attributes.setAttribute ("PresetVersion", 1);
    attributes.setAttribute ("gain", 0.123456789);
    attributes.setAttribute ("empty", juce::String());
    attributes.setAttribute ("lines", "one\ntwo\r\nthree\ttab");

    juce::XmlElement nested ("PluginState");
    nested.setAttribute ("bank", "Factory");
    auto* sample = nested.createNewChildElement ("Sample");
    sample->setAttribute ("FileName", tricky);
    sample->setAttribute ("AudioBuffer", juce::MemoryBlock ("\x01\x02\xff\x80 audio bytes", 17).toBase64Encoding());
    nested.createNewChildElement ("SeqPreset");
    auto* pattern = nested.createNewChildElement ("SliceSeq");
    pattern->createNewChildElement ("Inner")->setAttribute ("x", "<&>");
    pattern->addTextElement ("text " + tricky);

    juce::XmlElement textOnly ("Notes");
    textOnly.addTextElement ("a\nb & c < d\r\n" + tricky);

    for (const auto* element : { &empty, &attributes, &nested, &textOnly })
    {
        SCOPED_TRACE (element->getTagName().toStdString());
        EXPECT_EQ (writtenByUs (*element), writtenByFramework (*element));
    }

    // The host's blob around it is the framework's binary XML layout.
    juce::MemoryBlock ours, framework;
    ZellAudioProcessor::writeHostState (nested, ours);
    juce::AudioProcessor::copyXmlToBinary (nested, framework);
    EXPECT_EQ (ours, framework);

    // Whatever the block held before is replaced.
    ours.fillWith (7);
    ours.setSize (ours.getSize() * 3, false);
    ZellAudioProcessor::writeHostState (nested, ours);
    EXPECT_EQ (ours, framework);
}
