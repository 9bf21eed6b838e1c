#include "sample/AutoSlice.h"
#include "sample/Sample.h"

#include <cmath>

namespace
{
/** The loop's duration in seconds, from the audio it holds. */
double durationOf (const corvane::Sample& sample)
{
    const auto audio = sample.unstretchedAudio.get();
    const auto frames = audio != nullptr ? audio->getNumSamples() : sample.lengthInSamples;
    return sample.sampleRate > 0.0 ? frames / sample.sampleRate : 0.0;
}

void removeAllPoints (corvane::Sample& sample)
{
    sample.slicePoints.clear();
    sample.notifySlicesChanged();
}
}

AutoSlice::AutoSlice()
    : modeNames (getModeNames())
{
}

AutoSlice::~AutoSlice() = default;

juce::StringArray AutoSlice::getModeNames()
{
    return { "manual", "4beat", "3beat", "2beat", "beat", "halfbeat", "quarterbeat",
             "mkl", "hfc", "complex", "specflux", "specdiff", "phase", "energy" };
}

double AutoSlice::beatsPerStep (const juce::String& method)
{
    if (method == "4beat")       return 4.0;
    if (method == "3beat")       return 3.0;
    if (method == "2beat")       return 2.0;
    if (method == "beat")        return 1.0;
    if (method == "halfbeat")    return 0.5;
    if (method == "quarterbeat") return 0.25;
    return 0.0;
}

std::vector<double> AutoSlice::gridPoints (double duration, double step)
{
    std::vector<double> points { 0.0 };

    if (std::isfinite (step) && step > 0.0)
    {
        // The step is added up rather than multiplied, so a step a double cannot hold
        // exactly drifts over a long loop, as the grid always has.
        for (double x = step; duration > x && (int) points.size() < OnsetDetector::maxPoints - 1; x += step)
            points.push_back (x);
    }

    points.push_back (duration);
    return points;
}

void AutoSlice::replaceWith (corvane::Sample& sample, const std::vector<double>& points, bool clearFirst)
{
    if (clearFirst)
        removeAllPoints (sample);
    else
        sample.clearSlices();

    for (auto p : points)
        sample.addSlicePoint (p, true);
}

void AutoSlice::doSlicing (corvane::Sample* sample, bool)
{
    if (sample == nullptr)
        return;

    settings.sampleRate = (int) sample->sampleRate;
    const auto& method = settings.method;
    const auto duration = durationOf (*sample);

    if (method == "manual" || beatsPerStep (method) > 0.0)
        analyser.stop();   // an onset analysis still running must not overwrite these points

    if (method == "manual")
    {
        replaceWith (*sample, { 0.0, duration }, true);
        return;
    }

    if (const auto beats = beatsPerStep (method); beats > 0.0)
    {
        const auto step = 60.0 / sample->loopBpm * beats;
        replaceWith (*sample, gridPoints (duration, step), beats >= 1.0);
        return;
    }

    // The load that brought this audio in may have found its onsets already, with these
    // very settings, beside its tempo estimate.
    if (auto found = sample->takeOnsetsFoundOnLoad (settings))
    {
        analyser.takeResult (*sample, *found);
        return;
    }

    analyser.createOnsetDetectorAndFind (sample, settings);
}

bool AutoSlice::onsetSettingsForLoad (OnsetDetector::Settings& out) const
{
    const auto& method = settings.method;

    if (method.isEmpty() || method == "manual" || beatsPerStep (method) > 0.0)
        return false;

    out = settings;
    return true;
}

void AutoSlice::setManualSliceMode (corvane::Sample* sample)
{
    analyser.stop();

    if (sample != nullptr)
        replaceWith (*sample, { 0.0, durationOf (*sample) }, true);
}

void AutoSlice::updateThreshold (float threshold, corvane::Sample* sample)
{
    settings.threshold = threshold;

    if (sample == nullptr)
        return;

    settings.sampleRate = (int) sample->sampleRate;

    // In a grid or manual mode the method is no onset function: there is nothing to
    // analyse and the points stay.
    if (settings.method != "manual" && beatsPerStep (settings.method) == 0.0)
        analyser.createOnsetDetectorAndFind (sample, settings);

    if (sample->getNumSlicePoints() == 0)
    {
        sample->addSlicePoint (0.0, true);
        sample->addSlicePoint (durationOf (*sample), true);
    }
}

void AutoSlice::setAutoSliceModeIndex (int index)
{
    settings.method = juce::isPositiveAndBelow (index, numModes) ? modeNames[index] : juce::String();
    modeIndex = index;
}
