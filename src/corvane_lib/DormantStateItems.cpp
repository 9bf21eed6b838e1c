/*
 * Turns the saved but unplayed parts of a state into XML attributes and child elements, and back.
 * DormantStateItems walks the items it owns and gathers their output, while small helpers turn
 * number lists into comma-joined text and samples into Base64. Reading fills items that already
 * exist, matched by name, id or row position, so envelopes, wavetables, float arrays and matrix
 * rows must be set up before a state is read. Steps, envelope lists and wavetable samples take
 * their length from the saved data; float arrays keep theirs.
 */
#include "corvane_lib/DormantStateItems.h"

namespace corvane
{
// The result still belongs to `parent`, so callers must not delete it. Null means there is no such
// child, which the read methods take as nothing to restore.
juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, const juce::String& tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}

namespace
{
    // Empty text gives no tokens, so an empty list comes back empty and not as a single zero.
    juce::StringArray splitAtCommas (const juce::String& text)
    {
        juce::StringArray tokens;

        if (text.isNotEmpty())
            tokens.addTokens (text, ",", "");

        return tokens;
    }

    template <typename T>
    juce::String joinNumbers (const juce::Array<T>& values)
    {
        juce::StringArray texts;

        for (auto v : values)
            texts.add (juce::String (v));

        return texts.joinIntoString (",");
    }

    juce::Array<float> readFloats (const juce::String& text)
    {
        juce::Array<float> values;

        for (auto& t : splitAtCommas (text))
            values.add (t.getFloatValue());

        return values;
    }

    // Encodes the floats' raw bytes as they lie in memory, so no precision is lost: four samples
    // make 16 bytes.
    juce::String floatsToBase64 (const juce::Array<float>& samples)
    {
        return juce::Base64::toBase64 (samples.begin(), (size_t) samples.size() * sizeof (float));
    }

    // Text that fails to decode gives an empty array. The integer division drops trailing bytes
    // too few for a float: 10 bytes give two samples.
    juce::Array<float> floatsFromBase64 (const juce::String& text)
    {
        juce::MemoryOutputStream bytes;
        juce::Array<float> samples;

        if (juce::Base64::convertFromBase64 (bytes, text))
            samples.addArray ((const float*) bytes.getData(), (int) (bytes.getDataSize() / sizeof (float)));

        return samples;
    }
}

//==============================================================================
void SequencerSteps::addStep (int first, int second, float amount, bool flag)
{
    // readXml() calls this with the lock already held, which works because juce::CriticalSection
    // is re-entrant.
    const juce::ScopedLock sl (lock);
    auto* step = steps.add (new SequencerStep());
    step->first = first;
    step->second = second;
    step->amount = amount;
    step->flag = flag;
}

std::unique_ptr<juce::XmlElement> SequencerSteps::createXml()
{
    // A state read as version 1 is written back as version 2, because the loop below writes four
    // tokens per step and readXml() picks its group size by this number.
    version = 2;
    juce::StringArray tokens;

    {
        const juce::ScopedLock sl (lock);

        for (auto* s : steps)
        {
            // A step of 1, 2, 0.5 and true becomes "1,2,0.50000,1"; `fixed` is not saved.
            tokens.add (juce::String (s->first));
            tokens.add (juce::String (s->second));
            tokens.add (juce::String (s->amount, 5));
            tokens.add (s->flag ? "1" : "0");
        }
    }

    auto xml = std::make_unique<juce::XmlElement> ("SeqPreset");
    xml->setAttribute ("Version", version);
    xml->setAttribute ("Seq", tokens.joinIntoString (","));
    xml->setAttribute ("Speed", speed);
    xml->setAttribute ("Steps", numSteps);
    xml->setAttribute ("ArpMode", arpMode);
    xml->setAttribute ("Name", name);
    xml->setAttribute ("Human", human ? 1 : 0);
    return xml;
}

void SequencerSteps::readXml (const juce::XmlElement& xml)
{
    // An element without a version counts as version 1.
    version = xml.getIntAttribute ("Version", 1);

    {
        const juce::ScopedLock sl (lock);
        steps.clear();

        const auto tokens = splitAtCommas (xml.getStringAttribute ("Seq"));
        // Groups of three have no flag, which then becomes false. An incomplete group at the end
        // is dropped: nine tokens in version 2 make two steps.
        const int group = version == 2 ? 4 : 3;

        for (int i = 0; i + group <= tokens.size(); i += group)
            addStep (tokens[i].getIntValue(), tokens[i + 1].getIntValue(), tokens[i + 2].getFloatValue(),
                     group == 4 && tokens[i + 3].getIntValue() != 0);
    }

    speed = xml.getDoubleAttribute ("Speed", speed);
    numSteps = xml.getIntAttribute ("Steps", numSteps);
    arpMode = xml.getIntAttribute ("ArpMode", arpMode);
    name = xml.getStringAttribute ("Name", name);
    human = xml.getBoolAttribute ("Human", human);
    // Called after the lock above is released and the fields are set, so listeners find the whole
    // preset in place.
    listeners.call ([] (Listener& l) { l.stepsLoaded(); });
}

