/*
 * Solos the drum patterns and renders them to separate WAV files, all with one length measured up
 * front. bounceDrumSequencer prepares the export, tells the drum listener and starts the job;
 * renderAndWrite then collects the note counts and leaves the pattern loop to
 * renderPatternsOneByOne.
 */
#include "engine/BounceJobDrums.h"
#include "engine/PluginProcessor.h"

BounceJobDrums::BounceJobDrums (CorvaneSlicerAudioProcessor& p)
    : ExportJob (p, "BounceJobDrums")
{
}

juce::StringArray BounceJobDrums::fileNamesFor (const juce::String& name)
{
    juce::StringArray names;

    for (int k = 1; k <= CorvaneSlicerAudioProcessor::numPatternsPerKind; ++k)
        names.add (name + " Drums Pattern " + juce::String (k) + ".wav");

    return names;
}

bool BounceJobDrums::renderAndWrite()
{
    auto& p = processor;
    const auto saved = soloPatterns (true);

    // The processor gives all four drum patterns the same length and rate.
    const auto length = patternLength (p.drumPatterns[0]);
    int noteCounts[CorvaneSlicerAudioProcessor::numPatternsPerKind];

    for (int k = 0; k < CorvaneSlicerAudioProcessor::numPatternsPerKind; ++k)
        noteCounts[k] = p.drumPatterns[(size_t) k].getNumNotes();

    // The lambda ignores its pattern index and holds the length by value, so each pattern gets the
    // number measured above. The result is kept in ok because the state must be restored before
    // returning.
    const bool ok = renderPatternsOneByOne (noteCounts, [length] (int) { return length; }, p.selectedDrumPattern,
                                            outputFor (p.drumBus.load()), fileNamesFor (exportName));
    restore (saved);
    return ok;
}

void BounceJobDrums::reportProgress (double fraction)
{
    if (auto* l = processor.getDrumExportListener())
        l->bounceProgressDrums (fraction);
}

void BounceJobDrums::reportFinished (bool ok, const juce::File& file)
{
    if (auto* l = processor.getDrumExportListener())
        l->bounceFinishedDrums (ok, file);
}

//==============================================================================
void CorvaneSlicerAudioProcessor::bounceDrumSequencer()
{
    if (holdExportBack (drumsWait))
        return;

    // This suffix repeats the ending that fileNamesFor gives pattern 1; a change to one needs the
    // same change in the other.
    if (! prepareExport (drumExportJob, BounceJobDrums::exportFolderName, BounceJobDrums::fallbackName, " Drums Pattern 1.wav"))
        return;

    if (auto* l = getDrumExportListener())
        l->bounceStartedDrums ("Bouncing to folder: " + drumExportJob.getExportName());

    startExport (drumExportJob);
}
