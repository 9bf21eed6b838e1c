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
        stretched copy must settle before the playlist is rendered). A click on the button
        while it is held back is kept, not dropped: the bounce starts when the hold ends,
        and onBounceKept is called at the click. */
    void enableBounceButtonAfter (int milliseconds)     { startTimer (milliseconds); }
    void enableBounceButtonNow()                        { timerCallback(); }
    bool isBounceHoldCounting() const                   { return isTimerRunning(); }
    std::function<void()> onBounceKept;
    bool isBounceKept() const noexcept                  { return bounceKept; }

    void mouseUp (const juce::MouseEvent&) override;

    /** Puts the grid's play marker on `beat` of the song and, with `follow`, scrolls the
        grid so that the marker stays in sight: a marker running on past the middle of the
        view takes the view along, one that jumped out of sight (a loop back to the start, a
        seek, a scroll by hand) brings the view to it. */
    void showPlayPosition (double beat, bool follow);

    /** Hands the bar ruler's press, drag and release on to `engine`, as shares of the
        engine's span of the song (`engineBeats`) where the ruler gives shares of the grid's
        own width, so that a seek lands on the bar the pointer was on. */
    void sendSeeksTo (MidiGridListener* engine, double engineBeats);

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

    bool bounceKept = false;

    struct SeekRelay  : public MidiGridListener
    {
        explicit SeekRelay (PlaylistSequencerComponent& p) : page (p) {}
        float toEngine (float fraction) const;
        void playingPositionChangeStart (float f) override  { if (engine != nullptr) engine->playingPositionChangeStart (toEngine (f)); }
        void playingPositionChanged (float f) override      { if (engine != nullptr) engine->playingPositionChanged (toEngine (f)); }
        void playingPositionChangeEnd (float f) override    { if (engine != nullptr) engine->playingPositionChangeEnd (toEngine (f)); }

        PlaylistSequencerComponent& page;
        MidiGridListener* engine = nullptr;
        double engineBeats = 1.0;
    };

    SeekRelay seekRelay { *this };

    juce::Image backgroundImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaylistSequencerComponent)
};
