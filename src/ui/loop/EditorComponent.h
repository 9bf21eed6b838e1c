#pragma once

#include "corvane_lib/PluginState.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/Knob.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "ui/effects/EffectRacksGUI.h"
#include "ui/loop/CorvaneAudioThumbnail.h"
#include "ui/loop/EmbrolKeyboard.h"

class CorvaneSlicerAudioProcessor;

/** The slice edit page ("MAIN EDITOR"): the controls of the whole loop (fades, loop,
    reverse, formants, pitch and formant shift, gate, stretch, routing, latch, key and
    scale), those of the selected slice (its waveform, note, loop, reverse, pitch and
    detune), the amplitude envelope and gain, the effect racks page and the keyboard
    strip that plays the slices.

    The page binds nothing itself: the main view binds its controls to parameters, gives
    it the loop's level cache and writes the slice controls when a slice is selected. The
    page reacts to the slice toggles, the global loop and reverse toggles, the latch
    toggle, the key and scale combos and the pitch knob.

    The controls stand at fixed points of the main view's design canvas: the page finds
    its own place in the main view when it is laid out and subtracts it.

    Message thread only.
*/
class EditorComponent  : public juce::Component,
                         public juce::Button::Listener,
                         public juce::ComboBox::Listener
{
public:
    EditorComponent (juce::MidiKeyboardState& sliceKeys, corvane::PluginState&);
    ~EditorComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    /** The key index (into the KEY parameter's items) shown for a loop in key `keyIndex`
        under a pitch shift of `pitchSemitones`: the transposed key; "---" (0) stays 0 for
        a shift of a whole octave or none. */
    static int shiftedKeyIndex (int keyIndex, double pitchSemitones);

    /** Selects, without notification, the loop's key shifted by the pitch knob. A key not
        in the processor's list leaves the combo as it is. */
    void updateKeyDisplay();
    /** The same under a shift of `pitchSemitones`, for callers that hold the pitch's
        value before the knob shows it. */
    void updateKeyDisplay (double pitchSemitones);

    /** The canvas rectangle of the selected slice's waveform. */
    static constexpr int sliceWaveX = 1724, sliceWaveY = 756, sliceWaveW = 594, sliceWaveH = 146;

    int originX = 0, originY = 0;
    float sliceStart = 0.0f, sliceEnd = 0.0f;
    CorvaneAudioThumbnail* levelCache = nullptr;
    corvane::PluginState* state = nullptr;
    CorvaneSlicerAudioProcessor* processor = nullptr;

    juce::MidiKeyboardState& sliceKeys;

    juce::Label sampleHeading, keyLabel, scaleLabel, stretchLabel, fxRoutingLabel, fadeInLabel, fadeOutLabel,
                pitchLabel, formantLabel, gateLabel, sliceHeading, sliceNoteLabel, detuneLabel, slicePitchLabel,
                ampHeading, gainLabel, attackLabel, releaseLabel;
    corvane::ImageToggleButton latchButton;
    corvane::ZellComboBox keyCombo, scaleCombo;
    corvane::ImageToggleButton loopButton, reverseButton, formantsButton;
    corvane::Knob stretchSwitch, fxRoutingSwitch;
    corvane::Knob fadeInKnob, fadeOutKnob, pitchKnob, formantKnob, gateKnob, sliceDetuneKnob, slicePitchKnob;
    corvane::ImageToggleButton sliceLoopButton, sliceReverseButton;
    corvane::Knob gainKnob, attackKnob, releaseKnob;
    std::unique_ptr<EffectRacksGUI> effectRacks;
    /** The keys that play the slices, along the bottom of the page; the main view gives it
        the loop and keeps it on the loop's start note. */
    Keys keyboardStrip { sliceKeys, juce::KeyboardComponentBase::horizontalKeyboard };

    static constexpr const char* latchTooltip =
        "Latch Mode: The slice will play until another key is pressed, or the Slice finishes, ignoring note offs. "
        "If 'Play To end' is on then the Slice will play until the end of the sample. **Warning** This is designed "
        "for live playing of Slices. If using the Slice sequencer this can have unexpected results and should be turned off! ";

private:
    /** Where a child stands on the design canvas; a size of 0 keeps the child's own. */
    struct Place
    {
        juce::Component* child;
        int x, y, w, h;
    };
    std::vector<Place> places;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorComponent)
};
