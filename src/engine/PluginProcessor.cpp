#include "engine/PluginProcessor.h"

CorvaneSlicerAudioProcessor::CorvaneSlicerAudioProcessor (Deliverable d, const juce::File& dataFolder)
    : ZellAudioProcessor (busesFor (d), dataFolder),
      deliverable (d)
{
}

CorvaneSlicerAudioProcessor::~CorvaneSlicerAudioProcessor() = default;

juce::String CorvaneSlicerAudioProcessor::getDeliverableName (Deliverable d)
{
    return d == Deliverable::multiOutputPlugin ? "Corvane Quarn (Multi Output)" : "Corvane Quarn";
}

juce::AudioProcessor::BusesProperties CorvaneSlicerAudioProcessor::busesFor (Deliverable d)
{
    BusesProperties buses;

    if (d == Deliverable::multiOutputPlugin)
    {
        buses = buses.withOutput ("FX Rack 1", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("FX Rack 2", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("FX Rack 3", juce::AudioChannelSet::stereo(), true);
    }
    else
    {
        buses = buses.withOutput ("Master Output", juce::AudioChannelSet::stereo(), true);
    }

    return buses;
}

const juce::String CorvaneSlicerAudioProcessor::getName() const
{
    return getDeliverableName (deliverable);
}

void CorvaneSlicerAudioProcessor::prepareToPlay (double, int) {}
void CorvaneSlicerAudioProcessor::releaseResources() {}

bool CorvaneSlicerAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // The layout is fixed: no inputs, and exactly the declared stereo outputs.
    if (! layout.inputBuses.isEmpty())
        return false;

    const int expectedOutputs = isMultiOutput() ? 3 : 1;

    if (layout.outputBuses.size() != expectedOutputs)
        return false;

    for (auto& set : layout.outputBuses)
        if (set != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

void CorvaneSlicerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

juce::AudioProcessorEditor* CorvaneSlicerAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
