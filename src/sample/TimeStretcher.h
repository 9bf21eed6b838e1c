#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

class StretchAudioSource;

/** Spaces out the starts of the live stretchers of one synthesiser's voices.

    A stretcher's start costs several blocks' worth of work (the engine reads a whole
    analysis window before its first frame). Each voice spreads it over the frames it
    plays directly meanwhile (its lead), but starts running side by side still add up in
    each block. So a new note starts its stretcher at once with a lead as many times the
    usual as there are starts within the spacing, this one included: eight notes struck
    together spread their starts over one to eight leads (each over the last part of its
    own, so that the first runs alone at first). A held note that goes over to
    its stretcher (its copy was withdrawn) waits until no other start lies closer than
    `spacing` frames back, playing on from the copy it holds meanwhile.

    It also shares each block's hops out among the running streams (runHopsAhead).

    Audio thread only: the synthesiser advances it after each stretch it renders, and the
    voices ask it while they render.
*/
class StretchStarts
{
public:
    static constexpr std::int64_t spacing = 1024;

    /** Frames rendered since the last call. */
    void advance (int frames) noexcept      { clock += frames; }
    /** A start that cannot wait; returns how many starts lie within the spacing, this
        one included. */
    int started() noexcept
    {
        int within = 1;

        for (auto at : recent)
            within += clock - at < spacing ? 1 : 0;

        record();
        return within;
    }

    static constexpr int hopPhases = 8;

    /** The next of `hopPhases` phases, handed out in turn: where within each of its
        engine's hops, on this clock, a stretcher runs the hop (see
        TimeStretcher::Instance::setHopPhase). Running stretchers would otherwise run their
        hops wherever their starts left them, often in the same blocks (eight notes struck
        together ran theirs four at a time); so they are spread over the hop. */
    int nextHopPhase() noexcept
    {
        // In bit-reversed order (0, 4, 2, 6, 1, 5, 3, 7): each next phase lies as far as
        // can be from those before it, so that a few notes already lie a quarter of a hop
        // and more apart, in different blocks.
        constexpr int order[hopPhases] { 0, 4, 2, 6, 1, 5, 3, 7 };
        return order[phases++ % hopPhases];
    }

    /** Frames rendered so far. */
    std::int64_t now() const noexcept       { return clock; }

    /** A voice's live stretcher, as runHopsAhead shares out a block's hops. */
    struct Stream
    {
        virtual ~Stream() = default;
        /** Its engine's hops per output frame while it has a note to play, 0 otherwise. */
        virtual double hopsPerFrame() const noexcept = 0;
        /** True while its start runs, spread over the blocks of its note's lead. */
        virtual bool isStarting() const noexcept = 0;
        /** The hops its engine has run so far. */
        virtual std::int64_t hopsSoFar() const noexcept = 0;
        /** The output frames it has made ahead of when it would otherwise run its next
            hop: how soon it needs one. Infinite while it may run none ahead. */
        virtual double framesInHand() const noexcept = 0;
        /** Runs its next hop now, its output kept for later blocks (short of its phase,
            only what gets it there); true when it ran one or got there. */
        virtual bool runHopAhead() noexcept = 0;
    };

    static constexpr int maxStreams = 16;

    /** Takes part in runHopsAhead for as long as this object lives (the first
        maxStreams that join; a synthesiser has eight voices). */
    void join (Stream& stream) noexcept
    {
        if (numStreams < maxStreams)
            streams[(size_t) numStreams++] = &stream;
    }

    /** Before the voices render a block's first frames. */
    void beginBlock() noexcept              { hopsAtBlockStart = hopsSoFar(); }

