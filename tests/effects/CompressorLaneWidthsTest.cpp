// The compressors run their kernel eight lanes at a time where the machine has AVX2 and
// four at a time elsewhere: a session must sound the same bit for bit on either machine.
#include "effects/MultibandCompressor.h"
#include "effects/QXLA1Compressor.h"
#include "LiteralCompressors.h"

#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// The audio is processed in place in left and right. The meters are readings appended after each
// block, so they also catch a difference in state that the audio might not show.
struct Rendering
{
    std::vector<float> left, right, meters;
};

/** Music with the awkward parts: a stretch of silence, one of subnormals, and a NaN, an
    infinity and huge samples, in blocks of changing sizes, while the settings move. */
template <typename Effect, typename Settings, typename Meters>
Rendering render (bool wide, Settings&& settingsBefore, Meters&& meters)
{
    // The width is chosen outside the effect and before it is made, so the whole life of the
    // effect is spent on one width.
    corvane::useWideCompressorLanes (wide);
    auto effect = std::make_unique<Effect>();
    effect->setSampleRate (44100.0);

    Rendering r;
    corvane::test::makeCompressorProgramme (r.left, r.right, 44100.0, 6.0, 5);
    const auto n = r.left.size();
    std::fill (r.left.begin() + (long) n / 5, r.left.begin() + (long) n / 5 + 30000, 0.0f);
    std::fill (r.right.begin() + (long) n / 5, r.right.begin() + (long) n / 5 + 30000, 0.0f);
    // The smallest normal float is about 1.18e-38, so 1.0e-39 is subnormal.
    std::fill (r.left.begin() + (long) n / 2, r.left.begin() + (long) n / 2 + 2000, 1.0e-39f);
    r.left[n / 3] = std::numeric_limits<float>::quiet_NaN();
    r.right[n / 3 + 9] = std::numeric_limits<float>::infinity();
    // Finite, but its square would be 1e60, far past the float limit of about 3.4e38.
    r.left[2 * n / 3] = 1.0e30f;

    // Lengths just under, at and just over 8 and 256 leave remainders for either width. One round
    // adds up to 4305 samples, one more than a multiple of eight, so later rounds start at a
    // different offset.
    const int sizes[] = { 512, 1, 7, 8, 9, 255, 256, 257, 3000 };
    size_t start = 0;

    for (int block = 0; start < n; ++block)
    {
        settingsBefore (*effect, block);
        const auto count = (int) std::min ((size_t) sizes[block % 9], n - start);
        effect->process (r.left.data() + start, r.right.data() + start, count);
        meters (*effect, r.meters);
        start += (size_t) count;
    }

    // Puts the wide setting back, so that a narrow rendering does not affect the tests that run
    // after it.
    corvane::useWideCompressorLanes (true);
    return r;
}

void expectSameBits (const std::vector<float>& a, const std::vector<float>& b, const char* what)
{
    ASSERT_EQ (a.size(), b.size()) << what;

    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            FAIL() << what << " differ first at " << i << ": " << a[i] << " against " << b[i];
}

void expectSameRenderings (const Rendering& wide, const Rendering& narrow)
{
    expectSameBits (wide.left, narrow.left, "left");
    expectSameBits (wide.right, narrow.right, "right");
    expectSameBits (wide.meters, narrow.meters, "meters");
}

// On other compilers or processors the answer is no and the tests are skipped: with four lanes
// both times, the comparison would prove nothing.
bool machineHasWideLanes()
{
   #if defined (__GNUC__) && (defined (__x86_64__) || defined (__i386__))
    return __builtin_cpu_supports ("avx2") != 0;
   #else
    return false;
   #endif
}

TEST (CompressorLaneWidths, QXLA1SoundsTheSameOnEitherWidth)
{
    if (! machineHasWideLanes())
        GTEST_SKIP() << "this machine runs four lanes only";

    // Depends on nothing but the block number, so both renderings get identical changes. At block
    // 40 the threshold is -36 + 5 * 5 = -11 dB.
    auto settings = [] (QXLA1Compressor& c, int block)
    {
        if (block % 40 == 0)
            c.setThresholdDecibels (-36.0f + (float) (block % 7) * 5.0f);

        if (block % 55 == 3)
            c.setRatioChoice ((float) (block % 3));

        if (block % 90 == 5)
            c.setMakeUpDecibels ((float) (block % 9));
    };
    auto meters = [] (QXLA1Compressor& c, std::vector<float>& m) { m.push_back (c.getMeteringGain()); };

    // The two arguments may be evaluated in either order. That does no harm, as each rendering
    // sets the width for itself.
    expectSameRenderings (render<QXLA1Compressor> (true, settings, meters), render<QXLA1Compressor> (false, settings, meters));
}

TEST (CompressorLaneWidths, MultibandSoundsTheSameOnEitherWidth)
{
    if (! machineHasWideLanes())
        GTEST_SKIP() << "this machine runs four lanes only";

    auto settings = [] (MultibandCompressor& m, int block)
    {
        if (block % 30 == 0)
            m.setBandThreshold ((MultibandCompressor::Band) (block / 30 % 3), -30.0f + (float) (block % 11) * 3.0f);

        if (block % 70 == 4)
            m.setBandGain ((MultibandCompressor::Band) (block / 70 % 3), -6.0f + (float) (block % 5) * 3.0f);
    };
    auto meters = [] (MultibandCompressor& m, std::vector<float>& levels)
    {
        // One reading per compressor and block, in a fixed order, so equal positions in the two
        // vectors belong to the same compressor.
        for (auto& c : m.compressors)
            levels.push_back (c.getMeteringGain());
    };

    expectSameRenderings (render<MultibandCompressor> (true, settings, meters),
                          render<MultibandCompressor> (false, settings, meters));
}
}
