// The sequencer panel on a real processor: the page its tabs show, play mode, transport,
// mutes, the selected patterns, the bass keyboard's root key under automation from
// another thread, and the panel as it looks ("sequencer_panel.png").

#include "TestPictures.h"
#include "ui/sequencer/SequencerComponent.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>
#include <thread>

using namespace corvane::test;

namespace
{
// Places the panel inside a parent that carries the look, as the editor's window would. The panel
// is built from the processor's keyboard states and parameter state, so `p` must be declared
// before it and outlive it.
class SequencerPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main.setLookAndFeel (&look);
        main.setSize (2776, 1768);
        main.addAndMakeVisible (*panel);
        panel->setBounds (534, 570, 2278, 1198);
    }

    void TearDown() override
    {
        // The panel leaves its parent while the look and the processor still exist; only then is
        // the look detached from the parent.
        panel.reset();
        main.setLookAndFeel (nullptr);
    }

    void click (juce::Button& b)
    {
        if (b.getClickingTogglesState())
            b.setToggleState (! b.getToggleState() || b.getRadioGroupId() != 0, juce::sendNotification);
        else
            panel->buttonClicked (&b);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> p = makeProcessor (maker.folder);
    MorvekLookAndFeel look;
    juce::Component main;
    std::unique_ptr<SequencerComponent> panel
        = std::make_unique<SequencerComponent> (p->sliceKeyboardState, p->bassKeyboardState, p->state);
};
}

TEST_F (SequencerPanel, OpensOnTheSliceEditPageAndEachTabShowsOnePage)
{
    EXPECT_TRUE (panel->mainEditorTab.getToggleState());
    EXPECT_TRUE (panel->sliceEditPage->isVisible());

    struct Case { juce::Button* tab; juce::Component* page; };
    // Every page is checked after every switch, so a page left visible under the new one fails as
    // surely as one that never appears.
    juce::Component* pages[] = { panel->sliceEditPage.get(), panel->slicePatternEditor.get(), &panel->getDrumPage(),
                                 panel->bassPage.get(), panel->playlistPage.get() };

    // The main tab comes last because it is already on at the start: selecting it first would
    // change nothing, while here it has to bring its page back.
    for (const auto& c : { Case { &panel->drumSequencerTab, &panel->getDrumPage() }, Case { &panel->playlistTab, panel->playlistPage.get() },
                           Case { &panel->sliceSequencerTab, panel->slicePatternEditor.get() },
                           Case { &panel->bassSequencerTab, panel->bassPage.get() },
                           Case { &panel->mainEditorTab, panel->sliceEditPage.get() } })
    {
        c.tab->setToggleState (true, juce::sendNotification);

        for (auto* page : pages)
            EXPECT_EQ (page->isVisible(), page == c.page) << c.tab->getButtonText();
    }
}

TEST_F (SequencerPanel, ControlsStandAtTheirCanvasPoints)
{
    // Only x and the size vary; the controls share one row at y = 20.
    struct Row { juce::Component* c; int canvasX; juce::Point<int> size; };

    for (const auto& r : { Row { &panel->mainEditorTab, 12, { 349, 57 } }, Row { &panel->drumMute, 1020, { 59, 57 } },
                           Row { panel->bassRouting.get(), 1319, { 59, 58 } }, Row { &panel->stopButton, 2172, { 57, 58 } } })
    {
        EXPECT_EQ (r.c->getPosition(), juce::Point<int> (r.canvasX, 20));
        EXPECT_EQ (juce::Point<int> (r.c->getWidth(), r.c->getHeight()), r.size);
    }

    // The drum and slice edit pages reach the panel's bottom edge (90 + 1108 and 100 + 1098 are
    // both 1198), while the playlist page ends at 1166.
    EXPECT_EQ (panel->getDrumPage().getBounds(), juce::Rectangle<int> (0, 90, 2266, 1108));
    EXPECT_EQ (panel->sliceEditPage->getBounds(), juce::Rectangle<int> (0, 100, 2240, 1098));
    EXPECT_EQ (panel->playlistPage->getBounds(), juce::Rectangle<int> (0, 90, 2242, 1076));
}

