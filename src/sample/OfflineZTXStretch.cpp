#include "sample/OfflineZTXStretch.h"
#include "corvane_lib/MessageThread.h"

#include <cmath>
#include <utility>

namespace
{
    /** The first frames of a copy still being rendered, as a buffer of their own that reads
        the copy's memory: it holds the copy, so the frames stay for as long as a reader
        holds the view, whether the render goes on, stops or is replaced. The render only
        writes frames after them. */
    corvane::SharedAudioBuffer::Ptr firstFramesOf (const ZTXStretcher::Copy& copy, int frames)
    {
        struct View
        {
            View (ZTXStretcher::Copy c, float* const* channels, int n)
                : copy (std::move (c)), firstFrames (channels, copy->getNumChannels(), n) {}

            const ZTXStretcher::Copy copy;
            const juce::AudioBuffer<float> firstFrames;     // refers to the copy's samples
        };

        // The view's buffer wants writable pointers; nothing ever writes through them.
        float* channels[2] = { const_cast<float*> (copy->getReadPointer (0)),
                               const_cast<float*> (copy->getReadPointer (juce::jmin (1, copy->getNumChannels() - 1))) };
        const std::shared_ptr<const View> view = std::make_shared<View> (copy, channels, frames);
        return { view, &view->firstFrames };
    }
}

class OfflineZTXStretch::StretchJob  : public juce::ThreadPoolJob
{
public:
    StretchJob (OfflineZTXStretch& o, juce::uint64 g, corvane::SharedAudioBuffer::Ptr a, double rate,
                ZTXStretcher::Settings s)
        : juce::ThreadPoolJob ("StretchJob"), owner (o), generation (g), audio (std::move (a)),
          sampleRate (rate), settings (s)
    {
    }

    JobStatus runJob() override
    {
        if (audio == nullptr)
        {
            owner.progress = 1.0f;
            owner.stretchCompleted();
            owner.stretchCompletedUIThread();
            return jobHasFinished;
        }

        // The copy's first second, then its first two, four and so on, go to the voices
        // as soon as they are made: most notes lie within them long before the whole copy
        // is done, and playing them from there costs far less than stretching them live.
        // Each is a view of the frames written so far, never a copy of them (a long loop's
        // head is tens of megabytes).
        auto headFrames = juce::jmax (1, (int) sampleRate);
        const auto written = [this, &headFrames] (const ZTXStretcher::Copy& copy, int frames)
        {
            if (frames < headFrames || frames >= copy->getNumSamples() || shouldExit())
                return;

            owner.publishHead (*this, firstFramesOf (copy, frames));
            headFrames = frames * 2;
        };

        ZTXStretcher driver (*audio, sampleRate, settings, &owner.progress);
        auto copy = driver.render ([this] { return shouldExit(); }, written);

        if (copy != nullptr && ! shouldExit())
            owner.publish (*this, std::move (copy));

        return jobHasFinished;
    }

    OfflineZTXStretch& owner;
    const juce::uint64 generation;
    const corvane::SharedAudioBuffer::Ptr audio;
    const double sampleRate;
    const ZTXStretcher::Settings settings;
};

//==============================================================================
OfflineZTXStretch::OfflineZTXStretch (corvane::Sample& l, int mode, int q)
    : loop (l), stretchMode (mode), quality (q)
{
    loop.addListener (this);
}

OfflineZTXStretch::~OfflineZTXStretch()
{
    cancelPendingUpdate();
    loop.removeListener (this);

    {
        const juce::ScopedLock sl (publishLock);
        ++generation;
    }

    // Asks a running render to stop and waits for it (it looks at the request between
    // blocks); never the pool's own timed wait, which kills a job that overruns it.
    if (pool != nullptr)
        pool->removeAllJobs (true, -1);

    pool.reset();
}

void OfflineZTXStretch::addListener (Listener* l)
{
    if (l != nullptr && ! listeners.contains (l))
        listeners.add (l);
}

void OfflineZTXStretch::removeListener (Listener* l)
{
    listeners.remove (l);
}

bool OfflineZTXStretch::isRendering() const
{
    return pool != nullptr && pool->getNumJobs() > 0;
}

void OfflineZTXStretch::startStretch()
{
    if (corvane::isMessageThread())
        startStretchNow();
    else
    {
        startRequested = true;
        startPoll.wake();
    }
}

bool OfflineZTXStretch::startIfRequested()
{
    if (! startRequested.exchange (false))
        return false;

    startStretchNow();
    return true;
}

