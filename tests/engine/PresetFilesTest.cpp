/*
 * Saves and loads presets and host states through a real processor in a temporary folder, then
 * compares the loop's samples, the parameters and the files on disk with what was there before.
 * The fixture owns the folder and the processor. Its load helpers end in settle(), because loading
 * finishes through the message loop and samples read earlier could still be those of the old loop.
 * Snapshots of the content folder taken before and after an action show which files it touched.
 */
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "TestHelpers.h"

#include <cmath>
#include <map>

// Presets and host states as a musician and a host meet them: the real processor, its real
// loop and real files, saved and loaded in the orders people do it.
namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;
using corvane::test::makeProcessor;
using corvane::test::pumpMessages;
using corvane::test::pumpUntil;

/** A 16-bit loop holds exactly what a preset keeps, so it must come back sample for sample.
    Peaks above half scale in both polarities are where a conversion that is not the
    reader's exact inverse loses steps. */
juce::File writeLoop (const juce::File& file, int seed, int length = 22050)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> audio (2, length);
    // Seed 1 gives 220 Hz and seed 2 gives 330 Hz, so the two loops can't be mistaken for each
    // other. The sine at 0.85 plus noise at 0.1 stays within 0.95, short of clipping, and the
    // noise runs on from one channel to the next, which makes the channels differ.
    const auto frequency = 110.0f * (float) (seed + 1);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, 0.85f * std::sin (juce::MathConstants<float>::twoPi * frequency * (float) i / 44100.0f)
                                    + 0.1f * (random.nextFloat() * 2.0f - 1.0f));

    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to a file that exists, so an old loop would stay in front of the
    // new one.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream and completes the WAV header when it is destroyed, which happens
    // on return, before the caller can open the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}

/** A file whose only sound is one spike: trimming its silence leaves nothing. */
juce::File writeSpike (const juce::File& file)
{
    juce::AudioBuffer<float> audio (2, 2000);
    audio.clear();
    audio.setSample (0, 1000, 0.8f);
    audio.setSample (1, 1000, 0.8f);

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** Every file under the folder, hidden ones included, with its content. */
using Snapshot = std::map<juce::String, juce::MemoryBlock>;

Snapshot snapshot (const juce::File& folder)
{
    Snapshot files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        entry.getFile().loadFileAsData (files[entry.getFile().getRelativePathFrom (folder)]);

    return files;
}

/** The files that differ between two snapshots (added, removed or changed). */
juce::StringArray changedFiles (const Snapshot& before, const Snapshot& after)
{
    juce::StringArray changed;

    for (const auto& [path, content] : after)
        if (auto it = before.find (path); it == before.end() || it->second != content)
            changed.add (path);

    for (const auto& [path, content] : before)
        if (after.find (path) == after.end())
            changed.add (path);

    return changed;
}

/** Both channels of the loop one after the other; empty without audio. */
std::vector<float> samplesOf (const corvane::Sample& loop)
{
    std::vector<float> samples;

    if (auto audio = loop.unstretchedAudio.get())
        for (int ch = 0; ch < audio->getNumChannels(); ++ch)
            samples.insert (samples.end(), audio->getReadPointer (ch), audio->getReadPointer (ch) + audio->getNumSamples());

    return samples;
}

class PresetFiles : public ::testing::Test
{
protected:
    corvane::PluginState& state()                   { return p->state; }
    corvane::Sample& loop()                         { return p->getLoop(); }
    juce::File presetFolder (const juce::String& name)  { return state().banksFolder.getChildFile ("Bank").getChildFile (name); }
    juce::File presetFile (const juce::String& name)    { return presetFolder (name).getChildFile (name + ".quarn"); }
    juce::File loopFile (const juce::String& name)      { return presetFolder (name).getChildFile (name + ".quarnLoop"); }
    juce::File content()                            { return state().contentFolder; }

    /** Until the engine runs again and the loop has nothing more to report. */
    void settle()
    {
        // An ASSERT in a helper returns from the helper only, so the calling test goes on after a
        // failed wait.
        ASSERT_TRUE (pumpUntil ([&] { return ! p->isSuspended() && ! loop().isLoading(); }));
        // Messages queued late can still start something, so the suspension is checked again after
        // a further pump.
        pumpMessages (30);
        ASSERT_FALSE (p->isSuspended());
    }

    void loadLoopFile (const juce::File& file, bool trimSilence = false)
    {
        loop().loadSound (file, false, trimSilence);
        settle();
    }

    // Returns what the preset load itself reported. That is true even when the loop can't be
    // restored: the scripts that lose or damage the loop file expect true here and read
    // presetLoopFailed for the rest.
    bool load (const juce::String& name)
    {
        const auto loaded = state().loadPresetInternal (presetFile (name), true);
        settle();
        return loaded;
    }

    float gain()                { return state().getParameter (MASTERGAIN).getRangedValue(); }
    void setGain (float dB)     { state().getParameter (MASTERGAIN).setRangedValue (dB, false); }

    // Declared first, since the processor is built from this folder and must be gone before the
    // folder object is destroyed.
    TemporaryMakerFolder maker;
    std::unique_ptr<Processor> p = makeProcessor (maker.folder);
    // Must lie outside the content folder: writing a loop here would otherwise count as a change
    // on disk that no step allows.
    juce::File loops { maker.folder.getChildFile ("Loops") };
};
}

