/*
 * Mixes one-shot hits of a shared sample into a lane's stereo buffers, reading the sample at a
 * fractional rate with linear interpolation. Queued triggers are sorted by block position, and
 * rendering splits at each one so that a hit starts on its exact frame. Up to two voices sound at
 * once: the current hit and the previous one fading out. The loading callbacks and the setters
 * reach rendering through atomics. A caller that renders in pieces must call endBlock() after the
 * last one, because trigger positions count from the start of the block.
 */
#include "engine/SamplePlayer.h"

#include <cmath>

SamplePlayer::~SamplePlayer()
{
    if (sample != nullptr)
        sample->removeListener (this);
}

void SamplePlayer::setSample (corvane::Sample* newSample)
{
    // Returning here for an unchanged pointer avoids removing and re-adding the listener.
    if (sample == newSample)
        return;

    if (sample != nullptr)
        sample->removeListener (this);

    sample = newSample;

    if (sample != nullptr)
    {
        sample->addListener (this);
        updateIncrement();
    }
}

void SamplePlayer::setDeviceSampleRate (double sampleRate)
{
    // Written as a negation so that NaN is rejected along with zero and negative rates; the rate
    // is a divisor below.
    if (! (sampleRate > 0.0))
        return;

    deviceSampleRate = sampleRate;
    // Gain change per frame for a 5 ms fade: at 48000 Hz that is 48 * 5 = 240 frames, so 1/240.
    fadeStep = (float) (1.0 / (sampleRate / 1000.0 * 5.0));
    updateIncrement();
}

void SamplePlayer::setPitch (float semitones)
{
    pitch = semitones;
    updateIncrement();
}

void SamplePlayer::updateIncrement()
{
    // With no sample, or one without a rate, the last base ratio stays in use. A 44100 Hz sample
    // on a 48000 Hz device gives 0.91875 source frames per output frame; a pitch of +12 doubles
    // that to 1.8375.
    if (sample != nullptr && sample->sampleRate > 0.0)
        baseIncrement = sample->sampleRate / deviceSampleRate.load();

    increment = std::pow (2.0, (double) pitch.load() / 12.0) * baseIncrement.load();
}

void SamplePlayer::beforeSampleLoad (corvane::Sample*)
{
    // Only raises a flag, since the hit state belongs to the audio thread; the next renderPiece()
    // clears the voices.
    resetRequested = true;
}

void SamplePlayer::sampleFinishedLoading (corvane::Sample*)
{
    updateIncrement();
}

//==============================================================================
void SamplePlayer::queueTrigger (int pos, float velocity, float pan) noexcept
{
    if (numTriggers < maximumTriggers)
    {
        triggers[(size_t) numTriggers++] = { pos, velocity, pan };
        triggersSorted = false;
    }
}

// Insertion sort in place, without allocating. It begins at nextTrigger so that hits already
// started keep their slots, and the strict comparison leaves hits at equal positions in queue
// order.
void SamplePlayer::sortTriggers() noexcept
{
    // Hits arrive from the drum keys and the notes in no particular order; a stable sort
    // by position starts each at its own sample.
    for (int i = nextTrigger + 1; i < numTriggers; ++i)
    {
        const auto t = triggers[(size_t) i];
        auto j = i;

        for (; j > nextTrigger && triggers[(size_t) j - 1].position > t.position; --j)
            triggers[(size_t) j] = triggers[(size_t) j - 1];

        triggers[(size_t) j] = t;
    }

    triggersSorted = true;
}

void SamplePlayer::process (float* left, float* right, int n)
{
    renderPiece (left, right, 0, n, 0);
    endBlock();
}

void SamplePlayer::startHit (const Trigger& t) noexcept
{
    // A hit at full gain moves to the fading voice with its own position, velocity and pan, and
    // the new one ramps up from zero. On a silent lane the hit starts at full gain, which keeps
    // its attack intact.
    if (playing && fadeInGain >= 1.0f)
    {
        fadingPosition = position;
        fadingOut = true;
        fadeOutGain = 1.0f;
        fadingVelocity = hitVelocity;
        fadingPan = hitPan;
        fadeInGain = 0.0f;
    }
    else
    {
        fadeInGain = 1.0f;
    }

    position = 0.0;
    hitVelocity = t.velocity;
    hitPan = t.pan;
    playing = true;
}

bool SamplePlayer::renderPiece (float* left, float* right, int pieceStart, int n, int sendOffset)
{
    // Done before the early returns, so a reset takes effect even with no audio to play. The
    // exchange consumes the request once; queued triggers are kept and can still start below.
    if (resetRequested.exchange (false))
    {
        playing = false;
        fadingOut = false;
        position = 0.0;
        fadingPosition = 0.0;
    }

    if (sample == nullptr || n <= 0)
        return false;

    // The reference keeps this block's audio alive even if a load replaces it meanwhile.
    const auto audio = sample->unstretchedAudio.get();

    if (audio == nullptr || audio->getNumSamples() == 0 || audio->getNumChannels() == 0)
        return false;

    if (! triggersSorted)
        sortTriggers();

    int done = 0;
    bool wrote = false;

    // Example: with pieceStart 128 and n 64, a trigger at 150 gives at = 22. Frames 0 to 21 render
    // with the old state, the hit starts, and frames 22 to 63 follow. A trigger at 192 gives 64
    // and stays queued for the next piece.
    while (nextTrigger < numTriggers)
    {
        const auto& t = triggers[(size_t) nextTrigger];
        const auto at = t.position - pieceStart;

        if (at >= n)
            break;

        if (at > done)
        {
            wrote |= processInternal (*audio, left, right, done, at - done, sendOffset);
            done = at;
        }

        startHit (t);
        ++nextTrigger;
    }

    wrote |= processInternal (*audio, left, right, done, n - done, sendOffset);
    return wrote;
}

