// The playlist as a musician plays it in the standalone: the play head stays in sight
// across a song longer than one screen, and the transport buttons show what runs, also
// after a song that does not loop has ended by itself.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;
constexpr int samplesPerBeat = 22050;      // 120 BPM
constexpr int drumOneRow = 4;              // the playlist row that plays drum pattern 1

struct SongSession  : public EditorFixture
{
    SongSession()
    {
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        view = &open().getMainUI();
        panel = view->sequencerPanel.get();
        page = panel->playlistPage.get();
        play (2 * block);    // the audio device runs from the start
    }

    /** A click as the pointer makes it: pressed and released on the button. */
    static void click (juce::Button& b)
    {
        const auto centre = b.getLocalBounds().getCentre().toFloat();
        auto& c = static_cast<juce::Component&> (b);
        c.mouseDown (mouseEvent (b, centre, leftButton));
        c.mouseUp (mouseEvent (b, centre, {}));
    }

    /** Renders `total` samples as the audio thread would, the editor's timer ticking every
        `tickEvery` samples (never, with 0). */
    juce::AudioBuffer<float> play (int total, int tickEvery = 0, std::function<void()> onTick = {})
    {
        juce::AudioBuffer<float> out (2, total), buffer (processor->getTotalNumOutputChannels(), block);
        juce::MidiBuffer midi;
        int sinceTick = 0;

        for (int start = 0; start < total; start += block)
        {
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);
            const int n = juce::jmin (block, total - start);

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, buffer, ch, 0, n);

            if (tickEvery > 0 && (sinceTick += block) >= tickEvery)
            {
                sinceTick = 0;
                view->refreshFromTimer();

                if (onTick)
                    onTick();
            }
        }

        return out;
    }

    /** The x on the playlist grid of the beat the engine has reached. */
    int engineBeatX() const
    {
        const auto beat = processor->playlistPlayPosition.load() * processor->playlist.gridBeats;
        return juce::roundToInt (beat * page->grid->pixelsPerBeat());
    }

    juce::Range<int> visibleX() const
    {
        return { page->viewport.getViewPositionX(), page->viewport.getViewPositionX() + page->viewport.getViewWidth() };
    }

    MainUI* view = nullptr;
    SequencerComponent* panel = nullptr;
    PlaylistSequencerComponent* page = nullptr;
};

float peak (const juce::AudioBuffer<float>& audio, int from, int to)
{
    float m = 0.0f;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        m = juce::jmax (m, audio.getMagnitude (ch, from, juce::jmin (to, audio.getNumSamples()) - from));

    return m;
}
}

TEST (PlaylistPlay, ThePlayHeadOfA64BarSongStaysInSightWhereverItPlays)
{
    SongSession s;
    auto& p = *s.processor;
    s.click (s.panel->playlistTab);
    ASSERT_TRUE (s.page->isVisible());
    s.page->barsField.setValue (64.0, juce::sendNotificationSync);
    p.playlist.noteAdded (drumOneRow, 0.0f, 256.0f, 1.0f, 1);
    s.click (s.panel->songButton);
    ASSERT_EQ (p.playMode.load(), 1);

    // More bars than one screen shows.
    ASSERT_LT (s.page->viewport.getViewWidth(), juce::roundToInt (256 * s.page->grid->pixelsPerBeat()));

    // The ruler seeks to bar 41, out of sight, and the song plays on from there.
    auto& header = *s.page->grid->header;
    const auto bar41 = juce::Point<float> (160.0f * s.page->grid->pixelsPerBeat(), 5.0f);
    header.mouseDown (mouseEvent (header, bar41, leftButton));
    header.mouseUp (mouseEvent (header, bar41, leftButton, true));
    s.click (s.panel->playButton);

    ASSERT_TRUE (p.ownPlaying.load());

    int ticks = 0, firstViewStart = -1;
    s.play (16 * 4 * samplesPerBeat, 2425, [&]
    {
        if (ticks++ == 0)
            firstViewStart = s.visibleX().getStart();

        const auto x = s.page->grid->indicatorX;
        ASSERT_NEAR (x, s.engineBeatX(), 1) << "the marker is on the beat the engine plays";
        ASSERT_TRUE (s.visibleX().contains (x)) << "tick " << ticks << ": marker at " << x << ", view "
                                                 << s.visibleX().getStart() << " to " << s.visibleX().getEnd();
    });

    EXPECT_GT (ticks, 100);
    EXPECT_NEAR (p.playlistPlayPosition.load() * p.playlist.gridBeats, 224.0, 1.0) << "sixteen bars on from bar 41";
    EXPECT_GT (firstViewStart, 0) << "the view came to the marker";
    EXPECT_GT (s.visibleX().getStart(), firstViewStart) << "and went along with it";

    // Back at the start by the ruler: the view comes back with the marker.
    const auto bar1 = juce::Point<float> (2.0f, 5.0f);
    header.mouseDown (mouseEvent (header, bar1, leftButton));
    header.mouseUp (mouseEvent (header, bar1, leftButton, true));
    s.play (4 * block, 2 * block);
    EXPECT_TRUE (s.visibleX().contains (s.page->grid->indicatorX));
    EXPECT_EQ (s.visibleX().getStart(), 0);

    // A page not shown keeps its view where the musician left it.
    s.click (s.panel->drumSequencerTab);
    const auto left = s.visibleX().getStart();
    s.play (8 * 4 * samplesPerBeat, 2425);
    EXPECT_EQ (s.visibleX().getStart(), left);
    s.click (s.panel->stopButton);
}

