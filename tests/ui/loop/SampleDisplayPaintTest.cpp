// What the waveform view paints in the states a user sees: empty, a sliced loop playing
// with a slice selected and hovered, a loop without markers, a gated loop, a loop preset
// dragged over it and a refused file. Each picture is written under the build folder
// ("tests/pictures") for a look by eye.

#include "ui/loop/SampleDisplay.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "LoopViewTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane;

namespace
{
const juce::Colour background = juce::Colours::black.withBrightness (0.09f);
const juce::Colour flag (0xffd37252);

class WaveformPictures  : public ::testing::Test
{
protected:
    WaveformPictures()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        formats.registerBasicFormats();
        loop.fileName = "Dusty Break 96BPM";
        // The 4 s loop from attach fills 2212 px, about 553 px a second.
        view.setSize (2212, 446);
    }

    // The default is reset here because look is a member and dies with the fixture.
    ~WaveformPictures() override     { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    void attach (const std::vector<double>& points)
    {
        test::giveLoop (loop, test::drumLoop (4.0), 44100.0, points);
        view.setSlicerSample (&loop);
        // The pixels are compared only once the thumbnail has read all the audio.
        test::pumpUntil ([&] { return view.getThumbnail().isFullyLoaded(); });
    }

    juce::Image shoot (const juce::String& name)
    {
        auto image = test::snapshot (view);
        test::savePng (image, name);
        return image;
    }

    // The view is declared last and so destroyed first, while the loop, the formats and the look
    // and feel it uses still exist.
    MorvekLookAndFeel look;
    juce::AudioFormatManager formats;
    Sample loop { true };
    SampleDisplay view { formats };
};

// Nine points bound eight slices; point 0 carries the Start flag and point 8 the End flag.
const std::vector<double> eightSlices { 0.02, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 3.98 };
}

TEST_F (WaveformPictures, EmptyViewShowsOnlyTheDropHint)
{
    const auto image = shoot ("waveform_empty.png");
    const auto ink = test::inkBounds (image, background);
    EXPECT_FALSE (ink.isEmpty());
    // The middle of 2212 px is 1106, so the hint may be off by about 200 px either way.
    EXPECT_TRUE (ink.getCentre().getX() > 900 && ink.getCentre().getX() < 1300) << "centred hint";
    EXPECT_TRUE (view.getLocalBounds().withTrimmedBottom (91).contains (ink)) << "nothing else drawn";
}

TEST_F (WaveformPictures, SlicedLoopShowsFlagsLabelsSelectionAndPlayhead)
{
    attach (eightSlices);
    view.startNote = 36;
    view.selectedSlice = 2;
    view.hoveredSlice = 4;
    view.playBandHovered = true;
    // The play head is given in samples: 1.75 s falls in the middle of slice 3. Calling the timer
    // by hand updates playPositionX without waiting for a tick.
    loop.playheadPosition = 1.75 * 44100.0;
    view.timerCallback();

    const auto image = shoot ("waveform_sliced.png");
    const auto x0 = view.getSliceX (0);
    EXPECT_TRUE (test::nearlyEqual (image.getPixelAt (x0 + 30, 10), flag, 2)) << "Start flag";
    // The End flag hangs to the left of its point, the Start flag to the right.
    EXPECT_TRUE (test::nearlyEqual (image.getPixelAt (view.getSliceX (8) - 20, 10), flag, 2)) << "End flag";
    EXPECT_TRUE (test::nearlyEqual (image.getPixelAt (view.playPositionX - 1, 150), juce::Colour (0xffe97e5b), 2)) << "playhead";
    // Slice 1 is neither selected nor hovered, so at the same distance from its marker it serves
    // as the plain reference.
    EXPECT_NE (image.getPixelAt (view.getSliceX (1) + 40, 200), image.getPixelAt (view.getSliceX (2) + 40, 200))
        << "the selected slice is tinted";
}

TEST_F (WaveformPictures, ALoopOfTwoPointsShowsNoFlags)
{
    attach ({ 0.0, 3.99 });
    const auto image = shoot ("waveform_two_points.png");
    EXPECT_FALSE (test::nearlyEqual (image.getPixelAt (30, 10), flag, 20));
    EXPECT_FALSE (test::inkBounds (image.getClippedImage ({ 0, 70, 2212, 280 }), background).isEmpty()) << "the waveform shows";
}

