// What the processor does when the state, the playlist's grid header, the slider drags,
// the string parameters and the samples tell it something: the preset-load handshake,
// the "LinkPitch" drag, the playlist seek, and the message-thread side of the previews
// and the racks' noise samples (the block routine mixes the previews).
//
// Threads: message thread, except the state hooks, which run on the thread that applies
// a preset or a host state (the host's thread holds the callback lock then).
#include "engine/PluginProcessor.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/UntrustedXml.h"
#include "effects/TapeEffect.h"

namespace
{
    const char* const rackPrefixes[] = { "M", "FX1", "FX2", "FX3" };

    int truncated (float value) noexcept     { return (int) value; }
}

//==============================================================================
// Preset-load handshake

CorvaneSlicerAudioProcessor::LoopLoadWatch::LoopLoadWatch (CorvaneSlicerAudioProcessor& p)
    : processor (p)
{
}

CorvaneSlicerAudioProcessor::LoopLoadWatch::~LoopLoadWatch()
{
    stopTimer();
}

void CorvaneSlicerAudioProcessor::LoopLoadWatch::begin()
{
    idleSeen = false;
    startTimer (intervalMs);
}

void CorvaneSlicerAudioProcessor::LoopLoadWatch::timerCallback()
{
    auto& loop = processor.loopSample;

    if (loop.isLoading() || loop.isUpdatePending())
    {
        idleSeen = false;
        return;
    }

    // A load job posts its report before it leaves the pool, so one more tick after
    // the loop first looked idle lets any report on its way arrive first.
    if (! idleSeen)
    {
        idleSeen = true;
        return;
    }

    stopTimer();
    processor.loopNeverReported();
}

void CorvaneSlicerAudioProcessor::beforePresetLoaded()
{
    loopWatch.stopTimer();
    stopAllPreviews();
    forceStopAllPatterns (true);

    // Processing stays suspended until both the preset and its loop are in, whatever
    // else loads or resumes meanwhile.
    holdSuspended (presetLoadHold(), true);

    for (auto& pattern : drumPatterns)
        for (int k = 0; k < numDrumLanes; ++k)
            pattern.getLane (k).enabled = true;

    {
        const juce::ScopedLock sl (handshakeLock);
        presetLoadComplete = false;
        loopLoadComplete = false;
    }

    playlist.clearNotes();

    for (auto& p : slicePatterns)  p.clearNotes();
    for (auto& p : drumPatterns)   p.clearNotes();
    for (auto& p : bassPatterns)   p.clearNotes();
}

void CorvaneSlicerAudioProcessor::resetAllEffects()
{
    for (int i = 0; i < numRacks; ++i)
        racks.racks[i].resetAllEffects();

    drumReverb.reset();
}

void CorvaneSlicerAudioProcessor::aboutToResume()
{
    for (auto& rack : racks.racks)
        rack.applyPendingResets();

    drumReverb.applyPendingReset();

    // While processing was suspended the framework dropped the host's blocks, and with
    // them any key-up they held; what those keys play would sound on for good.
    hostKeysToLift = true;
}

void CorvaneSlicerAudioProcessor::presetLoaded()
{
    selectedSlicePattern = 0;
    selectedDrumPattern = 0;
    selectedBassPattern = 0;

    adjustNotesIfGlobalStartNoteDifferentToPreset();

    for (int i = 0; i < numRacks; ++i)
        racks.racks[i].resetEffects();

    bassSemitoneAtDragStart = truncated (state.getParameter (SAMPLERSEMITONE).getRangedValue());

    bool loopIsIn;

    {
        const juce::ScopedLock sl (handshakeLock);
        loopIsIn = loopLoadComplete;
        presetLoadComplete = true;
    }

    if (loopIsIn)
    {
        reportLoopRestore();
        finishPresetLoad();
    }
    else
    {
        loopWatch.begin();      // in case the loop never reports (see loopNeverReported)
    }
}

void CorvaneSlicerAudioProcessor::loopFinishedLoading()
{
    bool presetIsIn;

    {
        const juce::ScopedLock sl (handshakeLock);
        loopLoadComplete = true;
        presetIsIn = presetLoadComplete;
    }

    if (presetIsIn)
    {
        loopWatch.stopTimer();
        reportLoopRestore();
        finishPresetLoad();
    }
}

void CorvaneSlicerAudioProcessor::reportLoopRestore()
{
    // A loop the state could not restore has left the loop empty, never holding the
    // previous preset's loop; the user is told that this preset's loop is lost.
    presetLoopFailed = loopSample.restoreFailed.load();

    if (presetLoopFailed)
        juce::Logger::writeToLog ("The loop of preset \"" + state.presetName + "\" could not be restored");
}

void CorvaneSlicerAudioProcessor::loopNeverReported()
{
    // The preset's loop will not arrive: its side file is missing, or the loop it holds
    // could not be read. The engine must not stay silent for that.
    {
        const juce::ScopedLock sl (handshakeLock);

        if (! presetLoadComplete || loopLoadComplete)
            return;

        loopLoadComplete = true;
    }

    presetLoopFailed = true;
    juce::Logger::writeToLog ("The loop of preset \"" + state.presetName + "\" could not be loaded");
    finishPresetLoad();
}

