#include "sample/DetectRootNote.h"
#include "sample/Sample.h"

#include <aubio/aubio.h>
#include <cmath>
#include <memory>

namespace
{
struct PitchDeleter { void operator() (aubio_pitch_t* p) const { del_aubio_pitch (p); } };
struct VectorDeleter { void operator() (fvec_t* v) const { del_fvec (v); } };
}

int DetectRootNote::estimateRootNote (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int length = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    const int window = juce::jmin (length / 2, 4096);
    const int hop = window / 2;
    const int rate = (int) sampleRate;

    if (window < 2 || hop < 1 || rate < 1 || channels < 1)
        return 0;

    std::unique_ptr<aubio_pitch_t, PitchDeleter> detector (
        new_aubio_pitch ("mcomb", (uint_t) window, (uint_t) hop, (uint_t) rate));

    if (detector == nullptr)
        return 0;

    aubio_pitch_set_unit (detector.get(), "midi");

    // The detector slides its own window of `window` frames along; it takes one hop at a
    // time (a longer block is refused), which covers every frame once.
    std::unique_ptr<fvec_t, VectorDeleter> frame (new_fvec ((uint_t) hop));
    std::unique_ptr<fvec_t, VectorDeleter> result (new_fvec (1));
    const float channelGain = 2.0f / (float) channels;

    double sum = 0.0;
    int count = 0;

    for (int p = 0; p < length; p += hop)
    {
        auto* in = fvec_get_data (frame.get());
        juce::FloatVectorOperations::clear (in, hop);
        const int n = juce::jmin (hop, length - p);

        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::addWithMultiply (in, audio.getReadPointer (c, p), channelGain, n);

        aubio_pitch_do (detector.get(), frame.get(), result.get());
        const auto note = fvec_get_sample (result.get(), 0);

        // Only windows that lie wholly inside the audio count: the first one is still half
        // empty and the last may run past the end, and either reads several semitones low.
        const bool wholeWindow = p + hop - window >= 0 && p + hop <= length;

        if (wholeWindow && note > 0.0f)
        {
            sum += std::round (note);
            ++count;
        }
    }

    return count > 0 ? (int) std::round (sum / count) : 0;
}

void DetectRootNote::detectRootNote (corvane::Sample* sample)
{
    if (sample == nullptr)
        return;

    const auto audio = sample->unstretchedAudio.get();

    if (audio == nullptr)
        return;

    const auto root = estimateRootNote (*audio, sample->sampleRate);

    if (root < 1 || root > 126)
        return;

    sample->rootNote = root;
    sample->notifyRootNoteChanged();
}
