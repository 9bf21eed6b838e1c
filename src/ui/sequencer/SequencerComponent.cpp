/*
 * Holds the sequencer panel's pages, of which one shows at a time, and the bar of tabs, mutes,
 * mode and transport buttons above them. Clicks arrive in buttonClicked(), which either switches
 * the page or passes the command to the processor; pattern choices in the editors arrive in
 * patternChanged(). The drum page is built on first use, so drumPage may be null anywhere else.
 * The bass semitone parameter can change on any thread: it stores a root key, and
 * handleAsyncUpdate() shows it on the message thread. Without a matching processor the pages still
 * switch.
 */
#include "ui/sequencer/SequencerComponent.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/gui/Artwork.h"
#include "engine/PluginProcessor.h"

#include <cmath>

namespace
{
// Loads three images whose names start with `stem` and end in _on.png, _off.png and _over.png. The
// button takes the size of the "on" image, which matters because resized() only moves the bar's
// controls and never sizes them.
void setImages (corvane::ImageToggleButton& button, const juce::String& stem)
{
    namespace art = corvane::artwork;
    const auto on = art::getImage ((stem + "_on.png").toRawUTF8());
    button.setImages (on, art::getImage ((stem + "_off.png").toRawUTF8()), art::getImage ((stem + "_over.png").toRawUTF8()));
    button.setSize (on.getWidth(), on.getHeight());
}

}

