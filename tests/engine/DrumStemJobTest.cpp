// A drum lane's stem, rendered for a slot's drag-out: the lane alone, one pattern long,
// off the message thread, and the engine exactly as it was afterwards, also when the
// file cannot be written.

#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "TestHelpers.h"

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::pumpUntil;

// Both tests work on one setup: a processor at 44.1 kHz with tones in drum lanes 0 and 2, and
// notes for both lanes in pattern 1.
class DrumStems : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p->prepareToPlay (44100.0, 512);

        for (int lane : { 0, 2 })
        {
            p->getDrumSample (lane).loadSound (corvane::test::writeTone (maker.folder.getChildFile ("hit" + juce::String (lane) + ".wav")), false, false);
            // Each load is waited for before the next begins, so no test starts with a lane still
            // empty or the engine still suspended by loading.
            ASSERT_TRUE (pumpUntil ([&] { return p->getDrumSample (lane).hasAudio() && ! p->isSuspended(); }));
        }

        // Lane 1 (row 9) on every beat, lane 3 (row 7) on beat 4 only.
        for (int beat = 0; beat < 8; ++beat)
            p->drumPatterns[1].addNote (9, (float) beat, 0.25f, 1.0f);

        p->drumPatterns[1].addNote (7, 4.0f, 0.25f, 1.0f);
        // The requests made below give a lane but no pattern, so the notes have to sit in the
        // selected pattern.
        p->selectedDrumPattern = 1;
    }

    struct Outcome { bool finished = false, ok = false; juce::File file; juce::Array<double> progress; };

    Outcome renderStem (int lane, const juce::File& file)
    {
        Outcome outcome;
        DrumStemJob::Request request;
        request.lane = lane;
        request.file = file;
        // The callbacks write to the local outcome by reference, so it has to stay alive until
        // onFinished has come.
        request.onProgress = [&outcome] (double f) { outcome.progress.add (f); };
        request.onFinished = [&outcome] (bool ok, const juce::File& f) { outcome.finished = true; outcome.ok = ok; outcome.file = f; };

        EXPECT_TRUE (p->renderDrumStem (std::move (request)));
        EXPECT_TRUE (p->waitForExports (20000));
        // The end of the render alone is not enough: onFinished is awaited separately, while
        // messages are pumped.
        EXPECT_TRUE (pumpUntil ([&] { return outcome.finished; }, 5000));
        return outcome;
    }

    /** What a stem render must leave as it found it. */
    struct EngineState
    {
        bool sliceMuted, drumsMuted, bassMuted, bassPatternMuted;
        int playMode, selectedDrumPattern;
        std::array<bool, 10> lanes;

        // A field added to the struct counts only once it is compared here and filled in
        // engineState().
        bool operator== (const EngineState& o) const
        {
            return sliceMuted == o.sliceMuted && drumsMuted == o.drumsMuted && bassMuted == o.bassMuted
                && bassPatternMuted == o.bassPatternMuted && playMode == o.playMode
                && selectedDrumPattern == o.selectedDrumPattern && lanes == o.lanes;
        }
    };

    EngineState engineState() const
    {
        // Values are matched to fields by position. The first four are all bools, so two of them
        // swapped would still compile.
        EngineState s { p->sliceMuted.load(), p->drumsMuted.load(), p->bassMuted.load(), p->bassPatterns[2].muted.load(),
                        p->playMode.load(), p->selectedDrumPattern, {} };

        for (int lane = 0; lane < 10; ++lane)
            s.lanes[(size_t) lane] = p->drumPatterns[1].getLane (lane).enabled.load();

        return s;
    }

    // The folder has to come before the processor: p's initialiser uses it, and members are
    // destroyed in reverse, so the processor goes first.
    corvane::test::TemporaryMakerFolder maker;
    std::unique_ptr<Processor> p = corvane::test::makeProcessor (maker.folder);
};
}

TEST_F (DrumStems, AStemIsTheLaneAloneForExactlyOnePatternIn24Bits)
{
    // Muted drums, playlist mode and a switched-off lane all count for nothing in a stem,
    // and come back afterwards.
    p->muteDrumSequencer (true);
    p->setPlayMode (1);
    p->sliceMuted = true;
    p->drumPatterns[1].getLane (2).enabled = false;
    // Taken after the changes above, so the render has to bring back these settings and not the
    // defaults.
    const auto before = engineState();

    const auto file = maker.folder.getChildFile ("Snare Stem Track 3.wav");
    const auto outcome = renderStem (2, file);

    ASSERT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.file, file);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 176400) << "8 beats at 120 BPM and 44.1 kHz";

    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    // Four beats of 22050 samples make 88200, so this span holds lane 1's first four hits and none
    // of lane 3's.
    EXPECT_LT (audio.getMagnitude (0, 88200), 1.0e-4f) << "lane 1's hits on beats 0-3 are not in lane 3's stem";
    // Lane 1 also has a note on beat 4, so this check shows only that the stem has sound; the
    // silent first half shows that the lane is alone.
    EXPECT_GT (audio.getMagnitude (88200, 4410), 0.01f) << "lane 3's hit on beat 4";

    EXPECT_TRUE (engineState() == before);
    EXPECT_FALSE (p->isSuspended());
    EXPECT_TRUE (p->renderingEnabled.load());
    EXPECT_FALSE (p->ownPlaying.load());
}

TEST_F (DrumStems, AStemThatCannotBeWrittenFailsAndStillRestoresTheEngine)
{
    p->bassMuted = false;
    p->drumPatterns[1].getLane (5).enabled = false;
    const auto before = engineState();

    // A folder stands where the file should go.
    const auto blocked = maker.folder.getChildFile ("Blocked Stem Track 3.wav");
    ASSERT_TRUE (blocked.createDirectory().wasOk());
    // The file inside shows afterwards that the render did not clear the folder away to make room
    // for its own file.
    blocked.getChildFile ("keep.txt").replaceWithText ("mine");

    const auto outcome = renderStem (2, blocked);
    EXPECT_FALSE (outcome.ok);
    EXPECT_TRUE (blocked.getChildFile ("keep.txt").existsAsFile());
    EXPECT_TRUE (engineState() == before);
    EXPECT_FALSE (p->isSuspended());
    EXPECT_TRUE (p->renderingEnabled.load());
}

TEST (DrumStemNames, EachLaneHasOneLegalFileName)
{
    struct Case { const char* sample; int lane; const char* expected; };

    // Lanes count from 0 and file names from 1, so lane 2 gives "Track 3". An empty sample name
    // becomes "Sample", and leading dots and slashes are dropped, so "../../x" leaves "x".
    for (const auto& c : { Case { "Kick", 2, "Kick Stem Track 3.wav" }, Case { "", 9, "Sample Stem Track 10.wav" },
                           Case { "../../x", 0, "x Stem Track 1.wav" }, Case { ".hidden", 1, "hidden Stem Track 2.wav" } })
        EXPECT_EQ (DrumStemJob::stemFileName (c.sample, c.lane), juce::String (c.expected)) << c.sample;
}
