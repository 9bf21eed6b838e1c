/*
 * Estimates tempo by turning audio into three numbers per half-overlapping block and finding the
 * lag at which those series repeat. For each hop, sumKernels correlates the block with both
 * filterbanks and flux compares the result with the previous hop's magnitudes, so hops must be
 * taken in order. The three series are autocorrelated and mixed, a comb scores each lag between
 * the fastest and slowest tempo, and the peaks of the weighted scores are refined into candidates.
 * The constructor relies on the members' declaration order: the banks need blockSize, and the
 * previous magnitudes need the banks' bin counts.
 */
#include "sample/MiniBPM.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

namespace corvane
{
namespace
{
    constexpr double twoPi = 6.283185307179586;

    /** In-place radix-2 transform of a power-of-two length, in double precision: forward
        with e^(-i...), inverse (unscaled) with e^(+i...). Twiddles are computed per index
        rather than by repeated multiplication, so the error does not grow along a stage. */
    void transform (std::vector<std::complex<double>>& a, bool inverse)
    {
        const auto n = a.size();

        // Puts the input in bit-reversed order, j counting with its bits mirrored: for n = 8 it
        // runs 0, 4, 2, 6, 1, 5, 3, 7. The test i < j swaps each pair once, not back again.
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            auto bit = n >> 1;

            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;

            j ^= bit;

            if (i < j)
                std::swap (a[i], a[j]);
        }

        std::vector<std::complex<double>> twiddles (n / 2);
        const auto sign = inverse ? 1.0 : -1.0;

        for (size_t k = 0; k < n / 2; ++k)
            twiddles[k] = std::polar (1.0, sign * twoPi * (double) k / (double) n);

        // Each stage joins pairs of half-length transforms. One twiddle table serves them all
        // through the stride: for n = 8, length 4 uses entries 0 and 2.
        for (size_t length = 2; length <= n; length <<= 1)
        {
            const auto half = length / 2, stride = n / length;

            for (size_t start = 0; start < n; start += length)
                for (size_t k = 0; k < half; ++k)
                {
                    const auto odd = a[start + k + half] * twiddles[k * stride];
                    a[start + k + half] = a[start + k] - odd;
                    a[start + k] += odd;
                }
        }
    }
}

FourierFilterbank::FourierFilterbank (int blockSize, double sampleRate, double lowestHz, double highestHz, bool isWindowed)
    : n (blockSize), fs (sampleRate), lowest (lowestHz), highest (highestHz), windowed (isWindowed)
{
    // The quotients are cut to whole bins, the upper one too. At 44100 Hz a block has 481 samples,
    // and 0 to 550 Hz gives 0 and 264550 / 44100 = 5.99, so bins 0 to 5.
    firstBin = (int) (std::floor (lowest * n) / fs);
    lastBin = (int) (std::ceil (highest * n) / fs);
    binCount = std::max (0, lastBin - firstBin + 1);
    initFilters();
}

void FourierFilterbank::initFilters()
{
    sines.assign ((size_t) binCount, std::vector<double> ((size_t) n));
    cosines.assign ((size_t) binCount, std::vector<double> ((size_t) n));

    for (int i = 0; i < binCount; ++i)
    {
        const auto omega = (firstBin + i) * twoPi / n;

        for (int t = 0; t < n; ++t)
        {
            // A Hann window, 0 at the block's start and 1 at its middle, which keeps the block's
            // edges from leaking into other bins.
            const auto w = windowed ? 0.5 - 0.5 * std::cos (twoPi * t / n) : 1.0;
            sines[(size_t) i][(size_t) t] = std::sin (omega * t) * w;
            cosines[(size_t) i][(size_t) t] = std::cos (omega * t) * w;
        }
    }
}

void FourierFilterbank::getMagnitudes (const double* block, double* magnitudes) const
{
    for (int i = 0; i < binCount; ++i)
    {
        const auto* s = sines[(size_t) i].data();
        const auto* c = cosines[(size_t) i].data();
        double re = 0.0, im = 0.0;

        for (int t = 0; t < n; ++t)
        {
            re += block[t] * c[t];
            im += block[t] * s[t];
        }

        magnitudes[i] = std::sqrt (re * re + im * im);
    }
}

