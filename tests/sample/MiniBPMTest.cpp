/*
 * Checks the tempo estimator from the inside out: block and band geometry, the windowed kernels,
 * whole estimates on synthetic loops, and last the autocorrelation against a plain written-out
 * sum. An estimator carries its series from one call to the next, so the order of calls on one
 * object shapes the answer: channel 0 goes first and channel 1 continues from it. Cases that need
 * an independent answer build a new estimator. The busy loops use fixed seeds, so their estimates
 * can be held to stored numbers.
 */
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

    // Band edges round down to a bin. At 44100 Hz a block of 481 gives bins 91.68 Hz wide, so 550
    // Hz lies at 5.999 and still counts as bin 5, while 9000 Hz lies at 98.16 and gives bin 98.
    FourierFilterbank low (c.block, c.rate, 0.0, 550.0, true);
    FourierFilterbank high (c.block, c.rate, 9000.0, 9001.0, true);
    EXPECT_EQ (low.getFirstBin(), c.lowFirst);
    EXPECT_EQ (low.getLastBin(), c.lowLast);
    EXPECT_EQ (high.getFirstBin(), c.highFirst);
    EXPECT_EQ (high.getLastBin(), c.highLast);
}

// Test names come from the rate alone, so a second row at the same rate would clash.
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
    // A Hann window spreads a bin-centred cosine only to the bins beside it, at half the peak (8
    // in bin 1). Bin 0 is two away and gets nothing, which holds this exactly only if the window's
    // period is the full 64 samples.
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
    // The left side is a whole number, so this table can hold only whole tempi: a row at 99.5
    // could never pass.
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
        // A new estimator for each loop, or the series of the loop before would colour this
        // answer.
        EXPECT_NEAR (MiniBPM (44100.0f).estimateTempoOfSamples (loop.getReadPointer (0), loop.getNumSamples()), f.heard, 0.5)
            << f.bpm << " BPM";
    }
}

TEST (MiniBPM, SilenceAndShortAudioGiveNoTempo)
{
    std::vector<float> silence (44100 * 10, 0.0f);
    // No tempo is exactly 0.0. Scaling an all-zero autocorrelation by its largest value would give
    // NaN, which fails this comparison.
    EXPECT_EQ (MiniBPM (44100.0f).estimateTempoOfSamples (silence.data(), (int) silence.size()), 0.0);

    // Fewer than 200 blocks: the autocorrelation is shorter than the slowest beat.
    const auto shortLoop = makeClickLoop (120.0, 1.0, 44100.0);
    EXPECT_EQ (MiniBPM (44100.0f).estimateTempoOfSamples (shortLoop.getReadPointer (0), shortLoop.getNumSamples()), 0.0);

    // Shorter than one block of 481, and not silent, so the length alone must lead to 0.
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
    // Called for the series it leaves behind; the result is not needed.
    twice.estimateTempoOfSamples (loop.getReadPointer (0), loop.getNumSamples());
    const auto second = twice.estimateTempoOfSamples (loop.getReadPointer (0), loop.getNumSamples());

    EXPECT_NEAR (fresh, 120.0, 0.5);
    EXPECT_NEAR (second, 120.0, 0.5);
    // An exact comparison is enough: had the second call started afresh, the same input would give
    // the identical number.
    EXPECT_NE (second, fresh) << "the second answer comes from the doubled series";
}

namespace
{
/** Drums over a tone and noise, with a swung off-beat hat: a loop with more than one
    plausible period, so that small numeric differences could tip the choice. */
juce::AudioBuffer<float> makeBusyLoop (double bpm, double seconds, double rate, float swing, juce::int64 seed)
{
    const auto frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    // Each frame draws once for the hat, then once for the tone's noise. Another draw, or another
    // order, changes the audio and with it the stored estimates.
    juce::Random random (seed);
    const auto beat = 60.0 / bpm * rate;
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < frames; ++i)
    {
        const auto sinceBeat = std::fmod ((double) i, beat);
        // Swing delays the hats by that share of a beat: 0 puts them on the beat and halfway, 0.1
        // puts them at 0.1 and 0.6. The 0.5 keeps the argument from going negative for swings up
        // to 0.5; a negative remainder would make the decay below grow instead.
        const auto sinceHat = std::fmod ((double) i + beat * (0.5 - swing), beat / 2.0);
        // The phase counts from the beat, so each kick starts at zero and sounds alike, while the
        // tone below runs on across beats.
        const auto kick = 0.6 * std::exp (-sinceBeat / (0.05 * rate)) * std::sin (twoPi * 55.0 * sinceBeat / rate);
        const auto hat = 0.3 * std::exp (-sinceHat / (0.01 * rate)) * (random.nextDouble() * 2.0 - 1.0);
        const auto tone = 0.1 * std::sin (twoPi * 220.0 * i / rate) + 0.02 * (random.nextDouble() * 2.0 - 1.0);
        audio.setSample (0, i, (float) (kick + hat + tone));
        audio.setSample (1, i, (float) (kick + 0.7 * hat + tone));
    }

