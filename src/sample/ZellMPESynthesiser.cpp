/*
 * Turns MIDI messages into a fixed-size list of sounding notes and drives the synthesiser's voices
 * from it. The synthesiser passes each message to its own instrument, which updates the list under
 * its lock and calls straight back into the synthesiser, so voices start, change and stop while
 * that lock is held. Code that needs both locks must therefore take the instrument's before the
 * voices'. Beside the sounding notes runs a second list of held keys, whose count goes to the note
 * listener; the two differ whenever a pedal keeps a note sounding after its key is up.
 */
#include "sample/ZellMPESynthesiser.h"

namespace corvane
{
ZellMPEInstrument::ZellMPEInstrument()
{
    // Values a note starts with before its channel has sent any controller: no bend, no pressure,
    // timbre in the middle.
    lastPitchbend.fill (juce::MPEValue::centreValue());
    lastPressure.fill (juce::MPEValue::minValue());
    lastTimbre.fill (juce::MPEValue::centreValue());
}

int ZellMPEInstrument::findNote (int channel, int noteNumber) const noexcept
{
    for (int i = 0; i < numNotes; ++i)
        if (notes[(size_t) i].midiChannel == channel && notes[(size_t) i].initialNote == noteNumber)
            return i;

    return -1;
}

// Closes the gap by shifting the later notes down, which keeps them in the order they were played.
// The index is not checked, so callers must pass one below numNotes.
void ZellMPEInstrument::removeNoteAt (int index) noexcept
{
    for (int i = index; i < numNotes - 1; ++i)
        notes[(size_t) i] = notes[(size_t) i + 1];

    --numNotes;
}

void ZellMPEInstrument::addNote (const juce::MPENote& note) noexcept
{
    // One entry per note number and channel: with keepChannels off the storage cannot fill.
    if (numNotes < maxNotes)
        notes[(size_t) numNotes++] = note;
}

// Keys are listed by number alone, so the same key on two channels counts once.
void ZellMPEInstrument::addHeld (int noteNumber) noexcept
{
    for (int i = 0; i < numHeld; ++i)
        if (heldNotes[(size_t) i] == noteNumber)
            return;

    if (numHeld < maxNotes)
        heldNotes[(size_t) numHeld++] = noteNumber;
}

void ZellMPEInstrument::removeHeld (int noteNumber) noexcept
{
    int kept = 0;

    // Compacts in place: kept never passes i, so no entry is overwritten before it is read. With
    // 60, 64, 67 held, removing 64 leaves 60, 67 and a count of 2; a number that is not held
    // changes nothing.
    for (int i = 0; i < numHeld; ++i)
        if (heldNotes[(size_t) i] != noteNumber)
            heldNotes[(size_t) kept++] = heldNotes[(size_t) i];

    numHeld = kept;
}

void ZellMPEInstrument::releaseNoteAt (int index, juce::MPEValue velocity)
{
    // Copied, not referenced: removing the entry shifts the next note into its slot. The
    // synthesiser is told last, when the list no longer holds the note.
    auto note = notes[(size_t) index];
    note.keyState = juce::MPENote::off;
    note.noteOffVelocity = velocity;
    removeNoteAt (index);

    if (synthesiser != nullptr)
        synthesiser->noteReleased (note);
}

//==============================================================================
void ZellMPEInstrument::processNextMidiEvent (const juce::MidiMessage& message)
{
    const auto channel = message.getChannel();

    // With true, a note-on of velocity 0 is matched here as well. It means a note-off that carries
    // no release velocity, so the middle value, 64, stands in.
    if (message.isNoteOn (true))
    {
        if (message.getVelocity() == 0)
            noteOff (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (64));
        else
            noteOn (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (message.getVelocity()));
    }
    else if (message.isNoteOff (false))
    {
        noteOff (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (message.getVelocity()));
    }
    else if (message.isResetAllControllers() || message.isAllNotesOff())
    {
        // These two are controller messages themselves, so they must be tested before
        // isController, whose switch would drop them. One on any channel in use ends the notes of
        // all channels.
        if (isUsingChannel (channel))
            releaseHeldNotes();
    }
    else if (message.isPitchWheel())
    {
        pitchbend (channel, juce::MPEValue::from14BitInt (message.getPitchWheelValue()));
    }
    else if (message.isChannelPressure())
    {
        pressure (channel, juce::MPEValue::from7BitInt (message.getChannelPressureValue()));
    }
    else if (message.isController())
    {
        switch (message.getControllerNumber())
        {
            case 64: sustainPedal (channel, message.isSustainPedalOn()); break;
            case 66: sostenutoPedal (channel, message.isSostenutoPedalOn()); break;
            case 70: pressure (channel, juce::MPEValue::from7BitInt (message.getControllerValue())); break;
            case 74: timbre (channel, juce::MPEValue::from7BitInt (message.getControllerValue())); break;
            default: break;
        }
    }
    else if (message.isAftertouch())
    {
        polyAftertouch (channel, message.getNoteNumber(),
                        juce::MPEValue::from7BitInt (message.getAfterTouchValue()));
    }
}

void ZellMPEInstrument::noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue velocity)
{
    if (! isUsingChannel (midiChannel) || ! juce::isPositiveAndBelow (midiNoteNumber, 128))
        return;

    const juce::ScopedLock sl (lock);
    // The per-channel arrays and the note list both go by the channel that channelFor returns.
    // Every handler has to map the same way, or a note-off would not find its note.
    const auto channel = channelFor (midiChannel);

    if (latch.load())
    {
        // Each new note ends the latched ones.
        while (numNotes > 0)
            releaseNoteAt (numNotes - 1, juce::MPEValue::from7BitInt (64));

        // Note-offs are ignored while latched, so old keys would stay counted. Cleared here, a new
        // latched note always reports a count of 1.
        numHeld = 0;
    }

    addHeld (midiNoteNumber);

    if (noteListener != nullptr)
        noteListener->noteStarted (numHeld);

    // A second note-on for a sounding note retriggers it.
    const auto existing = findNote (channel, midiNoteNumber);

    // Releasing the old note first keeps one entry per channel and number, which findNote relies
    // on as it returns the first match.
    if (existing >= 0)
        releaseNoteAt (existing, juce::MPEValue::from7BitInt (64));

    // A note struck with the sustain pedal already down starts as sustained, so its note-off will
    // not end it. Only the sustain pedal sets this flag: a note struck after the sostenuto pedal
    // went down is not caught by it.
    juce::MPENote note (channel, midiNoteNumber, velocity,
                        lastPitchbend[(size_t) channel - 1], lastPressure[(size_t) channel - 1],
                        lastTimbre[(size_t) channel - 1],
                        channelSustained[(size_t) channel - 1] ? juce::MPENote::keyDownAndSustained
                                                               : juce::MPENote::keyDown);
    addNote (note);

    if (synthesiser != nullptr)
        synthesiser->noteAdded (note);
}

