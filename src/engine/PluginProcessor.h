#pragma once

#include "corvane_lib/WakeablePoll.h"
#include "corvane_lib/ZellAudioProcessor.h"
#include "corvane_lib/dsp/LevelMeter.h"
#include "corvane_lib/dsp/LinearRamp.h"
#include "effects/DuvoZE1Reverb.h"
#include "effects/QuarnEffectRack.h"
#include "effects/SampleNoiseSource.h"
#include "engine/BounceJob.h"
#include "engine/BounceJobDrums.h"
#include "engine/BounceJobBass.h"
#include "engine/DrumStemJob.h"
#include "engine/BounceListener.h"
#include "engine/DrumSequencePlayer.h"
#include "engine/HostKeys.h"
#include "engine/MidiGridListener.h"
#include "engine/NoteSequencePlayer.h"
#include "engine/ParameterHandOff.h"
#include "engine/PlaylistSequencePlayer.h"
#include "engine/SampleSynthSequencePlayer.h"
#include "engine/ZipThread.h"
#include "sample/AutoSlice.h"
#include "sample/DetectRootNote.h"
#include "sample/OfflineZTXStretch.h"
#include "sample/Sample.h"
#include "sample/SamplerSynth.h"
#include "sample/Synth.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class SliceSynthVoice;