    /** After the voices have rendered the first `frames` frames of a block: while the
        block holds fewer hops than the streams with a note need in that many frames on
        average (rounded up), the stream that will need a hop soonest runs it now.

        Running streams run their hops at their phases, as many in each block as that
        average; a start runs one in each block of its share on top of them (notes struck
        together start one after another while those before them run), and a stream just
        started runs its own where they fall until it reaches its phase. While starts run,
        hops made ahead in the blocks with room let the running streams skip theirs where a
        start runs, and a stream reaches its phase in a block with room for the extra hop
        that takes. */
    void runHopsAhead (int frames) noexcept
    {
        double rate = 0.0;
        bool starting = false;

        for (int i = 0; i < numStreams; ++i)
        {
            rate += streams[(size_t) i]->hopsPerFrame();
            starting = starting || streams[(size_t) i]->isStarting();
        }

        // Without a start to make room for, only the hops that bring streams to their
        // phases run here: made further ahead, a hop would take up a setting (a pitch the
        // host automates) later than it does now.
        const auto latest = starting ? std::numeric_limits<double>::infinity() : 0.0;

        // Not rounded up for a hair over a whole number: eight streams a third up need
        // 2.003 hops in a block of 128 frames, and each such block may take two.
        const auto budget = (std::int64_t) std::ceil (rate * frames - 0.05);

        // Each turn runs a hop or brings a stream to its phase.
        for (int turn = 0; turn < budget + maxStreams && hopsSoFar() - hopsAtBlockStart < budget; ++turn)
        {
            Stream* soonest = nullptr;
            auto least = latest;

            for (int i = 0; i < numStreams; ++i)
            {
                if (const auto inHand = streams[(size_t) i]->framesInHand(); inHand < least)
                {
                    least = inHand;
                    soonest = streams[(size_t) i];
                }
            }

            if (soonest == nullptr || ! soonest->runHopAhead())
                break;
        }
    }

    /** True (and counted as a start) when no other start lies within the spacing. */
    bool tryStart() noexcept
    {
        if (clock - lastStart < spacing)
            return false;

        record();
        return true;
    }

private:
    void record() noexcept
    {
        lastStart = clock;
        recent[next] = clock;
        next = (next + 1) % recent.size();
    }

    std::int64_t clock = 0, lastStart = -spacing;
    std::array<std::int64_t, 8> recent { { -spacing, -spacing, -spacing, -spacing, -spacing, -spacing, -spacing, -spacing } };
    size_t next = 0;
    std::uint32_t phases = 0;

    std::int64_t hopsSoFar() const noexcept
    {
        std::int64_t hops = 0;

        for (int i = 0; i < numStreams; ++i)
            hops += streams[(size_t) i]->hopsSoFar();

        return hops;
    }

    std::array<Stream*, maxStreams> streams {};
    int numStreams = 0;
    std::int64_t hopsAtBlockStart = 0;
};

