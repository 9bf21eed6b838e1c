/*
 * Checks the DSP building blocks one at a time, comparing their output with hand-worked values,
 * closed forms or a plain reference loop. The tests write public fields as well as calling
 * setters, so those fields and the moment a setter reads them are part of what is pinned down.
 * Every test builds its own objects and shares no state with the others. The later groups build on
 * the earlier ones: the chorus holds a ramp, LFOs and delay lines, and the reverb base holds
 * ramps. Exact comparisons mark results that must match to the bit, while tolerances allow for
 * rounding.
 */
#include "corvane_lib/dsp/ADSR.h"
#include "corvane_lib/dsp/EnvelopeFollower.h"
#include "corvane_lib/dsp/InterpolatedDelay.h"
#include "corvane_lib/dsp/LinearRamp.h"
#include "corvane_lib/dsp/Oscillator.h"
#include "corvane_lib/dsp/ReverbBase.h"
#include "corvane_lib/dsp/StereoChorus.h"
#include "NoiseSignal.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

namespace corvane
{
//==============================================================================
TEST (LinearRamp, ReachesTheTargetExactlyAfterItsLength)
{
    // The lengths include 1, where the checking loop below never runs and the very first value has
    // to be the target.
    struct Case { float start, target; int length; };
    const Case cases[] = {
        { 0.0f, 1.0f, 3 }, { 0.0f, 1.0f, 7 }, { 1.0f, 0.1f, 1920 }, { -0.3f, 0.7f, 441 },
        { 0.25f, 0.2f, 1 }, { 0.5f, 0.0f, 1323 },
    };

    for (const auto& c : cases)
    {
        LinearRamp ramp;
        ramp.setCurrentAndTarget (c.start);
        ramp.length = c.length;
        ramp.setTarget (c.target);

        // Computed in single precision with the same subtraction and division the ramp is expected
        // to use, because the next check is for exact equality. Doing this in double could differ
        // in the last bit.
        const auto step = (c.target - c.start) / (float) c.length;
        EXPECT_EQ (ramp.step, step);
        EXPECT_EQ (ramp.remaining, c.length);

        for (int i = 1; i < c.length; ++i)
        {
            const auto v = ramp.getNextValue();
            // the steps accumulate in single precision
            EXPECT_NEAR (v, c.start + step * (float) i, 1.0e-4f) << "sample " << i;
        }

        // The last step has to land on the target itself, not on the sum of the steps. Over 1920
        // additions the rounding adds up, so a ramp that only kept adding could stop slightly
        // beside 0.1 and fail here.
        EXPECT_EQ (ramp.getNextValue(), c.target) << "length " << c.length;
        EXPECT_EQ (ramp.current, c.target);
        EXPECT_FALSE (ramp.isRamping());
        EXPECT_EQ (ramp.getNextValue(), c.target);
    }
}

TEST (LinearRamp, UnchangedTargetDoesNotRestartAndLengthZeroJumps)
{
    LinearRamp ramp;
    ramp.length = 4;
    ramp.setTarget (1.0f);
    EXPECT_EQ (ramp.getNextValue(), 0.25f);
    EXPECT_EQ (ramp.getNextValue(), 0.5f);

    ramp.setTarget (1.0f);
    EXPECT_EQ (ramp.remaining, 2);
    EXPECT_EQ (ramp.getNextValue(), 0.75f);

    ramp.setTarget (0.0f);      // a new target ramps from where the value is
    EXPECT_EQ (ramp.remaining, 4);
    EXPECT_FLOAT_EQ (ramp.step, -0.75f / 4.0f);

    // The length is left at its default of zero, so the value moves inside setTarget and no step
    // is pending.
    LinearRamp jump;
    jump.setTarget (0.8f);
    EXPECT_EQ (jump.current, 0.8f);
    EXPECT_EQ (jump.remaining, 0);
    EXPECT_EQ (jump.getNextValue(), 0.8f);
}

TEST (LinearRamp, NonFiniteTargetsAreIgnored)
{
    LinearRamp ramp;
    ramp.length = 10;
    ramp.setTarget (0.5f);

    // A single NaN taken into the step would stay in the running value for good. Each bad target
    // must therefore leave the ramp to 0.5 as it was, and it still arrives after its ten steps.
    for (auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity() })
    {
        ramp.setTarget (bad);
        EXPECT_EQ (ramp.target, 0.5f);
    }

    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE (std::isfinite (ramp.getNextValue()));

