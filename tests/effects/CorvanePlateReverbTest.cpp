/*
 * Runs the plate reverb and a slow reference plate over the same input and demands identical bits.
 * A script of steps varies block lengths and settings; apply gives a step to both plates before
 * its block runs, and firstDifference compares the outputs once the script is through. An input
 * filter may run inside the tested plate's loop and ahead of the reference. The last test makes
 * sure that the reference sounds, since two silent plates would agree as well.
 */
#include <gtest/gtest.h>
#include "StereoSignal.h"
#include "effects/CorvanePlateReverb.h"
#include "effects/StereoTPTFilter.h"

#include <cmath>
#include <memory>

namespace
{
/** The plate written the plain way: one sample at a time through every stage, each line
    read and written where it stands. The plate's faster loop must give the same bits. */
class ReferencePlate  : public corvane::ReverbBase
{
public:
    // The order is that of baseLengths and of g in process: T3 is index 2 and takes 6590. A line
    // moved here must move in both tables.
    enum { T1, T2, T3, T4, A1, A2, A3, A4, D1, D2, M1, M2, numLines };

    void setSampleRate (double rate) override
    {
        AudioComponent::setSampleRate (rate);

        // The ramps jump to their targets, so settings made before the rate hold from the first
        // sample instead of gliding in.
        for (auto* ramp : { &decayTime, &width, &dryGain, &wetGain1, &wetGain2 })
        {
            ramp->setLength (rate, 0.03);
            ramp->remaining = 0;
            ramp->current = ramp->target;
        }

        lfo.setSampleRate (rate);
        lfo.frequency = modulationRate;
        lfo.updateIncrement();

        // The qualified call runs the base class's version alone; the buffer is then sized for 500
        // ms at this rate.
        pre.AudioComponent::setSampleRate (rate);
        pre.setBufferLength (500.0);

        constexpr float baseLengths[numLines] = { 6241, 4641, 6590, 5505, 210, 158, 561, 410, 3931, 2664, 1343, 995 };
        constexpr int baseTaps[14] = { 394, 4401, 2831, 2954, 2945, 277, 1578, 522, 5368, 1817, 3956, 3124, 496, 179 };
        // At 44100 Hz the scale is 0.5, so T1 is floor (0.5 × 6241) = 3120 samples.
        const auto scale = (float) (rate / 44100.0) * 0.5f;

        for (int i = 0; i < numLines; ++i)
        {
            lengths[i] = std::floor (scale * baseLengths[i]);
            const auto modulated = i == M1 || i == M2;
            // Modulated lines get room for the swing: at 44100 Hz and depth 8, M1 is 671 long in a
            // buffer of 671 + 8 + 30 + 10 = 719.
            const auto size = modulated ? (int) (lengths[i] + modulationDepth + 30.0f) + 10 : (int) (lengths[i] + 1.0f) + 10;
            lines[i].buffer.calloc ((size_t) size);
            lines[i].size = size;
            lines[i].delay = modulated ? lengths[i] + modulationDepth : lengths[i];
        }

        // Scaled like the lengths, so each tap stays within its line at any rate.
        for (int i = 0; i < 14; ++i)
            taps[i] = (int) (scale * (float) baseTaps[i]);

        // The pre-delay is limited by the size of its line, so it comes after the allocation. The
        // reset then passes the delays assigned above to setDelay.
        setPreDelay (preDelayTime);
        reset();
    }

    void reset() override
    {
        // The ramps are left alone: a glide of decay or mix goes on through a reset.
        lfo.phase = lfo.startPhase;
        bandwidthLevel = levelA = levelB = dcLevel = feedback = 0.0f;

        for (auto& line : lines)
        {
            line.clear();
            line.setDelay (line.delay);
        }

        pre.clear();
        pre.setDelay (pre.delay);
    }

    void setPreDelay (float ms) override
    {
        preDelayTime = ms;
        // The setting in ms is kept as given and only the delay is limited, so a later rate starts
        // again from the full setting.
        pre.setDelay (juce::jlimit (0.0, (double) juce::jmax (0, pre.size - 2), (double) ms * sampleRate / 1000.0));
    }

    void setHighCut (float c) override          { bandwidth = c; }
    void setDamping (float c) override          { damping = c * c; }
    // Takes effect at the next sample but does not resize the lines; only setSampleRate does that.
    void setModulationDepth (double d) override { modulationDepth = (float) d; }

