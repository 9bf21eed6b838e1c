#include "sample/Sample.h"
#include "sample/DragOutFiles.h"
#include "corvane_lib/MessageThread.h"
#include "corvane_lib/UntrustedXml.h"
#include <algorithm>
#include <cstring>
#include <deque>

#include <cmath>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
namespace
{
    // The largest audio file an element may embed: 120 s of 32-bit stereo at the highest
    // rate accepted, plus room for the file's header.
    const size_t maximumEmbeddedBytes = (size_t) limits::maximumEmbeddedAudioBytes;
    static_assert (limits::maximumEmbeddedAudioBytes
                     == (juce::int64) (Sample::maximumLengthSeconds * Sample::maximumSampleRate) * 2 * 4 + (1 << 20),
                   "the documents' bound on embedded audio follows the longest and fastest sample");

    juce::String fixedPoint (double value, int places)
    {
        return juce::String (value, places);
    }

    // Hands a 16-bit writer the samples as the exact inverse of what the readers give back:
    // the readers turn step k into exactly k / 32768, and k / 32768 is written as step k
    // again, so that a loop saved and restored any number of times keeps every sample
    // (the framework's own conversion writes some positive steps one lower each time).
    bool write16BitExactly (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& audio,
                            const std::function<bool()>& shouldStop)
    {
        constexpr int chunk = 4096;
        const auto channels = audio.getNumChannels();
        std::vector<int> data ((size_t) (channels * chunk));
        std::vector<const int*> pointers ((size_t) channels + 1, nullptr);

        for (int c = 0; c < channels; ++c)
            pointers[(size_t) c] = data.data() + c * chunk;

        for (int start = 0; start < audio.getNumSamples(); start += chunk)
        {
            const auto count = juce::jmin (chunk, audio.getNumSamples() - start);

            for (int c = 0; c < channels; ++c)
            {
                const auto* source = audio.getReadPointer (c, start);
                auto* destination = data.data() + c * chunk;

                for (int i = 0; i < count; ++i)
                {
                    const auto step = juce::jlimit (-32768.0, 32767.0, std::nearbyint ((double) source[i] * 32768.0));
                    // NaN compares false everywhere and becomes silence.
                    destination[i] = (step == step ? (int) step : 0) * 65536;
                }
            }

            // A writer that fails leaves what it wrote, as it always has; false only when stopped.
            if (! writer.write (pointers.data(), count))
                return true;

            if (shouldStop != nullptr && shouldStop())
                return false;
        }

        return true;
    }
}

double Sample::sanitiseBpm (double bpm, double fallback) noexcept
{
    return std::isfinite (bpm) && bpm >= minimumLoopBpm && bpm <= maximumLoopBpm ? bpm : fallback;
}

//==============================================================================
Sample::Sample (bool withSlices)
    : hasSlices (withSlices), loadJob (*this), xmlLoadJob (*this)
{
    if (hasSlices)
    {
        sliceData.reserve (200);
        sliceData.resize ((size_t) numSliceRecords);
    }
}

Sample::~Sample()
{
    cancelPendingUpdate();
    deleteLoadPool();
    loadJob.cancelPendingUpdate();
    xmlLoadJob.cancelPendingUpdate();
}

void Sample::deleteLoadPool()
{
    if (loadPool == nullptr)
        return;

    // A running job sees this at its next check and stops, within a moment whatever the
    // file holds; the wait is ours, never the pool's own timed one, which kills a job that
    // overruns it (and with it the host).
    cancellingLoads = true;
    loadPool->removeAllJobs (true, -1);
    loadPool.reset();
    cancellingLoads = false;

    loadJob.forgetPool();
    xmlLoadJob.forgetPool();
}

//==============================================================================
bool Sample::isLoadableAudioFileName (const juce::String& path)
{
    // Compared as written: "LOOP.WAV" is refused where a drop names its file.
    static const juce::StringArray extensions { ".wav", ".aiff", ".aif", ".aifc", ".flac", ".ogg", ".mp3" };
    return extensions.contains (juce::File::createFileWithoutCheckingPath (path).getFileExtension(), false);
}

void Sample::loadSound (juce::File file, bool inBackground, bool trimSilence)
{
    // A folder goes through the job, which refuses it: whoever waits for the load hears back.
    if (file.getFullPathName().isEmpty() || ! file.exists())
        return;

    // The previous audio stays until the new file has been decoded: a refused file keeps it.
    listeners.call ([this] (Listener& l) { l.beforeSampleLoad (this); });

    // In an onset mode the load finds the onsets too, beside the tempo estimate: they are
    // what the slicer would start looking for once the audio is in.
    std::optional<OnsetDetector::Settings> onsets;
    OnsetDetector::Settings settings;

    if (sliceModeHandler != nullptr && sliceModeHandler->onsetSettingsForLoad (settings))
        onsets = settings;

    startJob (loadJob, file, trimSilence, inBackground, false, onsets);
}

std::unique_ptr<FoundOnsets> Sample::takeOnsetsFoundOnLoad (const OnsetDetector::Settings& wanted)
{
    auto found = std::move (onsetsFoundOnLoad);

    if (found == nullptr || found->audio == nullptr || found->audio != unstretchedAudio.get()
        || ! OnsetDetector::sameAnalysis (found->settings, wanted))
        return {};

    return found;
}

void Sample::loadSoundFromXMLFile (juce::File file, bool inBackground, bool keepSlices)
{
    if (file.getFullPathName().isEmpty() || ! file.exists())
        return;

    listeners.call ([this] (Listener& l) { l.beforeSampleLoad (this); });
    startJob (xmlLoadJob, file, keepSlices, inBackground);
}

