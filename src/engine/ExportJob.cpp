/*
 * Takes an export from the message thread's request to its finish report. prepareExport names the
 * folder and clears the job's last outcome, startExport queues the job on a pool with one thread,
 * and runJob there puts the subclass's renderAndWrite between beginRender and endRender. Progress
 * and outcome travel back through atomics and an asynchronous update. On the processor's side,
 * exports asked for during a preset load or loop stretch wait as bits in waitingExports until
 * startWaitingExports lets them go.
 */
#include "engine/ExportJob.h"
#include "engine/PluginProcessor.h"
#include "corvane_lib/FolderListing.h"
#include "sample/SliceSynthVoice.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <new>
#include <utility>

ExportJob::ExportJob (CorvaneSlicerAudioProcessor& p, const juce::String& jobName)
    : juce::ThreadPoolJob (jobName), processor (p)
{
}

ExportJob::~ExportJob()
{
    // An update delivered from here on would call the subclass's report methods, and that part of
    // the object is already destroyed.
    cancelPendingUpdate();
}

void ExportJob::prepare (const juce::File& exportFolder, const juce::String& name, const juce::File& reportFile)
{
    // A finish report of the previous run that is still on its way is delivered first.
    handleUpdateNowIfNeeded();
    folder = exportFolder;
    exportName = name;
    targetFile = reportFile;
    // The outcome is cleared only after the old report has gone out, because that report reads it.
    // progressTold goes back to 0 together with progress; otherwise the new run's bar would stand
    // still until it passed the last fraction of the old run.
    succeeded = false;
    finished = false;
    progress = 0.0;
    progressTold = 0.0;
}

juce::String ExportJob::makeExportName (const juce::String& presetName, const juce::String& fallback)
{
    // Path separators, drive letters and the like go; leading dots and blanks would hide
    // the folder or name its parent.
    auto name = juce::File::createLegalFileName (presetName.trim()).trim();

    // Dots and blanks are stripped in one loop because they can alternate: ". .Kit" loses three
    // characters and becomes "Kit". A name made only of them ends empty and gives the fallback.
    while (name.startsWithChar ('.') || name.startsWithChar (' '))
        name = name.substring (1);

    name = name.trimEnd();

    // Windows drops trailing dots, so the folder on disk would not match the name. Trimming inside
    // the loop handles mixtures: "Kit . ." becomes "Kit ." and then "Kit".
    while (name.endsWithChar ('.'))
        name = name.dropLastCharacters (1).trimEnd();

    return name.isEmpty() ? fallback : name;
}

bool ExportJob::saveToWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (buffer.getNumChannels() <= 0 || sampleRate <= 0.0)
        return false;

    // Its destructor deletes the hidden file, so each early return below cleans up by itself.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);

    {
        // The inner scope makes sure the file is closed before its size is read and before it is
        // moved over the target; Windows does not replace from a file that is still open.
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), 16384);

        if (stream->failedToOpen())
            return false;

        juce::WavAudioFormat wav;
        // createWriterFor takes over the stream only when it succeeds. Until the null check has
        // passed, the unique_ptr keeps it, so that a refused format or rate does not leak the open
        // file.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
            juce::AudioChannelSet::canonicalChannelSet (buffer.getNumChannels()), 24, {}, 0));

        if (writer == nullptr)
            return false;

        auto* rawStream = stream.release();     // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()) || ! writer->flush())
            return false;

        // The stream buffers 16384 bytes, so a disk write can fail later than the call that
        // supplied the data; its status remembers that.
        if (rawStream->getStatus().failed())
            return false;

        writer.reset();     // writes the final header and closes the file
    }

    // The size check catches a disk that filled while the header was rewritten.
    const auto expected = 44 + (juce::int64) buffer.getNumSamples() * buffer.getNumChannels() * 3;

    // Three bytes per sample and channel: 48000 stereo samples need at least 44 + 48000 * 2 * 3 =
    // 288044 bytes. A larger file passes, as the header may be longer than 44 bytes.
    if (temp.getFile().getSize() < expected)
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

