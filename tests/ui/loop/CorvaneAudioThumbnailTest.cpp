// The loop's waveform level cache: what it stores, how it draws bars and the playhead
// strip, its serialised form, and its background reading of a real loop.

#include "ui/loop/CorvaneAudioThumbnail.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "LoopViewTestSupport.h"
#include <gtest/gtest.h>
#include <optional>

using namespace corvane;

namespace
{
const juce::Colour background (0xff000000);
const juce::Colour bars (0xff68d1ba);
const juce::Colour orange (0xffe97e5b);
const juce::Colour strip = juce::Colours::black.withBrightness (0.1f).withAlpha (1.0f);

struct Thumb
{
    Thumb()     { formats.registerBasicFormats(); }

    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache { 1 };
    CorvaneAudioThumbnail thumbnail { 128, formats, cache };

    /** Draws channel 0 from start to end into the whole of a w x h picture. */
    juce::Image draw (double start, double end, int w = 100, int h = 64)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.fillAll (background);
        g.setColour (bars);
        thumbnail.drawChannel (g, { 0, 0, w, h }, start, end, 0, 1.0f);
        return image;
    }
};

/** Columns holding a pixel of that colour, or with no colour given, any pixel that is
    not the background. */
int columnsWithInk (const juce::Image& image, std::optional<juce::Colour> colour = {})
{
    int count = 0;

    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (colour ? test::nearlyEqual (image.getPixelAt (x, y), *colour, 2)
                       : image.getPixelAt (x, y) != background)
            {
                ++count;
                break;
            }

    return count;
}

/** Full-scale alternating samples: each level entry spans -level .. level. */
juce::AudioBuffer<float> alternating (int length, float level)
{
    juce::AudioBuffer<float> audio (1, length);

    for (int i = 0; i < length; ++i)
        audio.setSample (0, i, (i % 2 == 0) ? level : -level);

    return audio;
}
}

TEST (WaveformLevelCache, SilenceDrawsAOneStepBarWhileUnwrittenRangesDrawNothing)
{
    Thumb t;
    t.thumbnail.reset (1, 12800.0, 128 * 100);       // 1 s, one entry per pixel at width 100

    juce::AudioBuffer<float> silence (1, 128 * 50);
    silence.clear();
    t.thumbnail.addBlock (0, silence, 0, silence.getNumSamples());

    float mn = 9, mx = 9;
    t.thumbnail.getApproximateMinMax (0.0, 0.25, 0, mn, mx);
    EXPECT_FLOAT_EQ (mn, 0.0f);
    EXPECT_FLOAT_EQ (mx, 1.0f / 128.0f);

    const auto image = t.draw (0.0, 1.0);
    EXPECT_NE (image.getPixelAt (10, 31), background) << "a written silent column shows its one-step bar";
    EXPECT_EQ (image.getPixelAt (80, 31), background) << "a column never written stays empty";
    EXPECT_EQ (columnsWithInk (image), 50);
}

TEST (WaveformLevelCache, QuantisesEachEndToSignedBytes)
{
    struct Case { float low, high; float expectedMin, expectedMax; };
    const Case cases[] {
        { -1.0f, 1.0f, -127.0f, 127.0f },
        { 1.0f, 1.0f, 126.0f, 127.0f },        // equal ends at the top: the minimum steps down
        { 0.5f, 0.5f, 64.0f, 65.0f },          // equal ends elsewhere: the maximum steps up
        { -2.0f, 3.0f, -128.0f, 127.0f },      // clamped
    };

    for (const auto& c : cases)
    {
        Thumb t;
        t.thumbnail.reset (1, 128.0, 128);
        juce::AudioBuffer<float> block (1, 128);
        juce::FloatVectorOperations::fill (block.getWritePointer (0), c.low, 128);
        block.setSample (0, 1, c.high);

        t.thumbnail.addBlock (0, block, 0, 128);
        float mn = 0, mx = 0;
        t.thumbnail.getApproximateMinMax (0.0, 0.001, 0, mn, mx);
        EXPECT_FLOAT_EQ (mn * 128.0f, c.expectedMin) << c.low << " " << c.high;
        EXPECT_FLOAT_EQ (mx * 128.0f, c.expectedMax) << c.low << " " << c.high;
    }
}

