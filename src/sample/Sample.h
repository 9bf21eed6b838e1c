#pragma once

#include "corvane_lib/LoadProblem.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>

#include "corvane_lib/StateSample.h"
#include "corvane_lib/SuspendableProcessor.h"
#include "sample/AudioDecoding.h"
#include "sample/SampleLoadJob.h"
#include "sample/SharedAudioBuffer.h"
#include "sample/SliceMode.h"
#include "sample/RootNoteDetector.h"

namespace corvane
{
class EmbeddedTextWorker;
class EmbeddedFile;

/** The "AudioBuffer" text of one buffer of a sample's audio, for the state saves to share.
    What is kept is the embedded file the text is the base-64 form of, in pages of its own
    that go back to the system once it is dropped: a quarter smaller than the text, and
    turned into the text at each save in a fraction of what encoding the audio takes.
    A published buffer is never written again, so the buffer the file was made from (held
    weakly: the file must not keep old audio alive) says whether it still holds. The file
    is set once, before ready is set, and only read once ready is seen. */
struct EmbeddedAudioText
{
    EmbeddedAudioText (const SharedAudioBuffer::Ptr& source, double rate, bool wav)
        : audio (source), frames (source->getNumSamples()), sampleRate (rate), asWav (wav) {}

    /** True when the text is (or will be) that of this buffer, at this rate, in this format. */
    bool isFor (const SharedAudioBuffer::Ptr& source, double rate, bool wav) const
    {
        return source != nullptr && audio.lock() == source && frames == source->getNumSamples()
                && sampleRate == rate && asWav == wav;
    }

    const std::weak_ptr<const juce::AudioBuffer<float>> audio;
    const int frames;
    const double sampleRate;
    const bool asWav;

    /** The text, made from the file. */
    juce::String getText() const;
    /** True when text is the text of the file. */
    bool isTextOfFile (const juce::String& text) const;

    std::shared_ptr<const EmbeddedFile> file;
    /** Audio decoded from the text is the audio it was made from, so the text also stands
        for a buffer restored from it: no value changes on the way. */
    bool decodesExactly = false;
    std::atomic<bool> ready { false };
};

/** Settings of one slice. Record i belongs to slice i; a sample with slices has 128. */
struct SliceData
{
    float value1 = 0.001f;      // stored and restored only
    float value2 = 0.01f;       // stored and restored only
    bool loop = false;          // the slice loops while its note is held
    bool reverse = false;       // the slice plays backwards
    double semitones = 0.0;     // pitch offset of the slice
    double fine = 0.0;          // fine pitch, in semitones
    int value3 = 0;             // stored and restored only
};

/** What a save writes of a sample: its audio with everything that describes it, taken
    together on the message thread and never changed afterwards. A save on any thread reads
    it whole, so that it never writes one loop's audio with another's rate, name, loop
    points or slices. */
struct SavedSample
{
    SharedAudioBuffer::Ptr audio;       // none: the sample has nothing to save
    double sampleRate = 44100.0;
    juce::String fileName, keyName { "---" }, scaleName { "---" };
    int loopStart = 0, loopEnd = 0;
    double rootNote = 60.0, loopBpm = 120.0;
    std::vector<double> slicePoints;    // with slices only
    std::vector<SliceData> sliceData;
    int startSlice = 0, endSlice = 0;
};

/** An onset analysis that a load ran beside its tempo estimate, over the audio it brought in. */
struct FoundOnsets
{
    OnsetDetector::Settings settings;   // what it ran with, the file's sample rate included
    OnsetDetector::Result result;
    SharedAudioBuffer::Ptr audio;       // the audio analysed, once published
    double sampleRate = 44100.0;
};

/** One piece of audio the instrument plays: the sliced loop, a drum lane's sample, the bass
    sample, the browser preview or a noise layer.

    It holds the decoded stereo audio, the stretched copy made by the offline stretcher,
    the loop's tempo, root note, key and scale, its loop points and, for a sample built with
    slices, the slice points (seconds on the unstretched audio), 128 slice records, the
    playable range [startSlice, endSlice) and the selected slice.

    Threads:
    - message thread: every operation unless its comment says otherwise; listeners are
      called there (calls caused by workers are posted to it);
    - the sample's load worker: decodes and checks files and XML without touching the
      sample; the result is published on the message thread (or at once by an inline load),
      with the audio swapped in as a whole;
    - the slicer's worker: replaceSlicePoints and isAnalysing;
    - the audio-text worker (one for all samples): the embedded-audio text of new audio,
      made ahead of the next save;
    - audio thread: reads slicePoints (each access under the array's lock), sliceData,
      startNote, the playable range and the audio through unstretchedAudio.get() /
      stretchedAudio.getSnapshot(), which hand out a reference that stays valid for as
      long as it is held (the copy comes with the time ratio it was rendered at);
      writes playheadPosition and playingSlice. Take lengths from the buffer you hold,
      not from lengthInSamples, which may already describe the next loop.

    Whoever replaces the points together with the playable range (the slicer's worker
    among them) does both under the slice lock: read the range with the points under that
    lock (getPlayableRange) and the two always belong together.
*/
class Sample  : public juce::AsyncUpdater,
                public StateSample
{
public:
    /** Observers of a sample. Called from the last added to the first, on the message thread
        (beforeSampleLoad on the thread that starts the load). */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void beforeSampleLoad (Sample*) {}
        /** A load, an XML restore or a clear has finished, or a file was refused. */
        virtual void sampleFinishedLoading (Sample*) = 0;
        virtual void slicesChanged (Sample*) {}
        virtual void startNoteChanged (Sample*, int /*startNote*/) {}
        virtual void sliceSelected (Sample*) {}
        virtual void rootNoteChanged (Sample*) {}
        virtual void scaleChanged (Sample*) {}
        /** A file was refused, or only part of it could be read; the message says what,
            for the user. Comes just before sampleFinishedLoading. */
        virtual void loadProblem (Sample*, const juce::String& /*message*/) {}
    };

