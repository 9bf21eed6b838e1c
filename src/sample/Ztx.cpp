#include "sample/Ztx.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

using RubberBand::RubberBandStretcher;

namespace
{
constexpr int maxChannels = 8;

// The most input handed to Rubber Band in one call; it is told so before the first call,
// which keeps it from growing its buffers on the audio thread.
constexpr long inputCapacity = 8192;

// The most input handed to Rubber Band in one process call (see ZtxInstance::feed).
constexpr long feedPiece = 1024;

// The longest pattern of output hops ZtxAnalysisHopPeriod reports (see there): to keep to a
// longer one, a stream would begin up to that many hops earlier than it needs to.
constexpr int mostHopsPerPeriod = 8;

// Ratios outside this range are refused: they make no musical sense and Rubber Band's
// buffers are not sized for them.
constexpr double minRatio = 1.0 / 16.0;
constexpr double maxRatio = 16.0;

/** Rubber Band's version as a number (3.1.2 is 30102), from the header built against. */
constexpr int versionNumber (const char* text)
{
    int parts[3] {}, part = 0;

    for (; *text != 0 && part < 3; ++text)
    {
        if (*text == '.')
            ++part;
        else if (*text >= '0' && *text <= '9')
            parts[part] = parts[part] * 10 + (*text - '0');
        else
            break;
    }

    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

// Rubber Band 3.2 corrected the start delay of streams that resample before stretching.
constexpr bool startDelayNeedsCorrection = versionNumber (RUBBERBAND_VERSION) < 30200;

// Enough input at each warm-up setting for Rubber Band to run its whole path once.
constexpr long warmUpFrames = 1024;

// Rubber Band's real-time engine keeps its input and its output in rings this many start
// pads long (ZTXStretch's tests hold the library to it: no stream takes a page fault).
constexpr long ringPads = 32;

// The lowest pitch whose resampling a new real-time engine prepares (see writePhaseTable):
// an octave and a semitone down, the reach of the global pitch or of a slice's own with its
// cents. The two together reach an octave lower still; preparing that too would keep about
// 400 KB more of every engine written at 48 kHz (sixteen engines in an instrument) for
// pitches few notes use.
constexpr double lowestPreparedSemitones = -13.0;

// The rates Rubber Band's finer engine is built for. Outside them it works at the nearest
// one anyway, but says so on the standard error at every handle it makes: a host testing
// unusual rates would fill its log.
constexpr double lowestEngineRate = 8000.0;
constexpr double highestEngineRate = 192000.0;

/** Rubber Band reports unusual settings on the standard error, from whichever thread
    meets them, the audio thread too. A plug-in writes nothing into its host's log, and the
    audio thread does no I/O: the layer checks what it hands over itself, so the messages
    go nowhere. */
struct Silent  : RubberBandStretcher::Logger
{
    void log (const char*) override {}
    void log (const char*, double) override {}
    void log (const char*, double, double) override {}
};

RubberBandStretcher::Options optionsFor (int mode, int quality)
{
    using RB = RubberBandStretcher;
    RB::Options options = RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionThreadingNever;

    if (mode == ztxModeRealtime)
        return options | RB::OptionWindowShort;

    const bool best = quality >= ztxQualityBest;
    const bool shortWindow = mode == ztxModeDrums ? ! best
                                                  : quality <= ztxQualityGood;

    options |= shortWindow ? RB::OptionWindowShort : RB::OptionWindowStandard;
    options |= best ? RB::OptionPitchHighQuality : RB::OptionPitchHighSpeed;

    if (mode == ztxModeVocal)
        options |= RB::OptionChannelsTogether;

    return options;
}

bool isUsableRatio (long double value)
{
    return std::isfinite ((double) value) && value >= minRatio && value <= maxRatio;
}
}

//==============================================================================
struct ZtxInstance
{
    ZtxInstance (int modeToUse, int quality, int channelsToUse, ZtxDataProvider p, void* user, double rate)
        : realtime (modeToUse == ztxModeRealtime),
          numChannels (channelsToUse),
          provider (p),
          userData (user),
          sampleRate ((size_t) std::clamp (rate, lowestEngineRate, highestEngineRate)),
          options (optionsFor (modeToUse, quality)),
          engine (makeEngine()),
          input ((size_t) channelsToUse, std::vector<float> ((size_t) inputCapacity, 0.0f)),
          silence ((size_t) inputCapacity, 0.0f),
          discard ((size_t) channelsToUse, std::vector<float> ((size_t) inputCapacity, 0.0f))
    {
        for (int c = 0; c < numChannels; ++c)
        {
            inputPointers[c] = input[(size_t) c].data();
            silencePointers[c] = silence.data();
            discardPointers[c] = discard[(size_t) c].data();
        }

        // Offline handles too: a stream's first frame lands where the resampler's history
        // puts it, and the copy's notes must sound where live notes of the same settings do
        // (a fresh resampler put a shifted-down copy 1-1.5 ms earlier, away from its input).
        warmUp (*engine, discardPointers);
    }