SequencerComponent::SequencerComponent (juce::MidiKeyboardState& sliceKeys, juce::MidiKeyboardState& bassKeys,
                                        corvane::PluginState& state)
    : processor (dynamic_cast<CorvaneSlicerAudioProcessor*> (&state.processor))
{
    namespace art = corvane::artwork;

    slicePatternEditor = std::make_unique<PianoRollComponent> (false, false, false);
    slicePatternEditor->showBackground = true;
    slicePatternEditor->backgroundImage = art::getImage (art::sequencerBackground);
    slicePatternEditor->midiButton.setVisible (true);
    slicePatternEditor->setOpaque (true);
    slicePatternEditor->processor = processor;

    sliceEditPage = std::make_unique<EditorComponent> (sliceKeys, state);
    // The pages are added hidden, and showPage() decides which one is seen. getDrumPage() later
    // puts its page directly above this one in the child order.
    addChildComponent (*sliceEditPage);
    addChildComponent (*slicePatternEditor);

    bassPage = std::make_unique<SampleSequencerComponent> (bassKeys);
    addChildComponent (*bassPage);
    bassPage->state = &state;
    bassPage->bassEditor.processor = processor;

    if (processor != nullptr)
        bassPage->bassStrip.sampleButton.sliceSource = &processor->getLoop();

    bassSemitone = &state.getParameter (SAMPLERSEMITONE);
    bassSemitone->addListener (this);
    bassRootKey = rootKeyForSemitones (bassSemitone->getRangedValue());
    // Called directly so that the keyboard has its root key at once. bassPage must exist by now,
    // as this dereferences it.
    handleAsyncUpdate();

    playlistPage = std::make_unique<PlaylistSequencerComponent>();
    addChildComponent (*playlistPage);
    playlistPage->state = &state;
    state.bind (PLAYLISTLOOP, &playlistPage->loopButton);

    drumRouting = std::make_unique<corvane::ZellComboBox> (false);
    bassRouting = std::make_unique<corvane::ZellComboBox> (false);
    drumRouting->setTooltip ("Select the effect rack to route the Drum Sequencer too.");
    bassRouting->setTooltip ("Select the effect rack to route the Bass Sequencer too.");

    for (auto* routing : { drumRouting.get(), bassRouting.get() })
    {
        routing->setColour (juce::ComboBox::textColourId, juce::Colour (0xffb9bbbe));
        routing->drawSideLines = false;
        addAndMakeVisible (*routing);
    }

    // The routing boxes get no images through setImages(), so their sizes are given here.
    drumRouting->setSize (58, 58);
    bassRouting->setSize (59, 58);

    sliceSequencerTab.setButtonText ("SLICE SEQUENCER");
    drumSequencerTab.setButtonText ("DRUM SEQUENCER");
    mainEditorTab.setButtonText ("MAIN EDITOR");
    bassSequencerTab.setButtonText ("BASS SEQUENCER");
    playlistTab.setButtonText ("PLAYLIST");

    slicePatternEditor->createMidiKeyboardAndSetState (sliceKeys, false);
    slicePatternEditor->zoomControlsShown = true;
    slicePatternEditor->zoomBox.setVisible (true);
    slicePatternEditor->zoomLabel.setVisible (true);

    for (auto* tab : { &mainEditorTab, &sliceSequencerTab, &drumSequencerTab, &bassSequencerTab, &playlistTab })
    {
        // Radio groups work among the children of one parent, and the whole bar shares this one.
        // The tabs (1), the modes (9) and the transport (2) therefore need different ids, or
        // choosing one would switch off another kind.
        tab->setRadioGroupId (1);
        tab->setClickingTogglesState (true);
        tab->addListener (this);
        addAndMakeVisible (*tab);
    }

    patternButton.setButtonText ("Pattern");
    patternButton.setTooltip ("Use Pattern mode when triggering slices/patterns externally via your midi keyboard or DAW.");
    songButton.setButtonText ("Song");
    songButton.setTooltip ("Use Song mode when using the playlist to create a beat. If Quarn is running as a plugin then "
                           "pressing play in your DAW will play the playlist in sync with your DAW.");

    for (auto* b : { &patternButton, &songButton })
    {
        b->setRadioGroupId (9);
        b->setClickingTogglesState (true);
        b->addListener (this);
        addAndMakeVisible (*b);
    }

    stopButton.setToggleState (false, juce::dontSendNotification);
    playButton.setButtonText ("P");
    stopButton.setButtonText ("S");
    playButton.setTooltip ("Play: will playback the patterns in a loop when in pattern mode. The playlist will play when in song mode.");

    for (auto* b : { &playButton, &stopButton })
    {
        b->setRadioGroupId (2);
        b->setClickingTogglesState (true);
    }

    // Play mode 0 is pattern mode, which is also shown when there is no processor. The button is
    // set without notification, so showing the mode does not set it again.
    const bool patternMode = processor == nullptr || processor->playMode.load() == 0;
    (patternMode ? patternButton : songButton).setToggleState (true, juce::dontSendNotification);

    // The panel always opens on the slice edit page.
    sliceEditPage->setVisible (true);
    buttonClicked (&mainEditorTab);
    mainEditorTab.setToggleState (true, juce::sendNotification);

    sliceMute.setTooltip ("Mute the Slice Sequencer.");
    drumMute.setTooltip ("Mute the Drum Sequencer.");
    bassMute.setTooltip ("Mute the Bass Sequencer.");

    for (auto* mute : { &sliceMute, &drumMute, &bassMute })
    {
        mute->setButtonText ("Mute");
        mute->setClickingTogglesState (true);
        addAndMakeVisible (*mute);
    }

    addAndMakeVisible (playButton);
    addAndMakeVisible (stopButton);

    if (processor != nullptr)
    {
        // The processor's flags may already be set when the panel is built. They are shown without
        // notification, so that opening the panel does not run the mute actions in
        // buttonClicked().
        sliceMute.setToggleState (processor->sliceMuted.load(), juce::dontSendNotification);
        drumMute.setToggleState (processor->drumsMuted.load(), juce::dontSendNotification);
        bassMute.setToggleState (processor->bassMuted.load(), juce::dontSendNotification);
    }

    for (auto* b : { &sliceMute, &drumMute, &bassMute, &playButton, &stopButton })
        b->addListener (this);

    slicePatternEditor->patternChangeListener = this;
    bassPage->bassEditor.patternChangeListener = this;

    setImages (mainEditorTab, art::mainEditorTab);
    setImages (sliceSequencerTab, art::sliceSeqTab);
    setImages (drumSequencerTab, art::drumSeqTab);
    setImages (bassSequencerTab, art::bassSeqTab);
    setImages (playlistTab, art::playlistTab);
    setImages (sliceMute, art::muteButton);
    setImages (drumMute, art::drumMuteButton);
    setImages (bassMute, art::muteButton);
    setImages (patternButton, art::patternButton);
    setImages (songButton, art::songButton);
    setImages (playButton, art::playButton);
    setImages (stopButton, art::stopButton);
}