    /** The sample's audio as an in-memory mono 8-bit WAV, for the waveform level cache. */
    class SampleInputSource  : public juce::InputSource
    {
    public:
        explicit SampleInputSource (Sample* s) : sample (s) {}

        juce::InputStream* createInputStream() override;
        juce::InputStream* createInputStreamFor (const juce::String&) override;
        juce::int64 hashCode() const override;

    private:
        Sample* sample;
    };

    explicit Sample (bool hasSlices);
    ~Sample() override;

    //==============================================================================
    // Loading (message thread)

    /** Whether a file dropped or browsed is one of the audio kinds the loads read, by its
        extension as written: ".wav", ".aiff", ".aif", ".aifc", ".flac", ".ogg", ".mp3". */
    static bool isLoadableAudioFileName (const juce::String& path);
    /** Those kinds, as the user is told them. */
    static constexpr const char* loadableFormatsText = "WAV, AIFF, FLAC, OGG and MP3";

    /** Decodes an audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3; ".embrolx" as FLAC), at most
        120 seconds of it. Listeners hear beforeSampleLoad now and sampleFinishedLoading later,
        on the message thread, also when run inline. A refused file leaves the previous audio
        in place. A newer request replaces one still running. */
    void loadSound (juce::File file, bool inBackground, bool trimSilence);

    /** The onsets the last load found beside its tempo estimate (when the slicer was in an
        onset mode as it started), if they were found with these settings over the audio the
        sample holds now; taken once (message thread). */
    std::unique_ptr<FoundOnsets> takeOnsetsFoundOnLoad (const OnsetDetector::Settings& wanted);

    /** Loads a sample-XML file (a preset's loop side file). With keepSlices the current
        points are rescaled to the new loop's duration instead of being read from the file. */
    void loadSoundFromXMLFile (juce::File file, bool inBackground, bool keepSlices);

    /** True while a background load is queued or running. */
    bool isLoading() const;

    /** Why the last load or restore was refused or cut short; empty after a clean one.
        Any thread. */
    juce::String getLastLoadProblem() const;

