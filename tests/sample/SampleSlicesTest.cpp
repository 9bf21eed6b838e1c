/*
 * Edits the slice points of a loop that holds four seconds of audio and checks the points, the
 * playable range and what the listener and slicer recorded. The slicer reads the processor's
 * suspended state from inside its callback, because the suspension has ended once the edit
 * returns. Some changes notify within the call and others are posted, so tests of the posted ones
 * join any worker and pump the message loop before they read the events. The later tests render a
 * slice to a buffer, crop, encode the audio as a WAV stream and check the temporary folder.
 */
#include "SampleTestSupport.h"

#include <sys/stat.h>
#include <thread>

using namespace corvane;
using namespace corvane::sampletest;

namespace
{
/** A slicer that checks processing is suspended whenever the sample asks it for slices. */
class SuspensionCheckingSlicer  : public TwoPointSlicer
{
public:
    explicit SuspensionCheckingSlicer (juce::AudioProcessor& p) : processor (p) {}

    void createAudioSlices (Sample* s) override
    {
        TwoPointSlicer::createAudioSlices (s);
        // Once a call finds processing running, the flag stays false, so a later correct call
        // can't hide it.
        suspendedEveryTime = suspendedEveryTime && processor.isSuspended();
    }

    juce::AudioProcessor& processor;
    // Starts true and so also holds when the slicer is never called; only together with
    // audioSlices does it show that a rebuild took place.
    bool suspendedEveryTime = true;
};

// A loop with points at 0, 1, 2, 3 and 4 seconds, so slice n runs from second n to n + 1. endSlice
// is the index of the point that closes the last playable slice, hence 4 for four slices.
struct SlicedLoop
{
    SlicedLoop()
    {
        loop.owner = &processor;
        loop.sliceModeHandler = &slicer;
        loop.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 44100 * 4, 44100.0)));
        loop.lengthInSamples = 44100 * 4;
        loop.stringToSlicePoints ("0,1,2,3,4");
        loop.startSlice = 0;
        loop.endSlice = 4;
        loop.addListener (&listener);
        // Adding a listener sends slicesChanged too, so the record is emptied to let a test count
        // only its own events.
        listener.reset();
    }

    ~SlicedLoop()   { loop.removeListener (&listener); }

    // Members are destroyed in reverse order: the loop goes first, while the processor, slicer and
    // listener it points to still exist. The slicer also needs the processor declared before it.
    NullProcessor processor;
    SuspensionCheckingSlicer slicer { processor };
    RecordingListener listener;
    Sample loop { true };
};

// The index and seconds go into setSlicePoint; startSlice and endSlice are the range expected from
// it.
struct MoveCase { const char* what; int index; double seconds; int startSlice; int endSlice; };
class MovesAPoint : public ::testing::TestWithParam<MoveCase> {};
}

TEST_P (MovesAPoint, AndDerivesThePlayableRange)
{
    const auto& c = GetParam();
    SlicedLoop t;
    // For index 7 the five points become six, so the jmin below reads index 5, where the new point
    // landed.
    t.loop.setSlicePoint (c.index, c.seconds);

    // An index past the end appends.
    EXPECT_EQ (t.loop.getSlicePoint (juce::jmin (c.index, t.loop.getNumSlicePoints() - 1)), c.seconds);
    EXPECT_EQ (t.loop.startSlice, c.startSlice);
    EXPECT_EQ (t.loop.endSlice, c.endSlice);
    // Nothing pumps the message loop here, so the one event must have come from within
    // setSlicePoint.
    EXPECT_EQ (t.listener.events, juce::StringArray ("slicesChanged"));
    EXPECT_EQ (t.slicer.audioSlices, 1);
    EXPECT_TRUE (t.slicer.suspendedEveryTime);
    EXPECT_FALSE (t.processor.isSuspended());
}