void ZellMPEInstrument::noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue velocity)
{
    if (latch.load() || ! isUsingChannel (midiChannel))
        return;

    const juce::ScopedLock sl (lock);
    const auto channel = channelFor (midiChannel);
    removeHeld (midiNoteNumber);

    const auto index = findNote (channel, midiNoteNumber);

    if (index >= 0)
    {
        auto& note = notes[(size_t) index];
        // Stored in the list because a sustained note is released later, by handlePedal, which
        // passes this velocity on.
        note.noteOffVelocity = velocity;

        if (note.keyState == juce::MPENote::keyDownAndSustained)
        {
            note.keyState = juce::MPENote::sustained;

            if (synthesiser != nullptr)
                synthesiser->noteKeyStateChanged (note);
        }
        else
        {
            releaseNoteAt (index, velocity);
        }
    }

    // Reports keys, not sounding notes: releasing the only key under a sustain pedal reports 0
    // while the note sounds on.
    if (noteListener != nullptr)
        noteListener->noteEnded (numHeld);
}

void ZellMPEInstrument::pitchbend (int midiChannel, juce::MPEValue value)
{
    if (! isUsingChannel (midiChannel))
        return;

    const juce::ScopedLock sl (lock);
    const auto channel = channelFor (midiChannel);
    // Remembered even when no note sounds, for the next note-on of the channel.
    lastPitchbend[(size_t) channel - 1] = value;
    const auto range = (double) getLegacyModePitchbendRange();

    for (int i = 0; i < numNotes; ++i)
    {
        auto& note = notes[(size_t) i];

        if (note.midiChannel == channel)
        {
            note.pitchbend = value;
            // The signed value runs from -1 to 1. With a range of 2 semitones, a wheel at 4096
            // gives -0.5 and so a bend of -1 semitone; the centre, 8192, gives 0.
            note.totalPitchbendInSemitones = value.asSignedFloat() * range;

            if (synthesiser != nullptr)
                synthesiser->notePitchbendChanged (note);
        }
    }
}

