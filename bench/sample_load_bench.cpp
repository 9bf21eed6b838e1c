// Loading the loop: decoding a 120-second stereo 44.1 kHz file and estimating its tempo,
// each with its time and real-time factor (seconds of audio per second of processing).

#include <benchmark/benchmark.h>

#include "sample/AutoSlice.h"
#include "sample/MiniBPM.h"
#include "sample/Sample.h"

#include <cmath>

namespace
{
constexpr double rate = 44100.0;
constexpr double seconds = 120.0;

/** Kicks and hats at 126 BPM over a quiet tone: something for the estimator to find. */
juce::AudioBuffer<float> makeLoop()
{
    const auto frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (3);
    const auto beat = 60.0 / 126.0 * rate;

    for (int i = 0; i < frames; ++i)
    {
        const auto sinceBeat = std::fmod ((double) i, beat);
        const auto kick = 0.6f * (float) std::exp (-sinceBeat / (0.05 * rate)) * (float) std::sin (juce::MathConstants<double>::twoPi * 55.0 * sinceBeat / rate);
        const auto hat = 0.3f * (float) std::exp (-std::fmod ((double) i, beat / 2.0) / (0.01 * rate)) * (random.nextFloat() * 2.0f - 1.0f);
        const auto tone = 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate);
        audio.setSample (0, i, kick + hat + tone);
        audio.setSample (1, i, kick + 0.7f * hat + tone);
    }

    return audio;
}

/** The test file, written once: 16-bit WAV, no tempo in its name, so the tempo is estimated. */
const juce::File& loopFile()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvane-load-bench-loop.wav");
        f.deleteFile();
        const auto audio = makeLoop();
        juce::WavAudioFormat wav;

        if (auto stream = f.createOutputStream())
            if (std::unique_ptr<juce::AudioFormatWriter> writer { wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0) })
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            }

        return f;
    }();

    return file;
}

/** Times each iteration itself, so that the factor is a plain number in the report. */
struct Stopwatch
{
    void start()    { began = juce::Time::getMillisecondCounterHiRes(); }
    void stop()     { totalMs += juce::Time::getMillisecondCounterHiRes() - began; ++runs; }

    void report (benchmark::State& state) const
    {
        if (runs == 0 || totalMs <= 0.0)
            return;

        state.counters["audio_s"] = seconds;
        state.counters["time_ms"] = totalMs / runs;
        state.counters["realtime_factor"] = seconds * 1000.0 * runs / totalMs;
    }

    double began = 0.0, totalMs = 0.0;
    int runs = 0;
};

/** The whole load as the instrument does it: decode on the sample's worker, estimate the tempo. */
void BM_LoadDecodeAndEstimateTempo (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& file = loopFile();
    double found = 0.0;
    Stopwatch watch;

    for (auto _ : state)
    {
        watch.start();
        corvane::Sample loop (true);
        loop.detectTempoOnLoad = true;

        struct Done : corvane::Sample::Listener
        {
            void sampleFinishedLoading (corvane::Sample*) override  { finished = true; }
            bool finished = false;
        } done;

        loop.addListener (&done);
        loop.loadSound (file, true, true);

        while (! done.finished)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        watch.stop();
        found = loop.loopBpm;
        loop.removeListener (&done);

        // Trimming may take a few samples of near-silence off the ends, no more.
        if (loop.lengthInSamples < (int) ((seconds - 1.0) * rate))
            state.SkipWithError ("the loop did not load");
    }

    state.counters["bpm_found"] = found;
    watch.report (state);
}

/** What a user waits for after dropping the loop with an onset slice mode on: the load
    above, then the onset analysis on the slicer's worker until the slices are in. The
    analysis stops once a loop's slices are all used, so "analysed_s" says how far into the
    file it went. */
void BM_LoadAndSliceAtOnsets (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& file = loopFile();
    AutoSlice slicer;
    slicer.setAutoSliceModeIndex (9);    // "complex"
    double analysedSeconds = 0.0;
    Stopwatch watch;

    for (auto _ : state)
    {
        watch.start();
        corvane::Sample loop (true);
        loop.detectTempoOnLoad = true;
        loop.sliceModeHandler = &slicer;

        struct Done : corvane::Sample::Listener
        {
            void sampleFinishedLoading (corvane::Sample*) override  { loaded = true; }
            void slicesChanged (corvane::Sample*) override          { sliced = loaded; }
            bool loaded = false, sliced = false;
        } done;

        loop.addListener (&done);
        loop.loadSound (file, true, true);

        while (! (done.sliced && ! slicer.getAnalyser().isBusy()))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        watch.stop();
        loop.removeListener (&done);
        loop.sliceModeHandler = nullptr;

        const auto count = loop.getNumSlicePoints();
        analysedSeconds = count >= OnsetDetector::maxPoints ? loop.getSlicePoint (count - 2) : seconds;

        if (count < 3)
            state.SkipWithError ("the loop was not sliced");
    }

    state.counters["analysed_s"] = analysedSeconds;
    watch.report (state);
}

/** Decoding alone, on the calling thread. */
void BM_DecodeOnly (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& file = loopFile();
    Stopwatch watch;

    for (auto _ : state)
    {
        watch.start();
        corvane::Sample loop (false);
        loop.loadSound (file, false, false);
        benchmark::DoNotOptimize (loop.lengthInSamples);
        watch.stop();
    }

    watch.report (state);
}

/** Tempo estimation alone, as the load runs it: channel 0, then channel 1 on one estimator. */
void BM_EstimateTempoOnly (benchmark::State& state)
{
    const auto audio = makeLoop();
    double found = 0.0;
    Stopwatch watch;

    for (auto _ : state)
    {
        watch.start();
        corvane::MiniBPM estimator ((float) rate);
        const auto e0 = estimator.estimateTempoOfSamples (audio.getReadPointer (0), audio.getNumSamples());
        const auto e1 = estimator.estimateTempoOfSamples (audio.getReadPointer (1), audio.getNumSamples());
        found = std::nearbyint ((e0 + e1) / 2.0);
        watch.stop();
    }

    state.counters["bpm_found"] = found;
    watch.report (state);
}
}

BENCHMARK (BM_LoadDecodeAndEstimateTempo)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_LoadAndSliceAtOnsets)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_DecodeOnly)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_EstimateTempoOnly)->Unit (benchmark::kMillisecond)->UseRealTime();
