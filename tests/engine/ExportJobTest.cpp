/*
 * Runs the processor's playlist, drum and bass exports from request to finished file, then checks
 * the WAV files, what the listeners were told and the state the engine is left in. A typical test
 * adds notes to patterns and playlist, calls a bounce method, waits until the listener has heard
 * of the end, and reads the files back or compares their bytes. The fixture's one listener serves
 * all three kinds of export, so results are found by their position in the order of the bounces.
 * An export has to end before the next is requested, because a request made meanwhile is ignored.
 */
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "TestHelpers.h"

#include <cmath>
#include <map>

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;
using corvane::test::makeProcessor;
using corvane::test::pumpUntil;
using corvane::test::writeTone;

// All three interfaces feed the same lists, so finished[0] is the first export to end, whatever
// its kind. Nothing clears the lists, so their sizes count over the whole test.
struct Reports  : public BounceListener, public BounceListenerDrums, public BounceListenerBass
{
    void bounceStarted (juce::String m) override                    { started.add (m); }
    void bounceFinished (bool ok, juce::File f) override            { finished.add ({ ok, f }); }
    void bounceStartedDrums (juce::String m) override               { started.add (m); }
    void bounceFinishedDrums (bool ok, juce::File f) override       { finished.add ({ ok, f }); }
    void bounceStartedBass (juce::String m) override                { started.add (m); }
    void bounceFinishedBass (bool ok, juce::File f) override        { finished.add ({ ok, f }); }
    void bounceProgress (double f) override                         { progress.add (f); }
    void bounceProgressDrums (double f) override                    { progress.add (f); }
    void bounceProgressBass (double f) override                     { progress.add (f); }

    /** Whatever progress was told went forward only, within 0..1. */
    void expectProgressMovedForward() const
    {
        for (int i = 0; i < progress.size(); ++i)
        {
            // Zero is not accepted even as the first value, while 1.0 is allowed as the last.
            EXPECT_GT (progress[i], 0.0);
            EXPECT_LE (progress[i], 1.0);

            // A repeated value fails as well as a lower one. For a bounce that writes several
            // files this means progress covers the whole bounce and does not start again with each
            // file. An empty list passes.
            if (i > 0)
                EXPECT_GT (progress[i], progress[i - 1]);
        }
    }

    struct Finish { bool ok; juce::File file; };
    juce::StringArray started;
    juce::Array<Finish> finished;
    juce::Array<double> progress;
};

// read stays false when the file could not be opened, which tells a missing file from a silent
// one; the other values mean something only when it is true.
struct WavInfo { bool read = false; int bits = 0, channels = 0; juce::int64 length = 0; double rate = 0; float peak = 0; };

WavInfo readWav (const juce::File& file)
{
    WavInfo info;
    juce::WavAudioFormat wav;
    // The reader owns the stream once it is created, and the true argument has the stream deleted
    // if no reader can be made, so neither path leaks it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

    if (reader == nullptr)
        return info;

    info.read = true;
    info.bits = (int) reader->bitsPerSample;
    info.channels = (int) reader->numChannels;
    info.length = reader->lengthInSamples;
    info.rate = reader->sampleRate;

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    // Without a channel argument the peak is taken over all channels, so sound in either one is
    // enough.
    info.peak = audio.getMagnitude (0, audio.getNumSamples());
    return info;
}

