#include "sample/SampleLoadJob.h"
#include "sample/AudioDecoding.h"
#include "sample/MiniBPM.h"
#include "sample/Mp3Format.h"
#include "sample/Sample.h"
#include "corvane_lib/UntrustedXml.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/FileUtilities.h"

#include <cmath>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane
{
namespace
{
/** The onset analysis of a decoded file. It reads the same audio as the tempo estimate and
    does not depend on it, so it can run on a thread of its own beside the estimate; the
    load then waits for the longer of the two instead of their sum. */
class OnsetPass
{
public:
    OnsetPass (const juce::AudioBuffer<float>& audioToAnalyse, const OnsetDetector::Settings& s, AbortCheck abortCheck)
        : audio (audioToAnalyse), settings (s), abort (std::move (abortCheck))
    {
    }

    /** A pass left early (the load abandoned) has seen the abort too: wait for it to stop. */
    ~OnsetPass()
    {
        if (thread.joinable())
            thread.join();
    }

    /** Starts the analysis on a thread of its own; where none can be made, it runs in
        finish() instead. */
    void startBeside()
    {
        try
        {
            thread = std::thread ([this] { run(); });
        }
        catch (const std::system_error&)
        {
        }
    }

    /** The result, once the analysis has ended (run here if it was not started beside). */
    OnsetDetector::Result& finish()
    {
        if (thread.joinable())
            thread.join();
        else if (! ran)
            run();

        return result;
    }

    const OnsetDetector::Settings& getSettings() const noexcept     { return settings; }

private:
    void run()
    {
        result = OnsetDetector::find (audio, settings, abort);
        ran = true;
    }

    const juce::AudioBuffer<float>& audio;
    const OnsetDetector::Settings settings;
    const AbortCheck abort;
    OnsetDetector::Result result;
    bool ran = false;
    std::thread thread;
};

/** AIFF files, also under the name ".aifc" that other programs give an AIFC file (the same
    container, which the AIFF reader reads). */
class AiffOrAifcFormat  : public juce::AiffAudioFormat
{
public:
    bool canHandleFile (const juce::File& file) override
    {
        return juce::AiffAudioFormat::canHandleFile (file) || file.hasFileExtension ("aifc");
    }
};
}

double findBPMinFileName (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();
    auto end = name.toLowerCase().lastIndexOf ("bpm");

    if (end < 0)
        return 0.0;

    // Separators may stand between the number and "BPM", never inside the number: in
    // "kit_808_140bpm" the tempo is 140, not 808140.
    while (end > 0 && juce::String (" _-").containsChar (name[end - 1]))
        --end;

    auto start = end;

    while (start > 0 && juce::CharacterFunctions::isDigit (name[start - 1]))
        --start;

    // A tempo with a fraction ("92.5 BPM") is read whole: its last digits alone (5) are
    // no tempo of the loop.
    if (start >= 2 && end > start && name[start - 1] == '.' && juce::CharacterFunctions::isDigit (name[start - 2]))
    {
        auto whole = start - 1;

        while (whole > 0 && juce::CharacterFunctions::isDigit (name[whole - 1]))
            --whole;

        const auto number = name.substring (whole, end);
        return number.length() > 9 ? 1.0e9 : number.getDoubleValue();
    }

    // A long run of digits is no tempo; stop before it overflows (callers refuse it anyway).
    const auto digits = name.substring (start, end);
    return digits.length() > 9 ? 1.0e9 : (double) digits.getIntValue();
}

juce::File swapExtension (const juce::File& file, const juce::String& extension)
{
    const auto name = file.getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? name.substring (0, dot) : name;

    return corvane::FolderListing::childFile (file.getParentDirectory(), stem + extension);
}

//==============================================================================
LoadJobBase::LoadJobBase (Sample& owningSample, const juce::String& jobName)
    : juce::ThreadPoolJob (jobName), sample (owningSample)
{
}

LoadJobBase::~LoadJobBase()
{
    cancelPendingUpdate();
}

bool LoadJobBase::storeRequest (const juce::File& file, bool flag, juce::uint64 sequenceNumber, bool restoring,
                                const std::optional<OnsetDetector::Settings>& onsets)
{
    const juce::ScopedLock sl (requestLock);
    pending = { file, flag, sequenceNumber, restoring, onsets };

    if (active)
        return false;

    active = true;
    return true;
}

bool LoadJobBase::isActive() const
{
    const juce::ScopedLock sl (requestLock);
    return active;
}

void LoadJobBase::forgetPool()
{
    const juce::ScopedLock sl (requestLock);
    active = false;
}

bool LoadJobBase::isAbandoned (const Request& request) const
{
    return sample.isCancellingLoads() || ! sample.isLatestRequest (request.sequence);
}

void LoadJobBase::runInline (const juce::File& file, bool flag, juce::uint64 sequenceNumber, bool restoring,
                             const std::optional<OnsetDetector::Settings>& onsets)
{
    if (! work ({ file, flag, sequenceNumber, restoring, onsets }))
        return;

    const auto outcome = publishResult();

    if (outcome == Outcome::published)
        publishedInline();

    {
        const juce::ScopedLock sl (requestLock);

        if (outcome != Outcome::nothing)
            inlineOutcome = outcome;
    }

    triggerAsyncUpdate();
}

juce::ThreadPoolJob::JobStatus LoadJobBase::runJob()
{
    for (;;)
    {
        Request request;

        {
            const juce::ScopedLock sl (requestLock);
            request = pending;
        }

        bool publish = false;

        if (! isAbandoned (request))
        {
            if (sample.beforeBackgroundRead != nullptr)
                sample.beforeBackgroundRead (request.file);

            publish = work (request);
        }

        const juce::ScopedLock sl (requestLock);

        // A newer request for this job arrived while it worked: take it up.
        const bool newerRequest = ! sample.isCancellingLoads() && pending.sequence != request.sequence;

        // Idle before the report goes out, so that whoever hears it never sees the loop
        // still loading.
        if (! newerRequest)
            active = false;

        if (publish)
            triggerAsyncUpdate();

        if (! newerRequest)
            return jobHasFinished;
    }
}

void LoadJobBase::handleAsyncUpdate()
{
    auto outcome = publishResult();

    {
        const juce::ScopedLock sl (requestLock);

        if (outcome == Outcome::nothing)
            outcome = inlineOutcome;

        inlineOutcome = Outcome::nothing;
    }

    if (outcome != Outcome::nothing)
        completed (outcome == Outcome::published);
}

//==============================================================================
struct SampleLoadJob::Result
{
    juce::uint64 sequence = 0;
    bool refused = false;
    juce::String problem;       // for the user: why it was refused, or that it was cut short
    Sample::LoadedAudio audio;
};

SampleLoadJob::SampleLoadJob (Sample& s)
    : LoadJobBase (s, "SampleLoadJob")
{
    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    formatManager.registerFormat (new AiffOrAifcFormat(), false);
    formatManager.registerFormat (new juce::FlacAudioFormat(), false);
    formatManager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formatManager.registerFormat (new Mp3AudioFormat(), false);
}

SampleLoadJob::~SampleLoadJob() = default;

OpenedReader SampleLoadJob::createReaderFor (const juce::File& file, OpenedFile& opened, const AbortCheck& abort)
{
    // Only a regular file is opened (a pipe held the worker for good), and only once: each
    // format is shown a stream of its own over it (one that does not take the bytes deletes
    // it), never the path again, which may name another file by then.
    OpenedReader notOpened;
    const auto open = [&file, &opened, &notOpened]
    {
        if (opened.descriptor == nullptr)
            opened = openRegularFile (file);

        if (opened.descriptor == nullptr)
            notOpened.refusal = opened.problem.startsWith ("it ") ? opened.problem.substring (3) : opened.problem;

        return opened.openAgain();
    };

    if (file.getFileExtension() == ".embrolx")
    {
        auto stream = open();

        if (stream == nullptr)
            return notOpened;

        juce::FlacAudioFormat flac;
        return openReader (flac, std::move (stream), abort);
    }

    // A file is read as its bytes say, as other programs read it, whatever its name: a
    // download saved as ".wav" that holds MP3, an AIFF file renamed by hand. The decoder of
    // the format the name gives may make something of another format's bytes (the MP3
    // decoder found frames in a FLAC file), so a format whose mark the file begins with goes
    // first; then the formats of the name; then MP3 for a file that may begin as one. A
    // refusal ends the search only when no other format reads the file. A name that is no
    // audio format's is not looked into.
    const auto named = [&file] (juce::AudioFormat& format) { return format.canHandleFile (file); };
    bool audioName = false;

    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
        audioName = audioName || named (*formatManager.getKnownFormat (i));

    if (! audioName)
        return {};

    const auto stream = open();

    if (stream == nullptr)
        return notOpened;

    std::vector<bool> tried ((size_t) formatManager.getNumKnownFormats(), false);
    OpenedReader refused;

    const auto tryFormats = [&] (const std::function<bool (juce::AudioFormat&)>& wanted) -> std::optional<OpenedReader>
    {
        for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
        {
            auto* format = formatManager.getKnownFormat (i);

            if (tried[(size_t) i] || ! wanted (*format))
                continue;

            tried[(size_t) i] = true;
            auto reader = openReader (*format, opened.openAgain(), abort);

            if (reader.reader != nullptr)
                return reader;

            if (refused.refusal.isEmpty())
                refused.refusal = reader.refusal;
        }

        return std::nullopt;
    };

    const auto matches = [&stream] (ContentMatch match)
    {
        return [&stream, match] (juce::AudioFormat& format) { return matchContent (format, *stream) == match; };
    };

    if (auto reader = tryFormats (matches (ContentMatch::definite)))
        return std::move (*reader);

    if (auto reader = tryFormats (named))
        return std::move (*reader);

    if (auto reader = tryFormats (matches (ContentMatch::likely)))
        return std::move (*reader);

    return refused;
}

bool SampleLoadJob::work (const Request& request)
{
    const auto abort = [this, request] { return isAbandoned (request); };

    auto keep = [this] (std::unique_ptr<Result> r)
    {
        const juce::ScopedLock sl (resultLock);

        // An inline load and a superseded background run may both finish: the newer stays.
        if (result == nullptr || result->sequence < r->sequence)
            result = std::move (r);

        return true;
    };

    auto r = std::make_unique<Result>();
    r->sequence = request.sequence;
    r->refused = true;

    const auto name = "\"" + request.file.getFileName() + "\"";
    const auto refuse = [&] (const juce::String& why)
    {
        r->problem = name + " was not loaded: " + why;
        return keep (std::move (r));
    };

    if (request.file.isDirectory())
        return refuse ("it is a folder, not an audio file");

    OpenedFile file;
    auto opened = createReaderFor (request.file, file, abort);

    if (abort())
        return false;

    if (opened.refusal.isNotEmpty())
        return refuse ("it " + opened.refusal);

    if (opened.reader == nullptr)
        return refuse ("it is not an audio file this instrument can read");

    auto& reader = opened.reader;

    // The size of the file that was opened: the path may name another one by now.
    const auto checked = checkReader (*reader, file.size, Sample::maximumLengthSeconds);

    if (! checked.ok)
        return refuse ("it " + checked.reason);

    auto read = readAudio (*reader, [&file] { return file.openAgain(); }, checked.framesToRead, abort);

    if (read.buffer == nullptr)
        return false;

    if (read.framesRead == 0)
        return refuse ("its audio cannot be decoded");

    // A file cut short is taken at the length that really decodes, and the user is told.
    if (read.framesRead < checked.framesToRead)
    {
        read.buffer->setSize (2, read.framesRead, true);
        r->problem = name + " ends early: only " + juce::String ((double) read.framesRead / checked.sampleRate, 2)
                       + " of " + juce::String ((double) checked.framesToRead / checked.sampleRate, 2)
                       + " seconds could be read";
    }

    auto buffer = std::move (read.buffer);

    if (request.flag)
        buffer = trimSilence (std::move (buffer), (int) (checked.sampleRate * Sample::maximumLengthSeconds));

    const auto length = buffer->getNumSamples();

    // A file that trims to nothing holds no loop: it is refused like one that does not decode.
    if (length == 0)
        return keep (std::move (r));

    const auto lastFrame = length - 1;
    auto& audio = r->audio;

    const auto fromName = findBPMinFileName (request.file);
    const auto estimateTempo = sample.detectTempoOnLoad && ! (fromName > 0.0 && fromName < 200.0);
    std::optional<OnsetPass> onsetPass;

    if (request.onsets.has_value())
    {
        auto settings = *request.onsets;
        settings.sampleRate = (int) checked.sampleRate;
        onsetPass.emplace (*buffer, settings, abort);

        if (estimateTempo)
            onsetPass->startBeside();
    }

    audio.sampleRate = checked.sampleRate;
    audio.fileName = request.file.getFileNameWithoutExtension();
    audio.file = request.file;
    // Loop points from the file's metadata, kept inside the audio.
    audio.loopStart = juce::jlimit (0, lastFrame, parseLeadingInt (reader->metadataValues.getValue ("Loop0Start", "0")));
    audio.loopEnd = juce::jlimit (0, lastFrame, parseLeadingInt (reader->metadataValues.getValue ("Loop0End", juce::String (length - 1))));

    if (sample.detectTempoOnLoad)
    {
        audio.tempoFound = true;

        if (! estimateTempo)
        {
            audio.loopBpm = fromName;
        }
        else
        {
            MiniBPM estimator ((float) audio.sampleRate);
            const auto e0 = estimator.estimateTempoOfSamples (buffer->getReadPointer (0), length);

            if (abort())
                return false;

            const auto e1 = estimator.estimateTempoOfSamples (buffer->getReadPointer (1), length);
            const auto mean = (e0 + e1) / 2.0;

            audio.loopBpm = mean == 0.0 ? 0.0 : std::nearbyint (mean);
        }
    }

    if (onsetPass.has_value())
    {
        auto& found = onsetPass->finish();

        // A pass without a result (stopped, or no detector for the method) leaves the
        // slicer to analyse as it always has.
        if (found.outcome == OnsetDetector::Outcome::found || found.outcome == OnsetDetector::Outcome::noOnsets)
        {
            audio.onsets = std::make_unique<FoundOnsets>();
            audio.onsets->settings = onsetPass->getSettings();
            audio.onsets->result = std::move (found);
        }
    }

    if (abort())
        return false;

    audio.buffer = std::move (buffer);
    r->refused = false;
    return keep (std::move (r));
}

LoadJobBase::Outcome SampleLoadJob::publishResult()
{
    std::unique_ptr<Result> r;

    {
        const juce::ScopedLock sl (resultLock);
        std::swap (r, result);
    }

    if (r == nullptr || ! sample.isLatestRequest (r->sequence))
        return Outcome::nothing;

    sample.setLastLoadProblem (r->problem);

    if (r->refused)
        return Outcome::refused;

    sample.publish (r->audio);
    sample.restoreFailed = false;
    return Outcome::published;
}

void SampleLoadJob::makeSlices()
{
    if (sample.sliceModeHandler != nullptr)
        sample.updateSlicePoints (true);

    // The loop and its slices are in together: saves write them from now on.
    sample.endLoopChange();
}

void SampleLoadJob::publishedInline()
{
    // Loaded at once, the loop is whole (sliced) when the call returns, as the caller's next
    // step (a save, a bounce) expects; only the report waits for the message loop.
    makeSlices();
    slicedInline = sample.unstretchedAudio.get();
}

void SampleLoadJob::completed (bool audioChanged)
{
    // A loaded file resumes nothing: whoever suspended processing (a preset load waiting
    // for its loop, a slice edit) resumes it when it is done.

    // A refused file leaves the previous loop and its slices as they were.
    if (audioChanged && (slicedInline == nullptr || slicedInline != sample.unstretchedAudio.get()))
        makeSlices();

    slicedInline.reset();

    // Onsets the slicer did not take (another mode by now) hold on to the audio: let them go.
    sample.onsetsFoundOnLoad.reset();

    sample.reportLoadProblem();
    sample.listeners.call ([this] (Sample::Listener& l) { l.sampleFinishedLoading (&sample); });
}

//==============================================================================
struct XMLSampleLoadJob::Result
{
    juce::uint64 sequence = 0;
    bool keepSlices = false;
    bool restoring = false;
    bool emptyElement = false;                      // the file says the sample has no audio
    juce::File file;
    std::unique_ptr<Sample::XmlContent> content;    // none when the file did not parse
    juce::String problem;                           // why it did not parse
};

XMLSampleLoadJob::XMLSampleLoadJob (Sample& s)
    : LoadJobBase (s, "XMLSampleLoadJob")
{
}

XMLSampleLoadJob::~XMLSampleLoadJob() = default;

bool XMLSampleLoadJob::work (const Request& request)
{
    auto r = std::make_unique<Result>();
    r->sequence = request.sequence;
    r->keepSlices = request.flag;
    r->restoring = request.restoring;
    r->file = request.file;

    const auto& file = request.file;

    if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
    {
        auto parsed = UntrustedXml::parseFile (file, limits::maximumStateFileBytes, [this, request] { return isAbandoned (request); });

        if (parsed.stopped)
            return false;

        r->problem = parsed.error;

        if (parsed.element != nullptr)
        {
            r->emptyElement = StateSample::isEmptyElement (*parsed.element);
            r->content = sample.decodeXml (*parsed.element, [this, request] { return isAbandoned (request); });

            if (r->content == nullptr)
                return false;
        }
    }

    const juce::ScopedLock sl (resultLock);

    if (result == nullptr || result->sequence < r->sequence)
        result = std::move (r);

    return true;
}

LoadJobBase::Outcome XMLSampleLoadJob::publishResult()
{
    std::unique_ptr<Result> r;

    {
        const juce::ScopedLock sl (resultLock);
        std::swap (r, result);
    }

    if (r == nullptr || ! sample.isLatestRequest (r->sequence))
        return Outcome::nothing;

    if (r->content != nullptr && sample.applyXml (*r->content, r->keepSlices))
    {
        sample.restoreFailed = false;
        sample.setLastLoadProblem ({});
        return Outcome::published;
    }

    const auto name = "\"" + r->file.getFileName() + "\"";
    sample.setLastLoadProblem (r->content != nullptr ? r->content->problem
                                                     : name + " was not loaded: " + (r->problem.isNotEmpty() ? r->problem : juce::String ("it cannot be read")));

    if (! r->restoring)
        return Outcome::refused;

    // A saved state's sample that cannot be read must not keep what it held before: the
    // sample is emptied, and reported unless the file said it holds no audio.
    sample.restoreFailed = ! r->emptyElement;
    sample.dropAudio();
    return Outcome::published;
}

void XMLSampleLoadJob::completed (bool audioChanged)
{
    if (audioChanged && ! sample.hasAudio())
        sample.notifySlicesChanged();

    sample.reportLoadProblem();
    sample.listeners.call ([this] (Sample::Listener& l) { l.sampleFinishedLoading (&sample); });
}
}