//==============================================================================
MiniBPM::MiniBPM (float rate, double minimum, double maximum, int barBeats)
    : minimumBpm (minimum), maximumBpm (maximum), beatsPerBar (std::max (1, barBeats)),
      sampleRate (rate),
      blockSize (std::max (2, (int) (6.0f * rate / 550.0f))),
      hopSize (blockSize / 2),
      lowBank (blockSize, rate, 0.0, 550.0, true),
      highBank (blockSize, rate, 9000.0, 9001.0, true),
      block ((size_t) blockSize),
      previousLow ((size_t) lowBank.getBinCount()),
      previousHigh ((size_t) highBank.getBinCount())
{
    const auto sumsNeeded = 2 * (lowBank.getBinCount() + highBank.getBinCount());
    // Rounded up to whole chunks: 6 low bins and 1 high bin need 14 sums, so the width is 16 and
    // the last two columns stay zero.
    kernelWidth = (sumsNeeded + kernelChunk - 1) / kernelChunk * kernelChunk;
    kernels.assign ((size_t) (kernelWidth * blockSize), 0.0);
    sums.assign ((size_t) kernelWidth, 0.0);

    int column = 0;

    for (const auto* bank : { &lowBank, &highBank })
    {
        for (int i = 0; i < bank->getBinCount(); ++i, column += 2)
        {
            for (int t = 0; t < blockSize; ++t)
            {
                kernels[(size_t) (t * kernelWidth + column)] = bank->getCosineKernel (i)[t];
                kernels[(size_t) (t * kernelWidth + column + 1)] = bank->getSineKernel (i)[t];
            }
        }
    }
}

double MiniBPM::sumKernels()
{
    double squares = 0.0;

    for (int first = 0; first < kernelWidth; first += kernelChunk)
    {
        double chunk[kernelChunk] = {};
        const auto* k = kernels.data() + first;

        for (int t = 0; t < blockSize; ++t, k += kernelWidth)
        {
            const auto x = block[(size_t) t];

            // Unrolled, so that the chunk's sums stay in registers across the block.
           #pragma GCC unroll 16
            for (int j = 0; j < kernelChunk; ++j)
                chunk[j] += x * k[j];

            // Only on the first chunk, as each chunk passes over the whole block again.
            if (first == 0)
                squares += x * x;
        }

        std::copy (chunk, chunk + kernelChunk, sums.begin() + first);
    }

    return squares;
}

double MiniBPM::flux (const double* reIm, std::vector<double>& previous)
{
    double sum = 0.0;

    for (size_t i = 0; i < previous.size(); ++i)
    {
        const auto re = reIm[2 * i], im = reIm[2 * i + 1];
        const auto magnitude = std::sqrt (re * re + im * im);
        // Rises and falls count alike: from 3 to 5 or from 5 to 3 both add sqrt (25 - 9) = 4. The
        // very first block is compared with zeros.
        sum += std::sqrt (std::abs (magnitude * magnitude - previous[i] * previous[i]));
        previous[i] = magnitude;
    }

    return sum;
}

std::vector<double> MiniBPM::autocorrelation (const std::vector<double>& x, int lags)
{
    const auto d = (int) x.size();
    lags = std::min (lags, d);
    std::vector<double> a ((size_t) std::max (0, lags), 0.0);

    if (lags <= 0)
        return a;

    // The sums of x[j] x[j + k] for every lag at once, through the power spectrum: padded
    // to at least d + lags points so that no lag wraps round into another.
    size_t n = 1;

    while (n < (size_t) (d + lags))
        n <<= 1;

    std::vector<std::complex<double>> spectrum (n);

    for (int j = 0; j < d; ++j)
        spectrum[(size_t) j] = x[(size_t) j];

    transform (spectrum, false);

    for (auto& bin : spectrum)
        bin = std::norm (bin);

    transform (spectrum, true);

    // Dividing by n undoes the unscaled inverse; dividing by d - k makes a mean, so long lags,
    // which have fewer products, are not marked down. lags is at most d, so d - k stays at least
    // 1.
    for (int k = 0; k < lags; ++k)
        a[(size_t) k] = spectrum[(size_t) k].real() / (double) n / (d - k);

    const auto largest = *std::max_element (a.begin(), a.end());

    if (largest > 0.0)
        for (auto& v : a)
            v /= largest;

    return a;
}

