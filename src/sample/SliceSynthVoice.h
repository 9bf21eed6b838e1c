#pragma once

#include "corvane_lib/BPMAndTimeSignature.h"
#include "corvane_lib/PluginState.h"
#include "corvane_lib/dsp/ADSR.h"
#include "corvane_lib/dsp/LinearRamp.h"
#include "sample/OfflineZTXStretch.h"
#include "sample/Sample.h"
#include "sample/StretchAudioSource.h"
#include "sample/TimeStretcher.h"
#include "sample/ZellMPESynthesiser.h"

#include <atomic>

/** Walks through one slice of the loop frame by frame: the slice's loop and reverse
    settings, the play-to-end run through the following slices, the gate that silences
    the end of every sub-slice, and the slice fades. It feeds its voice directly or
    through the voice's real-time stretcher, which pulls from it as a StretchAudioSource.

    Positions are frames of the source it reads: the loop's unstretched audio (read rate
    1) or its stretched copy (read rate = the ratio that copy was rendered at). A note
    holds the copy it started with, so a newer copy or a withdrawn one never changes
    what a sounding note reads; switched to the unstretched audio (a new copy is on its
    way) it goes on from the same place in the music. Every read is checked
    against the buffer actually held, so a slice point past the end, a copy shorter than
    its ratio suggests or a switch of source in the middle of a note reads silence, never
    outside the audio.

    Threads: startNote, stop and fillBuffer on the audio thread, where the voice also
    switches `readUnstretched`. The settings (overrides, fades, gate) and `outputEnabled`
    are atomics that parameter callbacks and the views write from their own threads.
*/
class SlicerPlayer  : public StretchAudioSource,
                      public corvane::Sample::Listener
{
public:
    explicit SlicerPlayer (corvane::Sample& loop);

    /** Returns the frames that belong to the note: fewer than count once it has ended. */
    int fillBuffer (float* const* channels, int start, int count) override;

    /** Sets the player up for a note that reads `copyToRead`, or the unstretched audio when
        it holds none. False (and finished) when the note has no slice. */
    bool startNote (int noteNumber, corvane::SharedAudioBuffer::Snapshot copyToRead);
    /** Writes the `count` frames of its source just before the note's place, read on at
        its increment: the music the note lies in. Silence before the source's start and
        for a note playing backwards or not playing. */
    void readBefore (float* const* channels, int count) const noexcept;
    /** Before the note's first frame is read: from now on the note's frames carry no slice
        fade-in, which the caller gives the note's stretched output instead (fadeInGain), as
        the stretched copy's note has it: a stretcher fed the faded frames smeared the fade
        into the note's first hit. False, and nothing changed, for a note that loops, plays
        backwards or reads a copy. */
    bool leaveFadeInToStretcher() noexcept;
    /** The slice fade-in's gain after `framesRead` frames of the note. */
    float fadeInGain (double framesRead) const noexcept;
    /** Where the note reads next, in frames of the unstretched audio, when it reads that
        audio forwards (also when it has just been switched over from the copy); -1 otherwise. */
    double unstretchedReadPosition() const noexcept;
    /** Source frames read per frame played. */
    double getIncrement() const noexcept            { return increment; }
    /** True when the note started reads a copy that holds every frame it may play. */
    bool holdsTheNote() const noexcept;
    /** Ends the note at once. */
    void stop() noexcept;
    void setSampleRate (double deviceRate) noexcept;

    bool isFinished() const noexcept                { return finished; }
    bool hasStarted() const noexcept                { return started; }
    const corvane::SliceData& getSliceData() const noexcept { return slice; }

    // The loop tells every listener; the player keeps nothing from it.
    void sampleFinishedLoading (corvane::Sample*) override {}
    void slicesChanged (corvane::Sample*) override {}
    void startNoteChanged (corvane::Sample*, int) override {}
    void sliceSelected (corvane::Sample*) override {}

    //==============================================================================
    std::atomic<bool> loopOverride { false }, reverseOverride { false }, playToEnd { false };
    std::atomic<float> gateAmount { 0.0f };
    std::atomic<float> fadeInFraction { 0.0f }, fadeOutFraction { 0.0f };
    /** True: read the unstretched audio; false: the stretched copy. */
    std::atomic<bool> readUnstretched { true };
    /** Cleared by the sequencer panel's mute: the note runs on silently. */
    std::atomic<bool> outputEnabled { true };

    /** The shortest fade-out, so that no slice ends with a click. */
    static constexpr double minimumFadeOutFrames = 256.0;

private:
    double pointFrame (int index) const;       // round (read rate × point × sampleRate)
    float subSliceLength (int index) const;     // L(k), frames of the source at the read rate
    double point (int index) const              { return loop.getSlicePoint (index); }
    void advanceGate (juce::int64 i0, float gate);
    /** The note switches from the copy to the unstretched audio (a new copy is on its way). */
    void moveToUnstretched() noexcept;
    /** Playing forwards, the first frame at which advanceGate can change anything. */
    double nextGateFrame (float gate) const noexcept;

    corvane::Sample& loop;
    corvane::SharedAudioBuffer::Ptr copy;       // the stretched copy this note reads

    corvane::LinearRamp gateFade;
    float readRate = 1.0f;
    double inverseReadRate = 1.0;
    float envelopeLevel = 0.0f;
    bool fadeInLeftToStretcher = false;
    double fadeInLength = 0.0, fadeInStep = 1.0, fadeOutLength = minimumFadeOutFrames, fadeOutStep = 1.0 / minimumFadeOutFrames;

    corvane::SliceData slice;
    int relativeSlice = 0, baseIndex = 0, subSliceOffset = 0;
    bool loopOn = false, reverseOn = false;
    bool finished = true, started = false;

    double deviceRate = 44100.0;
    double sourceRate = 44100.0;
    double increment = 1.0;
    double position = 1e10;
    juce::int64 startFrame = 0, endFrame = 0, playLength = 0;
    double firstFrame = 0.0, lastFrame = 0.0;
    double currentSubSliceLength = 0.0;
    juce::int64 nextBoundary = 0;

    JUCE_DECLARE_NON_COPYABLE (SlicerPlayer)
};