    /** True while a load or an XML restore has finished but not yet told the listeners. */
    bool isLoadReportPending() const noexcept;

    /** The audio file the current audio was decoded from; none after an XML restore or a
        clear. A refused file leaves it naming the file that still plays. */
    const juce::File& getAudioFile() const noexcept  { return audioFile; }

    //==============================================================================
    // XML form

    /** The sample as one element (tag xmlName) with the audio embedded; none without audio.
        Any thread: it writes what getSavedForm holds (taken afresh on the message thread). */
    std::unique_ptr<juce::XmlElement> sampleToXML() const;

    /** Message thread: what the sample holds now becomes what saves write, unless a new
        loop is on its way in (its audio is in, its slices not yet): saves go on writing
        the loop before it until the change ends. The sample's own changes and notices
        call it; so does whoever changes a name, a slice record, the key or the scale. */
    void commitSavedForm() const;
    /** What a save writes now. Any thread. */
    std::shared_ptr<const SavedSample> getSavedForm() const;
    /** Called on the message thread each time what saves write is about to be replaced,
        after the sample's own fields have changed; tests save there. */
    std::function<void()> beforeSavedFormChanges;

    /** Fills the sample from its element. A refused element (no or damaged audio, sizes that
        do not match the data) changes nothing but key and scale. Message thread. With notify, listeners hear sampleFinishedLoading, slicesChanged and
        startNoteChanged on the message thread. Returns true when audio was read. */
    bool sampleFromXML (const juce::XmlElement* element, bool notify, bool keepSlices);

    /** The "AudioBuffer" text for audio at a rate: the base-64 text of the embedded audio
        file (32-bit float WAV or 16-bit FLAC), encoded afresh. Any thread. */
    static juce::String encodeAudioText (const juce::AudioBuffer<float>& audio, double rate, bool asWav,
                                         const std::function<bool()>& shouldStop = {});
    /** The embedded file that text is the base-64 form of; none when shouldStop said so. */
    static std::shared_ptr<const EmbeddedFile> encodeAudioFile (const juce::AudioBuffer<float>& audio, double rate, bool asWav,
                                                                const std::function<bool()>& shouldStop = {});

    /** True when the text of the audio held now is ready for the next save: new audio's
        text is made on a worker as the audio comes in. Any thread. */
    bool isAudioTextReady() const                           { return getReadyAudioFile() != nullptr; }
    /** The embedded file whose text the next save writes, when it is ready: the same one
        for as long as it stands for the audio held now. Any thread. */
    std::shared_ptr<const EmbeddedFile> getReadyAudioFile() const;

    void stringToSlicePoints (const juce::String& text);
    void stringToSliceData (const juce::String& text);
    juce::String slicePointsToString() const;
    juce::String sliceDataToString() const;
    static juce::String slicePointsToString (const std::vector<double>&);
    static juce::String sliceDataToString (const std::vector<SliceData>&);

    //==============================================================================
    // Saved with the state (message thread)
    juce::String getStateName() const override                          { return xmlName; }
    bool hasAudioToSave() const override;
    bool isStoredInSideFile() const override                            { return storeInSideFile; }
    std::unique_ptr<juce::XmlElement> createStateXml() const override   { return sampleToXML(); }
    // A state brings back exactly its own sample or none: an element or side file that
    // cannot be read empties the sample and sets restoreFailed; one that holds no audio
    // (a preset saved without a loop) empties it without a report.
    void prepareFromStateXml (const juce::XmlElement&, const std::function<bool()>& shouldStop = {}) override;
    void dropPrepared (const juce::XmlElement&) override;
    void restoreFromStateXml (const juce::XmlElement&) override;
    void restoreFromSideFile (const juce::File&) override;
    void clearForState() override;

    //==============================================================================
    // Slices (message thread)

    /** Drops the audio and the slice points, stopping a running load. */
    void clear();

    /** Makes `audio` (stereo, at `rate`) the sample's audio under `name`, as a finished
        load would, stopping a running load: listeners hear beforeSampleLoad and then
        sampleFinishedLoading. A null or empty buffer changes nothing. */
    void takeAudio (std::unique_ptr<juce::AudioBuffer<float>> audio, double rate, const juce::String& name);

