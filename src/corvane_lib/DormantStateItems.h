#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
/** State items that this instrument never fills but that every saved state carries, so
    that states keep their shape: the step list ("SeqPreset", always written), float
    arrays and groups of them, envelope shapes, wavetables and a modulation matrix. They
    are written and read back; nothing plays them. Message thread only. */

struct SequencerStep
{
    int first = 0, second = 0;
    float amount = 0.5f;
    float fixed = 1.0f;
    bool flag = false;
};

struct SequencerSteps
{
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void stepsLoaded() = 0;
    };

    void addStep (int first, int second, float amount, bool flag);

    /** Writes the "SeqPreset" child (always version 2). */
    std::unique_ptr<juce::XmlElement> createXml();
    /** Reads "SeqPreset"; fields missing from the element keep their values. */
    void readXml (const juce::XmlElement&);

    juce::OwnedArray<SequencerStep> steps;
    int arpMode = 0;
    int numSteps = 16;
    double speed = 0.0;
    juce::String name { "---" };
    bool human = false;
    int version = 2;
    juce::ListenerList<Listener> listeners;
    juce::CriticalSection lock;
};

struct FloatArrayParameter
{
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void floatArrayChanged (FloatArrayParameter&) = 0;
    };

    FloatArrayParameter (const juce::String& identifier, int size, bool decimals)
        : id (identifier), asDecimals (decimals) { values.insertMultiple (0, 0.0f, size); }

    juce::String getAsString() const;
    /** Empty text changes nothing; surplus tokens are ignored. */
    void setFromString (const juce::String& text);

    const juce::String id;
    const bool asDecimals;
    juce::Array<float> values;
    juce::ListenerList<Listener> listeners;
};

struct FloatArrayGroup
{
    juce::String name;
    int size = 0;
    juce::OwnedArray<FloatArrayParameter> arrays;
};

struct EnvelopeStages
{
    juce::String name, presetName;
    int loopStart = 0, loopEnd = 0, polarity = 0, mode = 0, grid = 0, trigger = 0, source = 0;
    bool sustainOn = false;
    juce::Array<float> times, amps, curves;
    juce::Array<int> curveTypes;

    std::unique_ptr<juce::XmlElement> createXml() const;
    void readXml (const juce::XmlElement&);
};

struct WavetableEntry
{
    juce::String name;
    bool asAttribute = false;
    juce::Array<float> samples;
};

struct ModulationMatrixState
{
    struct Row
    {
        int source = 0, destination = 0, index = 0;
        juce::String sourceName, destinationName;
        bool enabled = false;
        float amount = 0.0f;
    };

    std::unique_ptr<juce::XmlElement> createXml() const;
    void readXml (const juce::XmlElement&);

    juce::Array<Row> rows;
    juce::CriticalSection lock;
};

/** The dormant items of one state, in the order the state writes them. */
struct DormantStateItems
{
    SequencerSteps sequencerSteps;
    juce::OwnedArray<EnvelopeStages> envelopeStages;
    juce::OwnedArray<WavetableEntry> wavetables;
    juce::OwnedArray<FloatArrayParameter> floatArrays;
    juce::OwnedArray<FloatArrayGroup> floatArrayGroups;
    std::unique_ptr<ModulationMatrixState> matrix;

    void writeEnvelopes (juce::XmlElement& state) const;
    void writeWavetablesMatrixAndSteps (juce::XmlElement& state);
    void writeFloatArrays (juce::XmlElement& state) const;

    void readEnvelopes (const juce::XmlElement& state);
    void readMatrix (const juce::XmlElement& state);
    void readSteps (const juce::XmlElement& state);
    void readWavetablesAndFloatArrays (const juce::XmlElement& state);
};

/** The first child with this tag, compared without regard to letter case. */
juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, const juce::String& tag);
}
