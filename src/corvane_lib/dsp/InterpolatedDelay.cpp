#include "corvane_lib/dsp/InterpolatedDelay.h"

#include <cmath>

namespace corvane
{
float InterpolatedDelay::process (float x)
{
    if (delay <= 0.0)
        return x * gain;

    // An owner that never sized the line gets silence instead of a read through null.
    if (size <= 0)
        return 0.0f;

    const auto f = (float) (delay - std::trunc (delay));
    // Read and write indices equal means a whole delay of 0: the newer neighbour is
    // the input itself, not the oldest sample of the ring.
    const auto a = readIndex == writeIndex ? x : buffer[readIndex];
    const auto b = buffer[readIndex == 0 ? size - 1 : readIndex - 1];
    const auto y = (1.0f - f) * a + f * b;

    write (x);
    return y * gain;
}

void InterpolatedDelay::setBufferLength (double milliseconds)
{
    const auto newSize = (int) (sampleRate / 1000.0 * milliseconds) + 20;

    if (newSize == size)
        return;

    buffer.calloc ((size_t) newSize);
    size = newSize;
    readIndex = 0;
    writeIndex = 0;
}

void InterpolatedDelay::setDelay (double samples) noexcept
{
    delay = samples;

    if (size <= 0)
        return;

    auto r = writeIndex - (int) juce::jmax (0.0, samples);
    r %= size;

    if (r < 0)
        r += size;

    readIndex = r;
}

void InterpolatedDelay::clear() noexcept
{
    if (size > 0)
        juce::FloatVectorOperations::clear (buffer.get(), size);

    readIndex = 0;
    writeIndex = 0;
}
}
