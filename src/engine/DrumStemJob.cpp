/*
 * Renders a single drum lane of the selected pattern to one WAV file by switching the other lanes
 * off for the time of the render. renderDrumStem stores the request and starts the job;
 * renderAndWrite reads lane and file from that request, and its callbacks carry progress and
 * result back to the requester.
 */
#include "engine/DrumStemJob.h"
#include "engine/PluginProcessor.h"

DrumStemJob::DrumStemJob (CorvaneSlicerAudioProcessor& p)
    : ExportJob (p, "DrumStemJob")
{
}

void DrumStemJob::setRequest (Request r)
{
    request = std::move (r);
    // Reads the file from request, since r has just been moved from.
    prepare (request.file.getParentDirectory(), request.file.getFileNameWithoutExtension(), request.file);
}

juce::String DrumStemJob::stemFileName (const juce::String& sampleName, int lane)
{
    // The second trim removes blanks laid bare when illegal characters at the ends are dropped.
    // For lane 2, " .kick " ends up as "kick Stem Track 3.wav".
    auto name = juce::File::createLegalFileName (sampleName.trim()).trim();

    // A leading dot would hide the file; an empty name would start with the blank.
    while (name.startsWithChar ('.'))
        name = name.substring (1).trimStart();

    if (name.isEmpty())
        name = "Sample";

    return name + " Stem Track " + juce::String (lane + 1) + ".wav";
}

bool DrumStemJob::renderAndWrite()
{
    auto& p = processor;

    // Checked before anything is changed, so this return needs no restoring.
    if (! juce::isPositiveAndBelow (request.lane, CorvaneSlicerAudioProcessor::numDrumLanes))
        return false;

    const auto patternIndex = juce::isPositiveAndBelow (p.selectedDrumPattern, CorvaneSlicerAudioProcessor::numPatternsPerKind)
                                ? p.selectedDrumPattern : 0;
    auto& pattern = p.drumPatterns[(size_t) patternIndex];

    // Everything changed below is put back before this returns, on every path.
    const auto saved = soloPatterns (true);
    std::array<bool, DrumSequencePlayer::numLanes> laneSwitches {};

    for (int lane = 0; lane < DrumSequencePlayer::numLanes; ++lane)
    {
        laneSwitches[(size_t) lane] = pattern.getLane (lane).enabled.load();
        pattern.getLane (lane).enabled = lane == request.lane;
    }

    const auto length = patternLength (pattern);
    juce::Array<juce::AudioBuffer<float>> stem;
    bool ok = allocate (stem, 1, length);

    // A failed allocation skips only the playback; the steps after it still run and undo the solo
    // and the lane switches.
    if (ok)
    {
        p.selectedDrumPattern = patternIndex;
        p.setIsPlaying (true);
        ok = render (length, outputFor (p.drumBus.load()), stem, 0.0, 1.0);
        p.setIsPlaying (false);
    }

    pattern.samplesPlayed = 0;

    for (int lane = 0; lane < DrumSequencePlayer::numLanes; ++lane)
    {
        pattern.getLane (lane).enabled = laneSwitches[(size_t) lane];
        pattern.getLane (lane).requestReset();
    }

    // Restored before the file is written, so a failed save cannot leave the processor altered.
    restore (saved);
    p.stopAllPreviews();

    // A folder in the file's place is never replaced by a stem.
    return ok && ! request.file.isDirectory() && saveToWavFile (request.file, stem.getReference (0), sampleRateForExport());
}

void DrumStemJob::reportProgress (double fraction)
{
    if (request.onProgress)
        request.onProgress (fraction);
}

void DrumStemJob::reportFinished (bool ok, const juce::File& file)
{
    // The callbacks go with the report: a later report must not reach an old requester.
    auto finished = std::move (request.onFinished);
    request.onProgress = nullptr;

    // Both callbacks have left the request by now, so a new request set from inside this call
    // would not be wiped here.
    if (finished)
        finished (ok, file);
}

//==============================================================================
bool CorvaneSlicerAudioProcessor::renderDrumStem (DrumStemJob::Request request)
{
    // A second request is refused while one runs, because setRequest would overwrite the lane,
    // file and callbacks in use. The refused request gets false and no callback.
    if (isExportRunning (drumStemJob))
        return false;

    drumStemJob.setRequest (std::move (request));
    startExport (drumStemJob);
    return true;
}