// Gives each test a processor at 44.1 kHz with a tone in drum lane 0 only, so notes for drums are
// put on row 9, which plays that lane.
class Exports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Exports go below the temporary folder. The "Desktop" folder is only named here and not
        // created, so a test can tell from its absence that nothing was exported.
        p->exportDestination = maker.folder.getChildFile ("Desktop");
        p->setPlaylistExportListener (&reports);
        p->setDrumExportListener (&reports);
        p->setBassExportListener (&reports);
        p->prepareToPlay (44100.0, 512);

        p->getDrumSample (0).loadSound (writeTone (maker.folder.getChildFile ("kick.wav")), false, false);
        ASSERT_TRUE (pumpUntil ([&] { return p->getDrumSample (0).hasAudio() && ! p->isSuspended(); }));
    }

    // count is the total of finished exports since the test began, not the number of new ones:
    // after a second bounce it has to be 2.
    void waitForFinish (int count)
    {
        // The export's end and the listener's call are two steps, so messages are pumped after the
        // wait until the report has arrived.
        ASSERT_TRUE (p->waitForExports (20000));
        ASSERT_TRUE (pumpUntil ([&] { return reports.finished.size() >= count; }, 5000));
    }

    /** Every file the exports wrote, by name, with its bytes. */
    std::map<juce::String, juce::MemoryBlock> exportedFiles() const
    {
        std::map<juce::String, juce::MemoryBlock> files;

        for (const auto& f : p->exportDestination.findChildFiles (juce::File::findFiles, true, "*.wav"))
        {
            juce::MemoryBlock bytes;
            f.loadFileAsData (bytes);
            // The key is the path below the export folder, so files of the same name in the
            // playlist and drum folders stay apart.
            files[f.getRelativePathFrom (p->exportDestination)] = bytes;
        }

        return files;
    }

    static void expectSameFiles (const std::map<juce::String, juce::MemoryBlock>& files,
                                 const std::map<juce::String, juce::MemoryBlock>& expected, const char* when)
    {
        // Equal counts, together with each expected name being found below, rule out extra files
        // as well as missing ones.
        ASSERT_EQ (files.size(), expected.size()) << when;

        for (const auto& [name, bytes] : expected)
            EXPECT_TRUE (files.count (name) == 1 && files.at (name) == bytes) << name << " differs " << when;
    }

    // Declared before the processor, which is made from this folder and, with members destroyed in
    // reverse, is gone before the folder is.
    TemporaryMakerFolder maker;
    std::unique_ptr<Processor> p = makeProcessor (maker.folder);
    Reports reports;
};

class PluginExports : public Exports
{
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the listeners and the kick
    // sample go to this replacement and not to the processor made by the base class.
    PluginExports()     { p = makeProcessor (maker.folder, Processor::Deliverable::multiOutputPlugin); }
};
}

TEST (ExportNames, PresetNamesBecomeOneLegalNameInsideTheFolder)
{
    struct Case { const char* preset; const char* expected; };

    // Separators and colons are taken out rather than replaced, so "a/b\c:d" gives "abcd". Dots
    // and spaces at the ends go too; "..." has nothing left after that and takes the fallback.
    for (const auto& c : { Case { "Deep Cuts", "Deep Cuts" }, Case { "", "Fallback" }, Case { "...", "Fallback" },
                           Case { "../../etc", "etc" }, Case { "a/b\\c:d", "abcd" }, Case { " .hidden ", "hidden" } })
    {
        const auto name = ExportJob::makeExportName (c.preset, "Fallback");
        EXPECT_EQ (name, juce::String (c.expected)) << c.preset;

        const juce::File root ("/tmp/root");
        // getChildFile resolves separators and "..", so a name that still held any would give a
        // file with another parent than root.
        EXPECT_EQ (root.getChildFile (name).getParentDirectory(), root) << c.preset;
    }
}

// A preset named "~Old Kit" exports into a folder of that name, not a home folder (nor the
// working folder, which stays empty).
TEST_F (Exports, APresetNameStartingWithATildeNamesItsOwnFolder)
{
    TemporaryMakerFolder workingFolder;
    // With an empty working folder as the current one, a path wrongly taken as relative would
    // leave something there for the last check to find.
    const corvane::test::ScopedWorkingFolder inWorkingFolder { workingFolder.folder };
    p->state.presetName = "~Old Kit";
    p->playlist.lengthInBeats = 4.0;
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);

    p->bouncePlaylist();
    waitForFinish (1);

    // The path is joined as text because, outside Windows, getChildFile takes a name with a
    // leading tilde for an absolute path and would not look below the export folder.
    const auto folder = p->exportDestination.getChildFile ("Corvane Quarn Playlist Export").getFullPathName() + "/~Old Kit";
    EXPECT_TRUE (reports.finished[0].ok);
    EXPECT_EQ (reports.finished[0].file.getFullPathName(), folder + "/~Old Kit.wav");
    EXPECT_TRUE (readWav (juce::File (folder + "/~Old Kit.wav")).read);
    EXPECT_TRUE (corvane::FolderListing::list (workingFolder.folder).empty());
}

