/*
 * Draws a rack's tab bar and turns clicks, menu choices and drags on it into changes of the slots'
 * effects and their order. A menu choice goes into the tab's hidden combo box, whose change
 * callback updates the used names shared by the tabs and tells the bar, which renames the tab and
 * passes the change on to its own listeners. Tabs are stored by slot, while their place on screen
 * comes from the rack order, so a drag permutes that order and leaves the tab array alone. Tabs
 * must therefore be added in slot order from 0.
 */
#include "ui/effects/DragOrderTabs.h"

namespace
{
const juce::String noEffect ("No Effect");
}

//==============================================================================
void OnOffButton::paint (juce::Graphics& g)
{
    const auto outline = findColour (juce::ToggleButton::textColourId);
    const juce::Rectangle<float> area (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f);
    g.setColour (findColour (juce::TextButton::buttonColourId));
    g.fillRect (area);

    auto knob = getToggleState() ? outline : juce::Colours::black.withBrightness (0.1f);
    const auto cx = getWidth() / 2, cy = getHeight() / 2;
    auto radius = (int) ((float) (getHeight() / 2) * 0.5f);

    if (highlighted)
    {
        g.setColour (findColour (juce::TextButton::buttonOnColourId));
        g.fillRect (area);
    }

    if (isMouseOver())
    {
        if (highlighted)
            knob = knob.brighter (0.1f);

        radius += 2;
    }

    const auto circle = juce::Rectangle<float> ((float) (2 * radius), (float) (2 * radius))
                            .withCentre ({ (float) cx, (float) cy });
    g.setColour (knob);
    g.fillEllipse (circle);
    g.setColour (outline);
    g.drawEllipse (circle, 2.0f);
}

//==============================================================================
EffectTab::EffectTab (const juce::StringArray& names, juce::StringArray& used)
    : effectNames (names), usedNames (&used)
{
    addAndMakeVisible (nameButton);

    powerButton.setRepaintsOnMouseActivity (true);
    powerButton.setTooltip ("Enable or disable Effect");
    addAndMakeVisible (powerButton);
    powerButton.setAlwaysOnTop (true);     // it overlaps the name button

    powerButton.addListener (this);
    nameButton.addListener (this);
    nameButton.setTooltip ("Drag Left or Right to reorder the effects.");

    selectButton.setButtonText ("FX");
    selectButton.addListener (this);
    selectButton.setClickingTogglesState (false);
    selectButton.setTooltip ("Select an Effect for this slot.");
    addAndMakeVisible (selectButton);

    hiddenComboBox.addListener (this);
}

EffectTab::~EffectTab()
{
    hiddenComboBox.removeListener (this);
    selectButton.removeListener (this);
    nameButton.removeListener (this);
    powerButton.removeListener (this);
}

void EffectTab::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto area = [w, h] (float x, float y, float width, float height)
    {
        return juce::Rectangle<int> (juce::roundToInt (w * x), juce::roundToInt (h * y),
                                     juce::roundToInt (w * width), juce::roundToInt (h * height));
    };

    powerButton.setBounds (area (0.017f, 0.0f, 0.15f, 1.0f));
    nameButton.setBounds (area (0.15f, 0.0f, 0.695f, 1.0f));
    selectButton.setBounds (area (0.85f, 0.0f, 0.15f, 1.0f));
}

void EffectTab::buttonClicked (juce::Button* b)
{
    if (b == &powerButton || b == &nameButton)
    {
        const auto name = nameButton.getButtonText();
        listeners.call ([&] (Listener& l) { l.effectTabChanged (b == &powerButton, b, slot, name); });
    }
    else if (b == &selectButton)
    {
        const auto candidates = getMenuCandidates();
        juce::PopupMenu menu;
        menu.setLookAndFeel (&getLookAndFeel());

        for (int i = 0; i < candidates.size(); ++i)
            menu.addItem (i + 1, candidates[i]);

        // The menu closes after this method has returned, and the tab may be gone by then, hence
        // the SafePointer. The candidates are captured by value so that the result is read against
        // the list the user saw, even if another slot has changed meanwhile.
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&selectButton),
            [safeThis = juce::Component::SafePointer<EffectTab> (this), candidates] (int result)
            {
                if (safeThis != nullptr)
                    safeThis->effectMenuFinished (candidates, result);
            });
    }
}

