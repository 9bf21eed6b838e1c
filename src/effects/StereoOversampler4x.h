#pragma once

#include <juce_dsp/juce_dsp.h>
#include <cstdint>
#include <vector>

#if defined (__GNUC__)
 #define CORVANE_OVERSAMPLER_LANES 1
 // For the steps of a fused loop, which the compiler would otherwise leave as calls.
 #define CORVANE_OVERSAMPLER_INLINE __attribute__ ((always_inline))
#else
 #define CORVANE_OVERSAMPLER_LANES 0
#endif

/** Four-times oversampling of a stereo pair in two half-band stages, each a pair of
    cascaded first-order allpass paths (polyphase IIR). It computes what
    juce::dsp::Oversampling<float> computes for two channels, two stages,
    filterHalfBandPolyphaseIIR, not maximum quality and no integer latency: the same
    filter design, the same arithmetic in the same order, sample for sample, and the
    same flushing of tiny filter states at the end of each block. It is faster because
    the filter states stay in registers for a whole block and both channels share one
    pass, and because a channel that is silent and settled is not filtered at all.
    process runs all four filters and a shaper in one pass, so that the shaper's
    arithmetic fills the time the filters' recursions spend waiting on each other.

    Threads: construction allocates; up, down and reset run on the audio thread.
*/
class StereoOversampler4x
{
public:
    static constexpr int factor = 4;

    explicit StereoOversampler4x (int maximumBlockSize)
        : maximumBlockSize (maximumBlockSize)
    {
        for (int n = 0; n < numStages; ++n)
        {
            auto& stage = stages[n];
            // The transition widths and stopband levels of the non-maximum-quality design.
            const auto widthUp = 0.12f * (n == 0 ? 0.5f : 1.0f);
            const auto widthDown = 0.15f * (n == 0 ? 0.5f : 1.0f);
            stage.up.design (widthUp, -70.0f + 8.0f * (float) n);
            stage.down.design (widthDown, -60.0f + 8.0f * (float) n);

            for (auto& b : stage.buffer)
                b.assign ((size_t) maximumBlockSize * (size_t) (2 << n), 0.0f);
        }
    }

    /** Clears the filter states and the oversampled buffers. */
    void reset() noexcept
    {
        for (auto& stage : stages)
        {
            stage.up.clear();
            stage.down.clear();

            for (auto& b : stage.buffer)
                std::fill (b.begin(), b.end(), 0.0f);
        }
    }

    /** Upsamples numSamples (at most the maximum block size) of each channel; the
        result, 4 × numSamples long, is at getUpsampled. */
    void up (const float* left, const float* right, int numSamples) noexcept
    {
        jassert (numSamples <= maximumBlockSize);

       #if CORVANE_OVERSAMPLER_LANES
        // Both stages in one pass: the second stage's recursions then run alongside the
        // first's instead of after them.
        using First = Filter::Cascade<3, true>;
        using Second = Filter::Cascade<2, false>;
        auto& a = stages[0].up;
        auto& b = stages[1].up;

        if (First::fits (a) && Second::fits (b) && a.isActive (0, left, numSamples) && a.isActive (1, right, numSamples))
        {
            First first (a);
            Second second (b);
            auto* midL = stages[0].buffer[0].data();
            auto* midR = stages[0].buffer[1].data();
            auto* outL = stages[1].buffer[0].data();
            auto* outR = stages[1].buffer[1].data();

            for (int i = 0; i < numSamples; ++i)
            {
                const auto y = first (Filter::F4 { left[i], right[i], left[i], right[i] });
                const auto even = second (Filter::F4 { y[0], y[1], y[0], y[1] });
                const auto odd = second (Filter::F4 { y[2], y[3], y[2], y[3] });
                midL[2 * i] = y[0];      midR[2 * i] = y[1];
                midL[2 * i + 1] = y[2];  midR[2 * i + 1] = y[3];
                outL[4 * i] = even[0];      outR[4 * i] = even[1];
                outL[4 * i + 1] = even[2];  outR[4 * i + 1] = even[3];
                outL[4 * i + 2] = odd[0];   outR[4 * i + 2] = odd[1];
                outL[4 * i + 3] = odd[2];   outR[4 * i + 3] = odd[3];
            }

            first.storeTo (a);
            second.storeTo (b);
            a.snap();
            b.snap();
            return;
        }
       #endif

        stages[0].up.process (true, left, right, stages[0].buffer[0].data(), stages[0].buffer[1].data(), numSamples);
        stages[1].up.process (true, stages[0].buffer[0].data(), stages[0].buffer[1].data(),
                              stages[1].buffer[0].data(), stages[1].buffer[1].data(), numSamples * 2);
    }