// The first point acts as the Start flag and the last as the End flag, and either may pass its
// neighbours without being reordered. Start at 1.5 lies between 1 and 2, so playing begins with
// slice 1; End at 2.5 lies between 2 and 3, so the range closes at point 3. A Start beyond every
// point falls back to 0, and an End before them all still leaves one slice, 0 to 1. Interior and
// appended points leave the range alone.
INSTANTIATE_TEST_SUITE_P (Points, MovesAPoint, ::testing::Values (
    MoveCase { "start inside the second slice", 0, 1.5, 1, 4 },
    MoveCase { "start before the first point", 0, 0.5, 0, 4 },
    MoveCase { "start past every point", 0, 9.0, 0, 4 },
    MoveCase { "end inside the third slice", 4, 2.5, 0, 3 },
    MoveCase { "end past the last slice", 4, 4.5, 0, 4 },
    MoveCase { "end before every point", 4, 0.25, 0, 1 },
    MoveCase { "interior point", 2, 2.2, 0, 4 },
    MoveCase { "past the end appends", 7, 5.0, 0, 4 }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST (SampleSlices, ARecomputeStaysSuspendedThroughTheEditsItMakes)
{
    // A grid slicer adds each point itself, and each added point brackets its own slice
    // rebuild: those inner brackets must not resume processing half way through the
    // recompute around them, nor resume what another party holds suspended.
    struct GridSlicer  : TwoPointSlicer
    {
        explicit GridSlicer (NullProcessor& p) : processor (p) {}

        void doSlicing (Sample* sample, bool flag) override
        {
            TwoPointSlicer::doSlicing (sample, flag);
            // Read after the base class has cleared the points and added both, while
            // updateSlicePoints is still on the stack.
            suspendedAfterItsEdits = processor.isSuspended();
        }

        NullProcessor& processor;
        bool suspendedAfterItsEdits = false;
    };

    NullProcessor processor;
    GridSlicer slicer (processor);
    Sample loop { true };
    loop.owner = &processor;
    loop.sliceModeHandler = &slicer;
    loop.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 44100, 44100.0)));
    loop.lengthInSamples = 44100;

    loop.updateSlicePoints (true);
    EXPECT_EQ (slicer.slicings, 1);
    EXPECT_TRUE (slicer.suspendedAfterItsEdits);
    EXPECT_FALSE (processor.isSuspended());

    int presetLoad = 0;
    // The address of presetLoad identifies the holder and its value is never used; the release
    // below must pass the same address.
    processor.holdSuspended (&presetLoad, true);
    loop.updateSlicePoints (true);
    loop.setSlicePoint (1, 0.5);
    loop.clear();
    EXPECT_TRUE (processor.isSuspended()) << "a slice edit resumed what it had not suspended";

    processor.holdSuspended (&presetLoad, false);
    // Processing resumes with this last release, which also shows that the three edits above left
    // no hold of their own.
    EXPECT_FALSE (processor.isSuspended());
}

TEST (SampleSlices, EachAddedPointPostsItsOwnNotification)
{
    SlicedLoop t;
    t.loop.clearSlices();
    t.listener.reset();
    // Set by hand to give the count below a known start: each added point raises endSlice by one,
    // from 0 to 3.
    t.loop.endSlice = 0;

    t.loop.addSlicePoint (2.0, true);
    t.loop.addSlicePoint (1.0, true);
    t.loop.addSlicePoint (1.0, true);

    EXPECT_TRUE (t.listener.events.isEmpty()) << "posted, not called at once";
    EXPECT_EQ (t.loop.endSlice, 3);
    // Points are kept in ascending order whatever the order of adding, and a duplicate time stays
    // as a point of its own.
    EXPECT_EQ (t.loop.slicePointsToString(), juce::String ("1.00000000000000000000,1.00000000000000000000,2.00000000000000000000"));
    EXPECT_TRUE (t.slicer.suspendedEveryTime);

    test::pumpMessages (50);
    EXPECT_EQ (t.listener.events, juce::StringArray ("slicesChanged", "slicesChanged", "slicesChanged"));
}

TEST (SampleSlices, RemovingAPointLowersTheEndAndTells)
{
    SlicedLoop t;
    // Takes out the point at 2.0, so 3.0 moves down to index 2 and the end drops from 4 to 3.
    t.loop.removeSlicePoint (2);

    EXPECT_EQ (t.loop.getNumSlicePoints(), 4);
    EXPECT_EQ (t.loop.getSlicePoint (2), 3.0);
    EXPECT_EQ (t.loop.endSlice, 3);
    EXPECT_EQ (t.listener.events, juce::StringArray ("slicesChanged"));
    EXPECT_TRUE (t.slicer.suspendedEveryTime);

    // An end of 1 is not lowered again: at 0 the range from slice 0 would hold nothing.
    t.loop.endSlice = 1;
    t.loop.removeSlicePoint (1);
    EXPECT_EQ (t.loop.endSlice, 1);
}

