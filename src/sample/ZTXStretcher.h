#pragma once

#include "sample/Ztx.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <functional>
#include <memory>

/** Told by the offline render when the loop's stretched copy is complete. */
class ZTXStretcherCallback
{
public:
    virtual ~ZTXStretcherCallback() = default;
    /** On the render's worker thread, as soon as the copy has been handed to the loop. */
    virtual void stretchCompleted() = 0;
    /** On the worker too; the receiver passes it on to the message thread. */
    virtual void stretchCompletedUIThread() = 0;
};

/** Renders one stretched copy of a loop through the Ztx interface: feeds the whole loop
    from its first frame and collects the output in 512-frame requests.

    One render per object, on the worker that calls render(); it allocates the copy. The
    copy is shared from the start, so that whoever is told of the frames written so far can
    hold on to them (and read them on any thread) while the render goes on writing the
    frames after them, and after a render that stops: a written frame is never written again.
*/
class ZTXStretcher
{
public:
    struct Settings
    {
        int mode = ztxModeMelodic;
        int quality = ztxQualityGood;
        double timeRatio = 1.0;
        double pitchFactor = 1.0;
        double formantFactor = 1.0;
        double preserveFormants = 0.0;
    };

    static constexpr int requestFrames = 512;

    /** `progress` (may be null) rises from 0 to 1 as the copy fills. */
    ZTXStretcher (const juce::AudioBuffer<float>& input, double sampleRate, Settings, std::atomic<float>* progress);

    using Copy = std::shared_ptr<const juce::AudioBuffer<float>>;

    /** Told after each request: the copy so far and how many of its frames are written. */
    using Written = std::function<void (const Copy& copy, int framesWritten)>;

    /** The copy: floor(input frames x time ratio) + 1 frames, cleared wherever the engine
        gave nothing. None when the engine refused to start or shouldStop said so between
        two requests. */
    Copy render (const std::function<bool()>& shouldStop, const Written& written = {});

private:
    static long provide (float** channels, long frames, void* user);

    const juce::AudioBuffer<float>& input;
    const double sampleRate;
    const Settings settings;
    std::atomic<float>* progress;
    juce::int64 readPosition = 0;
};
