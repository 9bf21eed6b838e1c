#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <optional>

#include "corvane_lib/FileUtilities.h"
#include "sample/AudioDecoding.h"
#include "sample/OnsetDetector.h"
#include "sample/SharedAudioBuffer.h"

namespace corvane
{
class Sample;

/** The tempo a file name carries: the integer just before the last "BPM" (any letter
    case), with spaces, "_" and "-" allowed between the two; 0 when there is none.
    "Funky 128 BPM.wav" gives 128, "kit_808_140bpm.wav" 140.
    Callers accept it only when it lies strictly between 0 and 200. */
double findBPMinFileName (const juce::File& file);

/** The same file with another extension (".quarnLoop"). Only the file name changes,
    never a dotted folder in the path; a name without an extension gets one appended. */
juce::File swapExtension (const juce::File& file, const juce::String& extension);

/** What the two load jobs share.

    A request is stored on the message thread; the work (decoding, checking) runs on the
    sample's worker and touches no field of the sample; its result is published on the
    message thread in handleAsyncUpdate, followed by the listeners' calls. Run inline, the
    result is published at once and the listeners are still told through the update.

    The newest request always wins: a request stored while the job runs makes the running
    work stop at its next check and the job take the new request up; a newer request of
    the sample's other job makes it stop without a result.
*/
class LoadJobBase  : public juce::ThreadPoolJob,
                     public juce::AsyncUpdater
{
public:
    LoadJobBase (Sample& owningSample, const juce::String& jobName);
    ~LoadJobBase() override;

    /** Message thread. Stores a request; returns true when the job must be added to the
        pool, false when it is queued or running there and will take the request up. */
    bool storeRequest (const juce::File& file, bool flag, juce::uint64 sequenceNumber, bool restoring = false,
                       const std::optional<OnsetDetector::Settings>& onsets = {});

    /** Runs a request on the calling thread and publishes its result at once; the
        listeners are still told through the asynchronous update. */
    void runInline (const juce::File& file, bool flag, juce::uint64 sequenceNumber, bool restoring = false,
                    const std::optional<OnsetDetector::Settings>& onsets = {});

    /** True while the job is queued or running on the pool. */
    bool isActive() const;

    /** The pool was deleted (it drops queued jobs without running them). */
    void forgetPool();

    JobStatus runJob() override;
    void handleAsyncUpdate() override;

protected:
    enum class Outcome { nothing, refused, published };

    struct Request
    {
        juce::File file;
        bool flag = false;
        juce::uint64 sequence = 0;
        bool restoring = false;     // a saved state's sample: what cannot be read empties it
        std::optional<OnsetDetector::Settings> onsets;     // an audio file's onsets to find too
    };

    /** Worker (or the inline caller): does the work of one request and keeps its result.
        Returns false when the request was abandoned, so there is nothing to report. */
    virtual bool work (const Request&) = 0;

    /** Message thread: publishes the kept result, if it is still the newest request's. */
    virtual Outcome publishResult() = 0;

    /** Message thread, after publishResult: tells the listeners. */
    virtual void completed (bool audioChanged) = 0;

    /** The inline caller, once publishResult has published: what belongs to the result
        besides the listeners' report, which still comes through the message loop. */
    virtual void publishedInline() {}

    /** True when the request has been superseded or the sample is being cleared. */
    bool isAbandoned (const Request&) const;

    Sample& sample;
    juce::CriticalSection resultLock;       // guards the result kept between work and publish

private:
    mutable juce::CriticalSection requestLock;
    Request pending;
    bool active = false;        // queued or running, and will look at the requests again
    Outcome inlineOutcome = Outcome::nothing;   // published inline, listeners not told yet
};

/** Decodes one audio file into the sample ("SampleLoadJob"). */
class SampleLoadJob  : public LoadJobBase
{
public:
    explicit SampleLoadJob (Sample&);
    ~SampleLoadJob() override;

    juce::AudioFormatManager formatManager;

    /** Opens a reader for the file: ".embrolx" (exactly) as FLAC, else, for a file named as
        one of the registered formats, the format its bytes say (see matchContent) or its
        name gives; or says why it was refused: a WAV file's chunks, or a path that is no
        regular file (a pipe, a device), which is never opened. The file is opened once, into
        opened (when a format may read it); the reader reads through a stream that fails once
        abort turns true. */
    OpenedReader createReaderFor (const juce::File&, OpenedFile& opened, const AbortCheck& abort);

private:
    struct Result;

    bool work (const Request&) override;
    Outcome publishResult() override;
    void completed (bool audioChanged) override;
    void publishedInline() override;
    /** Makes the slices of the audio just published; its change of loop ends then. */
    void makeSlices();

    std::unique_ptr<Result> result;
    SharedAudioBuffer::Ptr slicedInline;    // audio whose slices an inline load made already
};

/** Reads one sample-XML file into the sample ("XMLSampleLoadJob"). */
class XMLSampleLoadJob  : public LoadJobBase
{
public:
    explicit XMLSampleLoadJob (Sample&);
    ~XMLSampleLoadJob() override;

private:
    struct Result;

    bool work (const Request&) override;
    Outcome publishResult() override;
    void completed (bool audioChanged) override;

    std::unique_ptr<Result> result;
};
}