TEST (WaveformLevelCache, PlayheadStripDarkensTheSixColumnsBeforeAnOrangeLine)
{
    struct Case { double time; int x; bool drawn; int lineLeft; int darkLeft; };
    const Case cases[] {
        { 0.5, 50, true, 48, 44 },
        { 0.0, 40, true, 38, 34 },          // the range's start itself counts
        { 1.0, 1, true, 0, 0 },             // near the left edge the line sits at 0..2
        { 1.5, 50, false, 0, 0 },           // outside the drawn range: nothing, and x is forgotten
    };

    for (const auto& c : cases)
    {
        Thumb t;
        t.thumbnail.reset (1, 12800.0, 12800);
        const auto loud = alternating (12800, 0.5f);
        t.thumbnail.addBlock (0, loud, 0, 12800);

        t.thumbnail.setPlayheadTime (c.time);
        t.thumbnail.setPlayheadX (c.x);
        const auto image = t.draw (0.0, 1.0);
        const auto mid = 32;

        if (! c.drawn)
        {
            EXPECT_EQ (columnsWithInk (image, orange), 0);
            EXPECT_EQ (t.thumbnail.getPlayheadX(), -1) << "a position outside the range resets x";
            continue;
        }

        EXPECT_EQ (columnsWithInk (image, orange), 2) << c.time;
        EXPECT_TRUE (test::nearlyEqual (image.getPixelAt (c.lineLeft, 2), orange, 2)) << c.time;
        EXPECT_TRUE (test::nearlyEqual (image.getPixelAt (c.lineLeft + 1, 2), orange, 2)) << c.time;
        if (c.darkLeft < c.lineLeft)
        {
            EXPECT_TRUE (test::nearlyEqual (image.getPixelAt (c.darkLeft, mid), strip, 2)) << c.time;
            EXPECT_TRUE (test::nearlyEqual (image.getPixelAt (c.darkLeft - 1, mid), bars, 2)) << "left of the strip the bars stay";
        }

        EXPECT_TRUE (test::nearlyEqual (image.getPixelAt (juce::jmax (c.x + 3, 7), mid), bars, 2)) << "right of the strip the bars stay";
    }
}

TEST (WaveformLevelCache, SavedFormRestoresTheSameLevelsAndRefusesForeignStreams)
{
    Thumb a, b;
    a.thumbnail.reset (2, 44100.0, 44100);
    const auto loop = test::drumLoop (1.0);
    a.thumbnail.addBlock (0, loop, 0, loop.getNumSamples());

    juce::MemoryOutputStream saved;
    a.thumbnail.saveTo (saved);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) saved.getData(), 4), "jatm");

    juce::MemoryInputStream in (saved.getData(), saved.getDataSize(), false);
    ASSERT_TRUE (b.thumbnail.loadFrom (in));
    EXPECT_EQ (b.thumbnail.getNumChannels(), 2);
    EXPECT_DOUBLE_EQ (b.thumbnail.getTotalLength(), a.thumbnail.getTotalLength());
    EXPECT_FLOAT_EQ (b.thumbnail.getApproximatePeak(), a.thumbnail.getApproximatePeak());

    for (double start : { 0.0, 0.25, 0.5, 0.9 })
    {
        float amin, amax, bmin, bmax;
        a.thumbnail.getApproximateMinMax (start, start + 0.05, 1, amin, amax);
        b.thumbnail.getApproximateMinMax (start, start + 0.05, 1, bmin, bmax);
        EXPECT_EQ (amin, bmin);
        EXPECT_EQ (amax, bmax);
    }

    juce::MemoryInputStream foreign ("RIFF....WAVE", 12, false);
    EXPECT_FALSE (b.thumbnail.loadFrom (foreign));
    EXPECT_EQ (b.thumbnail.getNumChannels(), 2) << "a refused stream changes nothing";
}