TEST_F (SequencerPanel, ModeTransportAndMutesReachTheProcessor)
{
    // Prepared as a host would do it before the transport is used: 44.1 kHz in blocks of 512
    // samples.
    p->prepareToPlay (44100.0, 512);
    panel->songButton.setToggleState (true, juce::sendNotification);
    // Song mode is 1 and pattern mode 0; turning either button on is enough to switch.
    EXPECT_EQ (p->playMode.load(), 1);
    panel->patternButton.setToggleState (true, juce::sendNotification);
    EXPECT_EQ (p->playMode.load(), 0);

    // Play while playing plays again; stop while stopped stops again.
    panel->buttonClicked (&panel->playButton);
    EXPECT_TRUE (p->ownPlaying.load());
    panel->buttonClicked (&panel->playButton);
    EXPECT_TRUE (p->ownPlaying.load());
    panel->buttonClicked (&panel->stopButton);
    panel->buttonClicked (&panel->stopButton);
    EXPECT_FALSE (p->ownPlaying.load());

    panel->drumMute.setToggleState (true, juce::sendNotification);
    EXPECT_TRUE (p->drumsMuted.load());
    // A mute sets the processor's flag and also the flag of the sequencer's patterns; one drum
    // pattern is sampled here, and each bass pattern is checked below.
    EXPECT_TRUE (p->drumPatterns[3].muted.load());

    panel->bassMute.setToggleState (true, juce::sendNotification);
    EXPECT_TRUE (p->bassMuted.load());

    for (auto& pattern : p->bassPatterns)
        EXPECT_TRUE (pattern.muted.load());

    panel->sliceMute.setToggleState (true, juce::sendNotification);
    EXPECT_TRUE (p->sliceMuted.load());
    // The way back is tested too: releasing the button must clear the flag.
    panel->sliceMute.setToggleState (false, juce::sendNotification);
    EXPECT_FALSE (p->sliceMuted.load());
}

TEST_F (SequencerPanel, EachEditorSelectsItsOwnSequencersPattern)
{
    // Selected before the pattern switch, so that the switch has a lane to preserve: track 4 is
    // laneRow 5 in the editor.
    panel->getDrumPage().selectTrack (4);
    // The panel tells the sequencers apart by the editor passed in, not by the visible tab. Three
    // different indices make a selection written to the wrong sequencer show up.
    panel->patternChanged (2, &panel->getDrumPage().drumEditor);
    panel->patternChanged (3, &panel->bassPage->bassEditor);
    panel->patternChanged (1, panel->slicePatternEditor.get());
    EXPECT_EQ (p->selectedDrumPattern, 2);
    EXPECT_EQ (p->selectedBassPattern, 3);
    EXPECT_EQ (p->selectedSlicePattern, 1);
    EXPECT_EQ (panel->getDrumPage().drumEditor.laneRow, 5) << "the selected lane survives the switch";

    // An editor the panel does not own must change nothing. Index 0 differs from the three
    // selections in place, so a stray write would be seen.
    PianoRollComponent stranger (false, false, false);
    panel->patternChanged (0, &stranger);
    EXPECT_EQ (p->selectedDrumPattern, 2);
    EXPECT_EQ (p->selectedBassPattern, 3);
    EXPECT_EQ (p->selectedSlicePattern, 1);
}

TEST_F (SequencerPanel, BassSemitonesSetTheRootKeyFromAnyThread)
{
    // The key is 60 less the semitones, to the nearest key: 2.6 gives 57, where cutting off the
    // fraction would give 58.
    for (const auto& [semitones, key] : { std::pair { 12.0f, 48 }, std::pair { -12.0f, 72 }, std::pair { 0.0f, 60 },
                                          std::pair { 2.6f, 57 } })
        EXPECT_EQ (SequencerComponent::rootKeyForSemitones (semitones), key);

    // Automation arrives on another thread: the value reaches the panel, and the panel's
    // own handler, called there directly, only stores the key for the message thread.
    auto& semitone = p->state.getParameter (SAMPLERSEMITONE);
    // setValue takes the normalised 0 to 1 value, hence the conversion; 7 semitones should arrive
    // as key 60 - 7 = 53.
    std::thread automation ([&] { semitone.setValue (semitone.getRange().convertTo0to1 (7.0f)); });
    automation.join();
    // The message loop has to run for the change to arrive, so the test pumps it until the key
    // matches or the time is up.
    ASSERT_TRUE (pumpUntil ([&] { return panel->getBassRootKey() == 53; }, 2000));

    semitone.setRangedValue (-3.0f, true);
    std::thread direct ([&] { panel->parameterChanged (semitone); });
    direct.join();
    // Read without pumping: the key, 60 + 3 = 63, must already be stored when the handler returns
    // on the other thread.
    EXPECT_EQ (panel->getBassRootKey(), 63);
    // Lets messages still waiting after the handler's call run while the panel exists.
    pumpMessages (20);
}