    std::unique_ptr<RubberBandStretcher> makeEngine() const
    {
        static const auto silent = std::make_shared<Silent>();
        auto e = std::make_unique<RubberBandStretcher> (sampleRate, (size_t) numChannels, silent, options);
        e->setMaxProcessSize ((size_t) inputCapacity);
        return e;
    }

    /** Rubber Band grows some buffers on first use (its resampler's work buffers, sized
        by the first call at the most extreme pitch), and its resampler builds a new history
        whenever a stream needs a longer one than the spare it keeps from the last change
        of ratio; upward shifts need a longer one the higher they go. Both would happen on
        the audio thread, at a note start or a setting change. So a real-time engine first
        gives its resampler the history that the highest pitch needs, then runs once on
        silence at the extreme pitches and time ratios a handle accepts; every later stream
        and change of ratio reuses what it holds.

        A new stream starts from the spare history: its fill and phase, which set where the
        stream's first frame lands. The spare is made with the fill and phase that the
        short history of unshifted and downward streams always had (its 32 frames past the
        centre, the middle one of two phases), so that those streams sound exactly as they
        did; upward ones differ only in the filter taps that the short history used to cut
        off. 33 / 2 lies above every pitch a handle accepts, and its ratio has two phases;
        a second ratio then makes that history the spare without feeding it.

        A real-time engine is also made to write, here, the memory its streams will write:
        its rings (see goRoundRings) and its resampler's phase tables (see writePhaseTable).
        Memory that is allocated but not yet written costs a page fault on whichever thread
        writes it first, the audio thread's 150 in the first second of a new engine's first
        live note. Neither changes a frame of what the engine makes later. */
    void warmUp (RubberBandStretcher& e, float* const* discardTo)
    {
        if (realtime)
        {
            goRoundRings (e, discardTo);
            writePhaseTable (e, discardTo);
        }

        e.reset();
        e.setPitchScale (33.0 / 2.0);
        e.process (silencePointers, 32, false);
        e.setPitchScale (2.0);
        e.process (silencePointers, 1, false);

        for (const auto pitch : { minRatio, maxRatio })
        {
            for (const auto time : { minRatio, maxRatio })
            {
                e.reset();
                e.setPitchScale (resamplablePitch (pitch));
                e.setTimeRatio (time);
                feedSilence (e, discardTo, warmUpFrames);
            }
        }

        if (realtime)
            writePhaseTable (e, discardTo);

        e.setTimeRatio (1.0);
        e.setPitchScale (0.75);
        e.reset();
        e.setPitchScale (1.0);
    }

    /** Rubber Band resamples by 1 / pitch through a phase table with one entry per unit
        of that ratio's numerator, written as a fraction. The table holds twice the rate
        and grows, on the audio thread, for a longer one, which a ratio near any tempered
        pitch needs (1.5 MB at 44.1 kHz). A real-time handle therefore gets the pitch
        whose ratio is the nearest multiple of 1 / (2 x rate / 16): every numerator of
        ratios up to 16 then fits. The pitch moves by less than a cent (0.7 cent at two
        octaves up and 44.1 kHz, far less at unity). */
    double resamplablePitch (double pitch) const noexcept
    {
        const auto steps = resamplingSteps();
        return steps / std::max (1.0, std::round (steps / pitch));
    }

    /** The denominator of every resampling ratio of a real-time handle (see above). */
    double resamplingSteps() const noexcept
    {
        return std::floor (2.0 * (double) sampleRate / maxRatio);
    }

    /** Feeds silence and throws the output away; returns the output frames thrown away. */
    long feedSilence (RubberBandStretcher& e, float* const* discardTo, long frames)
    {
        long retrieved = 0;

        for (long fed = 0; fed < frames;)
        {
            const auto n = std::clamp ((long) e.getSamplesRequired(), 1L, inputCapacity);
            e.process (silencePointers, (size_t) n, false);
            fed += n;

            while (e.available() > 0)
            {
                const auto m = std::min ((long) e.available(), inputCapacity);
                e.retrieve (discardTo, (size_t) m);
                retrieved += m;
            }
        }

        return retrieved;
    }

    /** The engine writes its input into a ring and its output into another, each 32 start
        pads long (0.85 s at 48 kHz), and goes on from where the last stream left off: a
        reset does not rewind them. Made but not written, a ring costs a page fault for
        every page the streams reach for the first time, until they have gone round it
        once. So a new engine sends both round once, on silence neither stretched nor
        shifted: its cheapest setting (14 ms at 48 kHz), which leaves the resampler out. */
    void goRoundRings (RubberBandStretcher& e, float* const* discardTo)
    {
        e.reset();
        e.setPitchScale (1.0);
        e.setTimeRatio (1.0);

        const auto pad = std::max (1L, (long) e.getPreferredStartPad());
        const auto ring = ringPads * pad;
        long in = 0, out = 0;

        // Output lags input by a pad: it rounds its ring a little after the input does. The
        // bound only guards against an engine that never gives any.
        while ((in < ring || out < ring) && in < 4 * ring)
        {
            out += feedSilence (e, discardTo, pad);
            in += pad;
        }
    }

