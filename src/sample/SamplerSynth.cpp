/*
 * Plays a sample as pitched notes driven by MIDI and can duck the mix from a side-chain key
 * signal. A block is cut into passes no longer than the render buffer; within a pass, voices are
 * rendered up to an event before it is handled, then the mix is ducked and added to the output.
 * Note events choose a voice and start it on a sound; the voice reads the sample's current audio
 * itself and can end its own note while rendering. One lock guards voices, sounds and pedal state
 * and is re-entered by nested calls, while side-chain settings reach the render through atomics.
 */
#include "sample/SamplerSynth.h"

#include <algorithm>
#include <cmath>

namespace
{
// The note at which a sample plays at its own pitch: the exponent in updateIncrement is then zero.
constexpr double rootNote = 60.0;
constexpr double envelopeAttackSeconds = 0.001;
constexpr double envelopeReleaseSeconds = 0.08;
constexpr int releaseMarginExtra = 44;
constexpr double thresholdRampSeconds = 0.01;
constexpr double voiceRampSeconds = 0.01;
constexpr float sideChainRatio = 10.0f;
// Stands in for a level of exactly zero, whose logarithm has no finite value. It is no floor: a
// tiny positive level can still convert to something lower.
constexpr float silenceDecibels = -96.0f;
// The natural logarithm of 0.368, the share of a step that remains after one time constant;
// coefficientFor spreads it over the frames of that time.
constexpr double lnOf0368 = -0.9996723;

float toDecibels (float level) noexcept
{
    return level > 0.0f ? 20.0f * std::log10 (level) : silenceDecibels;
}
}

//==============================================================================
SampleSound::SampleSound (const juce::String& n, corvane::Sample& s, const juce::BigInteger& noteSet,
                          int, double, double, double)
    : name (n), sample (s), sourceRate (s.sampleRate), notes (noteSet),
      maximumLength (juce::jmin ((int) (60.0 * juce::jmax (0.0, s.sampleRate.load())), s.lengthInSamples)),
      attack (s.sampleRate > 0.0 ? 0.001 : 0.1),
      release (s.sampleRate > 0.0 ? 0.08 : 0.1)
{
}

//==============================================================================
void SynthVoice::renderNextBlock (juce::AudioBuffer<double>& output, int startSample, int numSamples)
{
    // Voices render in float, so a double block is built in pieces as long as the scratch buffer,
    // which must hold at least one frame for the loop to advance.
    while (numSamples > 0)
    {
        const int n = juce::jmin (numSamples, scratch.getNumSamples());
        scratch.clear (0, n);
        renderNextBlock (scratch, 0, n);

        for (int c = 0; c < output.getNumChannels(); ++c)
        {
            // Output channels beyond those of the scratch buffer repeat its last channel.
            const auto* src = scratch.getReadPointer (juce::jmin (c, scratch.getNumChannels() - 1));
            auto* dst = output.getWritePointer (c, startSample);

            for (int i = 0; i < n; ++i)
                dst[i] += (double) src[i];
        }

        startSample += n;
        numSamples -= n;
    }
}

// Puts gain and pan back to unity and centre, so whoever calls this must set the wanted values
// again afterwards, as addVoice and the synth's own rate change do.
void SynthVoice::setCurrentPlaybackSampleRate (double rate)
{
    sampleRate = rate;
    gain.setLength (rate, voiceRampSeconds);
    pan.setLength (rate, voiceRampSeconds);
    gain.setCurrentAndTarget (1.0f);
    pan.setCurrentAndTarget (0.5f);
}

// Only stores the request; the render starts the glide when it reaches this frame index of the
// buffer it is given. The length is at least 1 because the step per frame is divided by it.
void SynthVoice::requestGlide (int startSample, int lengthFrames, double targetNote) noexcept
{
    glideStartSample = startSample;
    glideLength = juce::jmax (1, lengthFrames);
    glideTargetNote = targetNote;
    glidePending = true;
}

//==============================================================================
SampleVoice::SampleVoice()
{
    gain.setCurrentAndTarget (1.0f);
    pan.setCurrentAndTarget (0.5f);
}

