#pragma once

#include "corvane_lib/PluginState.h"
#include "corvane_lib/ZellAudioParameter.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "ui/loop/EditorComponent.h"
#include "ui/sequencer/DrumSequencer.h"
#include "ui/sequencer/PlaylistSequencerComponent.h"
#include "ui/sequencer/SampleSequencerComponent.h"

#include <atomic>
#include <functional>

class CorvaneSlicerAudioProcessor;

/** The lower panel of the main view: five pages (slice edit page, slice pattern editor,
    drum page, bass page, playlist) of which the tabs show one, the pattern/song switch,
    play and stop, a mute per sequencer and the drum and bass routing selectors.

    It tells the processor which pattern each sequencer has selected, which sequencers
    are muted, the play mode and the transport, and keeps the bass editor keyboard's root
    key at 60 minus the bass semitone setting.

    Threads: message thread, except parameterChanged, which "samplerSemitone" calls on
    whatever thread changed it (the audio thread under automation): it only stores the
    root key and asks the message thread to show it.
*/
class SequencerComponent  : public juce::Component,
                            public juce::Button::Listener,
                            public PatternChangeListener,
                            public corvane::ZellAudioParameter::Listener,
                            private juce::AsyncUpdater
{
public:
    SequencerComponent (juce::MidiKeyboardState& sliceKeys, juce::MidiKeyboardState& bassKeys, corvane::PluginState&);
    ~SequencerComponent() override;

    void resized() override;
    void paint (juce::Graphics&) override {}

    void parameterChanged (corvane::ZellAudioParameter&) override;
    void patternChanged (int pattern, PianoRollComponent* editor) override;
    void buttonClicked (juce::Button*) override;

    /** 60 minus the bass semitones, rounded: the root key the bass keyboard shows. */
    static int rootKeyForSemitones (float semitones);
    /** The bass keyboard's root key as last stored (any thread). */
    int getBassRootKey() const noexcept                 { return bassRootKey.load(); }

    /** The editor's timer shows on play and stop whether the transport runs (the playlist
        in song mode, the patterns in pattern mode), also after the engine stopped it or
        refused a click. */
    void mirrorTransport (bool running);

    /** The panel's position on the main view's canvas; its controls stand at fixed canvas points. */
    static constexpr int canvasX = 534, canvasY = 570;

    std::unique_ptr<PianoRollComponent> slicePatternEditor;

    /** The drum page, built the first time its tab shows it or a caller asks for it;
        onDrumPageBuilt then wires it to the engine, which it shows as it is at that moment. */
    DrumSequencer& getDrumPage();
    /** The drum page if it has been built, else null. */
    DrumSequencer* findDrumPage() const noexcept        { return drumPage.get(); }
    std::function<void (DrumSequencer&)> onDrumPageBuilt;

    std::unique_ptr<EditorComponent> sliceEditPage;
    std::unique_ptr<SampleSequencerComponent> bassPage;
    std::unique_ptr<PlaylistSequencerComponent> playlistPage;
    std::unique_ptr<corvane::ZellComboBox> drumRouting, bassRouting;
    corvane::ImageToggleButton patternButton, songButton;
    bool transportMirror = false;
    corvane::ImageToggleButton playButton, stopButton;
    corvane::ImageToggleButton mainEditorTab, sliceSequencerTab, drumSequencerTab, bassSequencerTab, playlistTab;
    corvane::ImageToggleButton sliceMute, drumMute, bassMute;
    CorvaneSlicerAudioProcessor* processor = nullptr;
    corvane::ZellAudioParameter* bassSemitone = nullptr;

private:
    std::unique_ptr<DrumSequencer> drumPage;

    void handleAsyncUpdate() override;
    void showPage (juce::Component& page);

    std::atomic<int> bassRootKey { 60 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerComponent)
};
