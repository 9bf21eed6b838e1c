// Loading the loop: decoding a 120-second stereo 44.1 kHz file and estimating its tempo,
// each with its time and real-time factor (seconds of audio per second of processing), and
// the whole wait after a drop with onset slicing on, for loops of 15, 60 and 120 seconds
// whose onsets are few enough that the analysis runs through the whole file.

#include <benchmark/benchmark.h>

#include "sample/AutoSlice.h"
#include "sample/MiniBPM.h"
#include "sample/Sample.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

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

/** A kick on the first beat of each bar at 126 BPM over a quiet tone: about 0.5 onsets a
    second, so that even 120 seconds stay under the loop's 128 slices and the onset analysis
    runs to the end of the file. */
juce::AudioBuffer<float> makeSparseLoop (double length)
{
    const auto frames = (int) (length * rate);
    juce::AudioBuffer<float> audio (2, frames);
    const auto bar = 4.0 * 60.0 / 126.0 * rate;

    for (int i = 0; i < frames; ++i)
    {
        const auto sinceBar = std::fmod ((double) i, bar);
        const auto kick = 0.6f * (float) std::exp (-sinceBar / (0.08 * rate)) * (float) std::sin (juce::MathConstants<double>::twoPi * 55.0 * sinceBar / rate);
        const auto tone = 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate);
        audio.setSample (0, i, kick + tone);
        audio.setSample (1, i, kick + tone);
    }

    return audio;
}

/** A WAV file, or an AIFF file when its name ends in ".aif". */
void writeWav (const juce::File& f, const juce::AudioBuffer<float>& audio, int bits = 16)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    auto& format = f.hasFileExtension ("aif") ? static_cast<juce::AudioFormat&> (aiff) : wav;

    if (auto stream = f.createOutputStream())
        if (std::unique_ptr<juce::AudioFormatWriter> writer { format.createWriterFor (stream.get(), rate, 2, bits, {}, 0) })
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
}

/** FNV-1a over the bytes of every sample of both channels, folded to 32 bits so that it
    prints exactly as a counter: the same figure before and after a change to the decoding
    means the same audio. */
double hashOf (const juce::AudioBuffer<float>* audio)
{
    if (audio == nullptr)
        return 0.0;

    std::uint64_t h = 1469598103934665603ull;

    for (int ch = 0; ch < audio->getNumChannels(); ++ch)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (audio->getReadPointer (ch));

        for (size_t i = 0; i < sizeof (float) * (size_t) audio->getNumSamples(); ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    }

    return (double) (std::uint32_t) (h ^ (h >> 32));
}

/** The same over the slice points (seconds, as doubles). */
double hashOf (const corvane::Sample& sample)
{
    std::uint64_t h = 1469598103934665603ull;

    for (int i = 0; i < sample.getNumSlicePoints(); ++i)
    {
        const auto point = sample.getSlicePoint (i);
        unsigned char bytes[sizeof (double)];
        std::memcpy (bytes, &point, sizeof (point));

        for (auto b : bytes)
            h = (h ^ b) * 1099511628211ull;
    }

    return (double) (std::uint32_t) (h ^ (h >> 32));
}

/** The test file, written once: 16-bit WAV, no tempo in its name, so the tempo is estimated. */
const juce::File& loopFile()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvane-load-bench-loop.wav");
        writeWav (f, makeLoop());
        return f;
    }();

    return file;
}

/** Times each iteration itself, so that the factor is a plain number in the report, and
    counts the CPU time of the whole process meanwhile: the load's workers included, and
    steadier than the wall time on a busy machine. */
struct Stopwatch
{
    void start()
    {
        began = juce::Time::getMillisecondCounterHiRes();
        cpuBegan = std::clock();
    }

    void stop()
    {
        totalMs += juce::Time::getMillisecondCounterHiRes() - began;
        cpuMs += 1000.0 * (double) (std::clock() - cpuBegan) / CLOCKS_PER_SEC;
        ++runs;
    }

    void report (benchmark::State& state, double audioSeconds = seconds) const
    {
        if (runs == 0 || totalMs <= 0.0)
            return;

        state.counters["audio_s"] = audioSeconds;
        state.counters["time_ms"] = totalMs / runs;
        state.counters["cpu_ms"] = cpuMs / runs;
        state.counters["realtime_factor"] = audioSeconds * 1000.0 * runs / totalMs;
    }