// Source frames to advance per output frame: two to the power of the distance from the root in
// octaves, times the ratio of the rates. Note 72 without offsets, from 44100 Hz to 48000 Hz, gives
// 2 * 0.91875 = 1.8375.
void SampleVoice::updateIncrement (double noteOffset) noexcept
{
    increment = std::pow (2.0, ((double) playedNote + semitoneOffset + fineOffset + noteOffset - rootNote) / 12.0)
                * sourceRate / sampleRate;
}

void SampleVoice::startNote (int midiNote, float velocity, SynthSound* s, int)
{
    auto* sampleSound = dynamic_cast<SampleSound*> (s);

    if (sampleSound == nullptr)
        return;

    playedNote = midiNote;
    // A sample without a known rate is played as if it had the output rate, which keeps the
    // increment finite and above zero.
    const auto rate = sampleSound->sample.sampleRate.load();
    sourceRate = rate > 0.0 ? rate : sampleRate;
    gliding = false;
    glideOffset = 0.0;
    updateIncrement (0.0);
    position = 0.0;
    nearEnd = released = false;
    leftVelocity = rightVelocity = velocity;

    envelope.setSampleRate (sourceRate);
    envelope.setAttackRate ((float) (envelopeAttackSeconds * sourceRate));
    envelope.setDecayRate (0.0f);
    envelope.setSustainLevel (1.0f);
    envelope.setReleaseRate ((float) (envelopeReleaseSeconds * sourceRate));
    // Distance from the sample's end, in source frames, at which the render lets the envelope go
    // by itself. A 44100 Hz sample gives 3528 + 44 = 3572.
    releaseMargin = (int) (envelopeReleaseSeconds * sourceRate) + releaseMarginExtra;
    envelope.gateOn();
}

// With a tail, only the envelope is let go: note and sound stay set, and the render frees the
// voice once the level reaches zero or the audio ends. Without a tail the voice is reset at once.
// The velocity has no effect.
void SampleVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        released = true;
        envelope.gateOff();
        return;
    }

    // -1 lies outside the MIDI notes, so a later note-off or aftertouch cannot match this voice.
    note = -1;
    midiChannel = 0;
    sound = nullptr;        // the synthesiser still holds the sound: nothing is freed here
    position = 0.0;
    glidePending = gliding = false;
    glideOffset = 0.0;
    // The level is set directly, without a release, so the sound cuts off on this frame.
    envelope.level = 0.0f;
    envelope.state = corvane::ADSR::idle;
}

void SampleVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (! isVoiceActive())
        return;

    auto* sampleSound = dynamic_cast<SampleSound*> (sound.get());

    if (sampleSound == nullptr)
        return;

    // Held for the whole block: a new bass sample can be published meanwhile.
    const auto audio = sampleSound->sample.unstretchedAudio.get();

    // Without audio the block stays silent but the note is kept, with its position, and goes on if
    // audio is there at a later block.
    if (audio == nullptr || audio->getNumChannels() == 0 || output.getNumChannels() == 0)
        return;

    const float* src = audio->getReadPointer (0);
    const int length = audio->getNumSamples();
    // The range is cut to the frames the buffer really has, at both ends of the loop.
    const int end = juce::jmin (startSample + numSamples, output.getNumSamples());
    float* left = output.getWritePointer (0);
    float* right = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    for (int i = juce::jmax (0, startSample); i < end; ++i)
    {
        // A request whose frame is not met in this call stays pending for a later one.
        if (glidePending && i == glideStartSample)
        {
            glidePending = false;
            gliding = true;
            glideFrame = 0;
            // The glide runs from the played note, not from where an earlier glide had got to.
            // From note 60 to 67 over 700 frames the step is 7 / 700 = 0.01 semitones.
            glideTotal = glideTargetNote - (double) playedNote;
            glideStep = glideTotal / (double) glideLength;
            glideOffset = 0.0;
        }

        const auto g = gain.getNextValue();
        const auto p = juce::jlimit (0.0f, 1.0f, pan.getNextValue());

        // Tested on every frame because the position survives from block to block while the audio
        // may have been replaced by a shorter one.
        const auto i0 = (int) position;

        // Both interpolation points must lie in the audio actually held.
        if (i0 < 0 || i0 + 1 >= length)
        {
            stopNote (0.0f, false);
            return;
        }

        // Linear interpolation between neighbouring frames: position 10.25 takes 0.75 of frame 10
        // and 0.25 of frame 11.
        const auto t = (float) (position - (double) i0);
        const auto s = src[i0] * (1.0f - t) + src[i0 + 1] * t;
        const auto env = envelope.step();
        const auto level = g * env;

        // A balance rather than a crossfade: at the centre both sides have factor 1, and moving
        // away lowers only the far side. A pan of 0.25 gives left 2 * 0.5 = 1 and right 2 * 0.25 =
        // 0.5.
        const auto l = s * leftVelocity * level * 2.0f * juce::jmin (1.0f - p, 0.5f);
        const auto r = s * rightVelocity * level * 2.0f * juce::jmin (p, 0.5f);

        if (right != nullptr)
        {
            left[i] += l;
            right[i] += r;
        }
        else
        {
            // The mean of both sides, so a centred note is as loud in mono as on each stereo
            // channel.
            left[i] += 0.5f * (l + r);
        }

        // Ends the note when the envelope has run out, and equally when the gain has reached zero.
        // The test follows the mixing, so it must stay after the envelope's step for this frame.
        if (level <= 0.0f)
        {
            stopNote (0.0f, false);
            return;
        }

        if (gliding)
        {
            // The new increment applies from the next frame on. When the glide ends the offset is
            // kept, so the voice stays on the target note.
            glideOffset += glideStep;
            updateIncrement (glideOffset);

            if (++glideFrame >= glideLength)
                gliding = false;
        }

        position += increment;

        // The last frame has no right neighbour to interpolate with, so the note ends here rather
        // than in the next block.
        if (position >= (double) (length - 1))
        {
            stopNote (0.0f, false);
            return;
        }

        // The tail must end before the sample does.
        if (! nearEnd && position > (double) (length - 1 - releaseMargin))
        {
            // The flag makes this happen once per note. A sample shorter than the margin is let go
            // after its first frame: 3000 frames with a margin of 3572 put the limit at -573.
            nearEnd = true;
            envelope.gateOff();
        }
    }
}

//==============================================================================
float SamplerSynth::coefficientFor (double rate, double milliseconds) noexcept
{
    // The coefficient that, multiplied by itself once per frame, comes down to 0.368 after the
    // given time: 50 ms at 44100 Hz are 2205 frames and give about 0.99955. A time of zero gives
    // 0.
    const auto frames = rate * milliseconds * 0.001;
    return frames > 0.0 ? (float) std::exp (lnOf0368 / frames) : 0.0f;
}

SamplerSynth::SamplerSynth()
{
    // The centre of the 14-bit pitch wheel, handed to notes that start before any wheel message
    // has come.
    for (auto& v : lastPitchWheelValues)
        v = 0x2000;

    keyLeft.attack = keyRight.attack = 0.0f;
    keyLeft.release = keyRight.release = coefficientFor (sampleRate, 50.0);
    meterSmoother.attack = coefficientFor (sampleRate, 250.0);
    meterSmoother.release = coefficientFor (sampleRate, 1.0);
    // The meter smooths a gain, not a level, so 1 means no reduction and reads as 0 dB.
    meterSmoother.state = 1.0f;

    threshold.setLength (sampleRate, thresholdRampSeconds);
    ratio.setLength (sampleRate, thresholdRampSeconds);
    threshold.setCurrentAndTarget (0.0f);
    ratio.setCurrentAndTarget (sideChainRatio);

    sideChain.setSampleRate (sampleRate);
    renderBuffer.clear();
}

SamplerSynth::~SamplerSynth()
{
    // Waits for a render in progress. Voices go first because they refer to the sounds they play.
    const juce::ScopedLock sl (lock);
    voices.clear();
    sounds.clear();
}

