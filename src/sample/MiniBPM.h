#pragma once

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
    double flux (const FourierFilterbank&, std::vector<double>& previous);

    double minimumBpm, maximumBpm;
    int beatsPerBar;
    float sampleRate;
    int blockSize, hopSize;
    std::vector<double> lowFlux, highFlux, energy, candidates;
    FourierFilterbank lowBank, highBank;
    std::vector<double> block, magnitudes, previousLow, previousHigh;
};
}