//==============================================================================
TEST_F (PresetFiles, EverySequenceLoadsExactlyTheLoopItSaved)
{
    struct Sequence
    {
        const char* steps;      // separated by "; "
        const char* loop;       // the loop after the last step: "A", "B" or "none"
        bool reported;          // the last load said its loop could not be restored
    };

    // The seventh script loads a preset with a lost loop and then a good one: the report of the
    // first failure must not outlive the second load. In the eighth, the spike trims to nothing
    // and the loop before it is expected to stay, so the preset holds A. The scripts with get and
    // set go through a host state in memory instead of preset files.
    const Sequence sequences[] = {
        { "loop A; save X; loop B; load X",                                     "A",    false },
        { "loop A; save X; no loop; save X; loop B; load X",                    "none", false },
        { "no loop; save Y; loop A; save X; load Y",                            "none", false },
        { "loop A; save X; lose X loop; loop B; load X",                        "none", true  },
        { "loop A; save X; damage X loop; loop B; load X",                      "none", true  },
        { "loop A; save X; break X loop audio; loop B; load X",                 "none", true  },
        { "loop A; save X; loop B; save Z; lose X loop; load X; load Z",        "B",    false },
        { "loop A; spike; save X; loop B; load X",                              "A",    false },
        { "loop A; save Beat 1.5 Mr. Funk; loop B; load Beat 1.5 Mr. Funk",     "A",    false },
        { "loop A; get; loop B; set",                                           "A",    false },
        { "loop A; get; break blob loop; loop B; set",                          "none", true  },
        { "no loop; get; loop A; set",                                          "none", false },
    };

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.steps);
        p = makeProcessor (maker.folder);
        content().getChildFile ("Preset Banks").deleteRecursively();

        // Samples by loop name. "none" maps to an empty list, which is what samplesOf returns
        // without audio.
        std::map<juce::String, std::vector<float>> loaded { { "none", {} } };
        juce::MemoryBlock blob;

        for (const auto& step : juce::StringArray::fromTokens (sequence.steps, ";", ""))
        {
            // The first space ends the action, so names with spaces and dots stay whole. "break X
            // loop audio" gives the action "break", the argument "X loop audio" and the name "X";
            // "get" has no space and leaves the argument empty.
            const auto action = step.trim().upToFirstOccurrenceOf (" ", false, false);
            const auto argument = step.trim().fromFirstOccurrenceOf (" ", false, false);
            const auto name = argument.upToLastOccurrenceOf (" loop", false, false);
            const auto before = snapshot (content());
            // Stays empty except after a save, so a change made by a load or by a host state
            // counts as a failure.
            juce::StringArray mayChange;

            if (action == "loop")
            {
                loadLoopFile (writeLoop (loops.getChildFile (argument + ".wav"), argument == "A" ? 1 : 2));
                // The reference is what the processor holds after loading, so the comparison at
                // the end measures saving and restoring, not the first import.
                loaded[argument] = samplesOf (loop());
            }
            else if (action == "no")        { loop().clear(); settle(); }
            else if (action == "spike")     { loadLoopFile (writeSpike (loops.getChildFile ("spike.wav")), true); }
            else if (action == "save")
            {
                ASSERT_TRUE (state().savePreset (presetFolder (argument)));
                mayChange.add (presetFile (argument).getRelativePathFrom (content()));
                mayChange.add (loopFile (argument).getRelativePathFrom (content()));
            }
            else if (action == "load")      { ASSERT_TRUE (load (argument)); }
            else if (action == "lose")      { loopFile (name).deleteFile(); continue; }
            else if (action == "damage")    { loopFile (name).replaceWithText ("<Sample FileName="); continue; }
            else if (action == "break" && argument.startsWith ("blob"))
            {
                // Only the audio text inside the host state is replaced; the XML around it stays
                // well formed. The steps that tamper with data leave through continue, past the
                // check for changed files, as three of the four change a file on purpose.
                auto xml = p->getXmlFromBinary (blob.getData(), (int) blob.getSize());
                xml->getChildByName ("Sample")->setAttribute ("AudioBuffer", "12.thisIsNoFlac");
                p->copyXmlToBinary (*xml, blob);
                continue;
            }
            else if (action == "break")
            {
                // Unlike "damage", which leaves XML that can't be parsed, this keeps a readable
                // file whose audio can't be decoded, so a later stage of loading has to notice.
                auto xml = juce::parseXML (loopFile (name));
                xml->setAttribute ("AudioBuffer", "12.thisIsNoFlac");
                xml->writeTo (loopFile (name));
                continue;
            }
            else if (action == "get")       { p->getStateInformation (blob); }
            else if (action == "set")       { p->setStateInformation (blob.getData(), (int) blob.getSize()); settle(); }
            else                            { FAIL() << "unknown step " << step; }

            // Nothing but the saved preset's two files ever changes on disk.
            for (const auto& path : changedFiles (before, snapshot (content())))
                EXPECT_TRUE (mayChange.contains (path)) << step << " changed " << path;
        }

        EXPECT_TRUE (samplesOf (loop()) == loaded[sequence.loop]) << "the loop is not " << sequence.loop;
        EXPECT_EQ (p->presetLoopFailed.load(), sequence.reported);
    }
}

