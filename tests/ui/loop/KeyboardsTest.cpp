// The on-screen keyboards: their key geometry, the key map they draw (slice, pattern,
// drum and root keys) as it follows the loop's start note, the mouse and the wheel.

#include "ui/loop/EmbrolKeyboard.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "LoopViewTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane;
using Orientation = juce::KeyboardComponentBase::Orientation;

namespace
{
// Writes a pair of its own id and the note for each press. The log is held by reference, so
// several recorders can share one vector and show the order in which the keyboard called them; the
// vector must outlive them.
struct KeyRecorder  : EmbrolKeyboard::mouseDownOnKeyListener
{
    KeyRecorder (std::vector<std::pair<int, int>>& log, int id) : calls (log), who (id) {}
    void mouseDownOnKey (int note) override     { calls.push_back ({ who, note }); }
    std::vector<std::pair<int, int>>& calls;
    int who;
};

/** A loop whose playable slices are 2 .. 5. */
void giveSlicedLoop (Sample& loop)
{
    test::giveLoop (loop, test::drumLoop (1.0), 44100.0, { 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.9 });
    // 0.15 falls between the points given at 0.1 and 0.2, and 0.55 between those at 0.5 and 0.6.
    // DrawsTheKeyMapOnlyWhereItApplies asserts first that the playable range comes out as 1 to 6,
    // since its expected keys rest on it.
    loop.setSlicePoint (0, 0.15);
    loop.setSlicePoint (7, 0.55);
}

// Reads one pixel on the key's centre line, 80% of the way down, as the key's colour. The
// rectangle must be in the picture's own coordinates, so the callers take snapshots of the
// keyboard and not of the strip around it.
juce::Colour centreOf (const juce::Image& image, juce::Rectangle<float> key)
{
    return image.getPixelAt ((int) key.getCentreX(), (int) (key.getY() + key.getHeight() * 0.8f));
}
}

TEST (Keyboards, KeyGeometryPlacesEveryKeyOnWholePixels)
{
    juce::MidiKeyboardState state;
    EmbrolKeyboard horizontal (state, Orientation::horizontalKeyboard);
    EmbrolKeyboard vertical (state, Orientation::verticalKeyboardFacingRight);

    struct Case { EmbrolKeyboard& keyboard; int note; float width; float start, end; };
    // Horizontally the width is that of a white key, so note 13 is one octave (7 x 20 = 140) after
    // note 1's 13. Start and length are rounded separately: at width 10 the black key is 6 + 7 =
    // 13, while rounding its end of 13.5 would give 14. Vertically the width is one semitone, and
    // white keys reach to the middle of the black keys beside them: note 2 runs from 15, the
    // middle of 10..20, to 35.
    const Case cases[] {
        { horizontal, 0, 20.0f, 0.0f, 20.0f },
        { horizontal, 1, 20.0f, 13.0f, 27.0f },       // 0.65 into the white key below, 0.7 wide
        { horizontal, 13, 20.0f, 153.0f, 167.0f },
        { horizontal, 11, 20.0f, 120.0f, 140.0f },
        { horizontal, 1, 10.0f, 6.0f, 13.0f },        // 6.5 and 7: ties round to even
        { vertical, 0, 10.0f, 0.0f, 15.0f },
        { vertical, 1, 10.0f, 10.0f, 20.0f },         // a black key covers its own semitone
        { vertical, 2, 10.0f, 15.0f, 35.0f },
        { vertical, 11, 10.0f, 105.0f, 120.0f },
        { vertical, 12, 10.0f, 120.0f, 135.0f },
    };

    for (const auto& c : cases)
    {
        const auto r = c.keyboard.getKeyPosition (c.note, c.width);
        EXPECT_FLOAT_EQ (r.getStart(), c.start) << c.note << " at " << c.width;
        EXPECT_FLOAT_EQ (r.getEnd(), c.end) << c.note << " at " << c.width;
    }
}