TEST_F (WaveformPictures, FullGateBlanksEverySlice)
{
    attach (eightSlices);
    view.gateValue = 1.0;
    const auto image = shoot ("waveform_gate_full.png");
    // Between two marker lines of an unselected slice nothing of the waveform is left.
    const auto x3 = view.getSliceX (3), x4 = view.getSliceX (4);
    // Cutting 4 px from each side keeps the marker lines out of the area.
    EXPECT_TRUE (test::inkBounds (image.getClippedImage ({ x3 + 4, 80, x4 - x3 - 8, 250 }), background).isEmpty());

    // The same area with the gate open must show ink, or the check above would pass on a spot that
    // is blank anyway.
    view.gateValue = 0.0;
    const auto ungated = test::snapshot (view);
    EXPECT_FALSE (test::inkBounds (ungated.getClippedImage ({ x3 + 4, 80, x4 - x3 - 8, 250 }), background).isEmpty());
}

TEST_F (WaveformPictures, LoopPresetDragShowsTheSplitDropArea)
{
    attach (eightSlices);
    // The drag state is set directly, so no drag is simulated.
    view.fileDragOver = true;
    view.dropSplit = true;
    view.draggedName = "Funk Beat";
    const auto image = shoot ("waveform_drop_split.png");
    // The two areas lie on either side of the middle at 1106 px and leave it out.
    const auto left = test::inkBounds (image.getClippedImage ({ 20, 150, 1060, 120 }), juce::Colours::black);
    const auto right = test::inkBounds (image.getClippedImage ({ 1126, 150, 1060, 120 }), juce::Colours::black);
    EXPECT_FALSE (left.isEmpty());
    EXPECT_FALSE (right.isEmpty());
}

TEST_F (WaveformPictures, ARefusedFileIsToldOverTheLoopItKept)
{
    attach (eightSlices);
    view.showLoadProblem ("\"notes.wav\" could not be read as audio. The loop was kept.");
    shoot ("waveform_load_problem.png");
    EXPECT_FALSE (view.waitingForWaveform);
    EXPECT_TRUE (view.hasAudio());
}

namespace
{
/** The window's renderer, counting the gradient fills it is given (one per marker drawn). */
struct GradientCountingRenderer  : juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    void setFill (const juce::FillType& fill) override
    {
        // The fill is counted and then passed on, so the picture is drawn as usual.
        gradients += fill.isGradient() ? 1 : 0;
        juce::LowLevelGraphicsSoftwareRenderer::setFill (fill);
    }

    int gradients = 0;
};
}

TEST_F (WaveformPictures, APlayHeadStripRepaintsOnlyTheMarkersItCrossesAndMatchesAFullRepaint)
{
    // A long loop in many slices, as the play head crosses it while a pattern plays.
    std::vector<double> points;

    // 121 points 32.5 ms apart stand about 18 px apart in this view.
    for (int i = 0; i <= 120; ++i)
        points.push_back (0.02 + 3.9 * i / 120.0);

    attach (points);
    loop.playheadPosition = 1.3 * 44100.0;
    view.timerCallback();

    juce::Image full (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    GradientCountingRenderer fullRenderer (full);
    {
        juce::Graphics g (fullRenderer);
        view.paintEntireComponent (g, false);
    }
    // This shows that the counter sees the markers, without which the low limit further down would
    // prove nothing.
    EXPECT_GE (fullRenderer.gradients, 100);

    // The strip the timer marks dirty at the play head, painted into a copy of the old frame.
    const juce::Rectangle<int> strip (view.playPositionX - 6, 68, 6, view.getHeight() - 92 - 68);
    auto partial = full.createCopy();
    // Red wipes the copied frame, so a pixel the strip repaint misses cannot match the full
    // picture by luck.
    juce::Graphics (partial).fillAll (juce::Colours::red);
    {
        GradientCountingRenderer renderer (partial);
        juce::Graphics g (renderer);
        // The clip must be set before painting, as the view can only skip markers outside it if it
        // knows it.
        g.reduceClipRegion (strip);
        view.paintEntireComponent (g, false);
        EXPECT_LE (renderer.gradients, 6) << "markers far from the strip were drawn";
    }

    for (int y = strip.getY(); y < strip.getBottom(); ++y)
        for (int x = strip.getX(); x < strip.getRight(); ++x)
            ASSERT_EQ (partial.getPixelAt (x, y), full.getPixelAt (x, y)) << x << ", " << y;
}