bool ExportJob::prepareFolder (const juce::StringArray& fileNamesToReplace) const
{
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;

    // Old files go before rendering because a pattern without notes writes none: its file from an
    // earlier export would otherwise pass for part of this one. A failed delete is not an error
    // here.
    for (auto& name : fileNamesToReplace)
    {
        const auto file = corvane::FolderListing::childFile (folder, name);

        // Only plain files of this export's own folder are ever deleted.
        if (file.getParentDirectory() == folder && file.existsAsFile())
            file.deleteFile();
    }

    return folder.isDirectory();
}

// endRender runs after a failed render too, and the finish is posted only once the engine is live
// again. The status is the same for success and failure, since the outcome travels through finish
// and the pool must not run the job again.
juce::ThreadPoolJob::JobStatus ExportJob::runJob()
{
    beginRender();
    const bool ok = renderAndWrite();
    endRender();
    finish (ok);
    return jobHasFinished;
}

void ExportJob::beginRender()
{
    processor.forceStopAllPatterns (true);
    // Processing is suspended before the engine is prepared, because preparing rewrites rates,
    // gain ramps and transport counts that a live block would be using.
    processor.holdSuspended (this, true);
    processor.prepareForOfflineRender (sampleRateForExport());

    auto& synth = processor.getSliceSynth();

    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)))
            voice->beginOfflineRender();

    processor.renderingEnabled = false;
    processor.offlineRender = true;
}

void ExportJob::endRender()
{
    processor.offlineRender = false;
    processor.renderingEnabled = true;

    auto& synth = processor.getSliceSynth();

    for (int i = 0; i < synth.getNumVoices(); ++i)
    {
        if (auto* voice = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)))
            voice->endOfflineRender();
    }

    // The hold is released last, so that the first live block finds the voices and both flags
    // already back in live mode.
    processor.holdSuspended (this, false);
}

bool ExportJob::allocate (juce::Array<juce::AudioBuffer<float>>& buffers, int count, juce::int64 length)
{
    buffers.clearQuick();

    // AudioBuffer counts samples in an int, so the 64-bit length is checked before the cast. The
    // limit is about 12 hours at 48 kHz.
    if (length <= 0 || length > (juce::int64) std::numeric_limits<int>::max())
        return false;

    try
    {
        for (int i = 0; i < count; ++i)
        {
            buffers.add (juce::AudioBuffer<float> (2, (int) length));
            buffers.getReference (i).clear();
        }
    }
    catch (const std::bad_alloc&)
    {
        // Buffers already obtained are given back at once. Returning false instead of letting the
        // exception out lets runJob go on to endRender.
        buffers.clear();
        return false;
    }

    return true;
}

// Each destination must hold at least `length` samples. For a length of 1200 the blocks start at
// 0, 512 and 1024 and hold 512, 512 and 176 samples. After a stop the destinations are only partly
// filled, so callers must not save them.
bool ExportJob::render (juce::int64 length, const juce::Array<juce::AudioBuffer<float>*>& sources,
                        juce::Array<juce::AudioBuffer<float>>& destinations, double progressStart, double progressSpan)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    // Every file starts from silence: no drum hit still ringing and no effect tail, delay
    // line or modulation phase of what played before (live, or the previous file) may
    // reach it, so that the same song exports the same every time.
    processor.resetAllEffects();

    for (auto& pattern : processor.drumPatterns)
        for (int lane = 0; lane < DrumSequencePlayer::numLanes; ++lane)
            pattern.getLane (lane).requestReset();

    for (juce::int64 offset = 0; offset < length; offset += blockSize)
    {
        if (shouldExit())
            return false;

        const auto n = (int) std::min<juce::int64> (blockSize, length - offset);

        // The last argument keeps the existing memory, so the shorter final block allocates
        // nothing.
        block.setSize (2, n, false, false, true);
        block.clear();
        midi.clear();
        processor.processBlockInternal (block, midi);

        for (int k = 0; k < sources.size() && k < destinations.size(); ++k)
        {
            const auto* source = sources[k] != nullptr ? sources[k] : &block;
            auto& destination = destinations.getReference (k);

            for (int ch = 0; ch < destination.getNumChannels(); ++ch)
            {
                // A source flagged as cleared, or one with fewer channels than the destination,
                // gives silence: a mono source fills the left channel only.
                if (source->hasBeenCleared() || ch >= source->getNumChannels())
                    destination.clear (ch, (int) offset, n);
                else
                    destination.copyFrom (ch, (int) offset, *source, ch, 0, n);
            }
        }

        // Scaled into the caller's share of the bar: with a start of 0.25 and a span of 0.25, half
        // the length gives 0.375.
        progress = progressStart + progressSpan * (double) (offset + n) / (double) length;

        // One report every 64 blocks is plenty for a progress bar.
        if (((offset / blockSize) & 63) == 0)
            triggerAsyncUpdate();
    }

    return true;
}

