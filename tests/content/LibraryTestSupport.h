#pragma once

#include "engine/ProcessorTestSupport.h"
#include "TestHelpers.h"

#include <cmath>
#include <vector>

// The built starter library, read as files and measured as sound: the helpers the library's
// tests share.
namespace corvane::test::library
{
inline const juce::File& builtLibrary()
{
    static const juce::File folder (CORVANE_CONTENT_DIR);
    return folder;
}

/** Every file under the folder matching the pattern, sorted by path. */
inline juce::Array<juce::File> filesUnder (const juce::File& folder, const juce::String& pattern)
{
    juce::Array<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, pattern, juce::File::findFiles))
        files.add (entry.getFile());

    files.sort();
    return files;
}

inline std::unique_ptr<juce::AudioBuffer<float>> decode (const juce::File& file, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 24))
        return {};

    sampleRate = reader->sampleRate;
    auto audio = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (audio.get(), 0, audio->getNumSamples(), 0, true, true);
    return audio;
}

/** A maker folder holding a copy of the built library as its default content folder. */
struct LibraryCopy
{
    LibraryCopy()
    {
        ok = builtLibrary().copyDirectoryTo (maker.content());
    }

    TemporaryMakerFolder maker;
    bool ok = false;
};

//==============================================================================
// Measuring sound as a listener's ear and a mixing engineer's meters would.

/** The mean of the channels over [start, start + length), clamped to the audio. */
inline std::vector<float> monoOf (const juce::AudioBuffer<float>& audio, int start = 0, int length = -1)
{
    start = juce::jlimit (0, audio.getNumSamples(), start);
    const int end = length < 0 ? audio.getNumSamples() : juce::jmin (audio.getNumSamples(), start + length);
    std::vector<float> mono ((size_t) (end - start), 0.0f);

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = start; i < end; ++i)
            mono[(size_t) (i - start)] += audio.getSample (ch, i) / (float) audio.getNumChannels();

    return mono;
}

/** The power spectrum of the signal averaged over Hann-windowed frames of 2^order (half
    overlapping). A signal shorter than a frame is taken whole, unwindowed (so that an
    attack at its start counts in full), and zero-padded. Bin k is k × rate / 2^order. */
inline std::vector<double> powerSpectrum (const std::vector<float>& signal, int order = 13)
{
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame ((size_t) size * 2);
    std::vector<double> power ((size_t) size / 2 + 1, 0.0);
    const int hop = size / 2;
    const int frames = juce::jmax (1, ((int) signal.size() - size) / hop + 1);

    for (int f = 0; f < frames; ++f)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);

        for (int i = 0; i < size && f * hop + i < (int) signal.size(); ++i)
            frame[(size_t) i] = signal[(size_t) (f * hop + i)]
                                * ((int) signal.size() < size ? 1.0f
                                                              : (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size)));

        fft.performFrequencyOnlyForwardTransform (frame.data(), true);

        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) frame[k] * frame[k];
    }

    return power;
}

/** The power between two frequencies in a spectrum of `powerSpectrum`. */
inline double bandPower (const std::vector<double>& power, double rate, double loHz, double hiHz)
{
    const double binHz = rate / (2.0 * (double) (power.size() - 1));
    double sum = 0.0;

    for (size_t k = 0; k < power.size(); ++k)
        if (const auto hz = (double) k * binHz; hz >= loHz && hz < hiHz)
            sum += power[k];

    return sum;
}

/** The share of the signal's power between two frequencies. */
inline double bandShare (const std::vector<double>& power, double rate, double loHz, double hiHz)
{
    const auto total = bandPower (power, rate, 0.0, rate);
    return total > 0.0 ? bandPower (power, rate, loHz, hiHz) / total : 0.0;
}

/** The spectrum's centre of gravity in Hz. */
inline double centroid (const std::vector<double>& power, double rate)
{
    const double binHz = rate / (2.0 * (double) (power.size() - 1));
    double weighted = 0.0, total = 0.0;

    for (size_t k = 0; k < power.size(); ++k)
    {
        weighted += (double) k * binHz * power[k];
        total += power[k];
    }

    return total > 0.0 ? weighted / total : 0.0;
}

/** The power of the octave band around `centreHz`, in decibels. */
inline double octaveDb (const std::vector<double>& power, double rate, double centreHz)
{
    return 10.0 * std::log10 (bandPower (power, rate, centreHz / std::sqrt (2.0), centreHz * std::sqrt (2.0)) + 1.0e-20);
}

/** How far the side (L − R) lies under the mid (L + R), in decibels; 200 for silence. */
inline double sideUnderMidDb (const juce::AudioBuffer<float>& audio)
{
    if (audio.getNumChannels() < 2)
        return 200.0;

    double mid = 0.0, side = 0.0;

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double l = audio.getSample (0, i), r = audio.getSample (1, i);
        mid += (l + r) * (l + r);
        side += (l - r) * (l - r);
    }

    return side > 0.0 && mid > 0.0 ? 10.0 * std::log10 (mid / side) : 200.0;
}

/** The fundamental of a pitched sound, by the difference function of the YIN estimator:
    the shortest period whose normalised difference dips under 0.15 (the deepest dip when
    none does), refined between neighbouring lags. Periods from 1/`lowestHz` down to
    1/1000 s; 0 when the signal is too short or silent. */
inline double fundamentalHz (const std::vector<float>& signal, double rate, double lowestHz = 10.0)
{
    const int maxLag = (int) (rate / lowestHz);
    const int minLag = (int) (rate / 1000.0);
    const int window = maxLag;

    if ((int) signal.size() < window + maxLag + 2)
        return 0.0;

    std::vector<double> d ((size_t) maxLag + 2, 0.0);

    for (int lag = 1; lag <= maxLag + 1; ++lag)
        for (int i = 0; i < window; ++i)
        {
            const double x = signal[(size_t) i] - signal[(size_t) (i + lag)];
            d[(size_t) lag] += x * x;
        }

    // Cumulative mean normalisation.
    std::vector<double> cmnd (d.size(), 1.0);
    double running = 0.0;

    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        running += d[(size_t) lag];
        cmnd[(size_t) lag] = running > 0.0 ? d[(size_t) lag] * lag / running : 1.0;
    }

    int best = -1;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        if (cmnd[(size_t) lag] < 0.15)
        {
            while (lag < maxLag && cmnd[(size_t) lag + 1] < cmnd[(size_t) lag])
                ++lag;

            best = lag;
            break;
        }
    }

    if (best < 0)
    {
        best = minLag;

        for (int lag = minLag; lag <= maxLag; ++lag)
            if (cmnd[(size_t) lag] < cmnd[(size_t) best])
                best = lag;
    }

    const double a = cmnd[(size_t) best - 1], b = cmnd[(size_t) best], c = cmnd[(size_t) best + 1];
    const double denominator = a - 2.0 * b + c;
    const double shift = std::abs (denominator) > 1.0e-12 ? juce::jlimit (-0.5, 0.5, 0.5 * (a - c) / denominator) : 0.0;
    return rate / ((double) best + shift);
}

inline double midiToHz (double note)    { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }
}