//==============================================================================
/** The live stretcher's source while a note goes over to its stretcher, at the note's
    start or while it sounds.

    A stretcher's start costs several blocks' worth of work (it reads a whole analysis
    window before its first frame), too much for one short block. So the hand-over takes
    the next frames from the player once, and the voice plays the first of them directly
    (the lead) while the stretcher does its start a share per block. The lead reads them
    at the note's stretched rate (one source frame per time ratio of output), so every
    hit in it sounds when the stretched note sounds it and the lead ends at the very place
    in the music where the stretcher takes over; only its pitch is the plain read's. That
    place is one of the copy's analysis frames. The stretcher's stream begins a few hops
    before it, on the copy's grid, its start pad being the music before (the lead-in, as
    the copy's stream has it); its output up to that place, its fade-in with it, is
    dropped, and the rest is faded in over the direct frames that sound the same moment of
    the music: nothing sounds twice, nothing is skipped, and from there on the note sounds
    as the copy's does. A note that ends within the frames taken is played directly to its
    end, at its whole stretched length, and needs no stretcher. Otherwise it passes the
    player on from where the stretcher reads.

    Audio thread only; no allocation after construction.
*/
class StretcherHandover  : public StretchAudioSource
{
public:
    /** Output frames over which the stretcher's sound takes over from the direct one. */
    static constexpr int crossfadeFrames = 256;
    /** Output frames of a stream's fade-in from its start that are dropped before the
        crossfade: the stream begins at least this much (a whole number of analysis hops)
        before it. */
    static constexpr int streamRampFrames = 512;
    /** The most frames a hand-over takes from the player. */
    static constexpr int capacity = 32768;
    /** The most frames of music before its stream a stretcher is given. */
    static constexpr int leadInCapacity = 8192;

    explicit StretcherHandover (SlicerPlayer& p) : player (p)   { tail.clear(); before.clear(); leadInBuffer.clear(); }