    /** The resampler keeps two states, the one a stream resamples in and the one a change
        of ratio within a stream fades from, each with a phase table reserved for the most
        phases a ratio can have and written only as far as the ratio in use needs: a ratio
        whose fraction has a larger numerator writes further, into fresh pages, on the audio
        thread (a note a semitone up on a new engine: about 90 KB of each). So a stream
        runs at the ratio with the largest numerator of the pitches prepared for (every
        upward one, downward ones to lowestPreparedSemitones), twice: before the rest of
        the warm-up, into the state its first change of ratio (to 2) leaves as the one
        changes fade from, and after it, into the state streams start in. Neither run
        changes what either state holds for later streams.
        A downward stream resamples what it has stretched, so this one runs until its first
        output, its time ratio the inverse of its pitch (the engine itself then neither
        stretches nor squeezes). A lower pitch writes further on the audio thread, the
        first time an engine plays it. */
    void writePhaseTable (RubberBandStretcher& e, float* const* discardTo)
    {
        const auto steps = resamplingSteps();
        auto numerator = std::ceil (steps / std::pow (2.0, lowestPreparedSemitones / 12.0));

        while (std::gcd ((long long) numerator, (long long) steps) != 1)
            numerator += 1.0;

        e.reset();
        e.setPitchScale (steps / numerator);
        e.setTimeRatio (numerator / steps);

        const auto pad = std::max (1L, (long) e.getPreferredStartPad());

        for (long fed = 0; fed < 16 * pad; fed += pad)
            if (feedSilence (e, discardTo, pad) > 0)
                break;
    }

    void applyProperties()
    {
        if (timeRatio != appliedTimeRatio)
        {
            engine->setTimeRatio (timeRatio);
            appliedTimeRatio = timeRatio;
        }

        if (pitchFactor != appliedPitchFactor)
        {
            engine->setPitchScale (realtime ? resamplablePitch (pitchFactor) : pitchFactor);
            appliedPitchFactor = pitchFactor;
            historyCarriedOver = historyCarriedOver || primed;
        }

        // The formant factor is an absolute shift of the spectral envelope. With
        // preservation the envelope otherwise stays where it was; without, it moves with
        // the pitch. Rubber Band's formant scale is relative to the pitch-shifted output,
        // and 0 means "automatic", which costs nothing extra when no shift is wanted.
        const double relative = preserveFormants ? formantFactor / pitchFactor : formantFactor;
        const bool automatic = formantFactor == 1.0;
        const double scale = automatic ? 0.0 : relative;
        // Without a pitch shift and a formant shift there is nothing to keep: the engine
        // would still estimate the spectral envelope of every frame (about a fifth of a
        // stretch's cost) and hand out the very same samples.
        const bool keepFormants = preserveFormants && (pitchFactor != 1.0 || ! automatic);
        const int option = keepFormants ? RubberBandStretcher::OptionFormantPreserved
                                        : RubberBandStretcher::OptionFormantShifted;

        if (option != appliedFormantOption)
        {
            engine->setFormantOption (option);
            appliedFormantOption = option;
        }

        if (scale != appliedFormantScale)
        {
            engine->setFormantScale (scale);
            appliedFormantScale = scale;
        }
    }

    /** The fewest input frames one call into the engine may take. After a change of
        pitch, Rubber Band's resampler crossfades from the old ratio to the new one over
        the calls that follow, with a fade as long as half of what each call resamples to:
        a call that resamples to fewer than two frames while the fade runs divides zero by
        zero, and from then on the engine turns out NaN (seen at 96 kHz, sweeping the pitch
        after a note shifted up two octaves). A call of this many frames resamples to two
        or more at any pitch. */
    long leastFeed() const
    {
        return (long) std::ceil (2.0 * std::max (1.0, engine->getPitchScale())) + 1;
    }

    void feed (const float* const* channels, long frames, bool countsAsInput)
    {
        const auto least = leastFeed();

        // In pieces: given several thousand frames at once shifted up (a long start pad),
        // the engine's resampler grows its buffers, on the audio thread. A remainder too
        // small for a call of its own goes with the piece before it.
        for (long done = 0; done < frames;)
        {
            auto n = std::min (frames - done, feedPiece);

            if (frames - done - n < least)
                n = frames - done;
            const float* from[maxChannels] {};

            for (int c = 0; c < numChannels; ++c)
                from[c] = channels[c] + done;

            const auto required = (double) engine->getSamplesRequired();
            const auto availableBefore = engine->available();
            engine->process (from, (size_t) n, false);
            done += n;

            // A hop made output, or (with none waiting, when the engine tells what it still
            // wants before its next hop) it wants more than before less what it was given:
            // a hop took its input hop out of the engine's buffer.
            const auto availableAfter = engine->available();

            if (availableAfter > availableBefore
                || (availableBefore == 0 && (double) engine->getSamplesRequired() > required - (double) n / inputScale() + 0.5 * analysisHop() / inputScale()))
                ++hopsRun;
        }

        framesFed += frames;

        if (resamplesBeforeStretching())
            resampledFramesFed += frames;

        if (countsAsInput)
            expectedOutput += (double) frames * timeRatio;
    }

