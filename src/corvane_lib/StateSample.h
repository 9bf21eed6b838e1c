#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

namespace corvane
{
/** What the state registry needs of a sample to save and restore it with the state.
    The instrument's samples implement it; the registry stays free of audio code. */
class StateSample
{
public:
    virtual ~StateSample() = default;

    /** The tag of the sample's element in the state. */
    virtual juce::String getStateName() const = 0;
    virtual bool hasAudioToSave() const = 0;
    /** The sample is saved in a file beside the preset instead of inside it. */
    virtual bool isStoredInSideFile() const = 0;

    /** The sample's element with its audio embedded; none without audio. */
    virtual std::unique_ptr<juce::XmlElement> createStateXml() const = 0;
    /** Any thread, before a state is applied: does the slow part of restoring from this
        element (decoding its audio) into a new buffer, so that restoreFromStateXml, given
        the same element next, only swaps the result in. shouldStop (when given) ends the
        decoding early; nothing is prepared then. */
    virtual void prepareFromStateXml (const juce::XmlElement&, const std::function<bool()>& shouldStop = {}) { juce::ignoreUnused (shouldStop); }
    /** Forgets what prepareFromStateXml decoded from this element (if it still holds it):
        the element is going away unapplied. */
    virtual void dropPrepared (const juce::XmlElement&) {}
    /** Restores the sample from its element (slices included), telling its listeners. */
    virtual void restoreFromStateXml (const juce::XmlElement&) = 0;
    /** Restores the sample from a side file, in the background, slices included. */
    virtual void restoreFromSideFile (const juce::File&) = 0;
    /** Drops the audio: the loaded state has none for this sample. */
    virtual void clearForState() = 0;

    /** The element saved for a sample without audio ("Length" 0 and no audio), so that a
        preset saved without its loop empties the loop when it loads. */
    static std::unique_ptr<juce::XmlElement> createEmptyElement (const juce::String& name)
    {
        auto xml = std::make_unique<juce::XmlElement> (juce::XmlElement::isValidXmlName (name) ? name : juce::String ("Sample"));
        xml->setAttribute ("Length", 0);
        return xml;
    }

    /** True for an element written by createEmptyElement; an element that lost its audio
        some other way is damaged, not empty. */
    static bool isEmptyElement (const juce::XmlElement& xml)
    {
        return ! xml.hasAttribute ("AudioBuffer") && xml.getStringAttribute ("Length") == "0";
    }
};
}
