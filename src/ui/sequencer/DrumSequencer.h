#pragma once

#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/Knob.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "ui/loop/SampleTrack.h"
#include "ui/sequencer/PianoRollComponent.h"

#include <array>
#include <memory>

/** The drum page of the sequencer panel: ten lane strips down the left (lane 1 at the
    top, lane index i on grid row 9 − i), the drum pattern editor on the right, a header
    with zoom, playback speed, swing and the MIDI drag button, and the drum reverb's knobs
    under the lanes.

    A click on a lane's slot auditions the lane and selects it (the editor's lanes then
    show its row); a right click opens the lane menu (clear the sample, clear or fill the
    lane's steps); a lane's mute toggle silences the lane in all four drum patterns.
    The main view binds the knobs and boxes and gives the editor the processor.

    Message thread only.
*/
class DrumSequencer  : public juce::Component,
                       public juce::Slider::Listener,
                       public juce::Button::Listener,
                       public SampleLoaderButton::RightClickListener,
                       public juce::ComboBox::Listener
{
public:
    DrumSequencer();
    ~DrumSequencer() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void comboBoxChanged (juce::ComboBox*) override;
    void sliderValueChanged (juce::Slider*) override {}
    void sampleButtonRightClicked (SampleLoaderButton*) override;
    void buttonStateChanged (juce::Button*) override {}
    void buttonClicked (juce::Button*) override;

    /** Selects a lane (0-9): the editor's lanes show its row and only its slot is lit.
        Other indices do nothing. */
    void selectTrack (int laneIndex);
    int getSelectedTrack() const noexcept               { return selectedTrack; }

    /** Each lane's mute toggle from the first drum pattern's lane switch. */
    void updateTrackMute();

    /** Each lane's typed name (when not empty) becomes its sample's name. */
    void updateSampleNamesBeforePresetSave();

    /** The lane menu's items. */
    enum LaneMenuItem { clearSample = 1, clearSteps, fillEveryStep, fillEvery2Steps, fillEvery4Steps, fillEvery8Steps };

    /** What the lane menu does with the item chosen for a slot (0: dismissed). */
    void laneMenuItemChosen (SampleLoaderButton*, int item);

    /** The lane of a slot, or −1 for a slot that is none of the ten. */
    int laneOf (const SampleLoaderButton*) const;

    PianoRollComponent drumEditor { true, false, true };
    MidiFileDragButton midiButton { "Drag Midi" };
    juce::AudioFormatManager formatManager;
    std::array<std::unique_ptr<SampleTrack>, 10> lanes;
    corvane::ImageToggleButton velocityButton, panningButton;
    corvane::Knob preDelayKnob, sizeKnob, dampingKnob, widthKnob;
    juce::Label preDelayLabel, sizeLabel, dampingLabel, widthLabel, reverbHeading;
    corvane::ZellComboBox playbackBox;
    juce::Label playbackLabel;
    corvane::Knob swingKnob;
    juce::Label swingLabel;
    corvane::ZellComboBox zoomBox;
    juce::Label zoomLabel;

private:
    void fillSteps (int row, int everyNSteps);
    void stopPreviews();

    int selectedTrack = 0;
    juce::Image backgroundImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumSequencer)
};
