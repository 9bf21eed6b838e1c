// The effects page as a musician and a host meet it: choosing racks, choosing effects
// from the slot menu, switching slots, dragging tabs to reorder the rack, automation and
// presets setting the slots, and the editor closed and opened again.

#include "EffectTestSupport.h"
#include "GuiTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace
{
juce::Array<int> orderOf (EffectRackOrder& order)
{
    const juce::ScopedLock lock (order.order.getLock());
    return juce::Array<int> (order.order.begin(), order.order.size());
}

/** A press, a drag in steps and a release on the tab bar, with events as a mouse gives them. */
void dragOnBar (DragOrderTabs& bar, int fromX, std::initializer_list<int> throughX)
{
    const float y = 20.0f;
    bar.mouseDown (mouseEvent (bar, { (float) fromX, y }, leftButton));

    int last = fromX;

    for (auto x : throughX)
    {
        bar.mouseDrag (mouseEvent (bar, { (float) x, y }, leftButton, true));
        last = x;
    }

    bar.mouseUp (mouseEvent (bar, { (float) last, y }, {}, throughX.size() > 0));
}
}

using EffectsPage = EffectsPageFixture;

//==============================================================================
TEST_F (EffectsPage, OpensOnTheRackLastShownAndRemembersIt)
{
    build();

    struct Case { juce::var stored; int shown; };
    const Case cases[] = { { {}, 0 }, { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 0 }, { -1, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString());

        if (c.stored.isVoid())
            processor->state.properties.remove (FX_TAB);
        else
            processor->state.properties.set (FX_TAB, c.stored);

        rebuildPage();

        for (int rack = 0; rack < 4; ++rack)
        {
            EXPECT_EQ (page->getSelector (rack).getToggleState(), rack == c.shown);
            EXPECT_EQ (page->getRackPage (rack).isVisible(), rack == c.shown);
        }
    }

    // A click on a selector shows its rack, and an editor opened again shows it too.
    click (page->getSelector (2));
    EXPECT_TRUE (page->getRackPage (2).isVisible());
    EXPECT_FALSE (page->getRackPage (0).isVisible());
    EXPECT_EQ ((int) processor->state.properties[FX_TAB], 2);

    // Clicking the rack already shown keeps it shown and on.
    click (page->getSelector (2));
    EXPECT_TRUE (page->getSelector (2).getToggleState());
    EXPECT_TRUE (page->getRackPage (2).isVisible());

    rebuildPage();
    EXPECT_TRUE (page->getRackPage (2).isVisible());
    EXPECT_TRUE (page->getSelector (2).getToggleState());
}

TEST_F (EffectsPage, ARackFirstShownLaterShowsWhatChangedWhileItWasNotBuilt)
{
    build();
    ASSERT_EQ (page->findRackPage (2), nullptr) << "a rack never shown waits to be built";

    // Automation, a switched-on slot and a preset's order reach rack FX2 meanwhile.
    setSlotEffect ("FX2", 1, "Reverb");
    parameter ("FX2fxS1On").setRangedValue (1.0f, false);
    auto& order = *processor->state.findEffectRackOrder (EFFECTRACK3);
    order.order.swap (0, 1);
    pumpMessages (10);

    click (page->getSelector (2));
    auto* rack = page->findRackPage (2);
    ASSERT_NE (rack, nullptr);
    EXPECT_TRUE (rack->isVisible());
    EXPECT_FALSE (page->getRackPage (0).isVisible());
    EXPECT_EQ (rack->getBounds(), juce::Rectangle<int> (0, 56, 2228, 348));

    auto& bar = rack->getTabBar();
    EXPECT_EQ (bar.getTab (0)->nameButton.getButtonText(), "Reverb");
    EXPECT_TRUE (bar.getTab (0)->powerButton.getToggleState());
    EXPECT_EQ (rack->getColumn (0).getChildComponent (0), &rack->reverb);
    EXPECT_EQ (bar.getTab (1)->getX(), 0);
    EXPECT_EQ (bar.getTab (0)->getX(), 222);

    // Built once: shown again it is the same page, still bound to its rack.
    click (page->getSelector (0));
    click (page->getSelector (2));
    EXPECT_EQ (page->findRackPage (2), rack);
    setSlotEffect ("FX2", 1, "Delay");
    EXPECT_EQ (bar.getTab (0)->nameButton.getButtonText(), "Delay");
}

