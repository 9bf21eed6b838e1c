#include "SampleTestSupport.h"
#include "sample/AutoSlice.h"

#include <vector>

using namespace corvane;
using namespace corvane::sampletest;

// A loop dropped while an onset slice mode is on: the load finds the onsets beside its tempo
// estimate, and the loop must be sliced exactly as the slicer's own analysis slices it.
namespace
{
constexpr double rate = 44100.0;

std::vector<double> pointsOf (const Sample& loop)
{
    std::vector<double> points;

    for (int i = 0; i < loop.getNumSlicePoints(); ++i)
        points.push_back (loop.getSlicePoint (i));

    return points;
}

/** The slicer, the loop and a listener that notes the points and whether an analysis was
    still to come when the load was reported finished. */
struct DroppedLoop  : public RecordingListener
{
    DroppedLoop()
    {
        loop.owner = &processor;
        loop.sliceModeHandler = &slicer;
        loop.detectTempoOnLoad = true;
        loop.addListener (this);
        slicer.setAutoSliceModeIndex (9);   // "complex"
    }

    ~DroppedLoop() override
    {
        slicer.getAnalyser().stop();
        loop.removeListener (this);
    }

    void sampleFinishedLoading (Sample* s) override
    {
        RecordingListener::sampleFinishedLoading (s);
        pointsWhenLoaded = pointsOf (loop);
        analysingWhenLoaded = slicer.getAnalyser().isBusy();
    }

    /** Drops the file and waits until its load and any analysis it started are done. */
    bool drop (const juce::File& file)
    {
        const auto before = finished;
        loop.loadSound (file, true, true);
        return waitForLoads (*this, before + 1) && settle();
    }

    bool settle()
    {
        return test::pumpUntil ([this] { return ! loop.isLoading() && ! loop.isLoadReportPending()
                                                && ! slicer.getAnalyser().isBusy(); })
            && (test::pumpMessages (20), true);
    }

    /** The points the slicer's own analysis (or grid) gives the loop as it is now. */
    std::vector<double> slicedBySlicer()
    {
        loop.updateSlicePoints (false);
        return settle() ? pointsOf (loop) : std::vector<double> {};
    }

    NullProcessor processor;
    Sample loop { true };
    AutoSlice slicer;      // destroyed before the loop: its analyses stop first
    std::vector<double> pointsWhenLoaded;
    bool analysingWhenLoaded = true;
};

juce::File writeClickLoop (const TempFolder& temp, const juce::String& name, double bpm, double seconds)
{
    juce::WavAudioFormat wav;
    const auto file = temp[name];
    EXPECT_TRUE (writeAudioFile (file, wav, makeClickLoop (bpm, seconds, rate), rate, 16));
    return file;
}

int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

struct DropCase { const char* name; const char* fileName; };
class DroppedInAnOnsetMode : public ::testing::TestWithParam<DropCase> {};
}

// With the tempo estimated, the onsets are found beside it on a thread of their own; with
// the tempo in the file name, on the load's worker. Either way the loop is sliced when its
// load is reported, with the points the slicer's analysis finds.
TEST_P (DroppedInAnOnsetMode, IsSlicedWhenItsLoadIsReportedExactlyAsTheSlicerSlicesIt)
{
    TempFolder temp;
    const auto file = writeClickLoop (temp, GetParam().fileName, 100.0, 20.0);

    DroppedLoop t;
    ASSERT_TRUE (t.drop (file));

    EXPECT_FALSE (t.analysingWhenLoaded) << "the onsets came with the load";
    ASSERT_EQ (t.pointsWhenLoaded.size(), 35u);    // a click on each of 34 beats, and the end
    EXPECT_EQ (pointsOf (t.loop), t.pointsWhenLoaded);
    EXPECT_EQ (t.loop.endSlice, 34);
    EXPECT_EQ (t.loop.loopBpm, GetParam().fileName[0] == 'N' ? 100.0 : 128.0);

    EXPECT_EQ (t.slicedBySlicer(), t.pointsWhenLoaded);
    EXPECT_TRUE (t.offMessageThread.isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Tempi, DroppedInAnOnsetMode, ::testing::Values (
    DropCase { "estimated", "No tempo.wav" },
    DropCase { "named", "Groove 128 BPM.wav" }),
    [] (const auto& info) { return std::string (info.param.name); });

// What the musician chooses while the loop loads is what slices it, never the onsets the
// load found with the settings it started with.
TEST (OnsetsOnLoad, AModeOrThresholdChosenWhileTheLoopLoadsWins)
{
    // points: how many the loop then has (0: not counted here).
    struct Change { const char* what; std::function<void (DroppedLoop&)> make; size_t points; };
    const Change changes[] = {
        { "another onset method", [] (DroppedLoop& t) { t.slicer.setAutoSliceModeIndex (8); }, 21 },
        { "a grid", [] (DroppedLoop& t) { t.slicer.setAutoSliceModeIndex (4); }, 0 },
        // Nothing passes this threshold: one slice over the loop.
        { "another threshold", [] (DroppedLoop& t) { t.slicer.updateThreshold (1.0e6f, &t.loop); }, 2 },
    };

    TempFolder temp;
    const auto file = writeClickLoop (temp, "No tempo.wav", 100.0, 12.0);

    for (const auto& change : changes)
    {
        DroppedLoop t;
        const auto before = t.finished;
        t.loop.loadSound (file, true, true);
        // The load cannot be reported before the message loop runs again.
        change.make (t);
        ASSERT_TRUE (waitForLoads (t, before + 1) && t.settle()) << change.what;

        const auto points = pointsOf (t.loop);

        if (change.points > 0)
            EXPECT_EQ (points.size(), change.points) << change.what;

        EXPECT_GE (points.size(), 2u) << change.what;
        EXPECT_EQ (t.slicedBySlicer(), points) << change.what;
    }
}

// A new loop dropped while one loads, and the instrument closed while a loop loads: the
// tempo estimate and the onset pass both stop, and the loop ends up with the last file.
TEST (OnsetsOnLoad, ANewDropOrClosingStopsTheTempoEstimateAndTheOnsetsBoth)
{
    TempFolder temp;
    const auto longLoop = writeClickLoop (temp, "Long.wav", 90.0, 60.0);
    const auto shortLoop = writeClickLoop (temp, "Short.wav", 100.0, 12.0);

    {
        DroppedLoop t;
        const auto before = t.finished;
        t.loop.loadSound (longLoop, true, true);
        t.loop.loadSound (shortLoop, true, true);
        ASSERT_TRUE (waitForLoads (t, before + 1) && t.settle());

        EXPECT_EQ (t.loop.fileName, juce::String ("Short"));
        EXPECT_EQ (t.loop.lengthInSamples, t.loop.unstretchedAudio.get()->getNumSamples());
        EXPECT_LT (t.loop.lengthInSamples, (int) (13.0 * rate));
        const auto points = pointsOf (t.loop);
        EXPECT_EQ (points.size(), 21u);
        EXPECT_EQ (t.slicedBySlicer(), points);
    }

    const auto threadsBefore = countThreads();

    for (int i = 0; i < 3; ++i)
    {
        DroppedLoop t;
        t.loop.loadSound (longLoop, true, true);
        // Closed at once: whatever the load was doing stops and its threads end.
    }

    EXPECT_EQ (countThreads(), threadsBefore);
}
