/*
 * Constructs the processor once per deliverable and checks what a host reads from it, with the
 * expected name and bus list carried in a case record so that one test body serves both.
 */
#include <gtest/gtest.h>
#include "engine/PluginProcessor.h"

namespace
{
struct DeliverableCase
{
    CorvaneSlicerAudioProcessor::Deliverable deliverable;
    const char* name;
    // In bus order; the size is also the expected number of output buses.
    std::vector<const char*> outputBuses;
};

class DeliverableLayout : public ::testing::TestWithParam<DeliverableCase> {};
}

TEST_P (DeliverableLayout, ReportsItsNameBusesAndMidi)
{
    const auto& c = GetParam();
    CorvaneSlicerAudioProcessor p (c.deliverable);

    EXPECT_EQ (p.getName(), juce::String (c.name));
    EXPECT_EQ (p.getBusCount (true), 0);
    // Stops here on a wrong count, since getBus returns null for an index past the last bus and
    // the loop dereferences it.
    ASSERT_EQ (p.getBusCount (false), (int) c.outputBuses.size());

    for (int i = 0; i < (int) c.outputBuses.size(); ++i)
    {
        auto* bus = p.getBus (false, i);
        EXPECT_EQ (bus->getName(), juce::String (c.outputBuses[(size_t) i]));
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
    }

    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2 * (int) c.outputBuses.size());

    // The layout is fixed: a host asking for mono or an input is refused.
    auto layout = p.getBusesLayout();
    // The unchanged layout has to pass first, so that the refusal below can only come from the
    // mono bus.
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout));
}

// The test names are spelled out because GoogleTest allows no spaces or brackets in them, and the
// plugin's display name has both.
INSTANTIATE_TEST_SUITE_P (Deliverables, DeliverableLayout, ::testing::Values (
    DeliverableCase { CorvaneSlicerAudioProcessor::Deliverable::application, "Corvane Quarn", { "Master Output" } },
    DeliverableCase { CorvaneSlicerAudioProcessor::Deliverable::multiOutputPlugin, "Corvane Quarn (Multi Output)",
                      { "FX Rack 1", "FX Rack 2", "FX Rack 3" } }),
    [] (const auto& info) { return info.param.deliverable == CorvaneSlicerAudioProcessor::Deliverable::application
                                       ? std::string ("Application") : std::string ("MultiOutputPlugin"); });