TEST_F (Exports, PlaylistWritesTheMixAndTheStemsItUsesAtTheExactLength)
{
    // The slash must not make two folder levels: "Night/Drive" becomes the single name
    // "NightDrive", used for the folder and for the start of each file name.
    p->state.presetName = "Night/Drive";
    p->playlist.lengthInBeats = 64.0;                       // 16 bars
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);              // drum pattern 1 for a bar
    p->drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);      // lane 0 on the first beat

    p->bouncePlaylist();
    waitForFinish (1);

    ASSERT_EQ (reports.started.size(), 1);
    EXPECT_EQ (reports.started[0], juce::String ("Bouncing to folder: NightDrive"));
    EXPECT_TRUE (reports.finished[0].ok);
    reports.expectProgressMovedForward();

    const auto folder = p->exportDestination.getChildFile ("Corvane Quarn Playlist Export").getChildFile ("NightDrive");
    EXPECT_EQ (reports.finished[0].file, folder.getChildFile ("NightDrive.wav"));

    // 64 beats of playlist and 4 more to ring out, at half a second a beat: 34 seconds, or 1499400
    // samples.
    const auto expectedLength = (juce::int64) (44100.0 * 0.5 * 68.0);

    for (auto* name : { "NightDrive.wav", "NightDrive Drums Stem.wav" })
    {
        const auto info = readWav (folder.getChildFile (name));
        ASSERT_TRUE (info.read) << name;
        EXPECT_EQ (info.bits, 24);
        EXPECT_EQ (info.channels, 2);
        EXPECT_EQ (info.rate, 44100.0);
        EXPECT_EQ (info.length, expectedLength) << name;
        EXPECT_GT (info.peak, 0.01f) << name;
    }

    // The playlist holds only a drum block, so no file may appear for the loop or the bass, not
    // even a silent one.
    EXPECT_FALSE (folder.getChildFile ("NightDrive Loop Stem.wav").exists());
    EXPECT_FALSE (folder.getChildFile ("NightDrive Bass Stem.wav").exists());

    // The engine is live again with its settings as before.
    EXPECT_FALSE (p->isSuspended());
    EXPECT_TRUE (p->renderingEnabled.load());
    EXPECT_FALSE (p->offlineRender.load());
    EXPECT_EQ (p->playMode.load(), 0);
    EXPECT_FALSE (p->ownPlaying.load());
    // The file is 68 beats long, but the playlist's own length has to be 64 still.
    EXPECT_DOUBLE_EQ (p->playlist.lengthInBeats.load(), 64.0);

    // A second export replaces the files; nothing grows.
    const auto size = folder.getChildFile ("NightDrive.wav").getSize();
    p->bouncePlaylist();
    waitForFinish (2);
    EXPECT_TRUE (reports.finished[1].ok);
    // Appending to the old file would make it larger; an equal size shows that it was replaced.
    EXPECT_EQ (folder.getChildFile ("NightDrive.wav").getSize(), size);
}

TEST_F (Exports, APlaylistExportRunsAtTheTempoSetSinceTheLastBlock)
{
    // The tempo changes while no block runs: the export's first block is the first at
    // 60 BPM. A playlist that kept its length from 120 BPM would wrap half-way through the
    // file and start its drum block again.
    p->playlist.lengthInBeats = 16.0;
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);
    p->drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // This block runs at the old tempo, so the playlist has taken its length from 120 BPM before
    // the parameter changes.
    p->processBlock (block, midi);
    p->state.setStringParameter ("AppBPM", "60");

    p->bouncePlaylist();
    waitForFinish (1);
    ASSERT_TRUE (reports.finished[0].ok);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (reports.finished[0].file), true));
    ASSERT_NE (reader, nullptr);
    // At 60 BPM a beat is one second, so the 20 beats make 882000 samples.
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) (44100 * 20)) << "16 beats and 4 to ring out, at 60 BPM";

    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_GT (audio.getMagnitude (0, 4410), 0.01f) << "the drum block's hit at the start";
    // The first second is left out to let the hit die away. A length kept from 120 BPM would wrap
    // after 16 beats of half a second, at sample 352800, and the repeated hit would fall in this
    // span.
    EXPECT_LT (audio.getMagnitude (44100, audio.getNumSamples() - 44100), 1.0e-4f) << "and nothing after it";
}

TEST_F (Exports, AnEmptyPlaylistExportsNothingAndTellsNoOne)
{
    p->bouncePlaylist();
    // There is no report to wait for, so messages are pumped for a while to give a wrongly sent
    // one time to arrive.
    corvane::test::pumpMessages (50);
    EXPECT_TRUE (reports.started.isEmpty());
    EXPECT_TRUE (reports.finished.isEmpty());
    EXPECT_FALSE (p->exportDestination.exists());
}

