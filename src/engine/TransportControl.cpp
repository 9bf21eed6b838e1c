// Transport and pattern control: what the views, the state hooks and the exports call to
// run the sequencers. Message thread, or an export's thread while processing is
// suspended. The changes that a block must see whole (transport, play state of several
// patterns, previews) are made under the framework's callback lock, which the block
// routine holds while it renders; that lock is held only for these short changes.
#include "engine/PluginProcessor.h"
#include "sample/SliceSynthVoice.h"

void CorvaneSlicerAudioProcessor::stopAllPreviews()
{
    const juce::ScopedLock sl (getCallbackLock());
    lanePreviewActive = false;
    browserPreviewActive = false;
    lanePreviewBuffer = nullptr;
    slicePreviewActive = false;
}

void CorvaneSlicerAudioProcessor::forceStopAllPatterns (bool stopPlaylist)
{
    const juce::ScopedLock sl (getCallbackLock());
    stopAllPatternsNow (stopPlaylist);
}

void CorvaneSlicerAudioProcessor::stopAllPatternsNow (bool stopPlaylist)
{
    synth.turnOffAllVoices (true);

    // The bass keyboard's synthesiser keeps its notes: the player's hands are on it.
    for (int k = 0; k < numPatternsPerKind; ++k)
        samplerSynths[(size_t) k].allNotesOff (1, true);

    for (int k = 0; k < numPatternsPerKind; ++k)
    {
        slicePatterns[(size_t) k].setPlay (false, -1);
        slicePatterns[(size_t) k].triggerPosition = 0;
        drumPatterns[(size_t) k].setPlay (false, 0);
        drumPatterns[(size_t) k].triggerPosition = 0;
        bassPatterns[(size_t) k].setPlay (false, -1);
        bassPatterns[(size_t) k].triggerPosition = 0;
    }

    if (stopPlaylist)
        playlist.setPlay (false, -1);
}

void CorvaneSlicerAudioProcessor::startSelectedPatterns()
{
    if (juce::isPositiveAndBelow (selectedSlicePattern, numPatternsPerKind))
    {
        auto& p = slicePatterns[(size_t) selectedSlicePattern];
        p.setPlay (true, -1);
        p.triggerPosition = 0;
    }

    if (juce::isPositiveAndBelow (selectedDrumPattern, numPatternsPerKind))
    {
        auto& p = drumPatterns[(size_t) selectedDrumPattern];
        p.setPlay (true, 0);
        p.triggerPosition = 0;
    }

    if (juce::isPositiveAndBelow (selectedBassPattern, numPatternsPerKind))
    {
        auto& p = bassPatterns[(size_t) selectedBassPattern];
        p.setPlay (true, -1);
        p.triggerPosition = 0;
    }
}

//==============================================================================
void CorvaneSlicerAudioProcessor::setIsPlaying (bool play)
{
    const juce::ScopedLock sl (getCallbackLock());
    auto& latch = synth.getInstrument().latch;

    // The latch is held off while the transport plays, so pattern notes never latch.
    switch (playMode.load())
    {
        case 1:
            if (hostIsPlaying.load())
                return;

            ownPlaying = play;

            if (play)
            {
                latch = false;
                // Before any seek the stored start is -1 (none): the song then plays from
                // its top, as its bounce does, not a sample before it.
                ownTimeInSamples = std::max<juce::int64> (0, playlistStartInSamples);
                ownTimeInSeconds = playlistStartInSamples > 0 ? playlistStartInSeconds : 0.0;

                if (playlistStartInSamples > 0)
                    playlist.catchUp = true;

                playlist.setPlay (true, -1);
            }
            else
            {
                stopAllPreviews();
                latch = latchEnabled.load();
                stopAllPatternsNow (true);
            }
            break;

        case 0:
            ownPlaying = play;
            synth.turnOffAllVoices (true);
            ownTimeInSeconds = 0.0;
            ownTimeInSamples = 0;

            if (play)
            {
                latch = false;
                startSelectedPatterns();
            }
            else
            {
                stopAllPreviews();
                stopAllPatternsNow (true);
                latch = latchEnabled.load();
            }
            break;

        default:
            break;
    }
}

void CorvaneSlicerAudioProcessor::setPlayMode (int mode)
{
    const juce::ScopedLock sl (getCallbackLock());

    if (hostIsPlaying.load())
    {
        const auto current = playMode.load();

        if (current == 1)
        {
            stopAllPatternsNow (true);
            turnOnSequencersIfPlaying();
        }
        else if (current == 0)
        {
            stopAllPatternsNow (true);
        }
    }

    playMode = mode;

    if (ownPlaying.load())
    {
        ownTimeInSeconds = 0.0;
        ownTimeInSamples = 0;
        stopAllPatternsNow (true);

        if (mode == 1)
        {
            playlist.setPlay (true, -1);
        }
        else
        {
            playlist.setPlay (false, -1);
            startSelectedPatterns();
        }
    }
}

