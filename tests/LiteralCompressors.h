/*
 * Gives tests a reference to hold the optimised compressors against, with a test signal and an
 * error measure in dB. LiteralCompressor keeps settings, derived constants and running state
 * together: setSampleRate and then updateTimeConstants fix the timing, calculateMasterGain fits
 * the knee and output gain, and process works on stereo samples in place. LiteralQXLA1 adds
 * presets and parameter handling to that core. LiteralMultiband splits each channel twice into
 * three bands, compresses each band with its own core, then sums them under ramped gains. Both
 * need prepare before process, since the default time constants leave the gain unable to fall.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Plain, literal implementations of the compressor core, the "QX-LA1" effect and the
// "Multiband" effect: one sample at a time, every formula written as the design states
// it, no tables, no fitted curves and no shortcuts. They are slow on purpose; the
// optimised code is checked against them, so that it can be changed safely.
namespace corvane::test
{
/** The compressor core: settings, knee fit and the per-sample kernel. */
struct LiteralCompressor
{
    float meteringGain = 1.0f, meteringRelease = 1.0f;
    // threshold and knee are in dB, linearThreshold is the threshold as a plain level. slope is dB
    // out per dB in above the knee: at 0.5, 10 dB over comes out as 5 dB over.
    float threshold = 0.0f, knee = 0.0f, preGain = 1.0f, linearThreshold = 1.0f, slope = 1.0f;
    float inverseAttackFrames = 0.0f, inverseSaturationReleaseFrames = 0.0f;
    float wet = 1.0f, dry = 0.0f;
    float kneeConstant = 1.0f, kneeEndLevel = 0.0f, kneeEnd = 0.0f, masterGain = 1.0f;
    float c3 = 0.0f, c2 = 0.0f, c1 = 0.0f, c0 = 0.0f;
    // Both gains run up to 1, which means no reduction: detectorAverage is the gain wanted,
    // compressorGain the smoothed one that follows it. largestAttackDifference is -1 while no
    // attack is under way.
    float detectorAverage = 0.0f, compressorGain = 1.0f, largestAttackDifference = -1.0f;
    // Both positions start at 0 and step together, and process writes before it reads, so each
    // sample comes back at once, without delay.
    int lineLength = 1, writePosition = 0, readPosition = 0;
    std::vector<float> lineL = std::vector<float> (4096), lineR = std::vector<float> (4096);
    bool fixedRelease = true;
    float fixedReleaseFrames = 512.0f;
    bool makeUpEnabled = true;
    float postGain = 0.0f;
    float zone1 = 0.09f, zone2 = 0.16f, zone3 = 0.42f, zone4 = 0.98f;
    double sampleRate = 44100.0;

    static float toDecibels (float x)   { return 20.0f * std::log10 (x); }
    static float toGain (float db)      { return std::pow (10.0f, db / 20.0f); }

    // The length is clamped because the line buffers hold 4096 samples; 44100 Hz gives 441. The
    // detector and envelope keep their state across this call.
    void setSampleRate (double sr)
    {
        lineLength = std::max (1, std::min (4096, (int) (sr * 0.01)));
        std::fill (lineL.begin(), lineL.begin() + lineLength, 0.0f);
        std::fill (lineR.begin(), lineR.begin() + lineLength, 0.0f);
        sampleRate = sr;
        meteringGain = 1.0f;
        meteringRelease = 1.0f - std::exp (-1.0f / ((float) sr * 0.1f));
    }

    // Reads sampleRate, so it must follow setSampleRate.
    void updateTimeConstants()
    {
        const auto sr = (float) sampleRate;
        const auto attackFrames = std::max (1.0f, 0.01f * sr);
        inverseAttackFrames = 1.0f / attackFrames;
        fixedReleaseFrames = 0.024f * sr;
        inverseSaturationReleaseFrames = 1.0f / (0.0025f * sr);

        const auto y1 = fixedReleaseFrames * zone1, y2 = fixedReleaseFrames * zone2;
        const auto y3 = fixedReleaseFrames * zone3, y4 = fixedReleaseFrames * zone4;
        // The cubic that passes through y1, y2, y3 and y4 at x = 0, 1, 2 and 3. process evaluates
        // it to get an adaptive release time in frames.
        c3 = (-y1 + 3.0f * y2 - 3.0f * y3 + y4) / 6.0f;
        c2 = y1 - 2.5f * y2 + 2.0f * y3 - 0.5f * y4;
        c1 = (-11.0f * y1 + 18.0f * y2 - 9.0f * y3 + 2.0f * y4) / 6.0f;
        c0 = y1;
    }