void Sample::startJob (LoadJobBase& job, const juce::File& file, bool flag, bool inBackground, bool restoring,
                       const std::optional<OnsetDetector::Settings>& onsets)
{
    // Every new request supersedes the ones before it: a running job stops at its next check.
    const auto sequence = nextRequest();

    if (! inBackground)
    {
        job.runInline (file, flag, sequence, restoring, onsets);
        return;
    }

    if (loadPool == nullptr)
        loadPool = std::make_unique<juce::ThreadPool> (1);

    if (job.storeRequest (file, flag, sequence, restoring, onsets))
    {
        // The job may still be leaving the pool after its last look at the requests.
        if (loadPool->contains (&job))
            loadPool->waitForJobToFinish (&job, -1);

        loadPool->addJob (&job, false);
    }
}

bool Sample::isLoading() const
{
    return loadJob.isActive() || xmlLoadJob.isActive();
}

juce::String Sample::getLastLoadProblem() const       { return lastLoadProblem.get(); }
void Sample::setLastLoadProblem (const juce::String& problem) { lastLoadProblem.set (problem); }

void Sample::reportLoadProblem()
{
    const auto problem = getLastLoadProblem();

    if (problem.isNotEmpty())
        listeners.call ([this, &problem] (Listener& l) { l.loadProblem (this, problem); });
}

void Sample::replaceAudio (std::unique_ptr<juce::AudioBuffer<float>> audio)
{
    replaceAudio (SharedAudioBuffer::Ptr (audio.release()));
}

void Sample::replaceAudio (SharedAudioBuffer::Ptr audio)
{
    // The stretched copy was made from the audio that goes: the views must not cut it at
    // the new loop's points. Sounding notes keep the copy they hold.
    stretchedAudio.reset();
    onsetsFoundOnLoad.reset();
    unstretchedAudio.set (std::move (audio));
}

bool Sample::isLoadReportPending() const noexcept
{
    return isUpdatePending() || loadJob.isUpdatePending() || xmlLoadJob.isUpdatePending();
}

void Sample::publish (LoadedAudio& loaded)
{
    // A sliced loop's slices are made for it once it is in (the load's completion); until
    // then a save writes the loop before it, slices and all.
    loopChangeUnderWay = sliceModeHandler != nullptr;
    lengthInSamples = loaded.buffer->getNumSamples();
    replaceAudio (std::move (loaded.buffer));

    if (loaded.onsets != nullptr)
    {
        loaded.onsets->audio = unstretchedAudio.get();
        loaded.onsets->sampleRate = loaded.sampleRate;
        onsetsFoundOnLoad = std::move (loaded.onsets);
    }

    fileName = loaded.fileName;
    audioFile = loaded.file;
    sampleRate = loaded.sampleRate;
    loopStart = loaded.loopStart;
    loopEnd = loaded.loopEnd;

    if (loaded.tempoFound)
        loopBpm = loaded.loopBpm > 0.0 ? loaded.loopBpm : projectBpm.load();

    prepareTextForNewAudio();
    commitSavedForm();
}

void Sample::endLoopChange()
{
    loopChangeUnderWay = false;
    commitSavedForm();
}

void Sample::commitSavedForm() const
{
    if (loopChangeUnderWay)
        return;

    auto form = std::make_shared<SavedSample>();
    form->audio = unstretchedAudio.get();

    if (form->audio != nullptr)
    {
        form->sampleRate = sampleRate.load();
        form->fileName = fileName;
        form->keyName = keyName;
        form->scaleName = scaleName;
        form->loopStart = loopStart;
        form->loopEnd = loopEnd;
        form->rootNote = rootNote;
        form->loopBpm = loopBpm.load();

        if (hasSlices)
        {
            const juce::ScopedLock sl (slicePoints.getLock());
            form->slicePoints.assign (slicePoints.begin(), slicePoints.end());
            form->startSlice = startSlice.load();
            form->endSlice = endSlice.load();
            form->sliceData = sliceData;
        }
    }

    if (beforeSavedFormChanges != nullptr)
        beforeSavedFormChanges();

    // The old form is freed outside the lock.
    std::shared_ptr<const SavedSample> replaced (std::move (form));
    const juce::ScopedLock sl (savedFormLock);
    std::swap (savedForm, replaced);
}

std::shared_ptr<const SavedSample> Sample::getSavedForm() const
{
    const juce::ScopedLock sl (savedFormLock);
    return savedForm;
}

std::shared_ptr<const SavedSample> Sample::currentSavedForm() const
{
    // On the message thread every change has been made: take them all, those of editors
    // that did not say so included. Elsewhere the last form taken is the whole truth.
    if (isMessageThread())
        commitSavedForm();

    return getSavedForm();
}

bool Sample::hasAudioToSave() const
{
    return currentSavedForm()->audio != nullptr;
}

//==============================================================================
void Sample::restoreFromStateXml (const juce::XmlElement& xml)
{
    if (sampleFromXML (&xml, true, false))
    {
        restoreFailed = false;
        return;
    }

    // Set before clearing: the listeners hear of the finished load from clear().
    restoreFailed = ! isEmptyElement (xml);
    clear();
}

void Sample::restoreFromSideFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        restoreFailed = true;
        clear();
        return;
    }

    listeners.call ([this] (Listener& l) { l.beforeSampleLoad (this); });
    startJob (xmlLoadJob, file, false, true, true);
}

void Sample::clearForState()
{
    restoreFailed = false;
    clear();
}

void Sample::dropAudio()
{
    onsetsFoundOnLoad.reset();
    unstretchedAudio.reset();
    audioFile = juce::File();
    lengthInSamples = 0;
    slicePoints.clear();
    endLoopChange();
}

void Sample::clear()
{
    const auto suspension = suspendOwner();

    nextRequest();      // results still waiting for the message thread are stale now
    deleteLoadPool();
    dropAudio();
    // An emptied loop has no tempo of its own: it takes the project's, as a loaded file
    // without one does, and the views stop showing the old loop's.
    loopBpm = projectBpm.load();

    notifySlicesChanged();
    listeners.call ([this] (Listener& l) { l.sampleFinishedLoading (this); });
}