// The rate has to be set first, since that resets gain and pan; the synth's current settings then
// bring the new voice in line with the others.
SynthVoice* SamplerSynth::addVoice (SynthVoice* voice)
{
    const juce::ScopedLock sl (lock);
    voice->setCurrentPlaybackSampleRate (sampleRate);
    voice->setGain (gain);
    voice->setPan (pan);
    voice->setSemitoneOffset (semitoneOffset);
    voice->setFineOffset (fineCents / 100.0f);
    // Room for every voice is reserved here, so that choosing a voice to steal during a render
    // need not allocate.
    usableVoicesToStealArray.ensureStorageAllocated (voices.size() + 1);
    return voices.add (voice);
}

SynthSound* SamplerSynth::addSound (const SynthSound::Ptr& sound)
{
    const juce::ScopedLock sl (lock);
    return sounds.add (sound);
}

//==============================================================================
void SamplerSynth::setLevel (float decibels)
{
    const juce::ScopedLock sl (lock);
    // Decibels to a linear factor: 0 gives 1, -20 gives 0.1. The synth keeps the value for voices
    // added later and for a change of rate.
    gain = std::pow (10.0f, decibels / 20.0f);

    for (auto* v : voices)
        v->setGain (gain);
}

void SamplerSynth::setPan (float newPan)
{
    const juce::ScopedLock sl (lock);
    pan = newPan;

    for (auto* v : voices)
        v->setPan (pan);
}

void SamplerSynth::setSemitoneOffset (float semitones)
{
    const juce::ScopedLock sl (lock);
    semitoneOffset = semitones;

    for (auto* v : voices)
        v->setSemitoneOffset (semitones);
}

void SamplerSynth::setFineCents (float cents)
{
    const juce::ScopedLock sl (lock);
    fineCents = cents;

    // Voices take the fine offset in semitones: 50 cents become 0.5.
    for (auto* v : voices)
        v->setFineOffset (cents / 100.0f);
}

void SamplerSynth::setSideChain (bool on) noexcept
{
    // Both flags must be on before renderPass ducks anything.
    sideChain.switchedOn = on;
    sideChainFlag = on;
}

void SamplerSynth::setRelease (float milliseconds) noexcept
{
    // The time is stored before the flag is raised, and applySideChainSettings takes the flag
    // before it reads the time, so a seen flag comes with this time or a newer one.
    releaseMs = milliseconds;
    releaseChanged = true;
}

void SamplerSynth::setCurrentPlaybackSampleRate (double rate)
{
    // An unchanged rate leaves sounding notes alone. The negated comparison refuses NaN as well as
    // zero and negative rates.
    if (rate == sampleRate || ! (rate > 0.0))
        return;

    const juce::ScopedLock sl (lock);
    // Sounding notes are cut on all channels, because their increments were worked out for the old
    // rate. The lock is already held here and is simply entered again.
    allNotesOff (0, false);
    sampleRate = rate;
    sideChain.setSampleRate (rate);

    // Times stay times at the new rate.
    keyLeft.release = keyRight.release = coefficientFor (rate, releaseMs.load());
    meterSmoother.attack = coefficientFor (rate, 250.0);
    meterSmoother.release = coefficientFor (rate, 1.0);
    threshold.setLength (rate, thresholdRampSeconds);
    ratio.setLength (rate, thresholdRampSeconds);

    for (auto* v : voices)
    {
        // This resets the voice's gain and pan, so it must come before the setters below.
        v->setCurrentPlaybackSampleRate (rate);
        v->setGain (gain);
        v->setPan (pan);
        v->setSemitoneOffset (semitoneOffset);
        v->setFineOffset (fineCents / 100.0f);
    }
}