TEST_F (EffectsPage, PluginOpensOnFX1WithTheMasterRackOutOfReach)
{
    build (CorvaneSlicerAudioProcessor::Deliverable::multiOutputPlugin);
    processor->state.properties.set (FX_TAB, 0);
    rebuildPage();

    auto& master = page->getSelector (0);
    EXPECT_FALSE (master.isEnabled());
    EXPECT_EQ (master.getTooltip(), juce::String ("Master Rack is not used in the multi output version of quarn. "
                                                  "Outputs are only available for FX1, FX2 and FX3"));
    EXPECT_TRUE (page->getRackPage (1).isVisible());
    EXPECT_FALSE (page->getRackPage (0).isVisible());

    // A real click on the disabled selector does nothing.
    auto pos = master.getBounds().getCentre().toFloat();
    master.mouseDown (mouseEvent (master, pos - master.getPosition().toFloat(), leftButton));
    master.mouseUp (mouseEvent (master, pos - master.getPosition().toFloat(), {}));
    EXPECT_TRUE (page->getRackPage (1).isVisible());
    EXPECT_FALSE (page->getRackPage (0).isVisible());
}

TEST_F (EffectsPage, LayoutAtTheDesignSize)
{
    build();
    EXPECT_EQ (page->getSelector (0).getBounds(), juce::Rectangle<int> (200, 0, 160, 50));
    EXPECT_EQ (page->getSelector (3).getBounds(), juce::Rectangle<int> (524, 0, 80, 50));

    auto& rackPage = page->getRackPage (0);
    EXPECT_EQ (rackPage.getBounds(), juce::Rectangle<int> (0, 56, 2228, 348));
    EXPECT_EQ (rackPage.getTabBar().getBounds(), juce::Rectangle<int> (0, 0, 2228, 40));

    for (int position = 0; position < 10; ++position)
    {
        auto* tab = rackPage.getTabBar().getTabAtPosition (position);
        EXPECT_EQ (tab->getBounds(), juce::Rectangle<int> (position * 222, 0, 222, 40));
        EXPECT_EQ (tab->column->getBounds(), juce::Rectangle<int> (position * 222, 40, 222, 308));
    }
}

//==============================================================================
TEST_F (EffectsPage, SlotsShowTheirEffectsWhoeverSetsThem)
{
    build();
    auto& rackPage = page->getRackPage (3);
    auto& bar = rackPage.getTabBar();

    // A new instrument: every slot empty and named so.
    for (int slot = 0; slot < 10; ++slot)
    {
        EXPECT_EQ (bar.getTab (slot)->nameButton.getButtonText(), "No Effect");
        EXPECT_EQ (rackPage.getColumn (slot).getNumChildComponents(), 0);
    }

    // Automation puts the delay into slot 4, then moves it to slot 7.
    setSlotEffect ("FX3", 4, "Delay");
    EXPECT_EQ (bar.getTab (3)->nameButton.getButtonText(), "Delay");
    EXPECT_EQ (rackPage.getColumn (3).getChildComponent (0), &rackPage.delay);

    setSlotEffect ("FX3", 4, "No Effect");
    setSlotEffect ("FX3", 7, "Delay");
    EXPECT_EQ (bar.getTab (3)->nameButton.getButtonText(), "No Effect");
    EXPECT_EQ (rackPage.getColumn (3).getNumChildComponents(), 0);
    EXPECT_EQ (rackPage.getColumn (6).getChildComponent (0), &rackPage.delay);

    // Another rack's parameter leaves this page alone.
    setSlotEffect ("FX2", 1, "Reverb");
    EXPECT_EQ (bar.getTab (0)->nameButton.getButtonText(), "No Effect");
    EXPECT_EQ (page->getRackPage (2).getTabBar().getTab (0)->nameButton.getButtonText(), "Reverb");

    // One effect in two slots: both tabs name it, its one panel stands in the column
    // changed last.
    setSlotEffect ("FX3", 2, "Delay");
    EXPECT_EQ (bar.getTab (1)->nameButton.getButtonText(), "Delay");
    EXPECT_EQ (bar.getTab (6)->nameButton.getButtonText(), "Delay");
    EXPECT_EQ (rackPage.getColumn (1).getChildComponent (0), &rackPage.delay);
    EXPECT_EQ (rackPage.getColumn (6).getNumChildComponents(), 0);
}

