#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>

namespace corvane
{
/** Told when the instrument takes or lets go of a held note, with the number of notes
    held afterwards. */
class NoteListener
{
public:
    virtual ~NoteListener() = default;
    virtual void noteStarted (int numHeldNotes) = 0;
    virtual void noteEnded (int numHeldNotes) = 0;
};

//==============================================================================
/** The slice synthesiser's instrument: the framework's MPE instrument in legacy mode,
    reduced to one channel and given a latch.

    Every note is taken on MIDI channel 1, whatever channel it arrives on. With the latch
    on, a note-on first releases every held note and note-offs are ignored, so the last
    note keeps sounding until the next one.

    The notes are kept in storage of a fixed size (one entry per note number, the most a
    single channel can hold), so MIDI handling on the audio thread never allocates. The
    synthesiser hears of them through `synthesiser`, set by ZellMPESynthesiser.

    Threads: processNextMidiEvent, noteOn, noteOff and the pedals on the audio thread
    (inside the synthesiser's rendering), releaseHeldNotes there or from the message
    thread; all under the instrument's lock. `latch` is atomic: the processor writes it
    from the message thread.
*/
class ZellMPEInstrument  : public juce::MPEInstrument
{
public:
    static constexpr int maxNotes = 128;

    ZellMPEInstrument();

    void processNextMidiEvent (const juce::MidiMessage&) override;
    void noteOn (int midiChannel, int midiNoteNumber, juce::MPEValue velocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, juce::MPEValue velocity) override;
    void pitchbend (int midiChannel, juce::MPEValue value) override;
    void pressure (int midiChannel, juce::MPEValue value) override;
    void timbre (int midiChannel, juce::MPEValue value) override;
    void polyAftertouch (int midiChannel, int midiNoteNumber, juce::MPEValue value) override;
    void sustainPedal (int midiChannel, bool isDown) override;
    void sostenutoPedal (int midiChannel, bool isDown) override;

    /** Releases every note (all-notes-off, reset, turnOffAllVoices) and empties the held list. */
    void releaseHeldNotes();

    int getNumHeldNotes() const noexcept                { return numHeld; }
    /** The note at index in arrival order, or -1. */
    int getHeldNote (int index) const noexcept          { return juce::isPositiveAndBelow (index, numHeld) ? heldNotes[(size_t) index] : -1; }
    /** Notes the instrument tracks (held, or released but kept by a pedal). */
    int getNumActiveNotes() const noexcept              { return numNotes; }

    /** The instrument's lock. A note-on takes it before the synthesiser's voice lock, so
        whoever needs both takes them in that order. */
    juce::CriticalSection& getLock() noexcept           { return lock; }

    std::atomic<bool> latch { false };
    bool keepChannels = false;
    NoteListener* noteListener = nullptr;
    juce::MPEInstrument::Listener* synthesiser = nullptr;

private:
    int channelFor (int midiChannel) const noexcept     { return keepChannels ? midiChannel : 1; }
    int findNote (int channel, int noteNumber) const noexcept;
    void removeNoteAt (int index) noexcept;
    void addNote (const juce::MPENote&) noexcept;
    void releaseNoteAt (int index, juce::MPEValue velocity);
    void addHeld (int noteNumber) noexcept;
    void removeHeld (int noteNumber) noexcept;
    void handlePedal (int midiChannel, bool isDown, bool isSostenuto);

    // Note numbers in the order they arrived, each once: room for every note up front.
    std::array<int, maxNotes> heldNotes {};
    int numHeld = 0;

    std::array<juce::MPENote, maxNotes> notes;
    int numNotes = 0;
    std::array<bool, 16> channelSustained {};
    std::array<juce::MPEValue, 16> lastPitchbend, lastPressure, lastTimbre;

    JUCE_DECLARE_NON_COPYABLE (ZellMPEInstrument)
};

//==============================================================================
/** The slice voices' base: the framework's MPE voice with a velocity gain.

    Audio thread: everything, called by the synthesiser under its voice lock.
*/
class ZellMPESynthesiserVoice  : public juce::MPESynthesiserVoice
{
public:
    ZellMPESynthesiserVoice() = default;

    /** velocity 0..1 through the curve v / ((v − 1)(1 − 1/k) + v); with k = 0.5 that is v. */
    float velocityToGain (float velocity) const noexcept;

    float velocityGain = 0.0f;
    /** True once stopped without tail-off (and at construction); false while a release tails off. */
    bool hardStop = true;
    float velocityCurve = 0.5f;

    using juce::MPESynthesiserVoice::clearCurrentNote;
};

//==============================================================================
namespace detail
{
    /** Constructs the instrument before the framework synthesiser that registers with it. */
    struct InstrumentHolder
    {
        ZellMPEInstrument ownInstrument;
    };
}

/** The framework's MPE synthesiser over a ZellMPEInstrument, with its own MIDI filtering
    and free-voice search: polyphonic aftertouch is dropped, a note finds the first voice
    that is not busy, and with every voice busy the note is not heard (no stealing).

    Threads: rendering, MIDI handling and the voice search on the audio thread;
    turnOffAllVoices and setCurrentPlaybackSampleRate take the framework's locks and may
    run on the message thread. Every path takes the locks in the order a note-on does:
    note state, instrument, voices, search.
*/
class ZellMPESynthesiser  : private detail::InstrumentHolder,
                            public juce::MPESynthesiser,
                            public NoteListener
{
public:
    ZellMPESynthesiser();
    ~ZellMPESynthesiser() override;

    void handleMidiEvent (const juce::MidiMessage&) override;
    juce::MPESynthesiserVoice* findFreeVoice (juce::MPENote, bool stealIfNoneAvailable) const override;
    juce::MPESynthesiserVoice* findVoiceToSteal (juce::MPENote) const override;
    void turnOffAllVoices (bool allowTailOff) override;
    void setCurrentPlaybackSampleRate (double newRate) override;

    virtual void pitchWheelUpdated (int /*value*/) {}

    void noteStarted (int) override {}
    void noteEnded (int) override {}

    ZellMPEInstrument& getInstrument() noexcept             { return ownInstrument; }

    using juce::MPESynthesiser::getNumVoices;
    using juce::MPESynthesiser::getVoice;

private:
    mutable juce::CriticalSection searchLock;   // guards the free-voice search

    JUCE_DECLARE_NON_COPYABLE (ZellMPESynthesiser)
};
}
