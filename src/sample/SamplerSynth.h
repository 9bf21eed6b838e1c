#pragma once

#include "corvane_lib/dsp/ADSR.h"
#include "corvane_lib/dsp/AudioComponent.h"
#include "corvane_lib/dsp/LinearRamp.h"
#include "sample/Sample.h"
#include "sample/NoteSplits.h"

#include <atomic>

/** What a sampler voice can play, and for which notes and channels. */
class SynthSound  : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SynthSound>;

    virtual ~SynthSound() = default;
    virtual bool appliesToNote (int note) = 0;
    virtual bool appliesToChannel (int channel) = 0;
};

/** A sample played chromatically, root note 60, over a set of notes. */
class SampleSound  : public SynthSound
{
public:
    /** The root note, attack, release and maximum length given here are not used: the
        voice plays with the fixed root note 60 and its own envelope times. */
    SampleSound (const juce::String& name, corvane::Sample& sample, const juce::BigInteger& notes,
                 int rootNote, double attackSeconds, double releaseSeconds, double maximumSeconds);

    bool appliesToNote (int note) override          { return note >= 0 && notes[note]; }
    bool appliesToChannel (int) override            { return true; }

    const juce::String name;
    corvane::Sample& sample;
    const double sourceRate;
    const juce::BigInteger notes;
    const int maximumLength;
    const int rootNote = 60;
    const double attack, release;
};

//==============================================================================
/** The base of sampler voices, along the lines of the framework's synthesiser voice,
    with a semitone and fine offset, a ramped gain and pan, and a pitch glide.

    Audio thread: everything but construction; the synthesiser calls it under its lock,
    and the parameter setters reach it under that lock too.
*/
class SynthVoice
{
public:
    SynthVoice() = default;
    virtual ~SynthVoice() = default;

    virtual bool canPlaySound (SynthSound*) = 0;
    virtual void startNote (int note, float velocity, SynthSound*, int pitchWheel) = 0;
    virtual void stopNote (float velocity, bool allowTailOff) = 0;
    virtual bool isVoiceActive() const                      { return note >= 0; }
    virtual void pitchWheelMoved (int) = 0;
    virtual void controllerMoved (int, int) = 0;
    virtual void aftertouchChanged (int) {}
    virtual void channelPressureChanged (int) {}
    virtual void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) = 0;
    /** Renders into the float scratch buffer and adds it (at most 4096 frames a call). */
    virtual void renderNextBlock (juce::AudioBuffer<double>& output, int startSample, int numSamples);
    virtual void setCurrentPlaybackSampleRate (double rate);
    virtual bool isPlayingChannel (int channel) const       { return midiChannel == channel; }

    bool isPlayingButReleased() const noexcept
    {
        return isVoiceActive() && ! (keyDown || sustainPedalDown || sostenutoPedalDown);
    }

    /** A glide the bass pattern players ask for: from frame `startSample` of the next
        rendered buffer, over `lengthFrames`, to `targetNote`. */
    void requestGlide (int startSample, int lengthFrames, double targetNote) noexcept;

    void setGain (float linear) noexcept                    { gain.setCurrentAndTarget (linear); }
    void setPan (float p) noexcept                          { pan.setCurrentAndTarget (p); }
    void setSemitoneOffset (float s) noexcept               { semitoneOffset = s; }
    void setFineOffset (float semitones) noexcept           { fineOffset = semitones; }

    int note = -1;
    int midiChannel = 0;
    juce::uint32 noteOnOrder = 0;
    SynthSound::Ptr sound;
    bool keyDown = false, sustainPedalDown = false, sostenutoPedalDown = false;

    float semitoneOffset = 0.0f, fineOffset = 0.0f;

    bool glidePending = false;
    int glideLength = 1;
    int glideStartSample = 0;
    double glideTargetNote = 60.0;
    bool gliding = false;
    double glideStep = 0.0, glideTotal = 0.0, glideOffset = 0.0;
    int glideFrame = 0;

    corvane::LinearRamp gain, pan;
    int playedNote = 0;
    double sampleRate = 44100.0;

protected:
    juce::AudioBuffer<float> scratch { 2, 4096 };

private:
    JUCE_DECLARE_NON_COPYABLE (SynthVoice)
};

//==============================================================================
/** Plays a SampleSound's sample at a pitch, with an envelope, gain, pan and glide; one
    sample channel feeds both sides. */
class SampleVoice  : public SynthVoice
{
public:
    SampleVoice();

    bool canPlaySound (SynthSound* s) override              { return dynamic_cast<SampleSound*> (s) != nullptr; }
    void startNote (int note, float velocity, SynthSound*, int pitchWheel) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using SynthVoice::renderNextBlock;

    double getIncrement() const noexcept                    { return increment; }
    double getPosition() const noexcept                     { return position; }
    const corvane::ADSR& getEnvelope() const noexcept       { return envelope; }

private:
    void updateIncrement (double noteOffset) noexcept;

    double increment = 1.0;
    double position = 0.0;
    float leftVelocity = 0.0f, rightVelocity = 0.0f;
    bool nearEnd = false, released = false;
    int releaseMargin = 10;
    double sourceRate = 44100.0;
    corvane::ADSR envelope;
};

//==============================================================================
/** The sampler synthesiser's side-chain switch. The ducking itself runs in the
    synthesiser's rendering, with the state kept there. */
class SideChainCompressor  : public corvane::AudioComponent
{
public:
    float process (float) override                          { return 0.0f; }
    using corvane::AudioComponent::process;

    /** The switch, written from parameter callbacks while the audio thread reads it. */
    std::atomic<bool> switchedOn { false };
};

