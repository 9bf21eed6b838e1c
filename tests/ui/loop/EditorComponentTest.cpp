// The slice edit page inside the main view's canvas, on a real processor: where its
// controls stand, what its toggles, combos and knobs change in the loop and the engine,
// and how it looks (written to "slice_edit_page.png" among the test pictures).

#include "TestPictures.h"
#include "ui/loop/EditorComponent.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace corvane::test;

namespace
{
/** The page as the sequencer panel holds it: panel at (534, 570) of the main view, page
    at (0, 100) of the panel. */
class SliceEditPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main.setLookAndFeel (&look);
        main.setSize (2776, 1768);
        panel.setBounds (534, 570, 2278, 1198);
        main.addAndMakeVisible (panel);
        panel.addAndMakeVisible (page);
        page.setBounds (0, 100, 2240, 1098);
        p->getLoop().sliceData.resize (corvane::Sample::numSliceRecords);
    }

    void TearDown() override    { main.setLookAndFeel (nullptr); }

    void click (juce::Button& b)    { b.setToggleState (! b.getToggleState(), juce::sendNotification); }

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> p = makeProcessor (maker.folder);
    MorvekLookAndFeel look;
    juce::Component main, panel;
    EditorComponent page { p->sliceKeyboardState, p->state };
};
}

TEST_F (SliceEditPage, ControlsStandAtTheirCanvasPlaces)
{
    EXPECT_EQ (page.originX, -534);
    EXPECT_EQ (page.originY, -670);

    struct Row { juce::Component* c; juce::Rectangle<int> canvas; };

    for (const auto& r : { Row { &page.sampleHeading, { 565, 658, 256, 56 } }, Row { &page.keyCombo, { 1290, 672, 80, 30 } },
                           Row { &page.loopButton, { 628, 759, 153, 58 } }, Row { &page.formantsButton, { 1024, 759, 154, 58 } },
                           Row { &page.stretchSwitch, { 1226, 759, 158, 74 } }, Row { &page.fxRoutingSwitch, { 1412, 759, 180, 74 } },
                           Row { &page.gateKnob, { 1455, 929, 90, 90 } }, Row { &page.sliceReverseButton, { 2172, 927, 153, 45 } },
                           Row { &page.gainKnob, { 2531, 743, 90, 90 } }, Row { &page.releaseLabel, { 2589, 1044, 110, 24 } } })
        EXPECT_EQ (r.c->getBounds(), r.canvas.translated (-534, -670)) << r.c->getName();

    EXPECT_EQ (page.effectRacks->getBounds(), juce::Rectangle<int> (6, 1098 - 670, 2228, 404));
    EXPECT_EQ (page.latchButton.getTooltip().getLastCharacter(), ' ');
}

TEST_F (SliceEditPage, GlobalLoopAndReverseLockTheSliceTogglesWhichWriteTheSelectedSlice)
{
    auto& loop = p->getLoop();
    loop.selectedSlice = 3;

    click (page.sliceLoopButton);
    click (page.sliceReverseButton);
    EXPECT_TRUE (loop.sliceData[3].loop);
    EXPECT_TRUE (loop.sliceData[3].reverse);
    EXPECT_FALSE (loop.sliceData[2].loop);

    click (page.loopButton);
    EXPECT_FALSE (page.sliceLoopButton.isEnabled());
    EXPECT_TRUE (page.sliceReverseButton.isEnabled());
    click (page.reverseButton);
    EXPECT_FALSE (page.sliceReverseButton.isEnabled());
    click (page.loopButton);
    EXPECT_TRUE (page.sliceLoopButton.isEnabled());

    // No selected slice: the toggles change nothing in the loop.
    loop.selectedSlice = -1;
    click (page.sliceLoopButton);
    EXPECT_TRUE (loop.sliceData[3].loop);
}

TEST_F (SliceEditPage, TheKeyShownFollowsThePitchShift)
{
    struct Case { const char* key; double pitch; const char* shown; };

    page.keyCombo.addItemList (p->keys, 1);

    for (const auto& c : { Case { "C", 0, "C" }, Case { "C", 12, "C" }, Case { "C", -12, "C" }, Case { "B", 1, "C" },
                           Case { "C", -1, "B" }, Case { "A", 2.9, "B" }, Case { "---", 0, "---" }, Case { "---", 3, "D" },
                           Case { "E", -0.5, "E" } })
    {
        p->getLoop().keyName = c.key;
        page.pitchKnob.setRange (-12.0, 12.0);
        page.pitchKnob.setValue (c.pitch + 0.001 * (c.pitch == 0 ? 1 : 0), juce::dontSendNotification);
        page.updateKeyDisplay();
        EXPECT_EQ (page.keyCombo.getText(), juce::String (c.shown)) << c.key << " " << c.pitch;
    }

    // A key the list does not hold leaves the combo alone; choosing a key names the loop's.
    p->getLoop().keyName = "H";
    page.updateKeyDisplay();
    EXPECT_EQ (page.keyCombo.getText(), juce::String ("E"));
    page.keyCombo.setSelectedItemIndex (7, juce::sendNotificationSync);
    EXPECT_EQ (p->getLoop().keyName, juce::String ("F#/Gb"));
}

TEST_F (SliceEditPage, LatchReachesTheEngine)
{
    click (page.latchButton);
    EXPECT_TRUE (p->latchEnabled.load());
    EXPECT_TRUE (p->getSliceSynth().getInstrument().latch);
    click (page.latchButton);
    EXPECT_FALSE (p->latchEnabled.load());
    EXPECT_FALSE (p->getSliceSynth().getInstrument().latch);
}