    float* getUpsampled (int channel) noexcept              { return stages[1].buffer[(size_t) channel].data(); }

    /** Downsamples the upsampled buffers into numSamples of each channel. */
    void down (float* left, float* right, int numSamples) noexcept
    {
        jassert (numSamples <= maximumBlockSize);

       #if CORVANE_OVERSAMPLER_LANES
        using First = Filter::Cascade<2, true>;
        using Second = Filter::Cascade<2, false>;
        auto& a = stages[1].down;
        auto& b = stages[0].down;
        const auto* inL = stages[1].buffer[0].data();
        const auto* inR = stages[1].buffer[1].data();

        if (First::fits (a) && Second::fits (b) && a.isActive (0, inL, numSamples * 4) && a.isActive (1, inR, numSamples * 4))
        {
            First first (a);
            Second second (b);
            auto aL = a.delay[0], aR = a.delay[1], bL = b.delay[0], bR = b.delay[1];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto y0 = first (Filter::F4 { inL[4 * i], inR[4 * i], inL[4 * i + 1], inR[4 * i + 1] });
                const auto m0L = (aL + y0[0]) * 0.5f, m0R = (aR + y0[1]) * 0.5f;
                aL = y0[2];
                aR = y0[3];
                const auto y1 = first (Filter::F4 { inL[4 * i + 2], inR[4 * i + 2], inL[4 * i + 3], inR[4 * i + 3] });
                const auto m1L = (aL + y1[0]) * 0.5f, m1R = (aR + y1[1]) * 0.5f;
                aL = y1[2];
                aR = y1[3];
                const auto z = second (Filter::F4 { m0L, m0R, m1L, m1R });
                left[i] = (bL + z[0]) * 0.5f;
                right[i] = (bR + z[1]) * 0.5f;
                bL = z[2];
                bR = z[3];
            }

            a.delay[0] = aL;  a.delay[1] = aR;
            b.delay[0] = bL;  b.delay[1] = bR;
            first.storeTo (a);
            second.storeTo (b);
            a.snap();
            b.snap();
            return;
        }
       #endif