//==============================================================================
juce::String FloatArrayParameter::getAsString() const
{
    juce::StringArray texts;

    // Without asDecimals the values are saved as whole hundredths, cut toward zero: 0.257 becomes
    // "25" and reads back as 0.25.
    for (auto v : values)
        texts.add (asDecimals ? juce::String (v) : juce::String ((int) (v * 100.0f)));

    return texts.joinIntoString (",");
}

void FloatArrayParameter::setFromString (const juce::String& text)
{
    if (text.isEmpty())
        return;

    const auto tokens = splitAtCommas (text);

    // The array keeps its length. Read as hundredths, "10,20" sets the first two of four values to
    // 0.1 and 0.2 and leaves the other two alone.
    for (int i = 0; i < juce::jmin (tokens.size(), values.size()); ++i)
        values.set (i, asDecimals ? tokens[i].getFloatValue() : (float) tokens[i].getIntValue() / 100.0f);

    // Sent even when the new values equal the old ones.
    listeners.call ([this] (Listener& l) { l.floatArrayChanged (*this); });
}

//==============================================================================
std::unique_ptr<juce::XmlElement> EnvelopeStages::createXml() const
{
    // The name serves as the tag by which readEnvelopes() finds the element again, so it must be
    // valid as an XML tag.
    auto xml = std::make_unique<juce::XmlElement> (name);
    xml->setAttribute ("LoopStart", loopStart);
    xml->setAttribute ("LoopEnd", loopEnd);
    xml->setAttribute ("SustainOn", sustainOn ? 1 : 0);
    xml->setAttribute ("Polarity", polarity);
    xml->setAttribute ("Mode", mode);
    xml->setAttribute ("Grid", grid);
    xml->setAttribute ("Trigger", trigger);
    xml->setAttribute ("PresetName", presetName);
    xml->setAttribute ("times", joinNumbers (times));
    xml->setAttribute ("amps", joinNumbers (amps));
    xml->setAttribute ("curves", joinNumbers (curves));
    xml->setAttribute ("curveTypes", joinNumbers (curveTypes));
    xml->setAttribute ("Source", source);
    return xml;
}

// Replaces everything except the name. Unlike in SequencerSteps, a missing attribute does not keep
// the old value but reads as zero, false or empty.
void EnvelopeStages::readXml (const juce::XmlElement& xml)
{
    loopStart = xml.getIntAttribute ("LoopStart");
    loopEnd = xml.getIntAttribute ("LoopEnd");
    sustainOn = xml.getIntAttribute ("SustainOn") != 0;
    polarity = xml.getIntAttribute ("Polarity");
    mode = xml.getIntAttribute ("Mode");
    grid = xml.getIntAttribute ("Grid");
    trigger = xml.getIntAttribute ("Trigger");
    presetName = xml.getStringAttribute ("PresetName");
    times = readFloats (xml.getStringAttribute ("times"));
    amps = readFloats (xml.getStringAttribute ("amps"));
    curves = readFloats (xml.getStringAttribute ("curves"));
    curveTypes.clear();

    for (auto& t : splitAtCommas (xml.getStringAttribute ("curveTypes")))
        curveTypes.add (t.getIntValue());

    source = xml.getIntAttribute ("Source");
}

//==============================================================================
std::unique_ptr<juce::XmlElement> ModulationMatrixState::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("Matrix");
    const juce::ScopedLock sl (lock);

    for (int i = 0; i < rows.size(); ++i)
    {
        const auto& r = rows.getReference (i);
        // The position in the array, not r.index, forms the prefix, as in "Row0source", so rows
        // must be in the same order when read.
        const auto prefix = "Row" + juce::String (i);
        xml->setAttribute (prefix + "source", r.source);
        xml->setAttribute (prefix + "sourceName", r.sourceName);
        xml->setAttribute (prefix + "dest", r.destination);
        xml->setAttribute (prefix + "destName", r.destinationName);
        xml->setAttribute (prefix + "enabled", r.enabled ? 1 : 0);
        xml->setAttribute (prefix + "modAmt", r.amount);
        xml->setAttribute (prefix + "index", r.index);
    }

    return xml;
}

