#include "SampleTestSupport.h"
#include "sample/MiniBPM.h"

using namespace corvane;
using namespace corvane::sampletest;

namespace
{
struct GeometryCase { float rate; int block, hop, lowFirst, lowLast, highFirst, highLast; };
class EstimatorGeometry : public ::testing::TestWithParam<GeometryCase> {};
}

TEST_P (EstimatorGeometry, BlocksAndBands)
{
    const auto& c = GetParam();
    MiniBPM estimator (c.rate);
    EXPECT_EQ (estimator.getBlockSize(), c.block);
    EXPECT_EQ (estimator.getHopSize(), c.hop);

    FourierFilterbank low (c.block, c.rate, 0.0, 550.0, true);
    FourierFilterbank high (c.block, c.rate, 9000.0, 9001.0, true);
    EXPECT_EQ (low.getFirstBin(), c.lowFirst);
    EXPECT_EQ (low.getLastBin(), c.lowLast);
    EXPECT_EQ (high.getFirstBin(), c.highFirst);
    EXPECT_EQ (high.getLastBin(), c.highLast);
}

INSTANTIATE_TEST_SUITE_P (Rates, EstimatorGeometry, ::testing::Values (
    GeometryCase { 44100.0f, 481, 240, 0, 5, 98, 98 },
    GeometryCase { 48000.0f, 523, 261, 0, 5, 98, 98 }),
    [] (const auto& info) { return std::to_string ((int) info.param.rate); });

TEST (MiniBPM, KernelsAreHannWindowedSinesAndCosines)
{
    FourierFilterbank bank (64, 6400.0, 0.0, 300.0, true);    // bins 0 to 3
    ASSERT_EQ (bank.getBinCount(), 4);

    // A windowed cosine at bin 2 answers most at bin 2.
    std::vector<double> block (64), magnitudes (4);

    for (int t = 0; t < 64; ++t)
        block[(size_t) t] = std::cos (2.0 * juce::MathConstants<double>::pi * 2.0 * t / 64.0);

    bank.getMagnitudes (block.data(), magnitudes.data());
    EXPECT_NEAR (magnitudes[2], 16.0, 1e-9);   // the window's mean of 0.5 times 64 / 2
    EXPECT_NEAR (magnitudes[0], 0.0, 1e-9);
    EXPECT_GT (magnitudes[1], magnitudes[0]);
}

namespace
{
struct ClickCase { double bpm; double rate; };
class EstimatesClickLoops : public ::testing::TestWithParam<ClickCase> {};
}

TEST_P (EstimatesClickLoops, AtTheirTempo)
{
    const auto& c = GetParam();
    const auto loop = makeClickLoop (c.bpm, 30.0, c.rate);

    // As the load does: channel 0, then channel 1 on the same estimator, averaged.
    MiniBPM estimator ((float) c.rate);
    const auto e0 = estimator.estimateTempoOfSamples (loop.getReadPointer (0), loop.getNumSamples());
    const auto e1 = estimator.estimateTempoOfSamples (loop.getReadPointer (1), loop.getNumSamples());

    EXPECT_NEAR (e0, c.bpm, 0.5);
    EXPECT_NEAR (e1, c.bpm, 0.5);
    EXPECT_EQ (std::nearbyint ((e0 + e1) / 2.0), c.bpm);
    EXPECT_FALSE (estimator.getTempoCandidates().empty());
}

INSTANTIATE_TEST_SUITE_P (Tempi, EstimatesClickLoops, ::testing::Values (
    ClickCase { 80.0, 44100.0 },
    ClickCase { 100.0, 48000.0 },
    ClickCase { 110.0, 44100.0 },
    ClickCase { 120.0, 44100.0 },
    ClickCase { 128.0, 48000.0 },
    ClickCase { 140.0, 44100.0 },
    ClickCase { 160.0, 48000.0 }),
    [] (const auto& info) { return std::to_string ((int) info.param.bpm) + "bpm_" + std::to_string ((int) info.param.rate); });

TEST (MiniBPM, FoldsTempiFarFrom130IntoItsPreferredOctave)
{
    // The weighting towards 130 BPM hears very slow loops at double and very fast ones at
    // half time: the answer is still a beat of the loop, never an unrelated tempo.
    struct Fold { double bpm, heard; };

    for (const auto f : { Fold { 60.0, 120.0 }, Fold { 70.0, 140.0 }, Fold { 175.0, 87.5 } })
    {
        const auto loop = makeClickLoop (f.bpm, 30.0, 44100.0, 1);
        EXPECT_NEAR (MiniBPM (44100.0f).estimateTempoOfSamples (loop.getReadPointer (0), loop.getNumSamples()), f.heard, 0.5)
            << f.bpm << " BPM";
    }
}

TEST (MiniBPM, SilenceAndShortAudioGiveNoTempo)
{
    std::vector<float> silence (44100 * 10, 0.0f);
    EXPECT_EQ (MiniBPM (44100.0f).estimateTempoOfSamples (silence.data(), (int) silence.size()), 0.0);

    // Fewer than 200 blocks: the autocorrelation is shorter than the slowest beat.
    const auto shortLoop = makeClickLoop (120.0, 1.0, 44100.0);
    EXPECT_EQ (MiniBPM (44100.0f).estimateTempoOfSamples (shortLoop.getReadPointer (0), shortLoop.getNumSamples()), 0.0);

    std::vector<float> tiny (100, 0.5f);
    EXPECT_EQ (MiniBPM (44100.0f).estimateTempoOfSamples (tiny.data(), (int) tiny.size()), 0.0);
    EXPECT_EQ (MiniBPM (44100.0f).estimateTempoOfSamples (tiny.data(), 0), 0.0);
}

TEST (MiniBPM, ASecondCallContinuesTheSeries)
{
    const auto loop = makeClickLoop (120.0, 8.0, 44100.0, 1);

    MiniBPM once (44100.0f);
    const auto fresh = once.estimateTempoOfSamples (loop.getReadPointer (0), loop.getNumSamples());

    MiniBPM twice (44100.0f);
    twice.estimateTempoOfSamples (loop.getReadPointer (0), loop.getNumSamples());
    const auto second = twice.estimateTempoOfSamples (loop.getReadPointer (0), loop.getNumSamples());

    EXPECT_NEAR (fresh, 120.0, 0.5);
    EXPECT_NEAR (second, 120.0, 0.5);
    EXPECT_NE (second, fresh) << "the second answer comes from the doubled series";
}