TEST_F (EffectsPage, APanelGoesBackToTheSlotStillHoldingItsEffect)
{
    build();
    auto& rackPage = page->getRackPage (2);

    // Automation puts the reverb into slots 2 and 5; its one panel shows under slot 5.
    setSlotEffect ("FX2", 2, "Reverb");
    setSlotEffect ("FX2", 5, "Reverb");
    ASSERT_EQ (rackPage.getColumn (4).getChildComponent (0), &rackPage.reverb);
    ASSERT_EQ (rackPage.getColumn (1).getNumChildComponents(), 0);

    // Slot 5 moves on: slot 2 still runs the reverb, so its column shows the panel again.
    setSlotEffect ("FX2", 5, "Chorus");
    EXPECT_EQ (rackPage.getColumn (4).getChildComponent (0), &rackPage.chorus);
    EXPECT_EQ (rackPage.getColumn (1).getChildComponent (0), &rackPage.reverb);
    EXPECT_EQ (rackPage.reverb.getBounds(), rackPage.getColumn (1).getLocalBounds());

    // Emptied too, the slot gives the panel back.
    setSlotEffect ("FX2", 7, "Chorus");
    setSlotEffect ("FX2", 7, "No Effect");
    EXPECT_EQ (rackPage.getColumn (4).getChildComponent (0), &rackPage.chorus);
    EXPECT_EQ (rackPage.getColumn (6).getNumChildComponents(), 0);
}

TEST_F (EffectsPage, EffectMenuOffersOnlyWhatTheRackDoesNotHold)
{
    build();
    auto& bar = page->getRackPage (1).getTabBar();
    const auto all = processor->effectNames;

    EXPECT_EQ (bar.getTab (0)->getMenuCandidates(), all);

    setSlotEffect ("FX1", 2, "Delay");
    setSlotEffect ("FX1", 5, "Reverb");

    auto expected = all;
    expected.removeString ("Delay");
    expected.removeString ("Reverb");

    for (int slot = 0; slot < 10; ++slot)
    {
        const auto candidates = bar.getTab (slot)->getMenuCandidates();
        EXPECT_EQ (candidates, expected) << slot;
        EXPECT_EQ (candidates[0], "No Effect");
    }

    // Other racks keep their own lists.
    EXPECT_EQ (page->getRackPage (2).getTabBar().getTab (0)->getMenuCandidates(), all);
}

TEST_F (EffectsPage, AnEffectInTwoSlotsStaysTakenUntilBothLetItGo)
{
    build();
    auto& bar = page->getRackPage (1).getTabBar();

    // A preset or automation puts the chorus into two slots.
    setSlotEffect ("FX1", 1, "Chorus");
    setSlotEffect ("FX1", 2, "Chorus");
    EXPECT_FALSE (bar.getTab (5)->getMenuCandidates().contains ("Chorus"));

    // Slot 1 moves on; slot 2 still runs the chorus, so no menu may offer it again.
    setSlotEffect ("FX1", 1, "Clipper");
    EXPECT_FALSE (bar.getTab (5)->getMenuCandidates().contains ("Chorus"));
    EXPECT_FALSE (bar.getTab (5)->getMenuCandidates().contains ("Clipper"));

    setSlotEffect ("FX1", 2, "No Effect");
    EXPECT_TRUE (bar.getTab (5)->getMenuCandidates().contains ("Chorus"));
}

TEST_F (EffectsPage, ChoosingFromTheMenuSetsTheSlotAndItsPower)
{
    build();
    auto& rackPage = page->getRackPage (0);
    auto* tab = rackPage.getTabBar().getTab (4);
    auto& effect = parameter ("MfxS5fx");
    auto& power = parameter ("MfxS5On");

    // Choose "Reverb".
    auto candidates = tab->getMenuCandidates();
    tab->effectMenuFinished (candidates, candidates.indexOf ("Reverb") + 1);
    pumpMessages (30);
    EXPECT_EQ (juce::roundToInt (effect.getRangedValue()) - 1, processor->effectNames.indexOf ("Reverb"));
    EXPECT_EQ (power.getRangedValue(), 1.0f);
    EXPECT_TRUE (tab->powerButton.getToggleState());
    EXPECT_EQ (tab->nameButton.getButtonText(), "Reverb");
    EXPECT_EQ (rackPage.getColumn (4).getChildComponent (0), &rackPage.reverb);

    // A dismissed menu changes nothing.
    tab->effectMenuFinished (tab->getMenuCandidates(), 0);
    pumpMessages (30);
    EXPECT_EQ (tab->nameButton.getButtonText(), "Reverb");
    EXPECT_EQ (power.getRangedValue(), 1.0f);

    // "No Effect", always the first item, empties the slot and switches it off.
    candidates = tab->getMenuCandidates();
    ASSERT_EQ (candidates[0], "No Effect");
    tab->effectMenuFinished (candidates, 1);
    pumpMessages (30);
    EXPECT_EQ (juce::roundToInt (effect.getRangedValue()), 1);
    EXPECT_EQ (power.getRangedValue(), 0.0f);
    EXPECT_FALSE (tab->powerButton.getToggleState());
    EXPECT_EQ (rackPage.getColumn (4).getNumChildComponents(), 0);
}

