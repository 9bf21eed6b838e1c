#include "ui/loop/EmbrolKeyboard.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/PaintCache.h"
#include <cmath>
#include <utility>

using namespace juce;

const Colour EmbrolKeyboard::sliceKeyColour (0x473b8cc7);
const Colour EmbrolKeyboard::slicePatternColour (0x47af64ca);
const Colour EmbrolKeyboard::drumPatternColour (0x4763bb92);
const Colour EmbrolKeyboard::bassPatternColour (0x47cab364);
const Colour EmbrolKeyboard::drumKeyColour (0x47e97e5b);

namespace
{
// Rounds to the nearest whole pixel, ties to even, so that keys never overlap by a pixel.
float wholePixel (float value)
{
    return std::nearbyint (value);
}
}

EmbrolKeyboard::EmbrolKeyboard (MidiKeyboardState& state, Orientation orientation)
    : MidiKeyboardComponent (state, orientation)
{
    setOctaveForMiddleC (5);
    setBlackNoteLengthProportion (0.6f);
    setAvailableRange (0, 127);
    setOpaque (true);
    all().add (this);

    if (drivers() > 0)
        keyStateTimer().stopTimer();
}

EmbrolKeyboard::~EmbrolKeyboard()
{
    all().removeFirstMatchingValue (this);
}

juce::Array<EmbrolKeyboard*>& EmbrolKeyboard::all()
{
    static juce::Array<EmbrolKeyboard*> keyboards;
    return keyboards;
}

int& EmbrolKeyboard::drivers()
{
    static int count = 0;
    return count;
}

::juce::Timer& EmbrolKeyboard::keyStateTimer()
{
    // The framework's keyboard keeps its timer as a private base; a C-style cast is the one
    // way to reach it from here.
    return *(::juce::Timer*) static_cast<MidiKeyboardComponent*> (this);
}

void EmbrolKeyboard::setDrivenByEditor (bool driven)
{
    drivers() = jmax (0, drivers() + (driven ? 1 : -1));

    for (auto* keyboard : all())
    {
        if (drivers() > 0)
            keyboard->keyStateTimer().stopTimer();
        else
            keyboard->keyStateTimer().startTimerHz (20);
    }
}

void EmbrolKeyboard::refreshAllKeyStates()
{
    for (auto* keyboard : all())
        keyboard->keyStateTimer().timerCallback();
}

Range<float> EmbrolKeyboard::getKeyPosition (int note, float keyWidth) const
{
    static constexpr float horizontalStart[] { 0.0f, 0.65f, 1.0f, 1.65f, 2.0f, 3.0f, 3.65f, 4.0f, 4.65f, 5.0f, 5.65f, 6.0f };
    static constexpr float verticalStart[] { 0.0f, 1.0f, 1.5f, 3.0f, 3.5f, 5.0f, 6.0f, 6.5f, 8.0f, 8.5f, 10.0f, 10.5f };
    static constexpr float verticalWidth[] { 1.5f, 1.0f, 2.0f, 1.0f, 1.5f, 1.5f, 1.0f, 2.0f, 1.0f, 2.0f, 1.0f, 1.5f };

    const auto octave = note / 12;
    const auto c = note % 12;

    if (getOrientation() == horizontalKeyboard)
    {
        const auto start = ((float) octave * 7.0f + horizontalStart[c]) * keyWidth;
        const auto width = MidiMessage::isMidiNoteBlack (c) ? 0.7f * keyWidth : keyWidth;
        const auto s = wholePixel (start);
        return { s, s + wholePixel (width) };
    }

    const auto s = wholePixel (((float) octave * 12.0f + verticalStart[c]) * keyWidth);
    return { s, s + wholePixel (verticalWidth[c] * keyWidth) };
}

void EmbrolKeyboard::resized()
{
    MidiKeyboardComponent::resized();

    // The strip is scrolled by the wheel and the start note, never by buttons.
    for (auto* child : getChildren())
        if (dynamic_cast<Button*> (child) != nullptr)
            child->setVisible (false);
}

void EmbrolKeyboard::mouseWheelMove (const MouseEvent& e, const MouseWheelDetails& wheel)
{
    if (wheelScrolling)
        MidiKeyboardComponent::mouseWheelMove (e, wheel);
}

