// Times the chorus, the delay and the compressor core on stereo blocks of 512 samples at
// 48 kHz. "realtime" is seconds of audio processed per second of wall time.
#include "corvane_lib/dsp/Compressor.h"
#include "corvane_lib/dsp/InterpolatedDelay.h"
#include "corvane_lib/dsp/StereoChorus.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The fixed seed gives every instance the same noise, so runs are comparable and two blocks built
// separately start out equal. The channels draw alternately from one generator and therefore
// differ.
struct StereoBlock
{
    StereoBlock()
    {
        juce::Random random (1);

        for (int i = 0; i < blockSize; ++i)
        {
            // nextFloat() lies in [0, 1), so samples lie in [-1, 1): 0.25 becomes -0.5.
            left[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
            right[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
        }
    }

    // Sized by these initialisers before the constructor body runs, which lets its loop write by
    // index.
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
};

// Call it after the timing loop, once the iteration count is final. kIsRate divides by the
// measured time: 1000 blocks are 512000 / 48000 = 10.67 s of audio, so 0.1 s of processing reports
// about 107.
void reportRealTimeFactor (benchmark::State& state)
{
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void StereoChorusBlock (benchmark::State& state)
{
    auto chorus = std::make_unique<corvane::StereoChorus>();
    chorus->depthTime = 20.0f;
    chorus->setRate (0.8f);
    chorus->setSampleRate (sampleRate);
    chorus->mix.setCurrentAndTarget (0.5f);
    StereoBlock block;

    for (auto _ : state)
    {
        // The block is never refilled, so whatever this call leaves in it is the next iteration's
        // input.
        chorus->process (block.left.data(), block.right.data(), blockSize);
        benchmark::DoNotOptimize (block.left.data());
    }

    reportRealTimeFactor (state);
}

void StereoDelayBlock (benchmark::State& state)
{
    // Two fractional delay lines of 250.5 ms, one per channel.
    corvane::InterpolatedDelay lines[2];

    for (auto& line : lines)
    {
        // The qualified name selects AudioComponent's own version, without virtual dispatch.
        line.AudioComponent::setSampleRate (sampleRate);
        line.setBufferLength (500.0);
        // Seconds times rate gives samples: 0.2505 * 48000 = 12024.
        line.setDelay (0.2505 * sampleRate);
        line.gain = 0.7f;
    }

    StereoBlock block;

    for (auto _ : state)
    {
        lines[0].process (block.left.data(), blockSize);
        lines[1].process (block.right.data(), blockSize);
        benchmark::DoNotOptimize (block.left.data());
    }

    reportRealTimeFactor (state);
}

void CompressorBlock (benchmark::State& state)
{
    auto compressor = std::make_unique<corvane::Compressor<float>>();
    compressor->setSampleRate (sampleRate);
    compressor->updateTimeConstants();
    compressor->state.fixedRelease = false;
    compressor->setParameters (-24.0f, 6.0f, 4.0f, 0.0f);
    // input is never handed to the compressor, so it stays the unprocessed master copy.
    StereoBlock input, block;

    for (auto _ : state)
    {
        // Fresh input each block, so the compressor keeps working on a loud signal.
        block.left = input.left;
        // Both copies fall inside the timed loop and count towards the result; the sizes match, so
        // the vectors reuse their storage.
        block.right = input.right;
        compressor->process (block.left.data(), block.right.data(), blockSize);
        benchmark::DoNotOptimize (block.left.data());
    }

    reportRealTimeFactor (state);
}
}

BENCHMARK (StereoChorusBlock);
BENCHMARK (StereoDelayBlock);
BENCHMARK (CompressorBlock);
