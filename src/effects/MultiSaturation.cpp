#include "effects/MultiSaturation.h"
#include "corvane_lib/dsp/FiniteSamples.h"
#include "corvane_lib/dsp/WideRegisters.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

// The eight-float lambdas below are always inlined, so no eight-float value ever crosses a
// call whose convention the warning is about.
#pragma GCC diagnostic ignored "-Wpsabi"

MultiSaturation<2>::MultiSaturation()
    : outputGain ((float) (std::pow (10.0, 1.0 / 20.0)))
{
    static_assert (StereoOversampler4x::factor == 1 << oversamplingStages);
    enabled = true;
    follower.analogMode = true;
}

void MultiSaturation<2>::setSampleRate (double newSampleRate)
{
    corvane::AudioComponent::setSampleRate (newSampleRate);

    // The follower runs at four times this rate, so its times are a quarter of their names;
    // that is the sound the setting was voiced with.
    follower.rate = (float) newSampleRate;
    follower.setTimes (0.01f, 300.0f);
    resetRequested.store (false);
    oversampler.reset();

    drive.setCurrentAndTarget (getDriveTarget());
    drive.setLength (newSampleRate, 0.04);
}

void MultiSaturation<2>::setAmount (float newAmount) noexcept
{
    outputGain.store ((float) (std::pow (10.0, 0.05) * std::pow (10.0, newAmount * trimPerUnit * 0.05)),
                      std::memory_order_relaxed);
    driveTarget.store ((float) std::pow (10.0, 6.0 * newAmount / 20.0), std::memory_order_relaxed);
    amount.store (newAmount, std::memory_order_relaxed);
}

int MultiSaturation<2>::getSilentSamplesToRest() const noexcept
{
    return getAmount() > 0.0f ? (int) (0.02 * sampleRate) : 0;
}

bool MultiSaturation<2>::skipSilence (int numSamples) noexcept
{
    if (! (getAmount() > 0.0f))
        return true;

    drive.setTarget (getDriveTarget());

    if (drive.isRamping())
        return false;

    // EnvelopeFollower::process with a peak of 0, as process steps it on silence.
    const auto release = follower.releaseCoefficient;
    auto value = follower.value;

    for (int i = numSamples * StereoOversampler4x::factor; --i >= 0 && value != 0.0f;)
        value = 0.0f + (value - 0.0f) * release;

    follower.value = value;
    return true;
}