TEST_F (EffectsPage, PowerButtonsSwitchTheirSlotsBothWays)
{
    build();
    auto& bar = page->getRackPage (2).getTabBar();
    auto& power = parameter ("FX2fxS8On");
    const auto wasOn = power.getRangedValue() != 0.0f;

    click (bar.getTab (7)->powerButton);
    EXPECT_EQ (power.getRangedValue() != 0.0f, ! wasOn);

    power.setValueNotifyingHost (wasOn ? 1.0f : 0.0f);
    pumpMessages (5);
    EXPECT_EQ (bar.getTab (7)->powerButton.getToggleState(), wasOn);
}

TEST_F (EffectsPage, ANameClickHighlightsThatTabAlone)
{
    build();
    auto& bar = page->getRackPage (0).getTabBar();
    click (bar.getTab (3)->nameButton);
    click (bar.getTab (6)->nameButton);

    for (int slot = 0; slot < 10; ++slot)
    {
        auto* tab = bar.getTab (slot);
        EXPECT_EQ (tab->nameButton.getToggleState(), slot == 6) << slot;
        EXPECT_EQ (tab->selectButton.getToggleState(), slot == 6) << slot;
        EXPECT_EQ (tab->powerButton.highlighted, slot == 6) << slot;
    }
}

//==============================================================================
TEST_F (EffectsPage, DraggingATabReordersTheRack)
{
    build();
    auto& bar = page->getRackPage (1).getTabBar();
    auto& order = *processor->state.findEffectRackOrder (EFFECTRACK2);
    const juce::Array<int> identity { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    ASSERT_EQ (orderOf (order), identity);

    // A press and release without a drag changes nothing.
    std::vector<juce::Rectangle<int>> bounds;
    for (int slot = 0; slot < 10; ++slot)
        bounds.push_back (bar.getTab (slot)->getBounds());

    dragOnBar (bar, 2 * 222 + 100, {});
    EXPECT_EQ (orderOf (order), identity);
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ (bar.getTab (slot)->getBounds(), bounds[(size_t) slot]);

    // The third tab dragged right by a cell and a half: its centre passes into the fourth
    // cell, so the rack runs slot 3 before slot 2 from then on.
    dragOnBar (bar, 2 * 222 + 100, { 2 * 222 + 160, 2 * 222 + 230, 2 * 222 + 300, 2 * 222 + 330 });
    EXPECT_EQ (orderOf (order), juce::Array<int> ({ 0, 1, 3, 2, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ (bar.getTab (2)->getBounds(), juce::Rectangle<int> (3 * 222, 0, 222, 40));
    EXPECT_EQ (bar.getTab (3)->getBounds(), juce::Rectangle<int> (2 * 222, 0, 222, 40));
    EXPECT_EQ (bar.getTab (2)->getAlpha(), 1.0f);
    EXPECT_EQ (bar.getTab (2)->column->getX(), 3 * 222);

    // Far beyond the right end puts it last; beyond the left end first.
    std::initializer_list<int> right { 800, 1200, 1600, 2000, 2400, 2800, 3200 };
    dragOnBar (bar, 3 * 222 + 100, right);
    EXPECT_EQ (orderOf (order), juce::Array<int> ({ 0, 1, 3, 4, 5, 6, 7, 8, 9, 2 }));

    std::initializer_list<int> left { 1900, 1500, 1100, 700, 300, -100, -500, -900 };
    dragOnBar (bar, 9 * 222 + 100, left);
    EXPECT_EQ (orderOf (order), juce::Array<int> ({ 2, 0, 1, 3, 4, 5, 6, 7, 8, 9 }));

    // The order goes into the state, and a page built again shows it.
    rebuildPage();
    auto& again = page->getRackPage (1).getTabBar();
    EXPECT_EQ (again.getTab (2)->getX(), 0);
    EXPECT_EQ (again.getTab (0)->getX(), 222);
}

TEST_F (EffectsPage, PressRightOfTheLastTabCountsAsTheLastPosition)
{
    build();
    auto& bar = page->getRackPage (1).getTabBar();
    auto& order = *processor->state.findEffectRackOrder (EFFECTRACK2);

    // From the spare pixels at the right end, drag left by one cell: the last tab moves.
    dragOnBar (bar, 2225, { 2225 - 120, 2225 - 240 });
    EXPECT_EQ (orderOf (order), juce::Array<int> ({ 0, 1, 2, 3, 4, 5, 6, 7, 9, 8 }));
}

TEST_F (EffectsPage, ClosingThePageLeavesNoListenerBehind)
{
    build();
    auto* noise = processor->state.findStringParameter ("FX1analogNoise");
    ASSERT_NE (noise, nullptr);
    const auto withoutRackPage = noise->listeners.size();
    page->getRackPage (1);   // FX1's page, built as when first shown
    const auto withPage = noise->listeners.size();
    EXPECT_EQ (withPage, withoutRackPage + 1);

    for (int round = 0; round < 3; ++round)
    {
        setSlotEffect ("FX1", 3, round % 2 == 0 ? "Lo-Fi" : "Delay");
        rebuildPage();
        EXPECT_EQ (noise->listeners.size(), withoutRackPage);
        page->getRackPage (1);
        EXPECT_EQ (noise->listeners.size(), withPage);
    }

    page->setLookAndFeel (nullptr);
    page.reset();
    EXPECT_EQ (noise->listeners.size(), withPage - 1);

    // With no page the noise name and the slots still change, and reach no view.
    processor->state.setStringParameter ("FX1analogNoise", "---");
    parameter ("FX1fxS3fx").setValueNotifyingHost (0.5f);
    pumpMessages (30);
    EXPECT_EQ (processor->state.getStringParameter ("FX1analogNoise"), "---");
}

TEST_F (EffectsPage, HostAutomatesTheSlotsOnTheAudioThreadWhileTheUserDragsTabs)
{
    build();
    processor->prepareToPlay (44100.0, 256);
    auto& bar = page->getRackPage (1).getTabBar();
    auto& order = *processor->state.findEffectRackOrder (EFFECTRACK2);

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        juce::Random random (7);

        // Each block the host moves a slot's effect and power, then renders.
        for (int block = 0; running; ++block)
        {
            const auto slot = 1 + block % 10;
            processor->state.getParameter ("FX1fxS" + juce::String (slot) + "fx").setValueNotifyingHost (random.nextFloat());
            processor->state.getParameter ("FX1fxS" + juce::String (slot) + "On").setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);
            buffer.clear();
            processor->processBlock (buffer, midi);
        }
    });

    for (int round = 0; round < 20; ++round)
    {
        dragOnBar (bar, 100 + 222 * (round % 9), { 150 + 222 * (round % 9), 400 + 222 * (round % 9) });
        pumpMessages (5);
    }

    running = false;
    audio.join();

    // The order is still a permutation of the ten slots.
    auto slots = orderOf (order);
    slots.sort();
    EXPECT_EQ (slots, juce::Array<int> ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));

    // Once the host stops, the page shows what it left, and each panel stands in at most
    // one column.
    for (int slot = 1; slot <= 10; ++slot)
        setSlotEffect ("FX1", slot, slot % 2 == 0 ? "No Effect" : processor->effectNames[slot]);

    auto& rackPage = page->getRackPage (1);

    for (int slot = 1; slot <= 10; ++slot)
    {
        const auto expected = slot % 2 == 0 ? juce::String ("No Effect") : processor->effectNames[slot];
        EXPECT_EQ (bar.getTab (slot - 1)->nameButton.getButtonText(), expected);
        EXPECT_EQ (rackPage.getColumn (slot - 1).getNumChildComponents(), slot % 2 == 0 ? 0 : 1);
    }

    // However the effects came and went, the page counts each held effect once.
    auto used = bar.getUsedNames();
    used.sort (false);
    EXPECT_EQ (used, juce::StringArray ({ "Chorus", "Clipper", "Delay", "Highcut", "Ziduv-U" }));

    processor->releaseResources();
}
