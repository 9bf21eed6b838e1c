/*
 * Checks how a shared audio buffer is replaced while readers hold it. set() and reset() retire the
 * old buffer instead of freeing it, get() hands out shared ownership, and a retired buffer goes
 * only once no reader holds it, through collectGarbage() or later on the message thread.
 */
#include "SampleTestSupport.h"

#include <atomic>
#include <thread>

using namespace corvane;

namespace
{
// Every sample has the same value, so a reader can spot a mixed or altered buffer by comparing
// samples with the first.
std::unique_ptr<juce::AudioBuffer<float>> filledWith (float value, int frames = 512)
{
    auto b = std::make_unique<juce::AudioBuffer<float>> (2, frames);

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b->getWritePointer (c), value, frames);

    return b;
}
}

TEST (SharedAudioBuffer, AReaderKeepsItsBufferUntilItLetsGo)
{
    SharedAudioBuffer shared;
    EXPECT_FALSE (shared.hasAudio());
    EXPECT_EQ (shared.getNumSamples(), 0);

    shared.set (filledWith (1.0f));
    auto held = shared.get();
    // Shows when the buffer is freed without keeping it alive itself.
    std::weak_ptr<const juce::AudioBuffer<float>> watch = held;

    shared.set (filledWith (2.0f, 100));
    EXPECT_EQ (shared.getNumSamples(), 100);
    EXPECT_EQ (held->getSample (1, 511), 1.0f) << "the replaced buffer is untouched while read";

    shared.collectGarbage();
    EXPECT_EQ (shared.getNumRetired(), 1);

    held.reset();   // the reader lets go: that frees nothing on its thread
    // The retired list still owns the buffer, so dropping the last reader does not destroy it.
    EXPECT_FALSE (watch.expired());

    shared.collectGarbage();
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (shared.getNumRetired(), 0);
}

TEST (SharedAudioBuffer, ReplacedBuffersAreFreedOnTheMessageThreadLater)
{
    SharedAudioBuffer shared;
    shared.set (filledWith (1.0f));
    auto held = shared.get();
    std::weak_ptr<const juce::AudioBuffer<float>> watch = held;

    std::thread writer ([&] { shared.reset(); });
    writer.join();
    held.reset();

    // Nothing here calls collectGarbage(), so the buffer can only expire through work done while
    // messages are pumped.
    EXPECT_TRUE (corvane::test::pumpUntil ([&] { return watch.expired(); }, 5000));
}

TEST (SharedAudioBuffer, ReadersNeverSeeABufferChangeOrVanish)
{
    SharedAudioBuffer shared;
    shared.set (filledWith (0.0f));

    std::atomic<bool> stop { false };
    std::atomic<int> inconsistent { 0 }, reads { 0 };

    // Like the audio thread: take the buffer for a block, read all of it, let go.
    std::thread reader ([&]
    {
        while (! stop)
        {
            if (const auto block = shared.get())
            {
                const auto first = block->getSample (0, 0);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block->getNumSamples(); ++i)
                        if (block->getSample (c, i) != first)
                            ++inconsistent;
            }

            ++reads;
        }
    });

    for (int i = 1; i <= 300; ++i)
    {
        // Lengths run from 257 to 556 frames, so both size and content change under the reader.
        shared.set (filledWith ((float) i, 256 + i));

        if (i % 10 == 0)
            shared.collectGarbage();
    }

    corvane::test::pumpUntil ([&] { return reads > 1000; }, 5000);
    stop = true;
    // The reader must have ended before the last collection: a block it still held would stay
    // retired and the count would not reach 0.
    reader.join();
    shared.collectGarbage();

    EXPECT_EQ (inconsistent, 0);
    EXPECT_EQ (shared.getNumRetired(), 0);
    EXPECT_EQ (shared.get()->getSample (1, 0), 300.0f);
}