TEST_F (Exports, DrumExportWritesEachPatternWithNotesAlone)
{
    // With no preset name the drum export uses "Drum Loop" for the folder and the files.
    p->state.presetName = {};
    p->drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);
    p->drumPatterns[1].addNote (9, 1.0f, 0.25f, 1.0f);
    p->drumPatterns[3].addNote (9, 2.0f, 0.25f, 1.0f);
    // The selected pattern is the one without notes, so the test also shows that the selection
    // neither limits the export nor adds an empty file.
    p->selectedDrumPattern = 2;
    p->sliceMuted = true;

    const auto& first = p->drumPatterns[0];
    // Adding 0.5 before floor gives the nearest whole sample, where the playlist's length is cut
    // off instead. The first pattern's length serves for all three files, as none of the patterns
    // is changed here.
    const auto expectedLength = (juce::int64) std::floor (first.rate.load() * 44100.0 * 0.5 * first.lengthInBeats.load() + 1.5e-8 + 0.5);

    p->bounceDrumSequencer();
    waitForFinish (1);

    const auto folder = p->exportDestination.getChildFile ("Corvane Quarn Drum Export").getChildFile ("Drum Loop");
    EXPECT_TRUE (reports.finished[0].ok);
    EXPECT_EQ (reports.finished[0].file, folder.getChildFile ("Drum Loop Drums Pattern 1.wav"));

    // k is the number in the file name, one more than the pattern's index, so 1, 2 and 4 stand for
    // indices 0, 1 and 3.
    for (int k : { 1, 2, 4 })
    {
        const auto info = readWav (folder.getChildFile ("Drum Loop Drums Pattern " + juce::String (k) + ".wav"));
        ASSERT_TRUE (info.read) << k;
        EXPECT_EQ (info.bits, 24);
        EXPECT_EQ (info.channels, 2);
        EXPECT_EQ (info.length, expectedLength);
        EXPECT_GT (info.peak, 0.01f) << k;
    }

    EXPECT_FALSE (folder.getChildFile ("Drum Loop Drums Pattern 3.wav").exists());
    reports.expectProgressMovedForward();

    // Selection, mutes and transport are as before.
    EXPECT_EQ (p->selectedDrumPattern, 2);
    EXPECT_TRUE (p->sliceMuted.load());
    EXPECT_FALSE (p->bassMuted.load());
    EXPECT_FALSE (p->drumsMuted.load());
    EXPECT_FALSE (p->ownPlaying.load());
    EXPECT_FALSE (p->isSuspended());
}

TEST_F (Exports, AFolderThatCannotBeMadeIsReportedAsAFailure)
{
    // The export root is a file: nothing can be created below it.
    p->exportDestination = maker.folder.getChildFile ("NotAFolder");
    p->exportDestination.replaceWithText ("x");
    p->drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);

    p->bounceDrumSequencer();
    waitForFinish (1);

    // The failure reaches the listener like any other end of an export, with ok false, and the
    // engine has to be running again after it.
    EXPECT_FALSE (reports.finished[0].ok);
    EXPECT_FALSE (p->isSuspended());
    EXPECT_TRUE (p->renderingEnabled.load());

    // The writer called directly, below the same plain file, reports the failure by its return
    // value.
    EXPECT_FALSE (ExportJob::saveToWavFile (p->exportDestination.getChildFile ("x.wav"), juce::AudioBuffer<float> (2, 16), 44100.0));
}

TEST_F (Exports, AListenerComponentThatHasGoneIsNoLongerTold)
{
    // Being a component as well as a listener is what lets the processor notice that it has been
    // deleted. It overrides none of the callbacks, as the test only asks who is registered.
    struct EditorLike  : public juce::Component, public BounceListener {};

    auto editor = std::make_unique<EditorLike>();
    p->setPlaylistExportListener (editor.get());
    EXPECT_EQ (p->getPlaylistExportListener(), editor.get());

    // The editor goes without taking itself off the processor, so the getter has to find out by
    // itself and return null.
    editor.reset();
    EXPECT_EQ (p->getPlaylistExportListener(), nullptr);

    // Listeners that are not components stay until replaced.
    EXPECT_EQ (p->getDrumExportListener(), &reports);
}

TEST_F (Exports, ProgressIsToldWhileAnExportRuns)
{
    p->playlist.lengthInBeats = 240.0;                      // two minutes: long enough to watch
    p->playlist.addNote (0, 0.0f, 4.0f, 1.0f);

    p->bouncePlaylist();
    // The wait also ends when the export finishes, so one that is too quick fails at the next line
    // instead of using up the full minute.
    ASSERT_TRUE (pumpUntil ([&] { return reports.progress.size() >= 3 || ! reports.finished.isEmpty(); }, 60000));
    ASSERT_GE (reports.progress.size(), 3);
    p->stopExports();

    reports.expectProgressMovedForward();
    // Stopped in the middle, the export may neither have told 1.0 nor report an end, not even a
    // failed one.
    EXPECT_LT (reports.progress.getLast(), 1.0);
    EXPECT_TRUE (reports.finished.isEmpty());
}

