// "Bounce to Wav..." clicked in a real window, with the pointer driven through the window
// as the desktop drives it, while the instrument is not ready to render: during a preset
// load, and while a stretch holds the button back. The bounce runs once the preset and its
// loop are in, with the preset's playlist, or the user is told why it did not run.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "engine/BounceJob.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 512;

struct WindowedSession  : public WindowedEditorFixture
{
    WindowedSession()
    {
        processor->exportDestination = maker.folder.getChildFile ("Desktop");
        processor->setRateAndBufferSizeDetails (hostRate, hostBlock);
        processor->prepareToPlay (hostRate, hostBlock);

        auto& e = openWindow();
        e.tellUser = [this] (const juce::String& title, const juce::String& message) { told.add (title + ": " + message); };
        e.informUser = e.tellUser;
        view = &e.getMainUI();
        view->sequencerPanel->playlistTab.triggerClick();
        pumpMessages (30);
        playlistPage = view->sequencerPanel->playlistPage.get();
    }

    void clickAndWait (juce::Component& c)
    {
        click (c);
        pumpMessages (20);
    }

    juce::File mixOf (const juce::String& presetName) const
    {
        return processor->exportDestination.getChildFile (BounceJob::exportFolderName).getChildFile (presetName)
                   .getChildFile (presetName + ".wav");
    }

    /** A message other than where the files went (a desktop without a file browser says so). */
    bool problemTold() const
    {
        for (const auto& message : told)
            if (! message.startsWith ("Exported: "))
                return true;

        return false;
    }

    MainUI* view = nullptr;
    PlaylistSequencerComponent* playlistPage = nullptr;
    juce::StringArray told;
};
}

TEST (BounceWhileLoading, ABounceClickedDuringAPresetLoadOrAStretchHoldRunsWhenReadyOrSaysWhyNot)
{
    WindowedSession s;
    auto& p = *s.processor;
    auto& loop = p.getLoop();
    auto& bounce = s.playlistPage->bounceButton;
    const auto settled = [&] { return loop.hasAudio() && ! loop.isLoading() && ! p.isSuspended() && ! p.getOfflineStretch().isRendering(); };

    // "Song": a one-second loop and its first slice played for a bar of the playlist.
    loop.loadSound (writeTone (s.maker.folder.getChildFile ("Tone 120BPM.wav"), 44100), true, false);
    ASSERT_TRUE (pumpUntil (settled, 60000));
    p.slicePatterns[0].addNote (24, 0.0f, 4.0f, 1.0f);
    p.playlist.addNote (0, 0.0f, 4.0f, 1.0f);
    const auto folder = p.state.banksFolder.getChildFile ("Bank").getChildFile ("Song");
    ASSERT_TRUE (p.state.savePreset (folder));

    // A blank instrument; the button lit again once the stretch of the loop has settled.
    p.initEverything();
    ASSERT_TRUE (pumpUntil ([&] { return ! loop.hasAudio() && p.playlist.getNumNotes() == 0 && ! p.isSuspended(); }));
    ASSERT_TRUE (pumpUntil ([&] { return bounce.isEnabled(); }, 15000));

    // The preset is clicked, and while the loader reads it the bounce is clicked.
    juce::WaitableEvent reading, letGo;
    p.state.beforeBackgroundRead = [&] (const juce::File&) { reading.signal(); letGo.wait (60000); };
    p.state.loadPresetInBackground (folder.getChildFile ("Song.quarn"), true, false);
    ASSERT_TRUE (reading.wait (60000));
    s.clickAndWait (bounce);
    EXPECT_NE (s.editor->getExportOverlay(), nullptr) << "the veil shows the bounce on its way";
    letGo.signal();

    const auto mix = s.mixOf ("Song");
    EXPECT_TRUE (pumpUntil ([&] { return mix.existsAsFile() && s.editor->getExportOverlay() == nullptr; }, 60000))
        << "the bounce clicked during the load, told: " << s.told.joinIntoString ("; ");
    EXPECT_FALSE (s.problemTold()) << s.told.joinIntoString ("; ");
    p.state.beforeBackgroundRead = nullptr;
    EXPECT_EQ (p.state.presetName, "Song");

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (mix));
        ASSERT_NE (reader, nullptr);
        const auto beats = p.playlist.lengthInBeats.load() + 4.0;
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (beats * 60.0 / p.appBpm.load() * hostRate)) << "the song and four beats of tail";
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        EXPECT_GT (audio.getMagnitude (0, 0, (int) hostRate), 0.05f) << "the preset's loop sounds in its first bar";
    }

    // A click while a stretch holds the button back is kept, and bounces when the hold ends.
    ASSERT_TRUE (pumpUntil ([&] { return bounce.isEnabled(); }, 15000));
    ASSERT_TRUE (mix.deleteFile());
    // Another quality, so that the render really runs (the same settings keep the copy).
    auto& stretch = p.getOfflineStretch();
    stretch.setQuality (stretch.getQuality() == ztxQualityGood ? ztxQualityBetter : ztxQualityGood);
    stretch.startStretch();
    ASSERT_FALSE (bounce.isEnabled());
    s.clickAndWait (bounce);
    EXPECT_NE (s.editor->getExportOverlay(), nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return mix.existsAsFile() && s.editor->getExportOverlay() == nullptr; }, 30000))
        << "the bounce clicked during the hold";
    EXPECT_FALSE (s.problemTold()) << s.told.joinIntoString ("; ");

    // With nothing in the playlist the user is told so, and the veil goes.
    p.playlist.clearNotes();
    ASSERT_TRUE (pumpUntil ([&] { return bounce.isEnabled() && ! p.isExportWaiting(); }, 15000));
    s.clickAndWait (bounce);
    EXPECT_TRUE (pumpUntil ([&] { return s.problemTold(); })) << s.told.joinIntoString ("; ");
    // The earlier bounce's note of where its files went may reach the user after this
    // answer: what matters is that the one problem told is the empty playlist.
    for (const auto& message : s.told)
        if (! message.startsWith ("Exported: "))
            EXPECT_TRUE (message.startsWith ("Not bounced: ")) << s.told.joinIntoString ("; ");
    EXPECT_EQ (s.editor->getExportOverlay(), nullptr);
}
