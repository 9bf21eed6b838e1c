#include "sample/ZTXStretch.h"
#include "sample/StretchAudioSource.h"

#include <cmath>
#include <limits>

namespace
{
double semitonesToFactor (double semitones)
{
    return std::pow (2.0, semitones / 12.0);
}
}

ZTXStretch::ZTXStretch()
    : scratch (2, (int) (2 * ZtxFxMaxOutputBufferFramesRequired (4096, 2.0, 1.0))),
      ring (2, ringCapacity)
{
    scratch.clear();
    ring.clear();
}

ZTXStretch::~ZTXStretch()
{
    ZtxDestroy (handle.load());
}

void ZTXStretch::setTimeRatio (double ratio)                { timeRatio = ratio; }
void ZTXStretch::setPitchSemitones (double semitones)       { pitchFactor = semitonesToFactor (semitones); }
void ZTXStretch::setFormantSemitones (double semitones)     { formantFactor = semitonesToFactor (semitones); }
void ZTXStretch::preserveFormants (bool shouldPreserve)     { preserve = shouldPreserve ? 1.0 : 0.0; }

void ZTXStretch::prepareToPlay (int, int, double sampleRate)
{
    if (! (sampleRate >= 1.0))
        return;

    const juce::ScopedLock sl (handleLock);
    wantedRate = sampleRate;

    if (handle.load() != nullptr && sampleRate == handleRate)
        return;

    ZtxDestroy (handle.exchange (nullptr));
    handleRate = sampleRate;
    handle = ZtxCreate (ztxModeRealtime, ztxQualityRealtime, 2, &ZTXStretch::provide, this,
                        (float) std::floor (sampleRate));
    reset();
}

void ZTXStretch::prepareLater (double sampleRate)
{
    if (! (sampleRate >= 1.0))
        return;

    const juce::ScopedLock sl (handleLock);
    wantedRate = sampleRate;

    // An engine for another rate goes now (the audio thread is not running); maintain
    // makes the new one.
    if (handle.load() != nullptr && sampleRate != handleRate)
        ZtxDestroy (handle.exchange (nullptr));
}

long ZTXStretch::provide (float** channels, long frames, void* user)
{
    if (channels == nullptr || frames <= 0)
        return 0;

    auto& self = *static_cast<ZTXStretch*> (user);
    int played = 0;

    if (self.source != nullptr)
    {
        played = juce::jlimit (0, (int) frames, self.source->fillBuffer (channels, 0, (int) frames));
    }
    else
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear (channels[c], (int) frames);
    }

    self.inputTaken += played;

    if (! self.sourceEnded)
    {
        self.sourceEndsAt += played * self.ratioInUse;
        self.sourceEnded = played < frames;
    }

    // Past the source's end the engine gets silence: it flushes the last frames out.
    return frames;
}

int ZTXStretch::ringFill() const noexcept
{
    return (writeIndex - readIndex + ringCapacity) % ringCapacity;
}

void ZTXStretch::sendSettings (ZtxHandle h)
{
    ratioInUse = timeRatio.load();
    ZtxSetProperty (ztxPropertyTimeRatio, h, ratioInUse);
    ZtxSetProperty (ztxPropertyPitchFactor, h, pitchFactor.load());
    ZtxSetProperty (ztxPropertyFormantFactor, h, formantFactor.load());
    ZtxSetProperty (ztxPropertyPreserveFormants, h, preserve.load());
}

bool ZTXStretch::startAhead (int frames, int spreadFrames, int framesAhead, int skipOutput)
{
    const auto handle = this->handle.load (std::memory_order_acquire);

    if (handle == nullptr)
        return true;

    sendSettings (handle);

    // The skipped output never comes out: the source's end lies that much earlier on the
    // output time line.
    if (! starting)
    {
        starting = true;
        sourceEndsAt -= (double) juce::jmax (0, skipOutput);
    }

    return ZtxStart (frames, spreadFrames, framesAhead, skipOutput, handle) != 0;
}

int ZTXStretch::leadInFrames()
{
    return askEngine (0, [] (ZtxHandle h) { return (int) juce::jmax (0L, ZtxStartPadFrames (h)); });
}

double ZTXStretch::analysisHop()
{
    return askEngine (0.0, [] (ZtxHandle h) { return juce::jmax (0.0, ZtxAnalysisHop (h)); });
}

