/*
 * Runs onset detection on a one-thread pool and hands the resulting slice points to the sample. A
 * request takes a new generation number, asks older jobs to exit and queues a job carrying that
 * number. The job turns the detector's result into points and publishes them if its number is
 * still current. Stopping, or taking a result computed elsewhere, also raises the number, which is
 * changed and compared under publishLock.
 */
#include "sample/AudioAnalyser.h"
#include "sample/Sample.h"

class AudioAnalyser::Job  : public juce::ThreadPoolJob
{
public:
    Job (AudioAnalyser& o, juce::uint64 g, corvane::Sample& s, corvane::SharedAudioBuffer::Ptr a,
         double rate, DetectionSettings d)
        : juce::ThreadPoolJob ("Slicing Thread"), owner (o), generation (g), sample (s), audio (std::move (a)),
          sampleRate (rate), settings (std::move (d))
    {
    }

    JobStatus runJob() override
    {
        if (shouldExit())
        {
            sample.isAnalysing = false;
            return jobHasFinished;
        }

        sample.isAnalysing = true;
        const auto result = OnsetDetector::find (*audio, settings, [this] { return shouldExit(); });

        juce::Array<double, juce::CriticalSection> points;

        if (pointsFor (result, audio->getNumSamples(), sampleRate, points))
            owner.publish (*this, sample, points);

        sample.isAnalysing = false;
        return jobHasFinished;
    }

    AudioAnalyser& owner;
    const juce::uint64 generation;
    corvane::Sample& sample;
    const corvane::SharedAudioBuffer::Ptr audio;
    const double sampleRate;
    const DetectionSettings settings;
};

AudioAnalyser::AudioAnalyser() = default;

AudioAnalyser::~AudioAnalyser()
{
    // Waits without limit, because a running job still uses this object's lock and generation,
    // which are destroyed before the pool.
    if (pool != nullptr)
        pool->removeAllJobs (true, -1);
}

void AudioAnalyser::createOnsetDetectorAndFind (corvane::Sample* sample, DetectionSettings settings)
{
    if (sample == nullptr)
        return;

    auto audio = sample->unstretchedAudio.get();

    // Written as a negated comparison so that a NaN rate is turned away too.
    if (audio == nullptr || ! (sample->sampleRate > 0.0))
        return;

    juce::uint64 thisRequest;

    {
        const juce::ScopedLock sl (publishLock);
        // With job 1 running, a second request makes this 2, so job 1 finds 1 != 2 in publish and
        // leaves the points alone.
        thisRequest = ++generation;
    }

    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (1);
    else
        pool->removeAllJobs (true, 4);

    // A job that did not stop in time is still in the pool; this one runs after it.
    settings.sampleRate = (int) sample->sampleRate;
    pool->addJob (new Job (*this, thisRequest, *sample, std::move (audio), sample->sampleRate, std::move (settings)), true);
}

void AudioAnalyser::stop()
{
    {
        const juce::ScopedLock sl (publishLock);
        ++generation;
    }

    // No wait is needed: the raised generation already bars these jobs from publishing.
    if (pool != nullptr)
        pool->removeAllJobs (true, 0);
}

void AudioAnalyser::publish (const Job& job, corvane::Sample& sample, juce::Array<double, juce::CriticalSection>& points)
{
    const juce::ScopedLock sl (publishLock);

    // The job's own reference keeps its audio alive, so an equal pointer can't be a new buffer at
    // a reused address.
    if (job.generation == generation && ! job.shouldExit() && sample.unstretchedAudio.get() == job.audio)
        sample.replaceSlicePoints (points, true);
}

void AudioAnalyser::takeResult (corvane::Sample& sample, const corvane::FoundOnsets& found)
{
    juce::Array<double, juce::CriticalSection> points;
    // The null test comes first because pointsFor's arguments dereference the audio.
    const auto publishable = found.audio != nullptr
                          && pointsFor (found.result, found.audio->getNumSamples(), found.sampleRate, points);

    {
        const juce::ScopedLock sl (publishLock);
        ++generation;   // whatever still runs is older than this result

        if (publishable && sample.unstretchedAudio.get() == found.audio)
            sample.replaceSlicePoints (points, true);
    }

    if (pool != nullptr)
        pool->removeAllJobs (true, 0);
}

bool AudioAnalyser::pointsFor (const OnsetDetector::Result& result, int frames, double sampleRate,
                               juce::Array<double, juce::CriticalSection>& points)
{
    if (result.outcome == OnsetDetector::Outcome::found)
    {
        points.addArray (result.points);
        return true;
    }

    if (result.outcome == OnsetDetector::Outcome::noOnsets)
    {
        // One slice over the loop, in place of (not added to) the old points.
        points.add (0.0);
        // In seconds: 88200 frames at 44100 Hz give points 0.0 and 2.0.
        points.add (frames / sampleRate);
        return true;
    }

    return false;
}

bool AudioAnalyser::isBusy() const
{
    return pool != nullptr && pool->getNumJobs() > 0;
}
