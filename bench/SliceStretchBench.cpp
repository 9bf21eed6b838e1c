// Onset analysis and stretching costs, each with its real-time factor (seconds of audio
// handled per second of processing; above 1 is faster than real time).

#include <benchmark/benchmark.h>

#include "sample/OnsetDetector.h"
#include "sample/StretchAudioSource.h"
#include "sample/ZTXStretch.h"
#include "sample/ZTXStretcher.h"

#include <cmath>

namespace
{
/** A drum-like loop: decaying noise hits every hitSpacing seconds (a half beat at 120 BPM
    by default), over a quiet tone. */
juce::AudioBuffer<float> makeLoop (double seconds, double rate, double hitSpacing = 0.25)
{
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (42);
    const int spacing = (int) (hitSpacing * rate);

    for (int i = 0; i < frames; ++i)
    {
        const int sinceHit = i % spacing;
        const auto hit = (random.nextFloat() * 2.0f - 1.0f) * 0.7f * std::exp (-(float) sinceHit / (0.03f * (float) rate));
        const auto tone = 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / rate);
        audio.setSample (0, i, hit + tone);
        audio.setSample (1, i, 0.8f * hit + tone);
    }

    return audio;
}

void setRealTimeFactor (benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["realtime_x"] = benchmark::Counter (audioSecondsPerIteration * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

/** Onset analysis as a load runs it. The analysis stops once it has as many points as a
    loop has slices, so the factor counts only the audio it really went through: with a hit
    every second (argument 1000 ms) that is the whole file, with a hit every half beat (250 ms)
    only its first half minute or so. */
void OnsetAnalysis120sStereo (benchmark::State& state)
{
    constexpr double rate = 44100.0, seconds = 120.0;
    const auto loop = makeLoop (seconds, rate, (double) state.range (0) / 1000.0);
    OnsetDetector::Settings settings;   // "complex", as the default slice mode's analysis
    double analysedSeconds = seconds;

    for (auto _ : state)
    {
        const auto result = OnsetDetector::find (loop, settings);

        // The last point is the end of the file; when the cap was reached, the analysis
        // stopped at the last onset it kept.
        if (result.points.size() >= OnsetDetector::maxPoints)
            analysedSeconds = result.points[result.points.size() - 2];
    }

    state.counters["analysed_s"] = analysedSeconds;
    setRealTimeFactor (state, analysedSeconds);
}
BENCHMARK (OnsetAnalysis120sStereo)->Arg (1000)->Arg (250)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The loop's stretched copy: 10 s at 44.1 kHz, tempo 120 -> 96 BPM, up 3 semitones,
    formants preserved. Argument: the quality (301 Good, 302 Better, 303 Best). */
void OfflineStretch10s (benchmark::State& state)
{
    constexpr double rate = 44100.0;
    const auto loop = makeLoop (10.0, rate);

    ZTXStretcher::Settings settings;
    settings.mode = ztxModeMelodic;
    settings.quality = (int) state.range (0);
    settings.timeRatio = 1.25;
    settings.pitchFactor = std::pow (2.0, 3.0 / 12.0);
    settings.preserveFormants = 1.0;

    for (auto _ : state)
    {
        ZTXStretcher driver (loop, rate, settings, nullptr);
        benchmark::DoNotOptimize (driver.render ({}));
    }

    setRealTimeFactor (state, 10.0);
}
BENCHMARK (OfflineStretch10s)->Arg (ztxQualityGood)->Arg (ztxQualityBetter)->Arg (ztxQualityBest)
    ->Unit (benchmark::kMillisecond)->UseRealTime();

struct LoopSource  : StretchAudioSource
{
    const juce::AudioBuffer<float>& audio;
    int position = 0;

    explicit LoopSource (const juce::AudioBuffer<float>& a) : audio (a) {}

    int fillBuffer (float* const* channels, int start, int count) override
    {
        for (int i = 0; i < count; ++i, position = (position + 1) % audio.getNumSamples())
            for (int c = 0; c < 2; ++c)
                channels[c][start + i] = audio.getSample (c, position);

        return count;
    }
};

/** One slice voice's live stretcher at 48 kHz in 512-frame blocks, formants preserved,
    stretching and shifting at once. */
void RealtimeStretcher48k512 (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto loop = makeLoop (4.0, rate);
    LoopSource source (loop);

    ZTXStretch stretch;
    stretch.setSource (&source);
    stretch.prepareToPlay (2, block, rate);
    stretch.setTimeRatio (1.25);
    stretch.setPitchSemitones (3.0);
    stretch.preserveFormants (true);
    stretch.reset();

    juce::AudioBuffer<float> buffer (2, block);
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

    // The first block fills the ring; measure the steady state.
    stretch.process (channels, 0, block);
    stretch.retrieve (channels, block);

    for (auto _ : state)
    {
        stretch.process (channels, 0, block);
        stretch.retrieve (channels, block);
        benchmark::DoNotOptimize (channels[0][0]);
    }

    setRealTimeFactor (state, block / rate);
}
BENCHMARK (RealtimeStretcher48k512)->Unit (benchmark::kMicrosecond);
}