// Dots in a name start no file extension: cutting at the last one would turn "Beat 1.5 Mr. Funk"
// into "Beat 1.5 Mr".
TEST_F (PresetFiles, DottedNamesKeepEveryCharacter)
{
    loadLoopFile (writeLoop (loops.getChildFile ("A.wav"), 1));
    const juce::String name ("Beat 1.5 Mr. Funk");
    ASSERT_TRUE (state().savePreset (presetFolder (name)));

    EXPECT_TRUE (presetFolder (name).getChildFile ("Beat 1.5 Mr. Funk.quarn").existsAsFile());
    EXPECT_TRUE (presetFolder (name).getChildFile ("Beat 1.5 Mr. Funk.quarnLoop").existsAsFile());
    EXPECT_EQ (p->getProgramName (0), name);

    auto other = makeProcessor (maker.folder);
    ASSERT_TRUE (other->state.loadPresetInternal (presetFile (name), true));
    EXPECT_EQ (other->getProgramName (0), name);
    EXPECT_EQ (other->state.bankName, "Bank");
}

TEST_F (PresetFiles, ASaveThatFailsHalfWayLeavesTheOldPairAndTheOldPresetLoads)
{
    // Where the save fails: moving the old loop aside, moving the old preset aside, putting
    // the new loop in place, putting the new preset in place after the loop moved.
    struct Failure { const char* what; const char* failingTarget; };

    // File names are compared whole. The leading dot marks the name an old file is moved to, so
    // ".X.quarn" and "X.quarn" pick out different moves.
    const Failure failures[] = {
        { "old loop aside",     ".X.quarnLoop" },
        { "old preset aside",   ".X.quarn" },
        { "new loop in place",  "X.quarnLoop" },
        { "new preset in place after the loop moved", "X.quarn" },
    };

    const auto loopA = writeLoop (loops.getChildFile ("A.wav"), 1);
    const auto loopB = writeLoop (loops.getChildFile ("B.wav"), 2);

    for (const auto& failure : failures)
    {
        SCOPED_TRACE (failure.what);
        p = makeProcessor (maker.folder);
        content().getChildFile ("Preset Banks").deleteRecursively();

        loadLoopFile (loopA);
        const auto savedLoop = samplesOf (loop());
        setGain (-6.0f);
        ASSERT_TRUE (state().savePreset (presetFolder ("X")));
        const auto before = snapshot (content());

        // The second save of X: another loop, another gain, and one rename that fails.
        loadLoopFile (loopB);
        setGain (-12.0f);
        bool failed = false;
        // Fails the first move to the chosen name without touching a file: the assignment sets the
        // flag and its negation returns false. Later moves to that name go through, so an old file
        // can still be moved back to where it was.
        state().fileMover = [&] (const juce::File& from, const juce::File& to)
        {
            if (! failed && to.getFileName() == failure.failingTarget)
                return ! (failed = true);

            return from.moveFileTo (to);
        };

        EXPECT_FALSE (state().savePreset (presetFolder ("X")));
        // Proves that the chosen move was attempted; a save failing for another cause would also
        // return false.
        EXPECT_TRUE (failed);
        // The lambda refers to locals of this round, so it must be replaced before they go out of
        // scope.
        state().fileMover = corvane::moveFile;

        EXPECT_TRUE (changedFiles (before, snapshot (content())).isEmpty()) << changedFiles (before, snapshot (content())).joinIntoString (", ");

        // Loop B and -12 dB are still in the processor, so loop A and -6 dB can only come from the
        // files.
        ASSERT_TRUE (load ("X"));
        EXPECT_TRUE (samplesOf (loop()) == savedLoop);
        EXPECT_NEAR (gain(), -6.0f, 1.0e-3f);
        EXPECT_FALSE (p->presetLoopFailed.load());
    }
}

