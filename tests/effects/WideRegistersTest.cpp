// On a processor with AVX-512 the effects' hot loops run compiled for its registers.
// Everything a listener or a bounce hears must stay the same to the bit as on any other
// processor: a rack of each effect, fed music with its settings moved while it plays,
// renders the same bits through the AVX-512 loops and through the baseline ones.

#include "corvane_lib/dsp/WideRegisters.h"
#include "effects/QuarnEffectRack.h"
#include "NoiseRecording.h"
#include "StereoSignal.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace
{
using corvane::test::NoiseRecording;

constexpr double rate = 48000.0;

/** Drum-like bursts over a tone, with a loud stretch that drives the shapers hard and a
    silent one that lets the tails ring out. */
StereoSignal makeMusic (int numSamples)
{
    auto s = StereoSignal::noise (numSamples, 9, 0.3f);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto envelope = std::exp (-(float) (i % 6000) / 900.0f);
        const auto tone = 0.2f * (float) std::sin (0.0143 * i);
        const auto loud = i > numSamples / 3 && i < numSamples / 2 ? 6.0f : 1.0f;
        const auto silent = i > 3 * numSamples / 4;
        s.left[(size_t) i] = silent ? 0.0f : (s.left[(size_t) i] * envelope + tone) * loud;
        s.right[(size_t) i] = silent ? 0.0f : (s.right[(size_t) i] * envelope - tone) * loud;
    }

    return s;
}

struct EffectCase
{
    const char* name;
    float choice;                                       // the slot's list value
    std::function<void (QuarnEffectRack&, int)> set;    // settings for a step 0, 1, 2
};

const EffectCase effectCases[] = {
    { "Ziduv-U", 2, [] (QuarnEffectRack& r, int step) { r.multiSaturation.setAmount (0.3f + 0.3f * (float) step); } },
    { "Delay", 4, [] (QuarnEffectRack& r, int step)
      {
          r.delay.setRate (4.0f + (float) step);
          r.delay.setFeedback (0.6f);
          r.delay.setDetune (0.25f * (float) step);
          r.delay.setPingPong (step == 1);
      } },
    { "Reverb", 5, [] (QuarnEffectRack& r, int step)
      {
          r.reverb.setDecayTime (0.5f + 0.2f * (float) step);
          r.reverb.setPreDelay (10.0f * (float) step);
          r.reverb.setMix (0.4f);
          r.reverb.setDamping (5000.0f + 1000.0f * (float) step);
      } },
    { "Chorus", 6, [] (QuarnEffectRack& r, int step)
      {
          r.chorus.setRate (0.3f + (float) step);
          r.chorus.setDepthMilliseconds (4.0f + 6.0f * (float) step);
          r.chorus.setMix (0.5f);
          r.chorus.setLowpassFrequency (300.0f + 200.0f * (float) step);
      } },
    { "Lo-Fi", 7, [] (QuarnEffectRack& r, int step)
      {
          r.tape.setWowDepth (0.3f * (float) (step + 1));
          r.tape.setFlutterDepth (0.5f);
          r.tape.setFlutterRate (3.0f + (float) step);
          r.tape.setNoiseGain (-30.0f + 10.0f * (float) step);
      } },
    { "Clipper", 10, [] (QuarnEffectRack& r, int step)
      {
          r.clipper.setThreshold (-3.0f * (float) step);
          r.clipper.setInputGain (2.0f * (float) step);
      } },
    { "Saturate", 11, [] (QuarnEffectRack& r, int step)
      {
          r.saturator.setPositiveDrive (0.5f + 0.7f * (float) step);
          r.saturator.setNegativeDrive (1.8f - 0.6f * (float) step);
      } },
};

/** The rack's output for the music, in blocks of uneven sizes, with the settings moved
    twice on the way. */
StereoSignal render (const EffectCase& effect, const StereoSignal& music)
{
    NoiseRecording noise;
    auto rack = std::make_unique<QuarnEffectRack>();
    rack->tape.setNoiseSource (&noise);
    rack->updateSampleRate (rate);
    rack->getSlot (0).selectEffect (effect.choice);
    rack->getSlot (0).setOn (true);
    effect.set (*rack, 0);

    auto out = music;
    const int sizes[] = { 512, 512, 37, 1, 2048, 300 };

    for (int start = 0, block = 0; start < out.size(); ++block)
    {
        if (start > out.size() / 4 && start - out.size() / 4 < 4096)
            effect.set (*rack, 1);
        else if (start > out.size() / 2 && start - out.size() / 2 < 4096)
            effect.set (*rack, 2);

        const auto n = juce::jmin (sizes[block % 6], out.size() - start);
        rack->process (out.l() + start, out.r() + start, n);
        start += n;
    }

    return out;
}

struct BaselineAllowedAgain
{
    ~BaselineAllowedAgain()     { corvane::wideRegisters::allow (true); }
};

TEST (WideRegisters, EveryEffectRendersTheSameBitsWithAndWithoutThem)
{
    const BaselineAllowedAgain restore;
    const auto music = makeMusic (5 * (int) rate);

    for (const auto& effect : effectCases)
    {
        corvane::wideRegisters::allow (true);
        const auto wide = render (effect, music);
        corvane::wideRegisters::allow (false);
        const auto baseline = render (effect, music);

        EXPECT_FALSE (baseline.bitIdentical (music)) << effect.name << " did nothing to the music";
        EXPECT_TRUE (wide.bitIdentical (baseline)) << effect.name;
    }
}
}
