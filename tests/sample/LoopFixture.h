/*
 * Hands a sample its audio without a file load and lets a test read back what follows: which
 * listener calls came, whether one came off the message thread, and the slice points as plain
 * values.
 */
#pragma once

#include <gtest/gtest.h>
#include "sample/Sample.h"
#include "TestHelpers.h"

#include <atomic>
#include <vector>

namespace corvane::test
{
/** Records what a sample tells its listeners, and on which thread. */
struct RecordingListener  : Sample::Listener
{
    std::atomic<int> slicesChangedCalls { 0 }, rootNoteCalls { 0 };
    /* Stays set once a callback has come from another thread; later calls on the message thread
       don't clear it. */
    std::atomic<bool> calledOffMessageThread { false };

    void sampleFinishedLoading (Sample*) override {}

    void slicesChanged (Sample*) override
    {
        note();
        ++slicesChangedCalls;
    }

    void rootNoteChanged (Sample*) override
    {
        note();
        ++rootNoteCalls;
    }

    void note()
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            calledOffMessageThread = true;
    }
};

/** Gives a sample audio directly, as a finished load would. */
inline void giveAudio (Sample& sample, juce::AudioBuffer<float> audio, double sampleRate, double bpm = 120.0)
{
    sample.sampleRate = sampleRate;
    sample.loopBpm = bpm;
    /* Must be read before the move below, after which audio no longer holds the samples to count. */
    sample.lengthInSamples = audio.getNumSamples();
    sample.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (std::move (audio)));
}

inline std::vector<double> pointsOf (const Sample& sample)
{
    std::vector<double> points;

    for (int i = 0; i < sample.getNumSlicePoints(); ++i)
        points.push_back (sample.getSlicePoint (i));

    return points;
}
}
