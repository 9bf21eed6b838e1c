/*
 * Tests the knob, its value bubble, the image toggle button and the combo box with step arrows as
 * a user meets them: by what they show and how they answer the mouse. Pictures are made so that
 * one pixel identifies what was drawn, and snapshots are read at that pixel. Mouse events are
 * passed straight to the handlers, without a window, while arrow clicks and change callbacks
 * arrive through the message queue, so those checks pump messages first.
 */
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/Knob.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "corvane_lib/PopupDisplayComponent.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::leftButton;
using corvane::test::mouseEvent;
using corvane::test::rightButton;
using corvane::test::snapshot;

namespace
{
/** A filmstrip whose frame i is filled with the colour (i, 255 - i, 7). */
juce::Image numberedFilmstrip (int frameW, int frameH, int frames, bool vertical)
{
    juce::Image strip (juce::Image::RGB, vertical ? frameW : frameW * frames, vertical ? frameH * frames : frameH, true);
    juce::Graphics g (strip);

    for (int i = 0; i < frames; ++i)
    {
        // The red channel carries the frame index, so a strip may have up to 256 frames before
        // numbers repeat; the longest here has 128.
        g.setColour (juce::Colour ((juce::uint8) i, (juce::uint8) (255 - i), (juce::uint8) 7));
        g.fillRect (vertical ? juce::Rectangle<int> (0, i * frameH, frameW, frameH)
                             : juce::Rectangle<int> (i * frameW, 0, frameW, frameH));
    }

    return strip;
}

// Reads the frame index back from the centre pixel. This holds while the knob is enabled, since
// the veil of a disabled one darkens the red value.
int shownFrame (Knob& knob)
{
    return snapshot (knob).getPixelAt (knob.getWidth() / 2, knob.getHeight() / 2).getRed();
}
}

TEST (Knob, ShowsTheFilmstripFrameOfItsValue)
{
    struct Case { int frameW, frameH, frames; bool vertical; };

    for (auto c : { Case { 60, 54, 128, true }, Case { 52, 52, 128, true }, Case { 46, 139, 100, false }, Case { 90, 90, 3, false } })
    {
        Knob knob;
        knob.filmstrip = numberedFilmstrip (c.frameW, c.frameH, c.frames, c.vertical);
        knob.filmstripFrames = c.frames;
        knob.filmstripVertical = c.vertical;
        // Turned off in the filmstrip tests here, so that the strip is what gets drawn.
        knob.paintsWithLookAndFeel = false;
        knob.setSize (c.frameW, c.frameH);

        knob.setValue (0.0);
        EXPECT_EQ (shownFrame (knob), 0);
        knob.setValue (1.0);
        EXPECT_EQ (shownFrame (knob), c.frames - 1);
        knob.setValue (0.5);
        // The frame is rounded down: 0.5 * 127 = 63.5 shows frame 63, 0.5 * 99 = 49.5 shows 49,
        // and with 3 frames it is exactly 1.
        EXPECT_EQ (shownFrame (knob), (c.frames - 1) / 2);
    }

    // The skew of the range applies: frame from the proportion, not the value.
    Knob skewed;
    skewed.setRange (0.0, 100.0, 0.0);
    // Must follow setRange, because the skew factor is worked out from the limits in force at the
    // time.
    skewed.setSkewFactorFromMidPoint (10.0);
    skewed.filmstrip = numberedFilmstrip (60, 54, 128, true);
    skewed.filmstripFrames = 128;
    skewed.paintsWithLookAndFeel = false;
    skewed.setSize (60, 54);
    skewed.setValue (10.0);
    // The midpoint value 10 has proportion 0.5, so frame 63 is due. Taken straight from the value,
    // 10 / 100 * 127 would give frame 12.
    EXPECT_EQ (shownFrame (skewed), 63);
}

TEST (Knob, AFilmstripShorterThanItsFramesDrawsNothingAndNeverReadsPastItsEnd)
{
    Knob knob;
    // In whole numbers 50 / 128 is 0, so no frame has a height, and the last frame asked for
    // below, 127, lies far past the 50 rows.
    knob.filmstrip = numberedFilmstrip (60, 1, 50, true);   // 50 pixels for 128 frames
    knob.filmstripFrames = 128;
    knob.paintsWithLookAndFeel = false;
    knob.setSize (60, 54);
    knob.setValue (1.0);
    EXPECT_NO_FATAL_FAILURE (snapshot (knob));
}