//==============================================================================
void SamplerSynth::startVoice (SynthVoice* voice, SynthSound* sound, int midiChannel, int midiNoteNumber, float velocity)
{
    // No voice is found when all are busy and stealing is off; the note is then dropped.
    if (voice == nullptr || sound == nullptr)
        return;

    // A stolen voice is cut without a tail. This must come before the fields below are filled, as
    // stopNote clears note, channel and sound.
    if (voice->sound != nullptr)
        voice->stopNote (0.0f, false);

    voice->note = midiNoteNumber;
    voice->midiChannel = midiChannel;
    // A growing number that serves as the voice's age when one has to be stolen.
    voice->noteOnOrder = ++lastNoteOnCounter;
    voice->sound = sound;
    voice->keyDown = true;
    voice->sostenutoPedalDown = false;
    // A pedal that is already down holds the new note too. These bits are indexed by the channel
    // itself, 1 to 16, while the wheel values below start at 0.
    voice->sustainPedalDown = sustainPedalsDown[midiChannel];
    voice->startNote (midiNoteNumber, velocity, sound,
                      lastPitchWheelValues[juce::jlimit (1, 16, midiChannel) - 1]);
}

void SamplerSynth::stopVoice (SynthVoice* voice, float velocity, bool allowTailOff)
{
    voice->stopNote (velocity, allowTailOff);
}

void SamplerSynth::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    const juce::ScopedLock sl (lock);

    for (auto* sound : sounds)
    {
        if (sound->appliesToNote (midiNoteNumber) && sound->appliesToChannel (midiChannel))
        {
            // One note after another: every sounding voice lets go with its tail.
            for (auto* voice : voices)
                if (voice->isVoiceActive())
                    stopVoice (voice, 1.0f, true);

            // Voices that were just let go are still busy with their tails, so the new note takes
            // an idle voice or, if allowed, steals one.
            startVoice (findFreeVoice (sound, midiChannel, midiNoteNumber, shouldStealNotes),
                        sound, midiChannel, midiNoteNumber, velocity);
        }
    }
}

void SamplerSynth::noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
    {
        if (voice->note == midiNoteNumber && voice->isPlayingChannel (midiChannel)
             && voice->sound != nullptr
             && voice->sound->appliesToNote (midiNoteNumber) && voice->sound->appliesToChannel (midiChannel))
        {
            // The lifted key is recorded even while a pedal holds the note; the pedal handlers
            // read it later to decide whether the note may end.
            voice->keyDown = false;

            if (! (voice->sustainPedalDown || voice->sostenutoPedalDown))
                stopVoice (voice, velocity, allowTailOff);
        }
    }
}

void SamplerSynth::allNotesOff (int midiChannel, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);

    // A channel of 0 or less means every channel. Pedals are not asked: held notes stop too.
    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel (midiChannel))
            voice->stopNote (1.0f, allowTailOff);

    // Cleared for all channels, whichever one was given, so notes started next are not held until
    // a pedal message comes again.
    sustainPedalsDown.clear();
}

void SamplerSynth::handlePitchWheel (int midiChannel, int wheelValue)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel (midiChannel))
            voice->pitchWheelMoved (wheelValue);
}

void SamplerSynth::handleController (int midiChannel, int controllerNumber, int controllerValue)
{
    switch (controllerNumber)
    {
        // The standard MIDI controllers for the sustain, sostenuto and soft pedals; values from 64
        // up count as down. The pedal is dealt with before the voices are told of the controller.
        case 0x40: handleSustainPedal (midiChannel, controllerValue >= 64); break;
        case 0x42: handleSostenutoPedal (midiChannel, controllerValue >= 64); break;
        case 0x43: handleSoftPedal (midiChannel, controllerValue >= 64); break;
        default: break;
    }

    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel (midiChannel))
            voice->controllerMoved (controllerNumber, controllerValue);
}

void SamplerSynth::handleAftertouch (int midiChannel, int midiNoteNumber, int aftertouchValue)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (voice->note == midiNoteNumber && (midiChannel <= 0 || voice->isPlayingChannel (midiChannel)))
            voice->aftertouchChanged (aftertouchValue);
}

void SamplerSynth::handleChannelPressure (int midiChannel, int channelPressureValue)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel (midiChannel))
            voice->channelPressureChanged (channelPressureValue);
}

