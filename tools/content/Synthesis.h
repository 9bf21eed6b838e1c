#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <functional>
#include <vector>

/** The starter library's sounds, synthesised from scratch: drum one-shots, pitched bass
    notes, the tape effect's noises and the melodic loops. Everything is computed from
    fixed seeds in plain arithmetic, so that every run writes the same samples. */
namespace content
{
constexpr double sampleRate = 44100.0;

/** A one-shot or loop ready to be written: mono or stereo audio and its file name. */
struct Sound
{
    juce::String name;                  // file name without extension
    juce::AudioBuffer<float> audio;
};

/** Drum kits share one lane layout, so that every kit plays every pattern. */
enum Lane { kick, snare, clap, closedHat, openHat, rim, tom, shaker, cowbell, subKick, numLanes };

struct Kit
{
    juce::String name;                  // e.g. "Dusty"
    std::vector<Sound> lanes;           // numLanes one-shots, in lane order
};

/** The three kits: "Dusty" (soft, round, lo-fi), "Punch" (tight, bright) and "808"
    (long tuned kick, crisp hats). Every kick has a beater's click and every snare a body. */
std::vector<Kit> makeKits();

/** Pitched one-shots with the MIDI note of their root in `root`. */
struct Note
{
    Sound sound;
    int root = 36;
};

/** The bass notes, all rooted on a C. Note k lasts `secondsNeeded (k, its root)` plus the
    sampler's release: the sampler stops a note at its sample's end, so a sample lasts as
    long as the longest stretch of it any note reads (a note above the root reads faster). */
std::vector<Note> makeBassNotes (const std::function<double (size_t index, int root)>& secondsNeeded);

/** Noises for the tape effect, each a seamless loop of a few seconds. */
std::vector<Sound> makeNoises();

/** A melodic loop of whole bars at `bpm`, its tempo in its name; the tail of its last
    notes rings on into its start, so it loops without a seam. */
struct MelodicLoop
{
    Sound sound;
    double bpm = 120.0;
};
std::vector<MelodicLoop> makeMelodicLoops();

/** Holds a loop's peaks at `crestDb` over its RMS level, both as heard above
    `listenAboveHz`, as a drum bus limiter with a high-passed side chain would: the gain
    glides down within a millisecond around each peak and recovers over 80 ms, and the
    loop's end leads into its start. */
void limitPeaks (juce::AudioBuffer<float>& loop, float crestDb, double listenAboveHz);

/** Scales the audio so its peak sits at `peakDb` (no change for silence). */
void normalise (juce::AudioBuffer<float>& audio, float peakDb);
}