    // Static curve from input level to output level: unchanged below the threshold, an exponential
    // bend in the knee, then a straight line in dB.
    float shaped (float x) const
    {
        if (x < linearThreshold)
            return x;

        if (knee <= 0.0f)
            return toGain ((toDecibels (x) - threshold) * slope + threshold);

        // The bend leaves the threshold with value linearThreshold and gradient 1, so it joins the
        // unchanged part without a corner; a larger kneeConstant bends it harder.
        if (x < kneeEnd)
            return linearThreshold + (1.0f - std::exp (-kneeConstant * (x - linearThreshold))) / kneeConstant;

        return toGain ((toDecibels (x) - threshold - knee) * slope + kneeEndLevel);
    }

    void calculateMasterGain()
    {
        const auto t = linearThreshold;

        if (knee <= 0.0f)
        {
            kneeConstant = 5.0f;
        }
        else
        {
            const auto x1 = toGain (threshold + knee);
            // Bisection on a logarithmic scale, hence the geometric mean below, as k may lie
            // anywhere from 0.1 to 10000.
            float minimum = 0.1f, maximum = 10000.0f, k = 5.0f;

            for (int i = 0; i < 15; ++i)
            {
                // m is the knee curve's slope in dB per dB at x1, and it falls as k grows. With t
                // = 1, x1 = 1.2589 and slope 0.5, k = 5 gives m of about 0.30, too flat, so
                // maximum becomes 5 and the next k is sqrt (0.1 * 5) = 0.707.
                const auto m = x1 * k / (std::exp (k * (x1 - t)) * (k * t + 1.0f) - 1.0f);

                if (m < slope)
                    maximum = k;
                else
                    minimum = k;

                k = std::sqrt (minimum * maximum);
            }

            kneeConstant = k;
            kneeEndLevel = toDecibels (t + (1.0f - std::exp (-kneeConstant * (x1 - t))) / kneeConstant);
        }

        // What the curve makes of an input of 1.0; only the automatic make-up below uses it.
        float fullRange;

        if (t > 1.0f)
            fullRange = 1.0f;
        else if (knee <= 0.0f)
            fullRange = toGain (-threshold * slope + threshold);
        else if (kneeEnd > 1.0f)
            fullRange = t + (1.0f - std::exp (-kneeConstant * (1.0f - t))) / kneeConstant;
        else
            fullRange = toGain (slope * (-threshold - knee) + kneeEndLevel);

        masterGain = toGain (postGain);

        // Gives back 60% of the full-scale reduction in dB: threshold -20, no knee and slope 0.5
        // bring full scale to -10 dB, so the make-up is +6 dB.
        if (makeUpEnabled)
            masterGain *= std::pow (1.0f / fullRange, 0.6f);
    }

