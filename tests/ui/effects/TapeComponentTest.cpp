// The tape panel's noise chooser as a musician uses it: the menu of the library's noise
// samples, a choice that the rack then plays, a dismissed menu, and presets or the host
// changing a rack's noise name behind the panel's back.

#include "EffectTestSupport.h"

using namespace corvane;
using namespace corvane::test;

namespace
{
struct NoiseHeard  : public StringParameter::Listener
{
    void StringChanged (juce::String id, juce::String value) override   { heard.add (id + "=" + value); }
    juce::StringArray heard;
};
}

struct TapePanel  : public EffectsPageFixture
{
    void SetUp() override
    {
        build();
        noiseFolder = processor->state.contentFolder.getChildFile ("Noise Samples");
        noiseFolder.createDirectory();
    }

    TapeComponent& tape (int rack)      { return page->getRackPage (rack).tape; }

    juce::File noiseFolder;
};

TEST_F (TapePanel, MenuListsTheFoldersWaveFilesSortedWithNoneFirst)
{
    writeTone (noiseFolder.getChildFile ("B.wav"));
    writeTone (noiseFolder.getChildFile ("a.wav"));
    writeTone (noiseFolder.getChildFile ("c.aiff"));
    noiseFolder.getChildFile ("Sub").createDirectory();
    writeTone (noiseFolder.getChildFile ("Sub").getChildFile ("deep.wav"));

    EXPECT_EQ (tape (1).getNoiseMenuEntries(), juce::StringArray ({ "---", "a", "B" }));

    // Without the folder only "---" is offered.
    noiseFolder.deleteRecursively();
    EXPECT_EQ (tape (1).getNoiseMenuEntries(), juce::StringArray ("---"));
}

TEST_F (TapePanel, MenuOffersOnlyNamesTheRackCanLoad)
{
    // A name the processor refuses to load (it could be read as a way out of the folder)
    // would show in the chooser while the rack played nothing.
    writeTone (noiseFolder.getChildFile ("Hiss.wav"));
    writeTone (noiseFolder.getChildFile ("Tape..Old.wav"));

    EXPECT_EQ (tape (2).getNoiseMenuEntries(), juce::StringArray ({ "---", "Hiss" }));
}

TEST_F (TapePanel, ChoosingASampleLoadsItIntoThatRackOnly)
{
    writeTone (noiseFolder.getChildFile ("Hiss.wav"));
    writeTone (noiseFolder.getChildFile ("Vinyl.wav"));

    auto& panel = tape (2);
    const auto entries = panel.getNoiseMenuEntries();
    EXPECT_EQ (entries, juce::StringArray ({ "---", "Hiss", "Vinyl" }));

    // "---" is ticked while the rack has no noise.
    const auto menu = panel.createNoiseMenu (entries);
    juce::PopupMenu::MenuItemIterator items (menu);
    juce::StringArray ticked;
    while (items.next())
        if (items.getItem().isTicked)
            ticked.add (items.getItem().text);
    EXPECT_EQ (ticked, juce::StringArray ("---"));

    panel.noiseMenuFinished (entries, 3);
    EXPECT_EQ (processor->state.getStringParameter ("FX2analogNoise"), "Vinyl");
    EXPECT_EQ (panel.noiseChooser.getButtonText(), "Vinyl");
    EXPECT_TRUE (pumpUntil ([this] { return processor->getNoiseSample (2).hasAudio(); }));
    EXPECT_FALSE (processor->getNoiseSample (1).hasAudio());
    EXPECT_EQ (tape (1).noiseChooser.getButtonText(), "---");

    // "---" clears the rack's noise again.
    panel.noiseMenuFinished (panel.getNoiseMenuEntries(), 1);
    EXPECT_EQ (processor->state.getStringParameter ("FX2analogNoise"), "---");
    EXPECT_EQ (panel.noiseChooser.getButtonText(), "---");
    EXPECT_TRUE (pumpUntil ([this] { return ! processor->getNoiseSample (2).hasAudio(); }));
}

TEST_F (TapePanel, DismissingTheMenuReloadsTheCurrentNoise)
{
    writeTone (noiseFolder.getChildFile ("Hiss.wav"));
    auto& panel = tape (3);
    panel.noiseMenuFinished (panel.getNoiseMenuEntries(), 2);
    ASSERT_EQ (processor->state.getStringParameter ("FX3analogNoise"), "Hiss");

    NoiseHeard listener;
    processor->state.addStringParameterListener ("FX3analogNoise", &listener, false);
    panel.noiseMenuFinished (panel.getNoiseMenuEntries(), 0);
    processor->state.removeStringParameterListener ("FX3analogNoise", &listener);

    EXPECT_EQ (listener.heard, juce::StringArray ("FX3analogNoise=Hiss"));
    EXPECT_EQ (panel.noiseChooser.getButtonText(), "Hiss");
}

TEST_F (TapePanel, ChooserFollowsItsRacksNoiseNameFromPresetsAndHost)
{
    for (int rack = 0; rack < 4; ++rack)
        EXPECT_EQ (tape (rack).noiseChooser.getButtonText(), "---");

    processor->state.setStringParameter ("ManalogNoise", "Crackle");
    EXPECT_EQ (tape (0).noiseChooser.getButtonText(), "Crackle");
    EXPECT_EQ (tape (0).currentNoiseName, "Crackle");

    for (int rack = 1; rack < 4; ++rack)
        EXPECT_EQ (tape (rack).noiseChooser.getButtonText(), "---");

    // A page built later starts from the stored name.
    rebuildPage();
    EXPECT_EQ (tape (0).noiseChooser.getButtonText(), "Crackle");
    EXPECT_EQ (tape (1).noiseChooser.getButtonText(), "---");
}
