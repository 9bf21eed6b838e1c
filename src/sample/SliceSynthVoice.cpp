#include "sample/SliceSynthVoice.h"
#include "sample/ZTXStretch.h"
#include "corvane_lib/Identifiers.h"

#include <algorithm>
#include <cmath>

namespace
{
// std::floor is a library call on the baseline x86-64 build, made for every frame of every
// voice. This gives the same frame for every position inside the range of int64.
juce::int64 floorToFrame (double position) noexcept
{
    const auto truncated = (juce::int64) position;
    return (double) truncated > position ? truncated - 1 : truncated;
}
}

//==============================================================================
SlicerPlayer::SlicerPlayer (corvane::Sample& l)
    : loop (l)
{
    gateFade.setLength (deviceRate, 0.05);
    gateFade.setCurrentAndTarget (1.0f);
}

void SlicerPlayer::setSampleRate (double rate) noexcept
{
    deviceRate = rate;
    gateFade.setLength (rate, 0.05);
    gateFade.setCurrentAndTarget (1.0f);
}

double SlicerPlayer::pointFrame (int index) const
{
    return std::round ((double) readRate * point (index) * sourceRate);
}

float SlicerPlayer::subSliceLength (int index) const
{
    const auto a = std::round (point (index) * sourceRate);
    const auto b = std::round (point (index + 1) * sourceRate);
    return (float) (b - a) * readRate;
}

void SlicerPlayer::stop() noexcept
{
    finished = true;
    loop.playheadPosition = -1.0;
    copy.reset();       // the loop's buffer keeps its own reference: nothing is freed here
}

void SlicerPlayer::moveToUnstretched() noexcept
{
    // The positions were frames of the copy: the same places in the unstretched audio lie
    // at the copy's frames over its ratio, so the note goes on where it was in the music.
    const auto f = inverseReadRate;
    auto scaled = [f] (juce::int64 frames) { return (juce::int64) std::llround ((double) frames * f); };

    position *= f;
    startFrame = scaled (startFrame);
    endFrame = scaled (endFrame);
    playLength = scaled (playLength);
    nextBoundary = scaled (nextBoundary);
    firstFrame *= f;
    lastFrame *= f;
    currentSubSliceLength *= f;
    fadeInLength *= f;
    fadeInStep = 1.0 / juce::jmax (fadeInLength, 1.0);
    fadeOutLength = juce::jmax (fadeOutLength * f, minimumFadeOutFrames);
    fadeOutStep = 1.0 / fadeOutLength;
    readRate = 1.0f;
    inverseReadRate = 1.0;
    copy.reset();       // the loop's buffer keeps its own reference: nothing is freed here
}

bool SlicerPlayer::startNote (int noteNumber, corvane::SharedAudioBuffer::Snapshot copyToRead)
{
    copy = std::move (copyToRead.audio);
    readUnstretched = copy == nullptr;
    const auto newReadRate = copy != nullptr ? (float) copyToRead.timeRatio : 1.0f;
    readRate = newReadRate > 0.0f && std::isfinite (newReadRate) ? newReadRate : 1.0f;
    inverseReadRate = 1.0 / (double) readRate;
    started = false;
    sourceRate = loop.sampleRate;
    increment = sourceRate / deviceRate;

    // The range and the points are read under the slice lock, so that a new analysis
    // published meanwhile never mixes its points with the old range.
    const juce::ScopedLock sl (loop.slicePoints.getLock());
    const auto range = loop.getPlayableRange();
    const int d = noteNumber - loop.startNote;
    const int s = range.start;
    const int numPoints = range.numPoints;
    const int record = juce::jmax (d + s, 0);

    // The loop keeps 128 records while the number of points is not capped: a note past
    // the last record has no settings to play with and stays silent.
    if (loop.sliceData.empty() || d < 0 || d >= numPoints || record >= (int) loop.sliceData.size())
    {
        finished = true;
        return false;
    }

    slice = loop.sliceData[(size_t) record];
    const int startIndex = d == 0 ? 0 : d + s;
    const int endIndex = d + s + 1;

    const bool loopSetting = loopOverride.load();
    const bool reverseSetting = reverseOverride.load();
    loopOn = loopSetting || slice.loop;
    reverseOn = reverseSetting || slice.reverse;

    if (! reverseOn)
        gateFade.setCurrentAndTarget (1.0f);
    else if (gateAmount.load() > 0.0f)
        gateFade.setCurrentAndTarget (0.0f);

    // The loop's ends are frames rounded as every slice start is: an unrounded first point
    // would lie above the start note's first frame whenever it rounds down, and end the
    // note before its first sample.
    startFrame = (juce::int64) pointFrame (startIndex);
    firstFrame = pointFrame (0);
    lastFrame = pointFrame (numPoints - 1);
    endFrame = (juce::int64) juce::jmin (pointFrame (endIndex), lastFrame);

    const auto sliceLength = endFrame - startFrame;
    currentSubSliceLength = (double) sliceLength;
    nextBoundary = endFrame;
    position = reverseOn ? (double) endFrame : (double) startFrame;
    baseIndex = d + s;
    relativeSlice = d;
    subSliceOffset = 0;

    if (! slice.loop && ! slice.reverse && ! loopSetting && playToEnd.load())
    {
        if (! reverseOn)
            playLength = (juce::int64) pointFrame (numPoints - 1) - startFrame;
        else
            playLength = (juce::int64) ((double) endFrame - firstFrame);
    }
    else
    {
        playLength = sliceLength;
    }

    fadeInLength = (double) fadeInFraction.load() * (double) playLength;
    fadeInStep = 1.0 / juce::jmax (fadeInLength, 1.0);
    fadeOutLength = juce::jmax ((double) playLength * (double) fadeOutFraction.load(), minimumFadeOutFrames);
    fadeOutStep = 1.0 / fadeOutLength;
    envelopeLevel = 0.0f;
    fadeInLeftToStretcher = false;

    loop.playheadPosition = 0.0;
    loop.playingSlice = d;
    finished = false;

    if (gateFade.target != 1.0f)
        gateFade.setTarget (1.0f);

    started = true;
    return true;
}

