/*
 * Runs the slicer on a sample and compares the resulting slice points, in seconds, with points
 * worked out by hand. The fixture installs the slicer as the sample's slice mode handler, so
 * `slice` picks a mode and then asks the sample to update its points. Grid modes are checked as
 * soon as that call returns. Onset modes hand the audio to a background analyser, so those tests
 * must call `waitForAnalysis` before they read the points.
 */
#include "LoopFixture.h"
#include "StretchTestSignals.h"
#include "sample/AutoSlice.h"

using namespace corvane::test;

namespace
{
constexpr double rate = 44100.0;

struct Loop  : ::testing::Test
{
    // The sample holds plain pointers to the slicer and the listener, so the teardown has to
    // finish background work while all three members still exist.
    corvane::Sample sample { true };
    AutoSlice slicer;
    RecordingListener listener;

    void SetUp() override
    {
        sample.sliceModeHandler = &slicer;
        sample.addListener (&listener);
    }

    void TearDown() override
    {
        slicer.getAnalyser().stop();
        pumpUntil ([this] { return ! slicer.getAnalyser().isBusy(); });
        // An idle analyser may still have a result queued for the message thread; pumping a little
        // longer lets it arrive before the listener is removed.
        pumpMessages (20);
        sample.removeListener (&listener);
    }

    void slice (int modeIndex)
    {
        slicer.setAutoSliceModeIndex (modeIndex);
        sample.updateSlicePoints (false);
    }

    bool waitForAnalysis()
    {
        // The comma expression pumps once more after the analyser goes idle, so that queued
        // results land, and then yields true. If the wait itself fails, the extra pumping is
        // skipped and the result is false.
        return pumpUntil ([this] { return ! slicer.getAnalyser().isBusy(); }) && (pumpMessages (20), true);
    }

    static std::vector<int> clicks (int count, double first, double spacing)
    {
        std::vector<int> at;

        for (int i = 0; i < count; ++i)
            at.push_back ((int) ((first + i * spacing) * rate));

        return at;
    }
};

std::vector<double> steps (double step, double end)
{
    std::vector<double> points;

    // Multiplying avoids the drift of repeated addition, and the small margin keeps a step that
    // falls on `end` from appearing twice: steps (0.5, 4.0) gives 0 to 3.5 and then 4.0, nine
    // points.
    for (int i = 0; i * step < end - 1e-9; ++i)
        points.push_back (i * step);

    points.push_back (end);
    return points;
}

void expectPoints (const std::vector<double>& actual, const std::vector<double>& expected)
{
    // A size mismatch must return here, as the loop below would otherwise index past the shorter
    // list.
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-9) << "point " << i;
}
}

TEST_F (Loop, GridModesLayThePointsOfTheLoopsTempo)
{
    giveAudio (sample, juce::AudioBuffer<float> (2, (int) (4.0 * rate)), rate, 120.0);

    // At 120 BPM a beat lasts 0.5 s, so the loop holds eight beats. Mode 2 steps three beats at a
    // time, which leaves a last slice of 1 s instead of 1.5 s.
    const struct { int mode; std::vector<double> points; } table[] = {
        { 0, { 0.0, 4.0 } },
        { 1, { 0.0, 2.0, 4.0 } },
        { 2, { 0.0, 1.5, 3.0, 4.0 } },
        { 3, { 0.0, 1.0, 2.0, 3.0, 4.0 } },
        { 4, steps (0.5, 4.0) },
        { 5, steps (0.25, 4.0) },
        { 6, steps (0.125, 4.0) },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (AutoSlice::getModeNames()[row.mode]);
        slice (row.mode);
        expectPoints (pointsOf (sample), row.points);
        EXPECT_EQ (sample.startSlice, 0);
        EXPECT_EQ (sample.endSlice, (int) row.points.size() - 1);
    }

    // The last row leaves mode 6 in place: 4.0 / 0.125 = 32 slices, plus the closing point.
    EXPECT_EQ (pointsOf (sample).size(), 33u);
}

TEST_F (Loop, ALoopOfNoWholeNumberOfBeatsEndsOnItsLength)
{
    giveAudio (sample, juce::AudioBuffer<float> (2, (int) std::lround (4.1 * rate)), rate, 120.0);
    slice (4);

    // 4.1 s is 8.2 beats, so the half-second grid runs through 4.0 and the remaining 0.1 s becomes
    // a short slice of its own.
    auto expected = steps (0.5, 4.0);
    expected.back() = 4.0;
    expected.push_back (4.1);
    expectPoints (pointsOf (sample), expected);
}

