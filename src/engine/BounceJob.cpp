/*
 * Plays the playlist once from time zero, captures the block output and three buses side by side,
 * and writes the captures as WAV files. bouncePlaylist makes the checks, prepares the name and
 * starts the job; renderAndWrite does the work, and the report methods pass progress and result to
 * the listener. Sources, destinations and file names share one order, so an index means the same
 * in all three.
 */
#include "engine/BounceJob.h"
#include "engine/PluginProcessor.h"
#include "corvane_lib/FolderListing.h"

BounceJob::BounceJob (CorvaneSlicerAudioProcessor& p)
    : ExportJob (p, "BounceJobPlaylist")
{
}

juce::StringArray BounceJob::fileNamesFor (const juce::String& name)
{
    return { name + ".wav", name + " Loop Stem.wav", name + " Drums Stem.wav", name + " Bass Stem.wav" };
}

bool BounceJob::renderAndWrite()
{
    auto& p = processor;
    auto& playlist = p.playlist;

    // A stem for each instrument kind the playlist starts: blocks 0-3 are slice patterns,
    // 4-7 drum patterns, 8-11 bass patterns.
    bool stemWanted[3] = { false, false, false };

    {
        const juce::ScopedLock sl (playlist.lock);

        // Integer division by 4 picks the stem: note 5 gives 1, the drums, and note 11 gives 2,
        // the bass. Notes outside 0 to 11 are skipped, as they would index past the array.
        for (auto& n : playlist.notes)
            if (juce::isPositiveAndBelow (n.note, 12))
                stemWanted[n.note / 4] = true;
    }

    const double lengthInBeats = playlist.lengthInBeats.load();
    const double sampleRate = sampleRateForExport();
    // At 48000 Hz, 0.5 seconds per beat and 16 beats this gives 48000 * 0.5 * 20 = 480000 samples.
    const auto length = (juce::int64) (sampleRate * secondsPerBeatForExport() * (lengthInBeats + 4.0));

    // Mix, loop, drums, bass: the block output and the buses FX1 to FX3 after their racks.
    juce::Array<juce::AudioBuffer<float>> destinations;

    // The buffers come before any change to the processor, so this early return has nothing to put
    // back.
    if (! allocate (destinations, 4, length))
        return false;

    const juce::Array<juce::AudioBuffer<float>*> sources { nullptr, &p.getBusBuffer (1), &p.getBusBuffer (2), &p.getBusBuffer (3) };

    // Four beats beyond the end let the effects ring out.
    playlist.lengthInBeats = lengthInBeats + 4.0;

    const int mode = p.playMode.load();
    const auto timeInSamples = p.ownTimeInSamples.load();
    const auto timeInSeconds = p.ownTimeInSeconds.load();
    p.ownTimeInSamples = 0;
    p.ownTimeInSeconds = 0.0;
    p.setPlayMode (1);
    p.ownPlaying = true;
    playlist.setPlay (true, -1);
    p.hostIsPlaying = false;

    const bool rendered = render (length, sources, destinations, 0.0, 1.0);

    // The playback state is put back before the result is looked at, so a failed render restores
    // it too.
    p.ownPlaying = false;
    p.ownTimeInSamples = timeInSamples;
    p.ownTimeInSeconds = timeInSeconds;
    playlist.lengthInBeats = lengthInBeats;
    p.forceStopAllPatterns (true);
    p.setPlayMode (mode);

    if (! rendered)
        return false;

    const auto names = fileNamesFor (exportName);

    if (! prepareFolder (names))
        return false;

    bool ok = true;

    // The plug-in has no master mix: its buses are the stems.
    if (! p.isMultiOutput())
        ok = saveToWavFile (corvane::FolderListing::childFile (folder, names[0]), destinations.getReference (0), sampleRate);

    // Entry 0 is the mix, hence k + 1. The save stands before "&& ok", so one failed file does not
    // keep the later stems from being written, yet the result stays false.
    for (int k = 0; k < 3; ++k)
        if (stemWanted[k])
            ok = saveToWavFile (corvane::FolderListing::childFile (folder, names[k + 1]), destinations.getReference (k + 1), sampleRate) && ok;

    return ok;
}

void BounceJob::reportProgress (double fraction)
{
    if (auto* l = processor.getPlaylistExportListener())
        l->bounceProgress (fraction);
}

void BounceJob::reportFinished (bool ok, const juce::File& file)
{
    if (auto* l = processor.getPlaylistExportListener())
        l->bounceFinished (ok, file);
}

//==============================================================================
void CorvaneSlicerAudioProcessor::bouncePlaylist()
{
    if (holdExportBack (playlistWaits))
        return;

    if (playlist.getNumNotes() == 0)
    {
        if (auto* l = getPlaylistExportListener())
            l->bounceNotRun (emptyPlaylistMessage);

        return;
    }

    if (! prepareExport (playlistExportJob, BounceJob::exportFolderName, BounceJob::fallbackName, ".wav"))
        return;

    // Sent before the job starts, so the listener hears of the start ahead of this run's progress.
    if (auto* l = getPlaylistExportListener())
        l->bounceStarted ("Bouncing to folder: " + playlistExportJob.getExportName());

    startExport (playlistExportJob);
}
