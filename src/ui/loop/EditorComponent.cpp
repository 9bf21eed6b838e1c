/*
 * Builds and lays out the slice edit page and turns clicks and menu choices into changes of the
 * loop the processor holds. The constructor dresses the controls and fills a table of canvas
 * places; each layout shifts that table by the page's own offset, which painting reuses for the
 * slice waveform. Slice toggles and the key and scale menus write into the loop and then call
 * commitSavedForm, while the global loop and reverse toggles only enable or disable their slice
 * counterparts. The key menu shows a transposed key, so it is refreshed without notification and
 * its listener tells a refresh from a choice.
 */
#include "ui/loop/EditorComponent.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/Identifiers.h"
#include "engine/PluginProcessor.h"

namespace
{
namespace art = corvane::artwork;

void setUpLabel (juce::Component& page, juce::Label& label, const juce::String& text, juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (corvane::fonts::make (24.0f));
    label.setJustificationType (justification);
    page.addAndMakeVisible (label);
}

void setUpHeading (juce::Component& page, juce::Label& label, const juce::String& text)
{
    setUpLabel (page, label, text, juce::Justification::centredLeft);
    label.setFont (corvane::fonts::make (24.0f));
}

void setUpToggle (juce::Component& page, corvane::ImageToggleButton& toggle, const juce::String& text,
                  const char* on, const char* off, const char* over)
{
    toggle.setButtonText (text);
    toggle.setImages (art::getImage (on), art::getImage (off), art::getImage (over));
    // The "on" image sets the size for all three states. Places with a width of 0 only move the
    // toggle, so without this call it would have no area to show or click.
    toggle.setSize (art::getImage (on).getWidth(), art::getImage (on).getHeight());
    page.addAndMakeVisible (toggle);
}

// Sets no size, unlike the switches: a rotary gets its 90 by 90 from its entry in places.
void setUpRotary (juce::Component& page, corvane::Knob& knob)
{
    knob.filmstrip = art::getImage (art::knobFilmstrip90);
    knob.filmstripFrames = 128;
    knob.filmstripVertical = true;
    knob.paintsWithLookAndFeel = false;
    page.addAndMakeVisible (knob);
}

// A slider drawn from a strip whose frames stand side by side, one for each position.
void setUpSwitch (juce::Component& page, corvane::Knob& knob, const char* strip, int frames)
{
    const auto image = art::getImage (strip);
    knob.setSliderStyle (juce::Slider::LinearHorizontal);
    knob.filmstrip = image;
    knob.filmstripFrames = frames;
    knob.filmstripVertical = false;
    knob.paintsWithLookAndFeel = false;
    // One frame's width, so frames must not be 0 and should divide the strip evenly: a strip 480
    // wide with 3 frames gives a control 160 wide.
    knob.setSize (image.getWidth() / frames, image.getHeight());
    page.addAndMakeVisible (knob);
}
}

