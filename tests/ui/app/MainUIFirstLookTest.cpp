// The sequencer pages as a musician first meets them in the main view: which lane the
// drum page opens on and what its lower lane shows, and what the routing selectors say.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

TEST (MainUIFirstLook, TheDrumPageOpensOnLaneOnesVelocitiesAtEveryOpening)
{
    EditorFixture f;

    for (int opening = 0; opening < 2; ++opening)
    {
        auto& drums = f.open().getMainUI().sequencerPanel->getDrumPage();
        EXPECT_TRUE (drums.velocityButton.getToggleState()) << "opening " << opening;
        EXPECT_FALSE (drums.panningButton.getToggleState());
        EXPECT_TRUE (drums.drumEditor.velocityLane.isVisible());
        EXPECT_FALSE (drums.drumEditor.panLane.isVisible());
        EXPECT_EQ (drums.drumEditor.laneRow, 9);

        // The user switches to the pans; the next opening starts on the velocities again.
        drums.panningButton.setToggleState (true, juce::sendNotification);
        EXPECT_FALSE (drums.velocityButton.getToggleState());
        EXPECT_TRUE (drums.drumEditor.panLane.isVisible());
        f.close();
    }
}

TEST (MainUIFirstLook, TheRoutingSelectorsNameTheEffectRackWhileHostsKeepTheirTexts)
{
    EditorFixture f;
    auto& p = *f.processor;
    auto& view = f.open().getMainUI();
    auto& panel = *view.sequencerPanel;

    struct Selector { juce::ComboBox* box; const juce::String* id; std::atomic<int>* bus; };
    struct Choice { int itemId; const char* shown; const char* hostText; int bus; };

    for (auto s : { Selector { panel.drumRouting.get(), &DRUMSEFFECTRACK, &p.drumBus },
                    Selector { panel.bassRouting.get(), &SAMPLEREFFECTRACK, &p.bassBus } })
    {
        ASSERT_EQ (s.box->getNumItems(), 4);

        for (auto c : { Choice { 1, "FX M", "--", 0 }, { 2, "FX 1", "1", 1 }, { 3, "FX 2", "2", 2 }, { 4, "FX 3", "3", 3 } })
        {
            s.box->setSelectedId (c.itemId, juce::sendNotificationSync);
            EXPECT_EQ (s.box->getText(), juce::String (c.shown)) << *s.id;

            auto& parameter = p.state.getParameter (*s.id);
            EXPECT_EQ (juce::roundToInt (parameter.getRangedValue()), c.itemId) << *s.id;
            EXPECT_EQ (parameter.getText (parameter.getValue(), 128), juce::String (c.hostText)) << *s.id;
            EXPECT_EQ (s.bus->load(), c.bus) << *s.id;
        }
    }

    savePicture (view.createComponentSnapshot (panel.getBounds().withWidth (1800).withHeight (80)), "sequencer_routing.png");
    f.close();
}
