#include <gtest/gtest.h>
#include "LibraryTestSupport.h"
#include "sample/DetectRootNote.h"
#include "sample/SampleLoadJob.h"
#include "TestHelpers.h"

#include <cmath>

// The starter library as the build writes it and a new user meets it: its presets load and
// play, its samples and loops decode, its loops are as long as their names say, and the
// instrument takes the folder for a library. The build's copy is read, never changed: each
// processor works on a copy in a temporary maker folder.
namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;
using corvane::test::pumpMessages;
using corvane::test::pumpUntil;
using namespace corvane::test::library;

juce::int64 sizeOf (const juce::File& folder)
{
    juce::int64 total = 0;

    for (const auto& file : filesUnder (folder, "*"))
        total += file.getSize();

    return total;
}

bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (ch, i)))
                return false;

    return true;
}

class StarterLibrary : public ::testing::Test
{
protected:
    static void SetUpTestSuite()    { copy = std::make_unique<LibraryCopy>(); }
    static void TearDownTestSuite() { copy.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (CorvaneSlicerAudioProcessor::holdsContentLibrary (builtLibrary()))
            << "build the target corvane_content first: " << builtLibrary().getFullPathName();
        ASSERT_TRUE (copy->ok);
    }

    static juce::File library()     { return copy->maker.content(); }

    /** A processor at 48 kHz (the library is written at 44.1 kHz) that found the copy. */
    std::unique_ptr<Processor> makeProcessor()
    {
        auto p = corvane::test::makeProcessor (copy->maker.folder);
        p->prepareToPlay (48000.0, 512);
        settle (*p);
        return p;
    }

    static void settle (Processor& p)
    {
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isSuspended() && ! p.getLoop().isLoading(); }, 30000));
        pumpMessages (30);
    }

    /** One bar at the preset's tempo, in blocks of 512, with `midi` added to the first
        block; returns the peak and whether every sample was finite. */
    static std::pair<float, bool> renderBar (Processor& p, const juce::MidiBuffer& firstBlock = {})
    {
        const auto bpm = p.appBpm.load();
        const int total = (int) std::ceil (4.0 * 60.0 / bpm * 48000.0);
        juce::AudioBuffer<float> block (2, 512);
        float peak = 0.0f;
        bool finite = true;

        for (int done = 0; done < total; done += 512)
        {
            juce::MidiBuffer midi;

            if (done == 0)
                midi.addEvents (firstBlock, 0, -1, 0);

            block.clear();
            p.processBlock (block, midi);
            finite = finite && allFinite (block);
            peak = juce::jmax (peak, block.getMagnitude (0, 512));
        }

        return { peak, finite };
    }

    static std::unique_ptr<LibraryCopy> copy;
};

std::unique_ptr<LibraryCopy> StarterLibrary::copy;
}

