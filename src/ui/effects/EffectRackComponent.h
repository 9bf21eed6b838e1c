#pragma once

#include "ui/effects/DragOrderTabs.h"
#include "ui/effects/EffectComponent.h"
#include "ui/effects/TapeComponent.h"
#include "corvane_lib/PluginState.h"
#include <array>

class CorvaneSlicerAudioProcessor;

/** The column under one slot tab: it holds the panel of the slot's effect, or nothing.
    The columns of a page share the page's one panel of each kind. */
class EffectSlotComponent  : public juce::Component
{
public:
    EffectSlotComponent() = default;

    void paint (juce::Graphics&) override {}
    void resized() override {}

    std::array<EffectComponent*, 11> panels {};     // by panel index
    int currentPanel = 0;
    int slotNumber = 0;
};

//==============================================================================
/** The page of one effect rack: its ten slot tabs in processing order and, under each,
    the panel of the slot's effect. The page binds every panel control to the rack's
    parameters (prefix + suffix) and follows the rack's noise name.
    Message thread only.
*/
class EffectRackComponent  : public juce::Component,
                             public DragOrderTabs::Listener,
                             public corvane::StringParameter::Listener
{
public:
    static constexpr int numSlots = 10;
    static constexpr int numPanels = 11;

    EffectRackComponent (corvane::EffectRackOrder* order, CorvaneSlicerAudioProcessor* processor);
    ~EffectRackComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void tabPressed (int) override {}
    void tabMoved (int, int) override {}
    /** Shows the panel of the effect at that position of the effect list in the slot's
        column; "No Effect" or an unknown position leaves the column empty. */
    void effectChangedForTab (int slot, int effectPosition) override;
    void StringChanged (juce::String id, juce::String value) override;

    /** Binds every panel control to the parameters of the rack with this prefix. Once. */
    void bindToState (corvane::PluginState&, const juce::String& prefix);

    /** The panel with this index (the effect at position index + 1), or null. */
    EffectComponent* getPanel (int index) const;
    EffectSlotComponent& getColumn (int slot)      { return columns[(size_t) juce::jlimit (0, numSlots - 1, slot)]; }
    DragOrderTabs& getTabBar() noexcept             { return tabBar; }
    const juce::String& getPrefix() const noexcept  { return prefix; }

    CorvaneSlicerAudioProcessor* processor;
    corvane::PluginState* state = nullptr;
    juce::String prefix;
    juce::String noiseIdentifier;

    ChorusComponent chorus;
    ReverbComponent reverb;
    CompressorComponent compressor;
    DistortionComponent distortion;
    TapeComponent tape;
    DelayComponent delay;
    LowpassComponent lowpass;
    HighpassComponent highpass;
    InflateComponent inflate;
    ClipperComponent clipper;
    MultibandComponent multiband;

    const juce::StringArray* effectNames;

private:
    void showPanel (EffectSlotComponent&, int panelIndex);

    std::array<EffectSlotComponent, numSlots> columns;
    DragOrderTabs tabBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRackComponent)
};