    /** True when the engine resamples a stream's input before it stretches it: for an
        upward shift at speed, a downward one at quality, never for consistency. */
    bool resamplesBeforeStretching() const
    {
        const auto scale = engine->getPitchScale();

        if (scale == 1.0 || (options & RubberBandStretcher::OptionPitchHighConsistency) != 0)
            return false;

        return (options & RubberBandStretcher::OptionPitchHighQuality) != 0 ? scale < 1.0 : scale > 1.0;
    }

    /** Input frames per frame the engine takes into its buffers: the pitch factor where it
        resamples before it stretches, else 1. */
    double inputScale() const
    {
        return resamplesBeforeStretching() ? engine->getPitchScale() : 1.0;
    }

    /** The finer engine aims its output hop at 256 frames (twice that with the short
        window) for effective ratios (time x pitch) of 1 to 1.5, rising to its most for
        wide stretches and falling to its least for squeezes, and takes whole input frames
        per hop: its input hop is the output hop over the ratio, rounded down. When it
        resamples before it stretches, those frames are frames of the resampled input.
        ZtxTest holds the library to this. */
    double analysisHop() const
    {
        const auto inputHop = engineInputHop();
        return resamplesBeforeStretching() ? inputHop * engine->getPitchScale() : inputHop;
    }

    /** The engine's input hop, in the frames it stretches (see analysisHop). */
    double engineInputHop() const
    {
        const bool shortWindow = (options & RubberBandStretcher::OptionWindowShort) != 0;
        const double ratio = engineStretch();
        double outputHop = 256.0;

        if (ratio > 1.5)
            outputHop = std::pow (2.0, 8.0 + 2.0 * std::log10 (ratio - 0.5));
        else if (ratio < 1.0)
            outputHop = std::pow (2.0, 8.0 + 2.0 * std::log10 (ratio));

        outputHop = std::clamp (outputHop * (shortWindow ? 2.0 : 1.0), shortWindow ? 256.0 : 128.0, shortWindow ? 640.0 : 512.0);
        return std::floor (std::clamp (outputHop / ratio, 1.0, shortWindow ? 1560.0 : 1024.0));
    }

    /** What the engine itself stretches by: the time ratio, and the pitch factor that the
        resampling before or after it undoes. */
    double engineStretch() const
    {
        return engine->getTimeRatio() * engine->getPitchScale();
    }

    /** The engine makes an input hop times its stretch of output per hop, in whole frames:
        where that is not a whole number, its output hops differ by a frame, in a pattern
        counted from the stream's first hop that repeats after this many hops. Two streams
        whose first analysis frames lie a multiple of this many hops apart make the same
        output hops, and where their inputs agree their phases come to agree too (after a
        hit, or at once given the same music before); a stream begun an odd number of hops
        after another at a time ratio of 1.5 never sounded sample for sample as the other.
        1 where the pattern is longer than mostHopsPerPeriod: such streams agree only by
        chance. */
    int analysisHopPeriod() const
    {
        const auto outputPerHop = engineInputHop() * engineStretch();

        for (int hops = 1; hops <= mostHopsPerPeriod; ++hops)
        {
            const auto output = outputPerHop * hops;

            if (std::abs (output - std::round (output)) < 1.0e-6)
                return hops;
        }

        return 1;
    }

    /** Starts a stream: notes the start pad still to feed and how much output to drop,
        so that output frame 0 is input frame 0. Needs the ratios of the stream in place.

        Rubber Band before 3.2 gives the pad and the delay of a stream that resamples
        before it stretches as if it resampled after: such a stream came out early (the
        copy at the best quality an octave down at double time by 30 ms, at the other
        qualities an octave up at half time by 20-50 ms). Its window's half then lies in
        the resampled input: the pad is that half at the input's rate and the delay the
        half itself. */
    void prime()
    {
        startPadAndDelay (padLeft, framesToDrop);
        primed = true;
    }

    void startPadAndDelay (long& pad, long& delay) const
    {
        pad = (long) engine->getPreferredStartPad();
        delay = (long) engine->getStartDelay();

        // Offline handles. A real-time handle keeps the pad it is given: its resampler's
        // history carries over from stream to stream, and the longer pad of silence left it
        // where the next stream shifted down started out of place (off by a third of its
        // energy and more against the same stream on a fresh engine). Started through
        // start(), such a stream drops less output instead (see there).
        if (startDelayNeedsCorrection && ! realtime && resamplesBeforeStretching())
        {
            delay = pad;
            pad = (long) std::ceil ((double) pad * engine->getPitchScale());
        }

        delay += (long) std::llround (windowLag());
    }

