#pragma once

#include "corvane_lib/dsp/AudioComponent.h"

#include <cstdint>
#include <cstring>

namespace corvane
{
/** A ring-buffer delay with a linear fractional read.

    The read index trails the write index by the whole part of the delay (owners place
    it, or use setDelay); the fractional part interpolates towards the next older
    sample. The buffer is sized by setBufferLength, never while processing.
*/
class InterpolatedDelay  : public AudioComponent
{
public:
    InterpolatedDelay() = default;

    /** One sample through the line: reads before it writes. */
    float process (float input) override;
    using AudioComponent::process;

    /** Size = int (rate / 1000 × ms) + 20; a new size gets a zero-filled buffer and both
        indices at 0, an equal size keeps buffer and indices. Allocates: not for the
        audio thread. */
    void setBufferLength (double milliseconds);

    /** Sets the delay in samples and places the read index int (delay) behind the
        write index. The delay must stay below the size. */
    void setDelay (double samples) noexcept;

    /** Zero-fills the buffer and puts both indices at 0. */
    void clear() noexcept;

    /** Reads the line at a position d samples back (d ≥ 0), between the newest sample
        and older ones, without moving it: value = f × older + (1 − f) × newer.
        input stands in for the sample about to be written when d is below 1. */
    inline float readAt (float d, float input) const noexcept
    {
        return readRing (buffer.get(), size, writeIndex, d, input);
    }

    /** Writes one sample and advances both indices. */
    inline void write (float input) noexcept
    {
        writeRing (buffer.get(), size, writeIndex, readIndex, input);
    }

    /** Moves both indices on as numSamples writes would, leaving the buffer as it is:
        a line whose contents have died away keeps its place through silence. */
    void skip (int numSamples) noexcept
    {
        skipIndex (writeIndex, numSamples, size);
        skipIndex (readIndex, numSamples, size);
    }

    /** An index after numSteps of writeRing's "++index, 0 at the size". */
    static void skipIndex (int& index, int numSteps, int ringSize) noexcept
    {
        if (numSteps <= 0 || ringSize <= 0)
            return;

        if (index < 0)
        {
            const auto toZero = juce::jmin (numSteps, -index);
            index += toZero;
            numSteps -= toZero;
        }
        else if (index >= ringSize)
        {
            index = 0;
            --numSteps;
        }

        index = (int) (((juce::int64) index + numSteps) % ringSize);
    }

    /** readAt on a ring given by its parts, for code that keeps the indices in locals. */
    static inline float readRing (const float* ring, int ringSize, int writePos, float d, float input) noexcept
    {
        const auto k = (int) d;
        const auto f = d - (float) k;
        auto i = writePos - k;

        if (i < 0)
            i += ringSize;

        // At k = 0 ring[i] is still the oldest sample of the ring, not the newest:
        // the input being written now is what lies 0 samples back.
        const auto newer = k == 0 ? input : ring[i];
        const auto older = ring[i == 0 ? ringSize - 1 : i - 1];
        return f * older + (1.0f - f) * newer;
    }

    /** write on a ring given by its parts. */
    static inline void writeRing (float* ring, int ringSize, int& writePos, int& readPos, float input) noexcept
    {
        ring[writePos] = input;

        if (++writePos >= ringSize)  writePos = 0;
        if (++readPos >= ringSize)   readPos = 0;
    }

    /** The line's buffer and indices copied into locals, for a loop that calls out or
        writes other floats between its samples and would otherwise send the indices
        through memory each time: readAt and write as on the line, then storeInto it. */
    struct Cursor
    {
        explicit Cursor (InterpolatedDelay& d) noexcept
            : buffer (d.buffer.get()), writeIndex (d.writeIndex), readIndex (d.readIndex), size (d.size) {}

        inline float readAt (float d, float input) const noexcept
        {
            return readRing (buffer, size, writeIndex, d, input);
        }

        inline void write (float input) noexcept
        {
            writeRing (buffer, size, writeIndex, readIndex, input);
        }

        void storeInto (InterpolatedDelay& d) const noexcept
        {
            d.writeIndex = writeIndex;
            d.readIndex = readIndex;
        }

        typedef float Floats __attribute__ ((vector_size (16)));
        typedef std::int32_t Ints __attribute__ ((vector_size (16)));

        static Floats loadFour (const float* p) noexcept     { Floats v; std::memcpy (&v, p, sizeof v); return v; }
        static void storeFour (float* p, Floats v) noexcept  { std::memcpy (p, &v, sizeof v); }

        /** Whether all four lanes of a comparison's mask are set. */
        static bool allFour (Ints mask) noexcept             { return (mask[0] & mask[1] & mask[2] & mask[3]) != 0; }

        /** Whether four writes fit before the ring wraps. */
        bool fitsFour() const noexcept     { return writeIndex + 4 <= size; }

        /** readAt for the next four samples, lane l at d[l] back from writeIndex + l; each
            d at least 4, so that none reads what another of the four writes. */
        inline Floats readFour (Floats d) const noexcept
        {
            const auto k = __builtin_convertvector (d, Ints);
            const auto f = d - __builtin_convertvector (k, Floats);
            auto first = writeIndex - k[0];

            if (first < 0)
                first += size;

            Floats newer, older;

            if (k[0] == k[1] && k[0] == k[2] && k[0] == k[3] && first >= 1 && first + 4 <= size)
            {
                newer = loadFour (buffer + first);
                older = loadFour (buffer + first - 1);
            }
            else
            {
                for (int l = 0; l < 4; ++l)
                {
                    auto i = writeIndex + l - k[l];

                    if (i < 0)
                        i += size;

                    newer[l] = buffer[i];
                    older[l] = buffer[i == 0 ? size - 1 : i - 1];
                }
            }

            return f * older + (1.0f - f) * newer;
        }

        /** Four writes; fitsFour must hold. */
        inline void writeFour (Floats input) noexcept
        {
            storeFour (buffer + writeIndex, input);
            writeIndex += 4;
            readIndex += 4;

            if (writeIndex >= size)  writeIndex -= size;
            if (readIndex >= size)   readIndex -= size;
        }

        float* buffer;
        int writeIndex, readIndex, size;
    };

    double delay = 1.0;
    float gain = 1.0f;
    juce::HeapBlock<float> buffer;
    int readIndex = -1;
    int writeIndex = 0;
    int size = 0;
};
}