void ZellMPEInstrument::pressure (int midiChannel, juce::MPEValue value)
{
    if (! isUsingChannel (midiChannel))
        return;

    const juce::ScopedLock sl (lock);
    const auto channel = channelFor (midiChannel);
    lastPressure[(size_t) channel - 1] = value;

    for (int i = 0; i < numNotes; ++i)
    {
        auto& note = notes[(size_t) i];

        if (note.midiChannel == channel)
        {
            note.pressure = value;

            if (synthesiser != nullptr)
                synthesiser->notePressureChanged (note);
        }
    }
}

void ZellMPEInstrument::timbre (int midiChannel, juce::MPEValue value)
{
    if (! isUsingChannel (midiChannel))
        return;

    const juce::ScopedLock sl (lock);
    const auto channel = channelFor (midiChannel);
    lastTimbre[(size_t) channel - 1] = value;

    for (int i = 0; i < numNotes; ++i)
    {
        auto& note = notes[(size_t) i];

        if (note.midiChannel == channel)
        {
            note.timbre = value;

            if (synthesiser != nullptr)
                synthesiser->noteTimbreChanged (note);
        }
    }
}

void ZellMPEInstrument::polyAftertouch (int, int, juce::MPEValue)
{
    // The synthesiser drops polyphonic aftertouch before it gets here.
}

void ZellMPEInstrument::sustainPedal (int midiChannel, bool isDown)
{
    handlePedal (midiChannel, isDown, false);
}

void ZellMPEInstrument::sostenutoPedal (int midiChannel, bool isDown)
{
    handlePedal (midiChannel, isDown, true);
}

void ZellMPEInstrument::handlePedal (int midiChannel, bool isDown, bool isSostenuto)
{
    if (! isUsingChannel (midiChannel))
        return;

    const juce::ScopedLock sl (lock);
    const auto channel = channelFor (midiChannel);

    // Runs backwards because releaseNoteAt shifts the later notes down: those have been visited
    // already, so none is skipped.
    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];

        if (note.midiChannel != channel)
            continue;

        // A key held as the pedal goes down becomes keyDownAndSustained; its note-off makes it
        // sustained, and pedal up then turns it off. If the pedal comes up first, the note returns
        // to keyDown and waits for its note-off.
        if (note.keyState == juce::MPENote::keyDown && isDown)
            note.keyState = juce::MPENote::keyDownAndSustained;
        else if (note.keyState == juce::MPENote::sustained && ! isDown)
            note.keyState = juce::MPENote::off;
        else if (note.keyState == juce::MPENote::keyDownAndSustained && ! isDown)
            note.keyState = juce::MPENote::keyDown;

        if (note.keyState == juce::MPENote::off)
            releaseNoteAt (i, note.noteOffVelocity);
        else if (synthesiser != nullptr)
            synthesiser->noteKeyStateChanged (note);
    }

    if (! isSostenuto)
        channelSustained[(size_t) channel - 1] = isDown;
}