/** The instrument's audio processor.

    The same class serves both deliverables: the application renders everything into
    one stereo "Master Output", the multi-output plug-in gives each of the three FX
    racks its own stereo bus. Which one is chosen when the wrapper creates it.

    Every engine object is a member, built once in the constructor in the order of the
    member list below (which the destructor mirrors); nothing is allocated later for
    rendering. The constructor also finds the content library, registers every sample,
    pattern, value list, rack order, string parameter and the 399 host parameters with
    the state, and binds the parameter callbacks that carry values into the engine.

    The processor's code is spread over several files:
    - PluginProcessor.cpp: construction, content folder, voices and start-up settings;
    - ProcessorParameters.cpp: the value lists, the parameter table and the callbacks;
    - ProcessorListeners.cpp: the listener calls the constructor registers for;
    - the block routine (processBlock and its helpers) and the event handling have files
      of their own.

    Threads: processBlock runs on the audio thread; parameter callbacks run on whatever
    thread changes a value (the host's automation thread may be the audio thread);
    everything else on the message thread unless said otherwise. Fields that a callback
    or the message thread writes while the audio thread reads them are atomics.
*/
class CorvaneSlicerAudioProcessor  : public corvane::ZellAudioProcessor,
                                     public corvane::BPMAndTimeSignature::Listener,
                                     public corvane::StringParameter::Listener,
                                     public corvane::Sample::Listener,
                                     public MidiGridListener,
                                     public corvane::ZellAudioParameter::Listener,
                                     public OfflineZTXStretch::Listener
{
public:
    enum class Deliverable { application, multiOutputPlugin };

    /** dataFolder: where the maker's folder ("Corvane Audio") lives; empty for the user's
        application data folder. Tests pass a temporary folder. */
    explicit CorvaneSlicerAudioProcessor (Deliverable, const juce::File& dataFolder = {});
    ~CorvaneSlicerAudioProcessor() override;

    Deliverable getDeliverable() const noexcept     { return deliverable; }
    bool isMultiOutput() const noexcept             { return deliverable == Deliverable::multiOutputPlugin; }

    static juce::String getDeliverableName (Deliverable);

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    /** An export's render at its rate: prepares the engine as prepareToPlay does unless it
        was last prepared at that rate, and ends a master-gain ramp still under way. Called
        with processing suspended. */
    void prepareForOfflineRender (double sampleRate);
    /** The rate the engine was last prepared at; 0 before the first preparation. */
    double getPreparedSampleRate() const;
    /** The rate exports render at before any device or host gave one. */
    static constexpr double fallbackSampleRate = 44100.0;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    bool acceptsMidi() const override               { return true; }
    bool producesMidi() const override              { return false; }
    bool isMidiEffect() const override              { return false; }
    double getTailLengthSeconds() const override    { return 10.0; }

    juce::AudioProcessorEditor* createEditor() override;

    /** The editor lives in the view layer, which the engine does not know: the entry
        points install how to make one. Without a factory the framework's generic editor
        is shown (tests of the engine alone). */
    using EditorFactory = juce::AudioProcessorEditor* (*) (CorvaneSlicerAudioProcessor&);
    static void setEditorFactory (EditorFactory) noexcept;

    //==============================================================================
    // Content library (message thread)

    /** Where the content library is: the data folder that holds "Settings.txt", the
        preset and sample banks. */
    struct ContentLocation
    {
        juce::File folder;
        bool missing = false;
    };

    /** The lookup of the constructor: makerFolder/"Quarn" when it holds a "Settings.txt"
        file, else the absolute folder named by the "Location" attribute of the "Data"
        root (any letter case) of makerFolder/"Quarn Data Location.txt"; when neither
        holds, makerFolder/"Quarn" marked missing. Reads files only. */
    static ContentLocation findContentFolder (const juce::File& makerFolder);

    /** True when the constructor found no usable content library; the library locator
        is shown then and may point the state at another folder. */
    bool isContentMissing() const noexcept          { return contentMissing; }

    /** True when the folder holds a content library: "Settings.txt" as a file and a
        "Preset Banks" entry. */
    static bool holdsContentLibrary (const juce::File& folder);

    /** makerFolder/"Quarn Data Location.txt", where a moved library is remembered. */
    static juce::File getLocationFile (const juce::File& makerFolder);

    enum class Relocation { relocated, wrongFolder, locationNotSaved };

    /** Points the instrument at a library the user chose: a folder that holds none is
        refused and nothing is written; else the folder is remembered in the location
        file (nothing else changes when that fails), the state's content and preset
        folders follow it, the preset list is rebuilt, "Init" loaded and the library no
        longer counts as missing. */
    Relocation relocateContent (const juce::File& folder);

    //==============================================================================
    // Value lists, filled once while the processor is built and never changed after.
    // Views and parameters read them by reference.
    juce::StringArray noteNames;        // "C2" .. "B9": position p names MIDI note p + 24
    juce::StringArray sliceModes;
    juce::StringArray speeds;
    juce::StringArray effectNames;
    juce::StringArray keys;
    juce::StringArray scales;
    juce::StringArray stretchModes;
    juce::StringArray rackChoices;
    juce::StringArray playModes;
    juce::StringArray drumPlayback;

    /** The start note a note name stands for: 24 + its position in noteNames, or 24 for
        a name that is not in the list (also an empty one). */
    int startNoteForName (const juce::String& name) const;

    //==============================================================================
    // Engine objects
    static constexpr int numDrumLanes = 10;
    static constexpr int numRacks = QuarnEffectRacks::numRacks;
    static constexpr int numSamplerSynths = 5;         // bass patterns 1-4, then the bass keys
    static constexpr int numSliceVoices = 8;
    static constexpr int busSize = 10000;

    corvane::Sample& getLoop() noexcept                         { return loopSample; }
    corvane::Sample& getDrumSample (int lane) noexcept          { return drumSamples[(size_t) juce::jlimit (0, numDrumLanes - 1, lane)]; }
    corvane::Sample& getBassSample() noexcept                   { return bassSample; }
    corvane::Sample& getPreviewSample() noexcept                { return previewSample; }
    corvane::Sample& getNoiseSample (int rack) noexcept         { return noiseSamples[(size_t) juce::jlimit (0, numRacks - 1, rack)]; }

    QuarnEffectRack& getRack (int index) noexcept               { return racks.racks[juce::jlimit (0, numRacks - 1, index)]; }
    juce::AudioBuffer<float>& getBusBuffer (int index) noexcept      { return buses[(size_t) juce::jlimit (0, numBuses - 1, index)]; }
    SamplerSynth& getSamplerSynth (int index) noexcept          { return samplerSynths[(size_t) juce::jlimit (0, numSamplerSynths - 1, index)]; }
    Synth& getSliceSynth() noexcept                             { return synth; }
    OfflineZTXStretch& getOfflineStretch() noexcept             { return offlineStretch; }
    AutoSlice& getAutoSlice() noexcept                          { return autoSlice; }
    DuvoZE1Reverb& getDrumReverb() noexcept                     { return drumReverb; }
    corvane::LevelMeter& getOutputMeter() noexcept              { return outputMeter; }

    /** Message thread. While an editor is open it measures the output meter's blocks in
        its own tick, and the meter's timer waits. What other threads leave for the message
        thread (parameter hand-offs and refreshes, the tempo, the offline stretch's start,
        the patterns' play states) wakes a poll of its own only when it is left, editor or
        not. */
    void setPollsDrivenByEditor (bool driven);
    void pollForEditor();

    /** Message thread: the names of the engine's message-thread polls and timers that run
        now. With no editor open and nothing left for the message thread, none: an idle
        plug-in never wakes its host's message thread. */
    juce::StringArray getRunningMessageThreadPolls() const;

    //==============================================================================
    // Settings of the settings page (message thread; read when the editor opens, a
    // preset is saved or a drag starts).
    bool guiRenderingEnabled = false;       // "EnableGUIRenderer"
    bool beatStarter = false;               // "BeatStarter"
    bool appendName = false;                // "AppendName"
    bool linkPitch = true;                  // "LinkPitch": a drag of "pitch" moves "samplerSemitone"
    bool linkSequencerStart = false;        // "LinkSeqSliceStartNote"
    bool exportDrumsAsStems = false;        // "ExportDrumStems"
    bool stretchInProgress = false;

    /** The MIDI key map for the loop's start note: the twelve trigger keys and the ten
        drum keys, moved with the start note while linkSequencerStart is on. */
    void updateKeyMap();

    //==============================================================================
    // Block routine fields (audio thread unless said otherwise)
    std::atomic<bool> renderingEnabled { true };        // an export switches live rendering off
    std::atomic<bool> offlineRender { false };
    std::atomic<double> currentBpm { 120.0 };           // the last known tempo
    double secondsPerBeat = 0.5;
    std::atomic<bool> hostIsPlaying { false };
    bool hostJumped = false;
    juce::int64 lastHostSamplePosition = 0;
    int lastHostBlockSize = 0;
    bool wasHostPlaying = false;
    std::atomic<bool> ownPlaying { false };
    std::atomic<double> ownTimeInSeconds { 0.0 };
    std::atomic<juce::int64> ownTimeInSamples { 0 };
    std::atomic<double> appBpm { 120.0 };               // the standalone's tempo, always > 0
    std::atomic<int> playMode { 0 };                    // 0 pattern mode, 1 playlist mode
    std::atomic<bool> latchEnabled { false };
    double latchValue = 0.0;
    bool eventLatch = false;
    std::atomic<bool> playlistLoopEnabled { true };     // "playListLoop"
    std::atomic<int> drumBus { 0 };                     // 1-3 the buses of FX1-FX3, else the master's
    std::atomic<int> bassBus { 0 };
    float outputFactor = 1.0f;
    /** FL Studio detection exists only where that host runs; tests may force it. */
    bool hostIsFLStudio = false;
    bool assumeFLStudioHost = false;
    /** "masterGain" as a linear gain; the block routine ramps masterGain towards it. */
    std::atomic<float> masterGainTarget { 1.0f };
    corvane::LinearRamp masterGain;

    // Drum reverb: it runs only while some lane sends to it.
    std::atomic<bool> drumReverbActive { false };
    std::array<std::atomic<bool>, numDrumLanes> laneSendsToReverb {};

    // Pattern-trigger keys from triggerBaseNote, drum keys [drumKeyBase, drumKeyBase + 10).
    std::atomic<int> triggerBaseNote { 0 };
    std::atomic<int> drumKeyBase { 12 };

    // Play positions for the views: each a fraction of its pattern (audio thread writes).
    std::array<std::atomic<double>, 4> slicePlayPositions {}, drumPlayPositions {}, bassPlayPositions {};
    std::atomic<double> playlistPlayPosition { 0.0 };

    /** The bass side-chain ducking in dB, written by the bass synthesisers. */
    std::atomic<float> sideChainReduction { 0.0f };

    //==============================================================================
    // Preview fields
    std::atomic<float> slicePreviewGain { 1.0f };       // "gain", linear
    std::atomic<float> browserPreviewLevel { 0.5f };    // "previewLevel", linear
    float browserPreviewFade = 1.0f;
    float slicePreviewFade = 0.0f;
    float slicePreviewFadeStep = 0.0f;
    int slicePreviewStart = 0;
    int slicePreviewFadeLength = 0;
    float browserPreviewFadeStep = 1.0f / 512.0f;
    float lanePreviewGain = 0.70794578f;                // 10^-0.3
    const juce::AudioBuffer<float>* lanePreviewBuffer = nullptr;
    std::atomic<bool> lanePreviewActive { false };
    std::atomic<bool> browserPreviewActive { false };
    std::atomic<bool> slicePreviewActive { false };
    juce::int64 previewPosition = 0;
    juce::int64 slicePreviewPosition = 0;
    juce::int64 slicePreviewEnd = 0;

    //==============================================================================
    // Event-handling fields (message thread)
    bool resumeAfterSeek = false;
    juce::int64 playlistStartInSamples = -1;
    double playlistStartInSeconds = 0.0;
    bool presetLoadComplete = false;
    bool loopLoadComplete = false;
    int pitchAtDragStart = 0;
    int bassSemitoneAtDragStart = 0;
    int selectedSlicePattern = 0, selectedDrumPattern = 0, selectedBassPattern = 0;
    std::atomic<bool> sliceMuted { false }, drumsMuted { false }, bassMuted { false };

    /** Progress of a bank archive being built, 1.0 while none is. */
    std::array<std::atomic<double>, 2> archiveProgress { { 1.0, 1.0 } };

    /** The bank archive job: bank exports to the Desktop and archive installs, one at a
        time on its own thread; the editor is its listener while it is open. */
    ZipThread zipThread { &archiveProgress[0], &archiveProgress[1] };

    //==============================================================================
    // Listener calls registered by the constructor (ProcessorListeners.cpp)
    void BPMOrTimeSigChanged (double bpm, int numerator, int denominator) override;
    void StringChanged (juce::String id, juce::String value) override;
    void sampleFinishedLoading (corvane::Sample*) override;
    void startNoteChanged (corvane::Sample*, int note) override;
    void parameterChanged (corvane::ZellAudioParameter&) override;

    /** The standalone tempo a typed or stored "AppBPM" text stands for: its leading whole
        number, at most 999. A text without a positive number keeps `previous`, so that
        no tempo of 0 ever reaches a division. */
    static double parseAppTempo (const juce::String& text, double previous) noexcept;

private:
    static BusesProperties busesFor (Deliverable);

    // Construction steps, in order
    void findContentAndListPresets();
    void registerSamplesAndPatterns();
    void fillValueLists();
    void createRackOrdersAndStringParameters();
    void createParameters();                        // ProcessorParameters.cpp
    void bindParameterCallbacks();                  // ProcessorParameters.cpp
    void connectNoiseSamples();
    void createVoices();
    void applyStartupSettings();
    void loadStartupPreset();

    // Parameter callbacks whose work must not run on the audio thread: off the message
    // thread they post their value to the hand-off, which applies it there. The slice
    // pitch and detune only change the selected slice's record: off the message thread
    // the next block takes them, so that a render faster than real time hears them at
    // the block the host set them, whatever the message thread does meanwhile.
    enum HandOffSlot { sliceThresholdSlot, sliceModeSlot, slicePitchSlot, sliceDetuneSlot };
    void applyOnMessageThread (int slot, float value);
    void runOnMessageThread (HandOffSlot, float value);
    /** The selected slice's pitch or detune; the caller keeps voices from reading it meanwhile. */
    void setSelectedSliceRecord (HandOffSlot, float value) noexcept;
    /** Audio thread, before a block renders: the slice pitch and detune set since the last. */
    void takeAutomatedSliceRecord() noexcept;
    std::array<std::atomic<float>, 2> automatedSliceValues {};
    std::array<std::atomic<bool>, 2> automatedSlicePending {};
    bool bindingCallbacks = false;                  // each callback's first run, at construction

    //==============================================================================
    const Deliverable deliverable;
    bool contentMissing = false;

    // The hidden parameters belong to the processor (the host owns the others). Declared
    // first so that they outlive every engine object that may use them.
    std::vector<std::unique_ptr<corvane::ZellAudioParameter>> hiddenParameters;

    // Samples: the loop, the drum lanes, the bass
    corvane::Sample loopSample { true };
    std::array<corvane::Sample, numDrumLanes> drumSamples { corvane::Sample (false), corvane::Sample (false),
        corvane::Sample (false), corvane::Sample (false), corvane::Sample (false), corvane::Sample (false),
        corvane::Sample (false), corvane::Sample (false), corvane::Sample (false), corvane::Sample (false) };
    corvane::Sample bassSample { false };

public:
    // Patterns; their indices for the play listeners are 0-3 slice, 4-7 drum, 8-11 bass
    // and 12 the playlist.
    static constexpr int numPatternsPerKind = 4;
    PlaylistSequencePlayer playlist { "playlist" };
    std::array<NoteSequencePlayer, numPatternsPerKind> slicePatterns { NoteSequencePlayer ("SliceSeq"),
        NoteSequencePlayer ("SliceSeq2"), NoteSequencePlayer ("SliceSeq3"), NoteSequencePlayer ("SliceSeq4") };
    std::array<SampleSynthSequencePlayer, numPatternsPerKind> bassPatterns { SampleSynthSequencePlayer ("SampleSeq"),
        SampleSynthSequencePlayer ("Sampler2"), SampleSynthSequencePlayer ("Sampler3"), SampleSynthSequencePlayer ("Sampler4") };
    std::array<DrumSequencePlayer, numPatternsPerKind> drumPatterns { DrumSequencePlayer ("DrumSeq"),
        DrumSequencePlayer ("DrumSeq2"), DrumSequencePlayer ("DrumSeq3"), DrumSequencePlayer ("DrumSeq4") };

    // On-screen keyboards
    juce::MidiKeyboardState sliceKeyboardState, bassKeyboardState;

private:
    // Buses M, FX1, FX2, FX3 and the drum lanes' send bus, 2 × busSize each
    static constexpr int numBuses = 5;
    std::array<juce::AudioBuffer<float>, numBuses> buses { juce::AudioBuffer<float> (2, busSize),
        juce::AudioBuffer<float> (2, busSize), juce::AudioBuffer<float> (2, busSize),
        juce::AudioBuffer<float> (2, busSize), juce::AudioBuffer<float> (2, busSize) };

public:
    QuarnEffectRacks racks;
    /** M left, M right, FX1 left, ... FX3 right: taken once, the buffers never move. */
    std::array<float*, 2 * numRacks> busChannels {};

private:
    DuvoZE1Reverb drumReverb;
    corvane::Sample previewSample { false };
    std::array<corvane::Sample, numRacks> noiseSamples { corvane::Sample (false), corvane::Sample (false),
                                                         corvane::Sample (false), corvane::Sample (false) };

public:
    /** Written by the drum lanes, read by the bass synthesisers for ducking. */
    juce::AudioBuffer<float> sideChainBuffer { 2, busSize };

private:
    /** The plug-in's previews, kept apart from the buses: no output carries the master
        bus there, and an export's stems read the FX buses. */
    juce::AudioBuffer<float> previewBus { 2, busSize };

    AutoSlice autoSlice;
    DetectRootNote rootNoteDetector;
    std::array<SamplerSynth, numSamplerSynths> samplerSynths;
    OfflineZTXStretch offlineStretch { loopSample, ztxModeMelodic, ztxQualityGood };
    Synth synth;
    corvane::LevelMeter outputMeter { "Out", 60, 256 };

    std::array<std::unique_ptr<SampleNoiseSource<corvane::Sample>>, numRacks> noiseSources;
    ParameterHandOff handOff { [this] (int slot, float value) { applyOnMessageThread (slot, value); } };


    //==============================================================================
    // Block routine (BlockRoutine.cpp)
public:
    /** Longest stretch rendered at once: the racks and the drum reverb take at most this
        many samples per call, and the buses hold more. Longer blocks go in pieces. */
    static constexpr int maximumPieceSize = 4096;

    /** Renders one block of the whole instrument into `buffer` and empties `midi`.
        Audio thread, under the framework's callback lock; or an export's thread while
        live rendering is switched off. Never allocates, never waits on the message
        thread. A block longer than maximumPieceSize is rendered in pieces, the host
        position moved on by each piece. */
    void processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** The bus a bus index names: 1, 2, 3 the FX racks' buses, anything else M. */
    juce::AudioBuffer<float>& busForIndex (int index) noexcept;

private:
    /** The block routine; `fromHost` for the host's own blocks, whose keys it follows. */
    void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool fromHost);
    void renderPiece (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int hostOffset);
    void readTransport (int numSamples, int hostOffset);
    void advanceClock (int numSamples, bool hostPlaying, bool hostGaveBeat, bool hostsOwnPosition);
    void runPlaylist (juce::MidiBuffer& midi, int numSamples);
    void handleTriggerKeys (const juce::MidiBuffer& midi, int numSamples);
    void mixPreviews (float* intoL, float* intoR, int numSamples);
    void writeOutput (juce::AudioBuffer<float>& output, int numSamples);
    void stopAllPatternsNow (bool stopPlaylist);
    static juce::MidiBuffer makeReservedMidiBuffer (size_t bytes);

    // The block's MIDI: the host's events are copied in, and the playlist, the on-screen
    // keys and the slice patterns add theirs. Room is reserved here, so that adding
    // never allocates on the audio thread.
    static constexpr size_t blockMidiBytes = (1 << 18) + HostKeys::maximumLiftBytes;  // with the keys a resume lets go
    static constexpr size_t hostMidiBytes = 1 << 17;    // host events beyond this are dropped
    static constexpr size_t scratchMidiBytes = 1 << 15;
    juce::MidiBuffer blockMidi = makeReservedMidiBuffer (blockMidiBytes);

    // The keys the host holds down, and the request to let go of them that a resumed
    // suspension leaves for the next host block (any key-up the suspension's dropped
    // blocks held is lost).
    HostKeys hostKeys;
    std::atomic<bool> hostKeysToLift { false };
    juce::MidiBuffer drumScratchMidi = makeReservedMidiBuffer (scratchMidiBytes);
    juce::MidiBuffer bassKeysMidi = makeReservedMidiBuffer (scratchMidiBytes);
    std::array<juce::MidiBuffer, numPatternsPerKind> bassMidi { makeReservedMidiBuffer (scratchMidiBytes),
        makeReservedMidiBuffer (scratchMidiBytes), makeReservedMidiBuffer (scratchMidiBytes),
        makeReservedMidiBuffer (scratchMidiBytes) };

    juce::AudioPlayHead::CurrentPositionInfo positionInfo;     // this piece's transport

    // The piece's place on the host's beat, read by every pattern, and what the next
    // piece's needs of this one: where its time and beat continue, and this one's beats.
    MusicalClock clock;
    bool clockRunning = false;
    juce::int64 clockNextTime = 0;
    long double clockNextBeat = 0.0L;
    long double clockLastBlockBeats = 0.0L;
    long double clockLastRate = 0.0L;           // the beats per sample the last piece used
    long double clockHostTempoRate = 0.0L;      // the rate the host's tempo gave at its last position
    long double clockHostBeat = 0.0L;           // the host's last position, at sample clockHostTime
    juce::int64 clockHostTime = 0;
    bool clockHostBeatKnown = false;

    /** Where a host that loops a range goes back to the loop's start inside its call: it
        reports the call's first position only, and plays the loop's start at each of
        these samples. The block is rendered in pieces that meet there, each piece after
        a wrap standing at the loop's start. Inactive when the call ends at the loop's end
        (the host split its call there) or holds no wrap. */
    struct HostLoopWraps
    {
        bool active = false;
        long double first = 0.0L;          // the sample, with its fraction, of the first wrap
        long double period = 0.0L;         // samples one pass of the loop takes
        long double beatsPerSample = 0.0L;
        double loopStart = 0.0;

        /** The k-th wrap's sample of the block (k from 0). */
        juce::int64 sampleOf (juce::int64 k) const noexcept;
        /** The first wrap after `sample`, or `end` when none comes before it. */
        int nextAfter (int sample, int end) const noexcept;
        /** How many wraps lie at or before `sample`. */
        juce::int64 countUpTo (int sample) const noexcept;
    };

    HostLoopWraps hostLoopWraps;
    void findHostLoopWraps (int numSamples);

    //==============================================================================
    // Transport and pattern control (TransportControl.cpp). Message thread, or an
    // export's thread while processing is suspended; each takes the framework's
    // callback lock for its flag changes, so a block sees them all or none.