    void process (float* left, float* right, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            if (! std::isfinite (detectorAverage))
                detectorAverage = 1.0f;

            // Undoes the sine applied to compressorGain further down: the two factors multiply to
            // 1, so a settled envelope gives exactly the detector's gain. An average of 0.5
            // becomes g = 0.333, and the sine turns that back into 0.5.
            const auto g = std::asin (detectorAverage) * 0.63661975f;
            auto d = toDecibels (compressorGain / g);
            float envelopeRate;

            // Negative d means the gain is below its target and must release; zero or more means
            // attack. A NaN fails this test and is replaced in the attack branch.
            if (d < 0.0f)
            {
                if (! std::isfinite (d))
                    d = -1.0f;

                largestAttackDifference = -1.0f;
                // Maps -12..0 dB to 0..3, the cubic's range. At d = -4, x is 2 and the release
                // takes zone3 of fixedReleaseFrames; the further the gain has to recover, the
                // faster it goes.
                const auto x = d < -12.0f ? 0.0f : 0.25f * (std::min (0.0f, d) + 12.0f);
                const auto releaseFrames = fixedRelease ? fixedReleaseFrames : c3 * x * x * x + c2 * x * x + c1 * x + c0;
                // A factor just above 1 that raises the gain by 1 dB over releaseFrames samples.
                envelopeRate = toGain (1.0f / releaseFrames);
            }
            else
            {
                if (! std::isfinite (d))
                    d = 1.0f;

                // Holds the peak distance of this attack, so the rate does not slow down as the
                // gain nears its target.
                if (largestAttackDifference == -1.0f || largestAttackDifference < d)
                    largestAttackDifference = d;

                // Over one attack time the remaining distance shrinks to 0.25 / largest of itself:
                // 1/32 for 8 dB. The floor of 0.5 keeps the base below 1 and the rate positive.
                envelopeRate = 1.0f - std::pow (0.25f / std::max (0.5f, largestAttackDifference), inverseAttackFrames);
            }

            const auto l = left[i] * preGain, r = right[i] * preGain;
            lineL[(size_t) writePosition] = l;
            lineR[(size_t) writePosition] = r;
            // The louder channel drives one gain for both, so the stereo image does not shift.
            const auto level = std::max (std::abs (l), std::abs (r));

            // Near silence the gain is taken as 1, which avoids dividing by zero.
            const auto a = level < 0.0001f ? 1.0f : shaped (level) / level;
            // The average drops to a lower gain at once but rises gradually. The minimum of 2 dB
            // keeps the rate above zero when a is 1; otherwise the average could never climb back.
            const auto detectorRate = a > detectorAverage ? toGain (std::max (2.0f, -toDecibels (a)) * inverseSaturationReleaseFrames) - 1.0f
                                                            : 1.0f;
            detectorAverage += (a - detectorAverage) * detectorRate;
            // asin is undefined above 1.
            detectorAverage = std::min (1.0f, detectorAverage);

            if (! std::isfinite (detectorAverage))
                detectorAverage = 1.0f;

            // A rate below 1 comes from the attack branch and is a fraction of the distance;
            // otherwise it is a release factor, capped at unity gain.
            if (envelopeRate < 1.0f)
                compressorGain += (g - compressorGain) * envelopeRate;
            else
                compressorGain = std::min (1.0f, compressorGain * envelopeRate);

            const auto w = std::sin (compressorGain * 1.5707964f);
            const auto total = wet * masterGain * w + dry;

            const auto v = toDecibels (w);
            // Meter value in dB: follows reductions immediately and recovers with a 100 ms time
            // constant. It does not affect the audio.
            meteringGain = v < meteringGain ? v : meteringGain + (v - meteringGain) * meteringRelease;

            left[i] = lineL[(size_t) readPosition] * total;
            right[i] = lineR[(size_t) readPosition] * total;
            writePosition = (writePosition + 1) % lineLength;
            readPosition = (readPosition + 1) % lineLength;
        }
    }
};

/** The "QX-LA1": the core set up by the rack, driven by its three parameters at once. */
struct LiteralQXLA1  : LiteralCompressor
{
    LiteralQXLA1()
    {
        slope = 0.5f;
        knee = 2.0f;
        // The 2 dB knee above a 0 dB threshold, as a level: 10^(2/20).
        kneeEnd = 1.2589254f;
        postGain = 0.0f;
        fixedRelease = false;
        makeUpEnabled = false;
        calculateMasterGain();
    }

    void prepare (double sr)
    {
        setSampleRate (sr);
        updateTimeConstants();
    }

    void ratioChanged (float choice)
    {
        // Rounds to the nearest choice, halves upwards: 0.6 selects 1 and slope 0.25. Anything but
        // 1 or 2 falls back to 0.5.
        const auto n = std::floor ((double) choice + 1.5e-8 + 0.5);
        slope = n == 1.0 ? 0.25f : (n == 2.0 ? 0.1f : 0.5f);
    }

    void thresholdChanged (float db)
    {
        threshold = db;
        // shaped compares with this value but computes with the dB one, so the two must change
        // together.
        linearThreshold = (float) std::pow (10.0, (double) db / 20.0);
        calculateMasterGain();
    }

    void makeUpChanged (float db)
    {
        // Manual gain in dB, separate from the automatic make-up that the constructor turns off;
        // +6 dB gives a masterGain of about 2.
        postGain = db;
        calculateMasterGain();
    }
};

/** A ramped gain: a new target restarts the ramp over its length. */
struct LiteralRamp
{
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int remaining = 0, length = 0;

    void setTarget (float v)
    {
        // Repeating the current target must not restart a ramp that is already running.
        if (v == target && ! std::isnan (v) && ! std::isnan (target))
            return;

        target = v;
        remaining = length;

        if (length > 0)
            step = (v - current) / (float) length;
        else
            current = v;
    }

