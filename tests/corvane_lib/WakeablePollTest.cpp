#include "corvane_lib/WakeablePoll.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace corvane
{
namespace
{
    /** What an engine leaves for the message thread: the latest of a counter. */
    struct LeftWork
    {
        bool take()
        {
            lookedOnMessageThread = lookedOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
            ++looks;
            const auto latest = left.load();

            if (latest == taken)
                return false;

            taken = latest;
            return true;
        }

        std::atomic<int> left { 0 };
        std::atomic<int> taken { 0 };
        int looks = 0;
        bool lookedOnMessageThread = true;
        WakeablePoll poll { 20, [this] { return take(); } };
    };
}

TEST (WakeablePoll, RestsUntilWokenLooksOnTheMessageThreadAndRestsAgain)
{
    LeftWork work;
    test::pumpMessages (50);
    EXPECT_FALSE (work.poll.isRunning());
    EXPECT_EQ (work.looks, 0);

    std::thread other ([&] { work.left = 1; work.poll.wake(); });
    other.join();
    EXPECT_TRUE (work.poll.isRunning());

    ASSERT_TRUE (test::pumpUntil ([&] { return work.taken == 1; }));
    ASSERT_TRUE (test::pumpUntil ([&] { return ! work.poll.isRunning(); }));
    EXPECT_TRUE (work.lookedOnMessageThread);

    // At rest again: the looks stop for good until the next wake.
    const auto looks = work.looks;
    test::pumpMessages (100);
    EXPECT_EQ (work.looks, looks);
    EXPECT_FALSE (work.poll.isRunning());
}

// Wakes that land while a look runs, just after a look found nothing, or in a burst must
// all lead to the latest work being taken: a lost wake would leave it lying there.
TEST (WakeablePoll, NoWakeIsLostWhateverMomentItComesAt)
{
    LeftWork work;
    constexpr int total = 600;

    std::thread other ([&]
    {
        for (int i = 1; i <= total; ++i)
        {
            work.left = i;
            work.poll.wake();

            // Every third one waits until it was taken: the next wake then meets a poll
            // that is just stopping or has stopped.
            if (i % 3 == 0)
                while (work.taken.load() < i)
                    std::this_thread::yield();
        }
    });

    const bool allTaken = test::pumpUntil ([&] { return work.taken == total; }, 120000);
    work.left = total;  // lets the other thread end even if a wake was lost
    work.taken = total;
    other.join();

    ASSERT_TRUE (allTaken);
    EXPECT_TRUE (test::pumpUntil ([&] { return ! work.poll.isRunning(); }));
    EXPECT_TRUE (work.lookedOnMessageThread);
}
}
