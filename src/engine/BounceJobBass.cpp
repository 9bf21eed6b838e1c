/*
 * Solos the bass patterns, hands their note counts, lengths and file names to the one-by-one
 * renderer, and puts the processor back afterwards. bounceBassSequencer prepares the export,
 * announces it and starts the job, whose reports go to the bass listener if one is set. Counts and
 * names are both in pattern order.
 */
#include "engine/BounceJobBass.h"
#include "engine/PluginProcessor.h"

BounceJobBass::BounceJobBass (CorvaneSlicerAudioProcessor& p)
    : ExportJob (p, "BounceJobBass")
{
}

juce::StringArray BounceJobBass::fileNamesFor (const juce::String& name)
{
    juce::StringArray names;

    // Names count from 1 while the patterns count from 0: for the name "Acid", pattern 0 goes with
    // "Acid Bass Pattern 1.wav".
    for (int k = 1; k <= CorvaneSlicerAudioProcessor::numPatternsPerKind; ++k)
        names.add (name + " Bass Pattern " + juce::String (k) + ".wav");

    return names;
}

bool BounceJobBass::renderAndWrite()
{
    auto& p = processor;
    const auto saved = soloPatterns (false);
    int noteCounts[CorvaneSlicerAudioProcessor::numPatternsPerKind];

    for (int k = 0; k < CorvaneSlicerAudioProcessor::numPatternsPerKind; ++k)
        noteCounts[k] = p.bassPatterns[(size_t) k].getNumNotes();

    // Each bass pattern plays for its own length.
    const bool ok = renderPatternsOneByOne (noteCounts, [this] (int k) { return patternLength (processor.bassPatterns[(size_t) k]); },
                                            p.selectedBassPattern, outputFor (p.bassBus.load()), fileNamesFor (exportName));
    // Runs whether or not the rendering succeeded, so a failure does not leave the patterns
    // soloed.
    restore (saved);
    return ok;
}

void BounceJobBass::reportProgress (double fraction)
{
    if (auto* l = processor.getBassExportListener())
        l->bounceProgressBass (fraction);
}

void BounceJobBass::reportFinished (bool ok, const juce::File& file)
{
    if (auto* l = processor.getBassExportListener())
        l->bounceFinishedBass (ok, file);
}

//==============================================================================
void CorvaneSlicerAudioProcessor::bounceBassSequencer()
{
    if (holdExportBack (bassWaits))
        return;

    // The suffix equals that of the first name from fileNamesFor, so the two must change together.
    if (! prepareExport (bassExportJob, BounceJobBass::exportFolderName, BounceJobBass::fallbackName, " Bass Pattern 1.wav"))
        return;

    if (auto* l = getBassExportListener())
        l->bounceStartedBass ("Bouncing to folder: " + bassExportJob.getExportName());

    startExport (bassExportJob);
}