void Sample::setProjectBpm (double bpm)
{
    projectBpm = bpm;

    if (isEmpty())
        loopBpm = bpm;
}

void Sample::takeAudio (std::unique_ptr<juce::AudioBuffer<float>> audio, double rate, const juce::String& name)
{
    if (audio == nullptr || audio->getNumSamples() <= 0 || audio->getNumChannels() != 2
        || rate < minimumSampleRate || rate > maximumSampleRate)
        return;

    listeners.call ([this] (Listener& l) { l.beforeSampleLoad (this); });

    {
        const auto suspension = suspendOwner();
        nextRequest();      // a load still under way must not replace this audio later
        deleteLoadPool();
        lengthInSamples = audio->getNumSamples();
        replaceAudio (std::move (audio));
        fileName = name;
        audioFile = juce::File();
        sampleRate = rate;
        loopStart = 0;
        loopEnd = lengthInSamples - 1;
        restoreFailed = false;
        prepareTextForNewAudio();
        endLoopChange();
    }

    listeners.call ([this] (Listener& l) { l.sampleFinishedLoading (this); });
}

void Sample::addSlicePoint (double seconds, bool notify)
{
    juce::DefaultElementComparator<double> comparator;

    {
        const juce::ScopedLock sl (slicePoints.getLock());
        const auto before = slicePoints.size();
        const auto index = slicePoints.addSorted (comparator, seconds);

        // A point inside the slices splits one in two: each later slice keeps its own
        // settings (loop, reverse, pitch), and the new half takes those of the slice it
        // came from. A point added after the last (a slicing) moves no record.
        if (index > 0 && index < before && juce::isPositiveAndBelow (index, (int) sliceData.size()))
        {
            std::move_backward (sliceData.begin() + index - 1, sliceData.end() - 1, sliceData.end());
        }
    }

    if (sliceModeHandler != nullptr)
    {
        const auto suspension = suspendOwner();
        sliceModeHandler->createAudioSlices (this);
    }

    ++endSlice;

    if (notify)
        postSlicesChanged();
}

void Sample::setSlicePoint (int index, double seconds)
{
    slicePoints.set (index, seconds);
    const auto n = slicePoints.size();

    // The first point after the time, compared in single precision; -1 when there is none.
    const auto firstPointAfter = [this, n, seconds]
    {
        for (int i = 1; i <= n - 2; ++i)
            if ((double) (float) slicePoints[i] > seconds)
                return i;

        return -1;
    };

    if (index == 0)
    {
        const auto next = n >= 2 ? slicePoints[1] : 0.0;

        if (seconds < next)
            startSlice = 0;
        else if (const auto i = firstPointAfter(); i > 0)
            startSlice = i - 1;
    }
    else if (index == n - 1)
    {
        if (seconds > slicePoints[n - 2])
            endSlice = n - 1;
        else if (const auto i = firstPointAfter(); i > 0)
            endSlice = i;
    }

    if (sliceModeHandler != nullptr)
    {
        const auto suspension = suspendOwner();
        sliceModeHandler->createAudioSlices (this);
    }

    notifySlicesChanged();
}

void Sample::removeSlicePoint (int index)
{
    {
        const juce::ScopedLock sl (slicePoints.getLock());
        slicePoints.remove (index);

        // The two slices either side become one, which keeps the first's settings; each
        // later slice keeps its own.
        if (index >= 1 && index < (int) sliceData.size())
        {
            std::move (sliceData.begin() + index + 1, sliceData.end(), sliceData.begin() + index);
            sliceData.back() = {};
        }
    }

    if (sliceModeHandler != nullptr)
    {
        const auto suspension = suspendOwner();
        sliceModeHandler->createAudioSlices (this);
    }

    if (endSlice >= 2)
        --endSlice;

    // A marker the Start flag had passed: the slices after the flag are counted from one
    // marker fewer, or every key would play the slice after its own.
    if (index >= 1 && index <= startSlice)
        --startSlice;

    notifySlicesChanged();
}

void Sample::updateSlicePoints (bool flag)
{
    const auto suspension = suspendOwner();

    if (sliceModeHandler != nullptr)
    {
        if (hasAudio())
        {
            sliceModeHandler->doSlicing (this, flag);
        }
        else
        {
            slicePoints.clear();
            notifySlicesChanged();
        }

        setWholeRange();
        notifySlicesChanged();
    }
}

void Sample::clearSlices (bool)
{
    slicePoints.clear();
    notifySlicesChanged();
}

void Sample::replaceSlicePoints (juce::Array<double, juce::CriticalSection>& newPoints, bool notify)
{
    {
        const juce::ScopedLock sl (slicePoints.getLock());
        slicePoints.swapWith (newPoints);
        setWholeRange();
    }

    if (notify)
        postSlicesChanged();
}

void Sample::setWholeRange()
{
    const juce::ScopedLock sl (slicePoints.getLock());
    startSlice = 0;
    endSlice = slicePoints.size() - 1;
}

Sample::PlayableRange Sample::getPlayableRange() const
{
    const juce::ScopedLock sl (slicePoints.getLock());
    return { startSlice.load(), endSlice.load(), slicePoints.size() };
}

void Sample::setSelectedSlice (int index)
{
    if (index < 0 || index > maximumSelectedSlice)
        return;

    selectedSlice = index;
    listeners.call ([this] (Listener& l) { l.sliceSelected (this); });
}

void Sample::setStartNote (int newStartNote)
{
    startNote = newStartNote;
    notifyStartNoteChanged();
}

