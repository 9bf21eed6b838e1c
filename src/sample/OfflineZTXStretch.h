#pragma once

#include "sample/Sample.h"
#include "sample/ZTXStretcher.h"

#include "corvane_lib/WakeablePoll.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <memory>

/** Renders the loop's stretched copy in the background: the whole loop time-stretched to
    the project tempo and speed, pitch- and formant-shifted. The slice voices read the
    copy once it is complete, which costs far less than stretching every note live.

    Each startStretch() drops queued renders, asks a running one to stop (without waiting)
    and queues a new "StretchJob" on the object's one-thread pool, with a snapshot of the
    loop's settings and its own reference to the loop's audio. Only the newest render
    publishes: a render overtaken by a newer request (also one still waiting for the
    message thread) or by a new loop starting to load hands nothing to the loop. The copy
    is published with the time ratio it was rendered at; a render at another ratio
    withdraws the old copy when it starts.

    Threads:
    - message thread: construction, startStretch (called from elsewhere it is only flagged,
      and a poll woken by the flag starts it on the message thread: nothing the audio
      thread calls allocates, locks or waits), the loop's listener calls, stretchStarted and
      stretchCompletedUIThread for the listeners;
    - the worker: the render, stretchCompleted for the listeners (right after the copy has
      been handed to the loop);
    - any thread: getProgress, the mode and quality setters.
*/
class OfflineZTXStretch  : public corvane::Sample::Listener,
                           public ZTXStretcherCallback,
                           private juce::AsyncUpdater
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void stretchCompleted (corvane::Sample*, OfflineZTXStretch*) {}
        virtual void stretchCompletedUIThread (corvane::Sample*, OfflineZTXStretch*) {}
        virtual void stretchStarted (corvane::Sample*, OfflineZTXStretch*) {}
        /** A render that was started will hand over no copy: the loop it stretched was
            emptied ("Init"). Message thread. */
        virtual void stretchAbandoned (corvane::Sample*, OfflineZTXStretch*) {}
    };

    /** Registers itself with the loop's listeners; mode 201-203 ("Vocal/Mono", "Drums",
        "Melodic"), quality 301-303 ("Good (Fast)", "Better (Slower)", "Best (Slow)"). */
    explicit OfflineZTXStretch (corvane::Sample& loop, int stretchMode = ztxModeMelodic, int quality = ztxQualityGood);
    ~OfflineZTXStretch() override;

    /** (Re)starts the render when the loop holds audio and has finished loading. */
    void startStretch();

    /** True while a start asked for from another thread is on its way to the message
        thread; never while none was asked for. */
    bool isStartRequestPolled() const       { return startPoll.isRunning(); }

    void setStretchMode (int mode) noexcept         { stretchMode = mode; }
    int getStretchMode() const noexcept             { return stretchMode; }
    void setQuality (int q) noexcept                { quality = q; }
    int getQuality() const noexcept                 { return quality; }

    /** True while the render being started makes the music the loop's copy already holds
        (the same audio, ratio, pitch and formants; only the stretch mode or quality
        differ): the copy stays until the new one replaces it, and the voices go on reading
        it. Valid during the stretchStarted calls; message thread. */
    bool keepsCopy() const noexcept                 { return copyKept; }

    /** While a render runs, the first seconds of the copy it makes, growing as it goes
        (with the ratio it is rendered at); none once the copy is complete or when no
        render runs. The slice voices play notes that lie within it from it rather than
        stretch them live. Any thread, the audio thread too. */
    corvane::SharedAudioBuffer::Snapshot getHead() const noexcept    { return head.getSnapshot(); }

    /** 0 to 1 while a render runs; 1 once the copy is complete. */
    float getProgress() const noexcept              { return progress.load(); }

    /** True while a render is queued or running. */
    bool isRendering() const;

    /** Adds the listener unless it is null or already there. */
    void addListener (Listener*);
    void removeListener (Listener*);

    // corvane::Sample::Listener
    void beforeSampleLoad (corvane::Sample*) override;
    void sampleFinishedLoading (corvane::Sample*) override;

    // ZTXStretcherCallback
    void stretchCompleted() override;
    void stretchCompletedUIThread() override;

    /** Longest and shortest time ratio rendered; beyond them the ratio is clamped. */
    static constexpr double minimumTimeRatio = 1.0 / 16.0;
    static constexpr double maximumTimeRatio = 16.0;

private:
    class StretchJob;

    void startStretchNow();
    /** Stops the render of an emptied loop and tells the listeners it ends without a copy. */
    void abandonRender();
    /** Hands a finished copy to the loop and tells the listeners, unless the render is
        stale. Worker thread. */
    void publish (const StretchJob&, corvane::SharedAudioBuffer::Ptr copy);
    /** Hands the first frames of a running render to the voices, unless it is stale. */
    void publishHead (const StretchJob&, corvane::SharedAudioBuffer::Ptr firstFrames);
    void handleAsyncUpdate() override;
    bool startIfRequested();

    corvane::Sample& loop;
    std::atomic<bool> ready { false };
    std::atomic<bool> startRequested { false };
    std::atomic<int> stretchMode, quality;
    std::atomic<float> progress { 0.0f };

    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    std::unique_ptr<juce::ThreadPool> pool;

    juce::CriticalSection publishLock;      // the worker's publish against a new request
    juce::uint64 generation = 0;
    bool announced = false;     // listeners heard stretchStarted and no end yet (message thread)
    // What the loop's copy was made from (under publishLock): the audio and the settings.
    // Holding the audio keeps its address from being reused by a new loop's.
    corvane::SharedAudioBuffer::Ptr publishedFrom;
    ZTXStretcher::Settings publishedSettings;
    bool copyKept = false;
    corvane::SharedAudioBuffer head;

    corvane::WakeablePoll startPoll { 20, [this] { return startIfRequested(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineZTXStretch)
};
