// The playlist page on the processor's playlist pattern: bars, zoom, clear, bounce and
// the grid rebuilt from the pattern; and the page as it looks ("playlist_page.png").

#include "TestPictures.h"
#include "ui/sequencer/PlaylistSequencerComponent.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
struct ChangeCounter  : public corvane::GenericParameter::Listener
{
    void parametersChanged (corvane::GenericParameter*) override    { ++count; }
    int count = 0;
};

// Members are built in the order declared and destroyed in reverse: JUCE is initialised before any
// component or processor exists, and the page goes first, while the look, the processor state and
// the playlist it points to are still alive. Keep `page` last when adding members.
class PlaylistPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        page.setLookAndFeel (&look);
        page.state = &p->state;
        page.setSize (2242, 1076);
        // The step of 1.0 is what rounds a typed value: 7.4 becomes 7.0.
        page.barsField.setRange (4.0, 128.0, 1.0);
        page.setPlaylistPattern (&p->playlist);
        // Exports land inside the temporary folder. Nothing here creates "Desktop", so its mere
        // existence shows that something was exported.
        p->exportDestination = maker.folder.getChildFile ("Desktop");
    }

    void TearDown() override    { page.setLookAndFeel (nullptr); }

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> p = makeProcessor (maker.folder);
    MorvekLookAndFeel look;
    PlaylistSequencerComponent page;
};
}

TEST_F (PlaylistPage, BarsSetTheSongLengthInBeats)
{
    // Four beats to a bar, so 16 bars give 64 beats; 4 and 128 are the ends of the field's range.
    for (const auto& [bars, beats] : { std::pair { 16.0, 64 }, std::pair { 4.0, 16 }, std::pair { 128.0, 512 } })
    {
        page.barsField.setValue (bars, juce::sendNotificationSync);
        EXPECT_EQ (page.grid->numBeats, beats);
        EXPECT_EQ (page.grid->stepPatternBeats, beats);
    }

    page.barsField.setValue (7.4, juce::sendNotificationSync);
    EXPECT_EQ (page.barsField.getValue(), 7.0) << "whole bars only";
}

TEST_F (PlaylistPage, ZoomWidensBarsAndRefinesTheSnap)
{
    // Each zoom keeps a snap cell 34.5 pixels wide (69 / 2, 138 / 4, 276 / 8), so a wider bar gets
    // more cells, not larger ones. The grid is 150 bars wide at every zoom: 69 * 150 = 10350
    // pixels at the narrowest.
    struct Case { int id; int barWidth; int snap; };

    for (const auto& c : { Case { 3, 69, 2 }, Case { 1, 276, 8 }, Case { 2, 138, 4 } })
    {
        page.zoomBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (page.grid->barWidth, c.barWidth) << c.id;
        EXPECT_EQ (page.grid->snapCellsPerBar, c.snap) << c.id;
        EXPECT_EQ (page.grid->getWidth(), c.barWidth * 150);
    }

    // Integer division: 947 / 12 gives rows of 78 pixels.
    EXPECT_EQ (page.grid->rowHeight, (1076 - 129) / 12);
    EXPECT_EQ (page.viewport.getBounds(), juce::Rectangle<int> (6, 78, 2222, 986));
}

TEST_F (PlaylistPage, GridFollowsThePatternAndClearAllEmptiesIt)
{
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);
    p->playlist.addNote (9, 8.0f, 8.0f, 1.0f);
    page.parametersChanged (&p->playlist);
    // An assertion, not an expectation, because the next line dereferences the second item.
    ASSERT_EQ (page.grid->items.size(), 2);
    EXPECT_EQ (page.grid->noteAt (1)->note, 9);

    ChangeCounter told;
    // Toggled silently, so that the clearing comes from the explicit call below.
    page.clearButton.setToggleState (true, juce::dontSendNotification);
    page.buttonClicked (&page.clearButton);
    EXPECT_EQ (p->playlist.getNumNotes(), 0);
    EXPECT_EQ (page.grid->items.size(), 0);

    // An empty playlist cleared again stays empty; an empty playlist bounces nothing.
    page.buttonClicked (&page.clearButton);
    EXPECT_EQ (p->playlist.getNumNotes(), 0);
    page.buttonClicked (&page.bounceButton);
    // Gives a bounce that works through later messages the chance to write before its absence is
    // checked.
    pumpMessages (50);
    EXPECT_FALSE (p->exportDestination.exists());
}