bool Sample::cropToPlayableRange()
{
    const auto audio = unstretchedAudio.get();
    const auto points = slicePoints.size();

    if (audio == nullptr || points < 2)
        return false;

    const auto rate = sampleRate.load();
    const auto s = juce::jlimit (0, audio->getNumSamples(), (int) (slicePoints[0] * rate));
    const auto e = juce::jlimit (s, audio->getNumSamples(), (int) (slicePoints[points - 1] * rate));

    // Nothing to cut, or nothing left after the cut (a loop of no samples cannot be kept).
    if ((s == 0 && lengthInSamples == e + 1) || e - s < 1)
        return false;

    const auto suspension = suspendOwner();

    const auto n = e - s;
    auto cropped = std::make_unique<juce::AudioBuffer<float>> (2, n);

    for (int channel = 0; channel < 2; ++channel)
        cropped->copyFrom (channel, 0, *audio, juce::jmin (channel, audio->getNumChannels() - 1), s, n);

    replaceAudio (std::move (cropped));
    prepareTextForNewAudio();
    lengthInSamples = n;
    fileName << "*";
    selectedSlice = 0;

    if (! (startSlice == 0 && endSlice == slicePoints.size() - 1))
    {
        slicePoints.removeRange (endSlice + 1, slicePoints.size());
        slicePoints.removeRange (0, startSlice);
    }

    const auto shift = (float) (s / rate);

    if (shift > 0.0f)
        for (int i = 1; i < slicePoints.size() - 1; ++i)
            slicePoints.set (i, slicePoints[i] - shift);

    slicePoints.set (0, 0.0);
    slicePoints.set (juce::jmax (1, slicePoints.size() - 1), (double) (float) ((n - 1) / rate));
    setWholeRange();
    endLoopChange();

    triggerAsyncUpdate();
    return true;
}

//==============================================================================
std::unique_ptr<juce::AudioBuffer<float>> Sample::getSliceAsNewAudioBuffer (int slice) const
{
    // The copy is cut at the ratio it was rendered at, whatever the settings say by now.
    const auto [copy, copyRatio] = stretchedAudio.getSnapshot();

    if (copy == nullptr || slice < 0 || slice >= slicePoints.size() - 1)
        return {};

    const auto start = slicePoints[slice] * sampleRate;
    const auto end = slicePoints[slice + 1] * sampleRate;
    const auto ratio = (double) (float) copyRatio;

    const auto count = juce::jmin ((int) std::lround ((end - start) * ratio + 1.5e-8), copy->getNumSamples());
    const auto offset = (int) std::lround (start * ratio + 1.5e-8);
    const auto fadeOut = (int) (sampleRate * 0.005);

    if (! (count > fadeOut))
        return {};

    auto result = std::make_unique<juce::AudioBuffer<float>> (2, count);
    result->clear();

    const auto available = juce::jlimit (0, count, copy->getNumSamples() - offset);

    if (offset >= 0 && available > 0)
        for (int channel = 0; channel < 2; ++channel)
            result->copyFrom (channel, 0, *copy, juce::jmin (channel, copy->getNumChannels() - 1), offset, available);

    const auto fadeIn = (int) (sampleRate * 0.001);

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* data = result->getWritePointer (channel);

        for (int j = 0; j < juce::jmin (fadeIn, count); ++j)
            data[j] *= (float) j / (float) fadeIn;

        // The ramp ends one sample before the end: the final sample keeps its level.
        const auto fadeStart = count - fadeOut - 1;

        for (int j = 0; j < fadeOut; ++j)
            data[fadeStart + j] *= 1.0f - (float) j / (float) fadeOut;
    }

    return result;
}

juce::File Sample::sampleToTempFile() const
{
    const auto audio = unstretchedAudio.get();

    if (audio == nullptr)
        return {};

    const auto file = DragOutFiles::newFile ((fileName.trim().isNotEmpty() ? fileName.trim() : juce::String ("Sample")) + ".wav");
    const std::atomic<bool> keepGoing { false };

    if (! writeWavFile (file, *audio, sampleRate, 2, 32, keepGoing))
        file.deleteFile();

    return file;
}

std::unique_ptr<juce::MemoryInputStream> Sample::sampleToInputStream() const
{
    const auto audio = unstretchedAudio.get();

    if (audio == nullptr)
        return {};

    // The waveform cache reads this once per load on the message thread: the bytes are
    // written directly (one unsigned byte a sample after a plain PCM header), which is
    // many times quicker than a format writer's conversions for a two-minute loop.
    const auto numSamples = (juce::uint32) audio->getNumSamples();
    const auto rate = (juce::uint32) juce::jmax (1.0, sampleRate.load());
    const auto padded = numSamples + (numSamples & 1);     // chunks keep an even size
    juce::MemoryBlock block (44 + (size_t) padded);
    auto* data = static_cast<char*> (block.getData());

    const auto putText = [&data] (const char* text) { std::memcpy (data, text, 4); data += 4; };
    const auto put = [&data] (juce::uint32 v, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
            *data++ = (char) ((v >> (8 * i)) & 0xff);
    };
    const auto put32 = [&put] (juce::uint32 v) { put (v, 4); };
    const auto put16 = [&put] (juce::uint32 v) { put (v, 2); };

    putText ("RIFF");  put32 (36 + padded);
    putText ("WAVE");
    putText ("fmt ");  put32 (16);
    put16 (1);                          // PCM
    put16 (1);                          // mono
    put32 (rate);
    put32 (rate);                       // bytes per second
    put16 (1);                          // bytes per frame
    put16 (8);                          // bits per sample
    putText ("data");  put32 (numSamples);

    const auto* samples = audio->getReadPointer (0);
    auto* bytes = reinterpret_cast<juce::uint8*> (data);

    for (juce::uint32 i = 0; i < numSamples; ++i)
        bytes[i] = (juce::uint8) (128 + toWaveformCode (samples[i]));

    if (padded != numSamples)
        bytes[numSamples] = 128;

    return std::make_unique<juce::MemoryInputStream> (std::move (block));
}

juce::InputStream* Sample::SampleInputSource::createInputStream()
{
    return sample != nullptr ? sample->sampleToInputStream().release() : nullptr;
}

juce::InputStream* Sample::SampleInputSource::createInputStreamFor (const juce::String&)
{
    return createInputStream();
}