void SlicerPlayer::readBefore (float* const* channels, int count) const noexcept
{
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::clear (channels[c], count);

    const auto unstretched = loop.unstretchedAudio.get();
    const bool fromUnstretched = readUnstretched.load();
    const auto* source = fromUnstretched ? unstretched.get() : copy.get();

    if (source == nullptr || source->getNumChannels() == 0 || ! started || finished || reverseOn || ! outputEnabled.load())
        return;

    // A note just switched to the unstretched audio still counts in frames of its copy.
    const auto at = fromUnstretched && copy != nullptr ? position * inverseReadRate : position;
    const auto length = (juce::int64) source->getNumSamples();
    const float* src[2] = { source->getReadPointer (0), source->getReadPointer (juce::jmin (1, source->getNumChannels() - 1)) };

    for (int i = 0; i < count; ++i)
    {
        const auto p = at - (double) (count - i) * increment;
        const auto i0 = floorToFrame (p);

        if (i0 < 0 || i0 + 1 >= length)
            continue;

        const auto t = (float) (p - (double) i0);

        for (int c = 0; c < 2; ++c)
            channels[c][i] = src[c][i0] * (1.0f - t) + src[c][i0 + 1] * t;
    }
}

bool SlicerPlayer::leaveFadeInToStretcher() noexcept
{
    if (! started || finished || reverseOn || loopOn || ! readUnstretched.load() || copy != nullptr || position != (double) startFrame)
        return false;

    fadeInLeftToStretcher = true;
    return true;
}

float SlicerPlayer::fadeInGain (double framesRead) const noexcept
{
    return (float) juce::jlimit (0.0, 1.0, framesRead * increment / juce::jmax (fadeInLength, 1.0));
}

double SlicerPlayer::unstretchedReadPosition() const noexcept
{
    if (! started || finished || reverseOn || ! readUnstretched.load())
        return -1.0;

    // A note just switched to the unstretched audio still counts in frames of its copy.
    return copy != nullptr ? position * inverseReadRate : position;
}

bool SlicerPlayer::holdsTheNote() const noexcept
{
    if (finished || copy == nullptr)
        return false;

    // The highest frame the note reads: the end it starts from playing backwards, else the
    // end of its play (a looping slice stays within itself), and the frame after it.
    const auto highest = reverseOn ? (double) endFrame : juce::jmin ((double) (startFrame + playLength), lastFrame);
    return highest + 2.0 < (double) copy->getNumSamples();
}

void SlicerPlayer::advanceGate (juce::int64 i0, float gate)
{
    if (! reverseOn)
    {
        if (gate > 0.0f && (double) i0 >= (double) nextBoundary - currentSubSliceLength * gate && gateFade.target != 0.0f)
            gateFade.setTarget (0.0f);

        if (i0 >= nextBoundary)
        {
            if (! loopOn)
            {
                ++subSliceOffset;
                currentSubSliceLength = subSliceLength (baseIndex + subSliceOffset);
                nextBoundary += (juce::int64) currentSubSliceLength;
            }

            if (gateFade.target != 1.0f)
                gateFade.setTarget (1.0f);
        }
    }
    else
    {
        if ((double) i0 <= (double) nextBoundary - currentSubSliceLength * gate)
        {
            if (! loopOn)
            {
                nextBoundary -= (juce::int64) subSliceLength (baseIndex + subSliceOffset);
                currentSubSliceLength = subSliceLength (baseIndex + subSliceOffset - 1);
                --subSliceOffset;
            }

            if (gateFade.target != 1.0f)
                gateFade.setTarget (1.0f);
        }

        if (i0 <= nextBoundary && gate > 0.0f
             && (double) i0 > (double) nextBoundary - currentSubSliceLength * gate
             && gateFade.target != 0.0f)
            gateFade.setTarget (0.0f);
    }
}

double SlicerPlayer::nextGateFrame (float gate) const noexcept
{
    auto from = (double) nextBoundary;

    if (gate > 0.0f && gateFade.target != 0.0f)
        from = juce::jmin (from, (double) nextBoundary - currentSubSliceLength * gate);

    return from;
}

