#include "effects/CorvanePlateReverb.h"
#include "effects/StereoTPTFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace
{
    // Delay lengths at 44.1 kHz before halving, in the order of LineIndex.
    constexpr float baseLengths[CorvanePlateReverb::numLines] =
        { 6241, 4641, 6590, 5505, 210, 158, 561, 410, 3931, 2664, 1343, 995 };

    constexpr float baseCoefficients[CorvanePlateReverb::numLines] =
        { 0, 0, 0, 0, 0.9f, 0.9f, 0.625f, 0.625f, 0.5f, 0.5f, 0.7f, 0.75f };

    constexpr int baseTaps[14] = { 394, 4401, 2831, 2954, 2945, 277, 1578, 522, 5368, 1817, 3956, 3124, 496, 179 };

    inline int wrapped (int index, int size) noexcept
    {
        index %= size;
        return index < 0 ? index + size : index;
    }
}

CorvanePlateReverb::CorvanePlateReverb()
{
    outputGain = 0.3f;

    for (int i = 0; i < numLines; ++i)
        coefficients[i] = baseCoefficients[i];

    setSampleRate (44100.0);
}

void CorvanePlateReverb::sizeLine (corvane::InterpolatedDelay& line, int size)
{
    if (line.size == size)
        return;

    line.buffer.calloc ((size_t) size);
    line.size = size;
    line.readIndex = 0;
    line.writeIndex = 0;
}

void CorvanePlateReverb::setSampleRate (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);

    prepareRamps (newSampleRate);

    modulator.setSampleRate (newSampleRate);
    modulator.frequency = modulationRate;
    modulator.updateIncrement();

    preDelay.AudioComponent::setSampleRate (newSampleRate);
    preDelay.setBufferLength (500.0);

    scale = (float) (newSampleRate / 44100.0) * 0.5f;

    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[i];
        line.AudioComponent::setSampleRate (newSampleRate);
        lengths[i] = std::floor (scale * baseLengths[i]);

        // A tank delay of no samples would pass the loop straight through; below about
        // 20 Hz it is held at one sample instead.
        if (i <= T4)
            lengths[i] = juce::jmax (1.0f, lengths[i]);

        if (i == M1 || i == M2)
        {
            sizeLine (line, (int) (lengths[i] + modulationDepth + 30.0f) + 10);
            line.delay = lengths[i] + modulationDepth;
        }
        else
        {
            sizeLine (line, (int) (lengths[i] + 1.0f) + 10);
            line.delay = lengths[i];
        }
    }

    for (int i = 0; i < 14; ++i)
        taps[i] = (int) (scale * (float) baseTaps[i]);

    setPreDelay (preDelayTime);
    reset();
}

void CorvanePlateReverb::reset()
{
    modulator.phase = modulator.startPhase;
    bandwidthState = 0.0f;
    dampingStateA = dampingStateB = 0.0f;
    // The tank's last output and the DC blocker would otherwise feed one more sample of
    // the old sound back into the emptied loop.
    feedbackSample = 0.0f;
    dcState = 0.0f;

    for (auto* line : { &preDelay, &lines[0], &lines[1], &lines[2], &lines[3], &lines[4], &lines[5],
                        &lines[6], &lines[7], &lines[8], &lines[9], &lines[10], &lines[11] })
    {
        line->clear();
        line->setDelay (line->delay);
    }
}

int CorvanePlateReverb::getSilentSamplesToRest() const noexcept
{
    auto samples = preDelay.size;

    for (auto& line : lines)
        samples += line.size;

    return samples;
}

bool CorvanePlateReverb::skipSilence (int numSamples) noexcept
{
    if (decayTime.isRamping() || dryGain.isRamping() || wetGain1.isRamping() || wetGain2.isRamping())
        return false;

    corvane::SineLFO::advanceBy (modulator.phase, modulator.increment, numSamples);
    preDelay.skip (numSamples);

    for (int i = 0; i < numLines; ++i)
    {
        // The modulated allpasses read relative to their write index alone.
        if (i == M1 || i == M2)
            corvane::InterpolatedDelay::skipIndex (lines[i].writeIndex, numSamples, lines[i].size);
        else
            lines[i].skip (numSamples);
    }

    return true;
}