juce::int64 Sample::SampleInputSource::hashCode() const
{
    return sample != nullptr ? sample->fileName.hashCode64() : 0;
}

//==============================================================================
void Sample::addListener (Listener* listener)
{
    if (listener != nullptr && ! listeners.contains (listener))
        listeners.add (listener);

    notifySlicesChanged();
}

void Sample::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void Sample::notifySlicesChanged()
{
    commitSavedForm();
    listeners.call ([this] (Listener& l) { l.slicesChanged (this); });
}

void Sample::notifyStartNoteChanged()
{
    listeners.call ([this] (Listener& l) { l.startNoteChanged (this, startNote); });
}

void Sample::notifyRootNoteChanged()
{
    commitSavedForm();
    listeners.call ([this] (Listener& l) { l.rootNoteChanged (this); });
}

void Sample::postSlicesChanged()
{
    // Runs on the message thread, where the sample is also destroyed: the token tells.
    juce::MessageManager::callAsync ([this, token = std::weak_ptr<int> (alive)]
    {
        if (! token.expired())
            notifySlicesChanged();
    });
}

void Sample::handleAsyncUpdate()
{
    listeners.call ([this] (Listener& l) { l.sampleFinishedLoading (this); });
    notifySlicesChanged();
    notifyStartNoteChanged();
}

//==============================================================================
// XML form

juce::String Sample::slicePointsToString() const
{
    const juce::ScopedLock sl (slicePoints.getLock());
    return slicePointsToString (std::vector<double> (slicePoints.begin(), slicePoints.end()));
}

juce::String Sample::sliceDataToString() const
{
    return sliceDataToString (sliceData);
}

juce::String Sample::slicePointsToString (const std::vector<double>& points)
{
    juce::StringArray tokens;

    for (const auto point : points)
        tokens.add (fixedPoint (point, 20));

    return tokens.joinIntoString (",");
}

juce::String Sample::sliceDataToString (const std::vector<SliceData>& records)
{
    juce::StringArray tokens;
    tokens.ensureStorageAllocated ((int) records.size() * 8);

    for (const auto& d : records)
    {
        tokens.add (fixedPoint (d.value1, 20));
        tokens.add (fixedPoint (d.value2, 20));
        tokens.add (d.loop ? "1" : "0");
        tokens.add (d.reverse ? "1" : "0");
        tokens.add (fixedPoint (d.semitones, 10));
        tokens.add (fixedPoint (d.fine, 20));
        tokens.add (juce::String (d.value3));
        tokens.add ("0");
    }

    return tokens.joinIntoString (",");
}

void Sample::stringToSlicePoints (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, ",", "");

    const juce::ScopedLock sl (slicePoints.getLock());
    slicePoints.clearQuick();
    slicePoints.ensureStorageAllocated (tokens.size());

    for (const auto& token : tokens)
    {
        // A point that is not a finite time would reach the voices' sample arithmetic.
        const auto value = token.getDoubleValue();
        slicePoints.add (std::isfinite (value) ? value : 0.0);
    }
}

void Sample::stringToSliceData (const juce::String& text)
{
    if (text.isEmpty())
        return;

    juce::StringArray tokens;
    tokens.addTokens (text, ",", "");

    const auto groups = juce::jmin ((size_t) tokens.size() / 8, sliceData.size());

    for (size_t i = 0; i < groups; ++i)
    {
        const auto* t = tokens.begin() + i * 8;
        auto& d = sliceData[i];
        d.value1 = (float) t[0].getDoubleValue();
        d.value2 = (float) t[1].getDoubleValue();
        d.loop = parseLeadingInt (t[2]) != 0;
        d.reverse = parseLeadingInt (t[3]) != 0;
        d.semitones = t[4].getDoubleValue();
        d.fine = t[5].getDoubleValue();
        d.value3 = parseLeadingInt (t[6]);
    }
}

std::unique_ptr<juce::XmlElement> Sample::sampleToXML() const
{
    const auto form = currentSavedForm();

    if (form->audio == nullptr)
        return {};

    auto element = std::make_unique<juce::XmlElement> (juce::XmlElement::isValidXmlName (xmlName) ? xmlName : juce::String ("Sample"));
    element->setAttribute ("FileName", form->fileName);
    element->setAttribute ("LoopStart", form->loopStart);
    element->setAttribute ("LoopEnd", form->loopEnd);
    element->setAttribute ("Length", form->audio->getNumSamples());
    element->setAttribute ("SampleKeyNote", form->rootNote);
    element->setAttribute ("BPM", form->loopBpm);
    element->setAttribute ("Key", form->keyName);
    element->setAttribute ("Scale", form->scaleName);

    if (hasSlices)
    {
        element->setAttribute ("SlicePoints", slicePointsToString (form->slicePoints));
        element->setAttribute ("SliceData", sliceDataToString (form->sliceData));
        element->setAttribute ("SliceStartIndex", form->startSlice);
        element->setAttribute ("SliceEndIndex", form->endSlice);
    }

    element->setAttribute ("AudioBuffer", getEmbeddedText (form->audio, form->sampleRate));
    return element;
}

/** The bytes of an embedded file, written as a stream, in pages of their own that go back
    to the system as soon as the file is dropped. Through malloc they would stay with the
    thread's arena (the audio-text worker's, tens of megabytes after a long loop) for
    nobody else to use. The mapping is reserved at the most the file can take (pages count
    only once written) and moved to a larger one if ever outgrown. */
class EmbeddedFile  : public juce::OutputStream
{
public:
    explicit EmbeddedFile (size_t expectedBytes)            { reserve (juce::jmax ((size_t) 65536, expectedBytes)); }
    ~EmbeddedFile() override                                { if (data != nullptr) ::munmap (data, capacity); }

    const void* getData() const noexcept                    { return data; }
    size_t getDataSize() const noexcept                     { return size; }

    void flush() override {}
    juce::int64 getPosition() override                      { return (juce::int64) position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || (size_t) newPosition > size)
            return false;

