// The optimised compressor kernel against the literal one, over a table of settings.
#include "corvane_lib/dsp/Compressor.h"
#include "LiteralCompressors.h"

#include <gtest/gtest.h>

namespace corvane
{
namespace
{
// One row of the table: rate in Hz, threshold, knee and post-gain in dB, the last three fields as
// linear factors. Their defaults mean unchanged input and compressed signal only, so most rows
// leave them out.
struct CoreSetting
{
    const char* name;
    double rate;
    float threshold, knee, ratio, postGain;
    bool fixedRelease, makeUp;
    float preGain = 1.0f, wet = 1.0f, dry = 0.0f;
};

const CoreSetting coreSettings[] = {
    { "hard knee, ratio 4",                  44100.0, -20.0f, 0.0f,  4.0f,  0.0f, true,  true  },
    { "soft knee, curve release",            48000.0, -24.0f, 6.0f,  3.0f,  2.0f, false, true  },
    { "QX-LA1-like wide knee",               48000.0, -30.0f, 2.0f, 10.0f,  0.0f, false, false },
    { "multiband-like band",                 96000.0, -12.0f, 2.0f,  2.0f,  0.0f, true,  false },
    { "threshold at full scale",             44100.0,   0.0f, 2.0f,  2.0f,  6.0f, false, true  },
    { "deep threshold, high ratio",          22050.0, -45.0f, 12.0f, 20.0f, 0.0f, false, true  },
    { "pre-gain, wet and dry",               48000.0, -18.0f, 4.0f,  5.0f, -3.0f, true,  true, 2.0f, 0.7f, 0.3f },
};

// Gives both compressors the same setting. The time constants depend on the rate, so the rate is
// set first.
void setUp (Compressor<float>& c, test::LiteralCompressor& r, const CoreSetting& s)
{
    c.setSampleRate (s.rate);
    c.updateTimeConstants();
    c.setParameters (s.threshold, s.knee, s.ratio, s.postGain);
    c.state.fixedRelease = s.fixedRelease;
    c.state.makeUpEnabled = s.makeUp;
    c.state.preGain = s.preGain;
    c.state.wet = s.wet;
    c.state.dry = s.dry;
    // The make-up switch was set after setParameters, so the master gain has to be worked out
    // again with it.
    c.calculateMasterGain();

    r.setSampleRate (s.rate);
    r.updateTimeConstants();
    r.threshold = s.threshold;
    // From dB to a linear level: −20 dB gives 10^(−1) = 0.1.
    r.linearThreshold = (float) std::pow (10.0, s.threshold / 20.0);
    r.knee = s.knee;
    r.kneeEnd = (float) std::pow (10.0, (s.threshold + s.knee) / 20.0);
    // Output dB per input dB above the knee: ratio 4 gives 0.25.
    r.slope = 1.0f / s.ratio;
    r.postGain = s.postGain;
    r.fixedRelease = s.fixedRelease;
    r.makeUpEnabled = s.makeUp;
    r.preGain = s.preGain;
    r.wet = s.wet;
    r.dry = s.dry;
    r.calculateMasterGain();
}
}

// Both sides get the same programme in the same blocks, and then outputs and metering are
// compared. The gains worked out from the settings are checked first, so a wrong setup shows apart
// from a wrong kernel.
TEST (CompressorReference, TheKernelFollowsTheLiteralCompressorWithinAThousandthOfADecibel)
{
    for (const auto& s : coreSettings)
    {
        SCOPED_TRACE (s.name);
        auto c = std::make_unique<Compressor<float>>();
        auto r = std::make_unique<test::LiteralCompressor>();
        setUp (*c, *r, s);
        EXPECT_NEAR (c->state.masterGain, r->masterGain, 1.0e-5f * r->masterGain);
        EXPECT_NEAR (c->state.kneeConstant, r->kneeConstant, 1.0e-4f * r->kneeConstant);

        std::vector<float> left, right;
        test::makeCompressorProgramme (left, right, s.rate, 3.0, (int) s.rate % 7);
        // Both compressors work in place, so each needs its own copy of the programme.
        auto gotL = left, gotR = right, wantL = left, wantR = right;

        // Blocks of changing sizes, as hosts give them.
        for (size_t start = 0, k = 0; start < left.size(); ++k)
        {
            // Sizes run 1, 398, 95, 492 and so on, between 1 and 700. They are never 0, so the
            // loop ends, and the last block is cut to what is left.
            const auto n = std::min (left.size() - start, (size_t) (1 + (k * 397) % 700));
            c->process (gotL.data() + start, gotR.data() + start, (int) n);
            r->process (wantL.data() + start, wantR.data() + start, (int) n);
            start += n;
        }

        EXPECT_LE (test::largestLevelDifferenceDb (gotL, wantL), 0.001);
        EXPECT_LE (test::largestLevelDifferenceDb (gotR, wantR), 0.001);
        EXPECT_NEAR (c->getMeteringGain(), r->meteringGain, 0.001f);
    }
}
}