bool EmbrolKeyboard::mouseDownOnKey (int note, const MouseEvent&)
{
    keyListeners.call ([note] (mouseDownOnKeyListener& l) { l.mouseDownOnKey (note); });
    return true;
}

void EmbrolKeyboard::mouseUp (const MouseEvent& e)
{
    MidiKeyboardComponent::mouseUp (e);

    if (std::exchange (keysToLetGoAtMouseUp, false) && ! hasKeyboardFocus (false))
        MidiKeyboardComponent::focusLost (focusChangedDirectly);
}

void EmbrolKeyboard::focusLost (FocusChangeType cause)
{
    // The framework's keyboard lets go of every key it plays when it loses the focus. A
    // window taking the focus back hands it on at the click that brought it back (the first
    // click after a drag from the browsers, or after another program had the focus): the
    // key that click holds would stop at once. A key held with the mouse ends at its
    // mouse-up, so the keys are let go then.
    if (isMouseButtonDown())
    {
        keysToLetGoAtMouseUp = true;
        return;
    }

    MidiKeyboardComponent::focusLost (cause);
}

void EmbrolKeyboard::drawWhiteNote (int note, Graphics& g, Rectangle<float> area, bool isDown, bool isOver,
                                    Colour lineColour, Colour)
{
    MidiKeyboardComponent::drawWhiteNote (note, g, area, isDown, isOver, lineColour, Colours::lightgrey);

    if (const auto text = MidiKeyboardComponent::getWhiteNoteText (note); text.isNotEmpty())
    {
        g.setColour (Colours::lightgrey);
        g.setFont (corvane::fonts::make (jmin (22.0f, getKeyWidth() * 0.9f)));

        switch (getOrientation())
        {
            case horizontalKeyboard:          g.drawText (text, area.withTrimmedLeft (1.0f).withTrimmedBottom (2.0f), Justification::centredBottom, false); break;
            case verticalKeyboardFacingLeft:  g.drawText (text, area.reduced (2.0f), Justification::centredLeft, false); break;
            case verticalKeyboardFacingRight: g.drawText (text, area.reduced (2.0f), Justification::centredRight, false); break;
            default: break;
        }
    }

    drawKeyMap (note, g, area, false);
}

String EmbrolKeyboard::getWhiteNoteText (int)
{
    return {};
}

void EmbrolKeyboard::drawBlackNote (int note, Graphics& g, Rectangle<float> area, bool isDown, bool isOver,
                                    Colour noteFillColour)
{
    MidiKeyboardComponent::drawBlackNote (note, g, area, isDown, isOver, noteFillColour);
    drawKeyMap (note, g, area, true);
}

void EmbrolKeyboard::drawKeyMap (int note, Graphics& g, Rectangle<float> area, bool black)
{
    if (rootKey >= 0 && rootKey == note)
    {
        g.setColour (black ? Colours::blue.withAlpha ((uint8) 0x80) : Colour (0xffaf64ca));
        g.fillRect (area);
        g.setColour (black ? Colours::white : Colours::black);
        g.setFont (corvane::fonts::make (24.0f));
        g.drawText ("Root", area, Justification::centredLeft, true);
    }

    if (sample == nullptr)
        return;

    const auto range = sample->getPlayableRange();
    auto slice = note - sliceStartNote + range.start;

    if (slice < 0)
        slice = -1;

    if (range.start <= slice && slice < range.end)
    {
        g.setColour (sliceKeyColour);
        g.fillRect (area);
    }

    const auto P = patternKeyStart;

    if (note >= P && note < P + 12)
    {
        const auto group = (note - P) / 4;
        g.setColour (group == 0 ? slicePatternColour : group == 1 ? drumPatternColour : bassPatternColour);
        g.fillRect (area);
        const auto* name = group == 0 ? "Slice " : group == 1 ? "Drum " : "Bass ";

        if (getOrientation() == horizontalKeyboard)
        {
            drawTextVertically (g, name, area, (note - P) % 4 + 1);
        }
        else
        {
            // A vertical keyboard's keys are wide and low: the label reads across the key.
            g.setColour (Colours::black.withBrightness (0.08f));
            g.setFont (corvane::fonts::make (jmin (26.0f, area.getHeight() * 0.85f)));
            g.drawFittedText (name + String ((note - P) % 4 + 1), area.reduced (4.0f, 0.0f).toNearestInt(),
                              Justification::centredRight, 1);
        }
    }
    else if (note >= P + 12 && note < P + 22)
    {
        g.setColour (drumKeyColour);
        g.fillRect (area);
        g.setColour (Colours::black.withBrightness (0.12f));
        const auto h = area.getHeight();

        if (getOrientation() == horizontalKeyboard)
        {
            g.setFont (corvane::fonts::make (jmin (26.0f, area.getWidth())));
            g.drawText (String (note - P - 11), area.withHeight (h < 42.0f ? 1.0f : h - 40.0f), Justification::centredBottom, true);
        }
        else
        {
            g.setFont (corvane::fonts::make (jmin (26.0f, h * 0.85f)));
            g.drawText (String (note - P - 11), area.reduced (4.0f, 0.0f), Justification::centredRight, true);
        }
    }
}