void SamplerSynth::handleSustainPedal (int midiChannel, bool isDown)
{
    // Channels run from 1 to 16; anything else would address a pedal bit that no note uses.
    if (! juce::isPositiveAndBelow (midiChannel - 1, 16))
        return;

    const juce::ScopedLock sl (lock);

    if (isDown)
    {
        sustainPedalsDown.setBit (midiChannel);

        // Only notes whose key is still down are caught; those already let go finish their tails.
        for (auto* voice : voices)
            if (voice->isPlayingChannel (midiChannel) && voice->keyDown)
                voice->sustainPedalDown = true;
    }
    else
    {
        for (auto* voice : voices)
        {
            if (voice->isPlayingChannel (midiChannel))
            {
                voice->sustainPedalDown = false;

                // The note ends only if neither its key nor the sostenuto pedal still holds it.
                if (! (voice->keyDown || voice->sostenutoPedalDown))
                    stopVoice (voice, 1.0f, true);
            }
        }

        sustainPedalsDown.clearBit (midiChannel);
    }
}

void SamplerSynth::handleSostenutoPedal (int midiChannel, bool isDown)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
    {
        if (voice->isPlayingChannel (midiChannel) && voice->isVoiceActive())
        {
            if (isDown)
            {
                // Sostenuto catches just the keys down at this moment; startVoice clears the flag,
                // so later notes are not held by it.
                voice->sostenutoPedalDown = voice->keyDown;
            }
            else if (voice->sostenutoPedalDown)
            {
                voice->sostenutoPedalDown = false;

                if (! (voice->keyDown || voice->sustainPedalDown))
                    stopVoice (voice, 1.0f, true);
            }
        }
    }
}

//==============================================================================
SynthVoice* SamplerSynth::findFreeVoice (SynthSound* sound, int midiChannel, int midiNoteNumber, bool steal) const
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (! voice->isVoiceActive() && voice->canPlaySound (sound))
            return voice;

    return steal ? findVoiceToSteal (sound, midiChannel, midiNoteNumber) : nullptr;
}

SynthVoice* SamplerSynth::findVoiceToSteal (SynthSound* sound, int, int midiNoteNumber) const
{
    // Oldest first; the lowest and highest notes still held are kept unless nothing else is left.
    SynthVoice* low = nullptr;
    SynthVoice* top = nullptr;

    // The shared list is reused for each search, which is why the lock must be held; clearing it
    // this way keeps its storage.
    usableVoicesToStealArray.clearQuick();

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (sound))
            continue;

        usableVoicesToStealArray.add (voice);

        // Only notes not yet released count as lowest or highest.
        if (! voice->isPlayingButReleased())
        {
            if (low == nullptr || voice->note < low->note)
                low = voice;

            if (top == nullptr || voice->note > top->note)
                top = voice;
        }
    }

    // With the oldest first, each search below returns the oldest voice that fits.
    std::sort (usableVoicesToStealArray.begin(), usableVoicesToStealArray.end(),
               [] (const SynthVoice* a, const SynthVoice* b) { return a->noteOnOrder < b->noteOnOrder; });

    // A single held voice is both lowest and highest; it is then protected as the lowest only.
    if (top == low)
        top = nullptr;

    // A voice already on the same note goes first. After that come released voices, then those
    // whose key is up, then any but the two protected. With 48, 60 and 72 held and 64 wanted, 60
    // is taken.
    for (auto* voice : usableVoicesToStealArray)
        if (voice->note == midiNoteNumber)
            return voice;

    for (auto* voice : usableVoicesToStealArray)
        if (voice != low && voice != top && voice->isPlayingButReleased())
            return voice;

    for (auto* voice : usableVoicesToStealArray)
        if (voice != low && voice != top && ! voice->keyDown)
            return voice;

    for (auto* voice : usableVoicesToStealArray)
        if (voice != low && voice != top)
            return voice;

    // With only the protected voices left, the highest is given up before the lowest. The result
    // is null when no voice can play the sound.
    return top != nullptr ? top : low;
}