TEST_F (Loop, AbsurdTemposNeitherHangNorFloodThePoints)
{
    giveAudio (sample, juce::AudioBuffer<float> (2, (int) (4.0 * rate)), rate);

    for (const double bpm : { 0.0, -120.0, std::nan (""), 1.0e12 })
    {
        SCOPED_TRACE (bpm);
        sample.loopBpm = bpm;
        slice (6);
        const auto points = pointsOf (sample);

        // NaN fails this comparison and so joins zero and the negative tempo, which give one slice
        // over the loop. At 1.0e12 BPM a quarter of a beat is 1.5e-11 s, so the number of points
        // is held at the record limit.
        if (bpm > 1.0)
            EXPECT_EQ ((int) points.size(), corvane::Sample::numSliceRecords + 1);
        else
            expectPoints (points, { 0.0, 4.0 });

        EXPECT_DOUBLE_EQ (points.back(), 4.0);
    }
}

TEST_F (Loop, ModeIndexSelectsTheMethodWithoutSlicing)
{
    giveAudio (sample, juce::AudioBuffer<float> (2, (int) (4.0 * rate)), rate);
    slice (3);

    slicer.setAutoSliceModeIndex (13);
    EXPECT_EQ (slicer.getSettings().method, "energy");
    slicer.setAutoSliceModeIndex (1);
    EXPECT_EQ (slicer.getSettings().method, "4beat");
    EXPECT_EQ (pointsOf (sample).size(), 5u) << "selecting a mode recomputes nothing";

    slicer.setAutoSliceModeIndex (14);
    EXPECT_TRUE (slicer.getSettings().method.isEmpty());
    sample.updateSlicePoints (false);
    ASSERT_TRUE (waitForAnalysis());
    EXPECT_EQ (pointsOf (sample).size(), 5u) << "an unknown mode leaves the points";

    slicer.setManualSliceMode (&sample);
    expectPoints (pointsOf (sample), { 0.0, 4.0 });
    EXPECT_EQ (slicer.getModeIndex(), 14);
}

TEST_F (Loop, OnsetModeSlicesAtTheClicksAndThresholdChangesRunAgain)
{
    const auto at = clicks (4, 0.25, 0.5);
    const int frames = (int) (2.25 * rate);
    giveAudio (sample, makeClicks (at, rate, frames), rate);

    slice (9);   // "complex"
    ASSERT_TRUE (waitForAnalysis());
    auto points = pointsOf (sample);
    ASSERT_EQ (points.size(), at.size() + 1);

    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_NEAR (points[i], at[i] / rate, 0.006);

    // After an onset analysis the closing point is the last frame, 99224 / 44100, whereas the
    // single slice expected further down ends on the full length, 99225 / 44100.
    EXPECT_DOUBLE_EQ (points.back(), (frames - 1) / rate);
    EXPECT_EQ (sample.endSlice, (int) at.size());
    EXPECT_GT (listener.slicesChangedCalls.load(), 0);

    // A threshold nothing passes: one slice over the loop, not two more points.
    listener.slicesChangedCalls = 0;
    // No `slice` call follows: changing the threshold has to start the new analysis by itself.
    slicer.updateThreshold (1.0e6f, &sample);
    EXPECT_FLOAT_EQ (slicer.getSettings().threshold, 1.0e6f);
    ASSERT_TRUE (waitForAnalysis());
    expectPoints (pointsOf (sample), { 0.0, frames / rate });
    EXPECT_GT (listener.slicesChangedCalls.load(), 0);
    EXPECT_FALSE (listener.calledOffMessageThread.load());
    EXPECT_FALSE (sample.isAnalysing.load());
}

TEST_F (Loop, AGridChosenWhileAnAnalysisRunsStays)
{
    giveAudio (sample, makeClicks (clicks (100, 0.1, 0.5), rate, (int) (60.0 * rate)), rate);

    slice (7);
    // The grid is chosen without waiting, so the result of the first analysis may arrive late and
    // must not replace it.
    slice (3);
    ASSERT_TRUE (waitForAnalysis());
    EXPECT_EQ (pointsOf (sample), steps (1.0, 60.0));
}

TEST_F (Loop, AnAnalysisOfReplacedAudioPublishesNothing)
{
    giveAudio (sample, juce::AudioBuffer<float> (2, (int) (4.0 * rate)), rate);
    slice (3);
    const auto grid = pointsOf (sample);

    giveAudio (sample, makeClicks (clicks (100, 0.1, 0.5), rate, (int) (60.0 * rate)), rate);
    slicer.setAutoSliceModeIndex (8);
    slicer.doSlicing (&sample, false);
    // Swapping the buffer before the wait makes the requested analysis belong to audio the sample
    // no longer holds. Its clicks would give points unlike the old grid, so a published result
    // would show.
    sample.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (2, 1000));
    ASSERT_TRUE (waitForAnalysis());
    EXPECT_EQ (pointsOf (sample), grid);
}