SequencerComponent::~SequencerComponent()
{
    // The listener goes first: after that no other thread can trigger an update through it, so the
    // cancel below leaves nothing pending.
    if (bassSemitone != nullptr)
        bassSemitone->removeListener (this);

    cancelPendingUpdate();
}

//==============================================================================
void SequencerComponent::resized()
{
    // Each number is a distance from canvasX. With the panel at x = 534, the main editor tab lands
    // at 12 inside it; with the panel at 500 it lands at 46, the same point on the canvas. The
    // panel's position must therefore be set when this runs.
    const std::pair<juce::Component*, int> places[] = {
        { &mainEditorTab, 12 }, { &sliceSequencerTab, 371 }, { &sliceMute, 661 }, { &drumSequencerTab, 730 },
        { drumRouting.get(), 961 }, { &drumMute, 1020 }, { &bassSequencerTab, 1089 }, { bassRouting.get(), 1319 },
        { &bassMute, 1379 }, { &playlistTab, 1448 }, { &patternButton, 1886 }, { &songButton, 1999 },
        { &playButton, 2112 }, { &stopButton, 2172 } };

    // Fixed canvas points (x + 534, 590), whatever the panel's own place.
    for (auto& [control, x] : places)
        control->setTopLeftPosition (x + canvasX - getX(), canvasY + 20 - getY());

    const auto w = getWidth(), h = getHeight();

    if (drumPage != nullptr)
        drumPage->setBounds (0, 90, w - 12, h - 90);

    bassPage->setBounds (0, 90, w - 36, h - 120);
    slicePatternEditor->setBounds (0, 90, w - 36, h - 120);
    sliceEditPage->setBounds (0, 100, w - 38, h - 100);
    playlistPage->setBounds (0, 90, w - 36, h - 122);
}

//==============================================================================
DrumSequencer& SequencerComponent::getDrumPage()
{
    // Builds the drum page at the first request and returns the same one afterwards. The bounds
    // repeat those in resized(), which may have run while there was no page to place.
    // onDrumPageBuilt is called once, with the page already stored and placed, so a call to
    // getDrumPage() from inside it finds that page and does not build a second.
    if (drumPage == nullptr)
    {
        drumPage = std::make_unique<DrumSequencer>();
        drumPage->drumEditor.patternChangeListener = this;
        addChildComponent (*drumPage, getIndexOfChildComponent (sliceEditPage.get()) + 1);
        drumPage->setBounds (0, 90, getWidth() - 12, getHeight() - 90);

        if (onDrumPageBuilt != nullptr)
            onDrumPageBuilt (*drumPage);
    }

    return *drumPage;
}

// Hides every page but the given one, skipping the drum page while it is null. The casts give the
// list a single pointer type.
void SequencerComponent::showPage (juce::Component& page)
{
    for (auto* p : { static_cast<juce::Component*> (sliceEditPage.get()), static_cast<juce::Component*> (drumPage.get()),
                     static_cast<juce::Component*> (slicePatternEditor.get()), static_cast<juce::Component*> (bassPage.get()),
                     static_cast<juce::Component*> (playlistPage.get()) })
        if (p != nullptr)
            p->setVisible (p == &page);

    repaint();
}

