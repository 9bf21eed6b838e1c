#pragma once

#include <juce_core/juce_core.h>

/** Edits made in the note grid, reported to the pattern it shows. Message thread.
    Arguments as the grid passes them: note number, beat, length, velocity or pan,
    and the note's identifier, by which the pattern finds the note. */
class PianoGridListener
{
public:
    virtual ~PianoGridListener() = default;

    virtual void noteAdded (int note, float beat, float length, float velocity, juce::int64 id) = 0;
    virtual void glideNoteAdded (int note, float beat, float length, float velocity, juce::int64 id) = 0;
    virtual void noteRemoved (int note, float beat, float length, juce::int64 id) = 0;
    virtual void noteMoved (int oldNote, float oldBeat, int newNote, float newBeat, float length, juce::int64 id) = 0;
    virtual void noteResized (int note, float beat, float length, juce::int64 id) = 0;
    virtual void noteChangeVelocity (int note, float beat, float length, float velocity, juce::int64 id) = 0;
    virtual void noteChangePan (int note, float beat, float length, float pan, juce::int64 id) = 0;
    virtual void reverseNoteChange (bool reverse, juce::int64 id) = 0;
    virtual void allNotesRemoved() = 0;
    virtual void timeSignatureChanged (int /*numerator*/, int /*denominator*/) {}
    virtual void noteSelected (int /*note*/, float /*beat*/, float /*length*/, juce::int64 /*id*/) {}
};
