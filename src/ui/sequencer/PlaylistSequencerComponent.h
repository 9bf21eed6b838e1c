#pragma once

#include "corvane_lib/GenericParameter.h"
#include "corvane_lib/PluginState.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "ui/sequencer/MidiFileDragButton.h"
#include "ui/sequencer/NumberDragSlider.h"
#include "ui/sequencer/PianoGrid.h"

#include <array>
#include <atomic>

class SequenceData;

/** The playlist page: the twelve patterns arranged over bars on a note grid whose rows
    are the patterns ("Slice 1" … "Bass 4"), with the song length in bars, the loop
    switch, zoom, MIDI drag-out, bounce to WAV and "Clear All".

    The grid's edits go to the playlist pattern through the grid's pattern listener; the
    grid is rebuilt from the pattern when the pattern announces a change. Message thread
    only.
*/
class PlaylistSequencerComponent  : public juce::Component,
                                    public juce::Slider::Listener,
                                    public corvane::GenericParameter::Listener,
                                    public juce::Button::Listener,
                                    public juce::ComboBox::Listener,
                                    private juce::Timer
{
public:
    PlaylistSequencerComponent();
    ~PlaylistSequencerComponent() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    void sliderValueChanged (juce::Slider*) override;
    void parametersChanged (corvane::GenericParameter*) override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    /** Makes `pattern` the page's playlist: listens to it, sends the grid's edits to it,
        fills the grid from it and points the MIDI button at it. */
    void setPlaylistPattern (SequenceData* pattern);

    /** Enables the bounce button once, `milliseconds` from now (after a stretch, the
        stretched copy must settle before the playlist is rendered). */
    void enableBounceButtonAfter (int milliseconds)     { startTimer (milliseconds); }

    /** The name of the dragged MIDI file, also given to the MIDI button. */
    void setExportFileName (const juce::String& name);

    static const juce::StringArray rowNames;

    PianoGrid* grid = nullptr;
    NumberDragSlider barsField;
    juce::String exportFileName { " Playlist.mid" };
    corvane::PluginState* state = nullptr;
    corvane::ImageToggleButton bounceButton;
    MidiFileDragButton midiButton { "Drag Midi" };
    float zoomFactor = 0.5f;
    corvane::ZellComboBox zoomBox { false };
    juce::Label zoomLabel, barsLabel;
    corvane::ImageToggleButton clearButton, loopButton;
    bool isPlaying = false;
    std::atomic<double>* playPosition = nullptr;
    SequenceData* playlist = nullptr;
    juce::Viewport viewport;

private:
    /** The grid takes the length its bars field shows (the length the engine plays). */
    void showSongLength();

    void timerCallback() override;

    juce::Image backgroundImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaylistSequencerComponent)
};