//==============================================================================
TEST_F (StarterLibrary, IsTakenForALibraryAndStartsOnInitWithItsSounds)
{
    EXPECT_TRUE (Processor::holdsContentLibrary (library()));
    const auto found = Processor::findContentFolder (copy->maker.folder);
    EXPECT_FALSE (found.missing);
    EXPECT_EQ (found.folder, library());

    for (auto* name : { "Settings.txt", "License.txt", "Preset Banks/Init.quarn", "Preset Banks/Init.quarnLoop" })
        EXPECT_TRUE (library().getChildFile (name).existsAsFile()) << name;

    // What a musician may do with the sounds, said where they find them.
    const auto licence = library().getChildFile ("License.txt").loadFileAsString();
    EXPECT_TRUE (licence.contains ("made by the Corvane Quarn project")) << licence;
    EXPECT_TRUE (licence.contains ("free to use them in any music you make, commercial or not")) << licence;

    for (auto* name : { "Samples/Factory", "Noise Samples", "Preset Banks" })
        EXPECT_TRUE (library().getChildFile (name).isDirectory()) << name;

    EXPECT_LT (sizeOf (library()), (juce::int64) 40000000);

    // What the view and the processor read of the settings files.
    const auto settings = juce::parseXML (library().getChildFile ("Settings.txt"));
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getTagName(), juce::String ("Settings"));
    EXPECT_EQ (settings->getStringAttribute ("StartNote"), juce::String ("C2"));
    EXPECT_EQ (settings->getStringAttribute ("Quality"), juce::String ("Good"));
    // The window size lives in the maker folder: a copy in the library would never be read.
    EXPECT_FALSE (library().getChildFile ("GUISize.txt").exists());

    // The first start: "Init" with a loop on the slicer, a kit in the lanes and a bass.
    auto p = makeProcessor();
    EXPECT_FALSE (p->isContentMissing());
    EXPECT_EQ (p->state.presetName, juce::String ("Init"));
    EXPECT_TRUE (p->state.getLastLoadProblem().isEmpty()) << p->state.getLastLoadProblem();
    EXPECT_FALSE (library().getChildFile ("Preset Debug.txt").exists());
    EXPECT_TRUE (p->getLoop().hasAudio());
    EXPECT_GE (p->getLoop().getNumSlicePoints(), 9);
    EXPECT_TRUE (p->getBassSample().hasAudio());

    for (int lane = 0; lane < Processor::numDrumLanes; ++lane)
        EXPECT_TRUE (p->getDrumSample (lane).hasAudio()) << lane;

    // Keys sound at once: the first slice key, the first drum key and a bass note (the
    // bass keyboard's notes come from its on-screen keys).
    juce::MidiBuffer keys;
    keys.addEvent (juce::MidiMessage::noteOn (1, p->getLoop().startNote, (juce::uint8) 100), 0);
    keys.addEvent (juce::MidiMessage::noteOn (1, p->drumKeyBase.load(), (juce::uint8) 100), 0);
    const auto [peak, finite] = renderBar (*p, keys);
    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.05f);
    EXPECT_LT (peak, 1.0f);

    // The preset list the browsers start from: at least two banks and eight presets.
    juce::StringArray banks;
    corvane::listChildDirectories (p->state.banksFolder, banks);
    EXPECT_GE (banks.size(), 2);
    EXPECT_GE (filesUnder (p->state.banksFolder, "*.quarn").size(), 9);
}

TEST_F (StarterLibrary, EveryPresetLoadsWithoutAFailureAndPlaysItsBeatWithinTheFirstBar)
{
    auto p = makeProcessor();
    const auto presets = filesUnder (library().getChildFile ("Preset Banks"), "*.quarn");
    ASSERT_GE (presets.size(), 9);

    for (const auto& file : presets)
    {
        if (file.getFileNameWithoutExtension() == "Init")
            continue;

        SCOPED_TRACE (file.getFileNameWithoutExtension().toStdString());
        p->setIsPlaying (false);
        p->forceStopAllPatterns (true);
        ASSERT_TRUE (p->state.loadPresetInternal (file, true));
        settle (*p);

        EXPECT_TRUE (p->state.getLastLoadProblem().isEmpty()) << p->state.getLastLoadProblem();
        EXPECT_FALSE (p->presetLoopFailed.load());
        EXPECT_FALSE (library().getChildFile ("Preset Debug.txt").exists());
        EXPECT_EQ (p->state.bankName, file.getParentDirectory().getParentDirectory().getFileName());

        // A complete beat: a sliced loop, a kit, a bass, patterns of each kind and a song.
        EXPECT_TRUE (p->getLoop().hasAudio());
        EXPECT_GE (p->getLoop().getNumSlicePoints(), 9);
        EXPECT_TRUE (p->getBassSample().hasAudio());

        for (int lane = 0; lane < Processor::numDrumLanes; ++lane)
            EXPECT_TRUE (p->getDrumSample (lane).hasAudio()) << lane;

        EXPECT_GT (p->slicePatterns[0].getNumNotes(), 0);
        EXPECT_GT (p->drumPatterns[0].getNumNotes(), 0);
        EXPECT_GT (p->bassPatterns[0].getNumNotes(), 0);
        EXPECT_GT (p->playlist.getNumNotes(), 0);

        int effectsOn = 0;

        for (auto* rack : { "M", "FX1", "FX2", "FX3" })
            for (int slot = 1; slot <= 10; ++slot)
                if (p->state.getParameter (juce::String (rack) + "fxS" + juce::String (slot) + "On").getRangedValue() > 0.5f)
                    ++effectsOn;

        EXPECT_GE (effectsOn, 2);

        // A tape noise named by the preset is one of the library's and loads.
        for (int rack = 0; rack < Processor::numRacks; ++rack)
        {
            const auto noise = p->state.getStringParameter (juce::String (rack == 0 ? "M" : "FX" + juce::String (rack)) + "analogNoise");

            if (noise.isNotEmpty() && noise != "---")
            {
                EXPECT_TRUE (library().getChildFile ("Noise Samples").getChildFile (noise + ".wav").existsAsFile()) << noise;
                EXPECT_TRUE (pumpUntil ([&] { return p->getNoiseSample (rack).hasAudio(); }, 20000)) << noise;
            }
        }

        // The loop's tempo is the song's, so the slices play unstretched.
        EXPECT_DOUBLE_EQ (p->appBpm.load(), p->getLoop().loopBpm.load());

        // Play: the selected patterns (1 of each kind) sound within the first bar.
        p->setIsPlaying (true);
        const auto [peak, finite] = renderBar (*p);
        p->setIsPlaying (false);
        EXPECT_TRUE (finite);
        EXPECT_GT (peak, 0.05f);
        EXPECT_LT (peak, 1.0f) << "gains that leave headroom";
    }
}