void EffectTab::buttonStateChanged (juce::Button* b)
{
    if (b != &nameButton)
        return;

    // Reached when the name button's state is sent to listeners; effectTabChanged sets that state
    // silently and so repeats these updates itself.
    powerButton.highlighted = nameButton.getToggleState();
    powerButton.repaint();
    selectButton.setToggleState (nameButton.getToggleState(), juce::dontSendNotification);
}

juce::StringArray EffectTab::getMenuCandidates() const
{
    auto candidates = effectNames;

    for (const auto& used : *usedNames)
        candidates.removeString (used);

    return candidates;
}

void EffectTab::effectMenuFinished (const juce::StringArray& candidates, int result)
{
    if (result <= 0 || result > candidates.size())
        return;

    // The menu is numbered by candidates, the combo box by the full list. With "No Effect", A, B,
    // C and A in use, the menu shows "No Effect", B, C: result 2 is B, candidate 1 but index 2 in
    // the full list.
    const auto position = effectNames.indexOf (candidates[result - 1]);
    hiddenComboBox.setSelectedItemIndex (position, juce::sendNotificationAsync);
    // A change of state is sent as a click, so it comes back through buttonClicked with the power
    // flag set and leaves the highlight where it is. The combo box's callback arrives later.
    powerButton.setToggleState (result >= 2, juce::sendNotificationSync);
}

void EffectTab::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &hiddenComboBox)
        return;

    const auto index = hiddenComboBox.getSelectedItemIndex();

    if (index < 0)
        return;

    // One entry per tab that holds the effect: when automation or a preset put it into
    // two slots, the other slot still holds it, so it stays out of the menus.
    if (currentName != noEffect)
        usedNames->remove (usedNames->indexOf (currentName));

    currentName = effectNames[index];
    const auto position = effectNames.indexOf (currentName);
    listeners.call ([this, position] (Listener& l) { l.effectChangedForTab (slot, position); });

    // When one of two slots moves from Delay to Reverb, [Delay, Delay] becomes [Delay, Reverb].
    // "No Effect" is not entered, so the menus keep offering it.
    if (currentName != noEffect)
        usedNames->add (currentName);
}

//==============================================================================
DragOrderTabs::DragOrderTabs (corvane::EffectRackOrder* rackOrder, const juce::StringArray& names)
    : effectNames (names), order (rackOrder)
{
}

DragOrderTabs::~DragOrderTabs()
{
    // The bar takes itself off the tabs before the array deletes them. usedNames is declared ahead
    // of tabs and so outlives them, as their pointers to it require.
    for (auto* tab : tabs)
    {
        tab->listeners.remove (this);
        tab->removeMouseListener (this);
    }
}

void DragOrderTabs::addTab (const juce::String& name, int slot, juce::Component* column)
{
    auto* tab = new EffectTab (effectNames, usedNames);
    tab->column = column;

    if (column != nullptr)
        column->setVisible (true);

    tab->nameButton.setButtonText (name);
    tab->slot = slot;
    tab->listeners.add (this);
    // Asks for the events of nested children too, since a drag begins on the name button and not
    // on the bar.
    tab->addMouseListener (this, true);

    tabs.add (tab);
    addAndMakeVisible (tab);
}

int DragOrderTabs::slotAt (int position) const
{
    if (order == nullptr)
        return position;

    // One short hold of the lock the audio thread reads the order under.
    const juce::ScopedLock lock (order->order.getLock());
    // For an order of 2, 0, 1, position 0 is slot 2. A position past the end stands for the slot
    // of the same number.
    return juce::isPositiveAndBelow (position, order->order.size()) ? order->order.getUnchecked (position) : position;
}

EffectTab* DragOrderTabs::getTabAtPosition (int position) const
{
    return tabs[slotAt (position)];
}

void DragOrderTabs::layoutTabs()
{
    const auto w = getWidth() / slotCount;
    const auto h = getHeight();

    for (int i = 0; i < tabs.size(); ++i)
    {
        if (auto* tab = getTabAtPosition (i))
        {
            tab->setBounds (i * w, 0, w, h);

            if (auto* column = tab->column)
            {
                const auto parentHeight = column->getParentComponent() != nullptr ? column->getParentHeight() : h;
                // Column coordinates are its parent's, so this expects the bar at the parent's top
                // edge: a bar of 40 in a parent of 300 gives y 40 and height 260. A column without
                // a parent gets height 0.
                column->setBounds (i * w, h, w, parentHeight - h);
            }
        }
    }

    repaint();
}

