/*
 * Feeds tones of known pitch to the detector and checks the MIDI note, first through the estimate
 * on a bare buffer, then through `detectRootNote`, which reads the sample's audio, stores the note
 * and tells the listeners.
 */
#include "LoopFixture.h"
#include "StretchTestSignals.h"
#include "sample/DetectRootNote.h"

using namespace corvane::test;

TEST (DetectRootNote, FindsTheNoteOfSteadyTones)
{
    const struct { double frequency; int frames; int note; } table[] = {
        { 440.0,  44100, 69 },
        { 220.0,  44100, 57 },
        { 261.63, 10000, 60 },
    };

    for (const auto& row : table)
        EXPECT_EQ (DetectRootNote::estimateRootNote (makeSine (row.frequency, 44100.0, row.frames), 44100.0), row.note)
            << row.frequency << " Hz";
}

TEST (DetectRootNote, StoresAUsableNoteAndTellsTheListeners)
{
    corvane::Sample sample (false);
    RecordingListener listener;
    sample.addListener (&listener);
    DetectRootNote detector;

    giveAudio (sample, makeSine (440.0, 48000.0, 48000), 48000.0);
    detector.detectRootNote (&sample);
    EXPECT_EQ (sample.rootNote, 69.0);
    EXPECT_EQ (listener.rootNoteCalls.load(), 1);

    // Silence, a sample too short to analyse and no audio at all leave the note alone.
    juce::AudioBuffer<float> silence (2, 48000), tiny (2, 3);
    silence.clear();
    tiny.clear();

    for (auto* audio : { &silence, &tiny })
    {
        // 50 differs from the 69 found above, so a leftover or newly written note would show.
        sample.rootNote = 50.0;
        giveAudio (sample, *audio, 48000.0);
        detector.detectRootNote (&sample);
        EXPECT_EQ (sample.rootNote, 50.0);
    }

    sample.unstretchedAudio.reset();
    detector.detectRootNote (&sample);
    detector.detectRootNote (nullptr);
    EXPECT_EQ (sample.rootNote, 50.0);
    // The count is still the one from the 440 Hz tone: the failed detections notified nobody.
    EXPECT_EQ (listener.rootNoteCalls.load(), 1);
    sample.removeListener (&listener);
}