    EXPECT_EQ (ramp.current, 0.5f);
}

// The fraction of a sample is dropped: 22050 * 0.00001 is 0.2205, which becomes length 0, and a
// ramp of length 0 jumps to its target.
TEST (LinearRamp, LengthFromSecondsIsFloored)
{
    struct Case { double rate, seconds; int length; };
    const Case cases[] = { { 44100.0, 0.04, 1764 }, { 48000.0, 0.04, 1920 }, { 44100.0, 0.03, 1323 },
                           { 22050.0, 0.00001, 0 }, { 96000.0, 0.02, 1920 } };

    for (const auto& c : cases)
    {
        LinearRamp ramp;
        ramp.setLength (c.rate, c.seconds);
        EXPECT_EQ (ramp.length, c.length) << c.rate << " Hz, " << c.seconds << " s";
    }
}

//==============================================================================
TEST (EnvelopeFollower, CoefficientsFromTimes)
{
    // The coefficient raised to the number of samples in the time gives what is left of a step:
    // about 0.368 in analog mode and 0.1 otherwise. For 44100 Hz and 100 ms that is 4410 samples,
    // so 0.99977332 and 0.99947801. A time or rate of zero must give 0 and not a division by zero.
    struct Case { float rate, ms; bool analog; float expected; };
    const Case cases[] = {
        { 60.0f, 10.0f, true, 0.18897878f },            // the level meter's release
        { 20.0f, 10.0f, true, 0.0067489928f },
        { 20.0f, 300.0f, true, 0.8465279f },
        { 44100.0f, 100.0f, true, 0.99977332f },
        { 44100.0f, 100.0f, false, 0.99947801f },
        { 60.0f, 0.0f, true, 0.0f },                    // instant
        { 0.0f, 10.0f, true, 0.0f },
    };

    for (const auto& c : cases)
    {
        EnvelopeFollower f;
        // Rate and mode are plain fields, so they have to be set before setTimes, which works out
        // both coefficients from them.
        f.rate = c.rate;
        f.analogMode = c.analog;
        f.setTimes (c.ms, c.ms);
        EXPECT_NEAR (f.attackCoefficient, c.expected, 2.0e-7f) << c.rate << " / " << c.ms;
        EXPECT_EQ (f.attackCoefficient, f.releaseCoefficient);
    }
}

// The coefficient is the share of the distance to the input that remains after one step. Attack
// from 0 towards 1 gives 0.5, then 0.75; release towards 0 keeps a quarter, 0.1875. An input equal
// to the level leaves it unchanged.
TEST (EnvelopeFollower, RisesWithAttackAndFallsWithRelease)
{
    EnvelopeFollower f;
    f.attackCoefficient = 0.5f;
    f.releaseCoefficient = 0.25f;

    struct Step { float input, expected; };
    const Step steps[] = { { 1.0f, 0.5f }, { 1.0f, 0.75f }, { 0.0f, 0.1875f }, { 0.1875f, 0.1875f }, { 0.0f, 0.046875f } };

    for (const auto& s : steps)
        EXPECT_FLOAT_EQ (f.process (s.input), s.expected);
}

