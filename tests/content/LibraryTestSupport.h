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

/** The pitch class (0 = C) nearest to a frequency. */
inline int pitchClassOf (double hz)
{
    const auto note = (int) std::lround (69.0 + 12.0 * std::log2 (juce::jmax (1.0, hz) / 440.0));
    return ((note % 12) + 12) % 12;
}

//==============================================================================
// Loudness as a mastering engineer's meter reads it (ITU-R BS.1770, EBU R128).

/** A biquad in direct form I, in double precision. */
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double operator() (double x)
    {
        const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** The K-weighted signal of one channel: the pre-filter's +4 dB high shelf, then the
    RLB high-pass, both made for `rate` from their analogue prototypes. */
inline std::vector<double> kWeighted (const juce::AudioBuffer<float>& audio, int channel, double rate)
{
    const auto pi = juce::MathConstants<double>::pi;
    const auto shelfK = std::tan (pi * 1681.974450955533 / rate), shelfQ = 0.7071752369554196;
    const auto vh = std::pow (10.0, 3.999843853973347 / 20.0), vb = std::pow (vh, 0.4996667741545416);
    const auto shelfA0 = 1.0 + shelfK / shelfQ + shelfK * shelfK;
    Biquad shelf { (vh + vb * shelfK / shelfQ + shelfK * shelfK) / shelfA0, 2.0 * (shelfK * shelfK - vh) / shelfA0,
                   (vh - vb * shelfK / shelfQ + shelfK * shelfK) / shelfA0, 2.0 * (shelfK * shelfK - 1.0) / shelfA0,
                   (1.0 - shelfK / shelfQ + shelfK * shelfK) / shelfA0 };
    const auto passK = std::tan (pi * 38.13547087602444 / rate), passQ = 0.5003270373238773;
    const auto passA0 = 1.0 + passK / passQ + passK * passK;
    Biquad highPass { 1.0, -2.0, 1.0, 2.0 * (passK * passK - 1.0) / passA0, (1.0 - passK / passQ + passK * passK) / passA0 };

    std::vector<double> out ((size_t) audio.getNumSamples());

    for (int i = 0; i < audio.getNumSamples(); ++i)
        out[(size_t) i] = highPass (shelf ((double) audio.getSample (channel, i)));

    return out;
}

/** Integrated loudness in LUFS: the K-weighted power of the channels (left and right
    weighted 1) in 400 ms blocks overlapping by 75 %, then the blocks over the absolute
    gate of −70 LUFS, then those over the relative gate 10 LU under their loudness.
    −200 for silence. */
inline double integratedLoudness (const juce::AudioBuffer<float>& audio, double rate)
{
    std::vector<double> power ((size_t) audio.getNumSamples(), 0.0);

    for (int ch = 0; ch < juce::jmin (2, audio.getNumChannels()); ++ch)
    {
        const auto weighted = kWeighted (audio, ch, rate);

        for (size_t i = 0; i < power.size(); ++i)
            power[i] += weighted[i] * weighted[i];
    }

    const auto blockLength = (size_t) std::lround (0.4 * rate), step = (size_t) std::lround (0.1 * rate);
    std::vector<double> blocks;

    for (size_t start = 0; start + blockLength <= power.size(); start += step)
    {
        double sum = 0.0;

        for (size_t i = start; i < start + blockLength; ++i)
            sum += power[i];

        blocks.push_back (sum / (double) blockLength);
    }

    const auto lufs = [] (double meanPower) { return meanPower > 0.0 ? -0.691 + 10.0 * std::log10 (meanPower) : -200.0; };
    const auto meanAbove = [&] (double gate)
    {
        double sum = 0.0;
        int count = 0;

        for (const auto z : blocks)
        {
            if (lufs (z) > gate)
            {
                sum += z;
                ++count;
            }
        }

        return count > 0 ? sum / count : 0.0;
    };

    const auto absolute = meanAbove (-70.0);
    return lufs (meanAbove (juce::jmax (-70.0, lufs (absolute) - 10.0)));
}

/** The true peak in dBTP: the largest magnitude of the channels and of the points a
    converter reconstructs between their samples, found by 4× oversampling with a
    Hann-windowed sinc of 32 taps a side. */
inline double truePeakDb (const juce::AudioBuffer<float>& audio)
{
    constexpr int side = 32;
    const auto pi = juce::MathConstants<double>::pi;
    double peak = 0.0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* x = audio.getReadPointer (ch);
        const int n = audio.getNumSamples();

        for (int i = 0; i < n; ++i)
            peak = juce::jmax (peak, (double) std::abs (x[i]));

        for (const auto fraction : { 0.25, 0.5, 0.75 })
        {
            std::vector<double> taps;

            for (int k = -side + 1; k <= side; ++k)
            {
                const auto t = (double) k - fraction;
                taps.push_back (std::sin (pi * t) / (pi * t) * (0.5 + 0.5 * std::cos (pi * t / side)));
            }

            for (int i = 0; i < n; ++i)
            {
                double y = 0.0;

                for (int k = -side + 1; k <= side; ++k)
                    if (const auto at = i + k; at >= 0 && at < n)
                        y += taps[(size_t) (k + side - 1)] * x[at];

                peak = juce::jmax (peak, std::abs (y));
            }
        }
    }

    return peak > 0.0 ? 20.0 * std::log10 (peak) : -200.0;
}

/** Samples held at one value over three or more frames at a level where music never
    rests: the flat tops a clipper or a full-scale converter leaves. */
inline int clippedSamples (const juce::AudioBuffer<float>& audio)
{
    int clipped = 0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        int run = 1;

        for (int i = 1; i < audio.getNumSamples(); ++i)
        {
            const auto x = audio.getSample (ch, i);
            run = x == audio.getSample (ch, i - 1) && std::abs (x) > 0.25f ? run + 1 : 1;
            clipped += run == 3 ? 3 : (run > 3 ? 1 : 0);
            clipped += std::abs (x) >= 0.9999f ? 1 : 0;
        }
    }

    return clipped;
}
}
