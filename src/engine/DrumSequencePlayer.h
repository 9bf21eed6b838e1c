#pragma once

#include <array>
#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/SamplePlayer.h"
#include "engine/SequenceData.h"

/** A drum pattern: ten one-shot lanes (SamplePlayer) fired by the pattern's notes, with
    swing on the sixteenth off-beats, and by the drum keys of the block's MIDI. It renders
    the lanes itself and adds their sum, through its output gain ramp, to the drum bus.

    A note's `note` is its grid row: row r plays lane 9 − r. Drum key k (firstDrumKey <= k
    < endDrumKey) plays row endDrumKey − 1 − k, so the first drum key plays lane 0.

    Threads: process() and triggerSample() on the audio thread; setSampleRate while the
    audio is stopped; setSwing, setOutputGain, muted and the lanes' settings from any thread
    (atomics); the rest as SequenceData.
*/
class DrumSequencePlayer  : public SequenceData
{
public:
    static constexpr int numLanes = 10;
    static constexpr int laneBufferSize = 8192;
    static constexpr int maximumSwingNotes = 500;

    explicit DrumSequencePlayer (const juce::String& patternName);

    /** Renders the block: drum keys of `midi` (with respondToDrumKeys), the pattern's notes
        from triggerPosition on and the ringing hits over the whole block, added into `bus`. Returns the play
        position (a fraction of gridBeats), 0 while stopped. */
    double process (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, long double secondsPerBeat,
                    int numSamples, juce::AudioPlayHead::CurrentPositionInfo& position, bool respondToDrumKeys);

    /** Audio thread: queues a hit on lane 9 − row; ignored for rows outside 0..9 and lanes
        without audio. */
    void triggerSample (int row, int samplePosition, float velocity, float pan);

    void setSampleRate (double newSampleRate) override;

    /** Delay of the sixteenth off-beats: swing × an eighth of a beat, for the sixteenths
        scheduled from now on. */
    void setSwing (double newSwing);
    double getSwing() const noexcept                        { return swing.load(); }

    /** New output gain target (linear), reached over the 20 ms ramp (at once before the
        sample rate is known). */
    void setOutputGain (float linearGain);

    SamplePlayer& getLane (int lane)                         { return lanes[(size_t) juce::jlimit (0, numLanes - 1, lane)]; }

    std::atomic<int> firstDrumKey { 12 };
    std::atomic<int> endDrumKey { 22 };                      // exclusive
    std::atomic<bool> muted { false };

protected:
    int midiKeyForNote (const Note& n) const override       { return noteOffset.load() + 9 - n.note; }
    bool noteForMidiKey (int key, int& row) const override
    {
        // Keys around the ten lane keys name no lane: they are skipped, not kept as rows
        // that no grid shows and no lane plays.
        row = noteOffset.load() + 9 - key;
        return row >= 0 && row < numLanes;
    }

    void rescaleCounts (long double ratio) noexcept override;

private:
    /** A swung hit waiting for its sample, counted on the pattern's running sample count. */
    struct SwingHit
    {
        int row = 0;
        float velocity = 0.75f, pan = 0.5f;
        juce::int64 due = 0;
    };

    void scheduleNotes (int start, int m, long double tempo);
    /** Queues the hits of a block on the host's beat, from the window's first sample on. */
    void scheduleOnBeat (const BeatWindow& window, int n);
    /** The sixteenth off-beats are delayed by the swing. */
    static bool isSwung (float start, double swingAmount) noexcept;
    void addSwingHit (const SwingHit& hit) noexcept;

    std::array<SamplePlayer, numLanes> lanes;
    bool ranLastBlock = false;                  // the last block scheduled the pattern
    juce::int64 countAfterLastBlock = 0;        // samplesPlayed where that block left it
    // Each lane's pair of channels, then the pair the lanes are mixed into.
    juce::AudioBuffer<float> laneBuffers { numLanes * 2 + 2, laneBufferSize };
    // How much of each lane's pair holds sound from an earlier piece and must be cleared
    // before the lane renders again; a lane that stays silent is neither cleared nor mixed.
    std::array<int, numLanes> laneDirtyLength {};
    std::array<bool, numLanes> laneWrote {};

    std::atomic<double> swing { 0.0 };
    std::array<SwingHit, maximumSwingNotes> swingNotes {};
    int numSwingNotes = 0;

    std::atomic<float> outputGainTarget { 0.0f };
    float appliedGainTarget = 0.0f, currentGain = 0.0f, gainStep = 0.0f;
    int rampRemaining = 0;
    std::atomic<int> rampLength { 0 };
};