int ZTXStretch::analysisHopPeriod()
{
    return askEngine (1, [] (ZtxHandle h) { return (int) juce::jmax (1L, ZtxAnalysisHopPeriod (h)); });
}

double ZTXStretch::firstAnalysisFrame()
{
    return askEngine (0.0, [] (ZtxHandle h) { return juce::jmax (0.0, ZtxFirstAnalysisFrame (h)); });
}

void ZTXStretch::setLeadIn (const float* const* channels, int frames)
{
    if (const auto handle = this->handle.load (std::memory_order_acquire); handle != nullptr)
        ZtxSetLeadIn (channels, frames, handle);
}

void ZTXStretch::process (float**, int start, int count)
{
    lastStart = start;
    const auto handle = this->handle.load (std::memory_order_acquire);

    if (handle == nullptr || count <= 0)
        return;

    sendSettings (handle);

    // The frames this block takes are made, and beyond them the run-ahead, but only while
    // the block has run no hop of the engine: so a stream reaches its run-ahead without
    // paying two hops in one block, and from then on runs its hops that much earlier
    // (unless its caller runs the hop that first gets it there, see leavePhaseToCaller).
    // Running further ahead would make a note's first block pay for output heard a tenth
    // of a second later. One slot stays free so that a full ring is told apart from an
    // empty one; a block longer than the ring can hold gets what fits and silence for the
    // rest.
    const int needed = juce::jmin (ringCapacity - 1, count);
    const int atRunAhead = juce::jmin (ringCapacity - 1, count + runAhead);
    const int target = phaseByCaller && ! atPhase ? needed : atRunAhead;
    const auto hopsBefore = ZtxHopsRun (handle);
    phaseJustFound = false;

    if (! fillRing (handle, target, needed, juce::jmin (count, scratch.getNumSamples()), hopsBefore))
        return;

    atPhase = atPhase || (steadyHops >= 2 && ringFill() >= atRunAhead);

    // The stream's second hop in a process call (the first may still belong to its start)
    // shows where its hops fall: from then on it runs them that much earlier, at its phase.
    phaseJustFound = phaseHop > 0.0 && ZtxHopsRun (handle) > hopsBefore && ++steadyHops == 2;

    if (phaseJustFound)
    {
        const auto late = std::fmod ((double) framesDelivered - wantedPhase, phaseHop);
        runAhead = juce::jlimit (0, ringCapacity / 2, juce::roundToInt (late < 0.0 ? late + phaseHop : late));
    }
}