public:
    /** Starts or stops the own transport: the selected patterns in pattern mode, the
        playlist in playlist mode (unless the host's transport runs). */
    void setIsPlaying (bool play);
    /** What the transport buttons show: in playlist mode whether the playlist runs (on
        the own transport or the host's), in pattern mode whether the own transport runs.
        Any thread. */
    bool isTransportRunning() const noexcept
    {
        return playMode.load() == 1 ? playlist.playing.load() : ownPlaying.load();
    }
    /** 0 pattern mode, 1 playlist mode. */
    void setPlayMode (int mode);
    /** Silences the slice and bass synthesisers and stops the twelve patterns, and the
        playlist too when asked. */
    void forceStopAllPatterns (bool stopPlaylist);
    /** Restarts what the running transport should be playing. */
    void turnOnSequencersIfPlaying();
    void muteDrumSequencer (bool mute);
    /** Latch on or off: stores the flag, releases the slice voices with their tails, keeps
        the value the host state saves and sets the slice instrument's latch. A restored
        host state runs the same steps. */
    void setLatchMode (bool on);
    /** Lets every slice voice sound, or silences them all (the slice mute). */
    void setSliceVoicesSounding (bool sounding);
    /** The browser's init action: stops everything, empties the patterns, gives every
        parameter its default, clears the samples and the noise names. */
    void initEverything();
    /** Transposes the slice patterns from the preset's base note ("SliceBaseNote") to
        the loop's start note, then stores the start note's name. */
    void adjustNotesIfGlobalStartNoteDifferentToPreset();
    /** The settings page's switches; each also writes "Settings.txt" when it loads. */
    void setSequencerStartLinkedToSliceStart (bool linked);
    void setExportDrumsAsStems (bool on);
    void setGUIRenderingEnabled (bool on);
    /** Stops the browser, lane and slice previews under the callback lock. */
    void stopAllPreviews();
    /** Empties every effect of the four racks and the drum reverb: tails, delay lines
        and modulation start again from silence before the next block. Any thread. */
    void resetAllEffects();