TEST_F (PresetFiles, AHundredSaveAndRestoreCyclesChangeNoSampleAndNoByte)
{
    loadLoopFile (writeLoop (loops.getChildFile ("A.wav"), 1, 44100));
    const auto original = samplesOf (loop());

    // A host saving and reopening the project a hundred times.
    juce::MemoryBlock first, blob;
    p->getStateInformation (first);
    // Each cycle restores what the previous one wrote, so even a tiny loss would be carried on,
    // and comparing with the first state catches it at the cycle where it starts.
    blob = first;

    for (int cycle = 0; cycle < 100; ++cycle)
    {
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        settle();
        p->getStateInformation (blob);

        ASSERT_TRUE (blob == first) << "cycle " << cycle;
        ASSERT_TRUE (samplesOf (loop()) == original) << "cycle " << cycle;
    }

    // A preset saved and loaded again a hundred times.
    ASSERT_TRUE (state().savePreset (presetFolder ("X")));
    const auto savedPreset = presetFile ("X").loadFileAsString();
    const auto savedLoop = loopFile ("X").loadFileAsString();

    for (int cycle = 0; cycle < 100; ++cycle)
    {
        ASSERT_TRUE (load ("X"));
        ASSERT_TRUE (state().savePreset (presetFolder ("X")));

        ASSERT_TRUE (samplesOf (loop()) == original) << "cycle " << cycle;
        ASSERT_EQ (loopFile ("X").loadFileAsString(), savedLoop) << "cycle " << cycle;
        ASSERT_EQ (presetFile ("X").loadFileAsString(), savedPreset) << "cycle " << cycle;
    }
}

// A session whose texts grew past what the reader takes (an author appended to on every
// save, say) is saved within the reader's bounds: the preset and the host state saved
// then load again whole, with every other field intact.
TEST_F (PresetFiles, TheLongestTextsAreSavedSoThatTheyLoadAgain)
{
    // Ten characters short of the limit plus the 14 of the suffix makes four too many, so the
    // bounded text loses "Name" and keeps the space before it.
    const auto longAuthor = juce::String::repeatedString ("x", corvane::limits::maximumTextLength - 10) + " | Second Name";
    const auto bounded = longAuthor.substring (0, corvane::limits::maximumTextLength);
    state().setStringParameter ("Author", longAuthor);
    setGain (-7.0f);
    p->slicePatterns[0].addNote (40, 1.0f, 0.5f, 1.0f);

    ASSERT_TRUE (state().savePreset (presetFolder ("Long")));
    juce::MemoryBlock blob;
    p->getStateInformation (blob);

    setGain (0.0f);
    state().setStringParameter ("Author", {});
    ASSERT_TRUE (load ("Long"));
    EXPECT_EQ (state().getStringParameter ("Author"), bounded);
    EXPECT_FLOAT_EQ (gain(), -7.0f);

    // In a folder of its own, this processor sees none of the presets saved above and has only the
    // host state to restore from.
    TemporaryMakerFolder otherMaker;
    auto restored = makeProcessor (otherMaker.folder);
    restored->setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return ! restored->isSuspended(); }));
    EXPECT_EQ (restored->state.getLastLoadProblem(), juce::String());
    EXPECT_EQ (restored->state.getStringParameter ("Author"), bounded);
    EXPECT_FLOAT_EQ (restored->state.getParameter (MASTERGAIN).getRangedValue(), -7.0f);
    EXPECT_EQ (restored->slicePatterns[0].getNotesAsText(), p->slicePatterns[0].getNotesAsText());

    // "Settings.txt" too stays readable whatever is stored in it.
    juce::XmlElement settings ("Settings");
    // The check below expects exactly the limit, so this length has to stay at or above
    // maximumTextLength.
    settings.setAttribute ("Author", juce::String::repeatedString ("y", 1100));
    ASSERT_TRUE (state().saveSettingsFile (&settings));
    const auto read = state().loadSettingsFile();
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getStringAttribute ("Author").length(), corvane::limits::maximumTextLength);
}