bool ZTXStretch::fillRing (ZtxHandle handle, int target, int needed, int chunkLimit, long long hopsBefore)
{
    while (ringFill() < target && (ringFill() < needed || ZtxHopsRun (handle) == hopsBefore))
    {
        const int chunk = juce::jmin (chunkLimit, target - ringFill());
        float* out[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
        const auto n = (int) ZtxProcess (out, chunk, handle);

        if (n <= 0)
        {
            // Nothing more comes: what the ring holds is all there is to deliver.
            if (sourceEnded)
                sourceEndsAt = juce::jmin (sourceEndsAt, (double) (framesDelivered + ringFill()));

            return false;
        }

        const int first = juce::jmin (n, ringCapacity - writeIndex);

        for (int c = 0; c < 2; ++c)
        {
            juce::FloatVectorOperations::copy (ring.getWritePointer (c, writeIndex), out[c], first);

            if (n > first)
                juce::FloatVectorOperations::copy (ring.getWritePointer (c), out[c] + first, n - first);
        }

        writeIndex = (writeIndex + n) % ringCapacity;
    }

    return true;
}

double ZTXStretch::framesInHand() const
{
    // Only a stream whose hops run steadily (its second hop in a process call showed where
    // they fall) runs one ahead: a hop made ahead moves the next ones a whole hop later,
    // so they stay at its phase. Below 0 it is short of its phase; the hop that first gets
    // it there waits for the next block, as process would run it there. Past the source's
    // end there is nothing left worth making early.
    if (handle.load (std::memory_order_acquire) == nullptr || steadyHops < 2 || phaseJustFound || sourceEnded
        || phaseHop <= 0.0)
        return std::numeric_limits<double>::infinity();

    // Until it has reached its phase a stream runs no hop beyond the one that gets it there.
    const auto inHand = (double) (ringFill() - runAhead);
    return inHand < (atPhase ? hopsInHand * phaseHop : 0.0) ? inHand : std::numeric_limits<double>::infinity();
}

bool ZTXStretch::runHopAhead()
{
    const auto handle = this->handle.load (std::memory_order_acquire);

    if (! std::isfinite (framesInHand()))
        return false;

    sendSettings (handle);

    // Short of its phase, the stream is brought there as process would bring it (with what
    // the engine holds, or its next hop); at its phase or beyond, its next hop runs. In
    // requests of half a hop, so that one request never runs two hops; the rest of the
    // hop's output stays in the engine until a block takes it.
    const auto hopsBefore = ZtxHopsRun (handle);
    const auto filledBefore = ringFill();
    const auto target = filledBefore < runAhead ? runAhead : ringCapacity - 1;
    fillRing (handle, target, 0, juce::jlimit (1, scratch.getNumSamples(), (int) (0.5 * phaseHop)), hopsBefore);
    atPhase = atPhase || ringFill() >= runAhead;
    return ZtxHopsRun (handle) > hopsBefore || (filledBefore < runAhead && ringFill() >= runAhead);
}

void ZTXStretch::setHopPhase (double phase, double hop)
{
    wantedPhase = phase;
    phaseHop = std::isfinite (hop) && std::isfinite (phase) && hop >= 1.0 ? hop : 0.0;
    runAhead = 0;
    steadyHops = 0;
    atPhase = false;
    phaseJustFound = false;
}

void ZTXStretch::retrieve (float** channels, int count)
{
    if (count <= 0)
        return;

    const int fromRing = juce::jmin (count, ringFill());
    const int first = juce::jmin (fromRing, ringCapacity - readIndex);

    for (int c = 0; c < 2; ++c)
    {
        juce::FloatVectorOperations::copy (channels[c], ring.getReadPointer (c, readIndex), first);

        if (fromRing > first)
            juce::FloatVectorOperations::copy (channels[c] + first, ring.getReadPointer (c), fromRing - first);

        if (count > fromRing)
            juce::FloatVectorOperations::clear (channels[c] + fromRing, count - fromRing);
    }

    readIndex = (readIndex + fromRing) % ringCapacity;
    framesDelivered += fromRing;
}

void ZTXStretch::reset()
{
    if (const auto h = handle.load (std::memory_order_acquire); h != nullptr)
        ZtxReset (ztxResetAll, h);

    writeIndex = readIndex = 0;
    runAhead = 0;
    phaseHop = 0.0;
    steadyHops = 0;
    atPhase = false;
    phaseJustFound = false;
    starting = false;
    sourceEndsAt = 0.0;
    sourceEnded = false;
    framesDelivered = 0;
}

bool ZTXStretch::maintain()
{
    const juce::ScopedLock sl (handleLock);

    if (handle.load() == nullptr)
    {
        if (! (wantedRate >= 1.0))
            return false;

        // A new engine starts as a reset one does: the audio thread resets the ring at
        // every note start, so nothing of its state is touched here.
        handleRate = wantedRate;
        handle.store (ZtxCreate (ztxModeRealtime, ztxQualityRealtime, 2, &ZTXStretch::provide, this,
                                 (float) std::floor (wantedRate)), std::memory_order_release);
        return handle.load() != nullptr;
    }

    return ZtxMaintain (handle.load()) == 1;
}

bool ZTXStretch::isMaintained() const
{
    // prepareToPlay may be replacing the handle meanwhile.
    const juce::ScopedLock sl (handleLock);
    const auto h = handle.load();
    return h != nullptr ? ZtxIsMaintained (h) != 0 : ! (wantedRate >= 1.0);
}

double ZTXStretch::framesUntilSourceEnd() const
{
    // Without an engine nothing is made, so nothing is left to wait for.
    if (handle.load (std::memory_order_acquire) == nullptr)
        return 0.0;

    return sourceEnded ? juce::jmax (0.0, sourceEndsAt - (double) framesDelivered)
                       : std::numeric_limits<double>::infinity();
}

bool ZTXStretch::leavesSoundUnchanged() const
{
    // Preserving formants changes nothing while neither the pitch nor the formants move.
    return timeRatio.load() == 1.0 && pitchFactor.load() == 1.0 && formantFactor.load() == 1.0;
}