        stages[1].down.process (false, stages[1].buffer[0].data(), stages[1].buffer[1].data(),
                                stages[0].buffer[0].data(), stages[0].buffer[1].data(), numSamples * 2);
        stages[0].down.process (false, stages[0].buffer[0].data(), stages[0].buffer[1].data(), left, right, numSamples);
    }

   #if CORVANE_OVERSAMPLER_LANES
    typedef float Lanes __attribute__ ((vector_size (16)));

    /** Upsamples, shapes and downsamples numSamples of each channel in place, with the
        result up, shaping in the upsampled buffers and down would give. For each input
        sample i, shape (i, first, second) gets the four upsampled samples of each channel
        as first = { L0, R0, L1, R1 } and second = { L2, R2, L3, R3 } and changes them in
        place; it must turn zeros into zeros. The upsampled buffers are not written. A
        shaper declared CORVANE_OVERSAMPLER_INLINE is sure to be merged into the loop; the
        loop itself is merged into its caller, so that a caller built for more registers
        (WideRegisters.h) gets them for it. */
    template <typename Shaper>
    CORVANE_OVERSAMPLER_INLINE void process (float* left, float* right, int numSamples, Shaper&& shape) noexcept
    {
        process (left, right, numSamples, [] (int, const Lanes&, const Lanes&) CORVANE_OVERSAMPLER_INLINE {}, shape);
    }

    /** As process above, with look (i, first, second) called on each upsampled sample
        in order of i, after shape (i − 1) and before shape (i): a shaper can work out from
        the signal what it needs for sample i (an envelope, say) well ahead of shaping it,
        and hold it for that one sample. */
    template <typename Looker, typename Shaper>
    CORVANE_OVERSAMPLER_INLINE void process (float* left, float* right, int numSamples, Looker&& look, Shaper&& shape) noexcept
    {
        jassert (numSamples <= maximumBlockSize);
        using Up1 = Filter::Cascade<3, true>;
        using Up2 = Filter::Cascade<2, false>;
        using Down1 = Filter::Cascade<2, true>;
        using Down2 = Filter::Cascade<2, false>;
        auto& upA = stages[0].up;
        auto& upB = stages[1].up;
        auto& downA = stages[1].down;
        auto& downB = stages[0].down;

        if (! (Up1::fits (upA) && Up2::fits (upB) && Down1::fits (downA) && Down2::fits (downB)))
            return processInSteps (left, right, numSamples, look, shape);

        // Silence through settled filters stays silence, and the shaper turns it into
        // silence: only what the look and the shaper keep of their own moves on.
        if (! (upA.isActive (0, left, numSamples) || upA.isActive (1, right, numSamples)
                || ! upB.isSettled (0) || ! upB.isSettled (1) || ! downA.isSettled (0) || ! downA.isSettled (1)
                || ! downB.isSettled (0) || ! downB.isSettled (1)))
        {
            for (int i = 0; i < numSamples; ++i)
            {
                Lanes first {}, second {};
                look (i, first, second);
                shape (i, first, second);
            }

            std::fill (left, left + numSamples, 0.0f);
            std::fill (right, right + numSamples, 0.0f);
            return;
        }

        Up1 up1 (upA);
        Up2 up2 (upB);
        Down1 down1 (downA);
        Down2 down2 (downB);
        Lanes held1 { 0.0f, 0.0f, downA.delay[0], downA.delay[1] };
        Lanes held2 { 0.0f, 0.0f, downB.delay[0], downB.delay[1] };

        auto upStep = [&] (int i, Lanes& first, Lanes& second) CORVANE_OVERSAMPLER_INLINE
        {
            const auto y = up1 (Lanes { left[i], right[i], left[i], right[i] });
            first = up2 (__builtin_shufflevector (y, y, 0, 1, 0, 1));
            second = up2 (__builtin_shufflevector (y, y, 2, 3, 2, 3));
        };

        auto downStep = [&] (int i, Lanes first, Lanes second) CORVANE_OVERSAMPLER_INLINE
        {
            // The delayed path's previous output plus the direct path's, for both halves at once.
            const auto p = down1 (first);
            const auto q = down1 (second);
            const auto m = (__builtin_shufflevector (held1, p, 2, 3, 6, 7) + __builtin_shufflevector (p, q, 0, 1, 4, 5)) * 0.5f;
            held1 = q;

            const auto z = down2 (m);
            const auto out = (__builtin_shufflevector (held2, held2, 2, 3, 2, 3) + z) * 0.5f;
            held2 = z;
            left[i] = out[0];
            right[i] = out[1];
        };

        // Each pass upsamples and looks at sample i, shapes sample i − 1 and downsamples
        // sample i − 3: independent pieces of work, where one sample's would wait on each
        // other. A shaped sample waits a pass before it is downsampled, so that the shaper's
        // long chain of arithmetic has finished by the time the downsampling filters need it.
        Lanes upFirst, upSecond, shapedFirst, shapedSecond, heldFirst, heldSecond;

        if (numSamples >= 3)
        {
            upStep (0, heldFirst, heldSecond);
            look (0, heldFirst, heldSecond);
            shape (0, heldFirst, heldSecond);
            upStep (1, shapedFirst, shapedSecond);
            look (1, shapedFirst, shapedSecond);
            shape (1, shapedFirst, shapedSecond);
            upStep (2, upFirst, upSecond);
            look (2, upFirst, upSecond);

            for (int i = 3; i < numSamples; ++i)
            {
                Lanes nextFirst, nextSecond;
                upStep (i, nextFirst, nextSecond);
                shape (i - 1, upFirst, upSecond);
                downStep (i - 3, heldFirst, heldSecond);
                look (i, nextFirst, nextSecond);
                heldFirst = shapedFirst;
                heldSecond = shapedSecond;
                shapedFirst = upFirst;
                shapedSecond = upSecond;
                upFirst = nextFirst;
                upSecond = nextSecond;
            }

            shape (numSamples - 1, upFirst, upSecond);
            downStep (numSamples - 3, heldFirst, heldSecond);
            downStep (numSamples - 2, shapedFirst, shapedSecond);
            downStep (numSamples - 1, upFirst, upSecond);
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
            {
                upStep (i, upFirst, upSecond);
                look (i, upFirst, upSecond);
                shape (i, upFirst, upSecond);
                downStep (i, upFirst, upSecond);
            }
        }

        downA.delay[0] = held1[2];  downA.delay[1] = held1[3];
        downB.delay[0] = held2[2];  downB.delay[1] = held2[3];
        up1.storeTo (upA);
        up2.storeTo (upB);
        down1.storeTo (downA);
        down2.storeTo (downB);
        upA.snap();
        upB.snap();
        downA.snap();
        downB.snap();
    }