int SlicerPlayer::fillBuffer (float* const* channels, int start, int count)
{
    auto silenceFrom = [&] (int from)
    {
        const auto n = start + count - from;

        if (n > 0)
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::clear (channels[c] + from, n);
    };

    if (count <= 0)
        return 0;

    // The buffer stays valid while it is held here, whatever the other threads publish.
    const auto unstretched = loop.unstretchedAudio.get();

    // A player that is not playing writes silence, also for the real-time stretcher.
    if (! started || finished || unstretched == nullptr)
    {
        silenceFrom (start);
        return 0;
    }

    const bool fromUnstretched = readUnstretched.load();

    if (fromUnstretched && copy != nullptr)
        moveToUnstretched();

    const auto* source = fromUnstretched ? unstretched.get() : copy.get();
    const juce::int64 sourceLength = source != nullptr ? source->getNumSamples() : 0;
    const float* src[2] = { nullptr, nullptr };

    if (source != nullptr && source->getNumChannels() > 0)
    {
        src[0] = source->getReadPointer (0);
        src[1] = source->getReadPointer (juce::jmin (1, source->getNumChannels() - 1));
    }

    const bool enabled = outputEnabled.load();
    const float gate = gateAmount.load();
    const double first = (double) startFrame, length = (double) playLength;
    const double low = reverseOn ? (double) (endFrame - playLength) : first;
    const double high = low + length;
    // Products instead of quotients in the loop: two divisions per frame were most of its cost.
    const double inverseFadeInSpan = 1.0 / juce::jmax (fadeInLength, 1.0);
    const double inverseFadeOutLength = 1.0 / fadeOutLength;
    // The views read the play head at screen rate: it is published once per call.
    auto playhead = loop.playheadPosition.load (std::memory_order_relaxed);
    // Playing forwards the gate has nothing to do before this frame.
    auto gateFrom = nextGateFrame (gate);

    // The loop's state lives in locals: every sample written could otherwise alias this
    // player's members, which would then go back through memory on every frame.
    float* const left = channels[0];
    float* const right = channels[1];
    auto position = this->position;
    auto finished = this->finished;
    auto level = envelopeLevel;
    const auto firstFrame = this->firstFrame, lastFrame = this->lastFrame, increment = this->increment;
    const auto reverseOn = this->reverseOn, loopOn = this->loopOn;
    const auto endFrame = this->endFrame;
    const auto inverseReadRate = this->inverseReadRate;
    const auto fadeInLeft = fadeInLeftToStretcher;

    // Between its events (the ends, the fades, the gate, a wrap, the source's edges) a note
    // playing forwards reads at full level and a steady gate: those frames take a short
    // path that gives the same samples. Its bounds keep a frame's margin on every side, so
    // rounding never lets it run a frame the full path would have treated otherwise.
    const bool canRunSteady = ! reverseOn && enabled && src[0] != nullptr;
    const double steadyFrom = std::max ({ 0.0, firstFrame + 1.0, low + juce::jmax (fadeInLength, 1.0) + 1.0 });
    const double steadyBelowEnds = std::min ({ first + length, lastFrame, high - fadeOutLength,
                                               (double) sourceLength - 1.0 }) - increment - 1.0;

    for (int i = start; i < start + count; ++i)
    {
        if (canRunSteady && ! finished && ! gateFade.isRamping() && position >= steadyFrom)
        {
            const auto steadyBelow = juce::jmin (steadyBelowEnds, gateFrom - 1.0);
            const auto g = gateFade.target;
            const auto* const l = src[0];
            const auto* const r = src[1];
            auto lastRead = (juce::int64) -1;

            for (; i < start + count && position < steadyBelow; ++i)
            {
                const auto i0 = floorToFrame (position);
                const auto t = (float) (position - (double) i0);
                left[i] = (l[i0] * (1.0f - t) + l[i0 + 1] * t) * g;
                right[i] = (r[i0] * (1.0f - t) + r[i0 + 1] * t) * g;
                lastRead = i0;
                position += increment;
            }

            if (lastRead >= 0)
            {
                level = 1.0f;
                playhead = (double) lastRead * inverseReadRate;
            }

            if (i == start + count)
                break;
        }

        const auto i0 = floorToFrame (position);

        // The position itself is held against the loop's start: a note moved over to the
        // unstretched audio has its start scaled, not rounded, with the position.
        if (finished || (double) i0 > lastFrame || position - first > length || position < firstFrame)
        {
            silenceFrom (i);
            this->finished = true;
            this->position = position;
            envelopeLevel = level;
            loop.playheadPosition = -1.0;
            return i - start;
        }

        if (reverseOn || (double) i0 >= gateFrom)
        {
            advanceGate (i0, gate);
            gateFrom = nextGateFrame (gate);
        }

        const float g = gateFade.getNextValue();

        // The fades as a function of the position: full level between them, whatever the
        // read increment, and a fade shorter than one step still opens.
        const auto fadeIn = fadeInLeft ? 1.0 : juce::jlimit (0.0, 1.0, (position - low) * inverseFadeInSpan);
        const auto fadeOut = juce::jlimit (0.0, 1.0, (high - position) * inverseFadeOutLength);
        level = (float) juce::jmin (fadeIn, fadeOut);

        if (! enabled || src[0] == nullptr || i0 < 0 || i0 >= sourceLength - 1)
        {
            left[i] = 0.0f;
            right[i] = 0.0f;
            playhead = -1.0;
        }
        else
        {
            const auto t = (float) (position - (double) i0);
            const auto gain = level * g;
            left[i] = (src[0][i0] * (1.0f - t) + src[0][i0 + 1] * t) * gain;
            right[i] = (src[1][i0] * (1.0f - t) + src[1][i0 + 1] * t) * gain;

            playhead = (double) i0 * inverseReadRate;
        }

        if (! reverseOn)
        {
            position += increment;

            if (position >= first + length || position >= lastFrame)
            {
                if (loopOn)
                {
                    position = first;

                    if (gateFade.target != 1.0f)
                    {
                        gateFade.setTarget (1.0f);
                        gateFrom = nextGateFrame (gate);
                    }
                }
                else
                {
                    finished = true;
                }
            }
        }
        else
        {
            position -= increment;

            if (position <= low || position <= firstFrame)
            {
                if (loopOn)
                    position = (double) endFrame;
                else
                    finished = true;
            }
        }
    }

    this->position = position;
    this->finished = finished;
    envelopeLevel = level;
    loop.playheadPosition.store (playhead, std::memory_order_relaxed);
    return count;
}

//==============================================================================
void StretcherHandover::clear() noexcept
{
    tailFrames = requested = served = leadInFrames = beforeFrames = skipOutput = 0;
    lead = fadeLength = played = 0;
    step = 1.0;
    direct = equalGain = false;
}

double StretcherHandover::hopsToPeriod (double firstHop, int hopPeriod) noexcept
{
    const auto period = (double) juce::jmax (1, hopPeriod);
    return firstHop - period * std::floor (firstHop / period + 1.0e-9);
}