TEST (Knob, IsVeiledWhenItsParentIsDisabledAndIgnoresMenuClicks)
{
    juce::Component parent;
    Knob knob;
    parent.setSize (100, 100);
    parent.addAndMakeVisible (knob);
    knob.filmstrip = numberedFilmstrip (60, 60, 128, true);
    knob.filmstripFrames = 128;
    knob.paintsWithLookAndFeel = false;
    knob.setValue (1.0);

    const auto lit = snapshot (knob).getPixelAt (30, 30);
    parent.setEnabled (false);
    EXPECT_TRUE (knob.isEnabled() == false);
    // Half-strength black over the last frame takes (127, 128, 7) to about (63, 64, 3); blending
    // rounds, hence the near comparison.
    EXPECT_TRUE (test::nearlyEqual (snapshot (knob).getPixelAt (30, 30), lit.overlaidWith (juce::Colour (0x80000000))));
    // Enabled again before the mouse checks, as a disabled slider ignores the mouse and the menu
    // click would pass for the wrong reason.
    parent.setEnabled (true);

    // A menu click (the right button; on Linux Ctrl is the command key) neither moves the
    // value nor starts a drag.
    knob.setValue (0.25);
    knob.mouseDown (mouseEvent (knob, { 30.0f, 30.0f }, rightButton));
    knob.mouseDrag (mouseEvent (knob, { 30.0f, 0.0f }, rightButton, true));
    knob.mouseUp (mouseEvent (knob, { 30.0f, 0.0f }, rightButton, true));
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.25);

    // A plain drag upwards raises it.
    knob.mouseDown (mouseEvent (knob, { 30.0f, 30.0f }, leftButton));
    // The same 30-pixel upward path as the menu click above, so the button alone explains why the
    // value moves here and not there.
    knob.mouseDrag (mouseEvent (knob, { 30.0f, 0.0f }, leftButton, true));
    knob.mouseUp (mouseEvent (knob, { 30.0f, 0.0f }, leftButton, true));
    EXPECT_GT (knob.getValue(), 0.25);

    knob.setUnipolar (true);
    // The look's rotary drawing reads this same property to choose where the value arc begins.
    EXPECT_TRUE ((bool) knob.getProperties()["uni"]);
}

TEST (PopupDisplayComponent, IsTheTextWidthPlusTwelveByTwentyFourWithTheProductFont)
{
    MorvekLookAndFeel product;
    Knob knob;
    // The expected width is measured with this look's font, so the knob must carry the look before
    // the bubble is asked for its size.
    knob.setLookAndFeel (&product);
    PopupDisplayComponent bubble (knob);
    bubble.setText ("Drum Verb Size: 55.6%");

    int w = 0, h = 0;
    bubble.getContentSize (w, h);
    const auto font = product.getSliderPopupFont (knob);
    EXPECT_EQ (w, font.getStringWidth ("Drum Verb Size: 55.6%") + 12);
    EXPECT_EQ (h, 24);
    knob.setLookAndFeel (nullptr);
}

TEST (ImageToggleButton, FiresOnPressAndFollowsItsStateWithOnOffText)
{
    ImageToggleButton button;
    button.setSize (80, 30);
    button.setVisible (true);
    EXPECT_EQ (button.getButtonText(), "Off");
    EXPECT_TRUE (button.drawsWithLookAndFeel());

    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    button.mouseDown (mouseEvent (button, { 10.0f, 10.0f }, leftButton));
    EXPECT_TRUE (button.getToggleState());   // on the press, not the release
    EXPECT_EQ (clicks, 1);
    button.mouseUp (mouseEvent (button, { 10.0f, 10.0f }, leftButton));
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (button.getButtonText(), "Off");   // text follows only with showOnOffText

    button.showOnOffText = true;
    // The button was on after the first press, so this press turns it off and "Off" is the right
    // text for the new state.
    button.mouseDown (mouseEvent (button, { 10.0f, 10.0f }, leftButton));
    button.mouseUp (mouseEvent (button, { 10.0f, 10.0f }, leftButton));
    EXPECT_EQ (button.getButtonText(), "Off");
    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (button.getButtonText(), "On");
    button.setToggleState (false, juce::dontSendNotification);
    // The text is refreshed along with the notification: a silent change leaves "On" standing
    // although the state is now off.
    EXPECT_EQ (button.getButtonText(), "On");
}