void CorvaneSlicerAudioProcessor::finishPresetLoad()
{
    const int startSlice = loopSample.startSlice;

    if (juce::isPositiveAndBelow (startSlice, corvane::Sample::maximumSelectedSlice + 1))
    {
        // The selection tells the views: from a host's thread it goes through the
        // message thread.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            loopSample.setSelectedSlice (startSlice);
        }
        else
        {
            juce::MessageManager::callAsync ([this, startSlice, token = std::weak_ptr<int> (eventsAlive)]
            {
                if (! token.expired())
                    loopSample.setSelectedSlice (startSlice);
            });
        }
    }

    ownTimeInSamples = 0;
    holdSuspended (presetLoadHold(), false);
    turnOnSequencersIfPlaying();
}

//==============================================================================
// The "LinkPitch" drag: the bass follows the slice pitch by as many semitones as the
// drag has moved so far.

void CorvaneSlicerAudioProcessor::parameterChangedFromUIStart (corvane::ZellAudioParameter& p)
{
    if (p.getParameterID() != PLAYBACKPITCH)
        return;

    pitchAtDragStart = truncated (p.getRangedValue()) + 12;
    bassSemitoneAtDragStart = truncated (state.getParameter (SAMPLERSEMITONE).getRangedValue());
}

void CorvaneSlicerAudioProcessor::parameterChangedFromUI (corvane::ZellAudioParameter& p)
{
    if (p.getParameterID() != PLAYBACKPITCH || ! linkPitch)
        return;

    const int moved = truncated (p.getRangedValue()) + 12 - pitchAtDragStart;
    const int semitone = juce::jlimit (-12, 12, bassSemitoneAtDragStart + moved);

    // Muted, so that this change does not move the drag's starting point.
    state.getParameter (SAMPLERSEMITONE).setRangedValue ((float) semitone, true);
}

void CorvaneSlicerAudioProcessor::parameterChangedFromUIEnd (corvane::ZellAudioParameter& p)
{
    if (p.getParameterID() == PLAYBACKPITCH)
        bassSemitoneAtDragStart = truncated (state.getParameter (SAMPLERSEMITONE).getRangedValue());
}

//==============================================================================
// The playlist's play-position marker: a drag pauses the own transport, the release
// moves it there. Only in playlist mode and while the host's transport stands.

void CorvaneSlicerAudioProcessor::playingPositionChangeStart (float)
{
    if (playMode.load() != 1 || ! ownPlaying.load() || hostIsPlaying.load())
        return;

    resumeAfterSeek = true;
    ownPlaying = false;
    forceStopAllPatterns (true);
}

void CorvaneSlicerAudioProcessor::playingPositionChangeEnd (float fraction)
{
    if (playMode.load() != 1 || hostIsPlaying.load())
        return;

    const auto seconds = (double) ((long double) playlist.secondsPerBeat.load() * (long double) playlist.gridBeats
                                   * (long double) fraction);
    const auto samples = (juce::int64) (seconds * playlist.sampleRate.load());

    playlistStartInSeconds = seconds;
    playlistStartInSamples = samples;
    ownTimeInSeconds = seconds;
    ownTimeInSamples = samples;

    if (resumeAfterSeek)
    {
        // The blocks already under way at that position start sounding.
        if (samples > 0)
            playlist.catchUp = true;

        playlist.setPlay (true, -1);
        ownPlaying = true;
        resumeAfterSeek = false;
    }
}

//==============================================================================
// Previews

bool CorvaneSlicerAudioProcessor::previewSampleHolds (const juce::File& file) const
{
    return previewSample.hasAudio()
        && previewSample.getAudioFile().getFullPathName().equalsIgnoreCase (file.getFullPathName());
}

void CorvaneSlicerAudioProcessor::loadAndPreviewSample (juce::File file)
{
    const bool sameFile = file.getFullPathName().equalsIgnoreCase (lastPreviewFile.getFullPathName());

    // The preview sample keeps its audio when a file is refused: only the file itself
    // may sound, never what an earlier click left behind.
    if (sameFile && previewSampleHolds (file))
    {
        // The same file again: replay it from its start without loading it again.
        const juce::ScopedLock sl (getCallbackLock());
        previewPosition = 0;
        browserPreviewFade = 1.0f;
        browserPreviewActive = true;
        return;
    }

    if (sameFile && (previewSample.isLoading() || previewSample.isLoadReportPending()))
        return;     // still loading: it starts when it is in

    {
        const juce::ScopedLock sl (getCallbackLock());
        browserPreviewActive = false;
        browserPreviewFade = 1.0f;
        previewPosition = 0;
    }

    lastPreviewFile = file;

    // sampleFinishedLoading starts the preview once the file is in.
    previewSample.loadSound (file, true, true);
}