void StretcherHandover::begin (int leadFrames, double timeRatio, bool inPhase, int leadInWanted, double analysisHop,
                               double firstAnalysisFrame, int hopPeriod)
{
    step = std::isfinite (timeRatio) && timeRatio > 0.0 ? juce::jlimit (1.0 / 16.0, 16.0, 1.0 / timeRatio) : 1.0;
    equalGain = inPhase;

    // The direct frames are read at the step, with one frame past the last for the
    // interpolation: what is taken must fit.
    const auto fits = (int) ((double) (capacity - 2) / step);
    fadeLength = juce::jmin (crossfadeFrames, fits);
    const auto longestLead = juce::jmax (0, fits - fadeLength);
    lead = juce::jlimit (0, longestLead, leadFrames);

    // Where the stretcher takes over: on the copy's analysis grid (see above), the first grid
    // point at or after where the lead would end. The stream itself begins a whole number of
    // hops before that, so that its fade-in lies in output that is dropped. The loop's frames
    // are the player's position units; each frame taken advances it by the player's increment.
    const auto from = player.unstretchedReadPosition();
    const auto increment = player.getIncrement();
    const auto rampSource = (double) streamRampFrames * step;
    auto taken = (double) lead * step;
    auto streamStart = taken - rampSource;

    if (analysisHop > 0.0 && from >= 0.0 && increment > 0.0)
    {
        const auto gridPoint = std::ceil ((from + taken * increment) / analysisHop - 1.0e-9) * analysisHop;
        const auto aligned = std::round ((gridPoint - from) / increment);

        if ((int) std::ceil (aligned / step) <= longestLead)
        {
            taken = aligned;
            lead = (int) std::lround (taken / step);
            auto hops = std::ceil (rampSource * increment / analysisHop - 1.0e-9);
            const auto streamAt = [&] (double h) { return std::round ((gridPoint - h * analysisHop - firstAnalysisFrame - from) / increment); };

            // The stream begins where the copy's stream makes the same output hops, where
            // that takes at most one hop more of the start (an engine hop's work in some
            // block) and lies within the music held before the note.
            if (const auto added = hopsToPeriod (std::round (gridPoint / analysisHop) - hops, hopPeriod);
                added <= 1.0 && streamAt (hops + added) >= (double) (juce::jlimit (0, before.getNumSamples(), leadInWanted) - before.getNumSamples()))
                hops += added;

            streamStart = streamAt (hops);
        }
    }

    const auto takenFrames = (int) std::lround (taken);
    const auto streamFrom = juce::jlimit (juce::jlimit (0, before.getNumSamples(), leadInWanted) - before.getNumSamples(),
                                          takenFrames, (int) std::lround (streamStart));
    takeMusicBefore (leadInWanted, streamFrom);

    requested = juce::jmin (capacity, (int) std::ceil ((double) (lead + fadeLength) * step) + 2);

    float* channels[2] = { tail.getWritePointer (0), tail.getWritePointer (1) };
    tailFrames = juce::jlimit (0, requested, player.fillBuffer (channels, 0, requested));
    played = 0;

    // A note this short ends within the frames taken: it sounds directly, at its whole
    // stretched length, without a stretcher to start.
    direct = tailFrames < requested;
    skipOutput = 0;

    if (direct)
    {
        lead = (int) std::ceil ((double) tailFrames / step);
        fadeLength = 0;
        served = tailFrames;
        return;
    }

    // The stretcher's stream begins within the music before it (the lead-in), as the copy's
    // stream runs through that place; its output up to where the crossfade begins is dropped,
    // so that it makes nothing that is not heard.
    served = juce::jmin (tailFrames, streamFrom);
    skipOutput = juce::jmax (0, (int) std::lround ((double) (takenFrames - served) / step));
    fillLeadIn();
}

bool StretcherHandover::beginAtOnce (double timeRatio, int leadInWanted, double analysisHop, double firstAnalysisFrame,
                                     int hopPeriod, double historyFrames)
{
    clear();
    const auto from = player.unstretchedReadPosition();
    const auto increment = player.getIncrement();

    if (! (analysisHop > 0.0 && from >= 0.0 && increment > 0.0))
        return false;

    step = std::isfinite (timeRatio) && timeRatio > 0.0 ? juce::jlimit (1.0 / 16.0, 16.0, 1.0 / timeRatio) : 1.0;

    // The last grid point at or before the note, and whole hops before it: as many as the
    // history asks for, on the engine's hop period, as far as the music held before the
    // note allows.
    const auto leadIn = juce::jlimit (0, before.getNumSamples(), leadInWanted);
    const auto earliest = (double) (leadIn - before.getNumSamples());
    const auto gridPoint = std::floor (from / analysisHop + 1.0e-9) * analysisHop;
    const auto streamAt = [&] (double hops) { return (gridPoint - hops * analysisHop - firstAnalysisFrame - from) / increment; };
    const auto period = (double) juce::jmax (1, hopPeriod);
    auto hops = std::ceil (historyFrames * increment / analysisHop - 1.0e-9);
    hops += hopsToPeriod (std::round (gridPoint / analysisHop) - hops, hopPeriod);

    while (hops >= period && streamAt (hops) < earliest)
        hops -= period;

    while (hops > 0.0 && streamAt (hops) < earliest)
        hops -= 1.0;

    const auto streamFrom = (int) std::lround (streamAt (hops));

    if (streamFrom < earliest || streamFrom > 0)
        return false;

    takeMusicBefore (leadInWanted, streamFrom);
    served = streamFrom;
    skipOutput = (int) std::lround ((double) -streamFrom / step);
    fillLeadIn();
    return true;
}

void StretcherHandover::takeMusicBefore (int leadInWanted, int streamFrom) noexcept
{
    // The music before the note, as far back as the stream and its lead-in reach.
    leadInFrames = juce::jlimit (0, before.getNumSamples(), leadInWanted);
    beforeFrames = juce::jlimit (0, before.getNumSamples(), leadInFrames - streamFrom);
    float* beforeChannels[2] = { before.getWritePointer (0), before.getWritePointer (1) };
    player.readBefore (beforeChannels, beforeFrames);
}

void StretcherHandover::fillLeadIn() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        auto* into = leadInBuffer.getWritePointer (c);

        for (int i = 0; i < leadInFrames; ++i)
            into[i] = streamSample (c, served - leadInFrames + i);
    }
}

float StretcherHandover::streamSample (int channel, int k) const noexcept
{
    return k >= 0 ? tail.getSample (channel, k) : before.getSample (channel, beforeFrames + k);
}

float StretcherHandover::directSample (int channel, double tailPosition) const noexcept
{
    const auto i0 = (int) tailPosition;
    const auto t = (float) (tailPosition - (double) i0);
    const auto* data = tail.getReadPointer (channel);
    const auto a = i0 < tailFrames ? data[i0] : 0.0f;
    const auto b = i0 + 1 < tailFrames ? data[i0 + 1] : 0.0f;
    return a + (b - a) * t;
}

void StretcherHandover::playLead (float* const* channels, int count) noexcept
{
    const int n = juce::jmin (count, leadLeft());

    // A note played directly to its end ends in a fade of its own length in output frames,
    // as a stretched one does: the slice's fade, read faster, would be shorter.
    const auto inverseFade = 1.0f / (float) SlicerPlayer::minimumFadeOutFrames;

    for (int i = 0; i < n; ++i, ++played)
    {
        const auto gain = direct ? juce::jlimit (0.0f, 1.0f, (float) (lead - played) * inverseFade) : 1.0f;

        for (int c = 0; c < 2; ++c)
            channels[c][i] = directSample (c, (double) played * step) * gain;
    }
}

