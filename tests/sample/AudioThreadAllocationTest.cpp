#include <gtest/gtest.h>
#include "sample/ZTXStretch.h"
#include "sample/StretchAudioSource.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>

// Counts heap allocations made on a thread while it is being watched. The C allocation
// functions are interposed and forward to the C library, so every allocation of this
// program, Rubber Band's included, passes by.
namespace
{
thread_local bool watching = false;
std::atomic<int> allocationsSeen { 0 };

void noteAllocation()
{
    if (watching)
        ++allocationsSeen;
}
}

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)                    { noteAllocation(); return __libc_malloc (size); }
void* calloc (size_t n, size_t size)          { noteAllocation(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size)          { noteAllocation(); return __libc_realloc (p, size); }
void* memalign (size_t align, size_t size)    { noteAllocation(); return __libc_memalign (align, size); }
void* aligned_alloc (size_t align, size_t size) { noteAllocation(); return __libc_memalign (align, size); }

int posix_memalign (void** out, size_t align, size_t size)
{
    noteAllocation();
    *out = __libc_memalign (align, size);
    return *out != nullptr ? 0 : 12;
}
}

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
