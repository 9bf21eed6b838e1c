// The standalone's project tempo typed into its field, as a musician types it, with Sync
// BPM on: the loop is stretched to the new tempo at once, measured from the sound (a held
// slice and the whole loop played to its end), and "Init" afterwards shows the tempos the
// engine then plays.
#include <gtest/gtest.h>
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "engine/BlockTestSupport.h"
#include "ui/app/CorvaneSlicerAudioProcessorEditor.h"
#include "ui/app/MainUI.h"

#include <cmath>

using namespace corvane::test;

namespace
{
/** Every slice voice plays from the offline stretched copy (none stretches live). */
bool voicesPlayTheCopy (CorvaneSlicerAudioProcessor& p)
{
    auto& synth = p.getSliceSynth();

    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* v = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)); v == nullptr || v->useRealtimeStretch.load())
            return false;

    return true;
}

/** Seconds from the first to the last sample louder than a faint level. */
double soundingSeconds (const juce::AudioBuffer<float>& out, double rate)
{
    int first = -1, last = -1;

    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i)) > 0.02f)
        {
            if (first < 0)
                first = i;

            last = i;
        }

    return first < 0 ? 0.0 : (last - first) / rate;
}
}

TEST (TypedProjectTempo, StretchesTheLoopToTheTypedTempoAtOnceAndInitShowsTheTemposPlayed)
{
    BlockFixture f;
    auto& p = *f.processor;
    auto& loop = p.getLoop();
    auto editor = std::make_unique<CorvaneSlicerAudioProcessorEditor> (p);
    auto& view = editor->getMainUI();
    auto& field = view.slicerPanel->projectTempoField;

    // Four seconds of a steady tone: eight beats at 120 BPM.
    loop.loadSound (writeSteadyTone (f.maker.folder.getChildFile ("Tone 120BPM.wav"), 4.0, 44100.0), true, false);
    ASSERT_TRUE (pumpUntil ([&] { return loop.hasAudio() && ! loop.isLoading() && ! p.isSuspended()
                                         && ! p.getOfflineStretch().isRendering() && voicesPlayTheCopy (p); }, 60000));
    ASSERT_EQ (loop.loopBpm.load(), 120.0);
    ASSERT_EQ (p.state.getParameter (FOLLOWBPM).getRangedValue(), 1.0f) << "Sync BPM is on";

    // Four one-second slices of the unstretched loop.
    juce::Array<double, juce::CriticalSection> points;
    for (int i = 0; i <= 4; ++i)
        points.add ((double) i);
    loop.replaceSlicePoints (points, false);

    // Played by one key held on the first slice, cut at its end or, with "play to end", at the loop's.
    const auto playedSeconds = [&] (bool toEnd, double expected)
    {
        p.state.getParameter (PLAYTILLEND).setRangedValue (toEnd ? 1.0f : 0.0f, true);
        const auto out = f.render ((int) ((expected + 1.0) * BlockFixture::sampleRate), 512, [&] (juce::MidiBuffer& midi, int start)
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, loop.startNote, (juce::uint8) 127), 0);
        });
        f.render (4096, 512, [] (juce::MidiBuffer& midi, int start)
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        });
        return soundingSeconds (out, BlockFixture::sampleRate);
    };

    struct Case { const char* typed; double tempo; };

    for (const auto& c : { Case { "60", 60.0 }, Case { "240", 240.0 }, Case { "90", 90.0 }, Case { "120", 120.0 } })
    {
        // Typed key by key through the field's filter, then Return.
        field.setText ({}, juce::dontSendNotification);
        for (auto ch : juce::String (c.typed))
            field.insertTextAtCaret (juce::String::charToString (ch));
        field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

        const auto ratio = 120.0 / c.tempo;
        const auto stretchedFor = [&] (double r)
        {
            const auto copy = loop.stretchedAudio.getSnapshot();
            return copy.audio != nullptr && std::abs (copy.timeRatio - r) < 1.0e-9;
        };

        EXPECT_TRUE (pumpUntil ([&] { return p.appBpm.load() == c.tempo; })) << c.typed;
        // The wait ends when the copy for the new tempo is played, or gives up when none comes.
        EXPECT_TRUE (pumpUntil ([&] { return stretchedFor (ratio) && ! p.getOfflineStretch().isRendering()
                                             && voicesPlayTheCopy (p); }, 30000))
            << c.typed << ": the copy is still stretched at " << loop.stretchedAudio.getSnapshot().timeRatio;

        EXPECT_NEAR (playedSeconds (false, ratio), ratio, 0.05 * ratio) << c.typed << ": the first slice";
        EXPECT_NEAR (playedSeconds (true, 4.0 * ratio), 4.0 * ratio, 0.05 * ratio) << c.typed << ": the loop from its first slice";
        EXPECT_EQ (field.getText(), c.typed);
    }

    // "Init" empties the loop; its tempo field and the project's show the tempo the engine plays,
    // even when the click comes before the typed tempo has been announced.
    // (The Return key's handler and the click run here without a message between them.)
    field.setText ("75", juce::dontSendNotification);
    view.projectTempoEntered();
    ASSERT_EQ (p.appBpm.load(), 75.0);
    view.presetBrowser->buttonClicked (&view.presetBrowser->initButton);
    ASSERT_TRUE (pumpUntil ([&] { return ! loop.hasAudio() && ! p.isSuspended(); }));
    const auto played = [&] { return SlicerDisplay::tempoText (p.appBpm.load()); };
    EXPECT_TRUE (pumpUntil ([&] { return field.getText() == played() && view.slicerPanel->loopTempoField.getText() == played(); }))
        << "played at " << played() << ", the fields show " << field.getText() << " and " << view.slicerPanel->loopTempoField.getText();
    EXPECT_EQ (p.state.tempo.bpm.load(), p.appBpm.load());
    editor.reset();
}

TEST (TypedProjectTempo, TheFieldShowsAndTheSessionKeepsTheTempoThatPlays)
{
    BlockFixture f;
    auto& p = *f.processor;
    auto editor = std::make_unique<CorvaneSlicerAudioProcessorEditor> (p);
    auto& view = editor->getMainUI();
    auto& field = view.slicerPanel->projectTempoField;

    // Typed key by key through the field's filter, then Return. A tempo with decimals, as
    // another program shows it, plays its whole number; a text that gives no tempo keeps
    // the one that plays. What the session keeps ("AppBPM") is what played.
    struct Case { const char* typed; double tempo; const char* shown; };
    const Case cases[] {
        { "100", 100.0, "100" },
        { "87.5", 87.0, "87" },
        { "0", 87.0, "87" },
        { "", 87.0, "87" },
        { "140.25", 140.0, "140" },
    };

    for (const auto& c : cases)
    {
        field.setText ({}, juce::dontSendNotification);
        for (auto ch : juce::String (c.typed))
            field.insertTextAtCaret (juce::String::charToString (ch));
        field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

        // The field answers its Return key through a message, and the tempo's listener
        // shows the new tempo in the field through another: the next case types only once
        // that has come, or it would overwrite what is typed.
        EXPECT_TRUE (pumpUntil ([&] { return p.appBpm.load() == c.tempo && p.state.tempo.bpm.load() == c.tempo
                                             && field.getText() == c.shown && view.slicerPanel->projectBPM == c.tempo; }))
            << c.typed << " plays at " << p.appBpm.load() << ", the field shows " << field.getText();
        EXPECT_EQ (p.state.getStringParameter ("AppBPM"), juce::String (c.shown)) << c.typed;
    }

    editor.reset();
}