double MiniBPM::estimateTempoOfSamples (const float* samples, int count)
{
    // Only whole blocks are taken: 1000 samples with a block of 481 and a hop of 240 give starts
    // 0, 240 and 480.
    for (int start = 0; start + blockSize < count; start += hopSize)
    {
        std::copy (samples + start, samples + start + blockSize, block.begin());
        const auto squares = sumKernels();
        energy.push_back (std::sqrt (squares / blockSize));
        lowFlux.push_back (flux (sums.data(), previousLow));
        highFlux.push_back (flux (sums.data() + 2 * previousLow.size(), previousHigh));
    }

    const float hopsPerSecond = sampleRate / (float) hopSize;

    // Sixteen beats at the slowest tempo, halved until the series holds that many values.
    auto lags = (int) (60.0 / (minimumBpm / (beatsPerBar * 4)) * hopsPerSecond + 0.5);

    // At 44100 Hz and the default tempi this starts from 3207 lags; ten seconds of audio hold 1836
    // values, so it is halved once to 1603.
    while (lags > 0 && (int) lowFlux.size() < lags)
        lags /= 2;

    const auto maxLag = (int) (60.0 / minimumBpm * hopsPerSecond + 0.5);
    const auto minLag = (int) (60.0 / maximumBpm * hopsPerSecond + 0.5);

    // The slowest tempo's lag must be within reach: 200 hops, about 1.1 seconds, in the same
    // example. A lag of 0 would divide by zero below and index before the start of a.
    if (lags < maxLag || minLag < 1)
        return 0.0;

    const auto low = autocorrelation (lowFlux, lags);
    const auto high = autocorrelation (highFlux, lags);
    const auto rms = autocorrelation (energy, lags);

    std::vector<double> a ((size_t) lags);

    for (size_t k = 0; k < a.size(); ++k)
        a[k] = 1.0 * low[k] + 0.5 * high[k] + 0.1 * rms[k];

    const auto largestIn = [&a] (int from, int to)   // first index of the largest value in [from, to)
    {
        auto best = from;

        for (int j = from + 1; j < to; ++j)
            if (a[(size_t) j] > a[(size_t) best])
                best = j;

        return best;
    };

    const auto combCount = maxLag - minLag + 1;
    std::vector<double> comb ((size_t) combCount, 0.0);

    // Averages the mix at lag g and near its multiples by one bar, two bars, four and so on. For g
    // = 100 and 1603 lags it looks at 100, 399 to 401 and 798 to 803; the window widens with m
    // because the rounding of g is multiplied too. The mean keeps lags with fewer multiples in
    // reach comparable.
    for (int g = minLag; g <= maxLag; ++g)
    {
        double sum = 0.0;
        int terms = 0;

        // g can equal lags when the series is short, one past the end of a.
        if (g < lags)
        {
            sum += a[(size_t) g];
            ++terms;
        }

        for (int m = beatsPerBar; g * m + m / 2 <= lags; m *= 2)
        {
            sum += a[(size_t) largestIn (g * m - m / 4, g * m + m / 2)];
            ++terms;
        }

        comb[(size_t) (g - minLag)] = terms > 0 ? sum / terms : 0.0;
    }

    const auto [lowest, highest] = std::minmax_element (comb.begin(), comb.end());

    if (*lowest < *highest)
    {
        const auto floor = *lowest, range = *highest - *lowest;

        for (auto& v : comb)
            v = (v - floor) / range;
    }

    for (int i = 0; i < combCount; ++i)
    {
        // The weight is 1 at 130 BPM and falls to 0 at 30 and 210: 170 BPM gives t = 0.5 and a
        // weight of about 0.81.
        const auto tempo = 60.0 * hopsPerSecond / (minLag + i);
        const auto t = std::abs (130.0 - tempo) / (tempo < 130.0 ? 100.0 : 80.0);
        comb[(size_t) i] *= std::max (0.0, 1.0 - std::pow (t, 2.4));
    }

    std::vector<int> peaks;

    // A peak must beat both neighbours, so the first and last lags cannot be candidates, nor can a
    // flat top.
    for (int i = 1; i <= combCount - 2; ++i)
        if (comb[(size_t) i] > comb[(size_t) (i - 1)] && comb[(size_t) i] > comb[(size_t) (i + 1)])
            peaks.push_back (i);

    if (combCount < 3 || peaks.empty())
        return 0.0;

    std::sort (peaks.begin(), peaks.end(), [&comb] (int x, int y)
    {
        // Equal scores put the longer lag, the slower tempo, first, so the order is fully
        // determined.
        return comb[(size_t) x] != comb[(size_t) y] ? comb[(size_t) x] > comb[(size_t) y] : x > y;
    });

    candidates.clear();

    for (auto peak : peaks)
    {
        const auto g = minLag + peak;
        double sum = 0.0;
        int terms = 0;

        if (g < lags && a[(size_t) g] > 0.0)
        {
            sum += g;
            ++terms;
        }

        for (int m = beatsPerBar; g * m + m / 2 <= lags; m *= 2)
        {
            const auto j = largestIn (g * m - m / 4, g * m + m / 2);

            if (a[(size_t) j] > 0.0)
            {
                // A peak found m beats away fixes the beat to a fraction of a hop. With g = 92 and
                // peaks at 367, 735 and 1470, the mean of 92, 91.75, 91.875 and 91.875 is 91.875,
                // which at 183.75 hops per second is 120 BPM; 92 alone would give 119.8.
                sum += (double) j / m;
                ++terms;
            }
        }

        // Where no value was positive, the whole-hop lag stands.
        const auto refinedLag = terms > 0 ? sum / terms : (double) g;
        candidates.push_back (60.0 * hopsPerSecond / refinedLag);
    }

    return candidates.front();
}
}