        position = (size_t) newPosition;
        return true;
    }

    bool write (const void* source, size_t bytes) override
    {
        if (position + bytes > capacity && ! reserve (juce::jmax (capacity * 2, position + bytes)))
            return false;

        std::memcpy (static_cast<char*> (data) + position, source, bytes);
        position += bytes;
        size = juce::jmax (size, position);
        return true;
    }

private:
    bool reserve (size_t bytes)
    {
        auto* mapped = data == nullptr ? ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                       : ::mremap (data, capacity, bytes, MREMAP_MAYMOVE);

        if (mapped == MAP_FAILED)
            return false;

        data = mapped;
        capacity = bytes;
        return true;
    }

    void* data = nullptr;
    size_t capacity = 0, size = 0, position = 0;
};

namespace
{
    /** A writer deletes the stream it is given: this one passes everything on to a stream
        that outlives it. */
    struct OutputStreamReference  : public juce::OutputStream
    {
        explicit OutputStreamReference (juce::OutputStream& s) : target (s) {}

        void flush() override                                   { target.flush(); }
        bool setPosition (juce::int64 p) override               { return target.setPosition (p); }
        juce::int64 getPosition() override                      { return target.getPosition(); }
        bool write (const void* source, size_t bytes) override  { return target.write (source, bytes); }

        juce::OutputStream& target;
    };
}

std::shared_ptr<const EmbeddedFile> Sample::encodeAudioFile (const juce::AudioBuffer<float>& audio, double rate, bool asWav,
                                                             const std::function<bool()>& shouldStop)
{
    // At most the samples' own bytes (32-bit float, or 16-bit FLAC that may not compress)
    // after a header.
    const auto sampleBytes = asWav ? sizeof (float) : sizeof (juce::int16);
    auto file = std::make_shared<EmbeddedFile> ((size_t) audio.getNumSamples() * (size_t) audio.getNumChannels() * sampleBytes + 65536);

    {
        auto stream = std::make_unique<OutputStreamReference> (*file);
        std::unique_ptr<juce::AudioFormatWriter> writer;

        if (asWav)
            writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        else
            writer.reset (juce::FlacAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 16, {}, 10));

        if (writer != nullptr)
        {
            stream.release();

            if (asWav)
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            else if (! write16BitExactly (*writer, audio, shouldStop))
                return {};
        }
    }

    return file;
}

juce::String Sample::encodeAudioText (const juce::AudioBuffer<float>& audio, double rate, bool asWav,
                                      const std::function<bool()>& shouldStop)
{
    const auto file = encodeAudioFile (audio, rate, asWav, shouldStop);
    return file != nullptr ? encodeBase64 (file->getData(), file->getDataSize()) : juce::String();
}

juce::String EmbeddedAudioText::getText() const
{
    return encodeBase64 (file->getData(), file->getDataSize());
}

bool EmbeddedAudioText::isTextOfFile (const juce::String& text) const
{
    return isBase64Of (text, file->getData(), file->getDataSize());
}

namespace
{
    // What the decoders give back for the embedded file is exactly the audio written: a
    // 16-bit step k reads back as k / 32768, which is written as step k again, whatever
    // the audio held; float samples read back as they are, but for those the decoders make
    // safe (not finite, or beyond their bound).
    bool decodesExactly (const juce::AudioBuffer<float>& audio, bool asWav)
    {
        if (audio.getNumChannels() != 2)
            return false;

        if (! asWav)
            return true;

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* samples = audio.getReadPointer (channel);

            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! (std::abs (samples[i]) <= maximumDecodedMagnitude))
                    return false;
        }

        return true;
    }
}

/** One thread, shared by every sample, that makes the audio text of new audio ahead of the
    next save, at low priority. It holds the texts only weakly: a text the sample has dropped
    (its audio changed again) is not made, and one dropped while it is made is thrown away. */
class EmbeddedTextWorker  : private juce::Thread
{
public:
    // Started with the first sample, so that no restore ever starts it under the callback lock.
    EmbeddedTextWorker()  : juce::Thread ("Audio text")     { startThread (juce::Thread::Priority::low); }
    ~EmbeddedTextWorker() override                          { stopThread (-1); }

    /** Any thread but the audio thread (samples of several processors share the worker). */
    void add (const std::shared_ptr<EmbeddedAudioText>& text)
    {
        {
            const juce::ScopedLock sl (lock);
            queue.push_back (text);
        }

        notify();
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::weak_ptr<EmbeddedAudioText> next;
            bool found = false;

            {
                const juce::ScopedLock sl (lock);

                if (! queue.empty())
                {
                    next = queue.front();
                    queue.pop_front();
                    found = true;
                }
            }

            if (! found)
            {
                wait (-1);
                continue;
            }

            const auto entry = next.lock();
            const auto audio = entry != nullptr ? entry->audio.lock() : nullptr;

            if (audio == nullptr)
                continue;

            auto file = Sample::encodeAudioFile (*audio, entry->sampleRate, entry->asWav,
                                                 [this, &next] { return threadShouldExit() || next.use_count() <= 1; });

            if (file == nullptr)
                continue;

            entry->decodesExactly = decodesExactly (*audio, entry->asWav);
            entry->file = std::move (file);
            entry->ready = true;
        }
    }

    juce::CriticalSection lock;
    std::deque<std::weak_ptr<EmbeddedAudioText>> queue;
};

std::shared_ptr<EmbeddedAudioText> Sample::getAudioText() const
{
    const juce::ScopedLock sl (embeddedLock);
    return audioText;
}

void Sample::setAudioText (std::shared_ptr<EmbeddedAudioText> text) const
{
    // The old text is freed outside the lock.
    const juce::ScopedLock sl (embeddedLock);
    std::swap (audioText, text);
}