void CorvanePlateReverb::setPreDelay (float milliseconds)
{
    if (! std::isfinite (milliseconds))
        return;

    preDelayTime = milliseconds;
    // The line holds 500 ms: a longer setting is held at its end instead of reading past it.
    const auto longest = (double) juce::jmax (0, preDelay.size - 2);
    preDelay.setDelay (juce::jlimit (0.0, longest, (double) milliseconds * sampleRate / 1000.0));
}

void CorvanePlateReverb::setHighCut (float c)
{
    highCut = c;
    bandwidth = c;
}

void CorvanePlateReverb::setDamping (float c)
{
    dampingA = dampingB = c * c;
}

void CorvanePlateReverb::setModulationDepth (double depth)
{
    modulationDepth = (float) depth;
}

//==============================================================================
namespace
{
    typedef float Floats __attribute__ ((vector_size (16)));
    typedef std::int32_t Ints __attribute__ ((vector_size (16)));
    constexpr int lanes = 4;

    /** The most samples a stretch runs stage by stage; the arrays of a stretch live on the stack. */
    constexpr int maxStretch = 256;

    template <typename F> inline F load (const float* p) noexcept;
    template <> inline float load<float> (const float* p) noexcept     { return *p; }
    template <> inline Floats load<Floats> (const float* p) noexcept   { Floats v; std::memcpy (&v, p, sizeof v); return v; }
    inline void store (float* p, float v) noexcept                     { *p = v; }
    inline void store (float* p, Floats v) noexcept                    { std::memcpy (p, &v, sizeof v); }

    /** juce::jmax (0.0f, v) and juce::jlimit (0.0f, top, v), lane by lane for vectors. */
    inline float positivePart (float v) noexcept                       { return juce::jmax (0.0f, v); }
    inline Floats positivePart (Floats v) noexcept                     { return 0.0f < v ? v : Floats {}; }
    inline float limited (float top, float v) noexcept                 { return juce::jlimit (0.0f, top, v); }

    inline Floats limited (float top, Floats v) noexcept
    {
        const Floats t { top, top, top, top };
        return v < 0.0f ? Floats {} : (t < v ? t : v);
    }

    inline bool allEqual (Ints k) noexcept
    {
        return k[0] == k[1] && k[0] == k[2] && k[0] == k[3];
    }

    /** Runs kernel (float or Floats, j) over [0, n), four samples at a time. */
    template <typename Kernel>
    inline void forEachSample (int n, Kernel&& kernel) noexcept
    {
        int j = 0;

        for (; j + lanes <= n; j += lanes)
            kernel (Floats {}, j);

        for (; j < n; ++j)
            kernel (0.0f, j);
    }

    /** A line's ring as process uses it, held in locals for the block. Each stage runs a
        whole stretch through one line, split where the read or the write index wraps. */
    struct Ring
    {
        explicit Ring (corvane::InterpolatedDelay& line) noexcept
            : buffer (line.buffer.get()), size (line.size), readIndex (line.readIndex), writeIndex (line.writeIndex)
        {
        }

        void storeTo (corvane::InterpolatedDelay& line) const noexcept
        {
            line.readIndex = readIndex;
            line.writeIndex = writeIndex;
        }

        /** How many samples the read index trails the write index. */
        int distance() const noexcept
        {
            const auto k = writeIndex - readIndex;
            return k < 0 ? k + size : k;
        }

        static void moveOn (int& index, int n, int size) noexcept
        {
            index += n;

            if (index >= size)
                index -= size;
        }

        void read (float* out, int n) noexcept
        {
            for (int j = 0; j < n;)
            {
                const auto c = juce::jmin (n - j, size - readIndex);
                std::memcpy (out + j, buffer + readIndex, (size_t) c * sizeof (float));
                moveOn (readIndex, c, size);
                j += c;
            }
        }