void EmbrolKeyboard::drawTextVertically (Graphics& g, const String& text, Rectangle<float> key, int number)
{
    Graphics::ScopedSaveState saved (g);

    // A quarter turn counter-clockwise about the key's bottom-left corner: (u, v) of the
    // label lands on (x + v, y + h - u), so the text reads upward from the bottom edge.
    g.addTransform (AffineTransform::rotation (-MathConstants<float>::halfPi).translated (key.getX(), key.getBottom()));
    g.setColour (Colours::black.withBrightness (0.08f));
    const auto w = (int) key.getWidth(), h = (int) key.getHeight();
    // Never taller than the key is wide, or a black key's label spills over its neighbours.
    g.setFont (corvane::fonts::make (jmin (26.0f, (float) w)));
    g.drawFittedText (text + String (number), 24, 0, h, w, Justification::centredLeft, jmax (1, w / 12));
}

//==============================================================================
Keys::Keys (MidiKeyboardState& state, KeyboardComponentBase::Orientation orientation)
    : keyboard (state, orientation)
{
    setOpaque (true);
    keyboard.setOpaque (true);
    // A hundred keys with their labels and key map: kept as a picture, of which a key
    // going down or up redraws only that key.
    corvane::PaintCache::attachTo (*this);
    keyboard.setBlackNoteLengthProportion (0.6f);
    keyboard.setAvailableRange (0, 127);
    addAndMakeVisible (keyboard);
}

Keys::~Keys()
{
    if (sample != nullptr)
        sample->removeListener (this);
}

void Keys::paint (Graphics& g)
{
    g.fillAll (Colour (0xff4c525e));
}

void Keys::resized()
{
    keyboard.setBounds (getLocalBounds());

    float width;

    if (keyboard.getOrientation() == KeyboardComponentBase::horizontalKeyboard)
        width = (float) getWidth() / 42.0f;
    else if (keyWidthOverride > -1.0f)
        width = keyWidthOverride;
    else
        width = (float) getHeight() / (float) (keyCount / 2 + 2);

    if (width > 0.0f && width != keyboard.getKeyWidth())
        keyboard.setKeyWidth (width);
}

void Keys::slicesChanged (corvane::Sample*)
{
    repaint();
}

void Keys::startNoteChanged (corvane::Sample*, int startNote)
{
    keyboard.sliceStartNote = startNote;
    keyboard.patternKeyStart = linkSeqDrumsWithSliceStart ? startNote - 24 : 0;

    // Integer division truncates toward zero, as the key map's octave does.
    const auto lowest = linkSeqDrumsWithSliceStart ? ((startNote - 24) / 12) * 12 : 0;
    keyboard.setLowestVisibleKey (jlimit (keyboard.getRangeStart(), keyboard.getRangeEnd(), lowest));
    keyboard.repaint();
}

void Keys::setLinkSeqDrumsWithSliceStart (bool link)
{
    linkSeqDrumsWithSliceStart = link;
    startNoteChanged (sample, keyboard.sliceStartNote);
}