    /** Output frames by which a stream comes out later than the library's start delay puts
        it. With the short window the first analysis frame is centred a fifth of the start
        pad before the pad's end (256 frames at 44.1 and 48 kHz, 512 at 96 kHz), not at its
        end, and comes out that much before the delay: the stream's first input frame then
        lies that many frames times (the engine's stretch - 1) later than the delay says.
        Uncorrected, a stream came out 5.4 ms late at ratio 2 and 2.7 ms early at 0.5, and
        up to 17 ms late at ratio 2 a fourth to an octave up, where the engine resamples
        first and stretches by four. The standard window's frame is centred at the pad's end.
        Where the engine resamples after stretching, the lag is resampled with the rest. */
    double windowLag() const
    {
        if ((options & RubberBandStretcher::OptionWindowShort) == 0)
            return 0.0;

        const auto scale = engine->getPitchScale();
        const auto lag = (double) engine->getPreferredStartPad() / 5.0 * (engine->getTimeRatio() * scale - 1.0);
        return scale == 1.0 || resamplesBeforeStretching() ? lag : lag / scale;
    }

    /** Where a stream's first analysis frame is centred, in input frames after its start pad:
        0, except where a real-time handle's engine resamples before it stretches and its
        pad is too short for that by the ratio of the resampling. */
    double firstAnalysisFrame() const
    {
        if (! realtime || ! startDelayNeedsCorrection || ! resamplesBeforeStretching())
            return 0.0;

        const auto pad = (double) engine->getPreferredStartPad();
        return std::ceil (pad * engine->getPitchScale()) - pad;
    }

    /** Feeds up to `limit` frames of the start pad; returns how many. The pad is silence,
        except for its last frames when the caller gave the audio before the stream. */
    long feedPad (long limit)
    {
        // Never a piece too small for the engine (see leastFeed), nor one that leaves
        // such a piece behind.
        const auto least = leastFeed();
        auto n = std::min ({ padLeft, std::max (limit, least), inputCapacity });

        if (padLeft - n < least)
            n = std::min (padLeft, inputCapacity);

        if (n <= 0)
            return 0;

        const auto silent = padLeft - std::min (padLeft, leadIn);

        if (silent >= n)
        {
            feed (silencePointers, n, false);
        }
        else if (silent == 0)
        {
            const float* from[maxChannels] {};

            for (int c = 0; c < numChannels; ++c)
                from[c] = leadInPointers[c] + (leadIn - padLeft);

            feed (from, n, false);
        }
        else
        {
            // The piece spans the end of the silence and the start of the lead-in: one
            // call, put together in the input buffers (unused until the pad is fed).
            for (int c = 0; c < numChannels; ++c)
            {
                std::fill (inputPointers[c], inputPointers[c] + silent, 0.0f);
                std::copy (leadInPointers[c], leadInPointers[c] + (n - silent), inputPointers[c] + silent);
            }

            feed (inputPointers, n, false);
        }

        padLeft -= n;
        return n;
    }

    /** Pulls the next chunk of input from the provider; past the end of an offline
        input it feeds silence to flush the last real frames out. Returns the frames fed,
        0 when nothing more comes. At most `limit` frames: the engine works through
        whatever whole hops it then holds. */
    long pullInput (long limit = inputCapacity)
    {
        // At least a piece the engine can take (see leastFeed), even where the engine asks
        // for less or the caller's share is smaller: it keeps the rest for its next hop.
        const auto least = leastFeed();
        auto wanted = std::clamp (std::max ((long) engine->getSamplesRequired(), least), 1L,
                                  std::clamp (std::max (limit, least), 1L, inputCapacity));

        if (! inputEnded)
        {
            const auto got = std::clamp (provider (inputPointers, wanted, userData), 0L, wanted);

            if (got > 0)
            {
                // A real-time input that ran short goes on in silence (its provider
                // gives nothing more this call): a short call would be too small.
                const auto n = realtime ? std::max (got, std::min (least, wanted)) : got;

                for (int c = 0; c < numChannels; ++c)
                    std::fill (inputPointers[c] + got, inputPointers[c] + n, 0.0f);

                feed (inputPointers, n, true);
                return n;
            }

            if (realtime)
                return 0;

            inputEnded = true;
            targetOutput = (long long) std::llround (expectedOutput);
        }

        // Once the input has ended, flushing can only last so long: whatever is still
        // missing after that much silence is handed out as silence.
        if (flushedFrames > flushLimit)
            return 0;

        feed (silencePointers, wanted, false);
        flushedFrames += wanted;
        return wanted;
    }

    /** The input a stream takes before its first frame comes out: the pad, the input
        behind the output dropped, and the engine's look-ahead, about as long as the pad
        and longer for a higher pitch (the engine reads its window before resampling), plus
        the hop it reads ahead for its analysis. Too
        little here leaves the rest to the first block after the start, all at once. */
    long startInput() const
    {
        const auto pad = (double) engine->getPreferredStartPad();
        return (long) std::ceil (pad + pad * std::max (1.0, pitchFactor) + (double) engine->getStartDelay() / timeRatio
                                 + analysisHop());
    }