        void write (const float* in, int n) noexcept
        {
            for (int j = 0; j < n;)
            {
                const auto c = juce::jmin (n - j, size - writeIndex);
                std::memcpy (buffer + writeIndex, in + j, (size_t) c * sizeof (float));
                moveOn (writeIndex, c, size);
                j += c;
            }
        }

        /** The reads of interpolatedDelay alone, for a stretch that trails the write
            index by at least its length: none of them reaches what the stretch writes. */
        void readInterpolated (float fraction, float gain, float* out, int n) noexcept
        {
            for (int j = 0; j < n; ++j)
            {
                const auto a = buffer[readIndex];
                const auto b = buffer[readIndex == 0 ? size - 1 : readIndex - 1];
                out[j] = ((1.0f - fraction) * a + fraction * b) * gain;
                moveOn (readIndex, 1, size);
            }
        }

        /** InterpolatedDelay::process without its gain, in place on x. */
        void interpolatedDelay (float fraction, float gain, float* x, int n) noexcept
        {
            const auto k = distance();

            if (size - k - 1 >= n)
            {
                // No read reaches a sample that this stretch writes later: write all, then read.
                auto r = readIndex;
                write (x, n);

                for (int j = 0; j < n;)
                {
                    if (r == 0)
                    {
                        x[j] = ((1.0f - fraction) * buffer[0] + fraction * buffer[size - 1]) * gain;
                        r = size > 1 ? 1 : 0;
                        ++j;
                        continue;
                    }

                    const auto c = juce::jmin (n - j, size - r);
                    const auto* newer = buffer + r;

                    forEachSample (c, [&] (auto lane, int s) noexcept
                    {
                        using F = decltype (lane);
                        const auto y = (1.0f - fraction) * load<F> (newer + s) + fraction * load<F> (newer + s - 1);
                        store (x + j + s, y * gain);
                    });

                    moveOn (r, c, size);
                    j += c;
                }

                readIndex = r;
                return;
            }

            for (int j = 0; j < n; ++j)
            {
                const auto a = k == 0 ? x[j] : buffer[readIndex];
                const auto b = buffer[readIndex == 0 ? size - 1 : readIndex - 1];
                const auto y = (1.0f - fraction) * a + fraction * b;
                buffer[writeIndex] = x[j];
                x[j] = y * gain;
                moveOn (readIndex, 1, size);
                moveOn (writeIndex, 1, size);
            }
        }

        float* buffer;
        int size, readIndex, writeIndex;
    };

    /** Where a stage's output goes: an array, or a line's ring from its write index on. */
    struct Output
    {
        float* array;
        Ring* line;

        /** How many of the remaining samples can be written from sample j on without a wrap. */
        int room (int remaining) const noexcept
        {
            return line != nullptr ? juce::jmin (remaining, line->size - line->writeIndex) : remaining;
        }

        float* at (int j) const noexcept     { return line != nullptr ? line->buffer + line->writeIndex : array + j; }

        void moveOn (int n) const noexcept
        {
            if (line != nullptr)
                Ring::moveOn (line->writeIndex, n, line->size);
        }
    };

    /** Allpasses in series, each read at its ring's read index; finish (value, j) makes
        what is written out. Four samples run side by side only where none of them reads
        what another of them writes first: at a distance of 0 or of four and more (reads
        that are ahead of the writes are all done before them). */
    template <int N, typename Finish>
    void allpasses (Ring* const (&rings)[N], const float (&g)[N], const float* in, Output out, int n, Finish&& finish) noexcept
    {
        auto wide = true;

        for (auto* ring : rings)
        {
            const auto k = ring->distance();
            wide = wide && (k == 0 || k >= lanes);
        }

        for (int j = 0; j < n;)
        {
            auto c = out.room (n - j);
            const float* source[N];
            float* target[N];

            for (int q = 0; q < N; ++q)
            {
                const auto& ring = *rings[q];
                c = juce::jmin (c, ring.size - ring.readIndex, ring.size - ring.writeIndex);
                source[q] = ring.buffer + ring.readIndex;
                target[q] = ring.buffer + ring.writeIndex;
            }

            auto* const result = out.at (j);

            auto kernel = [&] (auto lane, int i) noexcept
            {
                using F = decltype (lane);
                auto x = load<F> (in + j + i);

                for (int q = 0; q < N; ++q)
                {
                    const auto v = load<F> (source[q] + i);
                    const auto w = g[q] * v + x;
                    store (target[q] + i, w);
                    x = v - g[q] * w;
                }

                store (result + i, finish (x, j + i));
            };

            int i = 0;

            if (wide)
                for (; i + lanes <= c; i += lanes)
                    kernel (Floats {}, i);

            for (; i < c; ++i)
                kernel (0.0f, i);

            for (auto* ring : rings)
            {
                Ring::moveOn (ring->readIndex, c, ring->size);
                Ring::moveOn (ring->writeIndex, c, ring->size);
            }

            out.moveOn (c);
            j += c;
        }
    }