void DragOrderTabs::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentBlack);
}

void DragOrderTabs::mouseDown (const juce::MouseEvent& event)
{
    if (tabs.isEmpty())
        return;

    // The event may come from a button inside a tab, so its x is converted to the bar's first:
    // with tabs of 100 px, 250 is position 2.
    const auto e = event.getEventRelativeTo (this);
    const auto w = juce::jmax (1, tabs.getFirst()->getWidth());
    dragPosition = clampPosition (e.x / w);
    lastMouseX = e.x;
    repaint();
}

void DragOrderTabs::mouseDrag (const juce::MouseEvent& event)
{
    // Returning here leaves lastMouseX at the press, so the first real drag event carries the full
    // distance moved since then.
    if (tabs.isEmpty() || ! event.mouseWasDraggedSinceMouseDown())
        return;

    const auto e = event.getEventRelativeTo (this);
    const auto w = juce::jmax (1, tabs.getFirst()->getWidth());
    const auto h = tabs.getFirst()->getHeight();

    auto* tab = getTabAtPosition (dragPosition);

    if (tab == nullptr)
        return;

    const auto x0 = tab->getX();
    tab->setAlpha (0.6f);
    tab->toFront (false);
    tab->setBounds (x0 + e.x - lastMouseX, 0, w, h);

    if (auto* column = tab->column)
    {
        column->toFront (true);
        column->setAlpha (0.6f);
        column->setTopLeftPosition (tab->getX(), column->getY());
    }

    // The cell under the tab's centre, taken from x0: at 160 with a width of 100, (160 + 50) / 100
    // is position 2.
    dropPosition = clampPosition ((x0 + w / 2) / w);

    if (dropPosition != dragPosition)
    {
        if (order != nullptr)
        {
            {
                // The lock covers the move alone and is released before sendOrderChanged, so
                // nothing called from there runs under it. Moving position 1 to 3 in 0, 1, 2, 3
                // gives 0, 2, 3, 1.
                const juce::ScopedLock lock (order->order.getLock());

                if (dragPosition < order->order.size())
                    order->order.move (dragPosition, juce::jmin (dropPosition, order->order.size() - 1));
            }

            order->sendOrderChanged();
        }

        const auto cell = getWidth() / tabs.size();

        for (int i = 0; i < tabs.size(); ++i)
        {
            if (auto* t = getTabAtPosition (i))
            {
                t->setBounds (i * cell, 0, cell, getHeight());

                if (auto* column = t->column)
                    column->setTopLeftPosition (i * cell, column->getY());
            }
        }

        repaint();
        // The order has changed, so the dragged tab is now found at the drop position; without
        // this the next event would pick up its neighbour.
        dragPosition = dropPosition;

        // Undoes the snap to a cell for the dragged tab, with the same sum as its first move, so
        // lastMouseX must be updated only after this.
        if (auto* dragged = getTabAtPosition (dragPosition))
            dragged->setBounds (x0 - lastMouseX + e.x, 0, w, h);
    }

    lastMouseX = e.x;
}

void DragOrderTabs::mouseUp (const juce::MouseEvent& event)
{
    if (! event.mouseWasDraggedSinceMouseDown())
    {
        repaint();
        return;
    }

    if (auto* tab = getTabAtPosition (dragPosition))
    {
        tab->setAlpha (1.0f);

        if (tab->column != nullptr)
            tab->column->setAlpha (1.0f);
    }

    layoutTabs();
}

void DragOrderTabs::effectTabChanged (bool powerClicked, juce::Button*, int slot, juce::String)
{
    if (powerClicked)
        return;

    for (int i = 0; i < tabs.size(); ++i)
    {
        auto* tab = tabs.getUnchecked (i);
        const bool isThisTab = i == slot;
        tab->nameButton.setToggleState (isThisTab, juce::dontSendNotification);
        tab->powerButton.highlighted = isThisTab;
        tab->powerButton.repaint();
        tab->selectButton.setToggleState (isThisTab, juce::dontSendNotification);
    }
}

void DragOrderTabs::effectChangedForTab (int slot, int effectPosition)
{
    if (auto* tab = tabs[slot])
        tab->nameButton.setButtonText (effectNames[effectPosition]);    // empty outside the list

    listeners.call ([slot, effectPosition] (Listener& l) { l.effectChangedForTab (slot, effectPosition); });
}