bool StretcherHandover::hasDirectFrames() const noexcept
{
    return played < lead + fadeLength && (double) played * step < (double) tailFrames;
}

int StretcherHandover::fillBuffer (float* const* channels, int start, int count)
{
    if (served >= tailFrames && tailFrames == requested)
        return player.fillBuffer (channels, start, count);

    // The stream's first frames may lie before the note's (in the music before it).
    const int fromBefore = juce::jlimit (0, count, -served);

    if (fromBefore > 0)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (channels[c] + start, before.getReadPointer (c, beforeFrames + served), fromBefore);

        served += fromBefore;
        start += fromBefore;
        count -= fromBefore;
    }

    const int fromTail = juce::jmin (count, tailFrames - served);

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::copy (channels[c] + start, tail.getReadPointer (c, served), fromTail);

    served += fromTail;

    // The note ended within the frames taken: nothing more belongs to it.
    if (served == tailFrames && tailFrames < requested)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear (channels[c] + start + fromTail, count - fromTail);

        return fromBefore + fromTail;
    }

    return fromBefore + fromTail + (count > fromTail ? player.fillBuffer (channels, start + fromTail, count - fromTail) : 0);
}

void StretcherHandover::crossfade (float* const* channels, int count) noexcept
{
    const int n = juce::jmin (count, lead + fadeLength - played);

    for (int i = 0; i < n; ++i, ++played)
    {
        // Both paths sound the same moment of the music. At the same pitch they add up as
        // one sound (equal gain); at different pitches as two (equal power).
        const auto in = ((float) (played - lead) + 0.5f) / (float) fadeLength;
        const auto out = 1.0f - in;
        const auto gainIn = equalGain ? in : std::sqrt (in);
        const auto gainOut = equalGain ? out : std::sqrt (out);

        for (int c = 0; c < 2; ++c)
            channels[c][i] = channels[c][i] * gainIn + directSample (c, (double) played * step) * gainOut;
    }
}

//==============================================================================
SliceSynthVoice::SliceSynthVoice (corvane::PluginState& s, corvane::Sample& l,
                                  juce::AudioBuffer<float>& b1, juce::AudioBuffer<float>& b2,
                                  juce::AudioBuffer<float>& b3, OfflineZTXStretch& o)
    : state (s), loop (l), fx1 (b1), fx2 (b2), fx3 (b3), offlineStretch (o), tempo (s.tempo),
      player (l)
{
    auto instance = std::make_unique<ZTXStretch>();
    instance->setSource (&handover);
    stretcher.instance = std::move (instance);
    stretcher.source = &handover;

    offlineStretch.addListener (this);
    tempo.addListener (this);
    loop.addListener (&player);
    loop.addListener (this);

    voiceBuffer.clear();
    bindParameters();
}

SliceSynthVoice::~SliceSynthVoice()
{
    offlineStretch.removeListener (this);
    loop.removeListener (this);
    tempo.removeListener (this);
    loop.removeListener (&player);
}

double SliceSynthVoice::computeFollowRatio (double bpm) const noexcept
{
    if (! followTempo.load() || ! (bpm > 0.0))
        return 1.0;

    const auto ratio = loop.loopBpm / bpm;
    return std::isfinite (ratio) && ratio > 0.0 ? ratio : 1.0;
}

void SliceSynthVoice::bindParameters()
{
    // The live stretcher keeps what it was sent in atomics; the holder's plain copies stay
    // unwritten, as several threads send settings.
    auto* rt = stretcher.instance.get();

    state.bindToFunction (PRESERVEFORMANT, [this, rt] (float v)
    {
        const bool f = v != 0.0f;

        if (f != loop.preserveFormants)
        {
            loop.preserveFormants = f;
            offlineStretch.startStretch();
        }

        rt->preserveFormants (f);
    }, true);

    state.bindToFunction (ATTACK, [this] (float v)
    {
        attackSeconds = v;
        envelopeChanged = true;
    }, true);

    state.bindToFunction (RELEASE, [this] (float v)
    {
        releaseSeconds = v;
        envelopeChanged = true;
    }, true);

    state.bindToFunction (SLICEATTACK, [this] (float v) { player.fadeInFraction = v; }, true);
    state.bindToFunction (SLICEDECAY,  [this] (float v) { player.fadeOutFraction = v; }, true);
    state.bindToFunction (LOOP,        [this] (float v) { player.loopOverride = v != 0.0f; }, true);
    state.bindToFunction (REVERSE,     [this] (float v) { player.reverseOverride = v != 0.0f; }, true);
    state.bindToFunction (PLAYTILLEND, [this] (float v) { player.playToEnd = v != 0.0f; }, true);

    state.bindToFunction (OUTPUTGAIN, [this] (float v)
    {
        outputGain = std::pow (10.0f, v * 0.05f);
    }, true);

    state.bindToFunction (FOLLOWBPM, [this, rt] (float v)
    {
        followTempo = v != 0.0f;
        followRatio = computeFollowRatio (tempo.bpm.load());
        const auto ratio = followRatio.load() * speedRatio.load();
        loop.timeRatio = ratio;
        rt->setTimeRatio (ratio);
        loop.followProjectTempo = followTempo.load();
        offlineStretch.startStretch();
    }, true);

    state.bindToFunction (PLAYBACKSPEED, [this, rt] (float v)
    {
        // Halves go up; a value outside the list is the neutral "100% - No Change".
        const auto index = (int) std::floor (v + 0.5f);
        const auto newSpeed = juce::isPositiveAndBelow (index, 3) ? speedRatios[index] : 1.0;
        speedRatio = newSpeed;
        const auto ratio = followRatio.load() * newSpeed;
        loop.timeRatio = ratio;

        if (newSpeed != loop.speedFactor)
        {
            loop.speedFactor = newSpeed;
            offlineStretch.startStretch();
        }

        rt->setTimeRatio (ratio);
    }, true);

    state.bindToFunction (PLAYBACKPITCH, [this, rt] (float v)
    {
        globalPitch = (double) v;

        if ((double) v != loop.pitchSemitones)
        {
            loop.pitchSemitones = (double) v;
            offlineStretch.startStretch();
        }

        rt->setPitchSemitones (v);
    }, true);

    state.bindToFunction (FORMANTPITCH, [this, rt] (float v)
    {
        formantShift = (double) v;

        if ((double) v != loop.formantSemitones)
        {
            loop.formantSemitones = (double) v;
            offlineStretch.startStretch();
        }

        rt->setFormantSemitones (v);
    }, true);

    state.bindToFunction (EFFECTRACK, [this] (float v)
    {
        const auto index = (int) std::floor (v + 0.5f);
        outputBus = juce::isPositiveAndBelow (index, 4) ? index : 0;
    }, true);

    state.bindToFunction (GATE, [this] (float v) { player.gateAmount = v; }, true);
}