TEST (Keyboards, StripSizesItsKeys)
{
    juce::MidiKeyboardState state;
    Keys horizontal (state, Orientation::horizontalKeyboard);
    // 840 px over 6 x 7 = 42 white keys gives 20 px each.
    horizontal.setSize (840, 120);
    EXPECT_FLOAT_EQ (horizontal.keyboard.getKeyWidth(), 20.0f) << "six octaves of white keys across";

    Keys vertical (state, Orientation::verticalKeyboardFacingRight);
    // Set before setSize, because the key width is worked out when the strip is laid out.
    vertical.keyCount = 127;
    vertical.setSize (120, 650);
    EXPECT_FLOAT_EQ (vertical.keyboard.getKeyWidth(), 10.0f) << "127 keys in 650 px: 10 px a semitone";

    Keys fortyEight (state, Orientation::verticalKeyboardFacingRight);
    fortyEight.setSize (120, 520);
    EXPECT_FLOAT_EQ (fortyEight.keyboard.getKeyWidth(), 20.0f);

    fortyEight.keyWidthOverride = 13.0f;
    // The height has to differ from the 520 before it: JUCE lays a component out again only when
    // its size changes, so the same size would leave the override unread.
    fortyEight.setSize (120, 521);
    EXPECT_FLOAT_EQ (fortyEight.keyboard.getKeyWidth(), 13.0f) << "a note grid's row height wins";
    EXPECT_EQ (fortyEight.keyboard.getBounds(), fortyEight.getLocalBounds());
}

TEST (Keyboards, StartNotePlacesPatternAndDrumKeysWithTheLinkOn)
{
    struct Case { bool link; int startNote; int patternStart; int lowest; };
    // With the link on, pattern keys start 24 below the start note and the view scrolls down to
    // the C at or below them: 53 gives 29, shown from 24. A start note of 12 gives -12, and the
    // view stops at 0. With the link off both are 0 whatever the start note.
    const Case cases[] {
        { false, 48, 0, 0 },
        { false, 70, 0, 0 },
        { true, 48, 24, 24 },
        { true, 53, 29, 24 },
        { true, 12, -12, 0 },       // below 24: pattern keys fall off the keyboard
    };

    for (const auto& c : cases)
    {
        juce::MidiKeyboardState state;
        Keys strip (state, Orientation::horizontalKeyboard);
        strip.setSize (840, 120);
        // No case expects 60, so a match below shows that startNoteChanged did the scrolling.
        strip.keyboard.setLowestVisibleKey (60);
        // Writing the field alone moves no keys; the startNoteChanged call after it places them.
        strip.linkSeqDrumsWithSliceStart = c.link;
        strip.startNoteChanged (nullptr, c.startNote);
        EXPECT_EQ (strip.keyboard.sliceStartNote, c.startNote);
        EXPECT_EQ (strip.keyboard.patternKeyStart, c.patternStart) << c.link << " " << c.startNote;
        EXPECT_EQ (strip.keyboard.getLowestVisibleKey(), c.lowest) << c.link << " " << c.startNote;
    }

    juce::MidiKeyboardState state;
    Keys strip (state, Orientation::horizontalKeyboard);
    strip.setSize (840, 120);
    strip.startNoteChanged (nullptr, 48);
    // Unlike the plain field, the setter places the keys at once, from the start note passed
    // earlier: 48 - 24 = 24.
    strip.setLinkSeqDrumsWithSliceStart (true);
    EXPECT_EQ (strip.keyboard.patternKeyStart, 24) << "the settings page's switch re-places the keys";
    EXPECT_EQ (strip.keyboard.getLowestVisibleKey(), 24);
}

