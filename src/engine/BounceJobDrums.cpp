#include "engine/BounceJobDrums.h"
#include "engine/PluginProcessor.h"
#include "sample/SliceSynthVoice.h"

#include <cmath>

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

juce::ThreadPoolJob::JobStatus BounceJobDrums::runJob()
{
    beginRender();
    const bool ok = renderAndWrite();
    endRender();
    finish (ok);
    return jobHasFinished;
}

namespace
{
    void setSliceOutput (Synth& synth, bool enabled)
    {
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)))
                voice->getPlayer().outputEnabled = enabled;
    }
}

bool BounceJobDrums::renderAndWrite()
{
    auto& p = processor;

    const bool sliceWasMuted = p.sliceMuted.load();
    const bool drumsWereMuted = p.drumsMuted.load();
    const bool bassWasMuted = p.bassMuted.load();

    // Only the drums sound while their patterns are rendered.
    p.bassMuted = true;

    for (auto& pattern : p.bassPatterns)
        pattern.muted = true;

    p.getSamplerSynth (0).allNotesOff (1, true);
    p.sliceMuted = true;
    setSliceOutput (p.getSliceSynth(), false);
    p.muteDrumSequencer (false);

    // The processor gives all four drum patterns the same length and rate.
    const auto& first = p.drumPatterns[0];
    const double sampleRate = sampleRateForExport();
    const auto length = (juce::int64) std::floor (first.rate.load() * sampleRate * secondsPerBeatForExport()
                                                    * first.lengthInBeats.load() + 1.5e-8 + 0.5);

    // The application takes its output; the plug-in the bus the drums play into.
    const int bus = p.drumBus.load();
    const juce::Array<juce::AudioBuffer<float>*> sources { p.isMultiOutput() ? &p.getBusBuffer (bus >= 1 && bus <= 3 ? bus : 0)
                                                                             : nullptr };

    const int mode = p.playMode.load();
    p.setPlayMode (0);
    const int selected = p.selectedDrumPattern;

    int noteCounts[CorvaneSlicerAudioProcessor::numPatternsPerKind];

    for (int k = 0; k < CorvaneSlicerAudioProcessor::numPatternsPerKind; ++k)
        noteCounts[k] = p.drumPatterns[(size_t) k].getNumNotes();

    const auto names = fileNamesFor (exportName);
    bool ok = prepareFolder (names);

    juce::Array<juce::AudioBuffer<float>> destination;

    for (int k = 0; ok && k < CorvaneSlicerAudioProcessor::numPatternsPerKind; ++k)
    {
        if (noteCounts[k] <= 0)
            continue;

        if (! allocate (destination, 1, length))
        {
            ok = false;
            break;
        }

        p.selectedDrumPattern = k;
        p.setIsPlaying (true);
        const bool rendered = render (length, sources, destination, k / 4.0, 0.25);
        p.setIsPlaying (false);

        ok = rendered && saveToWavFile (folder.getChildFile (names[k]), destination.getReference (0), sampleRate);
    }

    p.selectedDrumPattern = selected;
    p.muteDrumSequencer (drumsWereMuted);
    p.sliceMuted = sliceWasMuted;
    setSliceOutput (p.getSliceSynth(), ! sliceWasMuted);
    p.bassMuted = bassWasMuted;

    for (auto& pattern : p.bassPatterns)
        pattern.muted = bassWasMuted;

    p.getSamplerSynth (0).allNotesOff (1, true);
    p.setIsPlaying (false);
    p.setPlayMode (mode);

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
    if (isExportRunning (drumExportJob))
        return;

    const auto name = ExportJob::makeExportName (state.presetName, BounceJobDrums::fallbackName);
    const auto folder = getExportDestination().getChildFile (BounceJobDrums::exportFolderName).getChildFile (name);

    drumExportJob.prepare (folder, name, folder.getChildFile (name + " Drums Pattern 1.wav"));

    if (auto* l = getDrumExportListener())
        l->bounceStartedDrums ("Bouncing to folder: " + name);

    startExport (drumExportJob);
}
