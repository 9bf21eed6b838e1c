#pragma once

#include "corvane_lib/ZellAudioProcessor.h"

namespace corvane::test
{
/** The processor base with nothing to render: enough for a state registry to hand its
    host parameters to, and for samples to suspend. */
struct TestProcessor  : public ZellAudioProcessor
{
    explicit TestProcessor (const juce::File& dataFolder = juce::File::getSpecialLocation (juce::File::tempDirectory))
        : ZellAudioProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo()), dataFolder) {}

    void prepareToPlay (double, int) override                                   {}
    void releaseResources() override                                            {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override   {}
    juce::AudioProcessorEditor* createEditor() override                         { return nullptr; }
};
}