    float next()
    {
        if (remaining > 0)
        {
            --remaining;
            current += step;
            return current;
        }

        // Returns the target rather than current, so the rounding error of the summed steps does
        // not remain.
        return target;
    }
};

/** A fourth-order Linkwitz-Riley split into a low and a high part, in double precision. */
struct LiteralCrossover
{
    double b1 = 0, b2 = 0, b3 = 0, b4 = 0, lowA[5] = {}, highA[5] = {};
    double x[4] = {}, low[4] = {}, high[4] = {};

    void set (double fc, double fs)
    {
        const auto pi = 3.14159265358979323846;
        const auto wc = 2.0 * pi * fc;
        // Prewarps the bilinear transform so that the split falls exactly on fc, which must be
        // below fs / 2.
        const auto k = wc / std::tan (pi * fc / fs);
        const auto wc2 = wc * wc, wc3 = wc2 * wc, wc4 = wc2 * wc2, k2 = k * k, k3 = k2 * k, k4 = k2 * k2;
        const auto s1 = std::sqrt (2.0) * wc3 * k, s2 = std::sqrt (2.0) * wc * k3;
        const auto a = 4.0 * wc2 * k2 + 2.0 * s1 + k4 + 2.0 * s2 + wc4;
        b1 = 4.0 * (wc4 + s1 - k4 - s2) / a;
        b2 = (6.0 * wc4 - 8.0 * wc2 * k2 + 6.0 * k4) / a;
        b3 = 4.0 * (wc4 - s1 + s2 - k4) / a;
        b4 = (k4 - 2.0 * s1 + wc4 - 2.0 * s2 + 4.0 * wc2 * k2) / a;
        // Binomial weights of (1 + z^-1)^4 for the low part; the alternating signs make (1 -
        // z^-1)^4 for the high part. Both share the denominator b1 to b4.
        const double pattern[5] = { 1, 4, 6, 4, 1 }, signs[5] = { 1, -1, 1, -1, 1 };

        for (int i = 0; i < 5; ++i)
        {
            lowA[i] = wc4 / a * pattern[i];
            highA[i] = k4 / a * pattern[i] * signs[i];
        }
    }

    void split (float in, float& lowOut, float& highOut)
    {
        const double input = in;
        const auto l = lowA[0] * input + lowA[1] * x[0] + lowA[2] * x[1] + lowA[3] * x[2] + lowA[4] * x[3]
                        - b1 * low[0] - b2 * low[1] - b3 * low[2] - b4 * low[3];
        const auto h = highA[0] * input + highA[1] * x[0] + highA[2] * x[1] + highA[3] * x[2] + highA[4] * x[3]
                        - b1 * high[0] - b2 * high[1] - b3 * high[2] - b4 * high[3];

        // Index 0 is the newest value. Running downwards moves each value before it is
        // overwritten.
        for (int i = 3; i > 0; --i)
        {
            x[i] = x[i - 1];
            low[i] = low[i - 1];
            high[i] = high[i - 1];
        }

        x[0] = input;
        low[0] = l;
        high[0] = h;
        lowOut = (float) l;
        highOut = (float) h;
    }
};

/** The "Multiband": three bands, one compressor and one ramped gain each. */
struct LiteralMultiband
{
    LiteralCompressor bands[3];
    LiteralCrossover lowSplit[2], highSplit[2];
    LiteralRamp gains[3];

    LiteralMultiband()
    {
        for (auto& c : bands)
        {
            c.slope = 0.5f;
            c.knee = 2.0f;
            c.kneeEnd = std::pow (10.0f, 2.0f / 20.0f);
            c.postGain = 0.0f;
            c.fixedRelease = true;
            c.makeUpEnabled = false;
            c.calculateMasterGain();
        }

        // The ramp length is still 0 here, so the gains jump straight to 1 and do not fade in.
        for (auto& g : gains)
            g.setTarget (1.0f);
    }

    void prepare (double sr)
    {
        for (auto& g : gains)
        {
            g.length = (int) std::floor (0.02 * sr);
            // Ends a ramp in progress: next() then returns its target at once.
            g.remaining = 0;
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            lowSplit[ch].set (250.0, sr);
            highSplit[ch].set (2000.0, sr);
        }

        for (auto& c : bands)
        {
            c.setSampleRate (sr);
            c.updateTimeConstants();
        }
    }