//==============================================================================
void SliceSynthVoice::applyEnvelopeSettings() noexcept
{
    // The lengths follow the envelope's current rate, also after a change of device rate.
    if (! envelopeChanged.exchange (false))
        return;

    const auto rate = (float) envelope.getSampleRate();
    envelope.setAttackRate (attackSeconds.load() * rate);
    envelope.setReleaseRate (releaseSeconds.load() * rate);
}

void SliceSynthVoice::noteStarted()
{
    applyEnvelopeSettings();

    const auto note = getCurrentlyPlayingNote();
    noteNumber = note.initialNote;
    velocityGain = velocityToGain ((float) note.noteOnVelocity.as14BitInt() / 16383.0f);

    stretcher.instance->reset();
    handover.clear();

    // The note chooses its source afresh; a render starting from here on still moves it.
    copyWithdrawn = false;

    // Without a copy to read (none made yet, a render that failed, or one withdrawn
    // because it no longer matches the loop) the note runs live, unless it lies within the
    // first seconds of the copy being made. A copy is read at the ratio it was rendered
    // at, whatever the settings say by now.
    auto copy = loop.stretchedAudio.getSnapshot();
    bool realtime = useRealtimeStretch.load() || copy.audio == nullptr;

    if (realtime)
        copy = offlineRender.load() ? corvane::SharedAudioBuffer::Snapshot {} : offlineStretch.getHead();

    const bool fromHead = realtime && copy.audio != nullptr;
    player.startNote (noteNumber, std::move (copy));

    if (fromHead && player.holdsTheNote())
        realtime = false;
    else if (fromHead)
        player.startNote (noteNumber, {});

    stretcher.inUse = realtime;

    const auto& record = player.getSliceData();
    const auto p = record.semitones + record.fine;
    slicePitch = p;

    if (p != 0.0 && ! realtime)
    {
        // The copy already carries tempo, speed and the global pitch: only the slice's own
        // pitch is left for the live stretcher.
        stretcher.instance->setTimeRatio (1.0);
        stretcher.instance->setPitchSemitones (p);
        stretcher.inUse = stretcher.instance->isReady();
    }
    else
    {
        applyLiveStretch();

        // At the loop's own tempo, unshifted, the note reads the loop as it is: the same
        // sound without the stretcher's work (and without its small colouring). Should a
        // setting move while the note sounds, the stretcher takes over (see renderNextBlock).
        if (realtime && (stretcher.instance->leavesSoundUnchanged() || ! stretcher.instance->isReady()))
            stretcher.inUse = false;
    }

    if (stretcher.inUse.load())
        beginHandover (starts != nullptr ? starts->started() : 1);

    if (hardStop)
        envelope.gateOn();
    else
        envelope.state = corvane::ADSR::attack;
}

void SliceSynthVoice::stopNow() noexcept
{
    player.stop();
    hardStop = true;
    clearCurrentNote();
}

void SliceSynthVoice::noteStopped (bool allowTailOff)
{
    hardStop = ! allowTailOff;

    if (allowTailOff)
        envelope.gateOff();
    else
        stopNow();
}

juce::AudioBuffer<float>& SliceSynthVoice::targetFor (juce::AudioBuffer<float>& output) const noexcept
{
    switch (outputBus.load())
    {
        case 1:  return fx1;
        case 2:  return fx2;
        case 3:  return fx3;
        default: return output;
    }
}

void SliceSynthVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (! isActive())
        return;

    applyEnvelopeSettings();

    auto& target = targetFor (output);
    const int targetChannels = target.getNumChannels();
    // Never write past the target, whatever the caller asks.
    const int end = juce::jmin (startSample + numSamples, target.getNumSamples());

    if (targetChannels == 0 || startSample < 0)
        return;

    float* out[2] = { target.getWritePointer (0), target.getWritePointer (juce::jmin (1, targetChannels - 1)) };
    const auto gain = outputGain.load() * velocityGain;

    for (int chunkStart = startSample; chunkStart < end; chunkStart += maxRenderChunk)
    {
        const int n = juce::jmin (maxRenderChunk, end - chunkStart);
        float* channels[2] = { voiceBuffer.getWritePointer (0), voiceBuffer.getWritePointer (1) };

        // A note reading the loop directly (nothing was to be stretched or shifted, or it
        // read the copy that a new render has withdrawn) hands over to the stretcher once
        // something is to be done. The stretcher was reset at the note's start and has not
        // run since, so it pulls on from where the player is and its output lines up with
        // the input; the crossfade covers its first frames. It keeps the note to its end,
        // also should the settings return to neutral, as the frames it holds ahead are
        // already taken from the player. Its start waits for its turn among the voices; a
        // note on a withdrawn copy plays on from that copy meanwhile.
        const bool leavingCopy = copyWithdrawn.load() && ! player.readUnstretched.load();
        const bool wantsStretcher = ! stretcher.inUse.load() && player.hasStarted() && ! player.isFinished()
                                     && (leavingCopy || player.readUnstretched.load())
                                     && ! stretcher.instance->leavesSoundUnchanged() && stretcher.instance->isReady();
        const bool handingOver = wantsStretcher && (starts == nullptr || starts->tryStart());

        if (handingOver || (leavingCopy && ! wantsStretcher))
            player.readUnstretched = true;

        if (player.readUnstretched.load())
            copyWithdrawn = false;

        if (handingOver)
        {
            beginHandover (1);
            stretcher.inUse = true;
        }

        if (! stretcher.inUse.load())
        {
            player.fillBuffer (channels, 0, n);
        }
        else
        {
            renderStretched (channels, n);
            fadeInStretchedStart (channels, n);
        }

        const float* left = voiceBuffer.getReadPointer (0);
        const float* right = voiceBuffer.getReadPointer (1);

        // A held note's envelope mostly sits at its sustain level: then every frame has
        // the same level and the mix needs no envelope step.
        const auto mix = [&] (auto envelopeLevel)
        {
            if (out[0] == out[1])
            {
                for (int i = 0; i < n; ++i)
                    out[0][chunkStart + i] += 0.5f * (left[i] + right[i]) * envelopeLevel() * gain;
            }
            else
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto level = envelopeLevel() * gain;
                    out[0][chunkStart + i] += left[i] * level;
                    out[1][chunkStart + i] += right[i] * level;
                }
            }
        };

        if (envelope.isSettled())
            mix ([level = envelope.level] { return level; });
        else
            mix ([this] { return envelope.step(); });
    }

    // Only a releasing (or ended) envelope frees the voice: a long attack starts below the
    // threshold too, and a note-on in the last frame of a block must not end there.
    const bool releasing = envelope.state == corvane::ADSR::release || envelope.state == corvane::ADSR::idle;
    // Through the live stretcher the slice has been heard only once the stretcher has
    // delivered everything the player fed it, thousands of frames after the player ended.
    const bool sliceHeard = ! stretcher.inUse.load() ? player.isFinished()
                            : handover.playsDirectly() ? ! handover.hasDirectFrames()
                            : stretcher.instance->framesUntilSourceEnd() < 0.5 && ! handover.hasDirectFrames();

    if ((releasing && envelope.level < silenceLevel) || sliceHeard)
        stopNow();
}