juce::String Sample::getEmbeddedText (const SharedAudioBuffer::Ptr& audio, double rate) const
{
    const auto asWav = embedAsWav;
    const auto kept = getAudioText();

    if (kept != nullptr && kept->ready && kept->isFor (audio, rate, asWav))
        return kept->getText();

    // Made here when the worker has not made it yet; a second save meanwhile only makes the
    // same file again.
    auto made = std::make_shared<EmbeddedAudioText> (audio, rate, asWav);
    made->file = encodeAudioFile (*audio, rate, asWav);
    made->decodesExactly = decodesExactly (*audio, asWav);
    made->ready = true;
    setAudioText (made);
    return made->getText();
}

std::shared_ptr<const EmbeddedFile> Sample::getReadyAudioFile() const
{
    const auto kept = getAudioText();
    return kept != nullptr && kept->ready && kept->isFor (unstretchedAudio.get(), sampleRate.load(), embedAsWav) ? kept->file : nullptr;
}

std::shared_ptr<EmbeddedAudioText> Sample::findKeptText (const juce::String& text, int frames) const
{
    // The same text is the same file, its rate included. Compared in one pass over the
    // text, never a count of its bytes first: texts are megabytes long.
    auto kept = getAudioText();

    if (kept == nullptr || ! kept->ready || ! kept->decodesExactly || kept->frames != frames
         || kept->asWav != embedAsWav || ! kept->isTextOfFile (text))
        return {};

    return kept;
}

void Sample::keepTextForCurrentAudio (const EmbeddedAudioText& text)
{
    const auto audio = unstretchedAudio.get();

    if (audio == nullptr)
        return;

    auto kept = std::make_shared<EmbeddedAudioText> (audio, sampleRate.load(), embedAsWav);
    kept->file = text.file;
    kept->decodesExactly = true;
    kept->ready = true;
    setAudioText (std::move (kept));
}

void Sample::prepareTextForNewAudio()
{
    const auto audio = unstretchedAudio.get();

    // The browser's preview and the noise layers are never saved.
    if (audio == nullptr || xmlName.isEmpty())
        return;

    auto text = std::make_shared<EmbeddedAudioText> (audio, sampleRate.load(), embedAsWav);
    setAudioText (text);
    textWorker->add (text);
}

bool Sample::sampleFromXML (const juce::XmlElement* element, bool notify, bool keepSlices)
{
    cancelPendingUpdate();

    if (element == nullptr)
        return false;

    nextRequest();      // a restore supersedes a load still running
    auto content = takePrepared (*element);

    if (content == nullptr)
        content = decodeXml (*element, nullptr);

    if (content == nullptr)
        content = std::make_unique<XmlContent>();

    setLastLoadProblem (content->problem);

    if (! applyXml (*content, keepSlices))
        return false;

    if (notify)
        triggerAsyncUpdate();

    return true;
}

void Sample::prepareFromStateXml (const juce::XmlElement& element, const std::function<bool()>& shouldStop)
{
    auto content = decodeXml (element, shouldStop);

    // A decoding stopped early (overtaken) keeps out of the way of a newer one.
    if (shouldStop != nullptr && shouldStop())
        return;

    const juce::ScopedLock sl (preparedLock);
    preparedElement = &element;
    prepared = std::move (content);
}

void Sample::dropPrepared (const juce::XmlElement& element)
{
    std::unique_ptr<XmlContent> dropped;
    const juce::ScopedLock sl (preparedLock);

    if (preparedElement == &element)
    {
        dropped = std::move (prepared);
        preparedElement = nullptr;
    }
}

std::unique_ptr<Sample::XmlContent> Sample::takePrepared (const juce::XmlElement& element)
{
    const juce::ScopedLock sl (preparedLock);
    auto content = std::move (prepared);
    const bool matches = preparedElement == &element;
    preparedElement = nullptr;
    return matches ? std::move (content) : nullptr;
}