//==============================================================================
TEST (SineLFO, PhaseSequenceAndOutputAtATinyRate)
{
    // The increment is frequency over rate, here 1 / 4. The phase moves before the output is
    // computed, so the first output belongs to phase 0.25 and not to 0.
    SineLFO lfo;
    lfo.frequency = 1.0;
    lfo.setSampleRate (4.0);
    EXPECT_EQ (lfo.increment, 0.25f);
    EXPECT_EQ (lfo.getSampleRate(), 4.0);

    struct Step { float phase, output; };
    const Step steps[] = {
        { 0.25f, -0.99999917f },
        { 0.5f,  -0.0012644734f },
        { 0.75f,  0.99999917f },
        { 1.0f,   0.0012644734f },      // reaching exactly 1 stays 1 for that step
        { 0.25f, -0.99999917f },
    };

    for (const auto& s : steps)
    {
        const auto out = lfo.process();
        EXPECT_EQ (lfo.phase, s.phase);
        EXPECT_NEAR (out, s.output, 2.0e-5f) << "phase " << s.phase;
    }
}

TEST (SineLFO, FollowsMinusSineOfThePhase)
{
    SineLFO lfo;
    lfo.frequency = 3.7;
    lfo.setSampleRate (1000.0);

    for (int i = 0; i < 2000; ++i)
    {
        const auto out = lfo.process();
        // The offset is 22/7 rather than pi, about 0.00126 too large, which is why the output at
        // phase 0.5 is -0.00126 and not zero. Using the exact pi here would miss the 2.0e-5
        // tolerance.
        const auto t = (double) lfo.phase * 6.2831855 - 22.0 / 7.0;
        ASSERT_NEAR (out, std::sin (t), 2.0e-5) << "step " << i;
        // The phase lives in (0, 1]: it wraps only once it has passed 1, so 1 itself can occur
        // while 0 is just the starting value.
        ASSERT_GT (lfo.phase, 0.0f);
        ASSERT_LE (lfo.phase, 1.0f);
    }
}

// Multiplying the increment by the step count is not enough, because every single addition rounds.
// At phase 0.75 an increment of about 2.1e-10 is lost completely, so stepping never moves, while
// 100000 steps taken as one product would move the phase by about 2.1e-5.
TEST (SineLFO, AdvancingManyStepsAtOnceLandsOnTheSameBitsAsStepByStep)
{
    // An LFO moved on through silence must come back on exactly the phase it would have
    // reached sample by sample, however many blocks it was moved on for.
    struct Case { double hz, rate; float phase; };
    const Case cases[] = {
        { 0.25, 48000.0, 0.25f }, { 3.0, 44100.0, 0.999f }, { 0.8, 96000.0, 1.0f }, { 7.0, 48000.0, 0.0f },
        { 1.0, 4.0, 0.5f },       // increment 0.25: every step crosses a binade or wraps
        { 0.0, 48000.0, 0.3f },   // a stopped LFO
        { 1.0e-5, 48000.0, 0.75f },   // an increment that rounds away at the top of the range
        { 12000.0, 48000.0, 0.1f },
    };
    // The fixed seed makes the random trials below the same on every run, so a failure can be
    // repeated.
    juce::Random random (17);

    for (const auto& c : cases)
    {
        SineLFO lfo;
        lfo.frequency = c.hz;
        lfo.setSampleRate (c.rate);
        auto stepped = c.phase, jumped = c.phase;

        // Both phases carry over from block to block, so each case compares the two ways over more
        // than eight million steps.
        for (int block = 0; block < 400; ++block)
        {
            const int sizes[] = { 512, 1, 4096, 37, 100000 };
            const auto n = sizes[block % 5];

            for (int i = 0; i < n; ++i)
                SineLFO::advance (stepped, lfo.increment);

            SineLFO::advanceBy (jumped, lfo.increment, n);
            ASSERT_EQ (stepped, jumped) << c.hz << " Hz at " << c.rate << ", block " << block;
        }
    }

    // And for arbitrary phases and increments, one long jump at a time.
    for (int trial = 0; trial < 3000; ++trial)
    {
        // Scales a value below 1 by a power of two between 2^0 and 2^-29, so increments range from
        // nearly a full cycle to ones too small to move the phase. The step count drawn below may
        // be 0, which must leave the phase as it is.
        const auto increment = std::ldexp (random.nextFloat(), -random.nextInt (30));
        auto stepped = random.nextFloat(), jumped = stepped;
        const auto n = random.nextInt (20000);

        for (int i = 0; i < n; ++i)
            SineLFO::advance (stepped, increment);

        SineLFO::advanceBy (jumped, increment, n);
        ASSERT_EQ (stepped, jumped) << "increment " << increment << ", " << n << " steps";
    }
}