private:
    void startSelectedPatterns();
    void writeSettingsSwitch (const juce::String& attribute, bool on);

    //==============================================================================
    // Host contract (HostContract.cpp). prepareToPlay and releaseResources are declared
    // with the framework overrides above.
    void prepareEngine (double sampleRate);
    juce::CriticalSection prepareLock;
    double preparedSampleRate = 0.0;            // under prepareLock; 0 until first prepared

public:
    /** Copies play mode and latch into their parameters and writes the host state; the
        slice mode travels as the slicer's index. Changes nothing in the live engine. */
    void getStateInformation (juce::MemoryBlock& destination) override;
    /** Restores the host state, then hands play mode, latch and slice mode to the engine
        and tells the state's listeners afterHostHasLoadedState once more. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** Play mode, latch and slice mode (index + 1) into their parameters, for any state. */
    void copyEngineStateIntoParameters() override;
    /** Play mode, latch and slice mode from their parameters, after a preset or a host
        state was read: a host state holds the slice mode as the index itself, a preset
        as the parameter shows it (index + 1). */
    void applyEngineStateFromParameters (bool fromHost) override;

    //==============================================================================
    // Events (ProcessorEvents.cpp): the preset-load handshake, the "LinkPitch" drag and
    // the playlist marker. A preset load suspends processing until both the preset and
    // its loop are in, whichever comes second; a loop that never reports still resumes.
