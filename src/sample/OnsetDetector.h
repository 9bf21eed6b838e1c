#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <functional>

/** Finds the note onsets of a piece of audio with aubio's onset detector: the slice points
    of the onset slice modes.

    Any thread; it allocates and takes as long as the audio is long, so it runs on the
    slicing worker.
*/
class OnsetDetector
{
public:
    /** How to detect: aubio's method name, peak-picking threshold, window and hop in
        samples, and the sample rate. The unit text is carried along and not read. */
    struct Settings
    {
        juce::String method { "complex" };
        float threshold = 0.06f;
        int bufferSize = 256;
        int hopSize = 128;
        int sampleRate = 44100;
        juce::String unit { "midi" };
    };

    enum class Outcome
    {
        noDetector,  /**< aubio refused the method name, the sizes or the rate */
        stopped,     /**< asked to stop before the end */
        noOnsets,    /**< ran to the end and found nothing */
        found        /**< ran to the end; the points hold the onsets and the End point */
    };

    struct Result
    {
        Outcome outcome = Outcome::noDetector;
        /** Seconds: each onset, then (frames - 1) / rate. Never more points than
            maxPoints. */
        juce::Array<double> points;
    };

    /** True when two settings make the same analysis (the unit text is not read). */
    static bool sameAnalysis (const Settings& a, const Settings& b) noexcept
    {
        return a.method == b.method && a.threshold == b.threshold && a.bufferSize == b.bufferSize
            && a.hopSize == b.hopSize && a.sampleRate == b.sampleRate;
    }

    /** A loop holds 128 slice records; more points than slices can use are not made. */
    static constexpr int maxPoints = 129;

    /** The log compression the program uses for each method; 0 keeps aubio's own. */
    static float compressionFor (const juce::String& method);

    /** Runs the detector over all of `audio` (channels mixed as their sum scaled by
        2 / channels), checking `shouldStop` once per hop. `sampleRate` is the audio's rate;
        its integer part is the detector's. */
    static Result find (const juce::AudioBuffer<float>& audio, const Settings& settings,
                        const std::function<bool()>& shouldStop = {});
};