    return audio;
}

// The second value is channel 1's answer after channel 0 on the same estimator, not what channel 1
// gives alone.
struct KnownEstimate { double bpm, seconds, rate; float swing; double first, second; };
class KeepsItsEstimates : public ::testing::TestWithParam<KnownEstimate> {};
}

// The estimates the term-by-term autocorrelation gave for these loops: any faster way of
// computing it must land on the same tempo.
TEST_P (KeepsItsEstimates, OnBusyLoops)
{
    const auto& c = GetParam();
    // The seed is the tempo cut to a whole number (99.5 gives 99), so editing a row's tempo can
    // change its noise too.
    const auto loop = makeBusyLoop (c.bpm, c.seconds, c.rate, c.swing, (juce::int64) c.bpm);

    MiniBPM estimator ((float) c.rate);
    const auto e0 = estimator.estimateTempoOfSamples (loop.getReadPointer (0), loop.getNumSamples());
    const auto e1 = estimator.estimateTempoOfSamples (loop.getReadPointer (1), loop.getNumSamples());
    // Tight enough to tell the channels apart where they differ: 99.447 and 99.466 in the second
    // row.
    EXPECT_NEAR (e0, c.first, 0.001);
    EXPECT_NEAR (e1, c.second, 0.001);
}

// The 171 BPM row is heard at half time, hence 85.475.
INSTANTIATE_TEST_SUITE_P (Loops, KeepsItsEstimates, ::testing::Values (
    KnownEstimate { 87.0, 20.0, 44100.0, 0.0f, 86.939379004, 86.939379004 },
    KnownEstimate { 99.5, 15.0, 48000.0, 0.1f, 99.447087035, 99.465762544 },
    KnownEstimate { 126.0, 30.0, 44100.0, 0.0f, 126.279619157, 126.279619157 },
    KnownEstimate { 133.3, 12.0, 44100.0, 0.15f, 133.132075472, 133.051742344 },
    KnownEstimate { 143.0, 20.0, 48000.0, 0.05f, 143.037939330, 143.037939330 },
    KnownEstimate { 171.0, 25.0, 44100.0, 0.0f, 85.475469412, 85.475469412 },
    KnownEstimate { 92.0, 60.0, 96000.0, 0.12f, 91.921833737, 91.921833737 }));

TEST (MiniBPM, AutocorrelationIsTheMeanLaggedProductScaledToItsLargest)
{
    // Term by term, as the definition reads, on series of odd and power-of-two lengths.
    const auto direct = [] (const std::vector<double>& x, int lags)
    {
        const auto d = (int) x.size();
        std::vector<double> a ((size_t) lags);

        for (int k = 0; k < lags; ++k)
        {
            double sum = 0.0;

            for (int j = 0; j + k < d; ++j)
                sum += x[(size_t) j] * x[(size_t) (j + k)];

            // Divides by the number of products, so long lags aren't marked down for having fewer.
            // For 1, 2, 3 and two lags: 14 / 3 = 4.667 and 8 / 2 = 4, scaled to 1 and 0.857. Lags
            // must not exceed the length, or this divides by zero.
            a[(size_t) k] = sum / (d - k);
        }

        const auto largest = *std::max_element (a.begin(), a.end());

        for (auto& v : a)
            v /= largest;

        return a;
    };

    juce::Random random (7);

    // The 1024 pair asks for every lag, down to a single product, where a circular method with too
    // little padding would wrap the end onto the start.
    for (const auto [length, lags] : { std::pair { 1000, 300 }, std::pair { 1024, 1024 }, std::pair { 4097, 2000 }, std::pair { 7, 3 } })
    {
        std::vector<double> series ((size_t) length);

        // About one value in ten gets a spike of 50000, so small products must survive beside very
        // large ones.
        for (auto& v : series)
            v = random.nextDouble() * 1000.0 + (random.nextInt (10) == 0 ? 5.0e4 : 0.0);

        const auto expected = direct (series, lags);
        const auto got = MiniBPM::autocorrelation (series, lags);
        ASSERT_EQ (got.size(), expected.size());

        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_NEAR (got[k], expected[k], 1.0e-12) << "length " << length << ", lag " << k;
    }

    // An empty series gives an empty result, not ten zeros; a silent one below keeps the number of
    // lags asked for.
    EXPECT_TRUE (MiniBPM::autocorrelation ({}, 10).empty());
    EXPECT_EQ (MiniBPM::autocorrelation (std::vector<double> (5, 0.0), 3), std::vector<double> (3, 0.0));
}