public:
    void beforePresetLoaded() override;
    void presetLoaded() override;
    void parameterChangedFromUIStart (corvane::ZellAudioParameter&) override;
    void parameterChangedFromUI (corvane::ZellAudioParameter&) override;
    void parameterChangedFromUIEnd (corvane::ZellAudioParameter&) override;
    void playingPositionChangeStart (float fraction) override;
    void playingPositionChangeEnd (float fraction) override;

    /** Second half of the handshake: the loop sample has reported a finished load. */
    void loopFinishedLoading();
    /** Loads the rack's noise sample when `id` is a rack's noise name; false otherwise. */
    bool noiseParameterChanged (const juce::String& id, const juce::String& value);
    void listenToStringParameters();
    void stopListeningToStringParameters();

    /** Set when the last preset's or host state's loop could not be restored (its side
        file or element missing or unreadable, or it never arrived); the loop was left
        empty and the engine resumed without it. Cleared by the next loop that loads. */
    std::atomic<bool> presetLoopFailed { false };

private:
    /** Watches a preset's loop that has not reported yet: once it is neither loading nor
        about to report, the handshake is finished without it. Message thread. */
    class LoopLoadWatch  : public juce::Timer
    {
    public:
        explicit LoopLoadWatch (CorvaneSlicerAudioProcessor&);
        ~LoopLoadWatch() override;
        void begin();
        void timerCallback() override;

    private:
        static constexpr int intervalMs = 50;
        CorvaneSlicerAudioProcessor& processor;
        bool idleSeen = false;
    };

    void loopNeverReported();
    void reportLoopRestore();
    void finishPresetLoad();
    /** Carries out the effects' pending resets (a preset load asks for them while it holds
        processing suspended), so the first block after it finds none to do, and asks that
        block to let go of the keys the host held (their key-ups may have been dropped). */
    void aboutToResume() override;

    juce::CriticalSection handshakeLock;        // presetLoadComplete and loopLoadComplete
    LoopLoadWatch loopWatch { *this };

    /** Makes the slice voices' live stretcher engines once a loop is in, and rebuilds what
        they gave up on the audio thread (a note after a pitch change within a note moves
        to a spare engine; a new rate leaves none), on a
        low-priority thread of its own: a rebuild takes some milliseconds, which on the
        message thread would stall the views. It looks every few tens of milliseconds
        rather than being woken, because waking it would take a lock on the audio thread.
        A stretcher that is being made again for a new rate waits for a rebuild under way
        (the stretcher's own lock); the voices' list is guarded against stop. */
    class StretcherUpkeep  : private juce::Thread
    {
    public:
        StretcherUpkeep();
        ~StretcherUpkeep() override;
        /** Looks after this voice too (its list is kept here: asking the synthesiser
            would take the lock its rendering holds). Starts the thread. */
        void watch (SliceSynthVoice*);
        /** Ends the thread, after the rebuild under way; before the voices go. */
        void stop();

    private:
        void run() override;

        static constexpr int intervalMs = 50;
        juce::CriticalSection voicesLock;
        std::vector<SliceSynthVoice*> voices;
    };

    StretcherUpkeep stretcherUpkeep;
    std::shared_ptr<int> eventsAlive = std::make_shared<int> (0);   // posted calls check it

    //==============================================================================
    // Previews (ProcessorEvents.cpp). Message thread; the fields the block routine reads
    // are written under the framework's callback lock.