bool ExportJob::renderPatternsOneByOne (const int (&noteCounts)[4], const std::function<juce::int64 (int)>& lengthOf, int& selected,
                                        const juce::Array<juce::AudioBuffer<float>*>& sources, const juce::StringArray& fileNames)
{
    if (! prepareFolder (fileNames))
        return false;

    juce::Array<juce::AudioBuffer<float>> destination;

    for (int k = 0; k < 4; ++k)
    {
        // A skipped pattern still keeps its quarter of the bar, so pattern 2 always runs from 0.5
        // to 0.75. When all four are empty the result is true and no file is written.
        if (noteCounts[k] <= 0)
            continue;

        if (! allocate (destination, 1, lengthOf (k)))
            return false;

        // `selected` refers to the caller's selection variable, so it is set before the transport
        // starts and the first block already plays pattern k.
        selected = k;
        processor.setIsPlaying (true);
        const bool rendered = render (lengthOf (k), sources, destination, k / 4.0, 0.25);
        processor.setIsPlaying (false);

        if (! rendered || ! saveToWavFile (corvane::FolderListing::childFile (folder, fileNames[k]), destination.getReference (0), sampleRateForExport()))
            return false;
    }

    return true;
}

ExportJob::EngineSettings ExportJob::soloPatterns (bool drums)
{
    auto& p = processor;
    // Taken before anything is changed; the caller must hand it to restore on every way out.
    const EngineSettings saved { p.sliceMuted.load(), p.drumsMuted.load(), p.bassMuted.load(),
                                 p.playMode.load(), p.selectedDrumPattern, p.selectedBassPattern };

    p.bassMuted = drums;

    // The patterns carry their own copies of the bass mute. Only the common flag is saved, and
    // restore writes it to all of them, so the copies are expected to agree with it.
    for (auto& pattern : p.bassPatterns)
        pattern.muted = drums;

    if (drums)
        p.getSamplerSynth (0).allNotesOff (1, true);

    p.sliceMuted = true;
    setSliceOutput (p, false);
    p.muteDrumSequencer (! drums);
    p.setPlayMode (0);
    return saved;
}

void ExportJob::restore (const EngineSettings& saved)
{
    auto& p = processor;
    p.selectedDrumPattern = saved.selectedDrumPattern;
    p.selectedBassPattern = saved.selectedBassPattern;
    p.muteDrumSequencer (saved.drumsMuted);
    p.sliceMuted = saved.sliceMuted;
    setSliceOutput (p, ! saved.sliceMuted);
    p.bassMuted = saved.bassMuted;

    for (auto& pattern : p.bassPatterns)
        pattern.muted = saved.bassMuted;

    for (int i = 0; i < CorvaneSlicerAudioProcessor::numPatternsPerKind; ++i)
        p.getSamplerSynth (i).allNotesOff (1, true);

    // The transport stops before the play mode returns, so that the saved mode does not take over
    // a transport still running from the export.
    p.setIsPlaying (false);
    p.setPlayMode (saved.playMode);
}

juce::Array<juce::AudioBuffer<float>*> ExportJob::outputFor (int bus) const
{
    if (! processor.isMultiOutput())
        return { nullptr };

    return { &processor.getBusBuffer (bus >= 1 && bus <= 3 ? bus : 0) };
}