void OfflineZTXStretch::startStretchNow()
{
    startRequested = false;
    auto audio = loop.unstretchedAudio.get();

    if (audio == nullptr && ready)
    {
        abandonRender();
        return;
    }

    if (audio == nullptr || ! ready)
        return;

    auto ratio = (loop.followProjectTempo && loop.projectBpm > 0.0 ? loop.loopBpm / loop.projectBpm : 1.0)
                 * loop.speedFactor;

    // A damaged tempo must not make an endless or empty copy.
    ratio = std::isfinite (ratio) ? juce::jlimit (minimumTimeRatio, maximumTimeRatio, ratio) : 1.0;

    ZTXStretcher::Settings settings;
    settings.mode = stretchMode;
    settings.quality = quality;
    settings.timeRatio = ratio;
    settings.pitchFactor = std::pow (2.0, loop.pitchSemitones / 12.0);
    settings.formantFactor = std::pow (2.0, loop.formantSemitones / 12.0);
    settings.preserveFormants = loop.preserveFormants ? 1.0 : 0.0;
    juce::uint64 thisRender;
    bool copyStands = false;

    {
        const juce::ScopedLock sl (publishLock);
        const auto copy = loop.stretchedAudio.getSnapshot();
        const bool sameMusic = copy.audio != nullptr && copy.timeRatio == ratio && publishedFrom == audio
                                 && publishedSettings.timeRatio == ratio
                                 && publishedSettings.pitchFactor == settings.pitchFactor
                                 && publishedSettings.formantFactor == settings.formantFactor
                                 && publishedSettings.preserveFormants == settings.preserveFormants;

        // The copy already is what this render would make (a session or preset brought back
        // the loop and the settings it was made for): rendering it again would only send
        // the next notes to the live stretcher while it runs.
        copyStands = sameMusic && publishedSettings.mode == settings.mode && publishedSettings.quality == settings.quality;

        // From here on no older render publishes or reports completion.
        thisRender = ++generation;
        head.reset();
        copyKept = sameMusic;
    }

    if (copyStands)
    {
        copyKept = false;

        if (pool != nullptr)
            pool->removeAllJobs (true, 0);

        progress = 1.0f;
        loop.timeRatio = ratio;

        // A render that was announced and is now dropped for the copy that stands: the
        // voices and views waiting for it go back to the copy.
        if (announced)
        {
            const juce::ScopedLock sl (publishLock);
            stretchCompleted();
            stretchCompletedUIThread();
        }

        return;
    }

    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (1);
    else
        pool->removeAllJobs (true, 0);

    progress = 0.0f;
    cancelPendingUpdate();

    announced = true;
    listeners.call ([this] (Listener& l) { l.stretchStarted (&loop, this); });
    copyKept = false;
    loop.timeRatio = ratio;

    // A copy at another ratio no longer matches the loop's timing: nothing may cut slices
    // from it until the new one lands. Notes that hold it play on.
    if (const auto copy = loop.stretchedAudio.getSnapshot(); copy.audio != nullptr && copy.timeRatio != ratio)
        loop.stretchedAudio.reset();

    pool->addJob (new StretchJob (*this, thisRender, std::move (audio), loop.sampleRate, settings), true);
}

void OfflineZTXStretch::publish (const StretchJob& job, corvane::SharedAudioBuffer::Ptr copy)
{
    // Held while the listeners hear of it, so that a new request on the message thread
    // (which switches the voices back to live stretching) comes after, never between.
    const juce::ScopedLock sl (publishLock);

    // A request made off the message thread waits for the poll: this render is already
    // older than the settings.
    if (job.generation != generation || startRequested || loop.unstretchedAudio.get() != job.audio)
        return;

    loop.stretchedAudio.set (std::move (copy), job.settings.timeRatio);
    head.reset();
    publishedFrom = job.audio;
    publishedSettings = job.settings;
    progress = 1.0f;
    stretchCompleted();
    stretchCompletedUIThread();
}

void OfflineZTXStretch::publishHead (const StretchJob& job, corvane::SharedAudioBuffer::Ptr firstFrames)
{
    const juce::ScopedLock sl (publishLock);

    if (job.generation == generation && ! startRequested && loop.unstretchedAudio.get() == job.audio)
        head.set (std::move (firstFrames), job.settings.timeRatio);
}

void OfflineZTXStretch::beforeSampleLoad (corvane::Sample*)
{
    ready = false;
    cancelPendingUpdate();

    {
        const juce::ScopedLock sl (publishLock);
        ++generation;
        head.reset();
    }

    if (pool != nullptr)
        pool->removeAllJobs (true, 0);
}

void OfflineZTXStretch::abandonRender()
{
    // The loop was emptied: a render of its old audio would publish nothing, and the
    // views would wait for it (its progress bar over an empty waveform) until it ended.
    {
        const juce::ScopedLock sl (publishLock);
        ++generation;
        head.reset();
    }

    if (pool != nullptr)
        pool->removeAllJobs (true, 0);

    cancelPendingUpdate();
    progress = 0.0f;

    if (std::exchange (announced, false))
        listeners.call ([this] (Listener& l) { l.stretchAbandoned (&loop, this); });
}

void OfflineZTXStretch::sampleFinishedLoading (corvane::Sample*)
{
    cancelPendingUpdate();
    ready = true;
    startStretch();
}

void OfflineZTXStretch::stretchCompleted()
{
    listeners.call ([this] (Listener& l) { l.stretchCompleted (&loop, this); });
}

void OfflineZTXStretch::stretchCompletedUIThread()
{
    triggerAsyncUpdate();
}

void OfflineZTXStretch::handleAsyncUpdate()
{
    announced = false;
    listeners.call ([this] (Listener& l) { l.stretchCompletedUIThread (&loop, this); });
}
