// Slice points edited with the mouse on the waveform, judged by what the slice keys then
// play on the real processor: each key sounds for as long as the slice the view shows.

#include "ui/loop/SampleDisplay.h"
#include "engine/BlockTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
/** A processor with a steady two-second tone as its loop, shown in a waveform view
    2000 px wide (1 px per millisecond). */
struct KeysFixture
{
    KeysFixture()
    {
        // Each key stops at its slice's end, so its length shows which slice it played.
        f.processor->state.getParameter (PLAYTILLEND).setRangedValue (0.0f, true);
        auto& loop = f.processor->getLoop();
        loop.loadSound (writeSteadyTone (f.maker.folder.getChildFile ("Tone 120BPM.wav"), 2.0, BlockFixture::sampleRate),
                        true, false);
        EXPECT_TRUE (pumpUntil ([&] { return loop.hasAudio() && ! loop.isLoading() && ! f.processor->isSuspended()
                                             && ! f.processor->getOfflineStretch().isRendering(); }, 120000));
        view.setSize (2000, 446);
        view.setSlicerSample (&loop);
    }

    void setPoints (const std::vector<double>& points)
    {
        juce::Array<double, juce::CriticalSection> array;

        for (auto p : points)
            array.add (p);

        f.processor->getLoop().replaceSlicePoints (array, true);
    }

    void gesture (juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys mods = leftButton)
    {
        view.mouseDown (mouseEvent (view, from.toFloat(), mods));

        if (to != from)
            view.mouseDrag (mouseEvent (view, to.toFloat(), mods, true));

        view.mouseUp (mouseEvent (view, to.toFloat(), mods));
    }

    /** Seconds that slice key `slice` (counted from the start note) sounds for, held. */
    double secondsKeySounds (int slice)
    {
        const auto key = f.processor->getLoop().startNote + slice;
        const auto total = (int) (1.5 * BlockFixture::sampleRate);
        const auto out = f.render (total, 512, [key] (juce::MidiBuffer& midi, int start)
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 127), 0);
        });
        f.render (2048, 512, [key] (juce::MidiBuffer& midi, int start)
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
        });

        int last = -1;

        for (int i = 0; i < total; ++i)
            if (std::abs (out.getSample (0, i)) > 0.05f)
                last = i;

        return (last + 1) / BlockFixture::sampleRate;
    }

    BlockFixture f;
    juce::AudioFormatManager formats;
    SampleDisplay view { formats };
};
}

// A Start flag dragged past a marker leaves that marker outside the playable part; a right
// click still removes it, and the keys go on playing the slices shown after the flag.
TEST (SliceEditsReachTheKeys, AMarkerRemovedBeforeTheStartFlagLeavesTheKeysOnTheirSlices)
{
    KeysFixture k;
    auto& loop = k.f.processor->getLoop();
    k.setPoints ({ 0.0, 0.5, 1.0, 1.3, 2.0 });

    k.gesture ({ 10, 10 }, { 710, 10 });
    ASSERT_NEAR (loop.getSlicePoint (0), 0.7, 0.003) << "the Start flag, snapped to a crossing of the tone";
    ASSERT_EQ (loop.getPlayableRange().start, 1);
    const auto flag = loop.getSlicePoint (0);
    EXPECT_NEAR (k.secondsKeySounds (0), 1.0 - flag, 0.01) << "before: the first key, from the flag to the marker after it";

    k.gesture ({ 500, 200 }, { 500, 200 }, rightButton);
    ASSERT_EQ (loop.getNumSlicePoints(), 4) << "the marker at 0.5 s is gone";
    EXPECT_EQ (loop.getPlayableRange().start, 0) << "no marker lies before the Start flag any more";

    // Shown now: the flag, markers at 1.0 and 1.3 s, the End flag at 2.0 s.
    EXPECT_NEAR (k.secondsKeySounds (0), 1.0 - flag, 0.01) << "the first key, from the flag to the next marker";
    EXPECT_NEAR (k.secondsKeySounds (1), 0.3, 0.01) << "the second key, 1.0 to 1.3 s";
}