void CorvaneSlicerAudioProcessor::turnOnSequencersIfPlaying()
{
    const juce::ScopedLock sl (getCallbackLock());

    if (! ownPlaying.load())
    {
        // The host's transport runs the playlist: start it where the host is.
        if (hostIsPlaying.load() && playMode.load() == 1)
        {
            playlist.setPlay (true, -1);
            playlist.allNotesOffRequested = true;
            playlist.catchUp = true;
        }

        return;
    }

    if (playMode.load() == 1)
        playlist.setPlay (true, -1);
    else
        startSelectedPatterns();
}

void CorvaneSlicerAudioProcessor::muteDrumSequencer (bool mute)
{
    drumsMuted = mute;

    for (auto& pattern : drumPatterns)
    {
        pattern.muted = mute;
        pattern.heldNotes.clear();

        for (int lane = 0; lane < numDrumLanes; ++lane)
            pattern.getLane (lane).active = ! mute;
    }
}

void CorvaneSlicerAudioProcessor::setLatchMode (bool on)
{
    latchEnabled = on;
    synth.turnOffAllVoices (true);
    latchValue = on ? 1.0 : 0.0;
    eventLatch = on;
    synth.getInstrument().latch = on;
}

void CorvaneSlicerAudioProcessor::setSliceVoicesSounding (bool sounding)
{
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)))
            voice->getPlayer().outputEnabled = sounding;
}

//==============================================================================
void CorvaneSlicerAudioProcessor::initEverything()
{
    state.cancelPresetLoad();      // a preset still being read must not land on the emptied instrument
    setIsPlaying (false);
    stopAllPreviews();
    forceStopAllPatterns (true);

    // The same emptying as before a preset loads: notes gone, counters rewound, views told.
    playlist.clearNotes();

    for (auto& p : slicePatterns)  p.clearNotes();
    for (auto& p : drumPatterns)   p.clearNotes();
    for (auto& p : bassPatterns)   p.clearNotes();

    const ScopedSuspension suspension (this);

    for (auto* parameter : state.parameters)
        if (parameter != nullptr)
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    // Play mode and latch are engine state that their parameters' callbacks leave alone:
    // taken from the defaults as a preset's values are, so that the engine, the host and
    // the switches agree on a blank instrument.
    applyEngineStateFromParameters (false);

    loopSample.clear();

    for (auto& drum : drumSamples)
        drum.clear();

    bassSample.clear();

    for (auto& noise : noiseSamples)
        noise.clear();

    for (const auto* prefix : { "M", "FX1", "FX2", "FX3" })
        state.setStringParameter (juce::String (prefix) + "analogNoise", "---");

    state.setStringParameter ("Author", {});

    // The views show a blank instrument: the preset browser selects no preset.
    state.listeners.call ([] (corvane::PluginState::Listener& l) { l.stateWasInitialised(); });
}

void CorvaneSlicerAudioProcessor::adjustNotesIfGlobalStartNoteDifferentToPreset()
{
    const int startNote = loopSample.startNote;
    const auto baseName = state.findStringParameter ("SliceBaseNote") != nullptr
                              ? state.getStringParameter ("SliceBaseNote") : juce::String();
    const int position = noteNames.indexOf (baseName);

    // A base note that names no note gives no interval to move by: moving anyway would
    // shift the notes again at every later start-note change, since a start note outside
    // the list stores the empty name.
    if (position >= 0)
    {
        const int delta = startNote - (position + 24);

        if (delta == 0)
            return;

        for (auto& pattern : slicePatterns)
            if (pattern.getNumNotes() > 0)
                pattern.transposeNotes (delta);
    }

    const int entry = startNote - 24;
    state.setStringParameter ("SliceBaseNote", juce::isPositiveAndBelow (entry, noteNames.size()) ? noteNames[entry]
                                                                                                : juce::String());
}

//==============================================================================
void CorvaneSlicerAudioProcessor::writeSettingsSwitch (const juce::String& attribute, bool on)
{
    // A settings file that does not load is left alone; the setting still changes.
    if (auto settings = state.loadSettingsFile())
    {
        settings->setAttribute (attribute, on ? 1 : 0);
        state.saveSettingsFile (settings.get());
    }
}

void CorvaneSlicerAudioProcessor::setSequencerStartLinkedToSliceStart (bool linked)
{
    writeSettingsSwitch ("LinkSeqSliceStartNote", linked);
    linkSequencerStart = linked;

    // Linked: trigger keys from start note − 24, drum keys from start note − 12;
    // otherwise from 0 and 12.
    updateKeyMap();
}

void CorvaneSlicerAudioProcessor::setExportDrumsAsStems (bool on)
{
    exportDrumsAsStems = on;
    writeSettingsSwitch ("ExportDrumStems", on);
}

void CorvaneSlicerAudioProcessor::setGUIRenderingEnabled (bool on)
{
    guiRenderingEnabled = on;
    writeSettingsSwitch ("EnableGUIRenderer", on);
}