// Ends every listed note, whether a key, a pedal or the latch keeps it. The note listener is not
// called, and the channels' sustain flags stay as they are. The lock is re-entrant, so a caller
// may already hold it.
void ZellMPEInstrument::releaseHeldNotes()
{
    const juce::ScopedLock sl (lock);

    while (numNotes > 0)
        releaseNoteAt (numNotes - 1, juce::MPEValue::from7BitInt (64));

    numHeld = 0;
}

//==============================================================================
float ZellMPESynthesiserVoice::velocityToGain (float v) const noexcept
{
    // Full velocity gives a gain of 1, and velocity 0.5 gives the curve value itself: with a curve
    // of 0.8 the denominator is -0.5 x -0.25 + 0.5 = 0.625, and 0.5 / 0.625 = 0.8. A curve of 0.5
    // is linear. At velocity 0 with a curve of 1 the denominator is 0, hence the test.
    const auto denominator = (v - 1.0f) * (1.0f - 1.0f / velocityCurve) + v;
    return denominator != 0.0f ? v / denominator : 0.0f;
}

//==============================================================================
ZellMPESynthesiser::ZellMPESynthesiser()
    : juce::MPESynthesiser (ownInstrument)
{
    ownInstrument.synthesiser = this;
    ownInstrument.noteListener = this;
}

ZellMPESynthesiser::~ZellMPESynthesiser()
{
    // The instrument checks both pointers before each call, so from here on it changes its notes
    // without calling back.
    ownInstrument.synthesiser = nullptr;
    ownInstrument.noteListener = nullptr;
}

void ZellMPESynthesiser::handleMidiEvent (const juce::MidiMessage& message)
{
    ownInstrument.keepChannels = false;

    // Passed on raw, from 0 to 16383, and before the instrument's channel test, so a wheel on a
    // channel it ignores is reported too.
    if (message.isPitchWheel())
        pitchWheelUpdated (message.getPitchWheelValue());

    if (message.isAftertouch())
        return;

    juce::MPESynthesiser::handleMidiEvent (message);
}

// Takes the first idle voice and ignores the steal flag. On null no voice starts, yet the note
// stays in the instrument's list until its release.
juce::MPESynthesiserVoice* ZellMPESynthesiser::findFreeVoice (juce::MPENote, bool) const
{
    const juce::ScopedLock sl (searchLock);

    for (int i = 0; i < getNumVoices(); ++i)
        if (auto* voice = getVoice (i); voice != nullptr && ! voice->isActive())
            return voice;

    return nullptr;
}

juce::MPESynthesiserVoice* ZellMPESynthesiser::findVoiceToSteal (juce::MPENote) const
{
    // Voices are never stolen: a note that finds every voice busy is not heard.
    return nullptr;
}

void ZellMPESynthesiser::turnOffAllVoices (bool allowTailOff)
{
    // Taken before the framework's version takes the voice lock, the same order as a note-on, and
    // held until the list is empty so that no note can start in between. The voices stop first
    // because the framework's noteReleased would let them tail off whatever allowTailOff says.
    const juce::ScopedLock instrumentLock (ownInstrument.getLock());
    juce::MPESynthesiser::turnOffAllVoices (allowTailOff);
    ownInstrument.releaseHeldNotes();
}

void ZellMPESynthesiser::setCurrentPlaybackSampleRate (double newRate)
{
    // Releases the notes under the note-state lock and stores the rate.
    juce::MPESynthesiserBase::setCurrentPlaybackSampleRate (newRate);

    // The framework's own version turns the voices off holding the voice lock and then
    // reaches for the instrument's, while a note-on on the audio thread holds the
    // instrument's and waits for the voice lock: each would wait for the other for good.
    const juce::ScopedLock instrumentLock (ownInstrument.getLock());
    const juce::ScopedLock voiceLock (voicesLock);
    // No tails: a voice still sounding would carry on at a rate it was not started with. The voice
    // lock is held until each voice has the new one.
    turnOffAllVoices (false);

    for (int i = getNumVoices(); --i >= 0;)
        getVoice (i)->setCurrentSampleRate (newRate);
}
}