TEST (SampleSlices, AddingAListenerTwiceTellsEveryoneButAddsNothing)
{
    SlicedLoop t;
    RecordingListener second;
    t.loop.addListener (&second);
    t.listener.reset();
    second.reset();

    // Both the repeated and the null listener still cause a notification, hence two events for
    // each listener below.
    t.loop.addListener (&second);
    t.loop.addListener (nullptr);

    EXPECT_EQ (t.listener.events, juce::StringArray ("slicesChanged", "slicesChanged"));
    EXPECT_EQ (second.events, juce::StringArray ("slicesChanged", "slicesChanged"));

    // Each listener is told once per notification: it was not added twice.
    t.listener.reset();
    second.reset();
    t.loop.notifySlicesChanged();
    EXPECT_EQ (second.events.size(), 1);
    // second is destroyed before the loop, which would otherwise keep a pointer to a dead
    // listener.
    t.loop.removeListener (&second);
}

TEST (SampleSlices, ListenersAreToldFromTheLastAddedToTheFirst)
{
    Sample s (false);
    juce::StringArray order;

    struct Named : public RecordingListener
    {
        Named (juce::StringArray& o, juce::String n) : out (o), name (std::move (n)) {}
        // Writes to the array shared by all three listeners, since separate event lists could not
        // show the order between them.
        void sliceSelected (Sample*) override { out.add (name); }
        juce::StringArray& out;
        juce::String name;
    };

    Named a (order, "a"), b (order, "b"), c (order, "c");
    s.addListener (&a);
    s.addListener (&b);
    s.addListener (&c);
    s.setSelectedSlice (3);
    EXPECT_EQ (order, juce::StringArray ("c", "b", "a"));

    for (auto* l : { &a, &b, &c })
        s.removeListener (l);
}

TEST (SampleSlices, SelectsOnlySlicesThatHaveRecords)
{
    SlicedLoop t;
    // The limit does not follow the loop's five points: 126 is accepted below, while 127 and -1
    // change nothing and tell no one.
    t.loop.setSelectedSlice (127);
    t.loop.setSelectedSlice (-1);
    EXPECT_EQ (t.loop.selectedSlice, 0);
    EXPECT_TRUE (t.listener.events.isEmpty());

    t.loop.setSelectedSlice (126);
    EXPECT_EQ (t.loop.selectedSlice, 126);
    EXPECT_EQ (t.listener.events, juce::StringArray ("sliceSelected"));
}

TEST (SampleSlices, StartNoteChangesAreTold)
{
    SlicedLoop t;
    t.loop.setStartNote (36);
    EXPECT_EQ (t.loop.startNote, 36);
    EXPECT_EQ (t.listener.events, juce::StringArray ("startNoteChanged 36"));
}

TEST (SampleSlices, UpdatingRecomputesThroughTheSlicer)
{
    SlicedLoop t;
    t.loop.updateSlicePoints (false);

    EXPECT_EQ (t.slicer.slicings, 1);
    // The slicer replaced the five points with 0 and 176400 / 44100 = 4 seconds, and the end
    // became the last index, 1.
    EXPECT_EQ (t.loop.getNumSlicePoints(), 2);
    EXPECT_EQ (t.loop.startSlice, 0);
    EXPECT_EQ (t.loop.endSlice, 1);
    EXPECT_FALSE (t.processor.isSuspended());

    // Without audio the points go and the range becomes empty.
    t.loop.unstretchedAudio.reset();
    t.loop.updateSlicePoints (false);
    // Still 1: with no audio the slicer isn't asked at all.
    EXPECT_EQ (t.slicer.slicings, 1);
    EXPECT_EQ (t.loop.getNumSlicePoints(), 0);
    // The number of points less one, the same rule that gave 1 above.
    EXPECT_EQ (t.loop.endSlice, -1);
}

TEST (SampleSlices, ClearLeavesProcessingAsItFoundIt)
{
    for (const bool suspendedBefore : { false, true })
    {
        SlicedLoop t;
        // On the first pass this releases a hold that was never taken, which must leave processing
        // running.
        t.processor.holdSuspended (&t, suspendedBefore);
        t.loop.clear();

        EXPECT_EQ (t.processor.isSuspended(), suspendedBefore);
        EXPECT_FALSE (t.loop.hasAudio());
        EXPECT_EQ (t.loop.lengthInSamples, 0);
        EXPECT_EQ (t.loop.getNumSlicePoints(), 0);
        // Clearing also reports a finished load, so it raises the count that waitForLoads watches.
        EXPECT_EQ (t.listener.events, juce::StringArray ("slicesChanged", "sampleFinishedLoading"));
    }
}