void ModulationMatrixState::readXml (const juce::XmlElement& xml)
{
    const juce::ScopedLock sl (lock);

    // Only existing rows are read: with 8 rows, a saved "Row8" is ignored. Each current value is
    // passed as the default, so a missing attribute leaves it unchanged.
    for (int i = 0; i < rows.size(); ++i)
    {
        auto& r = rows.getReference (i);
        const auto prefix = "Row" + juce::String (i);
        r.source = xml.getIntAttribute (prefix + "source", r.source);
        r.sourceName = xml.getStringAttribute (prefix + "sourceName", r.sourceName);
        r.destination = xml.getIntAttribute (prefix + "dest", r.destination);
        r.destinationName = xml.getStringAttribute (prefix + "destName", r.destinationName);
        r.enabled = xml.getIntAttribute (prefix + "enabled", r.enabled ? 1 : 0) != 0;
        r.amount = (float) xml.getDoubleAttribute (prefix + "modAmt", r.amount);
        r.index = xml.getIntAttribute (prefix + "index", r.index);
    }
}

//==============================================================================
void DormantStateItems::writeEnvelopes (juce::XmlElement& state) const
{
    // release() hands the new element to `state`, which then deletes it.
    for (auto* e : envelopeStages)
        state.addChildElement (e->createXml().release());
}

void DormantStateItems::writeWavetablesMatrixAndSteps (juce::XmlElement& state)
{
    for (auto* w : wavetables)
    {
        if (w->asAttribute)
        {
            state.setAttribute (w->name, floatsToBase64 (w->samples));
        }
        else
        {
            auto* child = state.createNewChildElement (w->name);
            // The size is not used on reading; the sample count follows from the decoded bytes.
            child->setAttribute ("size", w->samples.size());
            child->setAttribute ("name", w->name);
            child->setAttribute ("wavetable", floatsToBase64 (w->samples));
        }
    }

    if (matrix != nullptr)
        state.addChildElement (matrix->createXml().release());

    // Written even when there are no steps, whereas the matrix appears only if one exists.
    state.addChildElement (sequencerSteps.createXml().release());
}

void DormantStateItems::writeFloatArrays (juce::XmlElement& state) const
{
    for (auto* a : floatArrays)
        state.setAttribute (a->id, a->getAsString());

    for (auto* g : floatArrayGroups)
    {
        auto* child = state.createNewChildElement (g->name);
        child->setAttribute ("size", g->size);

        for (auto* a : g->arrays)
            child->setAttribute (a->id, a->getAsString());
    }
}

void DormantStateItems::readEnvelopes (const juce::XmlElement& state)
{
    // An envelope without a matching child keeps its present shape.
    for (auto* e : envelopeStages)
        if (auto* child = findChildIgnoringCase (state, e->name))
            e->readXml (*child);
}

void DormantStateItems::readMatrix (const juce::XmlElement& state)
{
    // Without a matrix object, a saved "Matrix" child is ignored.
    if (matrix != nullptr)
        if (auto* child = findChildIgnoringCase (state, "Matrix"))
            matrix->readXml (*child);
}

void DormantStateItems::readSteps (const juce::XmlElement& state)
{
    // If the child is missing, the steps stay as they are and stepsLoaded() is not called.
    if (auto* child = findChildIgnoringCase (state, "SeqPreset"))
        sequencerSteps.readXml (*child);
}

void DormantStateItems::readWavetablesAndFloatArrays (const juce::XmlElement& state)
{
    // The two forms differ when the data is missing: an absent attribute reads as empty text and
    // empties the samples, while an absent child leaves them untouched.
    for (auto* w : wavetables)
    {
        if (w->asAttribute)
            w->samples = floatsFromBase64 (state.getStringAttribute (w->name));
        else if (auto* child = findChildIgnoringCase (state, w->name))
            w->samples = floatsFromBase64 (child->getStringAttribute ("wavetable"));
    }

    // A missing attribute gives empty text, which setFromString() ignores, so the values stay and
    // no listener is called.
    for (auto* a : floatArrays)
        a->setFromString (state.getStringAttribute (a->id));

    // The arrays are matched by id within the group's child; its saved size is not consulted.
    for (auto* g : floatArrayGroups)
        if (auto* child = findChildIgnoringCase (state, g->name))
            for (auto* a : g->arrays)
                a->setFromString (child->getStringAttribute (a->id));
}
}