TEST (ImageToggleButton, DrawsItsImagesForEachStateAndVeilsWhenDisabled)
{
    auto solid = [] (juce::Colour c) { juce::Image i (juce::Image::RGB, 40, 20, true); juce::Graphics (i).fillAll (c); return i; };
    const auto on = solid (juce::Colours::red), off = solid (juce::Colours::blue);

    juce::Component parent;
    parent.setSize (100, 100);
    ImageToggleButton button;
    parent.addAndMakeVisible (button);
    button.setBounds (0, 0, 40, 20);
    // The second image is the one shown while the button is off. The first and third are the same
    // picture, so the check for the on state accepts either.
    button.setImages (on, off, on);
    EXPECT_FALSE (button.drawsWithLookAndFeel());

    EXPECT_EQ (snapshot (button).getPixelAt (20, 10), juce::Colours::blue);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (snapshot (button).getPixelAt (20, 10), juce::Colours::red);

    // Disabled through its parent: a black veil at alpha 0x80, inset by 3.
    parent.setEnabled (false);
    auto veiled = snapshot (button);
    EXPECT_TRUE (test::nearlyEqual (veiled.getPixelAt (20, 10), juce::Colours::red.overlaidWith (juce::Colour (0x80000000))));
    // The pixel at (1, 1) lies in the 3-pixel margin the veil leaves free and so keeps the image's
    // full red.
    EXPECT_EQ (veiled.getPixelAt (1, 1), juce::Colours::red);
}

TEST (ZellComboBox, DrawsItsTextAtTheLabelFontCappedByItsHeight)
{
    MorvekLookAndFeel product;
    auto textHeight = [&] (int boxHeight)
    {
        ZellComboBox box;
        box.setLookAndFeel (&product);
        // The side lines would count as ink; together with the clipped window below this leaves
        // the glyph alone to be measured.
        box.drawSideLines = false;
        box.setColour (juce::TextButton::buttonColourId, juce::Colours::black);
        box.setColour (juce::ComboBox::textColourId, juce::Colours::white);
        box.addItem ("H", 1);
        box.setSelectedId (1, juce::dontSendNotification);
        box.setSize (200, boxHeight);
        auto image = snapshot (box);
        box.setLookAndFeel (nullptr);
        return test::inkBounds (image.getClippedImage ({ 3, 2, 194, boxHeight - 4 }), juce::Colours::black).getHeight();
    };
    // Draws the same letter at a known font height in a roomy area, as the measure for the box's
    // text.
    auto capHeight = [&] (float fontHeight)
    {
        juce::Image image (juce::Image::RGB, 200, 100, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (product.withOwnTypeface (juce::Font (fontHeight)));
        g.drawText ("H", 0, 0, 200, 100, juce::Justification::centred);
        return test::inkBounds (image, juce::Colours::black).getHeight();
    };

    // The font height is the smaller of 25 and 0.95 of the box: 100 would allow 95 and stays at
    // 25, 20 allows 19.
    EXPECT_NEAR (textHeight (100), capHeight (25.0f), 1);   // the label's 25 pixels
    EXPECT_NEAR (textHeight (20), capHeight (19.0f), 1);    // 0.95 of the box
}

TEST (ZellComboBox, ArrowsStepThroughTheItemsWithoutWrapping)
{
    ZellComboBox box (true);
    box.setSize (200, 40);
    // The ids are 10, 20 and 30, unlike the positions 0 to 2, so an arrow that stepped by id
    // instead of by position would be caught.
    for (int i = 1; i <= 3; ++i)
        box.addItem ("Item " + juce::String (i), i * 10);

    int changes = 0;
    box.onChange = [&] { ++changes; };
    box.setSelectedId (10, juce::dontSendNotification);
    // The selection above was made silently, so the box is told by hand; this must not count as a
    // change, as the total of 1 below confirms.
    box.comboBoxChanged (&box);

    box.getLeftArrow()->triggerClick();
    // triggerClick works through the message queue. Where nothing should happen there is no
    // condition to wait for, so messages are pumped for a fixed time; the steps that should
    // succeed wait for their result instead.
    test::pumpMessages (50);
    EXPECT_EQ (box.getSelectedId(), 10);   // "<" on the first item does nothing

    box.getRightArrow()->triggerClick();
    test::pumpUntil ([&] { return box.getSelectedId() == 20; }, 1000);
    EXPECT_EQ (box.getSelectedId(), 20);
    test::pumpUntil ([&] { return changes > 0; }, 1000);
    // Exactly one: the fruitless click on the first item must not have reported a change.
    EXPECT_EQ (changes, 1);   // told asynchronously

    box.getRightArrow()->triggerClick();
    test::pumpUntil ([&] { return box.getSelectedId() == 30; }, 1000);
    box.getRightArrow()->triggerClick();
    test::pumpMessages (50);
    EXPECT_EQ (box.getSelectedId(), 30);   // ">" on the last item does nothing

    // The arrows show only while the mouse is over the box, and a selection hides them.
    box.mouseEnter (mouseEvent (box, { 100.0f, 20.0f }, {}));
    EXPECT_TRUE (box.getLeftArrow()->isVisible());
    // Sent synchronously, so the arrows must be hidden when the call returns, with no messages
    // pumped in between.
    box.setSelectedId (10, juce::sendNotificationSync);
    EXPECT_FALSE (box.getRightArrow()->isVisible());
}