//==============================================================================
namespace
{
    // Closed forms of the envelope's one-pole stages, independent of the step routine.
    float coefficient (double rate, double ratio)   { return (float) std::exp (-std::log ((1.0 + ratio) / ratio) / rate); }
}

TEST (ADSR, ConstructionValues)
{
    ADSR env;
    // A fresh envelope is already in attack, not idle, so a test that needs idle has to set it by
    // hand.
    EXPECT_EQ (env.state, ADSR::attack);
    EXPECT_EQ (env.level, 0.0f);
    EXPECT_EQ (env.sustainLevel, 1.0f);
    EXPECT_NEAR (env.attackCoefficient, coefficient (4.41, 0.3), 1.0e-6);
    EXPECT_NEAR (env.releaseCoefficient, coefficient (4.41, 0.0001), 1.0e-6);
    // Each step computes base + level * coefficient, which settles at base / (1 - coefficient).
    // The bases therefore aim past the end level: 1.3 for attack, 0.0001 below sustain for decay
    // and -0.0001 for release. Aiming at the end level itself would approach it without a definite
    // last step.
    EXPECT_NEAR (env.attackBase, 1.3f * (1.0f - env.attackCoefficient), 1.0e-6);
    EXPECT_NEAR (env.decayBase, 0.9999f * (1.0f - env.decayCoefficient), 1.0e-6);
    EXPECT_NEAR (env.releaseBase, -0.0001f * (1.0f - env.releaseCoefficient), 1.0e-9);
}