void SequencerComponent::buttonClicked (juce::Button* button)
{
    // The tabs come before the processor check because changing pages needs no processor.
    if (button == &mainEditorTab)           { showPage (*sliceEditPage); return; }
    if (button == &sliceSequencerTab)       { showPage (*slicePatternEditor); return; }
    if (button == &drumSequencerTab)        { showPage (getDrumPage()); return; }
    if (button == &bassSequencerTab)        { showPage (*bassPage); return; }
    if (button == &playlistTab)             { showPage (*playlistPage); return; }

    if (processor == nullptr)
        return;

    auto& p = *processor;
    // Read after the click has toggled the button, so for a mute this is the new state.
    const bool on = button->getToggleState();

    if (button == &patternButton)           p.setPlayMode (0);
    else if (button == &songButton)         p.setPlayMode (1);
    else if (button == &playButton)         p.setIsPlaying (true);
    else if (button == &stopButton)         p.setIsPlaying (false);
    else if (button == &sliceMute)
    {
        // The flag alone is not the whole mute: the slice voices are switched along with it, off
        // when muting and on again when unmuting.
        p.sliceMuted = on;
        p.setSliceVoicesSounding (! on);
    }
    else if (button == &drumMute)
    {
        p.muteDrumSequencer (on);
    }
    else if (button == &bassMute)
    {
        p.bassMuted = on;

        for (auto& pattern : p.bassPatterns)
            pattern.muted = on;

        // Ends the notes on each pattern's bass sampler. This runs on unmuting too, as it does not
        // depend on `on`.
        for (int i = 0; i < CorvaneSlicerAudioProcessor::numPatternsPerKind; ++i)
            p.getSamplerSynth (i).allNotesOff (1, true);
    }
}

void SequencerComponent::patternChanged (int pattern, PianoRollComponent* editor)
{
    if (processor == nullptr)
        return;

    // The sender is recognised by its address, since all three editors report through this one
    // listener. The null test must precede the drum comparison, which reaches into the page.
    if (editor == slicePatternEditor.get())
    {
        processor->selectedSlicePattern = pattern;
    }
    else if (drumPage != nullptr && editor == &drumPage->drumEditor)
    {
        drumPage->selectTrack (drumPage->getSelectedTrack());
        processor->selectedDrumPattern = pattern;
    }
    else if (editor == &bassPage->bassEditor)
    {
        processor->selectedBassPattern = pattern;
    }
}

//==============================================================================
int SequencerComponent::rootKeyForSemitones (float semitones)
{
    // The root moves against the tuning, rounded to whole keys: 0 gives 60, +12 gives 48, -5 gives
    // 65 and +2.6 gives 57.
    return 60 - juce::roundToInt (semitones);
}

void SequencerComponent::parameterChanged (corvane::ZellAudioParameter& parameter)
{
    // Any thread: store the key, and leave the keyboard to the message thread.
    bassRootKey = rootKeyForSemitones (parameter.getRangedValue());
    // Several changes in quick succession may end in one update, which is enough because it reads
    // the latest stored key.
    triggerAsyncUpdate();
}

void SequencerComponent::handleAsyncUpdate()
{
    if (auto* keys = bassPage->bassEditor.keyboard.get())
    {
        keys->keyboard.rootKey = bassRootKey.load();
        keys->keyboard.repaint();
    }

    bassPage->bassEditor.repaint();
}

void SequencerComponent::mirrorTransport (bool running)
{
    // Both tests are needed, because a click changes the button without touching transportMirror.
    // If the user presses Play but the transport stays stopped, `running` still equals
    // transportMirror while the button is on; the second test fails and the buttons go back to
    // Stop.
    if (running == transportMirror && playButton.getToggleState() == running)
        return;

    // Without notification, so that showing the transport's state does not command it through
    // buttonClicked().
    playButton.setToggleState (running, juce::dontSendNotification);
    stopButton.setToggleState (! running, juce::dontSendNotification);
    transportMirror = running;
}