    /** Takes the frames the voice plays directly from the player: a lead of `leadFrames`
        output frames, then the crossfade, read at `timeRatio` output frames per source
        frame. `inPhase`: the direct frames sound at the stretcher's pitch (the two add
        up like one sound in the crossfade, else like two). A lead too long for what can
        be taken is shortened.

        With `analysisHop` above 0 (the stretcher's, see TimeStretcher::Instance) and the
        note reading the unstretched audio forwards, the stretcher's stream begins so that
        its first analysis frame (`firstAnalysisFrame` after its first source frame) lies a
        whole number of analysis hops after the loop's first frame, and the lead grows to
        end on a hop too: the stretched copy's stream, whose first analysis frame is the
        loop's first frame, analyses the very same stretches of the loop, so a hit within
        the note is smeared as the copy smears it and sounds at the copy's moment, once. The
        stream begins a multiple of `hopPeriod` hops after the loop's first frame (see
        TimeStretcher::Instance::analysisHopPeriod) where that takes at most one hop more
        and the music held before the note reaches that far: its output hops are then the
        copy's. */
    void begin (int leadFrames, double timeRatio, bool inPhase, int leadInFrames, double analysisHop, double firstAnalysisFrame,
                int hopPeriod);
    /** For a stretcher that starts whole at once (an export's): no direct frames; the
        stream begins on the copy's analysis grid `historyFrames` or more of the loop before
        the note, on a multiple of `hopPeriod` hops (see begin), as far as the music held
        before it allows, and drops its output up to the note's first frame, so that from
        that frame on it sounds as the copy's stream, which has run through the same music. False, and nothing taken, where the note does not
        read the unstretched audio forwards: its stream then starts at the note. */
    bool beginAtOnce (double timeRatio, int leadInFrames, double analysisHop, double firstAnalysisFrame, int hopPeriod,
                      double historyFrames);
    /** Forgets any hand-over (a new note). */
    void clear() noexcept;

    /** Output frames still to be played directly before the stretcher's output. */
    int leadLeft() const noexcept                               { return juce::jmax (0, lead - played); }
    /** The lead's length in output frames, over which the stretcher's start is spread. */
    int leadLength() const noexcept                             { return lead; }
    /** True when the note ends within the frames taken: it is played directly to its
        end and its stretcher never starts. */
    bool playsDirectly() const noexcept                         { return direct; }
    /** The music just before where the stretcher's stream begins, for it to start
        within (see TimeStretcher::Instance::setLeadIn); leadInLength() frames. */
    const float* const* leadIn() const noexcept                 { return leadInChannels; }
    int leadInLength() const noexcept                           { return leadInFrames; }
    /** The stream's first output frames, made before the crossfade, that the stretcher
        drops (see TimeStretcher::Instance::startAhead). */
    int dropsOutput() const noexcept                            { return skipOutput; }
    /** The note's source frames per output frame: 1 / the time ratio taken at begin. */
    double sourceFramesPerOutputFrame() const noexcept          { return step; }
    /** Writes the next `count` (at most leadLeft()) directly played frames. */
    void playLead (float* const* channels, int count) noexcept;
    /** Mixes the direct frames under the stretcher's first output in `channels`. */
    void crossfade (float* const* channels, int count) noexcept;
    /** True while frames taken from the player are still to be heard directly. */
    bool hasDirectFrames() const noexcept;

    int fillBuffer (float* const* channels, int start, int count) override;

private:
    /** The hops to add before `firstHop` (a hop of the copy's grid, counted from the loop's
        first frame) for a stream to begin on a multiple of `hopPeriod` (see
        TimeStretcher::Instance::analysisHopPeriod). */
    static double hopsToPeriod (double firstHop, int hopPeriod) noexcept;
    float directSample (int channel, double tailPosition) const noexcept;
    /** Reads the music before the note as far back as a stream beginning `streamFrom`
        frames after the note's first frame taken and its lead-in reach; before any frame
        is taken. */
    void takeMusicBefore (int leadInWanted, int streamFrom) noexcept;
    /** Copies the lead-in: the music just before where the stream begins (`served`). */
    void fillLeadIn() noexcept;
    /** Frame k of the stream's source, counted from the note's first frame taken (below 0:
        the music before it). */
    float streamSample (int channel, int k) const noexcept;

    SlicerPlayer& player;
    juce::AudioBuffer<float> tail { 2, capacity };
    juce::AudioBuffer<float> before { 2, leadInCapacity }, leadInBuffer { 2, leadInCapacity };
    const float* leadInChannels[2] { leadInBuffer.getReadPointer (0), leadInBuffer.getReadPointer (1) };
    int leadInFrames = 0;
    int beforeFrames = 0;               // frames of music before the note held in `before`
    int skipOutput = 0;                 // output the stream makes before the crossfade, dropped
    int tailFrames = 0;                 // frames taken that belong to the note
    int requested = 0;                  // frames asked of the player
    int served = 0;                     // tail frames already handed to the stretcher (below 0: from `before`)
    int lead = 0, fadeLength = 0;       // output frames played directly, then crossfaded
    int played = 0;                     // output frames of the lead and crossfade written
    double step = 1.0;                  // tail frames per output frame: 1 / time ratio
    bool direct = false, equalGain = false;