TEST (WaveformLevelCache, ReadsARealLoopInTheBackgroundAndRestoresItByHash)
{
    Sample loop (true);
    loop.fileName = "Break 120BPM";
    test::giveLoop (loop, test::drumLoop (4.0), 44100.0);

    Thumb t;
    ASSERT_TRUE (t.thumbnail.setSource (new Sample::SampleInputSource (&loop)));
    EXPECT_NEAR (t.thumbnail.getTotalLength(), 4.0, 1e-6);
    ASSERT_TRUE (test::pumpUntil ([&] { return t.thumbnail.isFullyLoaded(); }));
    EXPECT_GT (t.thumbnail.getApproximatePeak(), 0.5f);

    // Zoomed in closer than one entry per pixel, it reads the source; past its end, nothing.
    EXPECT_EQ (columnsWithInk (t.draw (0.0, 0.01, 100)), 100);
    const auto pastTheEnd = t.draw (3.995, 4.005, 100);
    EXPECT_GT (columnsWithInk (pastTheEnd), 40);
    EXPECT_LE (columnsWithInk (pastTheEnd), 51);
    EXPECT_EQ (pastTheEnd.getPixelAt (90, 32), background);

    // The same audio again comes back from the thumbnail cache at once, without reading.
    t.thumbnail.setSource (nullptr);
    EXPECT_EQ (t.thumbnail.getTotalLength(), 0.0);
    ASSERT_TRUE (t.thumbnail.setSource (new Sample::SampleInputSource (&loop)));
    EXPECT_TRUE (t.thumbnail.isFullyLoaded());
    EXPECT_GT (t.thumbnail.getApproximatePeak(), 0.5f);
}

TEST (WaveformLevelCache, AnUnreadableSourceLeavesItEmpty)
{
    Sample empty (true);     // no audio: its stream is none
    Thumb t;
    EXPECT_FALSE (t.thumbnail.setSource (new Sample::SampleInputSource (&empty)));
    EXPECT_EQ (t.thumbnail.getTotalLength(), 0.0);
    EXPECT_EQ (test::inkBounds (t.draw (0.0, 1.0), background), juce::Rectangle<int>());
    EXPECT_FALSE (t.thumbnail.setSource (nullptr));
}

TEST (WaveformLevelCache, LevelsFromTheLoopInMemoryAreCompleteAtOnceAndEqualThoseReadFromItsStream)
{
    // Loud hits clipped past full scale, quiet tails on the rounding edges of the 8-bit
    // codes, and a length that leaves a part entry at the end.
    struct Case { const char* name; float gain; int extraFrames; };
    const Case cases[] = { { "drums", 1.0f, 0 }, { "clipped", 1.7f, 77 }, { "quiet", 0.004f, 127 } };

    for (const auto& c : cases)
    {
        auto audio = test::drumLoop (3.0);
        audio.setSize (2, audio.getNumSamples() + c.extraFrames, true, true);
        audio.applyGain (c.gain);

        Sample loop (true);
        loop.fileName = juce::String ("Loop ") + c.name;
        test::giveLoop (loop, audio, 44100.0);

        Thumb read;
        ASSERT_TRUE (read.thumbnail.setSource (new Sample::SampleInputSource (&loop)));
        ASSERT_TRUE (test::pumpUntil ([&] { return read.thumbnail.isFullyLoaded(); })) << c.name;

        Thumb memory;
        ASSERT_TRUE (memory.thumbnail.setSourceFromAudio (new Sample::SampleInputSource (&loop), *loop.unstretchedAudio.get(),
                                                          44100.0, Sample::toWaveformCode));
        EXPECT_TRUE (memory.thumbnail.isFullyLoaded()) << c.name << ": complete on return, no background reading";
        EXPECT_EQ (memory.thumbnail.getNumSamplesFinished(), read.thumbnail.getNumSamplesFinished()) << c.name;

        juce::MemoryOutputStream fromStream, fromMemory;
        read.thumbnail.saveTo (fromStream);
        memory.thumbnail.saveTo (fromMemory);
        EXPECT_TRUE (fromStream.getMemoryBlock() == fromMemory.getMemoryBlock()) << c.name;

        // Zoomed in past one entry per pixel it still reads the source's stream.
        EXPECT_EQ (columnsWithInk (memory.draw (0.0, 0.01, 100)), 100) << c.name;
    }
}