void SliceSynthVoice::applyLiveStretch() noexcept
{
    stretcher.instance->setTimeRatio (speedRatio.load() * followRatio.load());
    stretcher.instance->setPitchSemitones (globalPitch.load() + slicePitch.load());
}

int SliceSynthVoice::handoverLeadFrames (double sampleRate) noexcept
{
    // 16 ms, whatever the rate (the engine's start grows with the rate): long enough that
    // each block's share of the start costs about what one of its hops does, short enough
    // that the plain read's pitch passes as part of the attack.
    return juce::jlimit (128, 4096, juce::roundToInt (sampleRate * 768.0 / 48000.0));
}

void SliceSynthVoice::beginHandover (int startsTogether) noexcept
{
    // The stretcher was reset at the note's start and has not run since.
    stretcherStarted = offlineRender.load();

    auto& s = *stretcher.instance;
    fadeInOnOutput = false;

    // An export has no deadline to keep: its stretcher starts at once, the whole start in
    // the note's first block, its stream begun far enough back within the music that it
    // smears each hit as the copy's stream does from the note's first frame. Its note keeps
    // the slice's fade-in on what the stretcher reads: shifted by other than octaves, no
    // stream begun within the loop sounds the copy's sample for sample, and given to the
    // output the fade brought some of those notes' smeared hits nearer the copy's and moved
    // others away.
    if (stretcherStarted)
    {
        if (handover.beginAtOnce (s.timeRatioInUse(), s.leadInFrames(), s.analysisHop(), s.firstAnalysisFrame(),
                                  s.analysisHopPeriod(), exportStreamHistory * getSampleRate() / 48000.0))
        {
            s.setLeadIn (handover.leadIn(), handover.leadInLength());
            s.startAhead (1, 1, 1, handover.dropsOutput());
        }
        else
        {
            s.startAhead (1, 1, 1, 0);
        }

        return;
    }

    // A note started here gets the slice's fade-in on what it plays, not on what its
    // stretcher reads: its stream then reads what the copy's stream read at that place.
    fadeInOnOutput = player.leaveFadeInToStretcher();
    framesFadedIn = 0;
    handover.begin (handoverLeadFrames (getSampleRate()) * juce::jlimit (1, 8, startsTogether), s.timeRatioInUse(),
                    std::abs (s.pitchFactorInUse() * s.timeRatioInUse() - 1.0) < 1.0e-3, s.leadInFrames(),
                    s.analysisHop(), s.firstAnalysisFrame(), s.analysisHopPeriod());

    if (! handover.playsDirectly())
        s.setLeadIn (handover.leadIn(), handover.leadInLength());

    // A lead lengthened for notes struck together (the k-th has k usual leads) starts in its
    // last usual lead: the notes' starts run one after another, each alone in its blocks. A
    // note struck alone spreads its start over its whole lead, however far the copy's grid
    // moved its end: the engine resamples a stream shifted far up a little differently when
    // its start is fed in other pieces.
    startSpread = startsTogether > 1 ? juce::jmin (handover.leadLength(), handoverLeadFrames (getSampleRate()))
                                     : handover.leadLength();

    // Stretchers started together could run their hops in the same blocks for as long as
    // they play: each is given its own place within the hop on the shared clock (its
    // output hop is its input hop at the time ratio; its first frame sounds after the lead).
    if (starts != nullptr)
    {
        const auto hop = s.analysisHop() * s.timeRatioInUse();
        s.setHopPhase (hop * starts->nextHopPhase() / StretchStarts::hopPhases - (double) (starts->now() + handover.leadLength()), hop);
    }
}

