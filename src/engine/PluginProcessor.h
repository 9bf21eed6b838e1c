#pragma once

#include "corvane_lib/ZellAudioProcessor.h"

/** The instrument's audio processor.

    The same class serves both deliverables: the application renders everything into
    one stereo "Master Output", the multi-output plug-in gives each of the three FX
    racks its own stereo bus. Which one is chosen when the wrapper creates it.

    Threads: processBlock runs on the audio thread; everything else on the message
    thread unless said otherwise.
*/
class CorvaneSlicerAudioProcessor  : public corvane::ZellAudioProcessor
{
public:
    enum class Deliverable { application, multiOutputPlugin };

    /** dataFolder: where the maker's folder lives; empty for the user's default. */
    explicit CorvaneSlicerAudioProcessor (Deliverable, const juce::File& dataFolder = {});
    ~CorvaneSlicerAudioProcessor() override;

    Deliverable getDeliverable() const noexcept     { return deliverable; }
    bool isMultiOutput() const noexcept             { return deliverable == Deliverable::multiOutputPlugin; }

    static juce::String getDeliverableName (Deliverable);

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    bool acceptsMidi() const override               { return true; }
    bool producesMidi() const override              { return false; }
    bool isMidiEffect() const override              { return false; }
    double getTailLengthSeconds() const override    { return 10.0; }

    juce::AudioProcessorEditor* createEditor() override;

private:
    static BusesProperties busesFor (Deliverable);

    const Deliverable deliverable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneSlicerAudioProcessor)
};