juce::int64 ExportJob::patternLength (const SequenceData& pattern) const
{
    // Rounds to the nearest sample; the tiny bias lifts a value that landed just below a half.
    // With rate 1, 44100 Hz, 130 BPM and 4 beats, 81415.38 becomes 81415.
    return (juce::int64) std::floor (pattern.rate.load() * sampleRateForExport() * secondsPerBeatForExport()
                                       * pattern.lengthInBeats.load() + 1.5e-8 + 0.5);
}

void ExportJob::setSliceOutput (CorvaneSlicerAudioProcessor& p, bool enabled)
{
    p.setSliceVoicesSounding (enabled);
}

void ExportJob::finish (bool ok)
{
    // The outcome is stored before `finished`, because an earlier progress update may be running
    // on the message thread and reads `succeeded` as soon as it sees `finished`.
    succeeded = ok;
    finished = true;
    triggerAsyncUpdate();
}

double ExportJob::sampleRateForExport() const
{
    // The device's rate; else the rate the engine was prepared at (a wrapper that prepared
    // without telling the processor its rate); else the rate no device gave.
    if (const auto rate = processor.getSampleRate(); rate > 0.0)
        return rate;

    const auto prepared = processor.getPreparedSampleRate();
    return prepared > 0.0 ? prepared : CorvaneSlicerAudioProcessor::fallbackSampleRate;
}

double ExportJob::secondsPerBeatForExport() const
{
    // The offline block routine takes the standalone's own tempo, or in the plug-in the
    // tempo of the last live block; both are kept above 0.
    const auto bpm = processor.isMultiOutput() ? processor.currentBpm.load() : processor.appBpm.load();
    return bpm > 0.0 ? 60.0 / bpm : 0.5;
}

void ExportJob::handleAsyncUpdate()
{
    // Pending updates merge into one, so the finish is looked at first and a short render may end
    // without any progress report.
    if (finished.load())
        reportFinished (succeeded.load(), targetFile);
    else if (const auto fraction = progress.load(); fraction > progressTold)
    {
        // On a busy machine two updates can run between the same two blocks of the render:
        // each fraction is told once, so the bar only ever moves forward.
        progressTold = fraction;
        reportProgress (fraction);
    }
}

