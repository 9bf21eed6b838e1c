// The drum lane and bass strips: where their controls stand, and how they look with a
// sample in them (written to "lane_strips.png" among the test pictures).

#include "TestPictures.h"
#include "ui/loop/SampleTrack.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "content/Synthesis.h"
#include <gtest/gtest.h>

using namespace corvane::test;

TEST (LaneStrips, DrumLanesLineUpWhateverTheirNumber)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioFormatManager formats;

    for (int lane : { 1, 10 })
    {
        SampleTrack strip (formats, lane);
        strip.setBounds (10, 96, 550, 79);

        struct Row { juce::Component* c; juce::Rectangle<int> bounds; };

        for (const auto& r : { Row { &strip.laneLabel, { 0, 0, 30, 79 } }, Row { &strip.sampleButton, { 80, 0, 180, 79 } },
                               Row { &strip.sideChainButton, { 30, 0, 50, 40 } }, Row { &strip.muteButton, { 30, 40, 50, 40 } },
                               Row { &strip.gainKnob, { 265, 4, 60, 52 } }, Row { &strip.reverbKnob, { 470, 4, 60, 52 } },
                               Row { &strip.pitchLabel, { 388, 58, 80, 20 } } })
            EXPECT_EQ (r.c->getBounds(), r.bounds) << "lane " << lane << " " << r.c->getName();

        EXPECT_EQ (strip.laneLabel.getText(), juce::String (lane));
        EXPECT_TRUE (strip.sampleButton.isToggleable());
        EXPECT_TRUE (strip.panKnob.unipolar && strip.pitchKnob.unipolar && ! strip.gainKnob.unipolar);
    }

    // Without a number the lane's controls move to the left edge.
    SampleTrack unnumbered (formats, -1);
    unnumbered.setSize (550, 79);
    EXPECT_EQ (unnumbered.sampleButton.getBounds(), juce::Rectangle<int> (50, 0, 210, 79));
    EXPECT_FALSE (unnumbered.laneLabel.isVisible());
}

TEST (LaneStrips, BassStripSplitsItsHeightBetweenSlotAndKnobs)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioFormatManager formats;
    SampleTrackBass strip (formats);
    strip.setBounds (10, 106, 395, 260);

    EXPECT_EQ (strip.sampleButton.getBounds(), juce::Rectangle<int> (4, 0, 387, 130));
    EXPECT_EQ (strip.panKnob.getBounds(), juce::Rectangle<int> (114, 160, 60, 52));
    EXPECT_EQ (strip.fineKnob.getBounds(), juce::Rectangle<int> (310, 160, 60, 52));
    EXPECT_EQ (strip.panLabel.getBounds(), juce::Rectangle<int> (114, 218, 55, 20));
    EXPECT_FALSE (strip.sampleButton.isToggleable());
}

namespace
{
/** Drum lanes on a sheet of the page's colour, in the product's look, over a processor
    whose drum samples the slots hold. */
class LanePictures  : public ::testing::Test
{
protected:
    struct Sheet  : public juce::Component
    {
        explicit Sheet (juce::LookAndFeel& look)    { setLookAndFeel (&look); }
        ~Sheet() override                            { setLookAndFeel (nullptr); }
        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colour (0xff27282f)); }
    };

    LanePictures()  { formats.registerBasicFormats(); }

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> p = makeProcessor (maker.folder);
    juce::AudioFormatManager formats;
    MorvekLookAndFeel look;
};
}