TEST_F (StarterLibrary, EverySampleLoopAndNoiseDecodes)
{
    const auto audioFiles = filesUnder (library().getChildFile ("Samples"), "*.wav");
    const auto noises = filesUnder (library().getChildFile ("Noise Samples"), "*.wav");
    EXPECT_GE (audioFiles.size(), 30);
    EXPECT_GE (noises.size(), 3);

    for (const auto& files : { audioFiles, noises })
    {
        for (const auto& file : files)
        {
            double rate = 0.0;
            const auto audio = decode (file, rate);
            ASSERT_NE (audio, nullptr) << file.getFullPathName();
            EXPECT_EQ (rate, 44100.0) << file.getFullPathName();
            EXPECT_TRUE (allFinite (*audio)) << file.getFullPathName();
            const auto peak = audio->getMagnitude (0, audio->getNumSamples());
            EXPECT_GT (peak, 0.1f) << file.getFullPathName();
            EXPECT_LT (peak, 1.0f) << file.getFullPathName() << ": no sample at full scale";
        }
    }
}

TEST_F (StarterLibrary, EachLoopIsWholeBarsAtTheTempoInItsName)
{
    const auto loops = filesUnder (library().getChildFile ("Samples/Factory/Loops"), "*.wav");
    ASSERT_GE (loops.size(), 8);
    double slowest = 1000.0, fastest = 0.0;

    for (const auto& file : loops)
    {
        const auto bpm = corvane::findBPMinFileName (file);
        ASSERT_GT (bpm, 0.0) << file.getFileName();
        slowest = juce::jmin (slowest, bpm);
        fastest = juce::jmax (fastest, bpm);

        double rate = 0.0;
        const auto audio = decode (file, rate);
        ASSERT_NE (audio, nullptr);

        // Rendered as whole bars of four beats: the length gives the tempo back.
        const auto beats = audio->getNumSamples() / rate * bpm / 60.0;
        const auto bars = std::round (beats / 4.0);
        EXPECT_GE (bars, 1.0) << file.getFileName();
        EXPECT_NEAR (beats, bars * 4.0, 4.0 * bpm / 60.0 / rate) << file.getFileName() << ": within a frame";

        // A seamless loop: its last sample leads into its first one as any two neighbours do.
        for (int ch = 0; ch < audio->getNumChannels(); ++ch)
        {
            float largestStep = 0.0f;

            for (int i = 1; i < audio->getNumSamples(); ++i)
                largestStep = juce::jmax (largestStep, std::abs (audio->getSample (ch, i) - audio->getSample (ch, i - 1)));

            EXPECT_LE (std::abs (audio->getSample (ch, 0) - audio->getSample (ch, audio->getNumSamples() - 1)), largestStep)
                << file.getFileName();
        }
    }

    EXPECT_LE (slowest, 80.0);
    EXPECT_GE (fastest, 160.0);
}