    JUCE_DECLARE_NON_COPYABLE (StretcherHandover)
};

//==============================================================================
/** One voice of the slice synthesiser: plays the slice its note stands for, shaped by
    the slice fades, the gate and the amplitude envelope, scaled by velocity and gain,
    into the synthesiser's output or one of the buses FX1 to FX3.

    It reads the loop's stretched copy while that copy is complete, or the unstretched
    audio through its own real-time stretcher while the copy is being made (and for a
    slice with a pitch of its own, which runs the copy through the stretcher).

    Each voice binds its own callbacks to the slice settings in the state, so every
    voice holds a private copy of every setting.

    Threads:
    - audio thread: noteStarted, noteStopped, renderNextBlock, setCurrentSampleRate
      (called by the synthesiser under its voice lock);
    - any thread: the parameter callbacks, which store into atomics and call the
      real-time stretcher's setters (atomics too) and the offline stretcher's
      startStretch;
    - message thread: beforeSampleLoad, sampleFinishedLoading, BPMOrTimeSigChanged;
      stretchStarted on the thread that starts a stretch, stretchCompleted on the
      stretch worker.
*/
class SliceSynthVoice  : public corvane::ZellMPESynthesiserVoice,
                         public corvane::Sample::Listener,
                         public OfflineZTXStretch::Listener,
                         public corvane::BPMAndTimeSignature::Listener,
                         private StretchStarts::Stream
{
public:
    SliceSynthVoice (corvane::PluginState& state, corvane::Sample& loop,
                     juce::AudioBuffer<float>& fx1, juce::AudioBuffer<float>& fx2,
                     juce::AudioBuffer<float>& fx3, OfflineZTXStretch& offlineStretch);
    ~SliceSynthVoice() override;

    void noteStarted() override;
    void noteStopped (bool allowTailOff) override;
    void notePressureChanged() override {}
    void notePitchbendChanged() override {}
    void noteTimbreChanged() override {}
    void noteKeyStateChanged() override {}
    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    void renderNextBlock (juce::AudioBuffer<double>&, int, int) override {}
    void setCurrentSampleRate (double newRate) override;
    /** Off the audio thread: see TimeStretcher::Instance::maintain. With the stretcher
        left to a worker (below), its engine is made only once there is a loop to play:
        without one no note sounds, so none ever needs it. */
    bool maintainStretcher();
    bool stretcherIsMaintained() const;
    /** From now on a new sample rate only asks for the live stretcher's engine; a worker
        calling maintainStretcher makes it before a note needs it (the processor's
        upkeep). Until it is ready, notes read the loop directly. Before the rate is set. */
    void leaveStretcherToWorker() noexcept  { stretcherLeftToWorker = true; }
    /** The synthesiser's spacing of the voices' stretcher starts (see StretchStarts);
        without it a held note goes over to its stretcher at once. From then on the live
        stretcher's hops are shared out among the voices (StretchStarts::runHopsAhead).
        Once, before rendering. */
    void shareStretchStarts (StretchStarts& shared) noexcept;

    // OfflineZTXStretch::Listener
    void stretchStarted (corvane::Sample*, OfflineZTXStretch*) override;
    void stretchCompleted (corvane::Sample*, OfflineZTXStretch*) override;

    // corvane::Sample::Listener
    void beforeSampleLoad (corvane::Sample*) override;
    void sampleFinishedLoading (corvane::Sample*) override;

    // corvane::BPMAndTimeSignature::Listener
    void BPMOrTimeSigChanged (double bpm, int numerator, int denominator) override;

    /** An export renders: a stretch completing now leaves the voice on live stretching. */
    void beginOfflineRender() noexcept;
    /** The export is over: the voice reads the copy again unless a new one is on its way. */
    void endOfflineRender() noexcept;

    /** The output frames a note plays directly while its live stretcher starts (the lead
        of StretcherHandover): in time with the stretched note, at the plain read's pitch. */
    static int handoverLeadFrames (double sampleRate) noexcept;

    SlicerPlayer& getPlayer() noexcept                      { return player; }
    TimeStretcher& getTimeStretcher() noexcept              { return stretcher; }
    int getOutputBus() const noexcept                       { return outputBus.load(); }
    float getOutputGain() const noexcept                    { return outputGain.load(); }
    double getTimeRatio() const noexcept                    { return followRatio.load() * speedRatio.load(); }
    int getNoteNumber() const noexcept                      { return noteNumber; }
    const corvane::ADSR& getEnvelope() const noexcept       { return envelope; }

    //==============================================================================
    std::atomic<bool> stretchPending { false };
    std::atomic<bool> offlineRender { false };
    std::atomic<bool> useRealtimeStretch { true };

    static constexpr int voiceBufferSize = 8192;
    /** Longest stretch rendered in one pass; longer requests are rendered in pieces. */
    static constexpr int maxRenderChunk = 4096;
    /** How far back within the loop (frames at 48 kHz) an export's stream begins before its
        note, so that its smear of the note's hits is the copy's: over ratios 0.5-2 and
        pitches -12..+12 the note sounded as the copy's in 56 of 70 settings from this far
        back, 53-54 from 2,000-4,000 frames, 34 with the stream begun at the note. */
    static constexpr double exportStreamHistory = 6000.0;
    /** Below this level a releasing note is over (about −96 dB). */
    static constexpr float silenceLevel = 1.5848932e-5f;
    static constexpr double speedRatios[3] = { 2.0, 1.0, 0.5 };

private:
    void bindParameters();
    void applyEnvelopeSettings() noexcept;
    double computeFollowRatio (double bpm) const noexcept;
    juce::AudioBuffer<float>& targetFor (juce::AudioBuffer<float>& output) const noexcept;
    void stopNow() noexcept;
    /** Sets the live stretcher for the unstretched audio: tempo, speed, global and slice pitch. */
    void applyLiveStretch() noexcept;
    /** Gives the note's stretched output in `channels` the slice's fade-in, where the
        player left it to the stretcher (see SlicerPlayer::leaveFadeInToStretcher). */
    void fadeInStretchedStart (float* const* channels, int count) noexcept;
    /** Fades the live stretcher's output in the voice buffer out by the source's end. */
    void fadeOutStretchedEnd (int offset, int numFrames, double framesUntilEnd) noexcept;
    /** Starts the hand-over to the live stretcher: directly played frames first while the
        stretcher starts, unless an export renders (it starts at once there). The lead is
        as many times the usual as `startsTogether` (see StretchStarts). */
    void beginHandover (int startsTogether) noexcept;
    /** Renders `count` frames of the note through the live stretcher into `channels`. */
    void renderStretched (float* const* channels, int count) noexcept;

    // StretchStarts::Stream: the live stretcher while the note plays through it.
    double hopsPerFrame() const noexcept override;
    bool isStarting() const noexcept override;
    std::int64_t hopsSoFar() const noexcept override;
    double framesInHand() const noexcept override;
    bool runHopAhead() noexcept override;

    corvane::PluginState& state;
    corvane::Sample& loop;
    juce::AudioBuffer<float>& fx1;
    juce::AudioBuffer<float>& fx2;
    juce::AudioBuffer<float>& fx3;
    OfflineZTXStretch& offlineStretch;
    corvane::BPMAndTimeSignature& tempo;

    std::atomic<int> outputBus { 0 };
    std::atomic<bool> followTempo { false };
    std::atomic<double> globalPitch { 0.0 }, formantShift { 0.0 };
    std::atomic<double> followRatio { 1.0 }, speedRatio { 1.0 };
    std::atomic<double> slicePitch { 0.0 };     // the own pitch of the slice last started

    TimeStretcher stretcher;
    bool stretcherLeftToWorker = false;
    StretchStarts* starts = nullptr;
    // Set when a new copy is on its way: the note reading the old one goes over to the
    // unstretched audio when its stretcher's turn to start comes (audio thread).
    std::atomic<bool> copyWithdrawn { false };
    juce::AudioBuffer<float> voiceBuffer { 2, voiceBufferSize };

    std::atomic<float> outputGain { 1.0f };
    corvane::ADSR envelope;
    std::atomic<float> attackSeconds { 0.001f }, releaseSeconds { 0.01f };
    std::atomic<bool> envelopeChanged { true };

    int noteNumber = -1;
    bool stretcherStarted = true;       // the live stretcher's start has been done
    int startSpread = 0;                // the lead's last frames the live stretcher's start is spread over
    bool fadeInOnOutput = false;        // the note's slice fade-in is still to be given to its output
    juce::int64 framesFadedIn = 0;      // output frames of the note through fadeInStretchedStart
    SlicerPlayer player;
    StretcherHandover handover { player };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliceSynthVoice)
};