TEST_F (LanePictures, RenderedWithSamplesTheyShowWaveformsNamesAndKnobs)
{
    Sheet sheet (look);
    sheet.setSize (560, 4 * 87 + 280);
    std::vector<std::unique_ptr<SampleTrack>> lanes;

    for (int i = 0; i < 4; ++i)
    {
        auto& sample = p->getDrumSample (i);

        if (i != 2)
        {
            sample.loadSound (writeTone (maker.folder.getChildFile (juce::StringArray { "Kick", "Snare", "", "Open Hat" }[i] + ".wav"),
                                         2000 + 3000 * i), false, false);
            ASSERT_TRUE (pumpUntil ([&] { return sample.hasAudio(); }));
        }

        lanes.push_back (std::make_unique<SampleTrack> (formats, i + 1));
        lanes.back()->sampleButton.setSample (&sample);
        lanes.back()->setBounds (0, 87 * i, 550, 79);
        sheet.addAndMakeVisible (*lanes.back());
    }

    lanes[1]->sampleButton.setToggleState (true, juce::dontSendNotification);
    lanes[3]->muteButton.setToggleState (true, juce::dontSendNotification);

    SampleTrackBass bass (formats);
    auto& bassSample = p->getBassSample();
    bassSample.loadSound (writeTone (maker.folder.getChildFile ("Sub Bass.wav"), 20000), false, false);
    ASSERT_TRUE (pumpUntil ([&] { return bassSample.hasAudio(); }));
    bass.sampleButton.setSample (&bassSample);
    bass.setBounds (0, 4 * 87, 395, 260);
    sheet.addAndMakeVisible (bass);

    pumpUntil ([&] { return lanes[0]->sampleButton.getLengthInSeconds() > 0.0 && bass.sampleButton.getLengthInSeconds() > 0.0; });
    pumpMessages (200);

    const auto image = snapshot (sheet);
    corvane::test::savePng (image, "lane_strips.png");

    // The empty slot invites a drop; a filled one draws its waveform across its middle.
    const auto emptySlot = inkBounds (image.getClippedImage ({ 84, 2 * 87 + 4, 172, 55 }), image.getPixelAt (82, 2 * 87 + 30));
    EXPECT_FALSE (emptySlot.isEmpty());
    EXPECT_TRUE (lanes[2]->sampleButton.getNameField().getText().isEmpty());
    EXPECT_EQ (lanes[3]->sampleButton.getNameField().getText(), juce::String ("Open Hat"));
}

TEST_F (LanePictures, EveryStarterKitsLaneNamesShowWholeInTheirBox)
{
    // Each kit's sounds dropped on the ten lanes of the drum page, pictured at the
    // editor's default scale ("drum_lane_names_<kit>.png"). A name's glyphs, from the top
    // of the font's ascent to the bottom of its descent and from its first letter to its
    // last, must lie inside the part of the name field that shows text, and the field
    // inside the slot: "Hat Open Dusty" read "Hat Ooen Dustv" with its descenders cut off.
    const auto kits = content::makeKits();
    ASSERT_EQ (kits.size(), 3u);

    for (const auto& kit : kits)
    {
        Sheet sheet (look);
        sheet.setSize (560, 10 * 87);
        std::vector<std::unique_ptr<SampleTrack>> lanes;

        for (int i = 0; i < (int) kit.lanes.size(); ++i)
        {
            const auto& name = kit.lanes[(size_t) i].name;
            SCOPED_TRACE (name);
            auto& lane = *lanes.emplace_back (std::make_unique<SampleTrack> (formats, i + 1));
            lane.setBounds (10, 87 * i, 550, 79);
            sheet.addAndMakeVisible (lane);

            auto& sample = p->getDrumSample (i);
            lane.sampleButton.setSample (&sample);
            lane.sampleButton.filesDropped ({ writeTone (maker.folder.getChildFile (name + ".wav")).getFullPathName() }, 20, 20);
            ASSERT_TRUE (pumpUntil ([&] { return sample.hasAudio() && sample.fileName == name; }));

            auto& field = lane.sampleButton.getNameField();
            ASSERT_EQ (field.getText(), name);
            const auto shown = field.getBorder().subtractedFrom (field.getLocalBounds()).toFloat();
            const auto text = field.getTextBounds ({ 0, field.getTotalNumChars() }).getBounds();

            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (field.getFont(), name, (float) text.getX(), (float) text.getY() + field.getFont().getAscent());
            const auto box = glyphs.getBoundingBox (0, -1, true);
            juce::Path outlines;
            glyphs.createPath (outlines);

            EXPECT_TRUE (shown.contains (box)) << "glyph boxes " << box.toString() << " in the field's text area " << shown.toString();
            EXPECT_TRUE (shown.contains (outlines.getBounds())) << "ink " << outlines.getBounds().toString();
            EXPECT_GE (field.getFont().getHeight(), 15.0f) << "legible";
            EXPECT_TRUE (lane.sampleButton.getLocalBounds().contains (field.getBoundsInParent())) << "the field inside its slot";
        }

        pumpMessages (100);
        savePng (sheet.createComponentSnapshot (sheet.getLocalBounds(), true, 0.5f), "drum_lane_names_" + kit.name + ".png");
    }
}