TEST (SampleSlices, ReplacingPointsFromAWorkerPostsTheChange)
{
    SlicedLoop t;
    juce::Array<double, juce::CriticalSection> points;
    points.addArray (std::initializer_list<double> { 0.0, 0.5, 1.5 });

    std::thread worker ([&] { t.loop.replaceSlicePoints (points, true); });
    worker.join();

    EXPECT_EQ (t.loop.getNumSlicePoints(), 3);
    EXPECT_EQ (t.loop.startSlice, 0);
    // The range is reset to cover all the new points, so three points give an end of 2.
    EXPECT_EQ (t.loop.endSlice, 2);
    EXPECT_EQ (points.size(), 5) << "the old points were swapped out";

    test::pumpMessages (50);
    EXPECT_EQ (t.listener.events, juce::StringArray ("slicesChanged"));
    EXPECT_TRUE (t.listener.offMessageThread.isEmpty());
}

TEST (SampleSlices, AWorkersPlayableRangeArrivesTogetherWithItsPoints)
{
    // The onset worker replaces the points again and again while this thread reads them
    // as a voice or the views do, under the slice lock: the range read with the points
    // must always be theirs, never the previous analysis's.
    SlicedLoop t;
    std::atomic<bool> done { false };

    std::thread worker ([&]
    {
        // Alternating 3 and 17 points makes the right end alternate between 2 and 16, so a range
        // left from the previous round can't match by chance. The five initial points with end 4
        // also satisfy the check, so reads before the first replacement count as matches.
        for (int i = 0; i < 20000; ++i)
        {
            juce::Array<double, juce::CriticalSection> points;

            for (int k = 0, n = i % 2 == 0 ? 3 : 17; k < n; ++k)
                points.add (k * 0.1);

            t.loop.replaceSlicePoints (points, false);
        }

        done = true;
    });

    int reads = 0, mismatches = 0;

    while (! done.load())
    {
        // The range fields must be read under the same lock as the points. It is released on each
        // pass, which gives the worker its turn.
        const juce::ScopedLock sl (t.loop.slicePoints.getLock());
        const int numPoints = t.loop.getNumSlicePoints();
        mismatches += (t.loop.startSlice != 0 || t.loop.endSlice != numPoints - 1) ? 1 : 0;
        ++reads;
    }

    worker.join();
    EXPECT_EQ (mismatches, 0) << "in " << reads << " reads";
}

TEST (SampleSlices, APostedNotificationOutlivingItsSampleIsDropped)
{
    RecordingListener listener;

    {
        Sample s (true);
        s.addListener (&listener);
        listener.reset();
        // The message is queued while the sample lives and delivered after the block has destroyed
        // it, so its callback must notice that the sample is gone before using it.
        s.postSlicesChanged();
        s.removeListener (&listener);
    }

    test::pumpMessages (50);
    EXPECT_TRUE (listener.events.isEmpty());
}

//==============================================================================
TEST (SampleSlices, ASliceAsANewBufferHasItsFades)
{
    Sample s (true);
    // With a constant input of 1.0, each output sample equals the gain applied to it.
    juce::AudioBuffer<float> ones (2, 44100);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, ones.getNumSamples());
    s.stretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (ones));
    s.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (ones));
    s.stringToSlicePoints ("0.1,0.11,0.5");

    const auto slice = s.getSliceAsNewAudioBuffer (0);
    ASSERT_NE (slice, nullptr);
    // From 0.1 to 0.11 seconds is 441 samples at 44100.
    ASSERT_EQ (slice->getNumSamples(), 441);
    ASSERT_EQ (slice->getNumChannels(), 2);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (slice->getSample (c, 0), 0.0f);
        // The fade in rises over 44 samples, sample i having gain i / 44, and reaches full level
        // at 44.
        EXPECT_FLOAT_EQ (slice->getSample (c, 43), 43.0f / 44.0f);
        EXPECT_EQ (slice->getSample (c, 44), 1.0f);
        EXPECT_EQ (slice->getSample (c, 219), 1.0f);
        EXPECT_EQ (slice->getSample (c, 220), 1.0f);
        // The fade out starts at sample 220 with full level and drops by 1 / 220 per sample, so
        // 439 is left with 1 / 220.
        EXPECT_FLOAT_EQ (slice->getSample (c, 221), 1.0f - 1.0f / 220.0f);
        EXPECT_FLOAT_EQ (slice->getSample (c, 439), 1.0f - 219.0f / 220.0f);
        EXPECT_EQ (slice->getSample (c, 440), 1.0f);
    }

    // The stretched copy is read at the ratio it was rendered at.
    s.stretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (ones), 2.0);
    // At ratio 2 the slice starts at sample 9702 and runs for 34398, ending exactly at the
    // buffer's 44100.
    EXPECT_EQ (s.getSliceAsNewAudioBuffer (1)->getNumSamples(), (int) std::lround ((0.5 - 0.11) * 44100 * 2));

    s.stretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (ones), 1.0);
    EXPECT_EQ (s.getSliceAsNewAudioBuffer (2), nullptr) << "the last point starts no slice";
    EXPECT_EQ (s.getSliceAsNewAudioBuffer (-1), nullptr);

    s.stringToSlicePoints ("0,0.004");
    EXPECT_EQ (s.getSliceAsNewAudioBuffer (0), nullptr) << "not longer than 5 ms";

    s.stringToSlicePoints ("0,0.5");
    s.stretchedAudio.reset();
    EXPECT_EQ (s.getSliceAsNewAudioBuffer (0), nullptr) << "no stretched copy";
}