    /** Does the share of a new stream's start that `frames` of `spreadFrames` stand for:
        the start pad, then input from the provider while the stream's first `skipOutput`
        output frames are dropped, until `ahead` frames of output are ready. True once
        that is done, when the next process call for up to `ahead` frames costs nothing
        more.

        Where the engine resamples before it stretches (an upward shift at speed), the
        share is counted in what the start costs it, not in frames: each hop (an analysis
        and a synthesis) and each input frame, resampling a frame costing about
        1 / ztxHopCostInFrames of a hop. A share of a block runs one hop at most, so that
        the hops come one a block and the block with the first hop is no heavier than the
        others. Elsewhere the input costs next to nothing and the share is counted in input
        frames, as many hops as they bring (counted in hops, the stream came out louder
        in places, a fifth down at a time ratio of 1.5 and 44.1 kHz).

        Where the engine resamples before it stretches, its first window's centre lies
        firstAnalysisFrame() into the input after the short pad and comes out after the
        half window, the delay the library gives for it being too short for that: such a
        stream came out early (1 ms a minor third up, 17 ms an octave up). The output
        before that centre stands for the input before it at the time ratio, so the start
        drops that much less; a caller that skips output anyway (the voices skip the
        stream's fade-in) keeps the whole of its skip. A stream run by process() alone
        keeps the library's delay. */
    bool start (long frames, long spreadFrames, long ahead, long skipOutput)
    {
        applyProperties();

        if (! primed)
        {
            prime();
            const auto centre = firstAnalysisFrame();

            if (centre > 0.0)
                framesToDrop = (long) engine->getPreferredStartPad() - (long) std::llround (centre * timeRatio)
                               + (long) std::llround (windowLag());

            framesToDrop = std::max (0L, framesToDrop + skipOutput);
            skippedOutput = skipOutput;
            startHops = estimatedStartHops (ahead);
            startCost = estimatedStartCost (ahead);
            startSpent = 0.0;
            startShares = 0;
        }

        // A share as long as the spread (the whole start at once), or one past its end,
        // does whatever is left.
        startShares += frames;
        const bool atOnce = frames >= spreadFrames || startShares > spreadFrames;
        const auto spread = (double) std::max (1L, spreadFrames);
        const auto allowance = atOnce ? std::numeric_limits<double>::max()
                                      : startCost * std::min (1.0, (double) startShares / spread);
        const auto weight = inputCosts() ? 1.0 : 0.0;
        // The input frames the allowance still has room for.
        const auto room = [&]
        {
            if (atOnce)
                return inputCapacity;

            return (long) std::clamp (std::ceil (allowance - startSpent), 0.0, (double) inputCapacity);
        };

        // One hop a share of a block or less; a longer share runs its part of the hops.
        const auto hopsAllowed = atOnce || weight == 0.0 ? std::numeric_limits<long long>::max()
                                        : std::max (1LL, (long long) std::floor (startHops * (double) frames / spread));
        const auto hopsBefore = hopsRun;
        const auto charge = [&] (long fed, long long hopsBeforeFeed)
        {
            startSpent += weight == 0.0 ? (double) fed
                                        : (double) fed + (double) (hopsRun - hopsBeforeFeed) * ztxHopCostInFrames;
        };

        while (padLeft > 0 && room() > 0)
        {
            const auto h = hopsRun;
            charge (feedPad (room()), h);
        }

        while (padLeft == 0)
        {
            const auto available = (long) std::max (0, engine->available());

            if (framesToDrop > 0 && available > 0)
            {
                const auto n = std::min ({ available, framesToDrop, inputCapacity });
                engine->retrieve (discardPointers, (size_t) n);
                framesToDrop -= n;
                continue;
            }

            if (framesToDrop == 0 && available >= ahead)
                return true;

            if (hopsRun - hopsBefore >= hopsAllowed || startSpent >= allowance)
                break;

            // No more than the engine wants before its next hop: one piece runs one hop
            // at most.
            const auto wanted = (long) std::ceil ((double) std::max<size_t> (1, engine->getSamplesRequired()) * inputScale());
            const auto h = hopsRun;
            const auto fed = pullInput (std::max (1L, weight == 0.0 ? room() : std::min (wanted, room())));

            if (fed <= 0)
                break;

            charge (fed, h);
        }

        return false;
    }

    /** The hops a start runs: the first and one for every output hop dropped or made
        ahead, and one to spare, so that the start is done within its spread even where
        the engine takes a hop more. */
    double estimatedStartHops (long ahead) const
    {
        const auto outputHop = std::max (1.0, analysisHop() * timeRatio);
        return 2.0 + std::ceil ((double) (framesToDrop + ahead) / outputHop);
    }

    /** Where resampling its input costs the engine (see start). */
    bool inputCosts() const
    {
        return resamplesBeforeStretching();
    }

    /** What a start costs, in input frames resampled (see ztxHopCostInFrames): the input
        it takes before its first output (see startInput), where that costs, and its hops. */
    double estimatedStartCost (long ahead) const
    {
        const auto input = (double) startInput() + (double) (skippedOutput + ahead) / timeRatio;
        return inputCosts() ? input + estimatedStartHops (ahead) * ztxHopCostInFrames : input;
    }