    void addSlicePoint (double seconds, bool notify);
    void setSlicePoint (int index, double seconds);
    /** Removes one point (the waveform view's remove action). */
    void removeSlicePoint (int index);
    void updateSlicePoints (bool flag);
    void clearSlices (bool unused = false);
    /** Any thread: swaps newPoints in, sets the playable range to all slices, and with
        notify posts slicesChanged to the message thread. */
    void replaceSlicePoints (juce::Array<double, juce::CriticalSection>& newPoints, bool notify);
    void setSelectedSlice (int index);
    void setStartNote (int newStartNote);

    /** Cuts the audio to the Start and End points and moves the points to match.
        Returns false when there is nothing outside them. */
    bool cropToPlayableRange();

    int getNumSlicePoints() const                   { return slicePoints.size(); }

    /** The playable range and the number of points, read together under the slice lock.
        Any thread. */
    struct PlayableRange { int start = 0, end = 0, numPoints = 0; };
    PlayableRange getPlayableRange() const;
    /** A missing point reads as 0. */
    double getSlicePoint (int index) const          { return slicePoints[index]; }

    //==============================================================================
    // Audio out (message thread)

    bool hasAudio() const noexcept                  { return unstretchedAudio.hasAudio(); }

    /** One slice of the stretched copy with a 1 ms fade-in and a 5 ms fade-out; none without
        a copy, for a slice that does not exist or is not longer than 5 ms. */
    std::unique_ptr<juce::AudioBuffer<float>> getSliceAsNewAudioBuffer (int slice) const;

    /** Writes the unstretched audio as a 32-bit float WAV into a new file in the private
        temporary folder; an empty file without audio. */
    juce::File sampleToTempFile() const;

    /** The unstretched audio's first channel as a mono 8-bit WAV in memory; none without audio. */
    std::unique_ptr<juce::MemoryInputStream> sampleToInputStream() const;

    /** The signed 8-bit code (-127..127) that sampleToInputStream writes for a sample:
        whatever reads those bytes back sees code / 128. Never decreases as the sample rises. */
    static int toWaveformCode (float sample) noexcept
    {
        return juce::roundToInt (juce::jlimit (-1.0f, 1.0f, sample) * 127.0f);
    }

    //==============================================================================
    // Listeners (message thread)

    /** Adds the listener unless it is null or present, then tells every listener slicesChanged. */
    void addListener (Listener*);
    void removeListener (Listener*);

    void notifySlicesChanged();
    void notifyStartNoteChanged();
    void notifyRootNoteChanged();
    /** Any thread: posts one slicesChanged call on every listener to the message thread. */
    void postSlicesChanged();

    /** Completion of an XML restore: sampleFinishedLoading, slicesChanged, startNoteChanged. */
    void handleAsyncUpdate() override;

    /** Called on the worker before a background load reads its file; tests hold a load
        there or learn that it is under way. */
    std::function<void (const juce::File&)> beforeBackgroundRead;

    /** Suspends the owner's processing while the slice structure changes; nested
        changes nest, and other parties' suspensions stay as they are. */
    SuspendableProcessor::ScopedSuspension suspendOwner() const    { return SuspendableProcessor::ScopedSuspension (owner); }

    //==============================================================================
    /** Tempo accepted from a file or from XML; anything else is replaced. */
    static constexpr double minimumLoopBpm = 1.0;
    static constexpr double maximumLoopBpm = 999.0;
    /** Longest audio a sample holds. */
    static constexpr double maximumLengthSeconds = 120.0;
    /** Sample rates outside this range are refused as damaged. */
    static constexpr double minimumSampleRate = 1000.0;
    static constexpr double maximumSampleRate = 384000.0;
    static constexpr int numSliceRecords = 128;
    static constexpr int maximumSelectedSlice = 126;

    /** Message thread: the project's tempo changed. An empty loop has no tempo of its own and
        takes the project's, as it does when it is emptied. */
    void setProjectBpm (double bpm);