TEST (SampleSlices, CropsToTheStartAndEndPoints)
{
    SlicedLoop t;
    // Held across the crop as a reader would hold it, to compare the samples afterwards.
    const auto original = t.loop.unstretchedAudio.get();
    t.loop.fileName = "Loop";
    t.loop.stringToSlicePoints ("0,0.25,0.5,0.75,1.0");
    t.loop.endSlice = 4;
    t.loop.setSlicePoint (0, 0.6);      // the Start flag inside the third slice
    ASSERT_EQ (t.loop.startSlice, 2);
    t.listener.reset();

    ASSERT_TRUE (t.loop.cropToPlayableRange());

    // The new start is 0.6 * 44100 = 26460 and the End point at 1.0 second is sample 44100,
    // leaving 17640 samples.
    EXPECT_EQ (t.loop.lengthInSamples, 44100 - 26460);
    EXPECT_EQ (t.loop.fileName, juce::String ("Loop*"));
    ASSERT_EQ (t.loop.getNumSlicePoints(), 3);
    EXPECT_EQ (t.loop.getSlicePoint (0), 0.0);
    // The points at 0.25 and 0.5 lie before the cut and are dropped; 0.75 moves to 0.75 - 0.6.
    EXPECT_NEAR (t.loop.getSlicePoint (1), 0.15, 1e-6);
    // The End point is placed on the last sample, 17639, and not one past it.
    EXPECT_NEAR (t.loop.getSlicePoint (2), 17639.0 / 44100.0, 1e-6);
    EXPECT_EQ (t.loop.startSlice, 0);
    EXPECT_EQ (t.loop.endSlice, 2);

    const auto cropped = t.loop.unstretchedAudio.get();
    ASSERT_EQ (cropped->getNumSamples(), 17640);
    EXPECT_EQ (cropped->getSample (1, 0), original->getSample (1, 26460));
    EXPECT_EQ (original->getNumSamples(), 44100 * 4) << "a reader's buffer is never changed";

    ASSERT_TRUE (waitForLoads (t.listener, 1));

    // Nothing outside the flags: nothing to do.
    t.loop.stringToSlicePoints ("0," + juce::String (17639.0 / 44100.0, 20));
    // A last point on sample 17639 counts as the full length; the twenty decimals in the text keep
    // it there.
    EXPECT_FALSE (t.loop.cropToPlayableRange());
}

TEST (SampleSlices, TheInputSourceIsAnEightBitMonoWavKeyedByTheName)
{
    Sample s (false);
    s.fileName = "Kick";
    Sample::SampleInputSource source (&s);

    // Without audio there is neither a stream nor a temporary file. The unique_ptr takes over the
    // stream, which the caller owns.
    EXPECT_EQ (std::unique_ptr<juce::InputStream> (source.createInputStream()), nullptr);
    EXPECT_EQ (s.sampleToTempFile(), juce::File());

    juce::int64 h = 0;
    // For "Ki" this gives 101 * 75 + 105 = 7680, so the order of the characters matters.
    for (auto ch : juce::String ("Kick"))
        h = 101 * h + ch;
    EXPECT_EQ (source.hashCode(), h);

    s.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 1000, 48000.0)));
    s.sampleRate = 48000.0;

    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream, and true has it deleted if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (source.createInputStreamFor ("Kick"), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((int) reader->numChannels, 1);
    EXPECT_EQ ((int) reader->bitsPerSample, 8);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->lengthInSamples, 1000);
}

TEST (SampleSlices, TemporaryFilesGoToAPrivateFolder)
{
    const auto folder = getPrivateTemporaryFolder();
    ASSERT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder, getPrivateTemporaryFolder());

    struct stat info {};
    ASSERT_EQ (stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits; 0700 gives access to the owner alone.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}