    long process (float** output, long frames)
    {
        applyProperties();

        if (! primed)
            prime();

        while (padLeft > 0)
            feedPad (inputCapacity);

        long written = 0;

        while (written < frames && ! finished)
        {
            if (inputEnded && delivered >= targetOutput)
            {
                finished = true;
                break;
            }

            const auto available = (long) std::max (0, engine->available());

            if (available > 0)
            {
                if (framesToDrop > 0)
                {
                    const auto n = std::min ({ available, framesToDrop, inputCapacity });
                    engine->retrieve (discardPointers, (size_t) n);
                    framesToDrop -= n;
                    continue;
                }

                auto n = std::min (available, frames - written);

                if (inputEnded)
                    n = (long) std::min ((long long) n, targetOutput - delivered);

                float* out[maxChannels];

                for (int c = 0; c < numChannels; ++c)
                    out[c] = output[c] + written;

                engine->retrieve (out, (size_t) n);
                written += n;
                delivered += n;
                continue;
            }

            if (pullInput() == 0)
            {
                if (inputEnded)
                {
                    // The engine gave less than the ratio asks for: end in silence at the
                    // exact length.
                    const auto n = (long) std::min ((long long) (frames - written), targetOutput - delivered);

                    for (int c = 0; c < numChannels; ++c)
                        std::fill (output[c] + written, output[c] + written + n, 0.0f);

                    written += n;
                    delivered += n;
                    finished = true;
                }

                break;
            }
        }

        return written;
    }

    /** Off the audio thread: builds the spare engine when there is none ready. */
    int maintain()
    {
        if (! realtime || spareReady.load (std::memory_order_acquire))
            return 0;

        // Its own scratch: the audio thread may be using the handle's meanwhile.
        std::vector<std::vector<float>> scratch ((size_t) numChannels, std::vector<float> ((size_t) inputCapacity));
        float* scratchPointers[maxChannels] {};

        for (int c = 0; c < numChannels; ++c)
            scratchPointers[c] = scratch[(size_t) c].data();

        spare.reset();
        spare = makeEngine();
        warmUp (*spare, scratchPointers);
        spareReady.store (true, std::memory_order_release);
        return 1;
    }

    /** A change of pitch within a stream leaves the resampler's spare history full of the
        stream's last frames, and every later stream would start from it: half that long
        history late, with the end of the old stream in front. So a new stream after one
        moves to the spare engine, set as the old one was, if it is ready. */
    void reset()
    {
        if (historyCarriedOver && spareReady.load (std::memory_order_acquire))
        {
            spare->setTimeRatio (appliedTimeRatio);
            spare->setPitchScale (resamplablePitch (appliedPitchFactor));
            spare->setFormantOption (appliedFormantOption);
            spare->setFormantScale (appliedFormantScale);
            std::swap (engine, spare);
            spareReady.store (false, std::memory_order_release);
            historyCarriedOver = false;
        }

        engine->reset();
        primed = false;
        inputEnded = false;
        finished = false;
        framesToDrop = 0;
        padLeft = 0;
        skippedOutput = 0;
        leadIn = 0;
        expectedOutput = 0.0;
        delivered = 0;
        targetOutput = 0;
        flushedFrames = 0;
    }

    const bool realtime;
    const int numChannels;
    const ZtxDataProvider provider;
    void* const userData;
    const size_t sampleRate;

    double timeRatio = 1.0, pitchFactor = 1.0, formantFactor = 1.0;
    bool preserveFormants = false;

    const RubberBandStretcher::Options options;
    std::unique_ptr<RubberBandStretcher> engine;

    // A real-time handle's second engine, made ready off the audio thread by ZtxMaintain
    // and taken by the first reset after a stream that changed its pitch. Whichever thread
    // `spareReady` lets hold it is the only one that touches it.
    std::unique_ptr<RubberBandStretcher> spare;
    std::atomic<bool> spareReady { false };
    bool historyCarriedOver = false;    // audio thread: the engine's next stream would start late

    double appliedTimeRatio = 1.0, appliedPitchFactor = 1.0, appliedFormantScale = 0.0;
    int appliedFormantOption = RubberBandStretcher::OptionFormantShifted;

    std::vector<std::vector<float>> input;
    std::vector<float> silence;
    std::vector<std::vector<float>> discard;
    float* inputPointers[maxChannels] {};
    float* silencePointers[maxChannels] {};
    float* discardPointers[maxChannels] {};