    /** An allpass read at lengths[j] samples back, as InterpolatedDelay::readAt reads,
        held within the line (it was sized for the depth at the last rate change). No
        length is below shortest. */
    void modulatedAllpass (Ring& ring, const float* lengths, float shortest, float g, const float* in, Output out, int n) noexcept
    {
        auto* const buffer = ring.buffer;
        const auto size = ring.size;
        const auto top = (float) (size - 2);
        const auto wide = (int) limited (top, shortest) >= lanes;

        for (int j = 0; j < n;)
        {
            const auto c = juce::jmin (out.room (n - j), size - ring.writeIndex);
            auto* const result = out.at (j);
            int i = 0;

            if (wide)
            {
                for (; i + lanes <= c; i += lanes)
                {
                    const auto d = limited (top, load<Floats> (lengths + j + i));
                    const auto k = __builtin_convertvector (d, Ints);
                    const auto f = d - __builtin_convertvector (k, Floats);
                    const auto write = ring.writeIndex + i;
                    auto first = write - k[0];

                    if (first < 0)
                        first += size;

                    Floats newer, older;

                    // Mostly the four read one run of samples, which then needs no wrap test per sample.
                    if (allEqual (k) && first >= 1 && first + lanes <= size)
                    {
                        newer = load<Floats> (buffer + first);
                        older = load<Floats> (buffer + first - 1);
                    }
                    else
                    {
                        for (int l = 0; l < lanes; ++l)
                        {
                            auto r = write + l - k[l];

                            if (r < 0)
                                r += size;

                            newer[l] = k[l] == 0 ? 0.0f : buffer[r];
                            older[l] = buffer[r == 0 ? size - 1 : r - 1];
                        }
                    }

                    const auto v = f * older + (1.0f - f) * newer;
                    const auto w = g * v + load<Floats> (in + j + i);
                    store (buffer + write, w);
                    store (result + i, v - g * w);
                }
            }

            for (; i < c; ++i)
            {
                const auto d = limited (top, lengths[j + i]);
                const auto k = (int) d;
                const auto f = d - (float) k;
                const auto write = ring.writeIndex + i;
                auto r = write - k;

                if (r < 0)
                    r += size;

                const auto newer = k == 0 ? 0.0f : buffer[r];
                const auto older = buffer[r == 0 ? size - 1 : r - 1];
                const auto v = f * older + (1.0f - f) * newer;
                const auto w = g * v + in[j + i];
                buffer[write] = w;
                result[i] = v - g * w;
            }

            Ring::moveOn (ring.writeIndex, c, size);
            Ring::moveOn (ring.readIndex, c, size);
            out.moveOn (c);
            j += c;
        }
    }

    /** The input filter of the plain plate: none. */
    struct Unfiltered
    {
        float left (float x) const noexcept      { return x; }
        float right (float x) const noexcept     { return x; }
    };

    /** Fills out with the ramp's next n values. */
    void rampInto (corvane::LinearRamp& ramp, float* out, int n) noexcept
    {
        if (! ramp.isRamping())
        {
            std::fill (out, out + n, ramp.target);
            return;
        }

        for (int j = 0; j < n; ++j)
            out[j] = ramp.getNextValue();
    }
}

