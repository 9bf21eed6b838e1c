/*
 * Switches the effects page between four racks and builds a rack's page when it is first needed. A
 * selector click, or the constructor's own call, enters buttonClicked, which hides the pages
 * already built, gets the chosen one from getRackPage and records its index under FX_TAB for the
 * next editor. getRackPage creates the page hidden, sizes it and hands it to bindToRack, which
 * ties its tabs and panels to the state. One index, 0 to 3, picks the same rack among the
 * selectors, prefixes, orders and pages, so their order must agree.
 */
#include "ui/effects/EffectRacksGUI.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "corvane_lib/Identifiers.h"
#include "engine/PluginProcessor.h"

namespace
{
const char* const rackPrefixes[] = { "M", "FX1", "FX2", "FX3" };
}

EffectRacksGUI::EffectRacksGUI (corvane::PluginState& s)
    : state (s)
{
    corvane::ImageToggleButton* selectors[] = { &masterSelector, &fx1Selector, &fx2Selector, &fx3Selector };
    const char* const texts[] = { "Master", "1", "2", "3" };

    for (auto* selector : selectors)
        addAndMakeVisible (selector);

    for (int i = 0; i < 4; ++i)
        selectors[i]->setButtonText (texts[i]);

    for (auto* selector : selectors)
        selector->addListener (this);

    for (auto* selector : selectors)
        selector->getProperties().set ("ShowLine", true);

    auto* processor = dynamic_cast<CorvaneSlicerAudioProcessor*> (&state.processor);

    if (processor != nullptr && processor->isMultiOutput())
    {
        // The plug-in sends FX1 to FX3 to its own outputs; the master rack never runs.
        masterSelector.setEnabled (false);
        masterSelector.setTooltip (masterDisabledTooltip);
        // Called directly, so rack 1 is selected, built and stored under FX_TAB before the
        // constructor ends, whatever index was stored before.
        buttonClicked (&fx1Selector);
    }
    else
    {
        // A property that was never set converts to 0, the master rack; a value outside 0 to 3
        // falls back to it as well.
        const int shown = state.properties[corvane::FX_TAB];
        buttonClicked (juce::isPositiveAndBelow (shown, 4) ? selectors[shown] : &masterSelector);
    }
}

EffectRacksGUI::~EffectRacksGUI()
{
    for (auto page = pages.rbegin(); page != pages.rend(); ++page)
        page->reset();

    for (auto* selector : { &masterSelector, &fx1Selector, &fx2Selector, &fx3Selector })
        selector->removeListener (this);
}

EffectRackComponent& EffectRacksGUI::getRackPage (int rack)
{
    // An index outside 0 to 3 gives the master page here, whereas findRackPage answers it with
    // null.
    rack = juce::isPositiveAndBelow (rack, 4) ? rack : 0;
    auto& page = pages[(size_t) rack];

    if (page == nullptr)
    {
        const juce::String orders[] = { EFFECTRACK1, EFFECTRACK2, EFFECTRACK3, EFFECTRACK4 };
        page = std::make_unique<EffectRackComponent> (state.findEffectRackOrder (orders[rack]),
                                                      dynamic_cast<CorvaneSlicerAudioProcessor*> (&state.processor));
        // Added invisible, so a page that is merely asked for does not cover the one on show;
        // buttonClicked makes it visible.
        addChildComponent (*page);
        // resized reaches only the pages that exist, so a page built later must take its bounds
        // here.
        page->setBounds (0, 56, getWidth(), getHeight() - 56);
        bindToRack (*page, rack);
    }

    return *page;
}

EffectRackComponent* EffectRacksGUI::findRackPage (int rack) const
{
    return juce::isPositiveAndBelow (rack, 4) ? pages[(size_t) rack].get() : nullptr;
}

corvane::ImageToggleButton& EffectRacksGUI::getSelector (int rack)
{
    switch (rack)
    {
        case 1:  return fx1Selector;
        case 2:  return fx2Selector;
        case 3:  return fx3Selector;
        default: return masterSelector;
    }
}

void EffectRacksGUI::bindToRack (EffectRackComponent& page, int rack)
{
    // Parameter ids count slots from 1 and tabs from 0: for rack 1 and n = 3 this ties "FX1fxS3On"
    // to the power button of tab 2.
    for (int n = 1; n <= EffectRackComponent::numSlots; ++n)
        state.bind (rackPrefixes[rack] + juce::String ("fxS") + juce::String (n) + "On",
                    &page.getTabBar().getTab (n - 1)->powerButton, true);

    for (int n = 1; n <= EffectRackComponent::numSlots; ++n)
        state.bind (rackPrefixes[rack] + juce::String ("fxS") + juce::String (n) + "fx",
                    &page.getTabBar().getTab (n - 1)->hiddenComboBox, true);

    page.bindToState (state, rackPrefixes[rack]);

    // The bindings tell the tabs their effects on the message loop; a page built when it
    // is first shown shows them at once.
    for (int n = 0; n < EffectRackComponent::numSlots; ++n)
        if (auto* tab = page.getTabBar().getTab (n))
            tab->comboBoxChanged (&tab->hiddenComboBox);
}

void EffectRacksGUI::buttonClicked (juce::Button* button)
{
    for (int rack = 0; rack < 4; ++rack)
    {
        if (button != &getSelector (rack))
            continue;

        for (int other = 0; other < 4; ++other)
        {
            // All four states are set without notification, so no listener is called again, and a
            // click on the selector already shown leaves it on.
            getSelector (other).setToggleState (other == rack, juce::dontSendNotification);

            if (auto* page = findRackPage (other))
                page->setVisible (other == rack);
        }

        getRackPage (rack).setVisible (true);

        state.properties.set (corvane::FX_TAB, rack);
        return;
    }
}

void EffectRacksGUI::resized()
{
    // The selectors are 50 pixels high and the pages start at 56, which leaves a gap of 6;
    // getRackPage uses the same offset.
    masterSelector.setBounds (200, 0, 160, 50);
    fx1Selector.setBounds (364, 0, 80, 50);
    fx2Selector.setBounds (444, 0, 80, 50);
    fx3Selector.setBounds (524, 0, 80, 50);

    for (auto& page : pages)
        if (page != nullptr)
            page->setBounds (0, 56, getWidth(), getHeight() - 56);
}

void EffectRacksGUI::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentBlack);
    g.setColour (findColour (MorvekLookAndFeel::pagePanelColourId));
    g.fillRect (6, 1, getWidth() - 12, 48);
}