std::unique_ptr<Sample::XmlContent> Sample::decodeXml (const juce::XmlElement& element, const AbortCheck& abort) const
{
    auto content = std::make_unique<XmlContent>();

    juce::MemoryBlock bytes;
    const auto refuse = [&content, this] (const juce::String& why)
    {
        content->problem = "The audio of \"" + xmlName + "\" was not restored: " + why;
        return std::move (content);
    };

    const auto text = element.getStringAttribute ("AudioBuffer");
    const auto length = parseLeadingInt (element.getStringAttribute ("Length", "0"));
    auto rate = 0.0;

    // The text kept for audio still held (a session restored as it was saved) is exactly
    // that audio: it is taken as it is, without decoding the text again. The state saved
    // next keeps the text as well, rather than encode the audio again.
    if (auto kept = findKeptText (text, length))
    {
        content->keptAudio = kept->audio.lock();
        rate = kept->sampleRate;
        content->keptFor = std::move (kept);
    }

    if (content->keptAudio == nullptr)
    {
        // Bytes that do not begin as a file of the formats read here are refused before the
        // whole text is decoded: a damaged state's hundreds of megabytes held the host's
        // restore for seconds. (A FLAC file behind an ID3 tag is decoded whole and looked at then.)
        if (const auto start = decodeBase64Start (text, 4); start.getSize() == 4)
        {
            const auto begins = [&start] (const char* id) { return std::memcmp (start.getData(), id, std::strlen (id)) == 0; };

            if (! (begins ("fLaC") || begins ("ID3") || (embedAsWav && (begins ("RIFF") || begins ("RF64") || begins ("BW64") || begins ("RIFX")))))
                return refuse ("its embedded audio cannot be decoded");
        }

        if (! decodeBase64 (text, bytes, maximumEmbeddedBytes, abort))
        {
            if (abort != nullptr && abort())
                return {};

            return element.hasAttribute ("AudioBuffer") ? refuse ("its embedded audio is damaged") : std::move (content);
        }

        const auto open = [&bytes, &abort] (juce::AudioFormat&& format)
        {
            return openReader (format, std::make_unique<juce::MemoryInputStream> (bytes, false), abort);
        };

        OpenedReader opened;

        if (embedAsWav)
            opened = open (juce::WavAudioFormat());

        if (opened.refusal.isNotEmpty())
            return refuse ("its embedded audio was refused (it " + opened.refusal + ")");

        if (opened.reader == nullptr)
            opened = open (juce::FlacAudioFormat());

        if (opened.reader == nullptr)
            return refuse ("its embedded audio cannot be decoded");

        auto& reader = opened.reader;

        const auto checked = checkReader (*reader, (juce::int64) bytes.getSize(), maximumLengthSeconds);

        if (! checked.ok)
            return refuse ("its embedded audio was refused (it " + checked.reason + ")");

        // "Length" must describe audio that is really there, and no more than the cap allows.
        if (length <= 0 || length > checked.declaredLength || length > checked.framesToRead)
            return refuse ("its length does not match its audio");

        auto read = readAudio (*reader, [&bytes] { return std::make_unique<juce::MemoryInputStream> (bytes, false); },
                               length, abort);

        if (read.buffer == nullptr)
            return {};

        if (read.framesRead < length)
            return refuse ("its embedded audio ends before its length");

        content->buffer = std::move (read.buffer);
        rate = checked.sampleRate;
    }

    const auto lastFrame = juce::jmax (0, length - 1);

    content->length = length;
    content->sampleRate = rate;
    content->fileName = element.getStringAttribute ("FileName");
    content->loopStart = juce::jlimit (0, lastFrame, parseLeadingInt (element.getStringAttribute ("LoopStart", "0")));
    content->loopEnd = juce::jlimit (0, lastFrame, parseLeadingInt (element.getStringAttribute ("LoopEnd", juce::String (length - 1))));

    const auto root = element.getDoubleAttribute ("SampleKeyNote", 60.0);
    content->rootNote = std::isfinite (root) ? juce::jlimit (0.0, 127.0, root) : 60.0;
    content->loopBpm = sanitiseBpm (element.getDoubleAttribute ("BPM", 120.0), 120.0);
    content->keyName = element.getStringAttribute ("Key", "---");
    content->scaleName = element.getStringAttribute ("Scale", "---");

    content->slicePointsText = element.getStringAttribute ("SlicePoints");
    content->sliceDataText = element.getStringAttribute ("SliceData");
    content->startIndexText = element.getStringAttribute ("SliceStartIndex");
    content->endIndexText = element.getStringAttribute ("SliceEndIndex");

    content->audioRead = true;
    return content;
}

bool Sample::applyXml (XmlContent& content, bool keepSlices)
{
    keyName = "---";
    scaleName = "---";

    if (! content.audioRead)
        return false;

    const auto oldLength = lengthInSamples;
    const auto oldRate = sampleRate.load();

    lengthInSamples = content.length;
    fileName = content.fileName;
    loopStart = content.loopStart;
    loopEnd = content.loopEnd;
    rootNote = content.rootNote;
    loopBpm = content.loopBpm;
    sampleRate = content.sampleRate;
    keyName = content.keyName;
    scaleName = content.scaleName;

    if (hasSlices)
    {
        if (keepSlices)
        {
            if (content.slicePointsText.isNotEmpty() && oldLength > 0)
            {
                const auto factor = (lengthInSamples / sampleRate) / (oldLength / oldRate);
                const juce::ScopedLock sl (slicePoints.getLock());

                for (int i = 0; i < slicePoints.size(); ++i)
                    slicePoints.set (i, slicePoints[i] * factor);
            }
        }
        else
        {
            const juce::ScopedLock sl (slicePoints.getLock());
            stringToSlicePoints (content.slicePointsText);

            // A point past the audio, as from a damaged file, would overflow the voices'
            // sample positions: it is read as the loop's end.
            const auto lengthSeconds = sampleRate > 0 ? juce::jmax (0.0, (double) lengthInSamples / sampleRate) : 0.0;

            for (int i = 0; i < slicePoints.size(); ++i)
                slicePoints.set (i, juce::jlimit (0.0, lengthSeconds, slicePoints[i]));

            const int lastPoint = slicePoints.size() - 1;
            int start = content.startIndexText.isNotEmpty() ? parseLeadingInt (content.startIndexText) : 0;
            int end = content.endIndexText.isNotEmpty() ? parseLeadingInt (content.endIndexText) : lastPoint;

            // A range must name points of this loop (a voice adds the start to note
            // numbers): outside them, as from a damaged file, the whole loop plays.
            if (start < 0 || start > juce::jmax (0, lastPoint))
                start = 0;

            if (end < start || end > lastPoint)
                end = lastPoint;

            startSlice = start;
            endSlice = end;
        }

        stringToSliceData (content.sliceDataText);
    }

    // The element holds exactly the audio playing (a session or preset brought back as it
    // was saved): that buffer stays, and with it the stretched copy made from it.
    const auto kept = getAudioText();
    const bool sameAudio = content.keptFor != nullptr && content.keptFor == kept
                            && kept->isFor (unstretchedAudio.get(), content.sampleRate, embedAsWav);

    audioFile = juce::File();

    if (! sameAudio)
    {
        if (content.buffer != nullptr)
            replaceAudio (std::move (content.buffer));
        else
            replaceAudio (std::move (content.keptAudio));

        if (content.keptFor != nullptr)
            keepTextForCurrentAudio (*content.keptFor);
        else
            prepareTextForNewAudio();
    }

    endLoopChange();
    return true;
}

//==============================================================================
juce::File getPrivateTemporaryFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto uid = getuid();
    auto folder = base.getChildFile ("Corvane Quarn " + juce::String ((int) uid));
    const auto path = folder.getFullPathName().toRawUTF8();

    ::mkdir (path, 0700);

    // Someone else's folder, or a link planted under our name, is not used.
    struct stat info {};

    if (::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != uid)
    {
        folder = base.getNonexistentChildFile ("Corvane Quarn " + juce::String ((int) uid), {}, false);
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
    }

    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    return folder;
}
}
