#pragma once

#include "corvane_lib/EffectRackOrder.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include <juce_gui_basics/juce_gui_basics.h>

/** A slot's power switch: a lamp that lights in the slot's colour while on, drawn on the
    highlight colour while its tab is the highlighted one. */
class OnOffButton  : public juce::ToggleButton
{
public:
    OnOffButton() = default;
    void paint (juce::Graphics&) override;

    bool highlighted = false;
};

//==============================================================================
/** One slot of a rack on its tab bar: a power switch, the effect's name (the drag
    handle), an "FX" button opening the effect menu, and a combo box, never shown, that
    the slot's effect parameter is bound to. Through that combo box the tab learns the
    slot's effect, whoever sets it (the menu, automation, a preset).
    Message thread only.
*/
class EffectTab  : public juce::Component,
                   public juce::Button::Listener,
                   public juce::ComboBox::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void effectTabChanged (bool powerClicked, juce::Button*, int slot, juce::String name) = 0;
        virtual void effectChangedForTab (int slot, int effectPosition) = 0;
    };

    EffectTab (const juce::StringArray& effectNames, juce::StringArray& usedNames);
    ~EffectTab() override;

    void resized() override;
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    /** The effects the menu offers: the effect list without the ones the bar's tabs hold,
        so "No Effect" always comes first. */
    juce::StringArray getMenuCandidates() const;
    /** What a closed effect menu does with its result (ids from 1; 0 dismissed): selects
        the effect in the hidden combo box and switches the slot on, or off for
        "No Effect". */
    void effectMenuFinished (const juce::StringArray& candidates, int result);

    OnOffButton powerButton;
    corvane::ZellComboBox hiddenComboBox { false };
    juce::Component* column = nullptr;
    juce::String currentName { "No Effect" };
    juce::StringArray effectNames;
    juce::StringArray* usedNames = nullptr;
    corvane::ImageToggleButton selectButton;
    juce::ListenerList<Listener> listeners;
    corvane::ImageToggleButton nameButton;
    int slot = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectTab)
};

//==============================================================================
/** The ten slot tabs of one rack, left to right in the rack's processing order, with the
    rack page's slot columns kept under them. Dragging a tab sideways moves its slot in
    the rack's EffectRackOrder at once, under the order's lock, so the audio thread runs
    the new order from its next block.
    Message thread only; the order is the one thing shared with the audio thread.
*/
class DragOrderTabs  : public juce::Component,
                       public EffectTab::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void tabPressed (int) = 0;
        virtual void tabMoved (int, int) = 0;
        virtual void effectChangedForTab (int slot, int effectPosition) = 0;
    };

    /** A null order shows the tabs in slot order and lets nothing be reordered. */
    DragOrderTabs (corvane::EffectRackOrder* order, const juce::StringArray& effectNames);
    ~DragOrderTabs() override;

    void addTab (const juce::String& name, int slot, juce::Component* column);
    void addListener (Listener* l)      { listeners.add (l); }
    void removeListener (Listener* l)   { listeners.remove (l); }

    /** Puts every tab and its column into the cell of its position in the order. */
    void layoutTabs();

    /** The tab shown at a display position (0 at the left). */
    EffectTab* getTabAtPosition (int position) const;
    EffectTab* getTab (int slot) const      { return tabs[slot]; }
    int getNumTabs() const noexcept         { return tabs.size(); }
    const juce::StringArray& getUsedNames() const noexcept     { return usedNames; }

    void resized() override                 { layoutTabs(); }
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void effectTabChanged (bool powerClicked, juce::Button*, int slot, juce::String name) override;
    void effectChangedForTab (int slot, int effectPosition) override;

private:
    /** The slot at a display position, read under the order's lock. */
    int slotAt (int position) const;
    int clampPosition (int position) const  { return juce::jlimit (0, juce::jmax (0, tabs.size() - 1), position); }

    juce::StringArray usedNames;
    juce::StringArray effectNames;
    int slotCount = 10;
    juce::ListenerList<Listener> listeners;
    int dropPosition = 0;
    int lastMouseX = 0;
    int dragPosition = 0;
    juce::OwnedArray<EffectTab> tabs;
    corvane::EffectRackOrder* order;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragOrderTabs)
};
