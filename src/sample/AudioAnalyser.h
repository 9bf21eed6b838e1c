#pragma once

#include "sample/OnsetDetector.h"
#include "sample/SharedAudioBuffer.h"

#include <juce_core/juce_core.h>
#include <memory>

namespace corvane { class Sample; struct FoundOnsets; }

/** The onset analysis of the loop: runs the onset detector over the loop's unstretched
    audio on its own one-thread pool ("Slicing Thread") and replaces the loop's slice points
    with the onsets found.

    Message thread: createOnsetDetectorAndFind. Pool thread: the analysis, which holds its
    own reference to the audio it reads, so a load replacing the loop's audio never frees it
    underneath. The points are replaced under the slice lock and the listeners hear
    slicesChanged on the message thread.

    Every request gets a job of its own: a new request asks the running analysis to stop
    (waiting at most 4 ms) and always runs after it, so the points end up those of the last
    request. An analysis of audio the loop no longer holds publishes nothing, nor does one
    overtaken by a newer request or a stop (a grid laid meanwhile stays).
*/
class AudioAnalyser
{
public:
    using DetectionSettings = OnsetDetector::Settings;

    AudioAnalyser();
    ~AudioAnalyser();

    /** Starts an analysis of the sample's current audio with these settings (the sample
        rate is taken from the sample). A sample without audio is not analysed. */
    void createOnsetDetectorAndFind (corvane::Sample* sample, DetectionSettings settings);

    /** Asks a running analysis to stop and drops queued ones, without waiting. Once this
        returns, none of them changes the points any more. */
    void stop();

    /** Takes the result of an analysis run elsewhere (by the load, beside its tempo
        estimate) as if it were a request that finished at once: running and queued
        analyses are stopped and never publish, and the points are replaced as an analysis
        of that audio would replace them, unless the sample holds other audio by now. */
    void takeResult (corvane::Sample& sample, const corvane::FoundOnsets& found);

    /** True while an analysis is queued or running. */
    bool isBusy() const;

private:
    class Job;

    /** Replaces the points with an analysis result unless a newer request or a stop came
        since the job was made. */
    void publish (const Job&, corvane::Sample&, juce::Array<double, juce::CriticalSection>& points);

    /** The points an analysis result gives a loop of `frames` at `sampleRate`: the onsets
        and the End point, or one slice over the loop when there were none. False when the
        analysis ended without a result (stopped, or no detector), so the points stay. */
    static bool pointsFor (const OnsetDetector::Result&, int frames, double sampleRate,
                           juce::Array<double, juce::CriticalSection>& points);

    std::unique_ptr<juce::ThreadPool> pool;
    juce::CriticalSection publishLock;     // never taken by the audio thread
    juce::uint64 generation = 0;

    JUCE_DECLARE_NON_COPYABLE (AudioAnalyser)
};
