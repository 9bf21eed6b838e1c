#pragma once

#include <array>
#include <atomic>

#include "corvane_lib/GenericParameter.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "engine/SequenceData.h"
#include "ui/loop/EmbrolKeyboard.h"
#include "ui/sequencer/MidiFileDragButton.h"
#include "ui/sequencer/NumberDragSlider.h"
#include "ui/sequencer/PianoGrid.h"
#include "ui/sequencer/PianoGridVelocity.h"

class CorvaneSlicerAudioProcessor;
class PianoRollComponent;

/** Told when the user picks one of a pattern editor's four patterns (and after a paste). */
class PatternChangeListener
{
public:
    virtual ~PatternChangeListener() = default;
    virtual void patternChanged (int pattern, PianoRollComponent* editor) = 0;
};

/** The black window that clips a pattern editor's grid and lanes, with the horizontal
    scroll bar across the top of the grid (over its ruler). */
class PianoRollWindow  : public juce::Component
{
public:
    PianoRollWindow();

    void paint (juce::Graphics& g) override     { g.fillAll (juce::Colours::black); }
    void resized() override;

    juce::ScrollBar horizontalScrollBar { false };
    int scrollBarHeight = 30;
};

/** The page on which the user edits one sequencer's four patterns on a note grid: the
    slice editor (no flags), the drum editor (step grid, velocity and pan lanes, bounce
    button) and the bass editor (glide notes).

    Note edits go from the grid straight to the selected pattern through the grid's
    patternListeners, which the main view fills with the same four patterns it attaches
    here. The page switches patterns, reloads the grid from the selected pattern, copies
    and pastes patterns and sets the grid's snap, zoom and modes.

    Message thread only; it reads a pattern's notes on the message thread, where every
    writer of pattern notes runs.
*/
class PianoRollComponent  : public juce::Component,
                            public juce::ScrollBar::Listener,
                            public juce::ComboBox::Listener,
                            public corvane::GenericParameter::Listener,
                            public juce::Slider::Listener,
                            public juce::Button::Listener,
                            public SequenceData::RecordListener
{
public:
    PianoRollComponent (bool drumMode, bool bassMode, bool panLaneEnabled);
    ~PianoRollComponent() override;

    void setSequenceData1 (SequenceData* pattern)   { attachPattern (0, pattern); }
    void setSequenceData2 (SequenceData* pattern)   { attachPattern (1, pattern); }
    void setSequenceData3 (SequenceData* pattern)   { attachPattern (2, pattern); }
    void setSequenceData4 (SequenceData* pattern)   { attachPattern (3, pattern); }

    /** Reloads the grid and the lanes from the selected pattern and points the MIDI
        buttons at it, named after the preset and the pattern. */
    void updatePianoRollWithNotes();

    /** Scrolls the rows so that the selected pattern's notes are in view, centred, when
        some of them are not; the lowest ones when they do not all fit.
        A view that shows them all stays where it is. Not for the drum editor. */
    void showSelectedPatternsNotes();

    /** Gives the page a vertical keyboard strip over `state`, facing right, one key per
        grid row. With fixedVelocity every key plays at full velocity. */
    void createMidiKeyboardAndSetState (juce::MidiKeyboardState& state, bool fixedVelocity);

    /** Removes every note on one grid row, telling the pattern and the lanes. */
    void clearStepsForNote (int row);

    /** The pattern selected in this editor, or nullptr before it is attached. */
    SequenceData* getSelectedPattern() const noexcept    { return sequenceData[(size_t) selectedPattern]; }

    //==============================================================================
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void parametersChanged (corvane::GenericParameter*) override;
    void recordedNoteAdded (const Note&) override;
    void recordedNoteFinished (const Note&) override {}

    //==============================================================================
    const bool drumMode, bassMode, panLaneEnabled;
    bool hasKeyboard = false;
    std::unique_ptr<Keys> keyboard;

    PianoGrid grid;
    NumberDragSlider beatsControl;
    bool wasPlaying = false;
    bool isPlaying = false;
    std::array<std::atomic<double>, 4>* playPositions = nullptr;
    MidiFileDragButton* drumPageMidiButton = nullptr;
    MidiFileDragButton* bassPageMidiButton = nullptr;
    CorvaneSlicerAudioProcessor* processor = nullptr;
    corvane::ImageToggleButton bounceButton;
    MidiFileDragButton midiButton { "Slice Midi" };
    bool showBackground = false;
    juce::Image backgroundImage;
    bool zoomControlsShown = false;
    corvane::ZellComboBox zoomBox;
    juce::Label zoomLabel { {}, "Zoom: " };
    int keyboardWidth = 0;
    int scrollOffsetX = 0;
    float zoomFactor = 1.0f;
    PianoRollWindow gridWindow;
    int laneRow = -1;
    juce::Array<Note> clipboard;
    PatternChangeListener* patternChangeListener = nullptr;
    std::array<corvane::ImageToggleButton, 4> patternButtons;
    juce::Label patternLabel { {}, "Pattern:" };
    corvane::ImageToggleButton copyButton, pasteButton;
    int selectedPattern = 0;
    int laneHeight = 100;
    PianoGridVelocity velocityLane;
    PianoGridPanning panLane;
    corvane::ImageToggleButton clearAllButton, selectNotesButton, clearSelectedButton, glideButton;
    std::array<SequenceData*, 4> sequenceData {};
    juce::Label snapLabel { {}, "Snap To Grid: " };
    corvane::ZellComboBox snapBox;
    juce::Label beatsLabel { {}, "Beats: " };
    juce::ScrollBar verticalScrollBar { true };

    /** The snap box's items: identifier, text, cells per beat (0: no snap). */
    struct SnapChoice { int id; const char* text; int cellsPerBeat; };
    static const std::array<SnapChoice, 9> snapChoices;

private:
    /** The grid takes the length its beats field shows (the length the engine plays). */
    void showPatternLength();

    void attachPattern (int slot, SequenceData* pattern);
    void selectPattern (int index);
    void applySnap (int id);
    void applyZoom (int id);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoRollComponent)
};