TEST_F (SliceEditPage, DrawsTheSelectedSliceWithoutAPlayhead)
{
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache (1);
    CorvaneAudioThumbnail levels (128, formats, cache);
    juce::AudioBuffer<float> audio (1, 44100);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.8f * std::sin (0.01f * (float) i) * std::exp (-3.0f * (float) (i % 11025) / 11025.0f));

    levels.reset (1, 44100.0, audio.getNumSamples());
    levels.addBlock (0, audio, 0, audio.getNumSamples());
    levels.setPlayheadX (200);
    page.levelCache = &levels;
    page.sliceStart = 0.25f;
    page.sliceEnd = 0.5f;
    page.sliceNoteLabel.setText ("C#3", juce::dontSendNotification);

    struct Backdrop  : public juce::Component
    {
        void paint (juce::Graphics& g) override   { g.fillAll (juce::Colour (0xff18191d)); }
    } backdrop;
    backdrop.setBounds (page.getBounds());
    panel.addAndMakeVisible (backdrop);
    backdrop.toBack();

    const auto image = panel.createComponentSnapshot (page.getBounds());
    corvane::test::savePng (image, "slice_edit_page.png");

    const auto wave = image.getClippedImage ({ 1724 - 534, 756 - 670, 594, 146 });
    EXPECT_FALSE (inkBounds (wave, juce::Colour (0xff18191d)).isEmpty());
    EXPECT_EQ (levels.getPlayheadX(), -1);
}

TEST_F (SliceEditPage, TheStretchSwitchShowsItsThreeSpeedsWholeAndAsLargeAsTheRoutingBesideIt)
{
    // Each of the switch's three pictures (one per speed chosen) shows "50%", "100%" and
    // "200%" side by side. Within a segment a label's ink lies clear of the segment's
    // sides (not cut), and its last glyph stands as tall as a "%" does: an elided
    // "10..." ends in dots at the baseline. Its digits stand as tall as the FX routing
    // switch's beside it (they were two thirds of that, 6 pixels at the default scale).
    struct Ink { int first = -1, last = -1, top = 0, bottom = -1, lastTop = 0, lastBottom = -1; };

    // Rows inside each segment's rounded fill, clear of its corners.
    const juce::Range<int> rows (20, 54);
    const auto labelInk = [&] (const juce::Image& strip, int frameWidth, int frames, int frame, int s)
    {
        const auto segment = (frameWidth - 12.0) / frames;
        const auto left = frame * frameWidth + 6 + juce::roundToInt (s * segment), right = left + (int) segment - 3;

        // Ink: far from the colour at the segment's left side in the same row.
        const auto isInk = [&] (int x, int y)
        {
            const auto ground = strip.getPixelAt (left + 1, y);
            return std::abs (strip.getPixelAt (x, y).getPerceivedBrightness() - ground.getPerceivedBrightness()) > 0.3f;
        };

        Ink ink;
        ink.top = ink.lastTop = rows.getEnd();

        for (int x = left + 1; x <= right; ++x)
            for (int y = rows.getStart(); y < rows.getEnd(); ++y)
                if (isInk (x, y))
                {
                    ink.first = ink.first < 0 ? x : ink.first;
                    ink.last = x;
                }

        for (int x = ink.first; ink.first >= 0 && x <= ink.last; ++x)
            for (int y = rows.getStart(); y < rows.getEnd(); ++y)
                if (isInk (x, y))
                {
                    ink.top = juce::jmin (ink.top, y);
                    ink.bottom = juce::jmax (ink.bottom, y);

                    if (x > ink.last - 3)
                    {
                        ink.lastTop = juce::jmin (ink.lastTop, y);
                        ink.lastBottom = juce::jmax (ink.lastBottom, y);
                    }
                }

        return std::make_tuple (ink, left, right);
    };

    const auto routing = corvane::artwork::getImage (corvane::artwork::fxRoutingSwitch);
    ASSERT_EQ (routing.getWidth(), 4 * 180);
    int routingDigits = 0;

    for (int s = 1; s < 4; ++s)
    {
        const auto [ink, left, right] = labelInk (routing, 180, 4, 0, s);
        routingDigits = juce::jmax (routingDigits, ink.bottom - ink.top);
    }

    ASSERT_GE (routingDigits, 14) << "the routing's digits are drawn";

    const auto strip = corvane::artwork::getImage (corvane::artwork::stretchSwitch);
    ASSERT_EQ (strip.getWidth(), 3 * 158);
    ASSERT_EQ (strip.getHeight(), 74);

    for (int frame = 0; frame < 3; ++frame)
    {
        for (int s = 0; s < 3; ++s)
        {
            SCOPED_TRACE ("picture " + juce::String (frame) + ", label " + juce::String (s));
            const auto [ink, left, right] = labelInk (strip, 158, 3, frame, s);

            ASSERT_GE (ink.first, 0) << "a label is drawn";
            EXPECT_GE (ink.first, left + 3) << "clear of the segment's left side";
            EXPECT_LE (ink.last, right - 2) << "clear of the segment's right side";
            // A "0" rises a pixel above a "1" and sinks one below it.
            EXPECT_GE (ink.bottom - ink.top, routingDigits - 2) << "the digits as tall as the routing's";
            EXPECT_GE (ink.lastBottom - ink.lastTop, (ink.bottom - ink.top) / 3) << "the label ends in a \"%\", not in dots";
        }
    }

    corvane::test::savePng (strip, "stretch_switch.png");
    corvane::test::savePng (routing, "fxrouting_switch.png");
}