void CorvanePlateReverb::process (float* left, float* right, int numSamples)
{
    Unfiltered none;
    run (left, right, numSamples, none);
}

void CorvanePlateReverb::processFiltered (float* left, float* right, int numSamples, StereoTPTFilter& filter) noexcept
{
    filter.run ([&] (auto& stepper) { run (left, right, numSamples, stepper); });
}

template <typename InputFilter>
void CorvanePlateReverb::run (float* left, float* right, int numSamples, InputFilter& inputFilter) noexcept
{
    constexpr auto filtered = ! std::is_same_v<InputFilter, Unfiltered>;
    // In a local, so that the samples written do not send its states through memory.
    [[maybe_unused]] auto filter = inputFilter;
    // Everything the loop reads or changes lives in locals for the block: the lines hold
    // floats, so a write to one would otherwise force every float member to be read again.
    Ring a1 (lines[A1]), a2 (lines[A2]), a3 (lines[A3]), a4 (lines[A4]);
    Ring t1 (lines[T1]), t2 (lines[T2]), t3 (lines[T3]), t4 (lines[T4]);
    Ring d1 (lines[D1]), d2 (lines[D2]), m1 (lines[M1]), m2 (lines[M2]);
    Ring pre (preDelay);

    Ring* const inputDiffusers[] = { &a1, &a2, &a3, &a4 };
    const float inputCoefficients[] = { coefficients[A1], coefficients[A2], coefficients[A3], coefficients[A4] };
    Ring* const tankD1[] = { &d1 };
    Ring* const tankD2[] = { &d2 };
    const float coefficientD1[] = { coefficients[D1] }, coefficientD2[] = { coefficients[D2] };
    const auto cM1 = coefficients[M1], cM2 = coefficients[M2];
    const auto lengthM1 = lengths[M1], lengthM2 = lengths[M2];
    const auto depth = modulationDepth, gain = outputGain;
    const auto bw = bandwidth, dampA = dampingA, dampB = dampingB, dc = dcCoefficient;
    const auto preDelayOn = preDelay.delay > 0.0;
    const auto usePreDelay = preDelayOn && preDelay.size > 0;
    const auto preDelayFraction = (float) (preDelay.delay - std::trunc (preDelay.delay));
    const auto preDelayGain = preDelay.gain;
    const auto increment = modulator.increment, twoPi = modulator.twoPi, halfTurn = modulator.halfTurn;

    // The lines the taps read, in the order of taps.
    Ring* const tapLines[14] = { &t1, &t1, &d1, &t2, &t3, &d2, &t4, &t3, &t3, &d2, &t4, &t1, &d1, &t2 };

    // A stretch runs each stage over all its samples before the next stage. That holds the
    // sound only while no tank delay reads what the same stretch writes into it, and no tap
    // reads what a later sample of the stretch overwrites.
    auto longest = maxStretch;

    for (auto* line : { &t1, &t2, &t3, &t4 })
        longest = juce::jmin (longest, line->distance());

    for (int k = 0; k < 14; ++k)
        longest = juce::jmin (longest, taps[k] == 0 ? 1 : tapLines[k]->size + 1 - taps[k]);

    longest = juce::jmax (1, longest);

    auto phase = modulator.phase;
    auto feedback = feedbackSample, bandwidthLevel = bandwidthState;
    auto levelA = dampingStateA, levelB = dampingStateB, dcLevel = dcState;

    alignas (16) float input[maxStretch], diffused[maxStretch], fromT1[maxStretch], fromT2[maxStretch],
                       fromT3[maxStretch], fromT4[maxStretch + 1], intoA[maxStretch], intoB[maxStretch],
                       lengthsM1[maxStretch], lengthsM2[maxStretch], tank[maxStretch], decay[maxStretch],
                       dry[maxStretch], wet1[maxStretch], wet2[maxStretch];

    for (int start = 0; start < numSamples;)
    {
        auto n = juce::jmin (longest, numSamples - start);
        int tap[14];

        // The taps read straight from the lines, so the stretch ends where one wraps.
        for (int k = 0; k < 14; ++k)
        {
            auto& line = *tapLines[k];
            tap[k] = wrapped (line.writeIndex + 1 - taps[k], line.size);
            n = juce::jmin (n, line.size - tap[k]);
        }

        auto* const l = left + start;
        auto* const r = right + start;

        // The input filter runs inside the recursions below unless the pre-delay reads, in
        // this stretch, what the stretch itself writes; then it runs over the stretch first.
        [[maybe_unused]] auto fuse = false;

        if constexpr (filtered)
        {
            fuse = ! usePreDelay || pre.distance() >= n;

            if (! fuse)
            {
                for (int j = 0; j < n; ++j)
                {
                    l[j] = filter.left (l[j]);
                    r[j] = filter.right (r[j]);
                }
            }
        }

        if (fuse)
        {
            // The pre-delay's reads go first (into diffused, read again just before each
            // sample of it is written); its writes follow the recursions.
            if (usePreDelay)
                pre.readInterpolated (preDelayFraction, preDelayGain, diffused, n);
        }
        else
        {
            forEachSample (n, [&] (auto lane, int j) noexcept
            {
                using F = decltype (lane);
                store (input + j, (load<F> (l + j) + load<F> (r + j)) * 0.4f);
            });

            if (usePreDelay)
                pre.interpolatedDelay (preDelayFraction, preDelayGain, input, n);
            else if (preDelayOn)
                std::fill (input, input + n, 0.0f);
        }

        // Every tank delay is read for the whole stretch before anything is written into it.
        t1.read (fromT1, n);
        t2.read (fromT2, n);
        t3.read (fromT3, n);
        fromT4[0] = feedback;
        t4.read (fromT4 + 1, n);
        feedback = fromT4[n];

        rampInto (decayTime, decay, n);
        rampInto (dryGain, dry, n);
        rampInto (wetGain1, wet1, n);
        rampInto (wetGain2, wet2, n);

        // The recursions of the stretch, side by side: their inputs are all known by now.
        const auto recurse = [&] (int j, float x, auto withSine) noexcept
        {
            bandwidthLevel = bw * bandwidthLevel + (1.0f - bw) * x;
            diffused[j] = bandwidthLevel;

            levelA = dampA * levelA + (1.0f - dampA) * fromT1[j];
            dcLevel = (1.0f - dc) * levelA + dc * dcLevel;
            intoA[j] = levelA - dcLevel;

            levelB = dampB * levelB + (1.0f - dampB) * fromT3[j];
            intoB[j] = levelB;

            const auto p = corvane::SineLFO::advance (phase, increment);

            if constexpr (decltype (withSine)::value)
            {
                const auto m = positivePart (corvane::SineLFO::sine (p * twoPi - halfTurn) * depth);
                lengthsM1[j] = lengthM1 + m;
                lengthsM2[j] = lengthM2 + m;
            }
            else
            {
                lengthsM1[j] = p;
            }
        };

        // With the input filter, and with it the input, the pre-delay's write and the
        // plate's recursions for one sample after the other; the sines of the phases too,
        // in the shadow of the filter's chain.
        const auto filterAndRecurse = [&] (auto delayed) noexcept
        {
            for (int j = 0; j < n; ++j)
            {
                const auto fl = filter.left (l[j]);
                const auto fr = filter.right (r[j]);
                l[j] = fl;
                r[j] = fr;
                const auto x = (fl + fr) * 0.4f;

                if constexpr (decltype (delayed)::value)
                {
                    input[j] = x;
                    recurse (j, diffused[j], std::true_type());
                }
                else
                {
                    recurse (j, preDelayOn ? 0.0f : x, std::true_type());
                }
            }
        };

        if constexpr (filtered)
        {
            if (fuse && usePreDelay)
            {
                filterAndRecurse (std::true_type());
                pre.write (input, n);
            }
            else if (fuse)
            {
                filterAndRecurse (std::false_type());
            }
        }

        if (! fuse)
            for (int j = 0; j < n; ++j)
                recurse (j, input[j], std::false_type());

        // Only the positive half of the sine moves the lines.
        if (! fuse)
        {
            forEachSample (n, [&] (auto lane, int j) noexcept
            {
                using F = decltype (lane);
                const auto sine = corvane::SineLFO::sine (load<F> (lengthsM1 + j) * twoPi - halfTurn);
                const auto m = positivePart (sine * depth);
                store (lengthsM1 + j, lengthM1 + m);
                store (lengthsM2 + j, lengthM2 + m);
            });
        }

        // The input diffusion, then into the tank: one loop through both halves of the
        // figure eight, fed back from T4.
        allpasses (inputDiffusers, inputCoefficients, diffused, { tank, nullptr }, n, [&] (auto x, int j) noexcept
        {
            using F = decltype (x);
            return load<F> (decay + j) * load<F> (fromT4 + j) + x;
        });

        const auto same = [] (auto x, int) noexcept { return x; };
        modulatedAllpass (m1, lengthsM1, lengthM1, cM1, tank, { nullptr, &t1 }, n);
        allpasses (tankD1, coefficientD1, intoA, { nullptr, &t2 }, n, same);
        modulatedAllpass (m2, lengthsM2, lengthM2, cM2, fromT2, { nullptr, &t3 }, n);
        allpasses (tankD2, coefficientD2, intoB, { nullptr, &t4 }, n, same);

        const auto* const tA0 = t1.buffer + tap[0];   const auto* const tA1 = t1.buffer + tap[1];
        const auto* const tA2 = d1.buffer + tap[2];   const auto* const tA3 = t2.buffer + tap[3];
        const auto* const tA4 = t3.buffer + tap[4];   const auto* const tA5 = d2.buffer + tap[5];
        const auto* const tA6 = t4.buffer + tap[6];   const auto* const tB0 = t3.buffer + tap[7];
        const auto* const tB1 = t3.buffer + tap[8];   const auto* const tB2 = d2.buffer + tap[9];
        const auto* const tB3 = t4.buffer + tap[10];  const auto* const tB4 = t1.buffer + tap[11];
        const auto* const tB5 = d1.buffer + tap[12];  const auto* const tB6 = t2.buffer + tap[13];

        forEachSample (n, [&] (auto lane, int j) noexcept
        {
            using F = decltype (lane);
            const auto outA = (load<F> (tA0 + j) + load<F> (tA1 + j) - load<F> (tA2 + j) + load<F> (tA3 + j)
                               - load<F> (tA4 + j) - load<F> (tA5 + j) - load<F> (tA6 + j)) * gain;
            const auto outB = (load<F> (tB0 + j) + load<F> (tB1 + j) - load<F> (tB2 + j) + load<F> (tB3 + j)
                               - load<F> (tB4 + j) - load<F> (tB5 + j) - load<F> (tB6 + j)) * gain;
            const auto dryGainNow = load<F> (dry + j), wet1Now = load<F> (wet1 + j), wet2Now = load<F> (wet2 + j);
            const auto inL = load<F> (l + j), inR = load<F> (r + j);
            store (l + j, inL * dryGainNow + outA * wet1Now + outB * wet2Now);
            store (r + j, inR * dryGainNow + outB * wet1Now + outA * wet2Now);
        });

        start += n;
    }

    a1.storeTo (lines[A1]);  a2.storeTo (lines[A2]);  a3.storeTo (lines[A3]);  a4.storeTo (lines[A4]);
    t1.storeTo (lines[T1]);  t2.storeTo (lines[T2]);  t3.storeTo (lines[T3]);  t4.storeTo (lines[T4]);
    d1.storeTo (lines[D1]);  d2.storeTo (lines[D2]);  m1.storeTo (lines[M1]);  m2.storeTo (lines[M2]);
    pre.storeTo (preDelay);

    if constexpr (filtered)
        inputFilter = filter;

    modulator.phase = phase;
    feedbackSample = feedback;
    bandwidthState = bandwidthLevel;
    dampingStateA = levelA;
    dampingStateB = levelB;
    dcState = dcLevel;
}
