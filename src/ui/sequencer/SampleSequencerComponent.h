#pragma once

#include "corvane_lib/PluginState.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/Knob.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "ui/loop/SampleTrack.h"
#include "ui/sequencer/PianoRollComponent.h"

/** The bass page of the sequencer panel: the bass sound's strip on the left with the
    side-chain controls that duck the bass from the drums under it, and the bass pattern
    editor on the right with the page's own zoom box and MIDI drag button.

    A click on the bass slot previews the bass sample at the bass level. The main view
    binds the controls; the editor's timer sets the side-chain meter. Message thread only.
*/
class SampleSequencerComponent  : public juce::Component,
                                  public juce::Button::Listener,
                                  public juce::ComboBox::Listener
{
public:
    explicit SampleSequencerComponent (juce::MidiKeyboardState& bassKeys);
    ~SampleSequencerComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    // Built before the strip, whose slot reads through it.
    juce::AudioFormatManager formatManager;
    PianoRollComponent bassEditor { false, true, false };
    SampleTrackBass bassStrip;
    corvane::Knob thresholdKnob, releaseKnob;
    corvane::ImageToggleButton sideChainButton;
    corvane::Knob sideChainMeter;
    MidiFileDragButton midiButton { "Drag Midi" };
    corvane::ZellComboBox zoomBox;
    juce::Label zoomLabel, thresholdLabel, releaseLabel, sideChainLabel;
    corvane::PluginState* state = nullptr;
    juce::MidiKeyboardState& bassKeys;

private:
    juce::Image backgroundImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleSequencerComponent)
};
