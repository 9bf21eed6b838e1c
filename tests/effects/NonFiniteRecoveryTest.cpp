#include <gtest/gtest.h>
#include "StereoSignal.h"
#include "effects/QuarnEffectRack.h"

#include <cmath>
#include <limits>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** A rack whose eleven effects are all set to work hard, so that any state they keep is
    in use when a bad sample arrives. */
std::unique_ptr<QuarnEffectRack> makeBusyRack()
{
    auto r = std::make_unique<QuarnEffectRack>();
    r->multiSaturation.setAmount (0.8f);
    r->compressor.setThresholdDecibels (-24.0f);
    r->compressor.setRatioChoice (3.0f);
    r->delay.setRate (8.0f);
    r->delay.setFeedback (0.8f);
    r->delay.setGainDecibels (3.0f);
    r->delay.setDetune (0.4f);
    r->reverb.setDecayTime (0.95f);
    r->reverb.setMix (0.5f);
    r->reverb.setPreDelay (20.0f);
    r->chorus.setRate (2.0f);
    r->chorus.setDepthMilliseconds (8.0f);
    r->chorus.setMix (0.5f);
    r->chorus.setLowpassFrequency (300.0f);
    r->tape.setWowDepth (1.0f);
    r->tape.setFlutterDepth (1.0f);
    r->highcut.setCutoff (3000.0f);
    r->highcut.setResonance (0.95f);
    r->lowcut.setCutoff (300.0f);
    r->lowcut.setResonance (0.95f);
    r->saturator.setPositiveDrive (2.0f);
    r->saturator.setNegativeDrive (0.5f);
    r->clipper.setInputGain (6.0f);
    r->clipper.setThreshold (-6.0f);
    r->multiband.setBandThreshold (MultibandCompressor::Band::low, -18.0f);
    r->multiband.setBandGain (MultibandCompressor::Band::mid, 12.0f);
    r->updateSampleRate (rate);
    return r;
}

const char* const effectNames[] = { "Ziduv-U", "QX-LA1", "Delay", "Reverb", "Chorus", "Lo-Fi",
                                    "Highcut", "Lowcut", "Saturate", "Clipper", "Multiband" };

void runThrough (corvane::AudioComponent& effect, StereoSignal& s, int blockSize)
{
    for (int start = 0; start < s.size(); start += blockSize)
        effect.process (s.l() + start, s.r() + start, juce::jmin (blockSize, s.size() - start));
}
}

// One bad sample reaching an effect directly (not through a rack, which cleans its input)
// may spoil that block, but the effect must sound again by itself: a state that keeps a
// NaN or an infinity silences or poisons everything after it for good.
TEST (NonFiniteRecovery, EveryEffectSoundsAgainAfterABadSample)
{
    const float badValues[] = { notANumber, inf, -inf, 3.0e38f };

    for (int index = 0; index < QuarnEffectRack::numEffects; ++index)
    {
        for (auto bad : badValues)
        {
            SCOPED_TRACE (juce::String (effectNames[index]) + " after " + juce::String (bad));
            auto rack = makeBusyRack();
            auto& effect = *rack->getEffect (index);

            auto before = StereoSignal::noise (24000, 5, 0.3f);
            runThrough (effect, before, 256);

            auto hit = StereoSignal::noise (256, 6, 0.3f);
            hit.left[100] = bad;
            hit.right[101] = bad;
            effect.process (hit.l(), hit.r(), hit.size());

            auto after = StereoSignal::noise (4 * 48000, 7, 0.3f);
            runThrough (effect, after, 256);

            StereoSignal lastSecond (48000);
            std::copy (after.left.end() - 48000, after.left.end(), lastSecond.left.begin());
            std::copy (after.right.end() - 48000, after.right.end(), lastSecond.right.begin());

            EXPECT_TRUE (hit.isFinite());
            EXPECT_TRUE (after.isFinite());

            // A compressor may take long to let go of a sample near the largest float.
            if (! std::isfinite (bad))
                EXPECT_GT (lastSecond.rmsLeft (0), 0.01);
        }
    }
}

// The tape's noise layer follows the input through a gate. A bad sample must neither shut
// the gate for good (no noise when the music comes back) nor hold it open for good (noise
// that never fades in silence).
TEST (NonFiniteRecovery, TheTapeGateStillOpensAndClosesAfterABadSample)
{
    struct ConstantNoise  : TapeEffect::NoiseSource
    {
        ConstantNoise()
        {
            auto b = std::make_shared<juce::AudioBuffer<float>> (2, 1000);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (b->getWritePointer (ch), 0.1f, 1000);
            recording = b;
        }

        TapeEffect::NoiseBuffer getNoiseAudio() const noexcept override    { return recording; }
        TapeEffect::NoiseBuffer recording;
    };

    const float badValues[] = { notANumber, inf, 3.0e38f };

    for (auto bad : badValues)
    {
        SCOPED_TRACE (bad);
        ConstantNoise noise;
        TapeEffect tape;
        tape.setWowDepth (0.0f);
        tape.setFlutterDepth (0.0f);
        tape.setNoiseGain (0.0f);
        tape.setSampleRate (rate);
        tape.setNoiseSource (&noise);

        // Quiet music (1e-3, above the gate's threshold) with the bad sample on both sides.
        StereoSignal music ((int) rate);
        std::fill (music.left.begin(), music.left.end(), 1.0e-3f);
        std::fill (music.right.begin(), music.right.end(), 1.0e-3f);
        music.left[100] = music.right[100] = bad;
        runThrough (tape, music, 512);

        // Silence: the gate shuts (after a sample near the largest float, the follower
        // takes some 20 s to fall) and the noise fades out over 5 s.
        StereoSignal silence (30 * (int) rate);
        runThrough (tape, silence, 512);
        EXPECT_LT (silence.rmsLeft (29 * (int) rate), 1.0e-3);

        // The music again: the noise fades back in over half a second.
        StereoSignal again ((int) rate);
        std::fill (again.left.begin(), again.left.end(), 1.0e-3f);
        std::fill (again.right.begin(), again.right.end(), 1.0e-3f);
        runThrough (tape, again, 512);
        EXPECT_GT (again.rmsLeft ((int) rate / 2), 0.05);
        EXPECT_TRUE (again.isFinite());
    }
}
