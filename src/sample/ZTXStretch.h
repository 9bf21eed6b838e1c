#pragma once

#include "sample/TimeStretcher.h"
#include "sample/Ztx.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

/** The slice voice's real-time stretcher on the Ztx interface.

    The engine pulls its input from `source` (the voice's player) and its output is kept
    in a ring of 8192 frames. process() tops the ring up to the frames the block needs
    (and, in blocks that run no hop of their own, the run-ahead that setHopPhase asks for
    beyond them), in requests of at most the block size, so that each block costs about one
    block's worth of stretching (a stream's first block adds the engine's start, unless
    startAhead has spread it over the blocks before); each request is limited to the room
    left, so the ring never overruns. runHopAhead runs a hop beyond that in a block with
    room for it, so that the stream skips one in a busier block. retrieve() then hands the
    frames out; frames the ring does not hold (when the engine delivered nothing) come out
    as silence.

    The engine reads its input well ahead of the output it makes (its analysis window), so
    the source ends before its last frames come out. The adapter notes where on its output
    time line the source ended (the frames it played times the time ratio they were
    stretched at) and keeps feeding silence to flush the engine; framesUntilSourceEnd()
    says how far the output still is from that point.

    Making the engine (and warming it up) costs milliseconds, so the constructor makes
    none: prepareToPlay makes it at once, prepareLater leaves it to the next maintain
    call on a worker, which publishes it to the audio thread when it is ready. Until then
    process makes nothing and isReady() is false.

    Audio thread: process, startAhead, runHopAhead, retrieve, reset, getSamplesRequired,
    available, getInputTaken; none of them allocates or locks. Any thread: the setters,
    which store atomics read by the next process, and isReady. prepareToPlay,
    prepareLater, maintain and the constructor allocate and run off the audio path.
*/
class ZTXStretch  : public TimeStretcher::Instance
{
public:
    static constexpr int ringCapacity = 8192;

    ZTXStretch();
    ~ZTXStretch() override;

    void setSource (StretchAudioSource* newSource) noexcept   { source = newSource; }

    void setTimeRatio (double ratio) override;
    void setPitchSemitones (double semitones) override;
    void setFormantSemitones (double semitones) override;
    void preserveFormants (bool shouldPreserve) override;

    void prepareToPlay (int numChannels, int blockSize, double sampleRate) override;
    void process (float** channels, int start, int count) override;
    bool startAhead (int frames, int spreadFrames, int framesAhead, int skipOutput) override;
    int leadInFrames() override;
    double analysisHop() override;
    int analysisHopPeriod() override;
    double firstAnalysisFrame() override;
    void setLeadIn (const float* const* channels, int frames) override;
    void setHopPhase (double phase, double hop) override;
    std::int64_t hopsSoFar() const override         { return getHopsRun(); }
    double hopLength() const override               { return phaseHop; }
    double framesInHand() const override;
    bool runHopAhead() override;
    void leavePhaseToCaller() override              { phaseByCaller = true; }
    void retrieve (float** channels, int count) override;
    int getSamplesRequired (int count) override     { return count; }
    /** Frames ready in the ring. */
    int available() override                        { return ringFill(); }
    void reset() override;
    /** Makes the engine a prepareLater asked for, else the spare engine that the first
        note after a pitch change within a note moves to, so that it starts on time. */
    bool maintain() override;
    bool isMaintained() const override;
    void prepareLater (double sampleRate) override;
    bool isReady() const override                   { return handle.load (std::memory_order_acquire) != nullptr; }
    double framesUntilSourceEnd() const override;
    bool leavesSoundUnchanged() const override;

    /** The values the next process call sends to the engine. */
    double getTimeRatio() const noexcept            { return timeRatio.load(); }
    double getPitchFactor() const noexcept          { return pitchFactor.load(); }
    double getFormantFactor() const noexcept        { return formantFactor.load(); }
    double getPreserveFormants() const noexcept     { return preserve.load(); }
    double getHandleSampleRate() const noexcept     { return handleRate; }
    bool hasHandle() const noexcept                 { return isReady(); }
    double pitchFactorInUse() const override        { return pitchFactor.load(); }
    double timeRatioInUse() const override          { return timeRatio.load(); }
    /** Frames the engine has taken from the source so far; audio thread. */
    juce::int64 getInputTaken() const noexcept      { return inputTaken; }
    /** Frames the engine has been given so far, start pads included: its work, the same on
        every machine (see ZtxFramesFed); audio thread. */
    juce::int64 getFramesFed() const noexcept       { return juce::jmax (0LL, ZtxFramesFed (handle.load())); }
    /** Hops the engine has run so far (see ZtxHopsRun); audio thread. */
    juce::int64 getHopsRun() const noexcept         { return juce::jmax (0LL, ZtxHopsRun (handle.load())); }
    /** The engine's work so far counted in hops: its hops, and the input it resampled
        before stretching at a hop for every ztxHopCostInFrames frames. The same on every
        machine; audio thread. */
    double getWorkDone() const noexcept
    {
        const auto h = handle.load();
        return (double) getHopsRun() + (double) juce::jmax (0LL, ZtxResampledFramesFed (h)) / (double) ztxHopCostInFrames;
    }

private:
    static long provide (float** channels, long frames, void* user);
    void sendSettings (ZtxHandle);
    /** What `query` reads of the engine with the current settings sent; `none` without one. */
    template <typename Result, typename Query>
    Result askEngine (Result none, Query&& query)
    {
        const auto h = handle.load (std::memory_order_acquire);

        if (h == nullptr)
            return none;

        sendSettings (h);
        return query (h);
    }
    int ringFill() const noexcept;
    /** Tops the ring up towards `target` frames (at least `needed`, and beyond that only
        while no hop has run since `hopsBefore`), in requests of at most `chunkLimit`;
        false when the engine delivered nothing more. */
    bool fillRing (ZtxHandle, int target, int needed, int chunkLimit, long long hopsBefore);

    StretchAudioSource* source = nullptr;
    int lastStart = 0;
    // Written under handleLock off the audio thread (never while process runs, or from
    // null to a new engine by maintain); the audio thread only reads it.
    std::atomic<ZtxHandle> handle { nullptr };
    juce::CriticalSection handleLock;   // the preparations against maintain and isMaintained, never the audio thread
    double wantedRate = 0.0;            // the rate maintain makes an engine for; 0 for none

    std::atomic<double> timeRatio { 1.0 }, pitchFactor { 1.0 }, formantFactor { 1.0 }, preserve { 0.0 };

    juce::AudioBuffer<float> scratch;
    juce::AudioBuffer<float> ring;
    int writeIndex = 0, readIndex = 0;
    int runAhead = 0;                   // output frames made beyond each block, at most
    double wantedPhase = 0.0, phaseHop = 0.0;   // see setHopPhase; no hop for none
    int steadyHops = 0;                 // blocks of the stream's process calls that ran a hop
    bool phaseByCaller = false;         // see leavePhaseToCaller
    bool atPhase = false;               // the stream's hops have reached their phase
    bool phaseJustFound = false;        // the last process call set the run-ahead
    // The most output frames runHopAhead makes beyond the run-ahead, in hops.
    static constexpr double hopsInHand = 2.0;
    double handleRate = 0.0;

    // The output time line of the current note, on the audio thread.
    double ratioInUse = 1.0;            // the time ratio of the running process call
    double sourceEndsAt = 0.0;          // output frames made from what the source played
    bool sourceEnded = false;
    bool starting = false;              // startAhead has begun this stream
    juce::int64 framesDelivered = 0;    // output frames retrieved from the ring
    juce::int64 inputTaken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZTXStretch)
};