void CorvaneSlicerAudioProcessor::previewSound (int lane, bool bass)
{
    const juce::ScopedLock sl (getCallbackLock());

    lanePreviewBuffer = nullptr;
    lanePreviewActive = false;
    previewPosition = 0;

    float level = 0.0f;
    corvane::Sample* sample = nullptr;

    if (bass)
    {
        sample = &bassSample;
        level = state.getParameter (SAMPLERLEVEL).getRangedValue();
    }
    else if (juce::isPositiveAndBelow (lane, numDrumLanes))
    {
        sample = &drumSamples[(size_t) lane];
        level = state.getParameter ("d" + juce::String (lane + 1) + "level").getRangedValue();
    }

    // The block routine plays the buffer only while it is still the sample's audio.
    if (sample != nullptr)
    {
        lanePreviewBuffer = sample->unstretchedAudio.get().get();
        lanePreviewGain = std::pow (10.0f, level / 20.0f);
    }

    lanePreviewActive = true;
}

bool CorvaneSlicerAudioProcessor::loadBeatStarterBass (const juce::File& beatStarter)
{
    if (! beatStarter.existsAsFile())
        return false;

    state.readPresetInBackground (beatStarter, [this] (corvane::PluginState::PresetRead& read)
    {
        if (read.element != nullptr)
            applyBeatStarterBass (*read.element);
    });

    return true;
}

void CorvaneSlicerAudioProcessor::applyBeatStarterBass (const juce::XmlElement& root)
{
    const auto findChild = [&root] (const juce::String& tag) -> juce::XmlElement*
    {
        for (auto* child : root.getChildIterator())
            if (child->getTagName().equalsIgnoreCase (tag))
                return child;

        return nullptr;
    };

    const char* const patternTags[] { "SampleSeq", "Sampler2", "Sampler3", "Sampler4" };

    for (size_t i = 0; i < bassPatterns.size(); ++i)
        bassPatterns[i].updateFromXML (findChild (patternTags[i]));

    if (auto* bass = findChild ("BassSample"))
        bassSample.sampleFromXML (bass, true, false);
}

void CorvaneSlicerAudioProcessor::previewSlice (int slice)
{
    if (slicePreviewActive.load() && lastPreviewedSlice == slice)
    {
        slicePreviewActive = false;
        return;
    }

    const double rate = loopSample.sampleRate;
    const auto length = (juce::int64) loopSample.unstretchedAudio.getNumSamples();

    // getSlicePoint reads under the slice-point lock; a missing point reads as 0.
    auto start = (juce::int64) (loopSample.getSlicePoint (slice) * rate);
    auto end = (juce::int64) (loopSample.getSlicePoint (slice + 1) * rate - 1.0);

    // Never past the loop's last sample, whatever the points say.
    start = juce::jlimit ((juce::int64) 0, juce::jmax ((juce::int64) 0, length - 1), start);
    end = juce::jmin (end, length - 1);

    const juce::ScopedLock sl (getCallbackLock());
    slicePreviewFade = 0.0f;
    slicePreviewStart = (int) start;
    slicePreviewPosition = start;
    slicePreviewEnd = end;
    slicePreviewActive = true;
    lastPreviewedSlice = slice;
}

//==============================================================================
// Noise samples of the racks' tape effects

void CorvaneSlicerAudioProcessor::loadNoiseSample (int rack, juce::String name, bool setParameter)
{
    if (! juce::isPositiveAndBelow (rack, numRacks))
        return;

    if (setParameter)
    {
        // The processor hears the change (noiseParameterChanged) and loads from there,
        // so the file is asked for once.
        state.setStringParameter (rackPrefixes[rack] + ANALOGNOISE, name);
        return;
    }

    auto& noise = noiseSamples[(size_t) rack];

    if (name == "---")
    {
        // clear() suspends processing around itself unless it already is.
        noise.clear();
        return;
    }

    // Only a file of the "Noise Samples" folder: a name from a preset or host state may
    // not lead anywhere else. A missing file leaves the noise as it was.
    const auto file = TapeEffect::findNoiseSampleFile (state.contentFolder, name);

    if (file.existsAsFile())
        noise.loadSound (file, true, true);
}

bool CorvaneSlicerAudioProcessor::noiseParameterChanged (const juce::String& id, const juce::String& value)
{
    for (int rack = 0; rack < numRacks; ++rack)
    {
        if (id == rackPrefixes[rack] + ANALOGNOISE)
        {
            loadNoiseSample (rack, value, false);
            return true;
        }
    }

    return false;
}

void CorvaneSlicerAudioProcessor::listenToStringParameters()
{
    // Only the tempo and the racks' noise names act on the engine, but every string
    // parameter reports here, whoever sets it.
    for (auto* sp : state.stringParameters)
        sp->listeners.add (this);
}

void CorvaneSlicerAudioProcessor::stopListeningToStringParameters()
{
    for (auto* sp : state.stringParameters)
        sp->listeners.remove (this);
}