/** A slice voice's real-time stretcher: the instance and what the voice last sent it.

    The voice renders through `instance` while `inUse` is set; other threads flip `inUse`
    atomically when the stretched copy of the loop comes and goes.
*/
class TimeStretcher
{
public:
    /** The stretcher a voice talks to.

        Audio thread: process, retrieve, reset, getSamplesRequired, available.
        Any thread: the four setters, which only store values that the next process call
        sends on. prepareToPlay runs where the synthesiser's sample rate is set, never
        while process runs.
    */
    class Instance
    {
    public:
        virtual ~Instance() = default;
        virtual void setTimeRatio (double ratio) = 0;
        virtual void setPitchSemitones (double semitones) = 0;
        virtual void setFormantSemitones (double semitones) = 0;
        virtual void prepareToPlay (int numChannels, int blockSize, double sampleRate) = 0;
        /** Makes at least `count` frames ready for retrieve (as far as the engine
            delivers). The channel pointers are not written. */
        virtual void process (float** channels, int start, int count) = 0;
        /** Before the first process call of a stream (after a reset): does the share of
            the stream's start that `frames` out of `spreadFrames` output frames stand
            for, up to `framesAhead` frames of output made ready, so that no one block pays
            for the whole start. The stream's first `skipOutput` output frames are dropped:
            the caller plays them another way. True once it is done; process does whatever
            is left. */
        virtual bool startAhead (int /*frames*/, int /*spreadFrames*/, int /*framesAhead*/, int /*skipOutput*/)    { return true; }
        /** The frames of audio before a stream that its start reads (the engine's start
            pad) at the settings the next process call sends; 0 when none. */
        virtual int leadInFrames()                                  { return 0; }
        /** The source frames from one of the engine's analysis frames to the next at the
            settings the next process call sends; 0 when it has none. A stream whose first
            analysis frame lies a whole number of these after another's analyses the same
            stretches of the source, and so sounds the same where their sources agree. */
        virtual double analysisHop()                                { return 0.0; }
        /** The analysis hops after which the engine's output hops repeat (see
            ZtxAnalysisHopPeriod): streams sound the same sample for sample only where their
            first analysis frames lie a multiple of this many hops apart. */
        virtual int analysisHopPeriod()                             { return 1; }
        /** Where the stream's first analysis frame lies, in source frames after its first
            source frame (see ZtxFirstAnalysisFrame). */
        virtual double firstAnalysisFrame()                         { return 0.0; }
        /** After a reset: the audio before the stream, its last frame just before the
            stream's first, read in place of silence as the start begins. It must stay
            valid until the next reset. */
        virtual void setLeadIn (const float* const* /*channels*/, int /*frames*/)   {}
        /** After a reset: the engine's hops (`hop` output frames apart) should run as the
            stream's output passes `phase` frames after a whole number of hops, counted from
            its first frame handed out. Once its hops run steadily the stretcher makes its
            output that much ahead of the blocks (the output stays the same), so that
            streams given different phases run their hops in different blocks. */
        virtual void setHopPhase (double /*phase*/, double /*hop*/)    {}
        /** The engine hops run so far (see ZtxHopsRun); 0 where there are none. */
        virtual std::int64_t hopsSoFar() const                      { return 0; }
        /** The output frames from one hop to the next that setHopPhase was given; 0 for none. */
        virtual double hopLength() const                            { return 0.0; }
        /** Output frames made beyond where the stream's process calls run its hops by
            themselves (at its phase): how soon it needs its next. Infinite while it may run
            none ahead (no hops running steadily yet, its source ended, or as far ahead as
            it goes). */
        virtual double framesInHand() const                         { return std::numeric_limits<double>::infinity(); }
        /** Runs the stream's next hop now (unless framesInHand is infinite) and keeps its
            output for the blocks after: the output stays the same. Short of its phase it
            makes only what gets it there, as process would. True when a hop ran or it got
            there. */
        virtual bool runHopAhead()                                  { return false; }
        /** From now on process leaves the hop that first brings a stream to its phase
            (one more than its blocks need, see setHopPhase) to runHopAhead, which the
            caller calls where a block has room for it. */
        virtual void leavePhaseToCaller()                           {}
        /** The pitch factor and the time ratio the next process call sends. */
        virtual double pitchFactorInUse() const                    { return 1.0; }
        virtual double timeRatioInUse() const                      { return 1.0; }
        /** Hands out `count` frames of stretched output. */
        virtual void retrieve (float** channels, int count) = 0;
        virtual int getSamplesRequired (int count) = 0;
        virtual int available() = 0;
        virtual void preserveFormants (bool shouldPreserve) = 0;
        virtual void reset() = 0;
        /** Output frames still to be retrieved before the point where the source's
            sound ends: infinite while the source plays, 0 once all it fed has come out. */
        virtual double framesUntilSourceEnd() const = 0;
        /** True while the settings the next process call sends neither stretch nor shift
            anything: reading the source directly then sounds the same, with no work. */
        virtual bool leavesSoundUnchanged() const = 0;
        /** Off the audio thread, from time to time, also while notes play: rebuilds
            whatever the audio thread had to give up without freeing it there. Returns true
            when there was something to rebuild. */
        virtual bool maintain()                 { return false; }
        /** True while maintain would have nothing to do. Off the audio thread. */
        virtual bool isMaintained() const       { return true; }
        /** Like prepareToPlay, but leaves making the engine for the rate to maintain(),
            so that the caller's thread pays nothing for an engine that may never be used.
            Until maintain has made it, isReady() is false. Never while process runs. */
        virtual void prepareLater (double sampleRate)   { prepareToPlay (2, 512, sampleRate); }
        /** True when process has an engine to run. Any thread. */
        virtual bool isReady() const            { return true; }
    };

    TimeStretcher() = default;

    std::atomic<bool> inUse { true };
    std::unique_ptr<Instance> instance;
    StretchAudioSource* source = nullptr;
    float* inputChannels[2] {};
    float* outputChannels[2] {};

    double lastTimeRatio = 1.0;
    double lastPitch = 0.0;
    double lastFormant = 0.0;
    double lastPreserve = 0.0;
};