    /** True while there is no loop audio and none is on its way in. */
    bool isEmpty() const                            { return ! hasAudio() && ! isLoading(); }

    /** The loop tempo to use for a value read from outside, or fallback when it is not one. */
    static double sanitiseBpm (double bpm, double fallback) noexcept;

    //==============================================================================
    std::atomic<double> playheadPosition { 0.0 };   // audio thread writes, views read
    std::atomic<int> playingSlice { -1 };
    // Written by parameter callbacks on any thread, read by the stretchers and voices.
    std::atomic<double> projectBpm { 120.0 };
    std::atomic<double> pitchSemitones { 0.0 };
    std::atomic<double> speedFactor { 1.0 };
    std::atomic<double> formantSemitones { 1.0 };
    std::atomic<bool> preserveFormants { true };
    std::atomic<bool> followProjectTempo { false };
    const bool hasSlices;
    juce::String xmlName;
    juce::String fileName;                          // loaded file's name without extension
    int loopStart = 0, loopEnd = 0;
    int lengthInSamples = 0;
    // A load writes these two on the message thread while automation callbacks and the
    // voices read them on the host's threads.
    std::atomic<double> loopBpm { 120.0 };
    SharedAudioBuffer unstretchedAudio;             // always two channels
    /** Written by the offline stretcher with the ratio it was rendered at; withdrawn when
        new audio comes in, and when a render at another ratio starts. */
    SharedAudioBuffer stretchedAudio;
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<double> timeRatio { 1.0 };          // the ratio the next copy is rendered at
    double rootNote = 60.0;
    int startNote = 0;
    std::atomic<int> startSlice { 0 };
    std::atomic<int> endSlice { 0 };                // exclusive
    bool embedAsWav = false;
    juce::String keyName { "---" }, scaleName { "---" };
    SuspendableProcessor* owner = nullptr;
    std::vector<SliceData> sliceData;
    bool detectTempoOnLoad = false;
    std::atomic<bool> isAnalysing { false };
    bool storeInSideFile = false;
    /** The last state restore could not bring back this sample's audio (its element or side
        file was missing or unreadable), so it was left empty. Cleared by every load that
        brings audio in. */
    std::atomic<bool> restoreFailed { false };
    int selectedSlice = 0;
    juce::Array<double, juce::CriticalSection> slicePoints;
    SliceMode* sliceModeHandler = nullptr;
    /** Estimates the root note on request; the bass sample has one, the others none. */
    RootNoteDetector* rootNoteDetector = nullptr;
    juce::ListenerList<Listener> listeners;

private:
    friend class LoadJobBase;
    friend class SampleLoadJob;
    friend class XMLSampleLoadJob;

    /** A decoded audio file, ready to publish. */
    struct LoadedAudio
    {
        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        double sampleRate = 44100.0;
        int loopStart = 0, loopEnd = 0;
        juce::String fileName;
        juce::File file;
        bool tempoFound = false;
        double loopBpm = 0.0;          // with tempoFound: 0 means "take the project tempo"
        std::unique_ptr<FoundOnsets> onsets;   // when the load was asked to find them
    };

    /** A sample element read and checked on any thread, not yet applied. */
    struct XmlContent
    {
        bool audioRead = false;
        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        double sampleRate = 44100.0;
        int length = 0;
        juce::String fileName, keyName { "---" }, scaleName { "---" };
        int loopStart = 0, loopEnd = 0;
        double rootNote = 60.0, loopBpm = 120.0;
        juce::String slicePointsText, sliceDataText;
        juce::String startIndexText, endIndexText;   // empty when missing
        juce::String problem;                        // why the audio was refused
        std::shared_ptr<EmbeddedAudioText> keptFor;  // the kept text, when the element holds it
        SharedAudioBuffer::Ptr keptAudio;            // the audio that text was made from, not decoded again
    };

