#pragma once

#include <cstddef>
#include <vector>

namespace corvane
{
/** Windowed sine and cosine kernels for the frequency bins between two frequencies, over
    blocks of n samples. */
class FourierFilterbank
{
public:
    FourierFilterbank (int blockSize, double sampleRate, double lowestHz, double highestHz, bool windowed);

    /** Builds the kernel tables (called by the constructor). */
    void initFilters();

    int getFirstBin() const noexcept    { return firstBin; }
    int getLastBin() const noexcept     { return lastBin; }
    int getBinCount() const noexcept    { return binCount; }

    /** Magnitudes of the bins for one block of n samples. */
    void getMagnitudes (const double* block, double* magnitudes) const;

    /** The windowed kernels of bin i (0 <= i < bin count), n values each. */
    const double* getSineKernel (int i) const noexcept     { return sines[(std::size_t) i].data(); }
    const double* getCosineKernel (int i) const noexcept   { return cosines[(std::size_t) i].data(); }

private:
    int n;
    double fs;
    double lowest, highest;
    bool windowed;
    int firstBin = 0, lastBin = 0, binCount = 0;
    std::vector<std::vector<double>> sines, cosines;
};

/** Estimates the tempo of a loop from three onset-strength series (low-band and high-band
    spectral flux, block energy), a comb over their autocorrelation and a preference for
    tempi near 130 BPM. One object per estimate run; runs on a worker thread.

    The series are not reset between calls: a second call continues the first one's. */
class MiniBPM
{
public:
    explicit MiniBPM (float sampleRate, double minimumBpm = 55.0, double maximumBpm = 190.0,
                      int beatsPerBar = 4);

    /** The estimated tempo in BPM, or 0 when there is none. */
    double estimateTempoOfSamples (const float* samples, int count);

    /** Candidate tempi of the last estimate, best first. */
    const std::vector<double>& getTempoCandidates() const noexcept   { return candidates; }

    int getBlockSize() const noexcept   { return blockSize; }
    int getHopSize() const noexcept     { return hopSize; }

    /** The mean product of the series with itself shifted by 0 to lags - 1 (at most its
        length), scaled so that the largest is 1 (left unscaled when none is positive). */
    static std::vector<double> autocorrelation (const std::vector<double>& series, int lags);

private:
    /** Sums every kernel of both banks against the block in one pass: sums holds, bin by
        bin, the cosine (real) and sine (imaginary) sums, low band first. Returns the sum of
        the block's squares, taken in the same pass. */
    double sumKernels();
    double flux (const double* sums, std::vector<double>& previous);

    double minimumBpm, maximumBpm;
    int beatsPerBar;
    float sampleRate;
    int blockSize, hopSize;
    std::vector<double> lowFlux, highFlux, energy, candidates;
    FourierFilterbank lowBank, highBank;
    std::vector<double> block, previousLow, previousHigh;

    /** Both banks' kernels side by side for each time t: kernelWidth values per t (cosine
        and sine of each bin, zero-padded), so that one pass over a block keeps every sum in
        a register instead of one pass per kernel, each sum still taken in the order of t. */
    static constexpr int kernelChunk = 16;
    int kernelWidth = 0;
    std::vector<double> kernels, sums;
};
}
