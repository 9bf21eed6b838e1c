#pragma once

#include "sample/RootNoteDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Finds the root note of a pitched sample (the bass) with aubio's "mcomb" pitch detector:
    the mean of the rounded MIDI notes of every voiced frame whose window lies wholly
    inside the audio. The window is min(frames / 2, 4096), the hop half of it.

    Runs entirely on the caller's thread and allocates; it holds its own reference to the
    sample's audio, so a load replacing the audio meanwhile does no harm.
*/
class DetectRootNote  : public corvane::RootNoteDetector
{
public:
    /** Sets the sample's rootNote and tells its listeners when a note between 1 and 126 is
        found; otherwise leaves the sample as it was. */
    void detectRootNote (corvane::Sample* sample) override;

    /** The estimated MIDI note of the audio, or 0 when no frame is voiced or the audio is
        too short (fewer than four frames) or the rate below 1. */
    static int estimateRootNote (const juce::AudioBuffer<float>& audio, double sampleRate);
};
