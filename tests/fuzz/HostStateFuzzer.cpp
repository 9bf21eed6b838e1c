// Feeds arbitrary bytes to the two doors through which outside data reaches the state:
// the host's state blob and a preset file's XML. Built as a libFuzzer target when the
// compiler supports it, and always as a replay program that runs a small corpus.

#include "corvane_lib/ZellAudioProcessor.h"
#include "corvane_lib/ParameterTypes.h"
#include "corvane_lib/Identifiers.h"
#include <cmath>

namespace
{
struct FuzzProcessor : public corvane::ZellAudioProcessor
{
    FuzzProcessor()
        : ZellAudioProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo()),
                              juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvane-fuzz"))
    {
        state.addEffectRackOrder (EFFECTRACK1, 10);
        state.addStringParameter ("Author", "");

        auto* rate = new corvane::ZellAudioParameter ("Mdspe", "M Delay Rate", 10.0f, 0.0f, 18.0f, 0.0f, 1.0f);
        rate->setType (std::make_unique<corvane::BeatFractionParameterType> (state.tempo));
        state.addAudioParameter (rate, false, false);
        state.addAudioParameter (new corvane::DecibelsParameter (MASTERGAIN, "Master Gain", 0.0f, -60.0f, 6.0f, 0.0f, 1.0f), false, false);
        state.addAudioParameter (new corvane::ZellAudioParameter (PLAYMODE, "Play Mode", 0.0f, 0.0f, 2.0f, 1.0f, 1.0f), true, false);

        for (auto* p : state.parameters)
            p->addFunction ([] (float v) { if (! std::isfinite (v)) abort(); });
    }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
};

void checkState (FuzzProcessor& p)
{
    for (auto* param : p.state.parameters)
        if (! std::isfinite (param->getValue()) || param->getValue() < 0.0f || param->getValue() > 1.0f)
            abort();

    auto& order = p.state.rackOrders[0]->order;
    if (order.size() != 10)
        abort();

    for (int i = 0; i < order.size(); ++i)
        if (! juce::isPositiveAndBelow (order[i], 10))
            abort();
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Both live until the process ends: tearing them down in static destruction would
    // race JUCE's own shutdown.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new FuzzProcessor();
    juce::ignoreUnused (juceInitialiser);

    processor.setStateInformation (data, (int) size);
    checkState (processor);

    auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    auto xml = juce::parseXML (text);
    processor.state.updateStateFromXML (xml.get(), false);
    checkState (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    return 0;
}
