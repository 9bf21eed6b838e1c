/*
 * Builds and places the controls of the two sample strips, the drum lane's and the bass sound's.
 * The constructors set texts, colours and knob looks and make the children visible; after that the
 * code runs again when a strip is resized or painted. No listener or parameter is attached here,
 * so whoever owns a strip must bind its public controls. The knob look and the caption setup are
 * shared by both strips, so a change to either helper shows in both.
 */
#include "ui/loop/SampleTrack.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/Artwork.h"

void useLaneKnobFilmstrip (corvane::Knob& knob)
{
    knob.filmstrip = corvane::artwork::getImage (corvane::artwork::knobFilmstrip60);
    knob.filmstripFrames = 128;
    knob.filmstripVertical = true;
    knob.paintsWithLookAndFeel = false;
}

namespace
{
void setUpCaption (juce::Component& parent, juce::Label& label, const juce::String& text, juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (corvane::fonts::make (22.0f));
    label.setJustificationType (justification);
    parent.addAndMakeVisible (label);
}
}

//==============================================================================
SampleTrack::SampleTrack (juce::AudioFormatManager& formats, int laneNumber)
    : sampleButton (formats), lane (laneNumber)
{
    sampleButton.setButtonText ("Sample");
    addAndMakeVisible (sampleButton);

    // The loop goes through pointers because JUCE components cannot be copied.
    for (auto* knob : { &gainKnob, &panKnob, &pitchKnob, &reverbKnob })
    {
        useLaneKnobFilmstrip (*knob);
        addAndMakeVisible (*knob);
    }

    panKnob.setUnipolar (true);
    pitchKnob.setUnipolar (true);
    // With velocity mode off, the value follows how far the mouse is dragged and not how fast.
    pitchKnob.setVelocityBasedMode (false);

    sideChainButton.setButtonText ("SC");
    sideChainButton.setTooltip ("Use this track as a side chain for the bass sequencer.");
    addAndMakeVisible (sideChainButton);

    muteButton.setButtonText ("M");
    muteButton.setTooltip ("Mute Track");
    muteButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffe95b5b));
    muteButton.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffe95b5b));
    addAndMakeVisible (muteButton);

    setUpCaption (*this, gainLabel, "Gain", juce::Justification::centred);
    setUpCaption (*this, panLabel, "Pan", juce::Justification::centred);
    setUpCaption (*this, pitchLabel, "Pitch", juce::Justification::centred);
    setUpCaption (*this, reverbLabel, "Reverb", juce::Justification::centredLeft);

    // A negative lane number gives a strip without a number: the label is never added, and
    // resized() makes the same test to leave out its column. The number is shown as passed, so
    // lane 0 reads "0".
    if (lane >= 0)
        setUpCaption (*this, laneLabel, juce::String (lane), juce::Justification::centred);
}

SampleTrack::~SampleTrack() = default;

void SampleTrack::resized()
{
    int x = 0;

    if (lane >= 0)
    {
        laneLabel.setBounds (0, 0, 30, getHeight());
        x = 30;
    }

    // The slot's right edge stays at 260 with or without the number column, just left of the Gain
    // knob at 265. With a number x is 30, so the slot runs from 80 for 180 pixels; without one it
    // runs from 50 for 210.
    sampleButton.setBounds (x + 50, 0, 210 - x, getHeight());
    sideChainButton.setBounds (x, 0, 50, 40);
    muteButton.setBounds (x, 40, 50, 40);

    gainKnob.setBounds (265, 4, 60, 52);
    panKnob.setBounds (330, 4, 60, 52);
    pitchKnob.setBounds (400, 4, 60, 52);
    reverbKnob.setBounds (470, 4, 60, 52);

    // The captions are wider than the 60 pixel knobs and overlap their neighbours' bounds a little
    // (Gain ends at 336, Pan starts at 320), so a longer text could run into the next one.
    gainLabel.setBounds (256, 58, 80, 20);
    panLabel.setBounds (320, 58, 80, 20);
    pitchLabel.setBounds (388, 58, 80, 20);
    reverbLabel.setBounds (468, 58, 80, 20);
}

void SampleTrack::paint (juce::Graphics& g)
{
    // The alpha of 0x0d is about 5 percent, a faint tint over whatever lies behind. The last 8
    // pixels on the right stay unpainted.
    g.setColour (juce::Colour (0x0d808080));
    g.fillRect (0, 0, getWidth() - 8, getHeight());
}

//==============================================================================
SampleTrackBass::SampleTrackBass (juce::AudioFormatManager& formats)
    : sampleButton (formats)
{
    sampleButton.setButtonText ("Sample");
    sampleButton.setToggleable (false);
    addAndMakeVisible (sampleButton);

    for (auto* knob : { &gainKnob, &panKnob, &pitchKnob, &fineKnob })
    {
        useLaneKnobFilmstrip (*knob);
        addAndMakeVisible (*knob);
    }

    for (auto* knob : { &panKnob, &pitchKnob, &fineKnob })
        knob->setUnipolar (true);

    pitchKnob.setVelocityBasedMode (false);
    fineKnob.setVelocityBasedMode (false);

    setUpCaption (*this, gainLabel, "Gain", juce::Justification::centred);
    setUpCaption (*this, panLabel, "Pan", juce::Justification::centred);
    setUpCaption (*this, pitchLabel, "Pitch", juce::Justification::centred);
    setUpCaption (*this, fineLabel, "Fine", juce::Justification::centred);
}

SampleTrackBass::~SampleTrackBass() = default;

void SampleTrackBass::resized()
{
    // The slot takes the upper half and the knobs share the lower half in four equal columns. At
    // 400 by 240, h is 120 and q is 100: knobs start at x 16, 116, 216 and 316, y 150, with
    // captions at y 208. Captions end at h + 108, so the strip needs a height of at least 216.
    const auto h = getHeight() / 2, q = getWidth() / 4;
    sampleButton.setBounds (4, 0, getWidth() - 8, h);

    int i = 0;

    // The order of this list decides the columns and must match the multiples of q used for the
    // captions below.
    for (auto* knob : { &gainKnob, &panKnob, &pitchKnob, &fineKnob })
        knob->setBounds (i++ * q + 16, h + 30, 60, 52);

    gainLabel.setBounds (16, h + 88, 60, 20);
    panLabel.setBounds (q + 16, h + 88, 55, 20);
    pitchLabel.setBounds (2 * q + 16, h + 88, 60, 20);
    fineLabel.setBounds (3 * q + 16, h + 88, 60, 20);
}