//==============================================================================
juce::File CorvaneSlicerAudioProcessor::getExportDestination() const
{
    return exportDestination != juce::File() ? exportDestination
                                             : juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

bool CorvaneSlicerAudioProcessor::isExportRunning (ExportJob& job) const
{
    // True for a queued job as well as a running one. Without a pool no export has been started
    // yet.
    return exportPool != nullptr && exportPool->contains (&job);
}

bool CorvaneSlicerAudioProcessor::prepareExport (ExportJob& job, const char* rootFolderName, const char* fallbackName,
                                                 const char* reportedFileSuffix)
{
    // A job in the pool may be reading its folder and names on the render thread, so they must not
    // be rewritten.
    if (isExportRunning (job))
        return false;

    const auto name = ExportJob::makeExportName (state.presetName, fallbackName);
    // The name comes from the preset: "~Old Kit" is a folder of its own, not a home folder.
    const auto folder = corvane::FolderListing::childFile (getExportDestination().getChildFile (rootFolderName), name);
    job.prepare (folder, name, corvane::FolderListing::childFile (folder, name + reportedFileSuffix));
    return true;
}

bool CorvaneSlicerAudioProcessor::isExportHeldBack() const
{
    // A bounce started now would render the preset going out, or the loop without the
    // stretched copy it will play, while the load rewrites both under the render.
    return state.isLoadingPreset() || isHeldSuspendedBy (presetLoadHold())
        || loopSample.isLoading() || loopSample.isUpdatePending()
        || offlineStretch.isRendering() || offlineStretch.isStartRequestPolled();
}

bool CorvaneSlicerAudioProcessor::holdExportBack (WaitingExport kind)
{
    // True tells the caller not to start. A kind that already waits goes on waiting even if the
    // load has just ended; startWaitingExports is what starts it, so asking twice gives one export
    // and one message.
    if ((waitingExports & kind) == 0 && ! isExportHeldBack())
        return false;

    if ((waitingExports & kind) == 0)
    {
        waitingExports |= kind;

        if (kind == playlistWaits)
        {
            if (auto* l = getPlaylistExportListener())
                l->bounceStarted (waitingForPresetMessage);
        }
        else if (kind == drumsWait)
        {
            if (auto* l = getDrumExportListener())
                l->bounceStartedDrums (waitingForPresetMessage);
        }
        else if (auto* l = getBassExportListener())
        {
            l->bounceStartedBass (waitingForPresetMessage);
        }
    }

    // Only while an export waits does the message thread look, every 50 ms.
    exportWait.wake();
    return true;
}

// Returns whether something still waits and the polling must go on.
bool CorvaneSlicerAudioProcessor::startWaitingExports()
{
    if (waitingExports == 0)
        return false;

    if (isExportHeldBack())
        return true;

    // The bits are cleared before the calls. A bounce that still found its own bit set in
    // holdExportBack would be held back again, while one that is held back for a new load sets its
    // bit afresh, which the last line reports.
    const auto waiting = std::exchange (waitingExports, 0);

    if ((waiting & playlistWaits) != 0)  bouncePlaylist();
    if ((waiting & drumsWait) != 0)      bounceDrumSequencer();
    if ((waiting & bassWaits) != 0)      bounceBassSequencer();

    return waitingExports != 0;
}

void CorvaneSlicerAudioProcessor::startExport (ExportJob& job)
{
    if (exportPool == nullptr)
        exportPool = std::make_unique<juce::ThreadPool> (1);

    // One thread runs the jobs in turn, as they share one engine. `false` keeps the pool from
    // deleting the job, which is reused.
    exportPool->addJob (&job, false);
}

bool CorvaneSlicerAudioProcessor::waitForExports (int timeoutMs)
{
    if (exportPool == nullptr)
        return true;

    // The timeout counts for each job separately, so 1000 ms can add up to 4 seconds. Exports held
    // back in waitingExports are not in the pool and are not waited for.
    return exportPool->waitForJobToFinish (&playlistExportJob, timeoutMs)
        && exportPool->waitForJobToFinish (&drumExportJob, timeoutMs)
        && exportPool->waitForJobToFinish (&bassExportJob, timeoutMs)
        && exportPool->waitForJobToFinish (&drumStemJob, timeoutMs);
}

void CorvaneSlicerAudioProcessor::stopExports()
{
    // Cleared first, so that startWaitingExports has nothing left to start. The removal then waits
    // without limit, which gives an interrupted job time to run endRender.
    waitingExports = 0;

    // The jobs check for a stop request between blocks, so this returns within a block.
    if (exportPool != nullptr)
        exportPool->removeAllJobs (true, -1);

    setPlaylistExportListener (nullptr);
    setDrumExportListener (nullptr);
    setBassExportListener (nullptr);
}

void CorvaneSlicerAudioProcessor::setPlaylistExportListener (BounceListener* listener)
{
    // The pointer and the watch on its owner change together, since the getter relies on the watch
    // to tell whether the pointer may still be used.
    playlistExportListener = listener;
    playlistExportOwner.watch (listener);
}

void CorvaneSlicerAudioProcessor::setDrumExportListener (BounceListenerDrums* listener)
{
    drumExportListener = listener;
    drumExportOwner.watch (listener);
}

BounceListener* CorvaneSlicerAudioProcessor::getPlaylistExportListener()
{
    // Callers go through the getter, not the field: a listener whose owner has gone is forgotten
    // here and comes back as null.
    if (playlistExportOwner.hasGone())
        setPlaylistExportListener (nullptr);

    return playlistExportListener;
}

void CorvaneSlicerAudioProcessor::setBassExportListener (BounceListenerBass* listener)
{
    bassExportListener = listener;
    bassExportOwner.watch (listener);
}

BounceListenerBass* CorvaneSlicerAudioProcessor::getBassExportListener()
{
    if (bassExportOwner.hasGone())
        setBassExportListener (nullptr);

    return bassExportListener;
}

BounceListenerDrums* CorvaneSlicerAudioProcessor::getDrumExportListener()
{
    if (drumExportOwner.hasGone())
        setDrumExportListener (nullptr);

    return drumExportListener;
}