    void startJob (LoadJobBase& job, const juce::File& file, bool flag, bool inBackground, bool restoring = false,
                   const std::optional<OnsetDetector::Settings>& onsets = {});
    /** Drops the audio and the slice points, for a restore that found nothing to read.
        The caller tells the listeners. */
    void dropAudio();
    /** startSlice = 0 and endSlice = the last point, under the slice lock. */
    void setWholeRange();
    juce::uint64 nextRequest() noexcept                                 { return ++latestRequest; }
    bool isLatestRequest (juce::uint64 sequence) const noexcept         { return latestRequest.load() == sequence; }
    bool isCancellingLoads() const noexcept                             { return cancellingLoads.load(); }
    void deleteLoadPool();
    void setLastLoadProblem (const juce::String&);
    /** Message thread: tells the listeners the last load's problem, if it had one. */
    void reportLoadProblem();

    /** Message thread: new audio in, and the stretched copy of the old audio out. */
    void replaceAudio (std::unique_ptr<juce::AudioBuffer<float>> audio);
    void replaceAudio (SharedAudioBuffer::Ptr audio);
    /** Message thread: makes a decoded file the sample's audio. Saves go on writing the
        loop before it until endLoopChange (its slices made). */
    void publish (LoadedAudio&);
    /** Message thread: a change of the loop is complete; saves write it from now on. */
    void endLoopChange();
    /** The form saves write, taken afresh first on the message thread. */
    std::shared_ptr<const SavedSample> currentSavedForm() const;
    /** Any thread: reads and checks an element without touching the sample. */
    std::unique_ptr<XmlContent> decodeXml (const juce::XmlElement&, const AbortCheck&) const;
    /** Message thread: applies what decodeXml read; false when it holds no audio. */
    bool applyXml (XmlContent&, bool keepSlices);
    /** What prepareFromStateXml decoded from this element, or none (anything prepared
        from another element is dropped). */
    std::unique_ptr<XmlContent> takePrepared (const juce::XmlElement&);

    /** The text for the audio held now: the kept one, or a new one that is then kept. The
        audio text is nearly all of a saved state and slow to make, so it is kept until the
        audio changes. */
    juce::String getEmbeddedText (const SharedAudioBuffer::Ptr& audio, double rate) const;
    /** The kept text when text is that text and decodes to audio of these frames that
        encodes back to it: a restore of it can keep it, and the audio it was made from. */
    std::shared_ptr<EmbeddedAudioText> findKeptText (const juce::String& text, int frames) const;
    /** Keeps the file of a kept text for the audio held now (just decoded from its text). */
    void keepTextForCurrentAudio (const EmbeddedAudioText& text);
    /** Message thread, once new audio and its rate are in: has the worker make its text,
        for a sample that is saved with the state. */
    void prepareTextForNewAudio();

    std::shared_ptr<EmbeddedAudioText> getAudioText() const;
    void setAudioText (std::shared_ptr<EmbeddedAudioText>) const;

    bool loopChangeUnderWay = false;                // message thread
    mutable juce::CriticalSection savedFormLock;    // only around copies of savedForm
    mutable std::shared_ptr<const SavedSample> savedForm { std::make_shared<SavedSample>() };

    mutable juce::CriticalSection embeddedLock;     // only around copies of audioText, never an encoding
    mutable std::shared_ptr<EmbeddedAudioText> audioText;
    juce::SharedResourcePointer<EmbeddedTextWorker> textWorker;

    juce::CriticalSection preparedLock;
    const juce::XmlElement* preparedElement = nullptr;
    std::unique_ptr<XmlContent> prepared;

    LoadProblem lastLoadProblem;

    juce::File audioFile;
    std::unique_ptr<FoundOnsets> onsetsFoundOnLoad;     // message thread
    std::atomic<juce::uint64> latestRequest { 0 };
    std::atomic<bool> cancellingLoads { false };
    std::shared_ptr<int> alive { std::make_shared<int> (0) };  // posted calls check it still exists

    std::unique_ptr<juce::ThreadPool> loadPool;
    SampleLoadJob loadJob;
    XMLSampleLoadJob xmlLoadJob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sample)
};

/** A private folder for the temporary files of drag-out (mode 0700, created on demand). */
juce::File getPrivateTemporaryFolder();
}
