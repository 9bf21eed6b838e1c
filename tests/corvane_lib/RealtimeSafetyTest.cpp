// Shows that what runs on the audio thread allocates nothing and waits for nothing: the
// DSP blocks while they process, and a parameter set from the host's audio thread.
#include "corvane_lib/WakeablePoll.h"
#include "corvane_lib/ZellAudioParameter.h"
#include "corvane_lib/dsp/ADSR.h"
#include "corvane_lib/dsp/Compressor.h"
#include "corvane_lib/dsp/InterpolatedDelay.h"
#include "corvane_lib/dsp/LevelMeter.h"
#include "corvane_lib/dsp/StereoChorus.h"
#include "LockWaitCounter.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace corvane
{
namespace
{
    template <typename Fn>
    long allocationsDuring (Fn&& fn)
    {
        const test::RealtimeWatch watch;
        fn();
        return watch.allocations();
    }
}

TEST (RealtimeSafety, CountingSeesAnAllocation)
{
    // The vector escapes through a volatile pointer: an allocation nothing can see may be
    // left out by the compiler altogether (clang does so at -O2).
    static std::vector<float>* volatile escaped = nullptr;
    EXPECT_GT (allocationsDuring ([] { escaped = new std::vector<float> (16); delete escaped; }), 0);
}

TEST (RealtimeSafety, CountingSeesALockWaitedOn)
{
   #if CORVANE_LOCK_WAITS_NOT_COUNTED
    GTEST_SKIP() << "the sanitizer owns the lock functions";
   #endif
    juce::CriticalSection lock;
    std::atomic<bool> held { false };
    const auto waitsBefore = test::lockWaitsSeen.load();

    // The holder lets go only once the other thread has been seen to wait, however slowly
    // a loaded machine schedules the two.
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (lock);
        held = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

        while (test::lockWaitsSeen.load() == waitsBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });

    while (! held)
        std::this_thread::yield();

    long waits = 0;

    {
        const test::RealtimeWatch watch;
        const juce::ScopedLock sl (lock);
        waits = watch.lockWaits();
    }

    holder.join();
    EXPECT_EQ (waits, 1);
}

// A host sets parameters from its audio thread (the VST3 wrapper does, from process()),
// while the message thread may be running the same parameter's callbacks slowly, as a
// tempo change does. The audio thread must neither wait for that nor allocate, and the
// controls and listeners still hear of the change, on the message thread.
TEST (RealtimeSafety, AParameterSetOnTheAudioThreadNeitherAllocatesNorWaits)
{
    struct CountingListener  : public ZellAudioParameter::Listener
    {
        void parameterChanged (ZellAudioParameter&) override    { ++told; }
        int told = 0;
    };

    juce::Slider slider;
    CountingListener listener;
    ZellAudioParameter p ("cutoff", "Cutoff", 100.0f, 0.0f, 1000.0f, 0.0f, 1.0f);
    p.bind (&slider);
    p.addListener (&listener);
    listener.told = 0;

    std::atomic<float> engineSetting { 0.0f };
    std::atomic<bool> slowCallbackRunning { false };
    juce::WaitableEvent audioThreadDone;

    p.addFunction ([&] (float v)
    {
        engineSetting = v;

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            slowCallbackRunning = true;
            audioThreadDone.wait (2000);
            slowCallbackRunning = false;
        }
    });

    long allocations = -1, waits = -1;
    bool doneWhileTheSlowCallbackRan = false;

    std::thread audioThread ([&]
    {
        while (! slowCallbackRunning)
            std::this_thread::yield();

        {
            const test::RealtimeWatch watch;

            for (int block = 1; block <= 64; ++block)
                p.setValue ((float) block / 128.0f);

            allocations = watch.allocations();
            waits = watch.lockWaits();
        }

        doneWhileTheSlowCallbackRan = slowCallbackRunning;
        audioThreadDone.signal();
    });

    p.updateAudioSection();
    audioThread.join();

    EXPECT_TRUE (doneWhileTheSlowCallbackRan);
    EXPECT_EQ (allocations, 0);
   #if ! CORVANE_LOCK_WAITS_NOT_COUNTED
    EXPECT_EQ (waits, 0);
   #endif
    EXPECT_FLOAT_EQ (engineSetting, 500.0f);

    EXPECT_TRUE (test::pumpUntil ([&] { return listener.told > 0 && slider.getValue() == 500.0; }, 2000));
    p.removeListener (&listener);
    p.unbindControls();
}

// The audio thread wakes the message thread's polls when it leaves them something: the
// first wake of a resting poll as much as the later ones, while the poll looks.
TEST (RealtimeSafety, WakingAPollNeitherAllocatesNorWaits)
{
    std::atomic<int> left { 0 }, taken { 0 };
    WakeablePoll poll (20, [&]
    {
        const auto latest = left.load();
        const auto found = latest != taken.load();
        taken = latest;
        return found;
    });

    long allocations = -1, waits = -1;

    std::thread audioThread ([&]
    {
        const test::RealtimeWatch watch;

        for (int block = 1; block <= 256; ++block)
        {
            left = block;
            poll.wake();

            // Now and then the poll must have come to rest first, so that the next wake
            // is the first again.
            if (block % 64 == 0)
            {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

                while (poll.isRunning() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            }
        }

        allocations = watch.allocations();
        waits = watch.lockWaits();
    });

    const bool rested = test::pumpUntil ([&] { return taken == 256 && ! poll.isRunning(); }, 60000);
    audioThread.join();

    EXPECT_TRUE (rested);
    EXPECT_EQ (allocations, 0);
   #if ! CORVANE_LOCK_WAITS_NOT_COUNTED
    EXPECT_EQ (waits, 0);
   #endif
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
            chorus.mix.setTarget (block % 2 == 0 ? 0.2f : 0.7f);
            envelope.gateOn();

            for (int i = 0; i < blockSize; ++i)
                left[(size_t) i] *= envelope.process();

            envelope.gateOff();
            meter.pushSamples (left.data(), right.data(), blockSize);
        }
    });

    EXPECT_EQ (count, 0);
}
}