TEST_F (PlaylistPage, TheMidiFileIsNamedAfterThePreset)
{
    page.setExportFileName (juce::String() + " Playlist.mid");
    EXPECT_EQ (page.midiButton.fileName, juce::String (" Playlist.mid"));
    page.setExportFileName ("Night Drive Playlist.mid");
    EXPECT_EQ (page.midiButton.fileName, juce::String ("Night Drive Playlist.mid"));
    // Compared by address: the button must drag the processor's own playlist, not a copy of it.
    EXPECT_EQ (page.midiButton.pattern, &p->playlist);
}

TEST_F (PlaylistPage, RenderedWithAnArrangement)
{
    // Eight bars of four beats: row 4 throughout, row 0 handing over to row 1 at bar 4, and row 8
    // from bar 2, which makes 8 + 8 + 6 = 22 blocks.
    for (int bar = 0; bar < 8; ++bar)
    {
        p->playlist.addNote (4, 4.0f * (float) bar, 4.0f, 1.0f);
        p->playlist.addNote (bar < 4 ? 0 : 1, 4.0f * (float) bar, 4.0f, 1.0f);

        if (bar >= 2)
            p->playlist.addNote (8, 4.0f * (float) bar, 4.0f, 1.0f);
    }

    page.parametersChanged (&p->playlist);
    page.zoomBox.setSelectedId (2, juce::sendNotificationSync);
    pumpMessages (100);

    const auto image = snapshot (page);
    corvane::test::savePng (image, "playlist_page.png");
    // Clipped to the viewport, so that the buttons and fields around the grid cannot satisfy the
    // check.
    EXPECT_FALSE (inkBounds (image.getClippedImage (page.viewport.getBounds()), juce::Colours::black).isEmpty());
}

TEST_F (PlaylistPage, APresetLoadedOverTheShownArrangementKeepsItsBlocks)
{
    // The arrangement as saved, shown on the grid, then loaded back (a preset saved and
    // reopened): the grid's old blocks carry the same identifiers as the loaded ones.
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);
    p->playlist.addNote (0, 4.0f, 8.0f, 1.0f);
    page.parametersChanged (&p->playlist);
    const auto saved = p->playlist.getAsXML();

    // Loading must replace the blocks: 4 would mean they were added to the old ones, 0 that they
    // went away with them.
    p->playlist.updateFromXML (saved.get());

    EXPECT_EQ (p->playlist.getNumNotes(), 2);
    EXPECT_EQ (page.grid->items.size(), 2);
}

TEST_F (PlaylistPage, TheRulerNumbersBarsNotBeats)
{
    // At the narrowest zoom a bar is 69 pixels: numbering every beat packs the labels on
    // top of each other.
    page.zoomBox.setSelectedId (3, juce::sendNotificationSync);
    auto& ruler = *page.grid->header;
    const auto image = snapshot (ruler);
    // Sampled at x = 34 in the second pixel row, between bar numbers, so the test holds whatever
    // colour the ruler has.
    const auto background = image.getPixelAt (page.grid->barWidth / 2, 1);

    // Covers x from 30 up to 65, stopping 4 pixels short of the next bar at 69. Beats are 17.25
    // pixels apart, so labels for the third and fourth, at 34.5 and 51.75, would show here.
    EXPECT_TRUE (inkBounds (image.getClippedImage ({ 30, 0, page.grid->barWidth - 34, ruler.getHeight() }), background).isEmpty())
        << "only the bar's own number stands at its start";
    EXPECT_FALSE (inkBounds (image.getClippedImage ({ page.grid->barWidth, 0, 30, ruler.getHeight() }), background).isEmpty())
        << "the next bar is numbered";
}