    double began = 0.0, totalMs = 0.0, cpuMs = 0.0;
    std::clock_t cpuBegan = 0;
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

/** Drops `file` on a loop with the onset slice mode "complex" on and waits, timed, until
    the load and the onset analysis are both done; returns the loop's slice point count. */
int loadAndSliceAtOnsets (const juce::File& file, AutoSlice& slicer, Stopwatch& watch, double& lastOnset,
                          double* pointsHash = nullptr, double* bpm = nullptr)
{
    watch.start();
    corvane::Sample loop (true);
    loop.detectTempoOnLoad = true;
    loop.sliceModeHandler = &slicer;

    struct Done : corvane::Sample::Listener
    {
        void sampleFinishedLoading (corvane::Sample*) override  { loaded = true; }
        bool loaded = false;
    } done;

    loop.addListener (&done);
    loop.loadSound (file, true, true);

    // Sliced: the load has been reported and no analysis is queued or running (one started
    // by the load's report has replaced the points before it ends).
    while (! (done.loaded && ! slicer.getAnalyser().isBusy()))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    watch.stop();
    loop.removeListener (&done);
    loop.sliceModeHandler = nullptr;

    const auto count = loop.getNumSlicePoints();
    lastOnset = count >= 2 ? loop.getSlicePoint (count - 2) : 0.0;

    if (pointsHash != nullptr)
        *pointsHash = hashOf (loop);

    if (bpm != nullptr)
        *bpm = loop.loopBpm;

    return count;
}

/** What a user waits for after dropping the loop with an onset slice mode on: the load
    above and the onset analysis (found by the load beside its tempo estimate) until the
    slices are in. The analysis stops once a loop's slices are all used, so "analysed_s"
    says how far into the file it went. */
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
        double lastOnset = 0.0;
        const auto count = loadAndSliceAtOnsets (file, slicer, watch, lastOnset);
        analysedSeconds = count >= OnsetDetector::maxPoints ? lastOnset : seconds;

        if (count < 3)
            state.SkipWithError ("the loop was not sliced");
    }

    state.counters["analysed_s"] = analysedSeconds;
    watch.report (state);
}

/** The same wait for a loop of range(0) seconds whose onsets never fill the slices, so that
    the whole file is analysed: what a user waits for with a sparse loop, and whether the
    cost grows in proportion to the length. */
void BM_LoadWholeLoopAndSliceAtOnsets (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto length = (double) state.range (0);
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("corvane-load-bench-sparse-" + juce::String (state.range (0)) + "s.wav");
    writeWav (file, makeSparseLoop (length));

    AutoSlice slicer;
    slicer.setAutoSliceModeIndex (9);    // "complex"
    Stopwatch watch;
    int slices = 0;
    double pointsHash = 0.0, bpm = 0.0;

    for (auto _ : state)
    {
        double lastOnset = 0.0;
        slices = loadAndSliceAtOnsets (file, slicer, watch, lastOnset, &pointsHash, &bpm) - 1;

        if (slices < 2 || slices + 1 >= OnsetDetector::maxPoints || lastOnset < length - 5.0)
            state.SkipWithError ("the onsets did not span the whole loop below the slice cap");
    }

    file.deleteFile();
    state.counters["slices"] = slices;
    state.counters["points_hash"] = pointsHash;
    state.counters["bpm_found"] = bpm;
    watch.report (state, length);
}

/** The test loop as a WAV (or AIFF) of range(0) bits (32: float), written once per depth. */
juce::File loopFileOfDepth (int bits, const char* extension = ".wav")
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("corvane-load-bench-loop-" + juce::String (bits) + extension);

    if (! file.existsAsFile())
        writeWav (file, makeLoop(), bits);

    return file;
}

/** Decoding alone, on the calling thread, for a 16, 24 or 32-bit float WAV of the loop
    (range(0)); audio_hash tells whether two builds decode the same samples. */
void decodeOnly (benchmark::State& state, const char* extension)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto file = loopFileOfDepth ((int) state.range (0), extension);
    Stopwatch watch;
    double hash = 0.0;

    for (auto _ : state)
    {
        watch.start();
        corvane::Sample loop (false);
        loop.loadSound (file, false, false);
        benchmark::DoNotOptimize (loop.lengthInSamples);
        watch.stop();

        if (hash == 0.0)
            hash = hashOf (loop.unstretchedAudio.get().get());
    }

    state.counters["audio_hash"] = hash;
    watch.report (state);
}

void BM_DecodeOnly (benchmark::State& state)       { decodeOnly (state, ".wav"); }

/** The same for an AIFF file of the loop, which the framework's reader reads. */
void BM_DecodeAiffOnly (benchmark::State& state)   { decodeOnly (state, ".aif"); }

/** The sox program decoding the same file to 32-bit float samples thrown away: a yardstick
    for BM_DecodeOnly (the start of the process included, a few milliseconds). Skipped when
    sox is not installed. */
void BM_SoxDecodeSameFile (benchmark::State& state)
{
    const auto file = loopFileOfDepth ((int) state.range (0));
    Stopwatch watch;

    for (auto _ : state)
    {
        watch.start();
        juce::ChildProcess sox;

        if (! sox.start (juce::StringArray { "sox", "-q", file.getFullPathName(), "-t", "f32", "/dev/null" }, 0))
        {
            state.SkipWithError ("sox is not installed");
            break;
        }

        sox.waitForProcessToFinish (-1);
        watch.stop();

        if (sox.getExitCode() != 0)
        {
            state.SkipWithError ("sox failed");
            break;
        }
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
BENCHMARK (BM_LoadWholeLoopAndSliceAtOnsets)->Arg (15)->Arg (60)->Arg (120)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_DecodeOnly)->Arg (16)->Arg (24)->Arg (32)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_DecodeAiffOnly)->Arg (16)->Arg (24)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SoxDecodeSameFile)->Arg (16)->Arg (24)->Arg (32)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_EstimateTempoOnly)->Unit (benchmark::kMillisecond)->UseRealTime();