//==============================================================================
/** The bass's synthesiser, along the lines of the framework's synthesiser with three
    differences: every note-on first releases every sounding voice (notes follow one
    another with overlapping tails), the voices render into the synthesiser's own buffer,
    and that buffer can be ducked under a side-chain key signal before it is added to the
    output.

    Threads:
    - audio thread: renderNextBlock and the MIDI handlers, under the lock;
    - parameter callbacks (any thread): setLevel, setPan, setSemitoneOffset, setFineCents
      under the lock; setSideChain, setThreshold and setRelease store atomics that the
      next block picks up;
    - construction thread: addVoice, addSound, the key buffer and meter pointers;
      setCurrentPlaybackSampleRate where the processor is prepared.
*/
class SamplerSynth
{
public:
    static constexpr int renderBufferSize = 16384;
    static constexpr int minimumSubBlockSize = 128;

    SamplerSynth();
    virtual ~SamplerSynth();

    virtual void noteOn (int midiChannel, int midiNoteNumber, float velocity);
    virtual void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff);
    virtual void allNotesOff (int midiChannel, bool allowTailOff);
    virtual void handlePitchWheel (int midiChannel, int wheelValue);
    virtual void handleController (int midiChannel, int controllerNumber, int controllerValue);
    virtual void handleAftertouch (int midiChannel, int midiNoteNumber, int aftertouchValue);
    virtual void handleChannelPressure (int midiChannel, int channelPressureValue);
    virtual void handleSustainPedal (int midiChannel, bool isDown);
    virtual void handleSostenutoPedal (int midiChannel, bool isDown);
    virtual void handleSoftPedal (int, bool) {}
    virtual void handleProgramChange (int, int) {}
    virtual void setCurrentPlaybackSampleRate (double rate);
    virtual void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    virtual void renderVoices (juce::AudioBuffer<double>& buffer, int startSample, int numSamples);
    virtual SynthVoice* findFreeVoice (SynthSound*, int midiChannel, int midiNoteNumber, bool stealIfNoneAvailable) const;
    virtual SynthVoice* findVoiceToSteal (SynthSound*, int midiChannel, int midiNoteNumber) const;
    virtual void handleMidiEvent (const juce::MidiMessage&);

    /** Renders numSamples frames of the voices with the block's MIDI, ducks them when the
        side-chain is on, and adds them to the start of output. */
    void renderNextBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                          int startSample, int numSamples);

    /** Takes ownership; the voice gets the synthesiser's rate and settings. */
    SynthVoice* addVoice (SynthVoice*);
    SynthSound* addSound (const SynthSound::Ptr&);
    int getNumVoices() const                                { return voices.size(); }
    SynthVoice* getVoice (int index) const                  { return voices[index]; }

    //==============================================================================
    // Settings, from the bass parameters
    void setLevel (float decibels);
    void setPan (float pan);
    void setSemitoneOffset (float semitones);
    void setFineCents (float cents);
    /** The side-chain switch and flag (the four pattern synthesisers only). */
    void setSideChain (bool on) noexcept;
    void setThreshold (float decibels) noexcept             { thresholdTarget = decibels; }
    void setRelease (float milliseconds) noexcept;

    /** Key signal: the drum lanes with their side-chain on fill it. Stereo, read frame
        by frame from the start of each block. */
    juce::AudioBuffer<float>* keyBuffer = nullptr;
    /** The bass gain reduction in dB (0 or less) for the views. */
    std::atomic<float>* meterValue = nullptr;

    float getLastReduction() const noexcept                 { return lastReduction; }
    double getSampleRate() const noexcept                   { return sampleRate; }

    /** exp (ln 0.368 ÷ (rate × t × 0.001)); 0 for a time of 0. */
    static float coefficientFor (double sampleRate, double milliseconds) noexcept;

    juce::CriticalSection lock;

private:
    NoteSplits noteSplits { minimumSubBlockSize };

    struct Detector
    {
        float attack = 0.0f, release = 0.0f, state = 0.0f;
        float process (float x) noexcept    { state = (state - x) * (x > state ? attack : release) + x; return state; }
    };

    void startVoice (SynthVoice*, SynthSound*, int midiChannel, int midiNoteNumber, float velocity);
    void stopVoice (SynthVoice*, float velocity, bool allowTailOff);
    void renderPass (juce::AudioBuffer<float>& output, juce::MidiBufferIterator& event,
                     juce::MidiBufferIterator end, int passStart, int passLength);
    void applySideChainSettings() noexcept;
    void duck (int passStart, int numFrames) noexcept;

    SideChainCompressor sideChain;
    std::atomic<bool> sideChainFlag { false };

    Detector keyLeft, keyRight, meterSmoother;
    std::atomic<float> thresholdTarget { 0.0f };
    std::atomic<float> releaseMs { 50.0f };
    std::atomic<bool> releaseChanged { false };
    corvane::LinearRamp threshold, ratio;
    float lastReduction = 0.0f;

    float gain = 1.0f, pan = 0.5f, semitoneOffset = 0.0f, fineCents = 0.0f;

    juce::OwnedArray<SynthVoice> voices;
    juce::ReferenceCountedArray<SynthSound> sounds;
    int lastPitchWheelValues[16];
    double sampleRate = 44100.0;
    juce::uint32 lastNoteOnCounter = 0;
    bool subBlockSubdivisionIsStrict = false;
    bool shouldStealNotes = true;
    juce::BigInteger sustainPedalsDown;
    mutable juce::Array<SynthVoice*> usableVoicesToStealArray;

    juce::AudioBuffer<float> renderBuffer { 2, renderBufferSize };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplerSynth)
};
