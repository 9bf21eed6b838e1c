/*
 * Lays out the bass page and passes its few events on. A click on the sample slot goes through
 * `state` to the processor, a zoom choice goes to the editor's own zoom box, and the MIDI button
 * is lent to the editor by pointer. `state` is null until the owner sets it after construction,
 * and slot clicks do nothing before then.
 */
#include "ui/sequencer/SampleSequencerComponent.h"
#include "corvane_lib/gui/Artwork.h"
#include "ui/sequencer/PageBackground.h"
#include "engine/PluginProcessor.h"

namespace
{
// Lets the constructor's initialiser list register the formats before bassStrip is built, so that
// the strip gets a manager that can already read them. It hands back the same object.
juce::AudioFormatManager& withBasicFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
    return formats;
}
}

SampleSequencerComponent::SampleSequencerComponent (juce::MidiKeyboardState& keys)
    : bassStrip (withBasicFormats (formatManager)), bassKeys (keys)
{
    addAndMakeVisible (bassStrip);
    addAndMakeVisible (bassEditor);
    bassStrip.sampleButton.addListener (this);

    // The bass plays at full velocity from the keys; 60 is its root until the semitone
    // setting moves it.
    bassEditor.createMidiKeyboardAndSetState (bassKeys, true);
    // `keyboard` exists only once createMidiKeyboardAndSetState() has made it, so this line must
    // stay below that call.
    bassEditor.keyboard->keyboard.rootKey = 60;

    for (auto* knob : { &thresholdKnob, &releaseKnob })
    {
        useLaneKnobFilmstrip (*knob);
        addAndMakeVisible (*knob);
    }

    addPageLabel (*this, thresholdLabel, "Threshold", 22.0f);
    addPageLabel (*this, releaseLabel, "Release", 22.0f);
    addPageLabel (*this, sideChainLabel, "Side Chain \"SC\" from Drums", 26.0f);

    sideChainButton.showOnOffText = true;
    sideChainButton.setButtonText ("Off");
    addAndMakeVisible (sideChainButton);

    sideChainMeter.setRange (-6.0, 0.0);
    sideChainMeter.filmstrip = corvane::artwork::getImage (corvane::artwork::meterFilmstrip);
    sideChainMeter.filmstripFrames = 100;
    sideChainMeter.filmstripVertical = false;
    sideChainMeter.paintsWithLookAndFeel = false;
    // The meter is a knob used purely as a display, so the mouse must not be able to turn it.
    sideChainMeter.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (sideChainMeter);

    addZoomBox (*this, zoomBox, { "25%", "50%", "100%" }, this);
    addPageLabel (*this, zoomLabel, "Zoom: ", 25.0f);

    backgroundImage = corvane::artwork::getImage (corvane::artwork::sequencerBackground);

    midiButton.setButtonText ("Drag Midi");
    midiButton.getProperties().set ("ShowLine", true);
    midiButton.setClickingTogglesState (false);
    midiButton.addListener (this);
    midiButton.setTooltip ("Drag out of Quarn to export as a midi file.");
    addAndMakeVisible (midiButton);
    bassEditor.bassPageMidiButton = &midiButton;
}

SampleSequencerComponent::~SampleSequencerComponent()
{
    bassStrip.sampleButton.removeListener (this);
}

void SampleSequencerComponent::paint (juce::Graphics& g)
{
    paintSequencerPage (g, *this, backgroundImage);
}

// Only the editor follows the page's size; the rest has fixed places. The MIDI button ends at 354
// + 120 = 474, over the editor's left edge at 410, and stays in front because the constructor adds
// it later.
void SampleSequencerComponent::resized()
{
    bassEditor.setBounds (410, 0, getWidth() - 410, getHeight() - 10);
    bassStrip.setBounds (10, 106, 395, 260);
    sideChainLabel.setBounds (48, 384, 395, 40);
    thresholdKnob.setBounds (170, 439, 60, 52);
    sideChainMeter.setBounds (228, 429, 30, 74);
    releaseKnob.setBounds (292, 439, 60, 52);
    sideChainButton.setBounds (54, 449, 60, 40);
    thresholdLabel.setBounds (155, 494, 90, 30);
    releaseLabel.setBounds (282, 494, 90, 30);
    zoomLabel.setBounds (8, 18, 60, 50);
    zoomBox.setBounds (68, 18, 80, 50);
    midiButton.setBounds (354, 18, 120, 50);
}

void SampleSequencerComponent::buttonClicked (juce::Button* button)
{
    if (button != &bassStrip.sampleButton || state == nullptr)
        return;

    if (auto* processor = dynamic_cast<CorvaneSlicerAudioProcessor*> (&state->processor))
        processor->previewSound (0, true);
}

// The range check keeps out 0, the id of an empty selection. The synchronous notification makes
// the editor zoom before this call returns.
void SampleSequencerComponent::comboBoxChanged (juce::ComboBox* box)
{
    // The editor's own (hidden) zoom box zooms, so that both zoom exactly alike.
    if (box == &zoomBox && zoomBox.getSelectedId() >= 1 && zoomBox.getSelectedId() <= 3)
        bassEditor.zoomBox.setSelectedId (zoomBox.getSelectedId(), juce::sendNotificationSync);
}