    using ReverbBase::process;

    void process (float* left, float* right, int numSamples) override
    {
        constexpr float g[numLines] = { 0, 0, 0, 0, 0.9f, 0.9f, 0.625f, 0.625f, 0.5f, 0.5f, 0.7f, 0.75f };

        for (int i = 0; i < numSamples; ++i)
        {
            const auto inL = left[i], inR = right[i];
            auto x = (inL + inR) * 0.4f;
            const auto decay = decayTime.getNextValue();

            // At a pre-delay of 0 the line is neither read nor written. It keeps its old samples,
            // which can sound once a delay is set again, and the tested plate must match that too.
            if (pre.delay > 0.0)
                x = pre.process (x);

            // One-pole lowpass: the higher the coefficient, the darker the input to the tank.
            bandwidthLevel = bandwidth * bandwidthLevel + (1.0f - bandwidth) * x;
            x = allpass (A1, g[A1], bandwidthLevel);
            x = allpass (A2, g[A2], x);
            x = allpass (A3, g[A3], x);
            x = allpass (A4, g[A4], x);

            // The negative half of the LFO counts as 0, so M1 and M2 are read at their own length
            // or later, never earlier.
            const auto m = juce::jmax (0.0f, lfo.process() * modulationDepth);

            // Here the loop closes: feedback is what T4 gave at the previous sample, scaled by the
            // decay.
            auto t = modulatedAllpass (M1, lengths[M1] + m, g[M1], decay * feedback + x);
            t = delay (T1, t);
            levelA = damping * levelA + (1.0f - damping) * t;
            // A slow average of the damped signal; taking it away below keeps a constant offset
            // from building up in the loop.
            dcLevel = (1.0f - 0.98f) * levelA + 0.98f * dcLevel;
            t = allpass (D1, g[D1], levelA - dcLevel);
            t = delay (T2, t);
            t = modulatedAllpass (M2, lengths[M2] + m, g[M2], t);
            t = delay (T3, t);
            levelB = damping * levelB + (1.0f - damping) * t;
            t = allpass (D2, g[D2], levelB);
            feedback = delay (T4, t);

            // Float sums round differently in another order, so the terms must stay as they stand
            // for the bits to match.
            const auto outA = (tap (T1, 0) + tap (T1, 1) - tap (D1, 2) + tap (T2, 3) - tap (T3, 4) - tap (D2, 5)
                               - tap (T4, 6)) * outputGain;
            const auto outB = (tap (T3, 7) + tap (T3, 8) - tap (D2, 9) + tap (T4, 10) - tap (T1, 11) - tap (D1, 12)
                               - tap (T2, 13)) * outputGain;

            const auto dry = dryGain.getNextValue();
            const auto wet1 = wetGain1.getNextValue();
            const auto wet2 = wetGain2.getNextValue();
            // The sides take the two tank outputs crosswise: with wetGain2 at 0 they stay apart,
            // with equal gains both sides get the same wet signal.
            left[i] = inL * dry + outA * wet1 + outB * wet2;
            right[i] = inR * dry + outB * wet1 + outA * wet2;
        }
    }

    float modulationRate = 0.8f, modulationDepth = 8.0f, outputGain = 0.3f, preDelayTime = 0.0f;

private:
    float delay (int line, float input)
    {
        auto& l = lines[line];
        const auto v = l.buffer[l.readIndex];
        l.write (input);
        return v;
    }

    float allpass (int line, float coefficient, float input)
    {
        auto& l = lines[line];
        const auto v = l.buffer[l.readIndex];
        // With a coefficient of 0.5 and an empty line, an input of 1 stores 1 and returns −0.5;
        // when that 1 is read back under silence, 0.5 is stored and 0.75 returned.
        const auto w = coefficient * v + input;
        l.write (w);
        return v - coefficient * w;
    }

    float modulatedAllpass (int line, float length, float coefficient, float input)
    {
        auto& l = lines[line];
        // The buffer is 48 samples longer than the line at depth 8, so a swing beyond 46 is held
        // at size − 2.
        const auto v = l.readAt (juce::jlimit (0.0f, (float) (l.size - 2), length), 0.0f);
        const auto w = coefficient * v + input;
        l.write (w);
        return v - coefficient * w;
    }