TEST (Keyboards, DrawsTheKeyMapOnlyWhereItApplies)
{
    MorvekLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    juce::MidiKeyboardState state;
    Sample loop (true);
    giveSlicedLoop (loop);
    ASSERT_EQ (loop.getPlayableRange().start, 1);
    ASSERT_EQ (loop.getPlayableRange().end, 6);

    // Both strips get the same size, colours, start note and scroll position, and differ only in
    // sample and root key. Any difference between their pictures therefore comes from the key map.
    Keys plain (state, Orientation::horizontalKeyboard), mapped (state, Orientation::horizontalKeyboard);

    for (auto* strip : { &plain, &mapped })
    {
        strip->setSize (1260, 160);
        strip->keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colours::white);
        strip->startNoteChanged (&loop, 48);
        // From key 0 the 42 white keys across cover notes 0 to 71, so every key tested below is in
        // the picture.
        strip->keyboard.setLowestVisibleKey (0);
    }

    mapped.keyboard.sample = &loop;
    mapped.keyboard.rootKey = 30;
    const auto before = test::snapshot (plain.keyboard), after = test::snapshot (mapped.keyboard);
    test::savePng (after, "keyboard_horizontal_map.png");

    // One strip's rectangles serve both pictures, which holds only while the two are laid out
    // alike.
    const auto key = [&] (int note) { return mapped.keyboard.getRectangleForKey (note); };
    const auto changed = [&] (int note) { return centreOf (before, key (note)) != centreOf (after, key (note)); };

    struct Case { int note; bool marked; const char* what; };
    // The cases sit on both sides of each edge. The playable range 1 to 6 gives five keys, 48 to
    // 52, so 53 is plain. Pattern keys fill 0 to 11 and drum keys 12 to 21, as the link is off
    // here.
    const Case cases[] {
        { 48, true, "key 48 plays the first playable slice" },
        { 52, true, "the fifth playable slice" },
        { 53, false, "past the playable slices" },
        { 47, false, "below the slice start note" },
        { 0, true, "slice pattern 1" },
        { 11, true, "bass pattern 4" },
        { 12, true, "drum 1" },
        { 21, true, "drum 10" },
        { 22, false, "past the drum keys" },
        { 30, true, "the root key" },
        { 31, false, "an unmapped key" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (changed (c.note), c.marked) << c.what;

    // Without a sample only the root key is marked.
    mapped.keyboard.sample = nullptr;
    const auto rootOnly = test::snapshot (mapped.keyboard);
    EXPECT_EQ (centreOf (rootOnly, key (48)), centreOf (before, key (48)));
    EXPECT_NE (centreOf (rootOnly, key (30)), centreOf (before, key (30)));
    // The default look is shared by the whole process and this one is local, so it is taken out
    // before it goes out of scope.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (Keyboards, APressTellsKeyListenersLastAddedFirstThenPlaysTheNote)
{
    juce::MidiKeyboardState state;
    Keys strip (state, Orientation::horizontalKeyboard);
    strip.setSize (840, 120);
    strip.keyboard.setLowestVisibleKey (0);
    strip.setVisible (true);    // presses reach only the keys of a keyboard on screen
    strip.addToDesktop (0);

    std::vector<std::pair<int, int>> calls;
    KeyRecorder first (calls, 1), second (calls, 2);
    // This takes the keyboard's own mouse listener type, not a juce::KeyListener for computer
    // keys.
    strip.keyboard.addKeyListener (&first);
    strip.keyboard.addKeyListener (&second);

    const auto c1 = strip.keyboard.getRectangleForKey (12);
    // Five pixels above the bottom edge lies below the black keys, so the press lands on the white
    // key 12.
    strip.keyboard.mouseDown (test::mouseEvent (strip.keyboard, { c1.getCentreX(), c1.getBottom() - 5.0f }, test::leftButton));
    EXPECT_EQ (calls, (std::vector<std::pair<int, int>> { { 2, 12 }, { 1, 12 } }));
    EXPECT_TRUE (state.isNoteOn (1, 12));
    strip.keyboard.mouseUp (test::mouseEvent (strip.keyboard, { c1.getCentreX(), c1.getBottom() - 5.0f }, test::leftButton));

    // The recorders are declared after the strip and so destroyed before it; removing them keeps
    // the keyboard from holding dangling pointers.
    strip.keyboard.removeKeyListener (&first);
    strip.keyboard.removeKeyListener (&second);
    strip.removeFromDesktop();
}

TEST (Keyboards, AKeyHeldWithTheMouseSoundsUntilItsReleaseWhenTheWindowTakesTheFocusBack)
{
    // The window lost the keyboard focus (a drag image from the browsers or another program
    // had it); the click on a key brings it back, and the window hands the focus on while
    // the key is still held.
    juce::MidiKeyboardState state;
    Keys strip (state, Orientation::horizontalKeyboard);
    strip.setSize (840, 120);
    strip.keyboard.setLowestVisibleKey (0);
    strip.setWantsKeyboardFocus (true);     // as the editor around the keyboards does
    strip.setVisible (true);
    strip.addToDesktop (0);
    auto* peer = strip.getPeer();
    ASSERT_NE (peer, nullptr);

    const auto key = strip.keyboard.getRectangleForKey (12);
    // The peer takes positions relative to the component on the desktop, which is the strip, not
    // the keyboard inside it.
    const auto at = strip.getLocalPoint (&strip.keyboard, juce::Point<float> { key.getCentreX(), key.getBottom() - 5.0f });
    auto time = juce::Time::currentTimeMillis();
    const auto mouse = [&] (juce::ModifierKeys buttons)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                juce::MouseInputSource::defaultPressure, 0.0f, ++time);
    };

    // The order matters: the peer remembers which component had the focus when it is lost, so the
    // strip must hold it first. The bare move then puts the mouse over the key before the press.
    strip.grabKeyboardFocus();
    peer->handleFocusLoss();
    mouse ({});
    mouse (test::leftButton);
    ASSERT_TRUE (state.isNoteOn (1, 12));
    ASSERT_TRUE (strip.keyboard.hasKeyboardFocus (false));

    // The peer gives the focus back to the remembered strip, taking it from the keyboard in the
    // middle of a press. JUCE's stock MIDI keyboard releases its held keys when it loses focus,
    // which would cut the note here.
    peer->handleFocusGain();
    EXPECT_FALSE (strip.keyboard.hasKeyboardFocus (false));
    EXPECT_TRUE (state.isNoteOn (1, 12)) << "the key stopped while still held";

    mouse ({});
    EXPECT_FALSE (state.isNoteOn (1, 12)) << "the key sounds on after its release";

    // Pressed and released again with the focus elsewhere, it plays and ends as any press.
    mouse (test::leftButton);
    EXPECT_TRUE (state.isNoteOn (1, 12));
    // This time the focus moves by a direct call instead of through the window, again while the
    // key is down.
    strip.grabKeyboardFocus();
    mouse ({});
    EXPECT_FALSE (state.isNoteOn (1, 12));

    strip.removeFromDesktop();
}