public:
    void loadAndPreviewSample (juce::File file);
    void previewSound (int lane, bool bass);
    void previewSlice (int slice);
    void loadNoiseSample (int rack, juce::String name, bool setParameter);

    /** Reads a loop preset's beat starter (".quarnBeat"): its four bass patterns
        ("SampleSeq", "Sampler2" .. "Sampler4") and its bass sample ("BassSample"), each
        found by tag in any letter case. A missing pattern, or one without notes, leaves
        that pattern as it was; a missing, unreadable or hostile file changes nothing.
        The file is read, parsed and its bass decoded on the state's preset loader
        (PluginState::readPresetInBackground); returns false when there is no such file.
        Message thread. */
    bool loadBeatStarterBass (const juce::File& beatStarter);
    /** Message thread: applies the bass patterns and bass sample of a beat starter's element. */
    void applyBeatStarterBass (const juce::XmlElement& beatStarter);

    juce::File lastPreviewFile;
    int lastPreviewedSlice = -1;

private:
    /** The preview sample's audio was decoded from this file. */
    bool previewSampleHolds (const juce::File& file) const;

public:

    //==============================================================================
    // Exports (ExportJob.cpp, BounceJob.cpp, BounceJobDrums.cpp, BounceJobBass.cpp). Message thread; the
    // jobs run on the export pool.
