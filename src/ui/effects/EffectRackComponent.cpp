/*
 * Shows under a slot's tab the panel of the effect that slot holds, and ties the panels' controls
 * to the plugin state. There is one panel per effect, shared by all the columns, so a panel moves
 * between columns as the tab bar reports effect changes. The columns are positioned by the tab
 * bar, not here. bindToState connects the controls after construction and must get a state that
 * outlives this component, since the destructor still uses it.
 */
#include "ui/effects/EffectRackComponent.h"
#include "engine/PluginProcessor.h"
#include "effects/RackParameterTable.h"
#include "effects/TapeEffect.h"
#include "corvane_lib/Identifiers.h"

namespace
{
const juce::StringArray& effectListOf (CorvaneSlicerAudioProcessor* processor)
{
    // Built once and kept until the program ends, so the pointer the constructor takes from this
    // reference stays good; the processor's own list lasts as long as the processor.
    static const juce::StringArray fallback = RackParameterTable::createEffectList();
    return processor != nullptr ? processor->effectNames : fallback;
}
}

EffectRackComponent::EffectRackComponent (corvane::EffectRackOrder* order, CorvaneSlicerAudioProcessor* p)
    : processor (p),
      effectNames (&effectListOf (p)),
      tabBar (order, *effectNames)
{
    // The row number becomes the panel index and must follow the effect list, one behind it: list
    // position 0 is "No Effect", so the delay in row 2 is position 3.
    const std::pair<EffectComponent*, const char*> titles[] = {
        { &distortion, "Ziduv-U" }, { &compressor, "LA-QX2" }, { &delay, "Delay" }, { &reverb, "Reverb" },
        { &chorus, "Chorus" }, { &tape, "Analog" }, { &lowpass, "Lowpass" }, { &highpass, "Highpass" },
        { &clipper, "Clipper" }, { &inflate, "Saturate" }, { &multiband, "Multiband" } };

    for (int i = 0; i < numPanels; ++i)
    {
        titles[i].first->title = titles[i].second;
        titles[i].first->panelIndex = i;
    }

    for (int k = 0; k < numSlots; ++k)
        tabBar.addTab ("No Effect", k, &columns[(size_t) k]);

    addAndMakeVisible (tabBar);

    for (auto& column : columns)
        addAndMakeVisible (column);

    for (int k = 0; k < numSlots; ++k)
        columns[(size_t) k].slotNumber = k;

    tabBar.addListener (this);

    for (auto& column : columns)
        for (const auto& [panel, title] : titles)
            column.panels[(size_t) panel->panelIndex] = panel;
}

EffectRackComponent::~EffectRackComponent()
{
    if (state != nullptr)
        state->removeStringParameterListener (noiseIdentifier, this);

    tabBar.removeListener (this);
}

EffectComponent* EffectRackComponent::getPanel (int index) const
{
    // The columns hold the same pointers, so the first one speaks for them.
    return juce::isPositiveAndBelow (index, numPanels) ? columns[0].panels[(size_t) index] : nullptr;
}

void EffectRackComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff23252a));
    const auto step = getWidth() / numSlots;

    for (int k = 1; k < numSlots; ++k)
        g.drawRect (k * step, 30, 2, getHeight() - 30, 2);
}

void EffectRackComponent::resized()
{
    tabBar.setBounds (0, 0, getWidth(), 40);
}

void EffectRackComponent::effectChangedForTab (int slot, int effectPosition)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    auto& column = columns[(size_t) slot];
    // Read before the column is emptied; removing children does not delete them, so the panel can
    // be shown again.
    auto* givenUp = column.getNumChildComponents() > 0 ? column.getChildComponent (0) : nullptr;
    column.currentPanel = effectPosition - 1;
    column.removeAllChildren();

    if (effectPosition >= 1 && effectPosition - 1 < numPanels)
        showPanel (column, effectPosition - 1);

    // When automation or a preset gave one effect to two slots, its one panel stood under
    // the slot changed last; that slot has now moved on, so the panel goes back to a
    // slot still holding the effect rather than leaving that column empty.
    if (auto* panel = dynamic_cast<EffectComponent*> (givenUp); panel != nullptr && panel->getParentComponent() == nullptr)
    {
        // With Delay in slots 2 and 5 and its panel under 5, moving 5 to Reverb gives the panel
        // back to 2. If showPanel has just put the same panel back, it has a parent and this is
        // skipped.
        const auto effect = (*effectNames)[panel->panelIndex + 1];

        for (int other = 0; other < numSlots; ++other)
        {
            if (other != slot && tabBar.getTab (other)->currentName == effect)
            {
                showPanel (columns[(size_t) other], panel->panelIndex);
                break;
            }
        }
    }
}

void EffectRackComponent::showPanel (EffectSlotComponent& column, int panelIndex)
{
    // A panel has one parent: showing it here takes it out of any other column.
    auto* panel = column.panels[(size_t) panelIndex];
    panel->setVisible (true);
    column.addAndMakeVisible (panel);
    panel->setBounds (column.getLocalBounds());
}

void EffectRackComponent::StringChanged (juce::String id, juce::String value)
{
    if (id == noiseIdentifier)
        tape.showNoiseName (value);
}

void EffectRackComponent::bindToState (corvane::PluginState& s, const juce::String& rackPrefix)
{
    state = &s;
    prefix = rackPrefix;
    noiseIdentifier = prefix + ANALOGNOISE;

    // "FX2" gives 2; an unlisted prefix gives -1 and leaves rackNumber as it was.
    const auto rack = juce::StringArray { "M", "FX1", "FX2", "FX3" }.indexOf (prefix);

    if (rack >= 0)
        tape.rackNumber = rack;

    const auto bindKnobs = [this] (std::initializer_list<EffectComponent*> panels)
    {
        // Covers the knobs that were given a suffix, so meters are not bound here. A new panel
        // must be added to one of the calls below as well as to the titles table.
        for (auto* panel : panels)
            for (const auto& [knob, suffix] : panel->getParameterKnobs())
                state->bind (prefix + suffix, knob, true, nullptr, true);
    };

    bindKnobs ({ &distortion, &compressor, &delay });
    state->bind (prefix + DELAY_PINGPONG, &delay.pingPong, true);
    bindKnobs ({ &reverb, &chorus });

    tape.noiseFolder = state->contentFolder.getChildFile (TapeEffect::noiseFolderName);
    tape.processor = processor;
    state->addStringParameterListener (noiseIdentifier, this, false);
    // Shows the name already stored; later changes arrive through StringChanged.
    tape.showNoiseName (state->getStringParameter (noiseIdentifier));

    bindKnobs ({ &tape, &lowpass, &highpass, &inflate, &clipper, &multiband });
}