TEST (ExportTearDown, ARunningExportIsStoppedWhenTheProcessorGoes)
{
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);
    Reports reports;

    p->exportDestination = maker.folder.getChildFile ("Desktop");
    p->setPlaylistExportListener (&reports);
    p->prepareToPlay (44100.0, 512);
    p->playlist.lengthInBeats = 1200.0;                     // ten minutes: still rendering below
    p->playlist.addNote (0, 0.0f, 4.0f, 1.0f);

    p->bouncePlaylist();
    // Gives the export time to get going, so that the processor is destroyed during a render and
    // not before it.
    juce::Thread::sleep (20);
    p.reset();

    // A report queued before the processor went would be delivered here; reports is still alive to
    // record it.
    corvane::test::pumpMessages (30);
    EXPECT_TRUE (reports.finished.isEmpty());
    // "Corvane" is the name an export takes when the test sets no preset name. A stopped export
    // may not leave a file under its final name.
    EXPECT_FALSE (maker.folder.getChildFile ("Desktop").getChildFile ("Corvane Quarn Playlist Export")
                      .getChildFile ("Corvane").getChildFile ("Corvane.wav").exists());
}

TEST_F (Exports, ASecondExportWhileOneRunsIsIgnored)
{
    p->playlist.lengthInBeats = 64.0;
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);
    p->drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);

    p->bouncePlaylist();
    p->state.presetName = "Other";      // a second request would name another folder
    p->bouncePlaylist();
    waitForFinish (1);
    // waitForFinish returns at the first report, so messages are pumped a little longer for a
    // second one that should not come.
    corvane::test::pumpMessages (100);

    EXPECT_EQ (reports.started.size(), 1);
    ASSERT_EQ (reports.finished.size(), 1);
    // The running export keeps the name it had when it was requested, although the preset name has
    // changed since.
    EXPECT_EQ (reports.finished[0].file.getFileName(), juce::String ("Corvane.wav"));
    EXPECT_FALSE (p->exportDestination.getChildFile ("Corvane Quarn Playlist Export").getChildFile ("Other").exists());

    // Once it has finished, the next request runs.
    p->bouncePlaylist();
    waitForFinish (2);
    EXPECT_EQ (reports.started.size(), 2);
    EXPECT_EQ (reports.finished[1].file.getFileName(), juce::String ("Other.wav"));
}

namespace
{
struct RateAndTempo { double rate, bpm; };

// Holds no setup, because the sample rate is part of the parameter: the test body makes and
// prepares its own processor.
class ExportsAtRatesAndTempos : public ::testing::TestWithParam<RateAndTempo> {};

/** The first sample of the file above a small level, or -1. */
juce::int64 firstSoundIn (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

    if (reader == nullptr)
        return -1;

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i)) > 0.01f)
            return i;

    return -1;
}
}

TEST_P (ExportsAtRatesAndTempos, FilesTakeTheRateAndLengthsAndPositionsTheTempo)
{
    const auto c = GetParam();
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder);
    Reports reports;
    p->exportDestination = maker.folder.getChildFile ("Desktop");
    p->setPlaylistExportListener (&reports);
    p->setDrumExportListener (&reports);
    p->setRateAndBufferSizeDetails (c.rate, 512);       // as a host does before preparing
    p->prepareToPlay (c.rate, 512);
    // The tempo is passed on as a whole number, which loses nothing for the 60, 90 and 174 used
    // below.
    p->state.setStringParameter ("AppBPM", juce::String ((int) c.bpm));

    p->getDrumSample (0).loadSound (writeTone (maker.folder.getChildFile ("kick.wav")), false, false);
    ASSERT_TRUE (pumpUntil ([&] { return p->getDrumSample (0).hasAudio() && ! p->isSuspended(); }));

    // One drum hit on the second beat of drum pattern 1, and a playlist block of it.
    p->drumPatterns[0].addNote (9, 1.0f, 0.25f, 1.0f);
    p->playlist.lengthInBeats = 8.0;
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);

    const double secondsPerBeat = 60.0 / c.bpm;

    p->bounceDrumSequencer();
    // The drum export has to be over before the playlist is bounced, or the second request would
    // be ignored. The order also fixes which report is which: drums first, then the mix.
    ASSERT_TRUE (p->waitForExports (20000));
    p->bouncePlaylist();
    ASSERT_TRUE (p->waitForExports (20000));
    ASSERT_TRUE (pumpUntil ([&] { return reports.finished.size() >= 2; }, 5000));

    const auto& drums = p->drumPatterns[0];
    const auto drumFile = reports.finished[0].file;
    const auto drumInfo = readWav (drumFile);
    ASSERT_TRUE (drumInfo.read);
    EXPECT_EQ (drumInfo.rate, c.rate);
    EXPECT_EQ (drumInfo.length, (juce::int64) std::floor (drums.rate.load() * c.rate * secondsPerBeat * drums.lengthInBeats.load() + 1.5e-8 + 0.5));
    // The tolerance of 8 samples takes in the start of the tone, before it passes the 0.01 level,
    // and the one sample by which a song is later than its pattern.
    EXPECT_NEAR ((double) firstSoundIn (drumFile), c.rate * secondsPerBeat, 8.0);

    const auto mixFile = reports.finished[1].file;
    const auto mixInfo = readWav (mixFile);
    ASSERT_TRUE (mixInfo.read);
    EXPECT_EQ (mixInfo.rate, c.rate);
    // 8 beats and 4 to ring out, with any fraction cut off: 96 kHz at 174 BPM gives 397241.38, so
    // 397241 samples.
    EXPECT_EQ (mixInfo.length, (juce::int64) (c.rate * secondsPerBeat * 12.0));
    EXPECT_NEAR ((double) firstSoundIn (mixFile), c.rate * secondsPerBeat, 8.0);
}