TEST (Keyboards, WheelScrollsOnlyWhereSwitchedOn)
{
    juce::MidiKeyboardState state;
    Keys strip (state, Orientation::horizontalKeyboard);
    strip.setSize (840, 120);
    strip.keyboard.setLowestVisibleKey (36);

    juce::MouseWheelDetails wheel {};
    // With deltaX zero the vertical movement counts: 0.5 x the key width of 20 is ten keys, from
    // 36 down to 26. The same event is sent twice, so only the wheelScrolling flag can explain the
    // different results.
    wheel.deltaY = -0.5f;
    strip.keyboard.mouseWheelMove (test::mouseEvent (strip.keyboard, { 10.0f, 10.0f }, {}), wheel);
    EXPECT_EQ (strip.keyboard.getLowestVisibleKey(), 36) << "the pattern editors' keyboards ignore the wheel";

    strip.keyboard.wheelScrolling = true;
    strip.keyboard.mouseWheelMove (test::mouseEvent (strip.keyboard, { 10.0f, 10.0f }, {}), wheel);
    EXPECT_EQ (strip.keyboard.getLowestVisibleKey(), 26) << "half a wheel step: ten keys at 20 px";
}

TEST (Keyboards, PictureOfTheVerticalPatternKeyboard)
{
    MorvekLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    juce::MidiKeyboardState state;
    Sample loop (true);
    giveSlicedLoop (loop);

    Keys strip (state, Orientation::verticalKeyboardFacingRight);
    strip.keyCount = 127;
    strip.keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xff23242c));
    strip.keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colours::grey);
    strip.keyboard.setColour (juce::MidiKeyboardComponent::textLabelColourId, juce::Colours::white);
    strip.keyboard.sample = &loop;
    strip.keyboard.rootKey = 36;
    strip.setSize (160, 1300);
    // Slice keys from 24 stay clear of the pattern and drum keys, which end at 21, and the root
    // key at 36 lies above the five slices, so the picture shows each kind of mark separately.
    strip.startNoteChanged (&loop, 24);

    const auto image = test::snapshot (strip);
    test::savePng (image, "keyboard_vertical_pattern.png");
    const auto bottomKey = strip.keyboard.getRectangleForKey (0);
    EXPECT_GT (bottomKey.getY(), 1100.0f) << "the lowest note sits at the bottom of a keyboard facing right";
    // The colour compared against is the white key fill set above, so this asks for something
    // drawn over the plain keys.
    EXPECT_FALSE (test::inkBounds (image, juce::Colour (0xff23242c)).isEmpty());
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