TEST (PlaylistPlay, ASongThatDoesNotLoopStopsTheTransportAtItsEndAndThePlayButtonPlaysItWholeAgain)
{
    SongSession s;
    auto& p = *s.processor;

    // A kick on every beat of drum pattern 1, and the pattern over the whole four-bar song.
    auto kick = std::make_unique<juce::AudioBuffer<float>> (2, 2000);
    for (int i = 0; i < kick->getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            kick->setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));
    p.getDrumSample (0).takeAudio (std::move (kick), rate, "Kick");

    for (int beat = 0; beat < (int) p.drumPatterns[0].lengthInBeats.load(); ++beat)
        p.drumPatterns[0].noteAdded (9, (float) beat, 0.25f, 1.0f, 100 + beat);

    s.page->barsField.setValue (4.0, juce::sendNotificationSync);
    p.playlist.noteAdded (drumOneRow, 0.0f, 16.0f, 1.0f, 1);
    s.page->loopButton.setToggleState (false, juce::sendNotificationSync);
    ASSERT_FALSE (p.playlistLoopEnabled.load());
    s.click (s.panel->songButton);

    const auto song = 16 * samplesPerBeat;

    for (int run = 0; run < 3; ++run)
    {
        s.click (s.panel->playButton);
        const auto out = s.play (song + 4 * samplesPerBeat, 4 * block);

        for (int beat = 0; beat < 16; ++beat)
            EXPECT_GT (peak (out, beat * samplesPerBeat + 100, beat * samplesPerBeat + 1500), 0.1f)
                << "run " << run << ": the kick on beat " << beat + 1;

        EXPECT_LT (peak (out, song + samplesPerBeat, song + 4 * samplesPerBeat), 1.0e-3f) << "run " << run << ": silence after the end";
        EXPECT_FALSE (p.ownPlaying.load()) << "run " << run << ": the end of the song stopped the transport";
        EXPECT_FALSE (s.panel->playButton.getToggleState()) << "run " << run;
        EXPECT_TRUE (s.panel->stopButton.getToggleState()) << "run " << run;
    }

    // In pattern mode the buttons follow the own transport as well.
    s.click (s.panel->patternButton);
    s.click (s.panel->playButton);
    s.play (4 * block, 2 * block);
    EXPECT_TRUE (s.panel->playButton.getToggleState());
    p.setIsPlaying (false);
    s.play (4 * block, 2 * block);
    EXPECT_FALSE (s.panel->playButton.getToggleState()) << "a stop made elsewhere shows";
    EXPECT_TRUE (s.panel->stopButton.getToggleState());
}