INSTANTIATE_TEST_SUITE_P (Exports, ExportsAtRatesAndTempos,
                          ::testing::Values (RateAndTempo { 48000.0, 90.0 }, RateAndTempo { 96000.0, 174.0 }, RateAndTempo { 22050.0, 60.0 }),
                          [] (const auto& info) { return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string ((int) info.param.bpm) + "bpm"; });

TEST_F (Exports, BassExportWritesEachBassPatternWithNotesAloneAtItsOwnLength)
{
    p->getBassSample().loadSound (writeTone (maker.folder.getChildFile ("bass.wav"), 44100), false, false);
    ASSERT_TRUE (pumpUntil ([&] { return p->getBassSample().hasAudio() && ! p->isSuspended(); }));

    p->state.presetName = "Low End";
    p->bassPatterns[0].addNote (60, 0.0f, 1.0f, 1.0f);
    p->bassPatterns[2].addNote (60, 0.0f, 1.0f, 1.0f);
    // Only the third pattern's length is set here, so its file has to follow its own length and
    // not that of the first pattern.
    p->bassPatterns[2].lengthInBeats = 4.0;
    p->drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);      // the drums stay silent meanwhile
    // The selected pattern has no notes, so it gets no file, yet it has to be the selected one
    // again afterwards.
    p->selectedBassPattern = 1;
    p->sliceMuted = true;

    p->bounceBassSequencer();
    waitForFinish (1);

    const auto folder = p->exportDestination.getChildFile ("Corvane Quarn Bass Export").getChildFile ("Low End");
    EXPECT_EQ (reports.started[0], juce::String ("Bouncing to folder: Low End"));
    EXPECT_TRUE (reports.finished[0].ok);
    EXPECT_EQ (reports.finished[0].file, folder.getChildFile ("Low End Bass Pattern 1.wav"));
    reports.expectProgressMovedForward();

    for (int k : { 1, 3 })
    {
        // Length and rate are read from the very pattern the file was made from; k counts from 1
        // and the array from 0.
        const auto& pattern = p->bassPatterns[(size_t) (k - 1)];
        const auto info = readWav (folder.getChildFile ("Low End Bass Pattern " + juce::String (k) + ".wav"));
        ASSERT_TRUE (info.read) << k;
        EXPECT_EQ (info.bits, 24);
        EXPECT_EQ (info.length, (juce::int64) std::floor (pattern.rate.load() * 44100.0 * 0.5 * pattern.lengthInBeats.load() + 1.5e-8 + 0.5)) << k;
        EXPECT_GT (info.peak, 0.01f) << k;
    }

    EXPECT_FALSE (folder.getChildFile ("Low End Bass Pattern 2.wav").exists());
    EXPECT_FALSE (folder.getChildFile ("Low End Bass Pattern 4.wav").exists());

    // Selection and mutes are as before, and the engine is live again.
    EXPECT_EQ (p->selectedBassPattern, 1);
    EXPECT_FALSE (p->bassMuted.load());
    // The patterns have mutes of their own beside the bass mute, and an export must not leave one
    // set.
    EXPECT_FALSE (p->bassPatterns[0].muted.load());
    EXPECT_FALSE (p->drumsMuted.load());
    EXPECT_TRUE (p->sliceMuted.load());
    EXPECT_FALSE (p->isSuspended());
    EXPECT_FALSE (p->ownPlaying.load());
}