TEST_F (SequencerPanel, TheSliceAndBassEditorsShowTheirKeysAndTheBassKeysMarkTheRoot)
{
    for (auto* editor : { panel->slicePatternEditor.get(), &panel->bassPage->bassEditor })
    {
        // Stops here on a missing keyboard, which the lines below dereference.
        ASSERT_NE (editor->keyboard, nullptr);
        EXPECT_TRUE (editor->keyboard->isVisible());
        EXPECT_EQ (editor->keyboard->getX(), 0);
        // The grid's own x is relative to its parent, so it is the parent's position that is
        // compared with the keys.
        EXPECT_GE (editor->grid.getParentComponent()->getX(), editor->keyboard->getRight()) << "the grid stands beside the keys";
    }

    auto& bassKeys = panel->bassPage->bassEditor.keyboard->keyboard;
    // No transposition yet, so the root is the neutral key 60.
    EXPECT_EQ (bassKeys.rootKey, 60);

    auto& semitone = p->state.getParameter (SAMPLERSEMITONE);
    std::thread automation ([&] { semitone.setValue (semitone.getRange().convertTo0to1 (-5.0f)); });
    automation.join();
    // Follows the change to the keyboard component that marks the root, one step beyond
    // getBassRootKey: -5 semitones give 60 + 5 = 65.
    EXPECT_TRUE (pumpUntil ([&] { return bassKeys.rootKey == 65; }, 2000));

    // The bass page's own "Drag Midi" stands clear of every control of the editor's header.
    panel->bassSequencerTab.setToggleState (true, juce::sendNotification);
    auto& page = *panel->bassPage;
    auto& editor = page.bassEditor;

    // Only visible children starting in the top 70 pixels count as the header, and the key strip
    // is left out. Their bounds are relative to the editor and the button's to the page, so they
    // are shifted by the editor's position before the comparison.
    for (auto* child : editor.getChildren())
        if (child->isVisible() && child->getY() < 70 && child != editor.keyboard.get())
            EXPECT_FALSE (child->getBounds().translated (editor.getX(), editor.getY()).intersects (page.midiButton.getBounds()))
                << child->getName() << " " << child->getBounds().toString();
}

TEST_F (SequencerPanel, RenderedOnEachPage)
{
    // Fills the area behind the panel with one known colour, the same one passed to inkBounds
    // below, so that only what the panel draws counts as ink.
    struct Backdrop  : public juce::Component
    {
        void paint (juce::Graphics& g) override   { g.fillAll (juce::Colour (0xff18191d)); }
    } backdrop;
    backdrop.setBounds (panel->getBounds());
    main.addAndMakeVisible (backdrop);
    // Added after the panel, it would otherwise cover it.
    backdrop.toBack();

    for (auto [tab, name] : { std::pair<juce::Button*, const char*> { &panel->mainEditorTab, "sequencer_panel_main.png" },
                              { &panel->sliceSequencerTab, "sequencer_panel_slices.png" },
                              { &panel->drumSequencerTab, "sequencer_panel_drums.png" },
                              { &panel->bassSequencerTab, "sequencer_panel_bass.png" },
                              { &panel->playlistTab, "sequencer_panel_playlist.png" } })
    {
        tab->setToggleState (true, juce::sendNotification);
        // Taken from the parent, not the panel, so that the backdrop is in the picture.
        const auto image = main.createComponentSnapshot (panel->getBounds());
        corvane::test::savePng (image, name);
        EXPECT_FALSE (inkBounds (image, juce::Colour (0xff18191d)).isEmpty());
    }
}