void SliceSynthVoice::renderStretched (float* const* channels, int count) noexcept
{
    const int direct = juce::jmin (count, handover.leadLeft());

    if (direct > 0)
    {
        const int playedBefore = handover.leadLength() - handover.leadLeft();
        handover.playLead (channels, direct);

        // The start is done once the stream's first frame is ready: the lead carries only
        // the engine's latency, and the crossfade's frames are made block by block like the
        // rest of the note (made ahead, they added half as much again to every lead block).
        if (! stretcherStarted && ! handover.playsDirectly())
        {
            const int share = direct - juce::jlimit (0, direct, handover.leadLength() - startSpread - playedBefore);

            if (share > 0)
                stretcherStarted = stretcher.instance->startAhead (share, startSpread, 1, handover.dropsOutput());
        }
    }

    const int n = count - direct;

    if (n <= 0)
        return;

    if (handover.playsDirectly())
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear (channels[c] + direct, n);

        return;
    }

    stretcher.inputChannels[0] = channels[0] + direct;
    stretcher.inputChannels[1] = channels[1] + direct;
    stretcher.instance->process (stretcher.inputChannels, 0, n);
    const auto untilEnd = stretcher.instance->framesUntilSourceEnd();
    stretcher.instance->retrieve (stretcher.inputChannels, n);
    stretcherStarted = true;

    // The stretched sound ends at the source's end; the direct frames under it are the
    // note's own and carry their own fade.
    if (untilEnd < (double) n + SlicerPlayer::minimumFadeOutFrames)
        fadeOutStretchedEnd (direct, n, untilEnd);

    handover.crossfade (stretcher.inputChannels, n);
}

void SliceSynthVoice::fadeInStretchedStart (float* const* channels, int count) noexcept
{
    if (! fadeInOnOutput)
        return;

    // Output frame k sounds the note's source frame k / time ratio, as the copy's note does.
    const auto step = handover.sourceFramesPerOutputFrame();

    for (int i = 0; i < count; ++i)
    {
        const auto gain = player.fadeInGain ((double) (framesFadedIn + i) * step);

        if (gain >= 1.0f)
        {
            fadeInOnOutput = false;
            break;
        }

        channels[0][i] *= gain;
        channels[1][i] *= gain;
    }

    framesFadedIn += count;
}

void SliceSynthVoice::shareStretchStarts (StretchStarts& shared) noexcept
{
    starts = &shared;
    shared.join (*this);
    stretcher.instance->leavePhaseToCaller();
}

double SliceSynthVoice::hopsPerFrame() const noexcept
{
    const auto hop = stretcher.instance->hopLength();
    return isActive() && stretcher.inUse.load() && ! handover.playsDirectly() && hop > 0.0 ? 1.0 / hop : 0.0;
}

bool SliceSynthVoice::isStarting() const noexcept
{
    return isActive() && stretcher.inUse.load() && ! handover.playsDirectly() && ! stretcherStarted;
}

std::int64_t SliceSynthVoice::hopsSoFar() const noexcept
{
    return stretcher.instance->hopsSoFar();
}

double SliceSynthVoice::framesInHand() const noexcept
{
    // Once the lead is over the stretcher's output is heard block by block.
    if (! isActive() || ! stretcher.inUse.load() || handover.playsDirectly() || handover.leadLeft() > 0)
        return std::numeric_limits<double>::infinity();

    return stretcher.instance->framesInHand();
}

bool SliceSynthVoice::runHopAhead() noexcept
{
    return std::isfinite (framesInHand()) && stretcher.instance->runHopAhead();
}

void SliceSynthVoice::fadeOutStretchedEnd (int offset, int numFrames, double framesUntilEnd) noexcept
{
    // Stretching smears the slice's own fade-out past its end: the output is faded to
    // silence at the end itself, so that stopping there never cuts a sound.
    const auto inverseLength = 1.0 / SlicerPlayer::minimumFadeOutFrames;

    for (int c = 0; c < 2; ++c)
    {
        auto* data = voiceBuffer.getWritePointer (c, offset);

        for (int i = 0; i < numFrames; ++i)
            data[i] *= (float) juce::jlimit (0.0, 1.0, (framesUntilEnd - i) * inverseLength);
    }
}

void SliceSynthVoice::setCurrentSampleRate (double newRate)
{
    if (! (newRate > 0.0))
        return;

    ZellMPESynthesiserVoice::setCurrentSampleRate (newRate);
    player.setSampleRate (newRate);
    envelope.setSampleRate (newRate);
    envelopeChanged = true;

    if (stretcherLeftToWorker)
        stretcher.instance->prepareLater (newRate);
    else
        stretcher.instance->prepareToPlay (2, 512, newRate);
}

bool SliceSynthVoice::maintainStretcher()
{
    if (stretcherLeftToWorker && ! loop.hasAudio())
        return false;

    return stretcher.instance->maintain();
}

bool SliceSynthVoice::stretcherIsMaintained() const
{
    return (stretcherLeftToWorker && ! loop.hasAudio()) || stretcher.instance->isMaintained();
}

//==============================================================================
void SliceSynthVoice::stretchStarted (corvane::Sample*, OfflineZTXStretch* render)
{
    // A render of the very music the copy holds (another stretch mode or quality) leaves
    // the copy in place until the new one replaces it: notes go on reading it.
    if (render != nullptr && render->keepsCopy())
        return;

    useRealtimeStretch = true;
    stretchPending = true;
    // A held note that ran the copy through the stretcher for its own pitch now owes the
    // stretcher tempo, speed and global pitch as well.
    applyLiveStretch();
    // The audio thread hands the note over to the stretcher (see renderNextBlock), unless
    // there is nothing to stretch or shift: then it goes on reading the loop directly.
    copyWithdrawn = true;
}

void SliceSynthVoice::stretchCompleted (corvane::Sample*, OfflineZTXStretch*)
{
    stretchPending = false;
    // A note still waiting to leave the old copy keeps it to its end.
    copyWithdrawn = false;

    if (! offlineRender.load())
        useRealtimeStretch = false;
}

void SliceSynthVoice::beginOfflineRender() noexcept
{
    offlineRender = true;
}

void SliceSynthVoice::endOfflineRender() noexcept
{
    offlineRender = false;

    if (! stretchPending.load())
        useRealtimeStretch = false;
}

void SliceSynthVoice::beforeSampleLoad (corvane::Sample*)
{
    // Notes started from now on run live; a held note keeps the source it started with
    // (switching only its path would stretch and shift a note read from the copy twice).
    useRealtimeStretch = true;
}

void SliceSynthVoice::sampleFinishedLoading (corvane::Sample*)
{
    followRatio = computeFollowRatio (tempo.bpm.load());
}

void SliceSynthVoice::BPMOrTimeSigChanged (double bpm, int, int)
{
    followRatio = computeFollowRatio (bpm);
    const auto ratio = followRatio.load() * speedRatio.load();
    stretcher.instance->setTimeRatio (ratio);
}