TEST_F (Exports, TheSameSongExportsBitForBitTheSameTwiceAndAfterLivePlay)
{
    // The drums go into FX2 (the default): a reverb, a chorus and a delay there carry
    // tails and running modulation from whatever played before.
    for (auto [slot, effect] : { std::pair { 1, "Reverb" }, std::pair { 2, "Chorus" }, std::pair { 3, "Delay" } })
    {
        // The parameter's value is the effect's position in effectNames plus one, so the first
        // name in the list has the value 1.
        p->state.getParameter ("FX2fxS" + juce::String (slot) + "fx").setRangedValue ((float) p->effectNames.indexOf (effect) + 1.0f, true);
        p->state.getParameter ("FX2fxS" + juce::String (slot) + "On").setRangedValue (1.0f, true);
    }

    p->playlist.lengthInBeats = 16.0;
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);
    p->playlist.addNote (5, 4.0f, 4.0f, 1.0f);
    p->drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);
    p->drumPatterns[1].addNote (9, 1.0f, 0.25f, 1.0f);

    // Counts on over all three calls of exportBoth, from 1 to 6, because waitForFinish needs the
    // total since the test began.
    int exports = 0;
    const auto exportBoth = [&]
    {
        p->bouncePlaylist();
        waitForFinish (++exports);
        p->bounceDrumSequencer();
        waitForFinish (++exports);
        return exportedFiles();
    };

    const auto first = exportBoth();
    ASSERT_EQ (first.size(), 4u) << "the mix, the drum stem and the two drum patterns";

    for (const auto& [name, bytes] : first)
        EXPECT_GT (readWav (p->exportDestination.getChildFile (name)).peak, 0.01f) << name;

    // The second drum pattern's hit is on its second beat: its file is silent before it,
    // with nothing of the first pattern's tails.
    {
        juce::WavAudioFormat wav;
        const auto file = p->exportDestination.getChildFile ("Corvane Quarn Drum Export/Corvane/Corvane Drums Pattern 2.wav");
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        ASSERT_NE (reader, nullptr);
        // The hit is on beat 1, at sample 22050, so the first 20000 samples end before it. They
        // have to be exactly zero, as even a faint tail would show that the effects were not
        // cleared between patterns.
        juce::AudioBuffer<float> start (2, 20000);
        reader->read (&start, 0, start.getNumSamples(), 0, true, true);
        EXPECT_EQ (start.getMagnitude (0, start.getNumSamples()), 0.0f) << "the second pattern starts from silent effects";
    }

    // Both exports use the same names, so the new files take the place of the old ones and the
    // count stays at four.
    expectSameFiles (exportBoth(), first, "in a second export of the same song");

    // Live play of the first drum lane's key, a hit every few blocks, leaves the effects and
    // the last hit ringing.
    p->setRateAndBufferSizeDetails (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 40; ++i)
    {
        // The same buffers serve for each block; without clearing, the note events of an earlier
        // block could be played again.
        midi.clear();
        // Notes start in blocks 0, 8, 16, 24 and 32 and end four blocks later. The loop stops
        // three blocks after the last note-off, in time for the tails to be heard still.
        if (i % 8 == 0)   midi.addEvent (juce::MidiMessage::noteOn (1, 12, (juce::uint8) 127), 0);
        if (i % 8 == 4)   midi.addEvent (juce::MidiMessage::noteOff (1, 12), 0);
        block.clear();
        p->processBlock (block, midi);
    }

    // Makes sure there is something that could get into the next export; from silent effects the
    // comparison below would prove nothing.
    ASSERT_GT (block.getMagnitude (0, 512), 0.0f) << "the effects still ring after live play";
    expectSameFiles (exportBoth(), first, "in an export after live play");
}

// The plug-in plays its previews on its first output, where rack FX1's part plays too: a
// preview still sounding when an export starts must stay out of the stems all the same.
TEST_F (PluginExports, APreviewSoundingWhenAnExportStartsStaysOutOfTheStems)
{
    p->state.getParameter (DRUMSEFFECTRACK).setRangedValue (2.0f, false);      // the drums through FX1
    p->playlist.lengthInBeats = 8.0;
    p->playlist.addNote (0, 0.0f, 4.0f, 1.0f);              // a loop stem, read from FX1
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);
    p->drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);

    int exports = 0;
    const auto exportAll = [&] (bool withPreview)
    {
        // The two methods have the same signature, so both can go through one loop, and each
        // export starts with a preview of its own.
        for (const auto bounce : { &Processor::bouncePlaylist, &Processor::bounceDrumSequencer })
        {
            if (withPreview)
                p->previewSound (0, false);

            ((*p).*bounce)();
            waitForFinish (++exports);
        }

        return exportedFiles();
    };

    const auto without = exportAll (false);
    // The plug-in's playlist export gives only the stems here; there is no mix file as there is
    // with the application's processor.
    ASSERT_EQ (without.size(), 3u) << "the loop and drum stems and the drum pattern";
    EXPECT_GT (readWav (p->exportDestination.getChildFile ("Corvane Quarn Drum Export/Corvane/Corvane Drums Pattern 1.wav")).peak, 0.01f);

    // The exports without a preview are made first, by the same processor with the same song, so a
    // difference can come only from the preview.
    expectSameFiles (exportAll (true), without, "with a preview sounding as the export starts");
    EXPECT_FALSE (p->lanePreviewActive.load()) << "the exports' blocks played the preview to its end";
}

