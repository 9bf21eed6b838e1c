/*
 * Finds the onsets in a buffer by mixing its channels to one, feeding that to aubio hop by hop,
 * and returning their times in seconds, followed by an End point at the last frame. Refused
 * settings return the result untouched; otherwise the outcome tells a stop, no onsets and success
 * apart, and only success carries points.
 */
#include "sample/OnsetDetector.h"

#include <aubio/aubio.h>
#include <cmath>
#include <memory>

namespace
{
struct OnsetDeleter { void operator() (aubio_onset_t* o) const { del_aubio_onset (o); } };
struct VectorDeleter { void operator() (fvec_t* v) const { del_fvec (v); } };
}

// Matches the name exactly; 0 means it has no entry here, and find() then leaves aubio's own
// compression in place.
float OnsetDetector::compressionFor (const juce::String& method)
{
    if (method == "energy")   return 2.0f;
    if (method == "hfc")      return 6.0f;
    if (method == "complex")  return 6.0f;
    if (method == "specflux") return 4.0f;
    if (method == "specdiff") return 2.0f;
    if (method == "phase")    return 1.0f;
    if (method == "mkl")      return 8.0f;
    return 0.0f;
}

OnsetDetector::Result OnsetDetector::find (const juce::AudioBuffer<float>& audio, const Settings& settings,
                                           const std::function<bool()>& shouldStop)
{
    Result result;
    const int rate = settings.sampleRate;
    const int hop = settings.hopSize;

    // aubio logs and refuses these itself, but a negative size would wrap around as an
    // unsigned value first.
    if (rate < 1 || hop < 1 || settings.bufferSize < 2 || hop > settings.bufferSize
        || settings.method.isEmpty())
        return result;

    std::unique_ptr<aubio_onset_t, OnsetDeleter> detector (
        new_aubio_onset (settings.method.toRawUTF8(), (uint_t) settings.bufferSize, (uint_t) hop, (uint_t) rate));

    if (detector == nullptr)
        return result;

    aubio_onset_set_threshold (detector.get(), settings.threshold);
    // aubio takes this gap in samples: 30 ms rounded to the nearest, so 1440 at 48000 Hz.
    aubio_onset_set_minioi (detector.get(), (uint_t) std::floor (0.03f * (float) rate + 0.5f));

    if (const auto lambda = compressionFor (settings.method); lambda > 0.0f)
        aubio_onset_set_compression (detector.get(), lambda);

    std::unique_ptr<fvec_t, VectorDeleter> hopInput (new_fvec ((uint_t) hop));
    std::unique_ptr<fvec_t, VectorDeleter> output (new_fvec (1));

    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    // Twice the channels' mean: mono is doubled and stereo summed at unity, so a mono loop and its
    // two-channel duplicate reach the detector at the same level.
    const float channelGain = channels > 0 ? 2.0f / (float) channels : 0.0f;
    auto& points = result.points;
    points.ensureStorageAllocated (400);

    for (int p = 0; p < frames; p += hop)
    {
        if (shouldStop && shouldStop())
        {
            result.outcome = Outcome::stopped;
            // Onsets found before the stop are dropped, so a partial list can't pass for a whole
            // one.
            points.clearQuick();
            return result;
        }

        auto* in = fvec_get_data (hopInput.get());
        // The channels are added into this buffer, so the previous hop must go first. It also pads
        // a short last hop: 1000 frames at hop 512 leave 488 frames and 24 zeros.
        juce::FloatVectorOperations::clear (in, hop);
        const int n = juce::jmin (hop, frames - p);

        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::addWithMultiply (in, audio.getReadPointer (c, p), channelGain, n);

        aubio_onset_do (detector.get(), hopInput.get(), output.get());

        if (fvec_get_sample (output.get(), 0) >= 0.52f)
        {
            points.add ((double) aubio_onset_get_last (detector.get()) / rate);

            // One slot stays for the End point; further onsets could not be played.
            if (points.size() == maxPoints - 1)
                break;
        }
    }

    if (points.isEmpty())
    {
        result.outcome = Outcome::noOnsets;
        return result;
    }

    // At least one frame exists here, since an onset was found.
    points.add ((double) (frames - 1) / rate);
    result.outcome = Outcome::found;
    return result;
}
