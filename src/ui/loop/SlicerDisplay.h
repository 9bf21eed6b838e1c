#pragma once

#include "corvane_lib/BPMAndTimeSignature.h"
#include "corvane_lib/PluginState.h"
#include "corvane_lib/ZellAudioParameter.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/Knob.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "sample/OfflineZTXStretch.h"
#include "ui/loop/EmbrolKeyboard.h"
#include "ui/loop/SampleDisplay.h"

/** The loop panel of the main view: the waveform view with a row of controls above it
    (start note, slice mode, onset threshold, stretch mode, crop, play-to-end, sync to the
    project tempo, key and scale, the project tempo and the loop's own tempo).

    It hears the loop, the offline stretcher, the tempo source, the gate parameter and the
    loop keyboards, and hands what it hears to the waveform view. Message thread, except
    stretchCompleted (the stretch worker: nothing).
    The parameters tell it of their changes from their refresh on the message thread.
*/
class SlicerDisplay  : public juce::Component,
                       public juce::ChangeListener,
                       public juce::ComboBox::Listener,
                       public EmbrolKeyboard::mouseDownOnKeyListener,
                       public corvane::Sample::Listener,
                       public juce::Slider::Listener,
                       public corvane::BPMAndTimeSignature::Listener,
                       public corvane::ZellAudioParameter::Listener,
                       public OfflineZTXStretch::Listener
{
public:
    SlicerDisplay();
    ~SlicerDisplay() override;

    /** Attaches the loop and listens to it. */
    void setLoopSample (corvane::Sample* loop);
    /** Gives the state and listens to its tempo source and to the "gate" and "sliceMode"
        parameters. */
    void setPluginState (corvane::PluginState* state);
    /** Listens to the offline stretcher for its progress. */
    void setOfflineStretcher (OfflineZTXStretch* stretcher);
    /** The standalone lets the project tempo be typed; a plug-in follows its host. */
    void setProjectTempoEditable (bool editable);

    void paint (juce::Graphics&) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void mouseDownOnKey (int note) override;

    void beforeSampleLoad (corvane::Sample*) override;
    void sampleFinishedLoading (corvane::Sample*) override;
    void slicesChanged (corvane::Sample*) override;
    void startNoteChanged (corvane::Sample*, int note) override;
    void sliceSelected (corvane::Sample*) override;
    void loadProblem (corvane::Sample*, const juce::String& message) override;

    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void sliderValueChanged (juce::Slider*) override;

    void parameterChanged (corvane::ZellAudioParameter&) override;
    void BPMOrTimeSigChanged (double bpm, int numerator, int denominator) override;

    void stretchStarted (corvane::Sample*, OfflineZTXStretch*) override;
    void stretchCompletedUIThread (corvane::Sample*, OfflineZTXStretch*) override;
    void stretchAbandoned (corvane::Sample* s, OfflineZTXStretch* o) override  { stretchCompletedUIThread (s, o); }
    void stretchCompleted (corvane::Sample*, OfflineZTXStretch*) override {}

    /** The crop button: asks first, asynchronously, then crops. */
    void cropButtonClicked();
    /** Cuts the loop to its Start and End flags (the confirmed crop). */
    void cropLoop();
    /** The zoom slider's change: the window narrows around the last mouse x. */
    void applyZoom();

    /** A tempo as the fields show it: at most six significant digits, no trailing zeros. */
    static juce::String tempoText (double bpm);

    /** The loop tempos a user may type: a musical range. Outside it the field goes back
        to the tempo kept. */
    static constexpr double lowestTypedLoopTempo = 40.0, highestTypedLoopTempo = 300.0;

    //==============================================================================
    corvane::Sample* loopSample = nullptr;
    corvane::PluginState* pluginState = nullptr;
    juce::StringArray startNoteNames;
    int startNote = 0;
    double projectBPM = 120.0;

    /** Where the panel sits on the main view's design canvas; the controls are placed at
        fixed canvas points relative to it. */
    juce::Point<int> canvasPosition { 549, 96 };

    juce::AudioFormatManager formatManager;
    SampleDisplay sampleDisplay { formatManager };
    juce::Slider zoomSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };

    juce::Label startLabel { "Start", "Start Note:" }, modeLabel { "Mode", "Slice Mode:" },
                stretchLabel { "Stretch", "Stretch:" }, projectLabel { "Project", "Project BPM:" },
                sampleLabel { "Sample", "Sample BPM:" };
    corvane::ZellComboBox startNoteCombo, sliceModeCombo, stretchModeCombo, keyScaleCombo;
    corvane::Knob thresholdKnob;
    corvane::ImageToggleButton cropButton, playToEndButton, syncButton;
    juce::TextEditor projectTempoField, loopTempoField;

private:
    OfflineZTXStretch* offlineStretcher = nullptr;
    corvane::ZellAudioParameter* gateParameter = nullptr;
    corvane::ZellAudioParameter* sliceModeParameter = nullptr;
    std::shared_ptr<int> alive = std::make_shared<int> (0);

    void setThresholdVisibility();
    /** The slice-mode menu shows the mode the parameter selects in the slicer. */
    void showSliceMode();
    void showProjectTempo (double bpm);
    void writeStartNoteSetting (const juce::String& noteName);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlicerDisplay)
};