TEST_F (Exports, TheSongSoundsOnItsBeatsLiveAndBouncedAsItsPatternDoes)
{
    // A song of two back-to-back blocks of drum pattern 1: the hits fall on the samples of
    // the pattern's own bounce, one pattern length later for the second block, each a
    // sample late (the song's key, a sample after its block's beat, starts the pattern);
    // the application plays the song live on the same samples from the first press of play.
    p->playlist.lengthInBeats = 8.0;
    p->playlist.addNote (4, 0.0f, 4.0f, 1.0f);
    p->playlist.addNote (4, 4.0f, 4.0f, 1.0f);
    // As long as one playlist block, so the second block plays the whole pattern once more from
    // its start.
    p->drumPatterns[0].lengthInBeats = 4.0;

    // The gaps between the hits differ, at samples 0, 22050, 55125 and 66150, so a song shifted by
    // a beat cannot match by chance.
    for (float beat : { 0.0f, 1.0f, 2.5f, 3.0f })
        p->drumPatterns[0].addNote (9, beat, 0.25f, 1.0f);

    const auto onsets = [] (const juce::AudioBuffer<float>& audio)
    {
        std::vector<int> at;

        // An onset is a loud sample after at least 1000 quiet ones, about 23 ms, so the zero
        // crossings within a tone do not count as new hits. quiet starts at 1000 so that a sound
        // on the very first sample is found.
        for (int i = 0, quiet = 1000; i < audio.getNumSamples(); ++i)
        {
            const bool loud = std::abs (audio.getSample (0, i)) > 1.0e-4f;

            if (loud && quiet >= 1000)
                at.push_back (i);

            quiet = loud ? 0 : quiet + 1;
        }

        return at;
    };
    const auto readAll = [] (const juce::File& file, int length)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        juce::AudioBuffer<float> audio (2, length);
        // Cleared first, so a file that cannot be opened comes back as silence and gives no
        // onsets, which fails the comparison.
        audio.clear();

        if (reader != nullptr)
            reader->read (&audio, 0, length, 0, true, true);

        return audio;
    };

    p->bounceDrumSequencer();
    waitForFinish (1);
    auto expected = onsets (readAll (reports.finished[0].file, 4 * 22050));
    ASSERT_EQ (expected.size(), 4u);

    // The bound is a fixed 4 because the vector grows inside the loop. One pattern is 88200
    // samples, so a hit at 22050 is expected again at 110250.
    for (size_t k = 0; k < 4; ++k)
        expected.push_back (expected[k] + 4 * 22050);

    // Done after the copies are made, so the hits of both blocks move by one sample: 22050 becomes
    // 22051 and 110250 becomes 110251.
    for (auto& at : expected)
        at += 1;

    p->bouncePlaylist();
    waitForFinish (2);
    // Only the 8 beats of the playlist are read; the part of the file where it rings out is left
    // off, so it covers the same span as the live run.
    EXPECT_EQ (onsets (readAll (reports.finished[1].file, 8 * 22050)), expected) << "bounced";

    p->setPlayMode (1);
    p->setIsPlaying (true);
    juce::AudioBuffer<float> live (2, 8 * 22050), block (2, 512);
    juce::MidiBuffer midi;

    for (int start = 0; start < live.getNumSamples(); start += 512)
    {
        // 176400 samples are not a whole number of blocks: after 344 full ones the last has 272
        // samples, and the buffer is made smaller to match.
        const auto n = std::min (512, live.getNumSamples() - start);
        block.setSize (2, n, false, false, true);
        midi.clear();
        p->processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            live.copyFrom (ch, start, block, ch, 0, n);
    }

    p->setIsPlaying (false);
    // The same list is used for both, so live play and the bounce have to agree with each other to
    // the sample, not only with the pattern.
    EXPECT_EQ (onsets (live), expected) << "live";
}
