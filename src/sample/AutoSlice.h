#pragma once

#include "sample/AudioAnalyser.h"
#include "sample/SliceMode.h"

#include <juce_core/juce_core.h>
#include <vector>

/** The loop's slicer: one slice by hand, a beat grid from the loop's tempo, or the onsets
    of one of aubio's detection methods.

    Mode index (0-based; the "sliceMode" parameter holds index + 1):
    0 "manual"; 1-4 grids of 4, 3, 2 and 1 beats; 5-6 grids of half and quarter beats;
    7-13 the onset methods "mkl", "hfc", "complex", "specflux", "specdiff", "phase",
    "energy".

    Message thread: every operation. The grid and manual modes write the points at once;
    the onset modes hand the work to the analyser's worker.
*/
class AutoSlice  : public corvane::SliceMode
{
public:
    static constexpr int numModes = 14;

    AutoSlice();
    ~AutoSlice() override;

    void doSlicing (corvane::Sample* sample, bool flag) override;
    void createAudioSlices (corvane::Sample*) override {}
    void setManualSliceMode (corvane::Sample* sample) override;
    void updateThreshold (float threshold, corvane::Sample* sample) override;
    void setAutoSliceModeIndex (int index) override;
    bool onsetSettingsForLoad (OnsetDetector::Settings&) const override;

    int getModeIndex() const noexcept                                   { return modeIndex; }
    const AudioAnalyser::DetectionSettings& getSettings() const noexcept { return settings; }
    AudioAnalyser& getAnalyser() noexcept                               { return analyser; }

    /** The method names of the modes, in mode order. */
    static juce::StringArray getModeNames();

    /** The grid step of a mode in beats, or 0 for a mode that is not a grid. */
    static double beatsPerStep (const juce::String& method);

    /** 0, then every step below the duration, then the duration; the step is accumulated.
        A step that is not a positive finite number lays nothing between 0 and the duration,
        and the points never outnumber what the loop's slice records can use. */
    static std::vector<double> gridPoints (double durationSeconds, double stepSeconds);

private:
    void replaceWith (corvane::Sample& sample, const std::vector<double>& points, bool clearFirst);

    int modeIndex = 0;
    AudioAnalyser analyser;
    AudioAnalyser::DetectionSettings settings;
    juce::StringArray modeNames;

    JUCE_DECLARE_NON_COPYABLE (AutoSlice)
};