public:
    /** An export asked for while a preset is being loaded, or while the loop loads or its
        stretched copy is rendered, waits until all of that has settled and then starts,
        with the preset that is then in: nothing the user asked for is dropped. Meanwhile
        its listener is told bounceStarted… with waitingForPresetMessage, which shows the
        export veil. A playlist without notes is not bounced: its listener is told why. */
    void bouncePlaylist();
    void bounceDrumSequencer();
    void bounceBassSequencer();

    /** True while an export waits for a preset load or the loop's stretch to settle. */
    bool isExportWaiting() const noexcept           { return waitingExports != 0; }

    static constexpr const char* waitingForPresetMessage = "Waiting for the preset and its loop to be ready";
    static constexpr const char* emptyPlaylistMessage = "The playlist is empty: arrange some patterns in it to bounce.";

    /** Renders one drum lane of the selected drum pattern alone into request.file on the
        export pool (a lane slot's stem drag-out). False, and nothing started, while a
        stem is still being rendered. */
    bool renderDrumStem (DrumStemJob::Request request);

    /** Where the export folders go: the Desktop unless set (tests point it elsewhere). */
    juce::File getExportDestination() const;
    juce::File exportDestination;

    /** Waits for queued and running exports; false on timeout. */
    bool waitForExports (int timeoutMs);
    /** Stops a running export between two blocks and waits for it; clears the listeners. */
    void stopExports();

    /** The export listeners (the editor sets itself). A listener that is a component
        is dropped as soon as that component has been deleted, so that a job finishing
        after the editor has gone reports to nobody. */
    void setPlaylistExportListener (BounceListener*);
    void setDrumExportListener (BounceListenerDrums*);
    void setBassExportListener (BounceListenerBass*);
    BounceListener* getPlaylistExportListener();
    BounceListenerDrums* getDrumExportListener();
    BounceListenerBass* getBassExportListener();

