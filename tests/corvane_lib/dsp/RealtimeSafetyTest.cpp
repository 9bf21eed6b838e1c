// Counts heap allocations made by this test program, so that the audio-thread entry
// points of the DSP blocks can be shown to allocate nothing.
#include "corvane_lib/dsp/ADSR.h"
#include "corvane_lib/dsp/Compressor.h"
#include "corvane_lib/dsp/InterpolatedDelay.h"
#include "corvane_lib/dsp/LevelMeter.h"
#include "corvane_lib/dsp/StereoChorus.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
// Counts for the whole program and only ever grows. Relaxed increments are enough, as no other
// data are published through it.
std::atomic<long> allocationCount { 0 };
}

// Replaces the global operator for the whole test program. It must get its memory from malloc,
// since using new in here would call itself.
void* operator new (std::size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);

    // malloc may return null for a size of zero, which would look like a failure, so at least one
    // byte is requested.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

// Goes through the single form, so arrays are counted too, once each.
void* operator new[] (std::size_t size)                 { return operator new (size); }
// Memory comes from malloc above, so each form of delete has to be replaced to match it with free.
void operator delete (void* p) noexcept                 { std::free (p); }
void operator delete[] (void* p) noexcept               { std::free (p); }
void operator delete (void* p, std::size_t) noexcept    { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept  { std::free (p); }

namespace corvane
{
namespace
{
    // Takes the difference of two readings, so earlier allocations do not matter, but those of any
    // other thread running meanwhile are included.
    template <typename Fn>
    long allocationsDuring (Fn&& fn)
    {
        const auto before = allocationCount.load();
        fn();
        return allocationCount.load() - before;
    }
}

// Proves that the replaced operators are in use; without it, a count of zero in the next test
// could mean that nothing is counted.
TEST (RealtimeSafety, CountingSeesAnAllocation)
{
    EXPECT_GT (allocationsDuring ([] { auto* v = new std::vector<float> (16); delete v; }), 0);
}

TEST (RealtimeSafety, BlocksAllocateNothingWhileProcessing)
{
    constexpr int blockSize = 4096;
    std::vector<float> left (blockSize), right (blockSize);
    juce::Random random (7);

    for (int i = 0; i < blockSize; ++i)
    {
        left[(size_t) i] = random.nextFloat() - 0.5f;
        right[(size_t) i] = random.nextFloat() - 0.5f;
    }

    StereoChorus chorus;
    chorus.depthTime = 5.0f;
    chorus.setRate (1.0f);
    chorus.setSampleRate (48000.0);
    chorus.mix.setTarget (0.5f);

    InterpolatedDelay delay;
    delay.AudioComponent::setSampleRate (48000.0);
    delay.setBufferLength (250.0);
    delay.setDelay (12000.5);

    // Everything that may allocate, such as this object and the buffers, is set up before the
    // counting starts.
    auto compressor = std::make_unique<Compressor<float>>();
    compressor->setSampleRate (48000.0);
    compressor->updateTimeConstants();
    compressor->setParameters (-20.0f, 6.0f, 4.0f, 0.0f);

    ADSR envelope;
    LevelMeter meter;
    juce::AudioBuffer<float> mono (1, blockSize);
    mono.clear();

    const auto count = allocationsDuring ([&]
    {
        for (int block = 0; block < 8; ++block)
        {
            chorus.process (left.data(), right.data(), blockSize);
            delay.process (left.data(), blockSize);
            compressor->process (left.data(), right.data(), blockSize);
            compressor->process (mono);
            // A new target for every block keeps the mix ramp at work rather than resting at one
            // value.
            chorus.mix.setTarget (block % 2 == 0 ? 0.2f : 0.7f);
            envelope.gateOn();

            for (int i = 0; i < blockSize; ++i)
                left[(size_t) i] *= envelope.process();

            envelope.gateOff();
            // 4096 samples are sixteen of the meter's default blocks, so the hand-over between
            // blocks is exercised as well.
            meter.pushSamples (left.data(), right.data(), blockSize);
        }
    });

    EXPECT_EQ (count, 0);
}
}
