#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>

class CorvaneSlicerAudioProcessor;
class SequenceData;

/** What the two export jobs share: switching the live engine off and on around a render,
    driving the block routine in blocks of 512 samples, naming the export folders and
    writing the 24-bit WAV files.

    Threads: prepare (message thread) while the job is outside the pool; runJob on the
    processor's export pool, with processing suspended and live rendering off, so that the
    job is the only caller of the block routine; the reports on the message thread through
    the job's asynchronous update. A job lives as long as the processor and is reused.
*/
class ExportJob  : public juce::ThreadPoolJob,
                   private juce::AsyncUpdater
{
public:
    static constexpr int blockSize = 512;

    ExportJob (CorvaneSlicerAudioProcessor&, const juce::String& jobName);
    ~ExportJob() override;

    /** Message thread, while the job is not in the pool: the export's folder and planned
        report file. Clears the outcome of the previous run. */
    void prepare (const juce::File& folder, const juce::String& name, const juce::File& reportFile);

    /** Switches the live engine off, renders and writes the export, switches the engine
        back on and posts the finish report. */
    JobStatus runJob() override;

    bool hasSucceeded() const noexcept          { return succeeded.load(); }
    const juce::File& getTargetFile() const     { return targetFile; }
    const juce::File& getFolder() const         { return folder; }
    const juce::String& getExportName() const   { return exportName; }

    /** A preset name made into one legal folder or file name; `fallback` when nothing
        usable is left. The result never names a parent or hidden folder. */
    static juce::String makeExportName (const juce::String& presetName, const juce::String& fallback);

    /** Writes `buffer` as a 24-bit WAV with one channel per buffer channel and no metadata.
        The file is written beside its target first and replaces it only when everything
        was written, so that a failed write (a full disk, a folder without write access)
        leaves no half file and returns false. */
    static bool saveToWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

protected:
    /** Creates `folder` (and the export root above it) when missing, and deletes in it
        only the files named. False when the folder cannot be made. */
    bool prepareFolder (const juce::StringArray& fileNamesToReplace) const;

    /** Switches the live engine off for the render: stops the patterns, suspends processing,
        puts the slice voices and the block routine into offline mode. */
    void beginRender();

    /** Undoes beginRender and resumes processing. */
    void endRender();

    /** Renders `length` samples through the block routine in blocks of 512 (the last one
        shorter) and copies, per block, each source into the destination of the same index.
        A source of null is the block routine's own output. False when the pool asked the
        job to stop. */
    bool render (juce::int64 length, const juce::Array<juce::AudioBuffer<float>*>& sources,
                 juce::Array<juce::AudioBuffer<float>>& destinations, double progressStart, double progressSpan);

    /** Makes `count` silent stereo buffers of `length` samples; false when that memory is
        not to be had. */
    static bool allocate (juce::Array<juce::AudioBuffer<float>>& buffers, int count, juce::int64 length);

    /** The pattern exports: for each of the four patterns of one kind that holds notes
        (`noteCounts`), selects it through `selected`, starts the own transport, renders
        lengthOf (k) samples of `sources` and writes the first to fileNames[k] in the
        export folder, then stops the transport. False when one could not be rendered or
        written; the patterns after it are not tried. */
    bool renderPatternsOneByOne (const int (&noteCounts)[4], const std::function<juce::int64 (int)>& lengthOf, int& selected,
                                 const juce::Array<juce::AudioBuffer<float>*>& sources, const juce::StringArray& fileNames);

    /** What a pattern export changes in the engine, taken when it begins. */
    struct EngineSettings
    {
        bool sliceMuted, drumsMuted, bassMuted;
        int playMode, selectedDrumPattern, selectedBassPattern;
    };

    /** Pattern mode, with only the drum patterns (or only the bass patterns) sounding.
        Returns the settings as they were. */
    EngineSettings soloPatterns (bool drums);

    /** Puts the settings back and stops the transport and the bass notes. */
    void restore (const EngineSettings&);

    /** What a pattern export copies: the block output in the application, and in the
        plug-in the bus that the patterns play into (1-3 the FX racks, else M). */
    juce::Array<juce::AudioBuffer<float>*> outputFor (int bus) const;

    /** A pattern's length in samples at the export's rate and tempo. */
    juce::int64 patternLength (const SequenceData&) const;

    /** Switches the slice voices' output on or off. */
    static void setSliceOutput (CorvaneSlicerAudioProcessor&, bool enabled);

    /** Records the outcome and posts the finish report. */
    void finish (bool ok);

    double sampleRateForExport() const;
    double secondsPerBeatForExport() const;

    /** The export's own render and files; false when something was not written. */
    virtual bool renderAndWrite() = 0;
    virtual void reportProgress (double fraction) = 0;
    virtual void reportFinished (bool succeeded, const juce::File& file) = 0;

    CorvaneSlicerAudioProcessor& processor;
    juce::File folder, targetFile;
    juce::String exportName;

private:
    void handleAsyncUpdate() override;

    std::atomic<bool> succeeded { false };
    std::atomic<bool> finished { false };
    std::atomic<double> progress { 0.0 };
    double progressTold = 0.0;   // message thread: the last fraction reported

    JUCE_DECLARE_NON_COPYABLE (ExportJob)
};