private:
    enum WaitingExport { playlistWaits = 1, drumsWait = 2, bassWaits = 4 };

    /** A preset is being loaded or the loop is not ready to be rendered. */
    bool isExportHeldBack() const;
    /** True, the export marked waiting and its listener told, while it is held back. */
    bool holdExportBack (WaitingExport);
    /** Starts the exports that waited once nothing holds them back; true while some still wait. */
    bool startWaitingExports();

    bool isExportRunning (ExportJob&) const;
    /** Names the export after the preset (or `fallbackName`) in its folder inside
        `rootFolderName`, reporting the file named with `reportedFileSuffix`; false, and
        nothing changed, while the job is still queued or running. */
    bool prepareExport (ExportJob&, const char* rootFolderName, const char* fallbackName, const char* reportedFileSuffix);
    void startExport (ExportJob&);

    /** Tells whether a listener that was a component still exists. Message thread. */
    struct ListenerOwner
    {
        template <typename Listener>
        void watch (Listener* listener)
        {
            component = dynamic_cast<juce::Component*> (listener);
            isComponent = component != nullptr;
        }

        bool hasGone() const    { return isComponent && component == nullptr; }

        juce::Component::SafePointer<juce::Component> component;
        bool isComponent = false;
    };

    BounceListener* playlistExportListener = nullptr;
    BounceListenerDrums* drumExportListener = nullptr;
    BounceListenerBass* bassExportListener = nullptr;
    ListenerOwner playlistExportOwner, drumExportOwner, bassExportOwner;

    BounceJob playlistExportJob { *this };
    BounceJobDrums drumExportJob { *this };
    BounceJobBass bassExportJob { *this };
    DrumStemJob drumStemJob { *this };
    std::unique_ptr<juce::ThreadPool> exportPool;   // after the jobs: it goes first

    int waitingExports = 0;                         // WaitingExport flags
    corvane::WakeablePoll exportWait { 50, [this] { return startWaitingExports(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneSlicerAudioProcessor)
};
