#pragma once

#include "corvane_lib/gui/WindowDrag.h"
#include "corvane_lib/gui/RefusedDrops.h"

#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/Knob.h"
#include "corvane_lib/gui/ArtworkScaling.h"
#include "corvane_lib/gui/ScaledArtwork.h"
#include "engine/PluginProcessor.h"
#include "ui/AccurateLevelMeterComponent.h"
#include "ui/app/SettingsComponent.h"
#include "ui/app/ZipSuccessComponent.h"
#include "ui/browser/PresetBrowser.h"
#include "ui/browser/FindLibraryComponent.h"
#include "ui/browser/SampleBrowser.h"
#include "ui/sequencer/SequencerComponent.h"
#include "ui/loop/SlicerDisplay.h"
#include <array>
#include <atomic>

class CorvaneSlicerAudioProcessorEditor;

/** The root view of the editor, always working in pixels of its 2776 x 1768 design
    canvas; the editor shows it through one uniform scale.

    It owns every page of the window (browsers on the left, slicer panel on top, sequencer
    panel below), the four gain knobs with their captions, the output meter, the Settings
    button and the PRESETS / SAMPLES tabs, and the overlays (bank-export notice, export
    veil, library locator). It binds the pages' controls to the parameters when it is
    built and unbinds every parameter when it goes, so an editor closed and opened again
    leaves each control bound exactly once.

    Where each page plugs in:
    - its member below, created in createPages() and wired in wirePages();
    - its row (layout name and canvas bounds) in the layout table (MainUI.cpp);
    - its refresh in refreshFromTimer(), its part of the tear-down in unwirePages().

    Message thread only.
*/
class MainUI  : public juce::Component,
                public corvane::PluginState::Listener,
                public juce::Button::Listener,
                public PresetBrowser::Listener,
                public PresetDragStartListener,
                public corvane::Sample::Listener,
                public SlicerListener,
                public juce::TextEditor::Listener,
                public corvane::WindowDragContainer,
                public corvane::RefusedDropCatcher
{
public:
    explicit MainUI (corvane::PluginState&);
    ~MainUI() override;

    static constexpr int canvasWidth = 2776, canvasHeight = 1768;

    /** Where the table puts a child: its layout name (setLayoutName) and its canvas bounds. */
    struct LayoutRow
    {
        const char* name;
        juce::Rectangle<int> bounds;
    };
    static const std::vector<LayoutRow>& getLayout();
    /** Gives a child the name its layout row knows it by. */
    static void setLayoutName (juce::Component&, const char* layoutName);
    /** The child with that layout name, or null. */
    juce::Component* findChild (const juce::String& layoutName) const;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** The editor's pattern-play reports: 0-3 slice patterns, 4-7 drum patterns, 8-11
        bass patterns, 12 the playlist; other values are ignored. One mark per sequencer:
        the last report for any of its patterns wins. */
    void setSequencerPlaying (bool playing, int type);
    enum Sequencer { sliceSequencer, drumSequencer, bassSequencer, playlistSequencer, numSequencers };
    bool isSequencerPlaying (Sequencer s) const noexcept        { return sequencerPlaying[(size_t) s]; }

    /** Called by the editor's 55 ms timer: moves what follows the engine (play marks,
        meters, transport buttons); touches only visible views. */
    void refreshFromTimer();

    //==============================================================================
    void beforePresetLoaded() override;
    void presetLoaded() override;
    /** The host restored a project: the slice mode, the latch toggle and the play-mode
        buttons show what the engine took from it. A host may restore from a thread of its
        own; the view then follows on the message thread. */
    void afterHostHasLoadedState() override;
    /** "Init": the latch toggle and the play-mode buttons show the engine's defaults. */
    void stateWasInitialised() override;
    void buttonClicked (juce::Button*) override;

    // The loop (and the bass sample) and the waveform view
    void beforeSampleLoad (corvane::Sample*) override;
    void sampleFinishedLoading (corvane::Sample*) override;
    void playButtonPressed (int) override {}
    void sampleFinishedDrawing() override;
    void slicesChanged (corvane::Sample*) override;
    void startNoteChanged (corvane::Sample*, int note) override;
    /** The slice edit page shows the selected slice: its range, its toggles and knobs and
        the note that plays it. */
    void sliceSelected (corvane::Sample*) override;
    /** Any thread: the bass sample's detected root note reaches the bass keyboard through
        the message thread. */
    void rootNoteChanged (corvane::Sample*) override;
    /** Return in the slicer panel's loop-tempo field: the loop's tempo is the whole number typed. */
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    /** Return in the project-tempo field (typed only in the standalone). */
    void projectTempoEntered();

    //==============================================================================
    int openGLMajorVersion = 0, openGLMinorVersion = 0;
    CorvaneSlicerAudioProcessorEditor* editor = nullptr;
    bool loopLoaded = false;
    /** False only while a preset is half in (between its start and its presetLoaded):
        a loop arriving outside a preset load, a dropped one too, settles the key and scale. */
    bool presetWasLoaded = true;

    std::unique_ptr<FindLibraryComponent> libraryLocator;
    juce::Image background;
    /** The background as the window shows it: resampled once per scale. */
    static constexpr juce::uint32 backgroundColour = corvane::artwork::mainBackdrop;
    corvane::ScaledArtwork scaledBackground { background, juce::Colour (backgroundColour) };
    AccurateLevelMeterComponent outputMeter;
    /** The settings and credits page, built the first time it is asked for: it stays
        hidden until the Settings button opens it, and it reads the settings files as it
        opens, so it shows them as they are then. */
    SettingsComponent& getSettingsPage();
    /** Whether the settings page has been built (it has not until first asked for). */
    bool hasSettingsPage() const noexcept           { return settingsPage != nullptr; }
    corvane::PluginState& state;
    CorvaneSlicerAudioProcessor* processor;
    ZipSuccessComponent zipSuccess;

    // Pages (each created in createPages once its class exists)
    std::unique_ptr<SequencerComponent> sequencerPanel;

    /** The space key's play/stop: flips the sequencer panel's play and stop buttons, whose
        clicks start or stop playback. */
    void togglePlaybackButtons();

    std::unique_ptr<PresetBrowser> presetBrowser;

    /** The settings page's link switch: the slice keyboards' pattern-trigger and drum
        keys follow the loop's start note, as the engine's key map then does. */
    void setLinkSeqDrumsWithSliceStart (bool link);

    /** After a bank was installed: the browser lists its banks again and selects `bank`. */
    void refreshLibrary (juce::String bank);

    void bankSelected (juce::File&) override {}
    void presetSelected (juce::File&) override {}
    /** The drum lanes' edited sample names go into the samples the preset will save. */
    void savePresetButtonPressed (juce::String, juce::String, juce::String) override;
    /** The loop file of a preset of the browser's bank, handed over when it is dragged. */
    juce::File presetNameToSampleLocation (juce::String presetName) override;

    std::unique_ptr<SampleBrowser> sampleBrowser;

    std::unique_ptr<SlicerDisplay> slicerPanel;
    std::unique_ptr<corvane::Knob> masterKnob, bassKnob, drumsKnob, sampleKnob;
    std::unique_ptr<corvane::ImageToggleButton> settingsButton, presetsTab, samplesTab;
    std::unique_ptr<juce::Label> sampleCaption, drumsCaption, bassCaption, masterCaption, libraryCaption, authorCaption;
    juce::Image logo;

private:
    void createOwnControls();
    void createPages();
    void wirePages();
    void unwirePages();
    void bindGainKnobs();
    void wireSequencerPanel();
    void setSamplesForDrumSequencer();
    /** Binds a drum page, when it is built, to the drum lanes, patterns and parameters. */
    void wireDrumPage (DrumSequencer&);
    /** The pattern editors built so far: slice, drum, bass (the drum editor may be null). */
    std::array<PianoRollComponent*, 3> getPatternEditors() const;
    void attachPatterns();
    void refreshSequencerPanel();
    void wireSlicerPanel();
    void unwireSlicerPanel();
    void wireSliceKeyboards();
    void unwireSliceKeyboards();
    void showSelectedSliceRange();
    void keepSliceRollKeysOnItsRows();
    void repaintSelectedSliceStrip();
    void showKeyAndScale();
    static int shownItem (const corvane::ZellAudioParameter&);
    void refreshEffectMeters();
    void layoutEffectTabs();
    void showLoadedPreset();
    void showBassRootNote();
    std::unique_ptr<juce::Label> makeCaption (const char* text, float height, const char* name);

    std::unique_ptr<SettingsComponent> settingsPage;

    std::array<bool, numSequencers> sequencerPlaying {};
    std::atomic<int> bassRootNote { -1 };

    /** The slice mode, the latch and the play mode as the engine holds them: their
        parameters are restored silently or do not drive the engine, so no binding shows them. */
    void showRestoredEngineState();

    /** Brings a report from another thread (a host restoring on its own thread, a root-note
        detection) to the message thread, where the view shows it. */
    struct MessageThreadUpdater  : public juce::AsyncUpdater
    {
        MessageThreadUpdater (MainUI& v, void (MainUI::*s)()) : view (v), show (s) {}
        ~MessageThreadUpdater() override    { cancelPendingUpdate(); }
        void handleAsyncUpdate() override   { (view.*show)(); }
        /** Shows now on the message thread, else posts. */
        void showOnMessageThread()
        {
            if (juce::MessageManager::existsAndIsCurrentThread())
                (view.*show)();
            else
                triggerAsyncUpdate();
        }
        MainUI& view;
        void (MainUI::*show)();
    };
    // In the order a host's restore reports them.
    MessageThreadUpdater presetUpdater { *this, &MainUI::showLoadedPreset };
    MessageThreadUpdater restoredStateUpdater { *this, &MainUI::showRestoredEngineState };
    MessageThreadUpdater rootNoteUpdater { *this, &MainUI::showBassRootNote };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainUI)
};