//==============================================================================
void SamplerSynth::handleMidiEvent (const juce::MidiMessage& m)
{
    const int channel = m.getChannel();

    // JUCE reports a note-on with velocity 0 as a note-off, so it reaches the next branch.
    if (m.isNoteOn())
    {
        noteOn (channel, m.getNoteNumber(), m.getFloatVelocity());
    }
    else if (m.isNoteOff())
    {
        noteOff (channel, m.getNoteNumber(), m.getFloatVelocity(), true);
    }
    else if (m.isAllNotesOff() || m.isAllSoundOff())
    {
        // Both messages are controllers as well, so they must be tested before the general
        // controller branch. Both let the tails ring out.
        allNotesOff (channel, true);
    }
    else if (m.isPitchWheel())
    {
        const auto wheelPos = m.getPitchWheelValue();

        // Remembered for notes that start later; handlePitchWheel reaches only the voices playing
        // now.
        if (juce::isPositiveAndBelow (channel - 1, 16))
            lastPitchWheelValues[channel - 1] = wheelPos;

        handlePitchWheel (channel, wheelPos);
    }
    else if (m.isAftertouch())
    {
        handleAftertouch (channel, m.getNoteNumber(), m.getAfterTouchValue());
    }
    else if (m.isChannelPressure())
    {
        handleChannelPressure (channel, m.getChannelPressureValue());
    }
    else if (m.isController())
    {
        handleController (channel, m.getControllerNumber(), m.getControllerValue());
    }
    else if (m.isProgramChange())
    {
        handleProgramChange (channel, m.getProgramChangeNumber());
    }
}

// Takes no lock itself: renderPass holds it around the call. Voices add to the buffer, which must
// have been cleared beforehand.
void SamplerSynth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    for (auto* voice : voices)
        voice->renderNextBlock (buffer, startSample, numSamples);
}

void SamplerSynth::renderVoices (juce::AudioBuffer<double>& buffer, int startSample, int numSamples)
{
    for (auto* voice : voices)
        voice->renderNextBlock (buffer, startSample, numSamples);
}

//==============================================================================
void SamplerSynth::applySideChainSettings() noexcept
{
    // The threshold is approached by a ramp, so moving it does not make the gain jump.
    threshold.setTarget (thresholdTarget.load());

    // Taking the flag and clearing it in one step means the exponential is worked out only after a
    // change.
    if (releaseChanged.exchange (false))
        keyLeft.release = keyRight.release = coefficientFor (sampleRate, releaseMs.load());
}

void SamplerSynth::duck (int passStart, int numFrames) noexcept
{
    const float* key[2] = { nullptr, nullptr };
    int keyLength = 0;

    if (keyBuffer != nullptr && keyBuffer->getNumChannels() > 0)
    {
        key[0] = keyBuffer->getReadPointer (0);
        // A mono key feeds both detectors.
        key[1] = keyBuffer->getReadPointer (juce::jmin (1, keyBuffer->getNumChannels() - 1));
        keyLength = keyBuffer->getNumSamples();
    }

    float* left = renderBuffer.getWritePointer (0);
    float* right = renderBuffer.getWritePointer (1);

    for (int i = 0; i < numFrames; ++i)
    {
        const auto t = threshold.getNextValue();
        // Keeping the ratio at 1 or more rules out a division by zero and a negative factor below.
        const auto r = juce::jlimit (1.0f, 40.0f, ratio.getNextValue());
        // The key is indexed from the start of the block, the render buffer from the start of the
        // pass.
        const int frame = passStart + i;
        // A key buffer shorter than the block reads as silence beyond its end.
        const auto xl = frame < keyLength ? std::abs (key[0][frame]) : 0.0f;
        const auto xr = frame < keyLength ? std::abs (key[1][frame]) : 0.0f;

        const auto level = (keyLeft.process (xl) + keyRight.process (xr)) * 0.5f;
        // For a threshold of -20 dB, a level of -10 dB and a ratio of 10 this is -10 * 0.9 = -9
        // dB, a gain of about 0.355. Below the threshold the product is positive, and the limit of
        // 0 leaves the gain at 1.
        const auto reduction = juce::jmin (0.0f, (t - toDecibels (level)) * (1.0f - 1.0f / r));
        const auto g = std::pow (10.0f, reduction / 20.0f);

        lastReduction = toDecibels (meterSmoother.process (g));
        left[i] *= g;
        right[i] *= g;
    }
}

