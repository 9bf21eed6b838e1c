// The listener calls the constructor registers the processor for: the tempo source, the
// string parameter "AppBPM", the loop and the preview sample, and the parameters "pitch"
// and "samplerSemitone". All of them arrive on the message thread.
#include "engine/PluginProcessor.h"
#include "corvane_lib/Identifiers.h"

#include <algorithm>

double CorvaneSlicerAudioProcessor::parseAppTempo (const juce::String& text, double previous) noexcept
{
    // The leading whole number: "98.7" is 98; a text that starts with no digit is 0.
    const auto bpm = text.trimStart().getLargeIntValue();

    if (bpm <= 0)
        return previous;

    return (double) std::min<juce::int64> (bpm, 999);
}

void CorvaneSlicerAudioProcessor::StringChanged (juce::String id, juce::String value)
{
    // Only the standalone keeps a tempo of its own; the plug-in follows its host.
    if (id == "AppBPM" && ! isMultiOutput())
    {
        const double bpm = parseAppTempo (value, appBpm.load());
        appBpm = bpm;

        auto& tempo = state.tempo;

        if (tempo.bpm.load() != bpm || tempo.numerator.load() != 4 || tempo.denominator.load() != 4)
            tempo.setBPMAndTimeSignature (bpm, 4, 4);
    }

    noiseParameterChanged (id, value);
}

void CorvaneSlicerAudioProcessor::BPMOrTimeSigChanged (double bpm, int, int)
{
    // The slice voices recompute their stretch for the new tempo.
    state.getParameter (FOLLOWBPM).updateAudioSection();
    loopSample.setProjectBpm (bpm);

    if (loopSample.hasAudio())
        offlineStretch.startStretch();
}

void CorvaneSlicerAudioProcessor::sampleFinishedLoading (corvane::Sample* sample)
{
    // A preview the browser asked for is in: the block routine plays it from now on.
    // A missing or undecodable file never starts one.
    if (sample == &previewSample)
        browserPreviewActive = previewSampleHolds (lastPreviewFile);
    else if (sample == &loopSample)
        loopFinishedLoading();
}

void CorvaneSlicerAudioProcessor::startNoteChanged (corvane::Sample* sample, int)
{
    if (sample == &loopSample)
    {
        adjustNotesIfGlobalStartNoteDifferentToPreset();
        updateKeyMap();
    }
}

void CorvaneSlicerAudioProcessor::parameterChanged (corvane::ZellAudioParameter& p)
{
    if (p.getParameterID() == SAMPLERSEMITONE)
        bassSemitoneAtDragStart = (int) p.getRangedValue();
}

//==============================================================================
void CorvaneSlicerAudioProcessor::setPollsDrivenByEditor (bool driven)
{
    outputMeter.setDrivenByEditor (driven);
}

void CorvaneSlicerAudioProcessor::pollForEditor()
{
    outputMeter.timerCallback();
}

juce::StringArray CorvaneSlicerAudioProcessor::getRunningMessageThreadPolls() const
{
    juce::StringArray running;

    const auto add = [&running] (bool isRunning, const char* name)
    {
        if (isRunning)
            running.add (name);
    };

    add (handOff.isPolling(),                                   "parameter hand-off");
    add (corvane::ZellAudioParameter::areRefreshesPolled(),     "parameter refreshes");
    add (state.tempo.isPolling(),                               "tempo");
    add (offlineStretch.isStartRequestPolled(),                 "stretch start");
    add (outputMeter.isTimerRunning(),                          "output meter");
    add (SequenceData::arePlayStatesPolled(),                   "play states");
    add (loopWatch.isTimerRunning(),                            "loop load watch");
    return running;
}