private:
    template <typename Looker, typename Shaper>
    void processInSteps (float* left, float* right, int numSamples, Looker& look, Shaper& shape) noexcept
    {
        up (left, right, numSamples);
        auto* l = getUpsampled (0);
        auto* r = getUpsampled (1);

        for (int i = 0; i < numSamples; ++i)
        {
            auto first = Lanes { l[4 * i], r[4 * i], l[4 * i + 1], r[4 * i + 1] };
            auto second = Lanes { l[4 * i + 2], r[4 * i + 2], l[4 * i + 3], r[4 * i + 3] };
            look (i, first, second);
            shape (i, first, second);
            l[4 * i] = first[0];   r[4 * i] = first[1];   l[4 * i + 1] = first[2];   r[4 * i + 1] = first[3];
            l[4 * i + 2] = second[0];  r[4 * i + 2] = second[1];  l[4 * i + 3] = second[2];  r[4 * i + 3] = second[3];
        }

        down (left, right, numSamples);
    }

   #endif

private:
    static constexpr int numStages = 2;
    static constexpr int maxAllpasses = 16;

    /** One direction of one stage: a direct path of allpasses and a delayed one. */
    struct Filter
    {
        float coefficients[maxAllpasses] = {};
        int numDirect = 0, numDelayed = 0;
        float state[2][maxAllpasses] = {};
        float delay[2] = {};    // downsampling: the delayed path's last output

        void design (float transitionWidth, float stopbandDb)
        {
            auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
            int count = 0;

            // The first section of the delayed path is the delay itself.
            for (int i = 0; i < structure.directPath.size() && count < maxAllpasses; ++i)
                coefficients[count++] = structure.directPath.getObjectPointer (i)->coefficients[0];

            for (int i = 1; i < structure.delayedPath.size() && count < maxAllpasses; ++i)
                coefficients[count++] = structure.delayedPath.getObjectPointer (i)->coefficients[0];

            // The paths split the sections as the polyphase structure does: the direct
            // path takes the extra one.
            numDelayed = count / 2;
            numDirect = count - numDelayed;
        }

        void clear() noexcept
        {
            for (auto& s : state)
                std::fill (std::begin (s), std::end (s), 0.0f);

            delay[0] = delay[1] = 0.0f;
        }

        /** A channel whose input is all zeros and whose filter holds nothing produces
            zeros and keeps holding nothing. */
        bool isSettled (int channel) const noexcept
        {
            for (int k = 0; k < numDirect + numDelayed; ++k)
                if (state[channel][k] != 0.0f)
                    return false;

            return delay[channel] == 0.0f;
        }

        /** Tiny states are flushed once per block, so that denormals never build up. */
        void snap() noexcept
        {
            for (auto& st : state)
                for (int k = 0; k < numDirect + numDelayed; ++k)
                    juce::dsp::util::snapToZero (st[k]);
        }

        /** Whether a channel must be filtered: it has input or something left to ring out. */
        bool isActive (int channel, const float* input, int count) const noexcept
        {
            return ! (isSettled (channel) && isSilent (input, count));
        }

        /** n is the count at the lower rate: n in, 2n out when upsampling; 2n in, n out when
            downsampling. */
        void process (bool upsampling, const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
        {
            const float* in[] = { inL, inR };
            float* out[] = { outL, outR };
            bool active[2];

            for (int ch = 0; ch < 2; ++ch)
            {
                active[ch] = ! (isSettled (ch) && isSilent (in[ch], upsampling ? n : n * 2));

                if (! active[ch])
                    std::fill (out[ch], out[ch] + (upsampling ? n * 2 : n), 0.0f);
            }

            if (active[0] && active[1])
                run (upsampling, inL, inR, outL, outR, n, 2);
            else if (active[0])
                run (upsampling, inL, nullptr, outL, nullptr, n, 1);
            else if (active[1])
                run (upsampling, inR, nullptr, outR, nullptr, n, 1, 1);

            snap();
        }

        static bool isSilent (const float* x, int n) noexcept
        {
            for (int i = 0; i < n; ++i)
                if (x[i] != 0.0f)
                    return false;

            return true;
        }

    private:
        void run (bool upsampling, const float* a, const float* b, float* outA, float* outB,
                  int n, int numChannels, int firstChannel = 0) noexcept
        {
           #if CORVANE_OVERSAMPLER_LANES
            if (numChannels == 2)
            {
                if (numDirect == 3 && numDelayed == 2)  return runLanes<3, true> (upsampling, a, b, outA, outB, n);
                if (numDirect == 3 && numDelayed == 3)  return runLanes<3, false> (upsampling, a, b, outA, outB, n);
                if (numDirect == 2 && numDelayed == 2)  return runLanes<2, false> (upsampling, a, b, outA, outB, n);
                if (numDirect == 2 && numDelayed == 1)  return runLanes<2, true> (upsampling, a, b, outA, outB, n);
            }
           #endif

            if (numDirect == 3 && numDelayed == 2)  return dispatch<3, 2> (upsampling, a, b, outA, outB, n, numChannels, firstChannel);
            if (numDirect == 2 && numDelayed == 2)  return dispatch<2, 2> (upsampling, a, b, outA, outB, n, numChannels, firstChannel);
            if (numDirect == 2 && numDelayed == 1)  return dispatch<2, 1> (upsampling, a, b, outA, outB, n, numChannels, firstChannel);
            return dispatch<0, 0> (upsampling, a, b, outA, outB, n, numChannels, firstChannel);
        }

        template <int direct, int delayed>
        void dispatch (bool upsampling, const float* a, const float* b, float* outA, float* outB,
                       int n, int numChannels, int firstChannel) noexcept
        {
            if (numChannels == 2)
                upsampling ? runUp<direct, delayed, 2> (a, b, outA, outB, n, 0)
                           : runDown<direct, delayed, 2> (a, b, outA, outB, n, 0);
            else
                upsampling ? runUp<direct, delayed, 1> (a, b, outA, outB, n, firstChannel)
                           : runDown<direct, delayed, 1> (a, b, outA, outB, n, firstChannel);
        }

    public:
       #if CORVANE_OVERSAMPLER_LANES
        typedef float F4 __attribute__ ((vector_size (16)));
        typedef std::int32_t I4 __attribute__ ((vector_size (16)));

        /** Both channels and both paths of this filter at once, in the lanes left direct,
            right direct, left delayed, right delayed, each lane doing exactly what the
            scalar sections do. The delayed path has `sections` sections too, or one fewer
            when lastOnlyDirect: then the delayed lanes skip the last one. The state is held
            in the cascade (in registers) until it is stored back. */
        template <int sections, bool lastOnlyDirect>
        struct Cascade
        {
            explicit Cascade (const Filter& f) noexcept
            {
                for (int k = 0; k < sections; ++k)
                {
                    const auto delayed = sections + k;
                    const auto hasDelayed = ! (lastOnlyDirect && k == sections - 1);
                    // Where the delayed path has no section, α = 1 and s = 0 pass x through
                    // unchanged (out = x + 0, s' = x − x = 0) without a select.
                    alpha[k] = F4 { f.coefficients[k], f.coefficients[k],
                                    hasDelayed ? f.coefficients[delayed] : 1.0f, hasDelayed ? f.coefficients[delayed] : 1.0f };
                    s[k] = F4 { f.state[0][k], f.state[1][k],
                                hasDelayed ? f.state[0][delayed] : 0.0f, hasDelayed ? f.state[1][delayed] : 0.0f };
                }
            }

            static bool fits (const Filter& f) noexcept
            {
                return f.numDirect == sections && f.numDelayed == (lastOnlyDirect ? sections - 1 : sections);
            }

            inline F4 operator() (F4 x) noexcept
            {
                for (int k = 0; k < sections; ++k)
                {
                    const auto output = alpha[k] * x + s[k];
                    s[k] = x - alpha[k] * output;
                    x = output;
                }

                return x;
            }

            void storeTo (Filter& f) const noexcept
            {
                for (int k = 0; k < sections; ++k)
                {
                    const auto delayed = sections + k;
                    f.state[0][k] = s[k][0];
                    f.state[1][k] = s[k][1];

                    if (! (lastOnlyDirect && k == sections - 1))
                    {
                        f.state[0][delayed] = s[k][2];
                        f.state[1][delayed] = s[k][3];
                    }
                }
            }

            F4 alpha[sections], s[sections];
        };

        template <int sections, bool lastOnlyDirect>
        void runLanes (bool upsampling, const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
        {
            Cascade<sections, lastOnlyDirect> cascade (*this);

            if (upsampling)
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto y = cascade (F4 { inL[i], inR[i], inL[i], inR[i] });
                    outL[i << 1] = y[0];
                    outR[i << 1] = y[1];
                    outL[(i << 1) + 1] = y[2];
                    outR[(i << 1) + 1] = y[3];
                }
            }
            else
            {
                auto dL = delay[0], dR = delay[1];

                for (int i = 0; i < n; ++i)
                {
                    const auto y = cascade (F4 { inL[i << 1], inR[i << 1], inL[(i << 1) + 1], inR[(i << 1) + 1] });
                    outL[i] = (dL + y[0]) * 0.5f;
                    outR[i] = (dR + y[1]) * 0.5f;
                    dL = y[2];
                    dR = y[3];
                }

                delay[0] = dL;
                delay[1] = dR;
            }

            cascade.storeTo (*this);
        }
       #endif

    private:
        /** One allpass section: out = α·in + s, s ← in − α·out. */
        static inline float allpass (float alpha, float input, float& s) noexcept
        {
            const auto output = alpha * input + s;
            s = input - alpha * output;
            return output;
        }

        // With direct == 0 the section counts are taken at run time (any design).
        template <int direct, int delayed, int channels>
        void runUp (const float* a, const float* b, float* outA, float* outB, int n, int firstChannel) noexcept
        {
            const auto nDirect = direct > 0 ? direct : numDirect;
            const auto nTotal = direct > 0 ? direct + delayed : numDirect + numDelayed;
            float c[maxAllpasses], s[channels][maxAllpasses];
            std::copy (coefficients, coefficients + nTotal, c);

            for (int ch = 0; ch < channels; ++ch)
                std::copy (state[firstChannel + ch], state[firstChannel + ch] + nTotal, s[ch]);

            const float* in[] = { a, b };
            float* out[] = { outA, outB };

            for (int i = 0; i < n; ++i)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    auto x = in[ch][i];

                    for (int k = 0; k < nDirect; ++k)
                        x = allpass (c[k], x, s[ch][k]);

                    out[ch][i << 1] = x;
                    x = in[ch][i];

                    for (int k = nDirect; k < nTotal; ++k)
                        x = allpass (c[k], x, s[ch][k]);

                    out[ch][(i << 1) + 1] = x;
                }
            }

            for (int ch = 0; ch < channels; ++ch)
                std::copy (s[ch], s[ch] + nTotal, state[firstChannel + ch]);
        }

        template <int direct, int delayed, int channels>
        void runDown (const float* a, const float* b, float* outA, float* outB, int n, int firstChannel) noexcept
        {
            const auto nDirect = direct > 0 ? direct : numDirect;
            const auto nTotal = direct > 0 ? direct + delayed : numDirect + numDelayed;
            float c[maxAllpasses], s[channels][maxAllpasses], d[channels];
            std::copy (coefficients, coefficients + nTotal, c);

            for (int ch = 0; ch < channels; ++ch)
            {
                std::copy (state[firstChannel + ch], state[firstChannel + ch] + nTotal, s[ch]);
                d[ch] = delay[firstChannel + ch];
            }

            const float* in[] = { a, b };
            float* out[] = { outA, outB };

            for (int i = 0; i < n; ++i)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    auto x = in[ch][i << 1];

                    for (int k = 0; k < nDirect; ++k)
                        x = allpass (c[k], x, s[ch][k]);

                    const auto directOut = x;
                    x = in[ch][(i << 1) + 1];

                    for (int k = nDirect; k < nTotal; ++k)
                        x = allpass (c[k], x, s[ch][k]);

                    out[ch][i] = (d[ch] + directOut) * 0.5f;
                    d[ch] = x;
                }
            }

            for (int ch = 0; ch < channels; ++ch)
            {
                std::copy (s[ch], s[ch] + nTotal, state[firstChannel + ch]);
                delay[firstChannel + ch] = d[ch];
            }
        }
    };

    struct Stage
    {
        Filter up, down;
        std::vector<float> buffer[2];
    };

    int maximumBlockSize;
    Stage stages[numStages];
};
