// Times one effect rack with all ten slots busy (QX-LA1, delay, reverb, chorus, high-cut,
// low-cut, then delay, reverb, chorus and QX-LA1 again), together with the drum reverb,
// on stereo blocks of 512 samples at 48 kHz. "realtime" is seconds of audio processed per
// second of wall time: how many times faster than real time one core runs them.
#include "effects/QuarnEffectRack.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** A bus refilled with the same noise before every block, so that the effects see a
    steady input rather than their own output again and again. */
struct Bus
{
    Bus()
    {
        juce::Random random (1);

        for (auto* channel : { &sourceLeft, &sourceRight })
            for (auto& x : *channel)
                x = (random.nextFloat() * 2.0f - 1.0f) * 0.3f;
    }

    void refill()
    {
        left = sourceLeft;
        right = sourceRight;
    }

    std::vector<float> sourceLeft = std::vector<float> (blockSize), sourceRight = std::vector<float> (blockSize);
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
};

void configureReverb (DuvoZE1Reverb& reverb)
{
    reverb.setDecayTime (0.6f);
    reverb.setPreDelay (10.0f);
    reverb.setWidth (0.5f);
    reverb.setDamping (6200.0f);
    reverb.setHighCut (12000.0f);
    reverb.setMix (0.3f);
}

std::unique_ptr<QuarnEffectRack> makeBusyRack()
{
    auto rack = std::make_unique<QuarnEffectRack>();
    rack->updateSampleRate (sampleRate);

    // List values: 3 QX-LA1, 4 Delay, 5 Reverb, 6 Chorus, 8 Highcut, 9 Lowcut.
    const float choices[QuarnEffectRack::numSlots] = { 3, 4, 5, 6, 8, 9, 4, 5, 6, 3 };

    for (int k = 0; k < QuarnEffectRack::numSlots; ++k)
    {
        rack->getSlot (k).selectEffect (choices[k]);
        rack->getSlot (k).setOn (true);
    }

    rack->compressor.setRatioChoice (1.0f);
    rack->compressor.setThresholdDecibels (-20.0f);
    rack->delay.setRate (4.0f);
    rack->delay.setFeedback (0.5f);
    rack->delay.setGainDecibels (-3.0f);
    rack->delay.setDampingFrequency (11500.0f);
    rack->delay.setLowCutFrequency (20.0f);
    rack->delay.setDetune (0.2f);
    configureReverb (rack->reverb);
    rack->chorus.setRate (0.14f);
    rack->chorus.setDepthMilliseconds (5.0f);
    rack->chorus.setMix (0.5f);
    rack->chorus.setLowpassFrequency (200.0f);
    rack->highcut.setCutoff (8000.0f);
    rack->highcut.setResonance (0.3f);
    rack->lowcut.setCutoff (100.0f);
    return rack;
}

void reportRealTimeFactor (benchmark::State& state)
{
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
}

void RackOfTenBusySlotsWithDrumReverb (benchmark::State& state)
{
    auto rack = makeBusyRack();
    auto drumReverb = std::make_unique<DuvoZE1Reverb>();
    drumReverb->setSampleRate (sampleRate);
    configureReverb (*drumReverb);

    Bus bus, drums;

    // The audio thread flushes denormal numbers to zero for every block.
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        bus.refill();
        drums.refill();
        drumReverb->process (drums.left.data(), drums.right.data(), blockSize);
        rack->process (bus.left.data(), bus.right.data(), blockSize);
        benchmark::DoNotOptimize (bus.left.data());
        benchmark::DoNotOptimize (drums.left.data());
    }

    reportRealTimeFactor (state);
}

void RackOfTenBusySlots (benchmark::State& state)
{
    auto rack = makeBusyRack();
    Bus bus;
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        bus.refill();
        rack->process (bus.left.data(), bus.right.data(), blockSize);
        benchmark::DoNotOptimize (bus.left.data());
    }

    reportRealTimeFactor (state);
}

void DrumReverb (benchmark::State& state)
{
    auto reverb = std::make_unique<DuvoZE1Reverb>();
    reverb->setSampleRate (sampleRate);
    configureReverb (*reverb);
    Bus bus;
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        bus.refill();
        reverb->process (bus.left.data(), bus.right.data(), blockSize);
        benchmark::DoNotOptimize (bus.left.data());
    }

    reportRealTimeFactor (state);
}

/** A block right after a slot switched to the delay and another to the reverb, both of
    which must be emptied first: the switch may not cost a dropout. */
void BlockAfterSwitchingToDelayAndReverb (benchmark::State& state)
{
    auto rack = makeBusyRack();
    Bus bus;
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        rack->getSlot (1).selectEffect (4.0f);
        rack->getSlot (2).selectEffect (5.0f);
        bus.refill();
        rack->process (bus.left.data(), bus.right.data(), blockSize);
        benchmark::DoNotOptimize (bus.left.data());
    }

    reportRealTimeFactor (state);
}
}

BENCHMARK (RackOfTenBusySlotsWithDrumReverb);
BENCHMARK (BlockAfterSwitchingToDelayAndReverb);
BENCHMARK (RackOfTenBusySlots);
BENCHMARK (DrumReverb);
