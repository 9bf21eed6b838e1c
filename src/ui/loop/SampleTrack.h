#pragma once

#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/Knob.h"
#include "ui/loop/SampleLoaderButton.h"

/** Gives a knob the shared 128-frame knob filmstrip (60 x 54 frames). */
void useLaneKnobFilmstrip (corvane::Knob&);

/** One drum lane of the drum page: the lane number, its sample slot, its side-chain and
    mute toggles and the Gain, Pan, Pitch and Reverb knobs with their captions.

    The strip only builds and places its controls: the main view binds the knobs and the
    side-chain toggle to the lane's parameters, the drum page handles the slot and the mute
    toggle. Message thread only.
*/
class SampleTrack  : public juce::Component
{
public:
    SampleTrack (juce::AudioFormatManager&, int lane);
    ~SampleTrack() override;

    void resized() override;
    void paint (juce::Graphics&) override;

    SampleLoaderButton sampleButton;
    corvane::Knob gainKnob, panKnob, pitchKnob, reverbKnob;
    corvane::ImageToggleButton sideChainButton, muteButton;
    juce::Label gainLabel, panLabel, pitchLabel, reverbLabel, laneLabel;
    const int lane;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleTrack)
};

/** The bass sound's strip on the bass page: the sample slot over the Gain, Pan, Pitch and
    Fine knobs. The main view binds the knobs; the bass page previews on a slot click.
    Message thread only.
*/
class SampleTrackBass  : public juce::Component
{
public:
    explicit SampleTrackBass (juce::AudioFormatManager&);
    ~SampleTrackBass() override;

    void resized() override;

    SampleLoaderButton sampleButton;
    corvane::Knob gainKnob, panKnob, pitchKnob, fineKnob;
    juce::Label gainLabel, panLabel, pitchLabel, fineLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleTrackBass)
};