// The cast gives null when the state belongs to another kind of processor; each later use of
// processor checks for that.
EditorComponent::EditorComponent (juce::MidiKeyboardState& keys, corvane::PluginState& s)
    : state (&s), processor (dynamic_cast<CorvaneSlicerAudioProcessor*> (&s.processor)), sliceKeys (keys)
{
    setUpHeading (*this, sampleHeading, "SAMPLE");
    setUpLabel (*this, keyLabel, "KEY:", juce::Justification::centredRight);
    setUpLabel (*this, scaleLabel, "SCALE:", juce::Justification::centredRight);

    const std::pair<juce::Label*, const char*> knobLabels[] = {
        { &stretchLabel, "STRETCH" }, { &fxRoutingLabel, "FX ROUTING" }, { &fadeInLabel, "FADE IN" }, { &fadeOutLabel, "FADE OUT" },
        { &pitchLabel, "PITCH SHIFT" }, { &formantLabel, "FORMANT SHIFT" }, { &gateLabel, "GATE" }, { &detuneLabel, "DETUNE" },
        { &slicePitchLabel, "PITCH SHIFT" }, { &gainLabel, "GAIN" }, { &attackLabel, "ATTACK" }, { &releaseLabel, "RELEASE" } };

    for (auto& [label, text] : knobLabels)
        setUpLabel (*this, *label, text, juce::Justification::centred);

    setUpHeading (*this, sliceHeading, "SLICE:");
    // Starts empty; nothing on this page fills in the note.
    setUpHeading (*this, sliceNoteLabel, {});
    setUpHeading (*this, ampHeading, "AMP");

    for (auto* combo : { &keyCombo, &scaleCombo })
    {
        combo->drawSideLines = false;
        combo->addListener (this);
        addAndMakeVisible (*combo);
    }

    latchButton.setButtonText ("Latch");
    latchButton.getProperties().set ("ShowLine", true);
    latchButton.setTooltip (latchTooltip);
    addAndMakeVisible (latchButton);

    setUpToggle (*this, loopButton, "Loop", art::loopOn, art::loopOff, art::loopOver);
    setUpToggle (*this, reverseButton, "Reverse", art::reverseOn, art::reverseOff, art::reverseOver);
    setUpToggle (*this, formantsButton, "Preserve Formants", art::formantsOn, art::formantsOff, art::formantsOver);
    setUpToggle (*this, sliceLoopButton, "Loop", art::sliceLoopOn, art::sliceLoopOff, art::sliceLoopOver);
    setUpToggle (*this, sliceReverseButton, "Reverse", art::sliceReverseOn, art::sliceReverseOff, art::sliceReverseOver);

    setUpSwitch (*this, stretchSwitch, art::stretchSwitch, 3);
    setUpSwitch (*this, fxRoutingSwitch, art::fxRoutingSwitch, 4);

    for (auto* knob : { &fadeInKnob, &fadeOutKnob, &pitchKnob, &formantKnob, &gateKnob, &sliceDetuneKnob, &slicePitchKnob,
                        &gainKnob, &attackKnob, &releaseKnob })
        setUpRotary (*this, *knob);

    // These are the toggles buttonClicked handles. The formants toggle is left out because the
    // page does nothing when it changes.
    for (auto* toggle : { &loopButton, &reverseButton, &sliceLoopButton, &sliceReverseButton, &latchButton })
        toggle->addListener (this);

    // The listener is already attached, so the stored latch state is shown without notification;
    // otherwise buttonClicked would send it straight back to the processor.
    if (processor != nullptr)
        latchButton.setToggleState (processor->latchEnabled.load(), juce::dontSendNotification);

    // Has to exist before the first layout, since resized() uses it without a null check.
    effectRacks = std::make_unique<EffectRacksGUI> (s);
    addAndMakeVisible (*effectRacks);

    // The page's own art shows between the keys.
    keyboardStrip.keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colours::black);
    keyboardStrip.keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colours::transparentBlack);
    keyboardStrip.keyboard.wheelScrolling = true;
    addAndMakeVisible (keyboardStrip);

    // Turning the pitch knob changes only the key shown; the loop's stored keyName stays the
    // untransposed one.
    pitchKnob.onValueChange = [this] { updateKeyDisplay(); };

    // Canvas places; a size of 0 keeps the size the control took from its images.
    places = {
        { &sampleHeading, 565, 658, 256, 56 }, { &latchButton, 1040, 672, 120, 30 },
        { &keyLabel, 1204, 658, 88, 56 }, { &keyCombo, 1290, 672, 80, 30 },
        { &scaleLabel, 1365, 658, 88, 56 }, { &scaleCombo, 1451, 672, 196, 30 },
        { &loopButton, 628, 759, 0, 0 }, { &reverseButton, 802, 759, 0, 0 }, { &formantsButton, 1024, 759, 0, 0 },
        { &stretchSwitch, 1226, 759, 0, 0 }, { &stretchLabel, 1224, 859, 160, 24 },
        { &fxRoutingSwitch, 1412, 759, 0, 0 }, { &fxRoutingLabel, 1416, 859, 160, 24 },
        { &fadeInKnob, 660, 929, 90, 90 }, { &fadeInLabel, 650, 1044, 110, 24 },
        { &fadeOutKnob, 834, 929, 90, 90 }, { &fadeOutLabel, 826, 1044, 110, 24 },
        { &pitchKnob, 1057, 929, 90, 90 }, { &pitchLabel, 999, 1044, 200, 24 },
        { &formantKnob, 1257, 929, 90, 90 }, { &formantLabel, 1202, 1044, 200, 24 },
        { &gateKnob, 1455, 929, 90, 90 }, { &gateLabel, 1445, 1044, 110, 24 },
        { &sliceHeading, 1672, 658, 88, 56 }, { &sliceNoteLabel, 1752, 658, 60, 56 },
        { &sliceDetuneKnob, 1728, 929, 90, 90 }, { &detuneLabel, 1718, 1044, 110, 24 },
        { &slicePitchKnob, 1861, 929, 90, 90 }, { &slicePitchLabel, 1806, 1044, 200, 24 },
        { &sliceLoopButton, 1997, 927, 0, 0 }, { &sliceReverseButton, 2172, 927, 0, 0 },
        { &ampHeading, 2411, 658, 88, 56 },
        { &gainKnob, 2531, 743, 90, 90 }, { &gainLabel, 2521, 858, 110, 24 },
        { &attackKnob, 2465, 929, 90, 90 }, { &attackLabel, 2455, 1044, 110, 24 },
        { &releaseKnob, 2598, 929, 90, 90 }, { &releaseLabel, 2589, 1044, 110, 24 } };
}

// The callback captures this page, so it is removed before the members it reaches begin to be
// destroyed.
EditorComponent::~EditorComponent()
{
    pitchKnob.onValueChange = nullptr;
}