    /** Read once the sample's writes are done: taps[k] − 1 samples behind the newest. */
    float tap (int line, int k) const
    {
        const auto& l = lines[line];
        // Adding the size keeps the left side of % from going negative, which would give a
        // negative index.
        return l.buffer[(l.writeIndex - taps[k] + 2 * l.size) % l.size];
    }

    corvane::SineLFO lfo;
    corvane::InterpolatedDelay pre, lines[numLines];
    float lengths[numLines] {};
    int taps[14] {};
    float bandwidth = 0.99f, damping = 0.8f;
    float bandwidthLevel = 0.0f, levelA = 0.0f, levelB = 0.0f, dcLevel = 0.0f, feedback = 0.0f;
};

/** One step of a scripted run: settings for both plates, then a block of the given length. */
struct Step
{
    int blockSize;
    // A negative value leaves the setting as it is, so a step made from a block size alone changes
    // nothing.
    float decay = -1.0f, mix = -1.0f, width = -1.0f, preDelayMs = -1.0f, highCut = -1.0f, damping = -1.0f;
    double modulationDepth = -1.0;
    bool reset = false;
};

template <typename Plate>
void apply (Plate& plate, const Step& s)
{
    if (s.decay >= 0.0f)            plate.setDecayTime (s.decay);
    if (s.mix >= 0.0f)              plate.setMix (s.mix);
    if (s.width >= 0.0f)            plate.setWidth (s.width);
    if (s.preDelayMs >= 0.0f)       plate.setPreDelay (s.preDelayMs);
    if (s.highCut >= 0.0f)          plate.setHighCut (s.highCut);
    if (s.damping >= 0.0f)          plate.setDamping (s.damping);
    if (s.modulationDepth >= 0.0)   plate.setModulationDepth (s.modulationDepth);
    // Comes after the settings, so the reset already sees the step's new pre-delay.
    if (s.reset)                    plate.reset();
}

/** A signal with loud clicks over quiet noise, so that the tank rings and is driven. */
StereoSignal drive (int numSamples, int seed)
{
    auto signal = StereoSignal::noise (numSamples, seed, 0.2f);

    // Clicks run forwards on the left and backwards on the right, so the two sides differ.
    for (int i = 0; i < numSamples; i += 3001)
        signal.left[(size_t) i] = signal.right[(size_t) (numSamples - 1 - i)] = 0.9f;

    return signal;
}

/** Runs the script on the plate and on the reference; returns the first sample at which
    they part, or −1. With an input filter, the plate runs it inside its loop and the
    reference runs it over each block before the plate. */
int firstDifference (double rate, float preDelayMs, const std::vector<Step>& script,
                     const juce::dsp::StateVariableTPTFilter<float>* inputFilter = nullptr)
{
    StereoTPTFilter filterA, filterB;

    if (inputFilter != nullptr)
    {
        filterA.setCoefficientsFrom (*inputFilter, rate);
        filterB.setCoefficientsFrom (*inputFilter, rate);
    }

    auto plate = std::make_unique<CorvanePlateReverb>();
    auto reference = std::make_unique<ReferencePlate>();
    // Set before the rate, because setSampleRate turns this field into a delay.
    plate->preDelayTime = reference->preDelayTime = preDelayMs;
    plate->setSampleRate (rate);
    reference->setSampleRate (rate);

    int total = 0;

    for (const auto& s : script)
        total += s.blockSize;

    const auto input = drive (total, (int) rate);
    auto a = input, b = input;
    int start = 0;

    for (const auto& s : script)
    {
        // A reset in the script reaches the plates only; both filters carry their state on.
        apply (*plate, s);
        apply (*reference, s);
        if (inputFilter != nullptr)
        {
            plate->processFiltered (a.l() + start, a.r() + start, s.blockSize, filterA);
            filterB.process (b.l() + start, b.r() + start, s.blockSize);
        }
        else
        {
            plate->process (a.l() + start, a.r() + start, s.blockSize);
        }

        reference->process (b.l() + start, b.r() + start, s.blockSize);
        start += s.blockSize;
    }

    // Identical NaNs would pass the comparison below, so the output must be finite as well.
    EXPECT_TRUE (b.isFinite());

    // Comparing bytes tells 0.0 from −0.0, which == would not.
    for (int i = 0; i < total; ++i)
        if (std::memcmp (&a.left[(size_t) i], &b.left[(size_t) i], sizeof (float)) != 0
            || std::memcmp (&a.right[(size_t) i], &b.right[(size_t) i], sizeof (float)) != 0)
            return i;

    return -1;
}

std::vector<Step> script()
{
    std::vector<Step> steps;
    // Very short, odd and long blocks, 6656 samples a round. The caller's pre-delay lasts for the
    // first round, until the first change.
    const int sizes[] = { 512, 1, 7, 64, 333, 4096, 2, 129, 512, 1000 };

    for (int round = 0; round < 3; ++round)
    {
        for (auto n : sizes)
            steps.push_back ({ n });

        Step change { 256 };
        change.decay = round == 1 ? 0.95f : 0.5f;
        change.mix = round == 0 ? 0.8f : 0.3f;
        // −0.0f passes the >= 0 test in apply, so the width is really set, to a negative zero.
        change.width = round == 2 ? -0.0f : 0.9f;
        change.highCut = 0.3f + 0.2f * (float) round;
        change.damping = 0.6f + 0.1f * (float) round;
        change.preDelayMs = round == 1 ? 0.0f : 3.0f * (float) round + 0.37f;
        // Deeper than the lines were sized for: the reads are held at their ends.
        change.modulationDepth = round == 2 ? 60.0 : 4.0 + 3.0 * round;
        steps.push_back (change);
    }

    // The tank is emptied while it rings, then all block sizes run again from the cleared state.
    Step emptied { 777 };
    emptied.reset = true;
    steps.push_back (emptied);

    for (auto n : sizes)
        steps.push_back ({ n });

    return steps;
}
}

