#include <gtest/gtest.h>
#include "LibraryTestSupport.h"

// A first start without a sound card opens no audio device, so nothing ever prepares the
// engine for a sample rate. Every export made then must sound exactly as the same export
// made after a device at the export's rate (44.1 kHz when no device ever told another)
// prepared the engine: the playlist bounce with its stems, the drum and bass bounces and a
// drum lane's stem, for every starter preset.
namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::pumpMessages;
using corvane::test::pumpUntil;
using namespace corvane::test::library;

struct Finished  : public BounceListener, public BounceListenerDrums, public BounceListenerBass
{
    void bounceFinished (bool ok, juce::File) override          { ++count; failed = failed || ! ok; }
    void bounceFinishedDrums (bool ok, juce::File) override     { ++count; failed = failed || ! ok; }
    void bounceFinishedBass (bool ok, juce::File) override      { ++count; failed = failed || ! ok; }
    std::atomic<int> count { 0 };
    bool failed = false;
};

/** Loads each starter preset and makes every kind of export of it into `destination`;
    the number of presets exported whole. */
int exportEveryPreset (Processor& p, const juce::File& content, const juce::File& destination)
{
    Finished finished;
    p.exportDestination = destination;
    p.setPlaylistExportListener (&finished);
    p.setDrumExportListener (&finished);
    p.setBassExportListener (&finished);
    int exported = 0;

    for (const auto& file : filesUnder (content.getChildFile ("Preset Banks"), "*.quarn"))
    {
        if (file.getFileNameWithoutExtension() == "Init")
            continue;

        p.setIsPlaying (false);
        p.forceStopAllPatterns (true);

        if (! p.state.loadPresetInternal (file, true)
            || ! pumpUntil ([&] { return ! p.isSuspended() && ! p.getLoop().isLoading() && ! p.getBassSample().isLoading(); }, 30000))
            continue;

        pumpMessages (30);
        const int before = finished.count;
        p.bouncePlaylist();
        p.bounceDrumSequencer();
        p.bounceBassSequencer();

        if (! pumpUntil ([&] { return finished.count >= before + 3; }, 120000) || finished.failed)
            continue;

        // The stem a drum lane's drag-out writes.
        std::atomic<bool> stemWritten { false };
        DrumStemJob::Request stem;
        stem.lane = 0;
        stem.file = destination.getChildFile (p.state.presetName + " Stem Track 1.wav");
        stem.onFinished = [&stemWritten] (bool ok, const juce::File&) { stemWritten = ok; };

        if (p.renderDrumStem (std::move (stem)) && p.waitForExports (120000) && pumpUntil ([&] { return stemWritten.load(); }, 20000))
            ++exported;
    }

    p.setPlaylistExportListener (nullptr);
    p.setDrumExportListener (nullptr);
    p.setBassExportListener (nullptr);
    return exported;
}

/** Where two exported files first part, for the failure message. */
std::string differenceOf (const juce::File& a, const juce::File& b)
{
    double rate = 0.0;
    const auto x = decode (a, rate), y = decode (b, rate);

    if (x == nullptr || y == nullptr || x->getNumSamples() != y->getNumSamples())
        return ": lengths differ";

    for (int i = 0; i < x->getNumSamples(); ++i)
        for (int ch = 0; ch < x->getNumChannels(); ++ch)
            if (x->getSample (ch, i) != y->getSample (ch, i))
            {
                float largest = 0.0f;

                for (int k = i; k < x->getNumSamples(); ++k)
                    largest = juce::jmax (largest, std::abs (x->getSample (ch, k) - y->getSample (ch, k)));

                return ": first at sample " + std::to_string (i) + " of " + std::to_string (x->getNumSamples())
                       + ", largest difference " + std::to_string (largest);
            }

    return ": same samples";
}

juce::StringArray relativePaths (const juce::File& folder)
{
    juce::StringArray paths;

    for (const auto& file : filesUnder (folder, "*.wav"))
        paths.add (file.getRelativePathFrom (folder));

    return paths;
}
}

TEST (BounceWithoutDevice, EveryStarterPresetExportsAsAfterADeviceAtTheExportsRate)
{
    LibraryCopy copy;
    ASSERT_TRUE (copy.ok) << "build the target corvane_content first: " << builtLibrary().getFullPathName();
    const auto withoutDevice = copy.maker.folder.getChildFile ("Without Device");
    const auto withDevice = copy.maker.folder.getChildFile ("With Device");

    {
        auto p = corvane::test::makeProcessor (copy.maker.folder);
        ASSERT_EQ (exportEveryPreset (*p, copy.maker.content(), withoutDevice), 9);
    }

    {
        auto p = corvane::test::makeProcessor (copy.maker.folder);
        p->setRateAndBufferSizeDetails (44100.0, 512);
        p->prepareToPlay (44100.0, 512);
        ASSERT_EQ (exportEveryPreset (*p, copy.maker.content(), withDevice), 9);
        p->releaseResources();
    }

    const auto files = relativePaths (withDevice);
    ASSERT_EQ (relativePaths (withoutDevice), files);
    int loopStems = 0;

    for (const auto& path : files)
    {
        const auto made = withoutDevice.getChildFile (path);
        EXPECT_TRUE (made.hasIdenticalContentTo (withDevice.getChildFile (path))) << path << differenceOf (made, withDevice.getChildFile (path));

        if (path.endsWith (" Loop Stem.wav"))
        {
            double rate = 0.0;
            const auto audio = decode (made, rate);
            ASSERT_NE (audio, nullptr) << path;
            EXPECT_EQ (rate, 44100.0) << path;
            EXPECT_GT (audio->getMagnitude (0, audio->getNumSamples()), 0.01f) << path << " is silent";
            ++loopStems;
        }
    }

    EXPECT_EQ (loopStems, 9) << "every starter song plays its loop";
}
