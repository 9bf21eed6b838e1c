// What the processor answers to its host or wrapper: preparation for a sample rate and
// the copies of the engine's play mode, latch and slice mode into and out of the host
// state. prepareToPlay and releaseResources run while no block is rendered; the state
// calls run on the host's thread.
#include "engine/PluginProcessor.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/MessageThreadHold.h"
#include "corvane_lib/PrefaultMemory.h"
#include "sample/SliceSynthVoice.h"

#include <cmath>

namespace
{
    // Ranged values of list and switch parameters are whole numbers; a tiny bias makes
    // a value that landed just below a half still round up.
    int wholeValue (float ranged) noexcept
    {
        return (int) std::floor ((double) ranged + 1.5e-8 + 0.5);
    }
}

void CorvaneSlicerAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // Code that first runs in a later block (an effect a preset brings) is mapped now.
    corvane::prefaultOwnCode();
    prepareEngine (sampleRate);
}

void CorvaneSlicerAudioProcessor::prepareForOfflineRender (double sampleRate)
{
    // A first start without a sound card never prepares the engine: the slice voices would
    // have no rate and the loop would render as silence. The render prepares it itself, as
    // a device at its rate would.
    const juce::ScopedLock sl (prepareLock);

    if (preparedSampleRate != sampleRate)
        prepareEngine (sampleRate);

    // Live blocks would long have ended a ramp that a preset load started; with no device
    // none ran, and the export would fade in over the ramp.
    masterGain.setCurrentAndTarget (masterGainTarget.load());
}

double CorvaneSlicerAudioProcessor::getPreparedSampleRate() const
{
    const juce::ScopedLock sl (prepareLock);
    return preparedSampleRate;
}

void CorvaneSlicerAudioProcessor::prepareEngine (double sampleRate)
{
    // The device's thread and an export's may both prepare: one at a time.
    const juce::ScopedLock sl (prepareLock);

    // FL Studio plays plug-in outputs about 2 dB quieter than other hosts.
    hostIsFLStudio = isMultiOutput() && (assumeFLStudioHost || juce::PluginHostType().isFruityLoops());
    outputFactor = hostIsFLStudio ? 1.2589254f : 1.0f;

    // The own transport's counts stand for the same time at a new rate (the patterns
    // rescale theirs as they take it), so that what runs goes on in time.
    if (preparedSampleRate > 0.0 && sampleRate > 0.0 && sampleRate != preparedSampleRate)
    {
        const auto ratio = (long double) sampleRate / (long double) preparedSampleRate;
        ownTimeInSamples = SequenceData::rescaled (ownTimeInSamples.load(), ratio);

        if (playlistStartInSamples > 0)
            playlistStartInSamples = SequenceData::rescaled (playlistStartInSamples, ratio);
    }

    drumReverb.setSampleRate (sampleRate);
    synth.setCurrentPlaybackSampleRate (sampleRate);

    for (auto& s : samplerSynths)
        s.setCurrentPlaybackSampleRate (sampleRate);

    if (sampleRate > 0.0)
        for (int i = 0; i < numRacks; ++i)
            racks.racks[i].updateSampleRate (sampleRate);

    // getVoice takes the synthesiser's voice lock only for the fetch.
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = synth.getVoice (i))
            voice->setCurrentSampleRate (sampleRate);

    playlist.setSampleRate (sampleRate);

    for (auto& p : slicePatterns)  p.setSampleRate (sampleRate);
    for (auto& p : drumPatterns)   p.setSampleRate (sampleRate);
    for (auto& p : bassPatterns)   p.setSampleRate (sampleRate);

    // A master-gain ramp in progress is cut short at its target.
    masterGain.setLength (sampleRate, 0.02);
    masterGain.setCurrentAndTarget (masterGainTarget.load());

    slicePreviewFadeLength = (int) (sampleRate / 1000.0) * 2;
    slicePreviewFadeStep = slicePreviewFadeLength > 0 ? 1.0f / (float) slicePreviewFadeLength : 1.0f;
    preparedSampleRate = sampleRate;
}

void CorvaneSlicerAudioProcessor::releaseResources()
{
    // Every buffer and engine object is kept for the next prepareToPlay.
}

//==============================================================================
void CorvaneSlicerAudioProcessor::copyEngineStateIntoParameters()
{
    // Play mode and latch are plain engine state whose parameters' callbacks do nothing:
    // copying them into the parameters also shows the host their current values.
    state.getParameter (PLAYMODE).setRangedValue ((float) playMode.load(), false);
    state.getParameter (LATCH).setRangedValue ((float) latchValue, false);

    // The slice mode as its parameter shows it (index + 1), without running the callback.
    auto& sliceMode = state.getParameter (SLICEMODE);
    sliceMode.restoreValueSilently (juce::jlimit (0.0f, 1.0f, sliceMode.getRange().convertTo0to1 ((float) (autoSlice.getModeIndex() + 1))));
}

void CorvaneSlicerAudioProcessor::applyEngineStateFromParameters (bool fromHost)
{
    setPlayMode (wholeValue (state.getParameter (PLAYMODE).getRangedValue()));
    setLatchMode (state.getParameter (LATCH).getRangedValue() != 0.0f);

    // A host state holds the mode index itself (see getStateInformation); the parameter
    // is then shown as index + 1, the value whose callback selects that same mode.
    auto& sliceMode = state.getParameter (SLICEMODE);
    const int shown = wholeValue (sliceMode.getRangedValue());
    const int modeIndex = fromHost ? shown : shown - 1;
    autoSlice.setAutoSliceModeIndex (modeIndex);

    // A mode set from another thread before this state arrived (a host's first parameter
    // values, the defaults an Init puts back) may still wait for the message thread: the
    // state's mode is newer and takes its place, so that two new instances do not differ
    // by which of the two the message thread came to last.
    if (handOff.isPending (sliceModeSlot))
        handOff.post (sliceModeSlot, (float) (modeIndex + 1));

    if (fromHost)
        sliceMode.restoreValueSilently (juce::jlimit (0.0f, 1.0f, sliceMode.getRange().convertTo0to1 ((float) (modeIndex + 1))));
}

void CorvaneSlicerAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The host state carries the slice mode as the slicer's index itself. It goes into
    // the blob only: the parameter keeps index + 1, whose callback selects the mode.
    // The rest is the base's blob, written here so that the state is built only once.
    const juce::ScopedLock sl (state.saveRestoreLock);

    if (editorWidth > 0)
    {
        if (auto* w = state.findStringParameter (editorWidthID))  w->value = juce::String (editorWidth);
        if (auto* h = state.findStringParameter (editorHeightID)) h->value = juce::String (editorHeight);
    }

    auto xml = state.convertStateToXml (true);
    const auto& range = state.getParameter (SLICEMODE).getRange();
    xml->setAttribute (SLICEMODE, (double) juce::jlimit (0.0f, 1.0f, range.convertTo0to1 ((float) autoSlice.getModeIndex())));

    writeHostState (*xml, destination);
}

void CorvaneSlicerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const corvane::MessageThreadHold hold (wrapperType);

    // A refused state changes nothing: the engine keeps its play mode, latch, voices and
    // slice mode (the slice mode parameter shows index + 1, so re-reading it would move
    // the live mode one step on).
    // Play mode, latch and slice mode were handed to the engine as the state was read
    // (applyEngineStateFromParameters).
    if (! restoreHostState (data, sizeInBytes))
        return;

    state.listeners.call ([] (corvane::PluginState::Listener& l) { l.afterHostHasLoadedState(); });
}