TEST (CorvanePlateReverb, GivesTheSameBitsAsThePlainOneSampleAtATimePlate)
{
    const struct { double rate; float preDelayMs; } cases[] =
    {
        { 44100.0, 0.0f }, { 48000.0, 10.0f }, { 22050.0, 0.5f }, { 96000.0, 120.0f }, { 192000.0, 1.0f },
        { 8000.0, 25.0f },
        // Held at the end of its line, the pre-delay reads the sample about to be overwritten.
        { 48000.0, 2000.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (firstDifference (c.rate, c.preDelayMs, script()), -1) << c.rate << " Hz, " << c.preDelayMs << " ms";
}

/** Where the pre-delay reads only what earlier stretches wrote, the filter steps inside the
    plate's recursions; where it is shorter than a stretch, over the stretch first. */
TEST (CorvanePlateReverb, AnInputFilterInsideTheLoopGivesTheBitsOfTheFilterBeforeThePlate)
{
    using Type = juce::dsp::StateVariableTPTFilterType;
    const struct { double rate; float preDelayMs; Type type; float hz; } cases[] =
    {
        { 48000.0, 0.0f, Type::highpass, 200.0f }, { 48000.0, 10.0f, Type::highpass, 200.0f },
        { 44100.0, 0.5f, Type::lowpass, 3000.0f }, { 96000.0, 1.0f, Type::bandpass, 900.0f },
        { 48000.0, 2000.0f, Type::highpass, 200.0f },
    };

    for (const auto& c : cases)
    {
        // Only lends its settings to the two stereo filters; it processes no audio itself.
        juce::dsp::StateVariableTPTFilter<float> filter;
        filter.setType (c.type);
        filter.prepare ({ c.rate, 4096, 2 });
        filter.setCutoffFrequency (c.hz);
        filter.setResonance (0.9f);
        EXPECT_EQ (firstDifference (c.rate, c.preDelayMs, script(), &filter), -1) << c.rate << " Hz, " << c.preDelayMs << " ms";
    }
}

TEST (CorvanePlateReverb, TheReferenceIsNotSilent)
{
    ReferencePlate reference;
    reference.setMix (1.0f);
    reference.setDecayTime (0.8f);
    reference.setSampleRate (48000.0);
    // One second of input; the level is taken from its second half.
    auto signal = drive (48000, 3);
    reference.process (signal.l(), signal.r(), signal.size());
    EXPECT_GT (signal.rmsLeft (24000), 1.0e-3);
}