void MultiSaturation<2>::process (float* left, float* right, int numSamples)
{
    corvane::makeFinite (left, right, numSamples);
    applyPendingReset();

    if (! (getAmount() > 0.0f))
        return;

    drive.setTarget (getDriveTarget());

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

void MultiSaturation<2>::processChunk (float* left, float* right, int numSamples) noexcept
{
   #if CORVANE_OVERSAMPLER_LANES
    corvane::wideRegisters::run ([&] (auto wide) CORVANE_WIDE_BODY
    {
        // The ramp and the follower are copied in here, not captured: what the body reaches
        // through a reference, the compiler must fetch again after every float it stores.
        const auto gain = outputGain.load (std::memory_order_relaxed);
        auto ramp = drive;
        auto f = follower;
        float d = ramp.getNextValue();
        using F4 = StereoOversampler4x::Lanes;
        typedef std::int32_t I4 __attribute__ ((vector_size (16)));
        const auto attack = f.attackCoefficient, release = f.releaseCoefficient;
        auto value = f.value;

        // max4 (a, b) is a > b ? a : b lane by lane, as the comparisons it stands for.
       #if defined (__SSE__)
        auto max4 = [] (F4 a, F4 b) { return (F4) _mm_max_ps ((__m128) a, (__m128) b); };
       #else
        auto max4 = [] (F4 a, F4 b) { return a > b ? a : b; };
       #endif

        // Each lane does exactly the arithmetic of shape.
        auto shapeLanes = [] (auto x) CORVANE_OVERSAMPLER_INLINE
        {
            const auto t = x * x;
            return x * (((t + 378.0f) * t + 17325.0f) * t + 135135.0f)
                     / (((28.0f * t + 3150.0f) * t + 62370.0f) * t + 135135.0f);
        };

        // The envelope and the drive for a sample are worked out as soon as it is upsampled,
        // a pass before it is shaped, so that the follower's recursion runs ahead of the
        // shaper instead of holding it up.
        F4 envelope, driveOverEnvelope;

        auto look = [&] (int i, const F4& first, const F4& second) CORVANE_OVERSAMPLER_INLINE
        {
            // The drive ramp counts samples at the base rate, so that it takes its 40 ms.
            if (i > 0)
                d = ramp.getNextValue();

            const auto l = __builtin_shufflevector (first, second, 0, 2, 4, 6);
            const auto r = __builtin_shufflevector (first, second, 1, 3, 5, 7);
            const auto al = (F4) ((I4) l & 0x7fffffff), ar = (F4) ((I4) r & 0x7fffffff);
            // jmax (|l|, |r|), or |r| for a NaN on the left; a non-finite peak (NaN fails
            // the comparison) would stay in the follower for good and silence the effect,
            // so it counts as 0.
            F4 p = max4 (ar, al);
            p = al != al ? ar : p;
            p = p <= 3.40282347e+38f ? p : F4 {};

            // The follower, the one recursion, with both of its possible steps computed
            // ahead of the comparison that picks one; this is EnvelopeFollower::process.
            F4 e;

            for (int j = 0; j < 4; ++j)
            {
                const auto x = p[j];
                const auto risen = x + (value - x) * attack;
                const auto fallen = x + (value - x) * release;
                value = x > value ? risen : fallen;
                e[j] = value;
            }

            envelope = max4 (e, F4 { 1.0e-7f, 1.0e-7f, 1.0e-7f, 1.0e-7f });
            driveOverEnvelope = d / envelope;
        };

        oversampler.process (left, right, numSamples, look, [&] (int, F4& first, F4& second) CORVANE_OVERSAMPLER_INLINE
        {
            const auto e = envelope, g = driveOverEnvelope;

            // Where eight floats fit one register, a sample's eight upsampled values are
            // shaped as one vector: half the instructions, the same arithmetic in every lane.
            if constexpr (decltype (wide)::value)
            {
                const auto x = __builtin_shufflevector (first, second, 0, 1, 2, 3, 4, 5, 6, 7);
                const auto y = shapeLanes (x * __builtin_shufflevector (g, g, 0, 0, 1, 1, 2, 2, 3, 3))
                                 * __builtin_shufflevector (e, e, 0, 0, 1, 1, 2, 2, 3, 3) * gain;
                first = __builtin_shufflevector (y, y, 0, 1, 2, 3);
                second = __builtin_shufflevector (y, y, 4, 5, 6, 7);
            }
            else
            {
                first = shapeLanes (first * __builtin_shufflevector (g, g, 0, 0, 1, 1)) * __builtin_shufflevector (e, e, 0, 0, 1, 1) * gain;
                second = shapeLanes (second * __builtin_shufflevector (g, g, 2, 2, 3, 3)) * __builtin_shufflevector (e, e, 2, 2, 3, 3) * gain;
            }
        });

        f.value = value;
        follower = f;
        drive = ramp;
    });
   #else
    const auto gain = outputGain.load (std::memory_order_relaxed);
    auto ramp = drive;
    auto f = follower;
    float d = ramp.getNextValue();
    oversampler.up (left, right, numSamples);
    auto* l = oversampler.getUpsampled (0);
    auto* r = oversampler.getUpsampled (1);

    for (int i = 0; i < numSamples * StereoOversampler4x::factor; ++i)
    {
        if (i > 0 && i % StereoOversampler4x::factor == 0)
            d = ramp.getNextValue();

        auto p = std::isnan (l[i]) ? std::abs (r[i]) : juce::jmax (std::abs (l[i]), std::abs (r[i]));

        if (! std::isfinite (p))
            p = 0.0f;

        const auto e = juce::jmax (1.0e-7f, f.process (p));
        const auto g = d / e;
        l[i] = shape (l[i] * g) * e * gain;
        r[i] = shape (r[i] * g) * e * gain;
    }

    oversampler.down (left, right, numSamples);
    follower = f;
    drive = ramp;
   #endif
}