    void thresholdChanged (int band, float db)
    {
        auto& c = bands[band];
        c.threshold = db;
        c.linearThreshold = std::pow (10.0f, db / 20.0f);
        c.calculateMasterGain();
    }

    // The ramp is linear in gain, not in dB.
    void gainChanged (int band, float db)      { gains[band].setTarget (std::pow (10.0f, db / 20.0f)); }

    void process (float* left, float* right, int n)
    {
        std::vector<float> band[3][2];

        for (auto& b : band)
            for (auto& ch : b)
                ch.resize ((size_t) n);

        float* io[2] = { left, right };

        for (int i = 0; i < n; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                float upper;
                // Split at 250 Hz first; only the part above it goes on to the 2000 Hz split.
                lowSplit[ch].split (io[ch][i], band[0][ch][(size_t) i], upper);
                highSplit[ch].split (upper, band[1][ch][(size_t) i], band[2][ch][(size_t) i]);
            }
        }

        for (int b = 0; b < 3; ++b)
            bands[b].process (band[b][0].data(), band[b][1].data(), n);

        for (int i = 0; i < n; ++i)
        {
            // One step per sample, outside the channel loop, so both channels get the same gain
            // and the ramp keeps its length.
            const auto gl = gains[0].next(), gm = gains[1].next(), gh = gains[2].next();

            for (int ch = 0; ch < 2; ++ch)
                io[ch][i] = band[2][ch][(size_t) i] * gh + band[0][ch][(size_t) i] * gl + band[1][ch][(size_t) i] * gm;
        }
    }
};
/** A test programme for the compressors: a tone with noise whose level jumps between
    quiet, moderate, loud and above full scale, so that attack, release, knee and
    saturation release all take turns. */
inline void makeCompressorProgramme (std::vector<float>& left, std::vector<float>& right, double rate, double seconds, int seed)
{
    const auto n = (size_t) (rate * seconds);
    left.assign (n, 0.0f);
    right.assign (n, 0.0f);
    const float levels[] = { 0.05f, 0.5f, 1.0f, 2.5f, 0.0005f, 0.3f, 1.6f, 0.02f };
    // The seed fixes the noise, the first level and the segment lengths, so a run can be repeated
    // exactly.
    std::uint32_t noise = (std::uint32_t) seed * 2654435761u + 1u;
    size_t segmentEnd = 0;
    float level = 0.0f;

    for (size_t i = 0, segment = 0; i < n; ++i)
    {
        if (i == segmentEnd)
        {
            level = levels[(segment + (size_t) seed) % 8];
            // Segments last 50 to 210 ms in steps of 40: with seed 0 the first is 50 ms at level
            // 0.05, the second 130 ms at 0.5.
            segmentEnd = i + (size_t) (rate * (0.05 + 0.04 * (double) ((segment * 7 + (size_t) seed) % 5)));
            ++segment;
        }

        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and are scaled to -1 up to just under 1.
        const auto white = (float) (noise >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
        const auto tone = (float) std::sin (2.0 * 3.14159265358979323846 * 220.0 * (double) i / rate);
        left[i] = level * (0.7f * tone + 0.3f * white);
        // Different tone weight and inverted noise make the channels unequal, which exercises the
        // linked detector.
        right[i] = level * (0.5f * tone - 0.5f * white);
    }
}

/** The largest level difference in dB between two renderings of one input, over windows
    of 64 samples where the reference is audible: 20 log10 (1 + rms (difference) / rms (reference)). */
inline double largestLevelDifferenceDb (const std::vector<float>& got, const std::vector<float>& want)
{
    constexpr size_t window = 64;
    double largest = 0.0;

    // got must be at least as long as want. A tail shorter than a window is not compared.
    for (size_t start = 0; start + window <= want.size(); start += window)
    {
        double difference = 0.0, reference = 0.0;

        for (size_t i = start; i < start + window; ++i)
        {
            const auto d = (double) got[i] - (double) want[i];
            difference += d * d;
            reference += (double) want[i] * want[i];
        }

        // Audible means an rms above 1e-5, or -100 dB. A difference of 1% of the reference counts
        // as about 0.086 dB.
        if (reference > window * 1.0e-10)
            largest = std::max (largest, 20.0 * std::log10 (1.0 + std::sqrt (difference / reference)));
        else if (difference > window * 1.0e-12)
            largest = std::max (largest, 1000.0);   // the reference is silent here, the other is not
    }

    return largest;
}
}