TEST (ADSR, AttackReachesOneThenHoldsDecaysAndSustains)
{
    struct Case { float attackRate; float holdTime; float sustain; int attackSteps; };
    const Case cases[] = {
        { 4.41f, 0.0f, 1.0f, 5 },
        { 4.41f, 3.0f, 0.5f, 5 },
        { 100.0f, 10.0f, 0.3f, 0 },
        { 441.0f, 0.0f, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        ADSR env;
        env.setAttackRate (c.attackRate);
        env.setHoldTime (c.holdTime);
        env.setDecayRate (50.0f);
        env.setSustainLevel (c.sustain);
        env.gateOn();

        // level after n attack steps from 0: (1 + q)(1 − cⁿ).
        const auto ca = (double) env.attackCoefficient;
        int n = 0;

        // The step that reaches 1 is clamped and changes the state in the same call, so the closed
        // form is compared only while the state is still attack. At rate 4.41 the curve crosses 1
        // after 4.41 steps, hence 5 calls.
        while (env.state == ADSR::attack)
        {
            const auto out = env.process();
            ++n;

            if (env.state == ADSR::attack)
                ASSERT_NEAR (out, 1.3 * (1.0 - std::pow (ca, n)), 2.0e-5) << "attack step " << n;
            ASSERT_LT (n, 10000);
        }

        EXPECT_EQ (env.level, 1.0f);
        EXPECT_EQ (env.state, ADSR::hold);
        EXPECT_NEAR (n, std::ceil (std::log (1.0 - 1.0 / 1.3) / std::log (ca)), 1.0);

        if (c.attackSteps > 0)
            EXPECT_EQ (n, c.attackSteps);

        // The hold counter must exceed the hold time.
        for (int i = 0; i < (int) c.holdTime; ++i)
        {
            EXPECT_EQ (env.process(), 1.0f);
            EXPECT_EQ (env.state, ADSR::hold);
        }

        // A hold time of 3 gives three calls that stay in hold and a fourth that still returns 1
        // but moves on to decay. A hold time of 0 therefore still costs one call.
        EXPECT_EQ (env.process(), 1.0f);
        EXPECT_EQ (env.state, ADSR::decay);

        // decay from 1: (s − q) + (1 − s + q)·cⁿ, until it reaches the sustain level.
        const auto cd = (double) env.decayCoefficient;
        n = 0;

        // Because decay aims 0.0001 below the sustain level, it ends even for a sustain of 1, and
        // the last step is set to exactly the sustain level.
        while (env.state == ADSR::decay)
        {
            const auto out = env.process();
            ++n;

            if (env.state == ADSR::decay)
                ASSERT_NEAR (out, (c.sustain - 0.0001) + (1.0 - c.sustain + 0.0001) * std::pow (cd, n), 2.0e-5);
            ASSERT_LT (n, 100000);
        }

        EXPECT_EQ (env.state, ADSR::sustain);
        EXPECT_EQ (env.level, c.sustain);
        EXPECT_EQ (env.process(), c.sustain);
        EXPECT_FALSE (env.stateChanged);
    }
}

TEST (ADSR, ReleaseEndsAtExactlyZeroAndIdle)
{
    struct Case { float releaseRate; float from; };
    const Case cases[] = { { 4.41f, 1.0f }, { 100.0f, 1.0f }, { 22050.0f, 0.5f }, { 1.0f, 0.001f } };

    for (const auto& c : cases)
    {
        ADSR env;
        env.setReleaseRate (c.releaseRate);
        // Level and state are written directly so that the release starts from the case's level
        // without running the earlier stages. From 0.001 at rate 1 the first step already falls
        // below zero and is clamped to 0.
        env.level = c.from;
        env.state = env.previousState = ADSR::sustain;
        env.gateOff();
        EXPECT_EQ (env.state, ADSR::release);

        // level after n steps: (from + q)·cⁿ − q.
        const auto cr = (double) env.releaseCoefficient;
        int n = 0;
        // Starts away from zero so that the final check for 0 can pass only on a value process
        // returned.
        float out = 1.0f;

        while (env.state == ADSR::release)
        {
            out = env.process();
            ++n;

            if (env.state == ADSR::release)
                ASSERT_NEAR (out, (c.from + 0.0001) * std::pow (cr, n) - 0.0001, 2.0e-5);
            ASSERT_LT (n, 1000000);
        }

        EXPECT_EQ (out, 0.0f);
        EXPECT_EQ (env.level, 0.0f);
        EXPECT_EQ (env.state, ADSR::idle);
        // The flag is true on the call that makes the transition and drops on the next one, so a
        // caller has to read it after every call.
        EXPECT_TRUE (env.stateChanged);
        EXPECT_EQ (env.process(), 0.0f);
        EXPECT_FALSE (env.stateChanged);
    }
}

// Releasing an idle envelope does nothing. A new gate restarts from 0 and not from the 0.7 it had,
// and the change stays flagged through the first process call so that the caller can see it.
TEST (ADSR, GateOperations)
{
    ADSR env;
    env.state = ADSR::idle;
    env.gateOff();
    EXPECT_EQ (env.state, ADSR::idle);

    env.level = 0.7f;
    env.gateOn();
    EXPECT_EQ (env.state, ADSR::attack);
    EXPECT_EQ (env.level, 0.0f);
    EXPECT_EQ (env.previousState, ADSR::idle);
    EXPECT_TRUE (env.stateChanged);

    env.process();
    EXPECT_TRUE (env.stateChanged);     // idle → attack
    env.process();
    EXPECT_FALSE (env.stateChanged);
}

//==============================================================================
TEST (InterpolatedDelay, BufferLength)
{
    // The size is the time in samples plus 20 spare ones: 44100 * 0.2 + 20 = 8840. Even 0 ms gives
    // a usable line of 20.
    struct Case { double rate, ms; int size; };
    const Case cases[] = { { 44100.0, 200.0, 8840 }, { 48000.0, 9.0, 452 }, { 44100.0, 500.0, 22070 }, { 96000.0, 0.0, 20 } };

    for (const auto& c : cases)
    {
        InterpolatedDelay d;
        EXPECT_EQ (d.readIndex, -1);
        // The qualified call runs the base class version directly. The rate must be in place
        // before setBufferLength turns milliseconds into samples.
        d.AudioComponent::setSampleRate (c.rate);
        d.setBufferLength (c.ms);
        EXPECT_EQ (d.size, c.size);
        EXPECT_EQ (d.readIndex, 0);
        EXPECT_EQ (d.writeIndex, 0);
        EXPECT_EQ (d.buffer[c.size - 1], 0.0f);

        // An equal size keeps buffer and indices.
        d.process (1.0f);
        auto* before = d.buffer.get();
        d.setBufferLength (c.ms);
        EXPECT_EQ (d.buffer.get(), before);
        EXPECT_EQ (d.writeIndex, 1);
    }
}

TEST (InterpolatedDelay, FractionalReadInterpolatesBetweenNeighbours)
{
    // y[n] = (1 − f)·x[n − k] + f·x[n − k − 1] with k = int (delay), f its fraction.
    struct Case { double delay; float gain; };
    // Delay 2.5 at n = 5 averages x[3] = 4 and x[2] = 3 to 3.5. A delay of 0.5 needs the current
    // input as its newer neighbour, so process has to store the input before it reads.
    const Case cases[] = { { 2.5, 1.0f }, { 2.0, 1.0f }, { 2.25, 0.5f }, { 3.75, 1.0f }, { 1.0, 1.0f },
                           { 0.5, 1.0f }, { 17.125, 2.0f } };

    for (const auto& c : cases)
    {
        InterpolatedDelay d;
        d.setBufferLength (1.0);    // 64 samples at 44100 Hz
        d.gain = c.gain;

        // With the write position at 13, a delay of 17 puts the read position at -4, which must
        // wrap to 60 in the 64 sample line.
        for (int i = 0; i < 13; ++i)    // start away from index 0
            d.process (0.0f);

        d.setDelay (c.delay);
        const auto k = (int) c.delay;
        const auto f = (float) (c.delay - k);
        std::vector<float> x;

        for (int n = 0; n < 200; ++n)
        {
            // The pattern repeats every 37 samples, which does not divide the buffer's 64, so a
            // read that is off by one whole buffer gives a wrong value. The 200 samples go round
            // the buffer more than three times.
            x.push_back ((float) (n % 37) + 1.0f);
            const auto y = d.process (x.back());
            const auto newer = n - k >= 0 ? x[(size_t) (n - k)] : 0.0f;
            const auto older = n - k - 1 >= 0 ? x[(size_t) (n - k - 1)] : 0.0f;
            ASSERT_FLOAT_EQ (y, ((1.0f - f) * newer + f * older) * c.gain) << "delay " << c.delay << ", n " << n;
        }
    }
}

TEST (InterpolatedDelay, ZeroDelayPassesTheInputTimesTheGain)
{
    // A delay of zero or less must bypass the buffer, since none has been allocated here. The
    // field is written directly so that setDelay plays no part.
    for (auto delay : { 0.0, -3.0 })
    {
        InterpolatedDelay d;    // not even sized
        d.delay = delay;
        d.gain = 0.5f;
        EXPECT_EQ (d.process (0.8f), 0.4f);
    }

    InterpolatedDelay unsized;
    EXPECT_EQ (unsized.process (0.8f), 0.0f);
}

//==============================================================================
TEST (StereoChorus, SizesItsLinesForTwoHundredMillisecondsAt44100)
{
    StereoChorus chorus;
    chorus.setSampleRate (96000.0);

    // 44100 * 0.2 + 20 = 8840 at any rate, so the time a line can hold shrinks as the rate rises,
    // to about 92 ms at 96000 Hz.
    for (auto* line : { &chorus.leftLine, &chorus.rightLine, &chorus.middleLine })
    {
        EXPECT_EQ (line->size, 8840);
        EXPECT_EQ (line->getSampleRate(), 96000.0);
    }

    EXPECT_EQ (chorus.mix.length, 3840);
    EXPECT_EQ (chorus.lfoA.getSampleRate(), 96000.0);
}

TEST (StereoChorus, SetSampleRateConvertsTimesToSamples)
{
    struct Case { double rate; float delayMs, depthMs; float delay, depth; };
    const Case cases[] = { { 44100.0, 0.0f, 20.0f, 0.0f, 882.0f }, { 48000.0, 5.0f, 1.0f, 240.0f, 48.0f } };

    for (const auto& c : cases)
    {
        StereoChorus chorus;
        // The times are stored in milliseconds and converted inside setSampleRate, so they are set
        // first: 20 ms at 44100 Hz becomes 882 samples. The second LFO runs at three quarters of
        // the rate, 1.5 Hz for 2 Hz.
        chorus.delayTime = c.delayMs;
        chorus.depthTime = c.depthMs;
        chorus.setRate (2.0f);
        chorus.setSampleRate (c.rate);
        EXPECT_FLOAT_EQ (chorus.delay, c.delay);
        EXPECT_FLOAT_EQ (chorus.depth, c.depth);
        EXPECT_FLOAT_EQ (chorus.lfoA.increment, (float) (2.0 / c.rate));
        EXPECT_FLOAT_EQ (chorus.lfoB.increment, (float) (1.5 / c.rate));
    }
}

// Depth and rate are switched on so that a wet signal exists and any leak would show. The
// comparison is exact because a mix of 0 must not even round the input.
TEST (StereoChorus, MixZeroReturnsTheInput)
{
    StereoChorus chorus;
    chorus.depthTime = 20.0f;
    chorus.setRate (1.3f);
    chorus.setSampleRate (44100.0);

    auto left = corvane::test::noiseSignal (4096, 1), right = corvane::test::noiseSignal (4096, 2);
    const auto inL = left, inR = right;
    chorus.process (left.data(), right.data(), (int) left.size());
    EXPECT_EQ (left, inL);
    EXPECT_EQ (right, inR);
}

TEST (StereoChorus, FullMixWithoutDepthIsTheDelayedLinesPlusTheMiddle)
{
    struct Case { double rate; float delayMs; int delaySamples; };
    const Case cases[] = { { 48000.0, 1.0f, 48 }, { 44100.0, 10.0f, 441 }, { 48000.0, 0.0f, 0 } };

    for (const auto& c : cases)
    {
        StereoChorus chorus;
        chorus.delayTime = c.delayMs;
        chorus.setSampleRate (c.rate);
        // Jumps straight to fully wet; setTarget would fade in over 0.04 s and the first samples
        // would not match the formula below.
        chorus.mix.setCurrentAndTarget (1.0f);

        const auto inL = corvane::test::noiseSignal (2000, 3), inR = corvane::test::noiseSignal (2000, 4);
        auto left = inL, right = inR;
        // The lines have to keep their contents between calls: with a delay of 441, the first 441
        // outputs of the second block come from the first.
        chorus.process (left.data(), right.data(), 1000);     // in two blocks
        chorus.process (left.data() + 1000, right.data() + 1000, 1000);

        for (int n = 0; n < 2000; ++n)
        {
            const auto m = n - c.delaySamples;
            const auto dl = m >= 0 ? inL[(size_t) m] : 0.0f;
            const auto dr = m >= 0 ? inR[(size_t) m] : 0.0f;
            // The middle line carries the average of both sides at a gain of 0.8. Delayed values
            // of 0.5 and -0.25 give a middle of 0.1, so left is 0.6 and right is -0.15.
            const auto middle = (dl + dr) * 0.5f * 0.8f;
            ASSERT_NEAR (left[(size_t) n], dl + middle, 1.0e-6f) << n;
            ASSERT_NEAR (right[(size_t) n], dr + middle, 1.0e-6f) << n;
        }
    }
}

TEST (StereoChorus, ModulatedReadStaysInsideTheSignal)
{
    StereoChorus chorus;
    chorus.depthTime = 20.0f;
    chorus.setRate (4.0f);
    chorus.setSampleRate (44100.0);
    chorus.mix.setTarget (0.5f);

    // A constant input: every interpolated read of a filled line is that constant.
    std::vector<float> left (44100, 0.25f), right (44100, -0.25f);
    chorus.process (left.data(), right.data(), 44100);

    // The mix ramp takes 1764 samples, and early reads can still reach the zeros the lines were
    // cleared to, so checking starts after both.
    for (size_t n = 2000; n < left.size(); ++n)
    {
        ASSERT_NEAR (left[n], 0.25f, 1.0e-6f) << n;
        ASSERT_NEAR (right[n], -0.25f, 1.0e-6f) << n;
    }
}

//==============================================================================
namespace
{
    // Empty overrides make the abstract base usable on its own, so the tests reach only its
    // setters and ramps.
    struct TestReverb  : ReverbBase
    {
        void setPreDelay (float) override {}
        void setHighCut (float) override {}
        void setDamping (float) override {}
        void setModulationDepth (double) override {}
        void reset() override {}
    };
}

TEST (ReverbBase, MixAndWidthSetTheGainTargets)
{
    // With the mix limited to 0..1, dry is 2 * (1 - mix) and wet is 2 * mix, each capped at 1, so
    // both are full at 0.5. Width w splits wet into wet * (0.5 + w / 2) and wet * (0.5 - w / 2):
    // mix 0.8 and width 0 give dry 0.4 and two halves of 0.5.
    struct Case { float width, mix; float dry, wet1, wet2; };
    const Case cases[] = {
        { 0.5f, 2.0f,  0.0f, 0.75f, 0.25f },
        { 0.5f, 0.5f,  1.0f, 0.75f, 0.25f },
        { 0.5f, 0.0f,  1.0f, 0.0f,  0.0f },
        { 1.0f, 0.25f, 1.0f, 0.5f,  0.0f },
        { 0.0f, 0.8f,  0.4f, 0.5f,  0.5f },
        { 0.5f, -1.0f, 1.0f, 0.0f,  0.0f },
    };

    for (const auto& c : cases)
    {
        TestReverb reverb;
        reverb.setWidth (c.width);
        reverb.setMix (c.mix);
        // The stored mix keeps what was passed in, even 2 or -1; the limit applies only to the
        // gains.
        EXPECT_EQ (reverb.mixValue, c.mix);
        EXPECT_FLOAT_EQ (reverb.dryGain.target, c.dry) << c.width << " / " << c.mix;
        EXPECT_FLOAT_EQ (reverb.wetGain1.target, c.wet1) << c.width << " / " << c.mix;
        EXPECT_FLOAT_EQ (reverb.wetGain2.target, c.wet2) << c.width << " / " << c.mix;
        EXPECT_EQ (reverb.width.target, c.width);
    }
}

TEST (ReverbBase, DecayTimeRampsAndDefaults)
{
    TestReverb reverb;
    EXPECT_EQ (reverb.widthValue, 0.5f);
    EXPECT_EQ (reverb.wetValue, 0.5f);
    EXPECT_EQ (reverb.dryValue, 0.5f);

    // The length must be set before the target, since setTarget uses it to work out the step: 0.8
    // over 2 samples gives 0.4, then 0.8.
    reverb.decayTime.length = 2;
    reverb.setDecayTime (0.8f);
    EXPECT_EQ (reverb.decayTime.getNextValue(), 0.4f);
    EXPECT_EQ (reverb.decayTime.getNextValue(), 0.8f);
    // No expectation follows; the call only has to accept an empty argument and return.
    reverb.loadImpulseResponse ({}, true, 0);
}
}
