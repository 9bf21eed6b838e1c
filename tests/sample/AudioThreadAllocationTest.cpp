#include <gtest/gtest.h>
#include "sample/ZTXStretch.h"
#include "sample/StretchAudioSource.h"

#include <atomic>
#include <cstdlib>
#include "AllocationCounter.h"

using corvane::test::watching;
using corvane::test::allocationsSeen;

namespace
{
struct NoiseSource  : StretchAudioSource
{
    juce::Random random { 3 };

    int fillBuffer (float* const* channels, int start, int count) override
    {
        for (int i = 0; i < count; ++i)
            channels[0][start + i] = channels[1][start + i] = random.nextFloat() - 0.5f;

        return count;
    }
};
}

TEST (AudioThread, TheLiveStretcherAllocatesNothingOncePrepared)
{
    NoiseSource source;
    ZTXStretch stretch;
    stretch.setSource (&source);
    stretch.prepareToPlay (2, 512, 48000.0);

    juce::AudioBuffer<float> buffer (2, 4096);
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

    // What a voice does at note starts and while it renders, including setting changes.
    // The pitch stays at 1: with a pitch shift, Rubber Band's resampler allocates a small
    // filter table on the audio thread at a reset or a change of ratio, which this layer
    // cannot prevent.
    const struct { double ratio, formant; bool preserve; int block; } notes[] = {
        { 1.0, 0.0, false, 512 },
        { 1.5, 0.0, true, 64 },
        { 0.5, 2.0, true, 4096 },
        { 2.0, -3.0, false, 1 },
    };

    // Warm up with one block: the very first one sets up lazily.
    stretch.process (channels, 0, 4096);
    stretch.retrieve (channels, 4096);

    watching = true;

    for (const auto& n : notes)
    {
        stretch.setTimeRatio (n.ratio);
        stretch.setFormantSemitones (n.formant);
        stretch.preserveFormants (n.preserve);
        stretch.reset();

        for (int done = 0; done < 24000; done += n.block)
        {
            stretch.process (channels, 0, n.block);
            stretch.retrieve (channels, n.block);
        }
    }

    watching = false;
    EXPECT_EQ (allocationsSeen.load(), 0);
}
