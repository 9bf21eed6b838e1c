/*
 * Saves a loop and a drum sample through the processor's state and restores them, once from a
 * preset folder and once from the host's state block. The fixture loads both from WAV files it
 * writes itself. The loop's audio is awaited by pumping the message loop, while a preset brings
 * the drum back within the call.
 */
#include <gtest/gtest.h>
#include "TestProcessor.h"
#include "sample/Sample.h"
#include "SampleTestSupport.h"

using namespace corvane;

namespace
{
/** The loop (kept beside the preset) and a drum sample (kept inside it), registered with a state. */
struct SavedSamples : public ::testing::Test
{
    // Declared first because the processor is built with its folder, and so removed only after the
    // processor is gone.
    sampletest::TempFolder files;
    test::TestProcessor processor { files.folder };
    Sample loop { true }, drum { false };

    void SetUp() override
    {
        loop.xmlName = "Sample";
        loop.storeInSideFile = true;
        loop.owner = &processor;
        drum.xmlName = "d1";
        drum.embedAsWav = true;
        drum.owner = &processor;
        processor.state.addSample (&loop);
        processor.state.addSample (&drum);

        juce::WavAudioFormat wav;
        ASSERT_TRUE (sampletest::writeAudioFile (files["loop.wav"], wav, sampletest::makeTone (2, 44100, 44100.0), 44100.0, 16));
        ASSERT_TRUE (sampletest::writeAudioFile (files["kick.wav"], wav, sampletest::makeTone (1, 4410, 44100.0, 0.9f), 44100.0, 24));
        loop.loadSound (files["loop.wav"], false, false);
        drum.loadSound (files["kick.wav"], false, false);
        // Checked without pumping messages, so loadSound with these flags must have finished by
        // the time it returns.
        ASSERT_TRUE (loop.hasAudio() && drum.hasAudio());
    }
};
}

TEST_F (SavedSamples, PresetKeepsTheLoopBesideItAndTheDrumInside)
{
    const auto presetFolder = processor.state.banksFolder.getChildFile ("Bank").getChildFile ("Tone");
    ASSERT_TRUE (processor.state.savePreset (presetFolder));
    EXPECT_TRUE (presetFolder.getChildFile ("Tone.quarnLoop").existsAsFile());

    const int loopLength = loop.lengthInSamples, drumLength = drum.lengthInSamples;
    // Cleared so that audio found later can only have come from the preset.
    loop.clear();
    drum.clear();

    ASSERT_TRUE (processor.state.loadPresetInternal (presetFolder.getChildFile ("Tone.quarn"), true));
    EXPECT_TRUE (drum.hasAudio());                        // restored from its child at once
    EXPECT_EQ (drum.lengthInSamples, drumLength);

    // The loop loads from its side file in the background.
    ASSERT_TRUE (test::pumpUntil ([&] { return loop.hasAudio(); }));
    EXPECT_EQ (loop.lengthInSamples, loopLength);
}

TEST_F (SavedSamples, HostStateEmbedsEverySampleAndAMissingLoopClearsIt)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    const int loopLength = loop.lengthInSamples;

    loop.clear();
    // No preset folder is involved here, so even the loop, normally kept in a side file, must come
    // out of the block.
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (test::pumpUntil ([&] { return loop.hasAudio(); }));
    EXPECT_EQ (loop.lengthInSamples, loopLength);

    // An element without sample children must empty both samples, not leave the earlier audio in
    // place.
    juce::XmlElement withoutSamples ("PluginState");
    processor.state.updateStateFromXML (&withoutSamples, true);
    test::pumpMessages (50);
    EXPECT_FALSE (loop.hasAudio());
    EXPECT_FALSE (drum.hasAudio());
}