bool SamplePlayer::processInternal (const juce::AudioBuffer<float>& audio, float* left, float* right,
                                    int offset, int count, int sendOffset)
{
    // Leaving before any position advances means that a disabled lane resumes its hits where they
    // stood.
    if (count <= 0 || (! playing && ! fadingOut) || ! enabled)
        return false;

    const auto frames = audio.getNumSamples();
    const auto* srcL = audio.getReadPointer (0);
    const auto* srcR = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
    // Settings are read once per run, so they stay constant across its frames.
    const auto laneLevel = level.load();
    const auto step = increment.load();
    const auto fade = fadeStep.load();
    const auto panOffset = lanePan.load() - 0.5f;

    const auto send = active.load() ? sendAmount.load() : 0.0f;
    const auto toKey = active.load() && sideChainEnabled.load();
    auto* sendL = send != 0.0f && reverbBus != nullptr ? reverbBus->getWritePointer (0) : nullptr;
    auto* sendR = sendL != nullptr ? reverbBus->getWritePointer (reverbBus->getNumChannels() > 1 ? 1 : 0) : nullptr;
    auto* keyL = toKey && sideChainBus != nullptr ? sideChainBus->getWritePointer (0) : nullptr;
    auto* keyR = keyL != nullptr ? sideChainBus->getWritePointer (sideChainBus->getNumChannels() > 1 ? 1 : 0) : nullptr;
    const auto sendLimit = sendL != nullptr ? reverbBus->getNumSamples() : 0;
    const auto keyLimit = keyL != nullptr ? sideChainBus->getNumSamples() : 0;

    const auto emit = [&] (int i, float l, float r)
    {
        // The bus index differs from the buffer index, so it is checked separately; frames outside
        // a bus still reach the main output.
        const auto busIndex = sendOffset + i;

        if (sendL != nullptr && busIndex >= 0 && busIndex < sendLimit)
        {
            sendL[busIndex] += l * send;
            sendR[busIndex] += r * send;
        }

        if (keyL != nullptr && busIndex >= 0 && busIndex < keyLimit)
        {
            keyL[busIndex] += l;
            keyR[busIndex] += r;
        }
    };

    // Balance law: the centre leaves both sides at 1 and turning only attenuates the far side. A
    // hit at 0.75 with the lane centred gives left 0.5 and right 1.
    const auto panFactors = [panOffset] (float hitPanValue, float& l, float& r)
    {
        const auto p = juce::jlimit (0.0f, 1.0f, hitPanValue + panOffset);
        l = 2.0f * std::min (1.0f - p, 0.5f);
        r = 2.0f * std::min (p, 0.5f);
    };

    // The previous hit fading out after a retrigger.
    if (fadingOut)
    {
        float pl, pr;
        panFactors (fadingPan, pl, pr);
        const auto g = fadingVelocity * laneLevel;
        // In locals: every sample written could alias the members, which would then go
        // back through memory on every frame.
        auto readAt = fadingPosition;
        auto fadeGain = fadeOutGain;

        for (int i = offset; i < offset + count; ++i)
        {
            const auto index = (int) readAt;

            if (index >= frames - 2 || fadeGain <= 0.0f)
            {
                fadingOut = false;
                fadeGain = std::max (0.0f, fadeGain);
                break;
            }

            const auto frac = (float) (readAt - index);
            const auto gain = fadeGain * g;
            const auto l = (srcL[index] + frac * (srcL[index + 1] - srcL[index])) * pl * gain;
            const auto r = (srcR[index] + frac * (srcR[index + 1] - srcR[index])) * pr * gain;
            left[i] += l;
            right[i] += r;
            emit (i, l, r);
            readAt += step;
            fadeGain -= fade;
        }

        fadingPosition = readAt;
        fadeOutGain = fadeGain;
    }

    // The current hit.
    if (playing)
    {
        float pl, pr;
        panFactors (hitPan, pl, pr);
        const auto g = hitVelocity * laneLevel;
        auto readAt = position;
        auto fadeGain = fadeInGain;

        for (int i = offset; i < offset + count; ++i)
        {
            const auto index = (int) readAt;

            // Interpolation reads index + 1, so the last frame serves only as a neighbour and the
            // hit ends on reaching it.
            if (index >= frames - 1)
            {
                readAt = 0.0;
                playing = false;
                break;
            }

            const auto frac = (float) (readAt - index);
            const auto gain = fadeGain * g;
            const auto l = (srcL[index] + frac * (srcL[index + 1] - srcL[index])) * pl * gain;
            const auto r = (srcR[index] + frac * (srcR[index + 1] - srcR[index])) * pr * gain;
            left[i] += l;
            right[i] += r;
            emit (i, l, r);
            readAt += step;
            fadeGain = std::min (1.0f, fadeGain + fade);
        }

        position = readAt;
        fadeInGain = fadeGain;
    }

    // Means that a voice was active on entry, even if it ended at once without adding a frame.
    return true;
}