//==============================================================================
void EditorComponent::resized()
{
    // The page's own top-left corner on the canvas: its position plus its parents' up to
    // the top-most one, the main view.
    juce::Point<int> corner;

    // The top-most component's own position is left out, as it is not an offset within the canvas.
    // A page at (550, 640) in a holder at (0, 10) gives the corner (550, 650), which puts the
    // SAMPLE heading, at canvas (565, 658), at (15, 8) on the page.
    for (auto* c = static_cast<juce::Component*> (this); c != nullptr && c->getParentComponent() != nullptr; c = c->getParentComponent())
        corner += c->getPosition();

    originX = -corner.x;
    originY = -corner.y;

    for (auto& p : places)
    {
        if (p.w > 0)
            p.child->setBounds (originX + p.x, originY + p.y, p.w, p.h);
        else
            p.child->setTopLeftPosition (originX + p.x, originY + p.y);
    }

    // Only y follows the canvas for these two; their x is counted from the page's own left edge.
    effectRacks->setBounds (6, originY + 1098, 2228, 404);
    keyboardStrip.setBounds (0, originY + 1510, 2239, 224);
}

void EditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentBlack);

    // Until a cache is given and holds some audio, there is no waveform to draw.
    if (levelCache == nullptr || levelCache->getTotalLength() <= 0.0)
        return;

    // The slice's waveform never shows the loop's playhead strip.
    levelCache->setPlayheadX (-1);
    g.setColour (juce::Colour (0xffd56a47));
    // Draws the first channel only, with sliceStart and sliceEnd as times in seconds.
    levelCache->drawChannel (g, { originX + sliceWaveX, originY + sliceWaveY, sliceWaveW, sliceWaveH },
                             sliceStart, sliceEnd, 0, 1.0f);
}

//==============================================================================
void EditorComponent::buttonClicked (juce::Button* button)
{
    const bool on = button->getToggleState();

    if (button == &sliceLoopButton || button == &sliceReverseButton)
    {
        if (processor == nullptr)
            return;

        auto& loop = processor->getLoop();
        const auto slice = loop.selectedSlice;

        // With no valid selection the click changes nothing in the loop, and commitSavedForm is
        // not reached.
        if (slice < 0 || slice >= (int) loop.sliceData.size())
            return;

        // A reference into sliceData, so the assignment below changes the loop's own record.
        auto& record = loop.sliceData[(size_t) slice];
        (button == &sliceLoopButton ? record.loop : record.reverse) = on;
        loop.commitSavedForm();
    }
    else if (button == &loopButton)
    {
        // While the whole loop is set to loop, the slice's own toggle can't be clicked; its state
        // is kept.
        sliceLoopButton.setEnabled (! on);
    }
    else if (button == &reverseButton)
    {
        sliceReverseButton.setEnabled (! on);
    }
    else if (button == &latchButton)
    {
        if (processor != nullptr)
            processor->setLatchMode (on);
    }
}

void EditorComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (processor == nullptr)
        return;

    auto& loop = processor->getLoop();

    if (box == &keyCombo)
    {
        // Under a pitch shift the menu shows the loop's key transposed; the menu coming
        // back to exactly that (the KEY binding refreshing it) is no new choice, and
        // storing the transposed name would move the loop's key by the shift each time.
        const auto loopKey = processor->keys.indexOf (loop.keyName);

        // With the loop's key at index 1 and a shift of 2 the menu shows index 3, so index 3
        // coming back leaves keyName alone and any other index replaces it. If the stored name is
        // not in the list there is nothing to compare with, and the menu's text is taken.
        if (loopKey < 0 || keyCombo.getSelectedItemIndex() != shiftedKeyIndex (loopKey, state->getParameter (PLAYBACKPITCH).getRangedValue()))
            loop.keyName = keyCombo.getText();
    }
    else if (box == &scaleCombo)
        loop.scaleName = scaleCombo.getText();

    // Reached for either menu, even when the key was left as it was.
    loop.commitSavedForm();
}

// Indices from 1 up are the twelve keys and wrap among themselves: index 12 shifted by 2 gives 13
// % 12 + 1 = 2.
int EditorComponent::shiftedKeyIndex (int keyIndex, double pitchSemitones)
{
    // Part semitones are dropped, so 2.7 counts as 2 and -0.5 as no shift.
    auto p = (int) pitchSemitones;         // toward zero

    // Turns a downward shift into the equal upward one: -3 becomes 9, and index 2 goes to 10 % 12
    // + 1 = 11. A single addition is enough for shifts down to -12.
    if (p < 0)
        p += 12;

    // C++'s remainder takes the dividend's sign, so that "---" unshifted stays "---".
    return ((keyIndex + p - 1) % 12) + 1;
}

void EditorComponent::updateKeyDisplay()
{
    updateKeyDisplay (pitchKnob.getValue());
}

// Works from the loop's stored key each time, not from the menu's current item, so repeated calls
// don't add up the shift.
void EditorComponent::updateKeyDisplay (double pitchSemitones)
{
    if (processor == nullptr)
        return;

    const auto keyIndex = processor->keys.indexOf (processor->getLoop().keyName);

    if (keyIndex < 0)
        return;

    // The index from the processor's list is used as a menu index, so both must hold the keys in
    // the same order. Sending no notification keeps comboBoxChanged from running for a mere
    // refresh.
    keyCombo.setSelectedItemIndex (shiftedKeyIndex (keyIndex, pitchSemitones), juce::dontSendNotification);
}