TEST_F (StarterLibrary, TheInstrumentReadsEachLoopsTempoAndEachBassNotesRoot)
{
    auto p = makeProcessor();

    for (const auto& file : filesUnder (library().getChildFile ("Samples/Factory/Loops"), "*.wav"))
    {
        p->getLoop().loadSound (file, false, false);
        settle (*p);
        EXPECT_DOUBLE_EQ (p->getLoop().loopBpm.load(), corvane::findBPMinFileName (file)) << file.getFileName();
    }

    // The bass notes are named after their root ("Bass Sub C2"): the sampler's detector
    // hears the same note, so patterns play in tune.
    const auto bassNotes = filesUnder (library().getChildFile ("Samples/Factory/Bass"), "*.wav");
    ASSERT_GE (bassNotes.size(), 3);

    for (const auto& file : bassNotes)
    {
        const auto name = file.getFileNameWithoutExtension().fromLastOccurrenceOf (" ", false, false);
        const int position = p->noteNames.indexOf (name);
        ASSERT_GE (position, 0) << file.getFileName();

        double rate = 0.0;
        const auto audio = decode (file, rate);
        ASSERT_NE (audio, nullptr);
        EXPECT_EQ (DetectRootNote::estimateRootNote (*audio, rate), 24 + position) << file.getFileName();
    }
}

// Clicking through the presets meets a new beat each time: no two presets share a song
// layout on the playlist or a drum pattern.
TEST_F (StarterLibrary, NoTwoPresetsShareASongLayoutOrADrumPattern)
{
    auto p = makeProcessor();

    // A pattern as its notes, in order of time, lane and velocity.
    const auto describe = [] (const juce::Array<Note>& notes)
    {
        juce::StringArray hits;

        for (const auto& n : notes)
            hits.add (juce::String (n.start, 4) + " " + juce::String (n.note) + " " + juce::String (n.length, 4) + " "
                      + juce::String (n.velocity, 3));

        hits.sort (false);
        return hits.joinIntoString ("|");
    };

    struct Beat { juce::String name, song; juce::StringArray drums; };
    std::vector<Beat> beats;

    for (const auto& file : filesUnder (library().getChildFile ("Preset Banks"), "*.quarn"))
    {
        if (file.getFileNameWithoutExtension() == "Init")
            continue;

        p->setIsPlaying (false);
        p->forceStopAllPatterns (true);
        ASSERT_TRUE (p->state.loadPresetInternal (file, true));
        settle (*p);

        Beat beat { file.getFileNameWithoutExtension(), describe (p->playlist.makeCopyOfNoteArray()), {} };
        ASSERT_TRUE (beat.song.isNotEmpty()) << beat.name;

        for (auto& pattern : p->drumPatterns)
            if (pattern.getNumNotes() > 0)
                beat.drums.add (describe (pattern.makeCopyOfNoteArray()));

        EXPECT_GE (beat.drums.size(), 2) << beat.name << ": a beat and a break";

        for (const auto& other : beats)
        {
            EXPECT_NE (beat.song, other.song) << beat.name << " has the song layout of " << other.name;

            for (const auto& drums : beat.drums)
                EXPECT_FALSE (other.drums.contains (drums)) << beat.name << " has a drum pattern of " << other.name;
        }

        beats.push_back (beat);
    }

    EXPECT_EQ (beats.size(), (size_t) 9);
}