    bool primed = false, inputEnded = false, finished = false;
    long framesToDrop = 0, padLeft = 0, skippedOutput = 0;
    // A spread start: its estimated cost, what it has spent and the frames of its shares.
    double startHops = 0.0, startCost = 0.0, startSpent = 0.0;
    long startShares = 0;
    // The audio before the stream, its last frames ending where the stream's first begins.
    const float* leadInPointers[maxChannels] {};
    long leadIn = 0;
    double expectedOutput = 0.0;
    long long delivered = 0, targetOutput = 0, flushedFrames = 0;
    long long framesFed = 0;
    long long hopsRun = 0;              // hops the engine has run since the handle was made
    long long resampledFramesFed = 0;   // of framesFed, those resampled before stretching
    static constexpr long long flushLimit = 16 * inputCapacity;
};

//==============================================================================
ZtxHandle ZtxCreate (int mode, int quality, int numChannels, ZtxDataProvider provider,
                     void* userData, float sampleRate)
{
    if (mode < ztxModeRealtime || numChannels < 1 || numChannels > maxChannels
        || provider == nullptr || ! std::isfinite (sampleRate) || sampleRate < 1.0f)
        return nullptr;

    try
    {
        return new ZtxInstance (mode, quality, numChannels, provider, userData, std::floor (sampleRate));
    }
    catch (...)
    {
        return nullptr;
    }
}

int ZtxSetProperty (int property, ZtxHandle handle, long double value)
{
    if (handle == nullptr)
        return -1;

    switch (property)
    {
        case ztxPropertyPitchFactor:
            if (! isUsableRatio (value)) return -1;
            handle->pitchFactor = (double) value;
            return 0;

        case ztxPropertyTimeRatio:
            if (! isUsableRatio (value)) return -1;
            handle->timeRatio = (double) value;
            return 0;

        case ztxPropertyFormantFactor:
            if (! isUsableRatio (value)) return -1;
            handle->formantFactor = (double) value;
            return 0;

        case ztxPropertyPreserveFormants:
            if (! std::isfinite ((double) value)) return -1;
            handle->preserveFormants = value != 0.0L;
            return 0;

        default:
            return -1;
    }
}

long ZtxProcess (float** output, long frames, ZtxHandle handle)
{
    if (handle == nullptr || output == nullptr || frames <= 0)
        return 0;

    for (int c = 0; c < handle->numChannels; ++c)
        if (output[c] == nullptr)
            return 0;

    return handle->process (output, frames);
}

int ZtxStart (long frames, long spreadFrames, long framesAhead, long skipOutputFrames, ZtxHandle handle)
{
    if (handle == nullptr || ! handle->realtime)
        return -1;

    return handle->start (std::max (0L, frames), spreadFrames, std::clamp (framesAhead, 0L, inputCapacity),
                          std::max (0L, skipOutputFrames)) ? 1 : 0;
}

long ZtxStartPadFrames (ZtxHandle handle)
{
    if (handle == nullptr || ! handle->realtime)
        return -1;

    handle->applyProperties();
    long pad = 0, delay = 0;
    handle->startPadAndDelay (pad, delay);
    return pad;
}

double ZtxAnalysisHop (ZtxHandle handle)
{
    if (handle == nullptr)
        return -1.0;

    handle->applyProperties();
    return handle->analysisHop();
}

double ZtxFirstAnalysisFrame (ZtxHandle handle)
{
    if (handle == nullptr)
        return -1.0;

    handle->applyProperties();
    return handle->firstAnalysisFrame();
}

long ZtxAnalysisHopPeriod (ZtxHandle handle)
{
    if (handle == nullptr)
        return -1;

    handle->applyProperties();
    return handle->analysisHopPeriod();
}

int ZtxSetLeadIn (const float* const* channels, long frames, ZtxHandle handle)
{
    if (handle == nullptr || ! handle->realtime || handle->primed)
        return -1;

    const auto n = channels != nullptr ? std::max (0L, frames) : 0L;

    for (int c = 0; c < handle->numChannels; ++c)
    {
        if (n > 0 && channels[c] == nullptr)
            return -1;

        handle->leadInPointers[c] = n > 0 ? channels[std::min (c, 1)] : nullptr;
    }

    handle->leadIn = n;
    return 0;
}

long long ZtxFramesFed (ZtxHandle handle)
{
    return handle != nullptr ? handle->framesFed : -1;
}

long long ZtxHopsRun (ZtxHandle handle)
{
    return handle != nullptr ? handle->hopsRun : -1;
}

long long ZtxResampledFramesFed (ZtxHandle handle)
{
    return handle != nullptr ? handle->resampledFramesFed : -1;
}

int ZtxReset (int, ZtxHandle handle)
{
    if (handle == nullptr)
        return -1;

    handle->reset();
    return 0;
}

int ZtxMaintain (ZtxHandle handle)
{
    if (handle == nullptr)
        return -1;

    try
    {
        return handle->maintain();
    }
    catch (...)
    {
        return -1;
    }
}

int ZtxIsMaintained (ZtxHandle handle)
{
    if (handle == nullptr)
        return -1;

    return ! handle->realtime || handle->spareReady.load (std::memory_order_acquire) ? 1 : 0;
}

void ZtxDestroy (ZtxHandle handle)
{
    delete handle;
}

long ZtxFxMaxOutputBufferFramesRequired (long inputFrames, double timeRatio, double pitchFactor)
{
    if (inputFrames <= 0 || ! (timeRatio > 0.0) || ! (pitchFactor > 0.0))
        return 0;

    // ZtxProcess never hands out more than it is asked for; a caller that asks for the
    // stretched length of its input needs this much room.
    return (long) std::ceil ((double) inputFrames * std::min (timeRatio, maxRatio));
}