// The event iterator is passed by reference and carries on from pass to pass, so no event is
// handled twice.
void SamplerSynth::renderPass (juce::AudioBuffer<float>& output, juce::MidiBufferIterator& event,
                               juce::MidiBufferIterator end, int passStart, int passLength)
{
    renderBuffer.clear (0, passLength);

    {
        const juce::ScopedLock sl (lock);
        const int passEnd = passStart + passLength;
        int position = passStart;
        bool firstEvent = true;

        for (; event != end; ++event)
        {
            const auto metadata = *event;

            // Left for the next pass, or for the end of renderNextBlock.
            if (metadata.samplePosition >= passEnd)
                break;

            const int distance = metadata.samplePosition - position;
            // Events closer together than the minimum are handled early, without a split. With a
            // minimum of 32, a controller 10 frames after the last split acts at that split.
            // Unless subdivision is strict, the first split of a pass needs only one frame.
            const int minimum = (firstEvent && ! subBlockSubdivisionIsStrict) ? 1 : minimumSubBlockSize;

            // A note starts on its own sample, and one lifted soon after it began is not
            // taken together with its start.
            const bool noteEdge = noteSplits.mustSplitBefore (metadata);

            if (distance >= minimum || (noteEdge && distance > 0))
            {
                // Everything before the event is rendered first, so the event cannot affect
                // earlier frames. The render buffer starts at the pass, hence the subtraction.
                renderVoices (renderBuffer, position - passStart, distance);
                position = metadata.samplePosition;
                firstEvent = false;
            }

            handleMidiEvent (metadata.getMessage());
        }

        if (position < passEnd)
            renderVoices (renderBuffer, position - passStart, passEnd - position);
    }

    // Reads as no reduction unless the ducking below stores its own value.
    if (meterValue != nullptr)
        meterValue->store (0.0f);

    if (sideChainFlag.load() && sideChain.switchedOn.load())
    {
        applySideChainSettings();
        duck (passStart, passLength);

        if (meterValue != nullptr)
            meterValue->store (lastReduction);
    }

    // Negative or zero when the output ends before this pass; the voices have advanced all the
    // same.
    const int frames = juce::jmin (passLength, output.getNumSamples() - passStart);

    if (frames <= 0 || output.getNumChannels() == 0)
        return;

    if (output.getNumChannels() > 1)
    {
        output.addFrom (0, passStart, renderBuffer, 0, 0, frames);
        output.addFrom (1, passStart, renderBuffer, 1, 0, frames);
    }
    else
    {
        // Half of each side, so that equal sides keep their level in mono.
        output.addFrom (0, passStart, renderBuffer, 0, 0, frames, 0.5f);
        output.addFrom (0, passStart, renderBuffer, 1, 0, frames, 0.5f);
    }
}

void SamplerSynth::renderNextBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                                    int startSample, int numSamples)
{
    juce::ignoreUnused (startSample);   // every caller renders from the start of the block

    auto event = midi.findNextSamplePosition (0);
    const auto end = midi.cend();
    noteSplits.startNewBlock();

    // Longer blocks are split to fit the render buffer: if it held 512 frames, 1000 would become
    // passes of 512 and 488.
    for (int passStart = 0; passStart < numSamples; passStart += renderBufferSize)
        renderPass (output, event, end, passStart, juce::jmin (renderBufferSize, numSamples - passStart));

    // Events at or after the block's end are still handled, once.
    if (numSamples > 0)
    {
        const juce::ScopedLock sl (lock);

        // Handled after the last frame is rendered, so they take effect from the next block.
        for (; event != end; ++event)
            handleMidiEvent ((*event).getMessage());
    }
}
