// The main view as a host meets it: a project restored again and again while the editor
// is open, closed or restoring from the host's own thread, and the playlist's play
// position dragged along its bar ruler while the song plays.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>
#include <thread>

using namespace corvane::test;

namespace
{
struct Session
{
    bool latch;
    int playMode;
    int sliceModeIndex;
};

/** A host's saved project with the engine in these settings. */
juce::MemoryBlock saveProject (CorvaneSlicerAudioProcessor& p, Session s)
{
    p.setLatchMode (s.latch);
    p.setPlayMode (s.playMode);
    p.getAutoSlice().setAutoSliceModeIndex (s.sliceModeIndex);

    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

void expectShows (MainUI& view, Session s, const char* when)
{
    auto& panel = *view.sequencerPanel;
    EXPECT_EQ (panel.sliceEditPage->latchButton.getToggleState(), s.latch) << when;
    EXPECT_EQ (panel.songButton.getToggleState(), s.playMode == 1) << when;
    EXPECT_EQ (panel.patternButton.getToggleState(), s.playMode != 1) << when;
    EXPECT_EQ (view.slicerPanel->sliceModeCombo.getSelectedId(), s.sliceModeIndex + 1) << when;
}
}

TEST (MainUIHost, ARestoredProjectShowsItsLatchPlayModeAndSliceModeWhetherTheEditorIsOpenOrNot)
{
    EditorFixture f;
    auto& p = *f.processor;

    const Session sessions[] = { { true, 1, 3 }, { false, 0, 0 }, { true, 0, 8 }, { false, 1, 2 } };
    std::vector<juce::MemoryBlock> projects;

    for (auto s : sessions)
        projects.push_back (saveProject (p, s));

    // Restored many times over an open editor, each project over the one before.
    auto& view = f.open().getMainUI();

    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < projects.size(); ++i)
        {
            p.setStateInformation (projects[i].getData(), (int) projects[i].getSize());
            EXPECT_EQ (p.latchEnabled.load(), sessions[i].latch);
            expectShows (view, sessions[i], "restored with the editor open");
        }

    // Restored while the editor is closed, shown when it opens again.
    for (size_t i = 0; i < projects.size(); ++i)
    {
        f.close();
        p.setStateInformation (projects[i].getData(), (int) projects[i].getSize());
        expectShows (f.open().getMainUI(), sessions[i], "restored with the editor closed");
    }

    // Latch clicked on by the user, then a project without it restored: the toggle goes out.
    auto& reopened = f.editor->getMainUI();
    reopened.sequencerPanel->sliceEditPage->latchButton.setToggleState (true, juce::sendNotification);
    ASSERT_TRUE (p.latchEnabled.load());
    p.setStateInformation (projects[1].getData(), (int) projects[1].getSize());
    expectShows (reopened, sessions[1], "after the user's own latch");
    f.close();
}

TEST (MainUIHost, AProjectRestoredOnTheHostsThreadReachesTheViewOnTheMessageThread)
{
    EditorFixture f;
    auto& p = *f.processor;
    const Session latched { true, 1, 5 }, plain { false, 0, 1 };
    const auto project = saveProject (p, latched);
    saveProject (p, plain);

    auto& view = f.open().getMainUI();
    expectShows (view, plain, "before the restore");

    std::thread host ([&] { p.setStateInformation (project.getData(), (int) project.getSize()); });
    host.join();

    pumpMessages (50);
    expectShows (view, latched, "restored on the host's thread");

    // A restore that is still on its way when the editor closes reaches nobody.
    saveProject (p, plain);
    std::thread late ([&] { p.setStateInformation (project.getData(), (int) project.getSize()); });
    late.join();
    f.close();
    pumpMessages (50);
    expectShows (f.open().getMainUI(), latched, "opened after a late restore");
    f.close();
}

TEST (MainUIHost, DraggingAlongThePlaylistRulerSeeksTheSongAndPlaysOnFromThere)
{
    EditorFixture f;
    auto& p = *f.processor;
    p.prepareToPlay (44100.0, 512);

    for (int opening = 0; opening < 2; ++opening)
    {
        auto& view = f.open().getMainUI();
        auto& page = *view.sequencerPanel->playlistPage;
        view.sequencerPanel->playlistTab.setToggleState (true, juce::sendNotification);
        auto& header = *page.grid->header;
        ASSERT_GT (header.getWidth(), 0);

        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        const auto playBlocks = [&] (int n) { for (int i = 0; i < n; ++i) p.processBlock (buffer, midi); };

        p.setPlayMode (1);
        p.setIsPlaying (true);
        playBlocks (2);
        ASSERT_TRUE (p.ownPlaying.load());
        ASSERT_GT (p.playlist.secondsPerBeat.load(), 0.0);

        const auto at = [&header] (float fraction) { return juce::Point<float> (fraction * (float) header.getWidth(), 5.0f); };

        header.mouseDown (mouseEvent (header, at (0.1f), leftButton));
        EXPECT_FALSE (p.ownPlaying.load()) << "the song pauses while the marker is held";
        EXPECT_FALSE (p.playlist.playing.load());

        header.mouseDrag (mouseEvent (header, at (0.2f), leftButton, true));
        EXPECT_NEAR (page.grid->indicatorX, 0.2f * (float) page.grid->getWidth(), 1.0f) << "the marker follows the pointer";

        header.mouseUp (mouseEvent (header, at (0.25f), leftButton, true));

        // A quarter of the ruler, which spans the grid's bars: the bar the pointer was on.
        const auto samplesPerRuler = p.playlist.secondsPerBeat.load() * page.grid->gridLengthInBeats() * 44100.0;
        const auto expected = (juce::int64) (samplesPerRuler * 0.25);
        EXPECT_NEAR ((double) p.playlistStartInSamples, (double) expected, samplesPerRuler / header.getWidth());
        EXPECT_EQ (p.ownTimeInSamples.load(), p.playlistStartInSamples);
        EXPECT_TRUE (p.ownPlaying.load()) << "the song plays on from the released marker";
        EXPECT_TRUE (p.playlist.playing.load());

        // Blocks on the audio thread play on from there.
        std::thread audio ([&] { playBlocks (8); });
        audio.join();
        EXPECT_GT (p.ownTimeInSamples.load(), expected);

        p.setIsPlaying (false);
        p.setPlayMode (0);
        f.close();
    }
}
