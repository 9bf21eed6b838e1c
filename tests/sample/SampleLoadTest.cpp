#include "SampleTestSupport.h"
#include "sample/Mp3Format.h"
#include "sample/SampleLoadJob.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::sampletest;

namespace
{
std::unique_ptr<juce::AudioFormat> makeFormat (const juce::String& extension)
{
    if (extension == "wav")  return std::make_unique<juce::WavAudioFormat>();
    if (extension == "aiff") return std::make_unique<juce::AiffAudioFormat>();
    if (extension == "flac" || extension == "embrolx") return std::make_unique<juce::FlacAudioFormat>();
    if (extension == "ogg")  return std::make_unique<juce::OggVorbisAudioFormat>();
    return {};
}

struct FormatCase
{
    const char* name;
    const char* extension;
    int bits;
    int channels;
    double rate;
    int quality;
    double tolerance;   // largest difference allowed per sample; < 0 for a lossy codec
};

class LoadsEachFormat : public ::testing::TestWithParam<FormatCase> {};

/** An MP3 made by the lame encoder from a 16-bit WAV of `source`, with lame's options. */
bool writeMp3 (const juce::File& file, const juce::AudioBuffer<float>& source, double rate, const juce::StringArray& options = {})
{
    const auto wavFile = file.withFileExtension ("wav");
    juce::WavAudioFormat wav;

    if (! writeAudioFile (wavFile, wav, source, rate, 16))
        return false;

    juce::ChildProcess lame;

    juce::StringArray command { "lame", "--quiet", "-b", "192" };
    command.addArray (options);
    command.add (wavFile.getFullPathName());
    command.add (file.getFullPathName());

    if (! lame.start (command))
        return false;

    lame.waitForProcessToFinish (60000);
    wavFile.deleteFile();
    return lame.getExitCode() == 0 && file.getSize() > 0;
}

/** A sample with a recording listener and a two-point slicer, owned by a null processor. */
struct LoopUnderTest
{
    LoopUnderTest()
    {
        loop.owner = &processor;
        loop.sliceModeHandler = &slicer;
        loop.addListener (&listener);
        listener.reset();
    }

    ~LoopUnderTest()    { loop.removeListener (&listener); }

    /** Loads in the background and waits for the load to be reported. */
    bool load (const juce::File& file, bool trim = false)
    {
        const auto before = listener.finished;
        loop.loadSound (file, true, trim);
        return waitForLoads (listener, before + 1);
    }

    NullProcessor processor;
    TwoPointSlicer slicer;
    RecordingListener listener;
    Sample loop { true };
};

void patchBytes (const juce::File& file, const char* marker, int offsetAfterMarker, std::initializer_list<juce::uint8> bytes)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));

    const auto* begin = static_cast<const char*> (data.getData());
    const auto* end = begin + data.getSize();
    const auto* found = std::search (begin, end, marker, marker + std::strlen (marker));
    ASSERT_NE (found, end) << marker;

    auto position = (size_t) (found - begin) + (size_t) offsetAfterMarker;

    for (auto b : bytes)
        static_cast<juce::uint8*> (data.getData())[position++] = b;

    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}
}

TEST_P (LoadsEachFormat, DecodesOnTheWorkerAndTellsTheListenersInOrder)
{
    const auto& c = GetParam();
    TempFolder temp;
    const auto file = temp[juce::String (c.name) + "." + c.extension];
    const auto frames = (int) c.rate;   // one second
    const auto source = makeTone (c.channels, frames, c.rate);

    if (juce::String (c.extension) == "mp3")
    {
        ASSERT_TRUE (writeMp3 (file, source, c.rate)) << "the lame encoder (package lame) made no MP3";
    }
    else
    {
        auto format = makeFormat (c.extension);
        ASSERT_TRUE (writeAudioFile (file, *format, source, c.rate, c.bits, c.quality));
    }

    LoopUnderTest t;
    t.loop.loadSound (file, true, false);

    // The decode runs on the sample's worker: the call returns before anything is reported.
    EXPECT_EQ (t.listener.events, juce::StringArray ("beforeSampleLoad"));
    ASSERT_TRUE (waitForLoads (t.listener, 1));

    EXPECT_EQ (t.listener.foldedEvents(), juce::StringArray ("beforeSampleLoad", "slicesChanged", "sampleFinishedLoading"));
    EXPECT_TRUE (t.listener.offMessageThread.isEmpty()) << t.listener.offMessageThread.joinIntoString (", ");
    EXPECT_FALSE (t.loop.isLoading());
    EXPECT_FALSE (t.processor.isSuspended());

    EXPECT_EQ (t.loop.fileName, juce::String (c.name));
    EXPECT_EQ (t.loop.sampleRate, c.rate);
    EXPECT_EQ (t.loop.loopStart, 0);
    EXPECT_EQ (t.loop.loopEnd, t.loop.lengthInSamples - 1);
    EXPECT_EQ (t.slicer.slicings, 1);

    const auto audio = t.loop.unstretchedAudio.get();
    ASSERT_NE (audio, nullptr);
    ASSERT_EQ (audio->getNumChannels(), 2);
    EXPECT_EQ (audio->getNumSamples(), t.loop.lengthInSamples);

    if (c.tolerance < 0.0)
    {
        // Lossy: the length survives and the level stays close.
        EXPECT_NEAR (t.loop.lengthInSamples, frames, 2048);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (audio->getRMSLevel (ch, 0, juce::jmin (frames, audio->getNumSamples())),
                         source.getRMSLevel (juce::jmin (ch, c.channels - 1), 0, frames), 0.02);
        return;
    }

    ASSERT_EQ (t.loop.lengthInSamples, frames);

    double largest = 0.0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            largest = std::max (largest, (double) std::abs (audio->getSample (ch, i) - source.getSample (juce::jmin (ch, c.channels - 1), i)));

    EXPECT_LE (largest, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P (Formats, LoadsEachFormat, ::testing::Values (
    FormatCase { "wav16_stereo_44k",  "wav",  16, 2, 44100.0, 0, 1.0 / 32768.0 },
    FormatCase { "wav16_mono_48k",    "wav",  16, 1, 48000.0, 0, 1.0 / 32768.0 },
    FormatCase { "wav24_mono_48k",    "wav",  24, 1, 48000.0, 0, 1.0 / 8388608.0 },
    FormatCase { "wav24_stereo_44k",  "wav",  24, 2, 44100.0, 0, 1.0 / 8388608.0 },
    FormatCase { "wav32f_stereo_48k", "wav",  32, 2, 48000.0, 0, 0.0 },
    FormatCase { "wav32f_mono_44k",   "wav",  32, 1, 44100.0, 0, 0.0 },
    FormatCase { "aiff16_stereo_44k", "aiff", 16, 2, 44100.0, 0, 1.0 / 32768.0 },
    FormatCase { "aiff24_mono_48k",   "aiff", 24, 1, 48000.0, 0, 1.0 / 8388608.0 },
    FormatCase { "flac16_stereo_48k", "flac", 16, 2, 48000.0, 5, 1.0 / 32768.0 },
    FormatCase { "flac24_mono_44k",   "flac", 24, 1, 44100.0, 5, 1.0 / 8388608.0 },
    FormatCase { "embrolx_stereo_44k", "embrolx", 16, 2, 44100.0, 5, 1.0 / 32768.0 },
    FormatCase { "ogg_stereo_44k",    "ogg",  16, 2, 44100.0, 5, -1.0 },
    FormatCase { "ogg_mono_48k",      "ogg",  16, 1, 48000.0, 5, -1.0 },
    FormatCase { "mp3_stereo_44k",    "mp3",  16, 2, 44100.0, 0, -1.0 },
    FormatCase { "mp3_mono_48k",      "mp3",  16, 1, 48000.0, 0, -1.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SampleLoad, Mp3FilesAreAcceptedByTheRegisteredFormats)
{
    Sample sample { false };
    SampleLoadJob job (sample);
    EXPECT_NE (dynamic_cast<Mp3AudioFormat*> (job.formatManager.findFormatForFileExtension (".mp3")), nullptr);
}

// An MP3 loop is as long as what was encoded and starts on its beat: the encoder's delay and
// padding, which the file's "Info" header states, are trimmed (a 0.5 s loop once loaded as
// 24,192 frames, 25 ms late). A file that states neither (lame -t writes no such header) is
// decoded whole, delay and padding included.
TEST (SampleLoad, AnMp3LoopKeepsNeitherTheEncodersDelayNorItsPaddingWhereTheFileStatesThem)
{
    TempFolder temp;
    const auto source = makeTone (2, 22050, 44100.0);

    struct Case { const char* name; juce::StringArray options; int frames; int delay; };

    for (const auto& c : { Case { "stated.mp3", {}, 22050, 0 }, Case { "unstated.mp3", { "-t" }, 24192, 1105 } })
    {
        const auto file = temp[c.name];
        ASSERT_TRUE (writeMp3 (file, source, 44100.0, c.options)) << "the lame encoder (package lame) made no MP3";

        LoopUnderTest t;
        ASSERT_TRUE (t.load (file));
        ASSERT_EQ (t.loop.lengthInSamples, c.frames) << c.name;
        const auto audio = t.loop.unstretchedAudio.get();
        ASSERT_NE (audio, nullptr);

        // How far the decoded tone is from the source when shifted by lag frames.
        const auto error = [&] (int lag)
        {
            double sum = 0.0;

            for (int i = 2048; i < 20000; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    sum += juce::square ((double) audio->getSample (ch, i + lag) - source.getSample (ch, i));

            return std::sqrt (sum / (2 * (20000 - 2048)));
        };

        EXPECT_LT (error (c.delay), 0.03) << c.name;
        EXPECT_GT (error (c.delay + 20), 0.1) << c.name;
    }
}

namespace
{
/** A rising chirp on each channel: no stretch of it is like another, so a loop that starts
    late or goes on out of place no longer matches it. */
juce::AudioBuffer<float> makeChirp (int frames, double rate)
{
    juce::AudioBuffer<float> chirp (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        const auto t = i / rate;
        chirp.setSample (0, i, (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * (220.0 * t + 150.0 * t * t))));
        chirp.setSample (1, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * (330.0 * t + 90.0 * t * t))));
    }

    return chirp;
}

/** Whether frame i of a and frame j of b are the same decoded audio. */
bool sameFrame (const juce::AudioBuffer<float>& a, int i, const juce::AudioBuffer<float>& b, int j)
{
    for (int ch = 0; ch < 2; ++ch)
        if (std::abs (a.getSample (ch, i) - b.getSample (ch, j)) > 1.0e-5f)
            return false;

    return true;
}

/** The first frame from `from` on where a differs from b read `shift` frames on; the
    shorter's end where none does. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0, int shift = 0)
{
    const auto end = juce::jmin (a.getNumSamples(), b.getNumSamples() - shift);

    for (int i = from; i < end; ++i)
        if (! sameFrame (a, i, b, i + shift))
            return i;

    return end;
}

/** The frame after the last where a differs from b read `shift` frames on. */
int afterLastDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int shift)
{
    for (auto i = juce::jmin (a.getNumSamples(), b.getNumSamples() - shift); --i >= 0;)
        if (! sameFrame (a, i, b, i + shift))
            return i + 1;

    return 0;
}

/** What loading the MP3 bytes as a loop gives. */
SharedAudioBuffer::Ptr loadMp3 (TempFolder& temp, const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto file = temp[name];
    LoopUnderTest t;

    if (! file.replaceWithData (bytes.getData(), bytes.getSize()) || ! t.load (file))
        return nullptr;

    return t.loop.unstretchedAudio.get();
}

constexpr int mp3FrameSamples = 1152;

/** Where each frame of a constant bit rate MPEG-1 layer III file at 44,100 Hz begins. */
std::vector<int> frameStarts (const juce::MemoryBlock& bytes)
{
    static constexpr int kilobitsPerSecond[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    std::vector<int> starts;

    for (int at = 0; at + 4 <= (int) bytes.getSize() && b[at] == 0xff && (b[at + 1] & 0xe0) == 0xe0;)
    {
        const auto size = 144000 * kilobitsPerSecond[b[at + 2] >> 4] / 44100 + ((b[at + 2] >> 1) & 1);

        if (size <= 0)
            break;

        starts.push_back (at);
        at += size;
    }

    return starts;
}
}

// A damaged frame costs a loop no more than its own place and that of the frames drawing on
// its bytes, as ffmpeg decodes such a file: what comes before and after is the intact file's
// audio, in time, or early by the frames the damage took whole. A damaged header that made a
// frame read as another format silenced the loop up to the next 65,536 frames the loader
// reads at a time (0.46 s).
TEST (SampleLoad, ADamagedMp3FrameCostsTheLoopOnlyItsOwnPlace)
{
    TempFolder temp;
    const auto intactFile = temp["intact.mp3"];
    ASSERT_TRUE (writeMp3 (intactFile, makeChirp (6 * 44100, 44100.0), 44100.0, { "-b", "128" })) << "the lame encoder (package lame) made no MP3";
    juce::MemoryBlock intactBytes;
    ASSERT_TRUE (intactFile.loadFileAsData (intactBytes));
    const auto intact = loadMp3 (temp, "intact-again.mp3", intactBytes);
    ASSERT_NE (intact, nullptr);
    const auto length = intact->getNumSamples();

    // Each damage at the frame that begins nearest 40 % into the file.
    const auto starts = frameStarts (intactBytes);
    ASSERT_GT (starts.size(), 100u);
    const auto at = *std::lower_bound (starts.begin(), starts.end(), (int) intactBytes.getSize() * 2 / 5);

    struct Case { juce::String name; std::function<void (juce::MemoryBlock&)> damage; };
    const auto fill = [at] (int seed, int fillByte)
    {
        return [=] (juce::MemoryBlock& bytes)
        {
            juce::Random random (seed);

            for (int i = 1; i < 300; ++i)
                bytes[at + i] = (char) (fillByte < 0 ? random.nextInt (256) : fillByte);
        };
    };

    std::vector<Case> cases {
        // An MPEG-2 header (16,000 Hz, two channels): the frame decodes as another format.
        { "a header of another format", [at] (juce::MemoryBlock& bytes) { bytes.copyFrom ("\xf2\x89\xb3", at + 1, 3); } },
        { "zeros", fill (0, 0) },
        { "0xff", fill (0, 0xff) },
    };

    for (int seed = 1; seed <= 4; ++seed)
        cases.push_back ({ "random bytes, seed " + juce::String (seed), fill (seed, -1) });

    for (const auto& c : cases)
    {
        auto bytes = intactBytes;
        c.damage (bytes);
        const auto damaged = loadMp3 (temp, "damaged.mp3", bytes);
        ASSERT_NE (damaged, nullptr) << c.name;

        // Up to the damaged frames the loop is the intact one (a frame may draw on the bytes
        // of the one before it).
        const auto damageStarts = firstDifference (*damaged, *intact);
        const auto damagedFrame = (int) (std::find (starts.begin(), starts.end(), at) - starts.begin()) - 1;
        EXPECT_GT (damageStarts, (damagedFrame - 2) * mp3FrameSamples) << c.name;

        // After them it is the intact one, read on by the frames the damage took whole.
        int damageEnds = std::numeric_limits<int>::max(), framesTaken = 0;

        for (int taken = 0; taken <= 3; ++taken)
            if (const auto end = afterLastDifference (*damaged, *intact, taken * mp3FrameSamples); end < damageEnds)
            {
                damageEnds = end;
                framesTaken = taken;
            }

        // The frames that draw on the damaged bytes for their data (up to 511 bytes back)
        // or their overlap are lost too: ffmpeg loses 5.7 to 6.3 frames' worth of these files,
        // in part by dropping frames, which moves all that follows. What is lost is no burst
        // of noise either.
        EXPECT_LE (damageEnds - damageStarts + framesTaken * mp3FrameSamples, 6 * mp3FrameSamples) << c.name;
        EXPECT_LE (damaged->getMagnitude (damageStarts, damageEnds - damageStarts), 0.5f) << c.name;
        EXPECT_GE (damaged->getNumSamples(), length - framesTaken * mp3FrameSamples) << c.name;
        EXPECT_LE (damaged->getNumSamples(), length - framesTaken * mp3FrameSamples + mp3FrameSamples) << c.name;

        // Read backwards, a block at a time, the file reads as it loaded (the damaged frames
        // aside): the decoder's index of frames is off after the damage.
        auto reader = Mp3AudioFormat::createReader (std::make_unique<juce::MemoryInputStream> (bytes, false), {});
        ASSERT_NE (reader, nullptr) << c.name;
        ASSERT_EQ (reader->lengthInSamples, damaged->getNumSamples()) << c.name;
        juce::AudioBuffer<float> backwards (2, damaged->getNumSamples());

        constexpr int blockFrames = 5000;

        for (auto block = (backwards.getNumSamples() - 1) / blockFrames; block >= 0; --block)
        {
            const auto from = block * blockFrames;
            reader->read (&backwards, from, juce::jmin (blockFrames, backwards.getNumSamples() - from), from, true, true);
        }

        EXPECT_GE (firstDifference (backwards, *damaged), damageStarts) << c.name;
        EXPECT_LE (afterLastDifference (backwards, *damaged, 0), damageEnds) << c.name;
    }
}

// A file whose "Info" header counts other frames than it holds, read as ffmpeg reads it:
// cut short, or two files joined by a tool that kept the first one's header (the second
// one's header a frame of silence), it still loses the encoder's delay at its start, and
// keeps no more and no less than its frames hold. Such files once kept the delay (25 ms).
TEST (SampleLoad, AnMp3WhoseHeaderCountsOtherFramesStillStartsOnItsBeat)
{
    TempFolder temp;
    const auto wholeFile = temp["whole.mp3"];
    ASSERT_TRUE (writeMp3 (wholeFile, makeChirp (3 * 44100 + 100, 44100.0), 44100.0, { "-b", "128" })) << "the lame encoder (package lame) made no MP3";
    juce::MemoryBlock wholeBytes;
    ASSERT_TRUE (wholeFile.loadFileAsData (wholeBytes));
    const auto whole = loadMp3 (temp, "whole-again.mp3", wholeBytes);
    ASSERT_NE (whole, nullptr);
    ASSERT_EQ (whole->getNumSamples(), 3 * 44100 + 100);

    // The encoder's delay (576 frames) and the decoder's (529); the file's frames, its
    // header's among them.
    constexpr int delay = 1105;
    const auto frames = (whole->getNumSamples() + 576 + mp3FrameSamples - 1) / mp3FrameSamples + 1;

    {
        const auto cutAt = (size_t) wholeBytes.getSize() * 3 / 5;
        const auto cut = loadMp3 (temp, "cut.mp3", juce::MemoryBlock (wholeBytes.getData(), cutAt + 7));
        ASSERT_NE (cut, nullptr);

        // The frames whole before the cut, all of them: the last may lack the next one's
        // overlap.
        const auto framesThere = (int) ((cutAt + 7) * (size_t) frames / wholeBytes.getSize()) - 1;
        EXPECT_NEAR (cut->getNumSamples(), framesThere * mp3FrameSamples - delay, 2 * mp3FrameSamples);
        EXPECT_GE (firstDifference (*cut, *whole), cut->getNumSamples() - mp3FrameSamples);
    }

    {
        juce::MemoryOutputStream joinedBytes;
        joinedBytes << wholeBytes << wholeBytes;
        const auto joined = loadMp3 (temp, "joined.mp3", joinedBytes.getMemoryBlock());
        ASSERT_NE (joined, nullptr);

        // Both files' frames and the second one's header; the first one's end padded as it is.
        ASSERT_EQ (joined->getNumSamples(), (2 * frames - 1) * mp3FrameSamples - delay);
        EXPECT_EQ (firstDifference (*joined, *whole), whole->getNumSamples());
        EXPECT_EQ (firstDifference (*whole, *joined, 0, frames * mp3FrameSamples), whole->getNumSamples());
    }
}

// A stop request ends the MP3 reader's open (a scan of the whole file): the stop is seen at
// its next read or seek, and the open gives up without reading on.
TEST (SampleLoad, OpeningAnMp3StopsWhenAsked)
{
    TempFolder temp;
    const auto file = temp["loop.mp3"];
    ASSERT_TRUE (writeMp3 (file, makeTone (2, 44100, 44100.0), 44100.0)) << "the lame encoder (package lame) made no MP3";

    EXPECT_NE (Mp3AudioFormat::createReader (file.createInputStream(), {}), nullptr);

    int checks = 0, checksAfterTheStop = 0;
    const auto stopAfterTwo = [&]
    {
        checksAfterTheStop += checks >= 2 ? 1 : 0;
        return ++checks > 2;
    };

    EXPECT_EQ (Mp3AudioFormat::createReader (file.createInputStream(), stopAfterTwo), nullptr);
    EXPECT_GE (checksAfterTheStop, 1);
    EXPECT_LE (checksAfterTheStop, 3);
}

// A huge file named ".mp3" that holds no MP3 audio (a download that never finished) is
// refused after reading no more than the reader's bound.
TEST (SampleLoad, AGigabyteOfZerosNamedMp3IsRefusedWithinTheReadersBound)
{
    auto stream = std::make_unique<ZeroFilledStream> (juce::MemoryBlock(), (juce::int64) 1 << 30);
    const auto bytesRead = stream->bytesRead;
    EXPECT_EQ (Mp3AudioFormat::createReader (std::move (stream), {}), nullptr);
    EXPECT_GT (*bytesRead, 0);
    EXPECT_LE (*bytesRead, Mp3AudioFormat::maximumBytes);
}


struct CapCase { double rate; double seconds; int expectedFrames; };
class CapsTheLength : public ::testing::TestWithParam<CapCase> {};

TEST_P (CapsTheLength, ToExactly120Seconds)
{
    const auto& c = GetParam();
    TempFolder temp;
    const auto file = temp["long.wav"];
    const auto source = makeTone (1, (int) (c.rate * c.seconds), c.rate, 0.25f);
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudioFile (file, wav, source, c.rate, 16));

    LoopUnderTest t;
    ASSERT_TRUE (t.load (file));

    EXPECT_EQ (t.loop.lengthInSamples, c.expectedFrames);
    const auto audio = t.loop.unstretchedAudio.get();
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (audio->getNumSamples(), c.expectedFrames);
    EXPECT_NEAR (audio->getSample (1, c.expectedFrames - 1), source.getSample (0, c.expectedFrames - 1), 1.0 / 32768.0);
}

INSTANTIATE_TEST_SUITE_P (Rates, CapsTheLength, ::testing::Values (
    CapCase { 44100.0, 200.0, 5292000 },
    CapCase { 48000.0, 121.0, 5760000 },
    CapCase { 44100.0, 119.5, 5269950 }),
    [] (const auto& info) { return std::to_string ((int) info.param.seconds) + "s_" + std::to_string ((int) info.param.rate); });

//==============================================================================
// Files that are damaged, empty or lie about their size: refused, the previous loop kept.

struct BadFileCase
{
    const char* name;
    std::function<void (const juce::File&)> make;
};

class RefusesBadFiles : public ::testing::TestWithParam<BadFileCase> {};

TEST_P (RefusesBadFiles, AndKeepsThePreviousLoop)
{
    TempFolder temp;
    const auto good = temp["Good Loop.wav"];
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudioFile (good, wav, makeTone (2, 22050, 44100.0), 44100.0, 16));

    LoopUnderTest t;
    ASSERT_TRUE (t.load (good));
    const auto audioBefore = t.loop.unstretchedAudio.get();
    const auto pointsBefore = t.loop.getNumSlicePoints();
    ASSERT_NE (audioBefore, nullptr);

    const auto bad = temp[GetParam().name];
    GetParam().make (bad);
    ASSERT_TRUE (bad.exists());

    // As during a preset load: the refused file leaves the load's suspension to its owner.
    int presetLoad = 0;
    t.listener.reset();
    t.processor.holdSuspended (&presetLoad, true);
    ASSERT_TRUE (t.load (bad));

    EXPECT_EQ (t.listener.events, juce::StringArray ("beforeSampleLoad", "sampleFinishedLoading"));
    EXPECT_EQ (t.listener.problems.size(), 1);
    EXPECT_EQ (t.loop.unstretchedAudio.get(), audioBefore);
    EXPECT_EQ (t.loop.fileName, juce::String ("Good Loop"));
    EXPECT_EQ (t.loop.lengthInSamples, 22050);
    EXPECT_EQ (t.loop.sampleRate, 44100.0);
    EXPECT_EQ (t.loop.getNumSlicePoints(), pointsBefore);
    EXPECT_EQ (t.slicer.slicings, 1);
    EXPECT_TRUE (t.processor.isSuspended());
    t.processor.holdSuspended (&presetLoad, false);
    EXPECT_FALSE (t.processor.isSuspended());
}

namespace
{
void writeShortWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudioFile (f, wav, makeTone (2, 1000, 44100.0), 44100.0, 16));
}

void writeShortFlac (const juce::File& f)
{
    juce::FlacAudioFormat flac;
    ASSERT_TRUE (writeAudioFile (f, flac, makeTone (2, 1000, 44100.0), 44100.0, 16, 5));
}
}

INSTANTIATE_TEST_SUITE_P (Files, RefusesBadFiles, ::testing::Values (
    BadFileCase { "empty.wav", [] (const juce::File& f) { f.create(); } },
    BadFileCase { "garbage.wav", [] (const juce::File& f)
    {
        juce::MemoryBlock noise (4096);
        juce::Random (7).fillBitsRandomly (noise.getData(), noise.getSize());
        f.replaceWithData (noise.getData(), noise.getSize());
    } },
    BadFileCase { "garbage.flac", [] (const juce::File& f) { f.replaceWithText ("this is not a FLAC file at all"); } },
    BadFileCase { "garbage.mp3", [] (const juce::File& f) { f.replaceWithText (juce::String::repeatedString ("no frames here ", 200)); } },
    BadFileCase { "no-frames.wav", [] (const juce::File& f)
    {
        juce::WavAudioFormat wav;
        ASSERT_TRUE (writeAudioFile (f, wav, juce::AudioBuffer<float> (2, 0), 44100.0, 16));
    } },
    BadFileCase { "lying-sample-rate.wav", [] (const juce::File& f)
    {
        writeShortWav (f);
        patchBytes (f, "fmt ", 12, { 0x00, 0x28, 0x6b, 0xee });  // 4,000,000,000 Hz
    } },
    // A bit depth the framework's reader parses but never converts, packed three bytes to
    // a stereo frame.
    BadFileCase { "12-bit.wav", [] (const juce::File& f)
    {
        writeShortWav (f);
        patchBytes (f, "fmt ", 20, { 3, 0, 12, 0 });
    } },
    BadFileCase { "lying-total-samples.flac", [] (const juce::File& f)
    {
        writeShortFlac (f);
        patchBytes (f, "fLaC", 21, { 0xff, 0xff, 0xff, 0xff, 0xff });
    } },
    BadFileCase { "capital-extension.EMBROLX", [] (const juce::File& f) { writeShortFlac (f); } },
    BadFileCase { "head-of-a-flac.flac", [] (const juce::File& f)
    {
        writeShortFlac (f);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (f.loadFileAsData (bytes));
        f.replaceWithData (bytes.getData(), 42);
    } },
    // A caller waiting for the load must hear back.
    BadFileCase { "a-folder.wav", [] (const juce::File& f) { f.createDirectory(); } }),
    [] (const auto& info)
    {
        return juce::String (info.param.name).replaceCharacters ("-.", "__").toStdString();
    });

namespace
{
/** A reader that only declares: what checkReader looks at before anything is read. */
struct DeclaringReader  : public juce::AudioFormatReader
{
    DeclaringReader (const char* format, double rate, unsigned int channels, unsigned int bits, juce::int64 length)
        : juce::AudioFormatReader (nullptr, format)
    {
        sampleRate = rate;
        numChannels = channels;
        bitsPerSample = bits;
        lengthInSamples = length;
    }

    bool readSamples (int* const*, int, int, juce::int64, int) override   { return false; }
};


namespace
{
/** Loads both files as loops, and expects the second to load without a problem exactly as
    the first: the same rate and every sample bit for bit. */
void expectLoadsAs (const juce::File& reference, const juce::File& file, const juce::String& what)
{
    LoopUnderTest expectedLoop, loop;
    ASSERT_TRUE (expectedLoop.load (reference)) << what;
    ASSERT_TRUE (loop.load (file)) << what;

    const auto expected = expectedLoop.loop.unstretchedAudio.get();
    const auto audio = loop.loop.unstretchedAudio.get();
    ASSERT_NE (expected, nullptr) << what << ": " << expectedLoop.loop.getLastLoadProblem();
    ASSERT_NE (audio, nullptr) << what << ": " << loop.loop.getLastLoadProblem();
    EXPECT_TRUE (loop.listener.problems.isEmpty()) << what << ": " << loop.listener.problems.joinIntoString ("; ");
    EXPECT_EQ (loop.loop.sampleRate, expectedLoop.loop.sampleRate) << what;
    ASSERT_EQ (audio->getNumSamples(), expected->getNumSamples()) << what;

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (audio->getReadPointer (ch), expected->getReadPointer (ch),
                                sizeof (float) * (size_t) audio->getNumSamples()), 0) << what << ", channel " << ch;
}
}

// A file named as another format (a download saved as ".wav" that holds MP3, an AIFF file
// renamed by hand) is read as its bytes say, exactly as the same bytes under their own name;
// once such files were refused as no audio, and a 24-bit FLAC file named ".mp3" loaded as
// 64 ms of what the MP3 decoder made of it.
TEST (SampleLoad, AFileNamedAsAnotherFormatReadsAsUnderItsOwnName)
{
    struct Case
    {
        const char* name;
        const char* ownName;
        const char* otherName;
        std::function<bool (const juce::File&)> write;
    };

    const auto source = makeClickLoop (120.0, 1.0, 44100.0);
    const auto written = [&source] (juce::AudioFormat* format, int bits)
    {
        std::shared_ptr<juce::AudioFormat> owned (format);
        return [owned, bits, &source] (const juce::File& f) { return writeAudioFile (f, *owned, source, 44100.0, bits, 5); };
    };
    const auto mp3 = [&source] (juce::StringArray options)
    {
        return [options, &source] (const juce::File& f) { return writeMp3 (f, source, 44100.0, options); };
    };

    const Case cases[] = {
        { "AiffNamedWav",         "aiff", "wav",  written (new juce::AiffAudioFormat(), 16) },
        { "WavNamedAiff",         "wav",  "aif",  written (new juce::WavAudioFormat(), 24) },
        { "FlacNamedWav",         "flac", "wav",  written (new juce::FlacAudioFormat(), 16) },
        { "Flac24NamedMp3",       "flac", "mp3",  written (new juce::FlacAudioFormat(), 24) },
        { "OggNamedFlac",         "ogg",  "flac", written (new juce::OggVorbisAudioFormat(), 16) },
        { "WavNamedMp3",          "wav",  "mp3",  written (new juce::WavAudioFormat(), 16) },
        { "Mp3NamedWav",          "mp3",  "wav",  mp3 ({}) },
        { "Mp3WithATagNamedAiff", "mp3",  "aif",  mp3 ({ "--id3v2-only", "--tt", "Loop" }) },
    };

    TempFolder temp;

    for (const auto& c : cases)
    {
        const auto own = temp[juce::String (c.name) + "." + c.ownName];
        const auto other = temp[juce::String (c.name) + "." + c.otherName];
        ASSERT_TRUE (c.write (own)) << c.name;
        ASSERT_TRUE (own.copyFileTo (other)) << c.name;
        expectLoadsAs (own, other, c.name);
    }
}

// A file of more than two channels plays its front left and right: the first two channels
// of a WAV or FLAC file, but the first and third of a Vorbis stream of three or of five to
// eight channels (left, centre, right, ...), which played its centre as the right.
TEST (SampleLoad, AFileOfMoreChannelsPlaysItsFrontLeftAndRight)
{
    struct Case { const char* extension; int channels, right; };
    const Case cases[] { { "ogg", 2, 1 }, { "ogg", 3, 2 }, { "ogg", 4, 1 }, { "ogg", 5, 2 }, { "ogg", 6, 2 },
                         { "ogg", 8, 2 }, { "wav", 6, 1 }, { "flac", 6, 1 } };

    TempFolder temp;

    for (const auto& c : cases)
    {
        const auto what = juce::String (c.channels) + " channels of " + c.extension;
        const auto frames = 44100;
        juce::AudioBuffer<float> source (c.channels, frames);

        // Left at half scale, right at a quarter, every other channel at 0.4.
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto level = ch == 0 ? 0.5f : ch == c.right ? 0.25f : 0.4f;

            for (int i = 0; i < frames; ++i)
                source.setSample (ch, i, level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (ch + 1) * i / 44100.0));
        }

        auto format = makeFormat (c.extension);
        const auto file = temp[what + "." + c.extension];
        ASSERT_TRUE (writeAudioFile (file, *format, source, 44100.0, 16, 5)) << what;

        LoopUnderTest t;
        ASSERT_TRUE (t.load (file)) << what;
        const auto audio = t.loop.unstretchedAudio.get();
        ASSERT_NE (audio, nullptr) << what << ": " << t.loop.getLastLoadProblem();
        EXPECT_NEAR (audio->getRMSLevel (0, 0, frames), 0.5f / std::sqrt (2.0f), 0.02f) << what;
        EXPECT_NEAR (audio->getRMSLevel (1, 0, frames), 0.25f / std::sqrt (2.0f), 0.02f) << what;
    }
}

// MP3 audio in a WAV file (as broadcast and telephony tools write it) reads as the MP3 file
// itself; it was refused as a format this instrument does not read.
TEST (SampleLoad, AnMp3InAWavFileReadsAsTheMp3Itself)
{
    TempFolder temp;
    const auto mp3 = temp["plain.mp3"];
    ASSERT_TRUE (writeMp3 (mp3, makeClickLoop (120.0, 1.0, 44100.0), 44100.0)) << "the lame encoder (package lame) made no MP3";

    juce::MemoryBlock audio;
    ASSERT_TRUE (mp3.loadFileAsData (audio));
    juce::MemoryOutputStream format, body;
    format.writeShort (0x55);
    format.writeShort (2);
    format.writeInt (44100);
    format.writeInt (24000);
    format.writeShort (1);
    format.writeShort (0);
    format.writeShort (12);
    format.writeShort (1);
    format.writeInt (2);
    format.writeShort (417);
    format.writeShort (1);
    format.writeShort (1393);
    body.write ("WAVEfmt ", 8);
    body.writeInt ((int) format.getDataSize());
    body << format.getMemoryBlock();
    body.write ("data", 4);
    body.writeInt ((int) audio.getSize());
    body << audio;

    if (audio.getSize() % 2 != 0)
        body.writeByte (0);

    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt ((int) body.getDataSize());
    wav << body.getMemoryBlock();
    const auto wrapped = temp["wrapped.wav"];
    ASSERT_TRUE (wrapped.replaceWithData (wav.getData(), wav.getDataSize()));
    expectLoadsAs (mp3, wrapped, "MP3 in a WAV file");
}

struct DeclaredCase
{
    const char* what;
    const char* format;
    double rate;
    unsigned int channels, bits;
    juce::int64 length, dataBytes;
    bool accepted;
    double usedRate;
    int framesToRead;
};

class ChecksWhatAStreamDeclares : public ::testing::TestWithParam<DeclaredCase> {};
}

TEST_P (ChecksWhatAStreamDeclares, BeforeAnythingIsAllocated)
{
    const auto& c = GetParam();
    DeclaringReader reader (c.format, c.rate, c.channels, c.bits, c.length);
    const auto checked = checkReader (reader, c.dataBytes, 120.0);

    EXPECT_EQ (checked.ok, c.accepted) << checked.reason;

    if (c.accepted)
    {
        EXPECT_EQ (checked.sampleRate, c.usedRate);
        EXPECT_EQ (checked.framesToRead, c.framesToRead);
    }
}

INSTANTIATE_TEST_SUITE_P (Declarations, ChecksWhatAStreamDeclares, ::testing::Values (
    DeclaredCase { "plain",               "WAV file",  44100.0, 2, 16, 1000, 4044, true, 44100.0, 1000 },
    DeclaredCase { "rate 0 is 44100",     "WAV file",  0.0,     2, 16, 1000, 4044, true, 44100.0, 1000 },
    DeclaredCase { "rate not a number",   "WAV file",  std::nan (""), 2, 16, 1000, 4044, false, 0, 0 },
    DeclaredCase { "rate infinite",       "FLAC file", HUGE_VAL, 2, 16, 1000, 4044, false, 0, 0 },
    DeclaredCase { "rate negative",       "WAV file",  -44100.0, 2, 16, 1000, 4044, false, 0, 0 },
    DeclaredCase { "rate absurd",         "WAV file",  4.0e9,   2, 16, 1000, 4044, false, 0, 0 },
    DeclaredCase { "no channels",         "WAV file",  44100.0, 0, 16, 1000, 4044, false, 0, 0 },
    DeclaredCase { "no frames",           "WAV file",  44100.0, 2, 16, 0, 4044, false, 0, 0 },
    DeclaredCase { "more than the bytes", "WAV file",  44100.0, 2, 16, 1012, 4044, false, 0, 0 },
    // Bit depths the framework's WAV reader parses but never converts (it would leave the
    // buffer as it found it) are refused; 8-bit it converts.
    DeclaredCase { "12-bit WAV",          "WAV file",  44100.0, 2, 12, 1000, 4044, false, 0, 0 },
    DeclaredCase { "20-bit WAV",          "WAV file",  44100.0, 2, 20, 1000, 6044, false, 0, 0 },
    DeclaredCase { "8-bit WAV",           "WAV file",  44100.0, 2, 8, 1000, 2044, true, 44100.0, 1000 },
    DeclaredCase { "24-bit exact",        "AIFF file", 48000.0, 2, 24, 1000, 6000, true, 48000.0, 1000 },
    DeclaredCase { "compressed, plausible", "FLAC file", 44100.0, 2, 16, 44100 * 10, 20000, true, 44100.0, 441000 },
    DeclaredCase { "compressed, a lie",   "FLAC file", 44100.0, 2, 16, (juce::int64) 1 << 40, 100, false, 0, 0 },
    DeclaredCase { "capped at 120 s",     "WAV file",  44100.0, 1, 16, 44100 * 200, 44100 * 400, true, 44100.0, 5292000 }),
    [] (const auto& info)
    {
        return juce::String (info.param.what).replaceCharacters (" -,", "___").removeCharacters ("0123456789").toStdString()
             + std::to_string (info.index);
    });

TEST (SampleLoad, AMissingFileOrEmptyPathTouchesNothing)
{
    LoopUnderTest t;
    t.loop.loadSound (juce::File(), true, true);
    t.loop.loadSound (juce::File ("/nonexistent/folder/loop.wav"), true, true);
    t.loop.loadSoundFromXMLFile (juce::File ("/nonexistent/folder/loop.quarnLoop"), true, false);
    test::pumpMessages (50);

    EXPECT_TRUE (t.listener.events.isEmpty());
    EXPECT_FALSE (t.loop.isLoading());
}

TEST (SampleLoad, InlineLoadSetsTheFieldsAtOnceAndReportsLater)
{
    TempFolder temp;
    const auto file = temp["inline.wav"];
    writeShortWav (file);

    LoopUnderTest t;
    t.loop.loadSound (file, false, false);

    // The loop is whole at once, its slices made (a save or a bounce next takes it as it
    // is); only the report waits for the message loop.
    EXPECT_EQ (t.loop.lengthInSamples, 1000);
    EXPECT_FALSE (t.listener.events.contains ("sampleFinishedLoading"));
    EXPECT_EQ (t.loop.getSavedForm()->audio, t.loop.unstretchedAudio.get());

    ASSERT_TRUE (waitForLoads (t.listener, 1));
    EXPECT_EQ (t.listener.foldedEvents(), juce::StringArray ("beforeSampleLoad", "slicesChanged", "sampleFinishedLoading"));
}

TEST (SampleLoad, TheNewestRequestWins)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    const auto longFile = temp["Long.wav"];
    const auto shortFile = temp["Short.wav"];
    ASSERT_TRUE (writeAudioFile (longFile, wav, makeTone (2, 44100 * 60, 44100.0), 44100.0, 24));
    ASSERT_TRUE (writeAudioFile (shortFile, wav, makeTone (2, 4410, 44100.0), 44100.0, 16));

    struct Order { juce::File first, second; juce::String expected; int expectedLength; };

    for (const auto& order : { Order { longFile, shortFile, "Short", 4410 },
                               Order { shortFile, longFile, "Long", 44100 * 60 } })
    {
        LoopUnderTest t;
        t.loop.loadSound (order.first, true, false);
        t.loop.loadSound (order.second, true, false);

        // A minute of 24-bit audio is still being decoded on the worker: this thread is free.
        EXPECT_TRUE (t.loop.isLoading());
        EXPECT_FALSE (t.loop.hasAudio());

        ASSERT_TRUE (test::pumpUntil ([&] { return ! t.loop.isLoading() && t.listener.finished > 0; }, 30000));
        test::pumpMessages (50);

        EXPECT_EQ (t.loop.fileName, order.expected);
        EXPECT_EQ (t.loop.lengthInSamples, order.expectedLength);
        EXPECT_EQ (t.loop.unstretchedAudio.getNumSamples(), order.expectedLength);
    }
}

TEST (SampleLoad, AnAudioFileRequestedAfterASideFileWins)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    const auto audioFile = temp["Dropped.wav"];
    ASSERT_TRUE (writeAudioFile (audioFile, wav, makeTone (2, 4410, 44100.0), 44100.0, 16));

    Sample preset (true);
    preset.unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 44100 * 20, 44100.0)));
    preset.lengthInSamples = 44100 * 20;
    preset.fileName = "Preset Loop";
    const auto sideFile = temp["Preset.quarnLoop"];
    ASSERT_TRUE (preset.sampleToXML()->writeTo (sideFile));

    LoopUnderTest t;
    t.loop.loadSoundFromXMLFile (sideFile, true, false);
    t.loop.loadSound (audioFile, true, false);

    ASSERT_TRUE (test::pumpUntil ([&] { return ! t.loop.isLoading() && t.listener.finished > 0; }, 30000));
    test::pumpMessages (50);
    EXPECT_EQ (t.loop.fileName, juce::String ("Dropped"));
    EXPECT_EQ (t.loop.lengthInSamples, 4410);
}

TEST (SampleLoad, ClearStopsARunningLoadAndEmptiesTheSample)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    const auto file = temp["Long.wav"];
    ASSERT_TRUE (writeAudioFile (file, wav, makeTone (2, 44100 * 100, 44100.0), 44100.0, 24));

    LoopUnderTest t;
    t.loop.loadSound (file, true, false);
    t.loop.clear();

    EXPECT_FALSE (t.loop.isLoading());
    EXPECT_FALSE (t.loop.hasAudio());
    EXPECT_EQ (t.loop.lengthInSamples, 0);
    EXPECT_EQ (t.loop.getNumSlicePoints(), 0);

    test::pumpMessages (100);
    EXPECT_FALSE (t.loop.hasAudio()) << "a stopped load publishes nothing";

    // The sample loads again afterwards.
    ASSERT_TRUE (t.load (file));
    EXPECT_EQ (t.loop.lengthInSamples, 44100 * 100);
}

//==============================================================================
TEST (SampleLoad, TrimsNearSilenceAtBothEnds)
{
    TempFolder temp;
    juce::WavAudioFormat wav;

    juce::AudioBuffer<float> padded (2, 1200);
    padded.clear();

    for (int i = 100; i < 1100; ++i)
        for (int c = 0; c < 2; ++c)
            padded.setSample (c, i, 0.5f);

    ASSERT_TRUE (writeAudioFile (temp["padded.wav"], wav, padded, 44100.0, 32));

    juce::AudioBuffer<float> spike (2, 1000);
    spike.clear();
    spike.setSample (0, 400, 0.5f);
    spike.setSample (1, 400, 0.5f);
    ASSERT_TRUE (writeAudioFile (temp["spike.wav"], wav, spike, 44100.0, 32));

    LoopUnderTest t;
    ASSERT_TRUE (t.load (temp["padded.wav"], true));
    // From the first loud sample up to, not including, the last one.
    EXPECT_EQ (t.loop.lengthInSamples, 999);
    EXPECT_EQ (t.loop.unstretchedAudio.get()->getSample (0, 0), 0.5f);

    // A file that trims to nothing holds no loop: it is refused, and the loop stays.
    ASSERT_TRUE (t.load (temp["spike.wav"], true));
    EXPECT_EQ (t.loop.lengthInSamples, 999);
    EXPECT_EQ (t.loop.unstretchedAudio.getNumSamples(), 999);
}

TEST (SampleLoad, TakesLoopPointsFromTheFileAndKeepsThemInsideTheAudio)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    juce::StringPairArray metadata;
    metadata.set ("NumSampleLoops", "1");
    metadata.set ("Loop0Start", "100");
    metadata.set ("Loop0End", "999999");
    ASSERT_TRUE (writeAudioFile (temp["looped.wav"], wav, makeTone (2, 5000, 44100.0), 44100.0, 16, 0, metadata));

    LoopUnderTest t;
    ASSERT_TRUE (t.load (temp["looped.wav"]));
    EXPECT_EQ (t.loop.loopStart, 100);
    EXPECT_EQ (t.loop.loopEnd, 4999);
}

struct NamedTempoCase { const char* fileName; double clickBpm; double expected; };
class TempoOnLoad : public ::testing::TestWithParam<NamedTempoCase> {};

TEST_P (TempoOnLoad, ComesFromTheNameOrTheEstimate)
{
    const auto& c = GetParam();
    TempFolder temp;
    juce::WavAudioFormat wav;
    const auto file = temp[c.fileName];
    auto audio = c.clickBpm > 0.0 ? makeClickLoop (c.clickBpm, 20.0, 44100.0) : juce::AudioBuffer<float> (2, 44100 * 4);

    if (c.clickBpm <= 0.0)
        audio.clear();

    ASSERT_TRUE (writeAudioFile (file, wav, audio, 44100.0, 16));

    LoopUnderTest t;
    t.loop.detectTempoOnLoad = true;
    t.loop.projectBpm = 97.0;
    ASSERT_TRUE (t.load (file));
    EXPECT_EQ (t.loop.loopBpm, c.expected);
}

INSTANTIATE_TEST_SUITE_P (Names, TempoOnLoad, ::testing::Values (
    NamedTempoCase { "Funky 128 BPM.wav", 100.0, 128.0 },     // the name wins over the audio
    NamedTempoCase { "Big 250 BPM.wav", 120.0, 120.0 },       // out of range: estimated
    NamedTempoCase { "120BPM copy BPM.wav", 100.0, 100.0 },   // two "BPM": estimated
    NamedTempoCase { "kit_808_140bpm.wav", 100.0, 140.0 },    // the number just before "BPM"
    NamedTempoCase { "No tempo.wav", 140.0, 140.0 },
    NamedTempoCase { "Silence.wav", 0.0, 97.0 }),             // no estimate: the project tempo
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST (SampleLoad, ALoadWithoutTempoDetectionKeepsTheTempo)
{
    TempFolder temp;
    const auto file = temp["Funky 128 BPM.wav"];
    writeShortWav (file);

    LoopUnderTest t;
    t.loop.loopBpm = 111.0;
    ASSERT_TRUE (t.load (file));
    EXPECT_EQ (t.loop.loopBpm, 111.0);
}

// A float WAV may hold NaN or infinities (a broken export, a hostile file). They arrive as
// silence; every other sample as it was.
TEST (SampleLoad, NonFiniteSamplesOfAFloatFileArriveAsSilence)
{
    TempFolder temp;
    const auto file = temp["broken.wav"];
    auto source = makeTone (2, 2000, 44100.0);
    source.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    source.setSample (1, 11, std::numeric_limits<float>::infinity());
    source.setSample (0, 1999, -std::numeric_limits<float>::infinity());
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudioFile (file, wav, source, 44100.0, 32));

    LoopUnderTest t;
    t.loop.loadSound (file, false, false);

    const auto audio = t.loop.unstretchedAudio.get();
    ASSERT_NE (audio, nullptr);
    ASSERT_EQ (audio->getNumSamples(), 2000);
    EXPECT_EQ (audio->getSample (0, 10), 0.0f);
    EXPECT_EQ (audio->getSample (1, 11), 0.0f);
    EXPECT_EQ (audio->getSample (0, 1999), 0.0f);
    EXPECT_EQ (audio->getSample (1, 10), source.getSample (1, 10));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio->getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (audio->getSample (ch, i))) << ch << ", " << i;

    ASSERT_TRUE (waitForLoads (t.listener, 1));
}

//==============================================================================
// A FLAC file whose audio ends before the length it declares: JUCE's reader would fill
// the rest with silence and call it complete.

namespace
{
/** A five-second FLAC tone, and a copy of its first bytes. */
juce::File writeFlacHead (const TempFolder& temp, const juce::String& name, double fractionOfBytes, juce::AudioBuffer<float>& tone)
{
    tone = makeTone (2, 220500, 44100.0);
    const auto whole = temp["whole-" + name];
    juce::FlacAudioFormat flac;
    EXPECT_TRUE (writeAudioFile (whole, flac, tone, 44100.0, 16, 5));

    juce::MemoryBlock bytes;
    EXPECT_TRUE (whole.loadFileAsData (bytes));
    const auto head = temp[name];
    head.replaceWithData (bytes.getData(), (size_t) ((double) bytes.getSize() * fractionOfBytes));
    return head;
}
}

TEST (SampleLoad, AFlacCutShortIsTakenAtItsRealLengthAndTheUserIsTold)
{
    TempFolder temp;
    juce::AudioBuffer<float> tone;
    LoopUnderTest t;

    // Half the file: the half that decodes is taken at its real length, as it was written.
    ASSERT_TRUE (t.load (writeFlacHead (temp, "half.flac", 0.5, tone)));
    const auto length = t.loop.lengthInSamples;
    EXPECT_GT (length, 44100);
    EXPECT_LT (length, 220500 - 44100);
    EXPECT_EQ (t.loop.unstretchedAudio.getNumSamples(), length);
    ASSERT_EQ (t.listener.problems.size(), 1);
    EXPECT_TRUE (t.listener.problems[0].contains ("half.flac"));
    EXPECT_EQ (t.loop.getLastLoadProblem(), t.listener.problems[0]);

    const auto audio = t.loop.unstretchedAudio.get();
    ASSERT_NE (audio, nullptr);

    for (int i : { 0, length / 2, length - 1 })
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (audio->getSample (ch, i), tone.getSample (ch, i), 1.0e-4f) << "frame " << i;

    // The whole file loads cleanly and clears the message.
    t.listener.reset();
    ASSERT_TRUE (t.load (temp["whole-half.flac"]));
    EXPECT_EQ (t.loop.lengthInSamples, 220500);
    EXPECT_TRUE (t.listener.problems.isEmpty());
    EXPECT_TRUE (t.loop.getLastLoadProblem().isEmpty());
}

// A FLAC file written where its length could not be filled in (to a pipe: the stream's
// header says 0 frames) is as long as what decodes, as other programs read it, and is not
// reported as cut short; one that holds no frames at all is refused as holding no audio.
TEST (SampleLoad, AFlacWithoutADeclaredLengthIsAsLongAsWhatDecodes)
{
    TempFolder temp;
    const auto source = makeClickLoop (120.0, 1.0, 44100.0);
    juce::FlacAudioFormat flac;
    const auto declared = temp["declared.flac"];
    ASSERT_TRUE (writeAudioFile (declared, flac, source, 44100.0, 16, 5));

    // The header's 36-bit frame count: the low four bits of its 22nd byte and the four after.
    const auto withoutLength = [] (juce::MemoryBlock bytes)
    {
        auto* b = static_cast<juce::uint8*> (bytes.getData());
        b[21] &= 0xf0;
        b[22] = b[23] = b[24] = b[25] = 0;
        return bytes;
    };

    juce::MemoryBlock bytes;
    ASSERT_TRUE (declared.loadFileAsData (bytes));
    ASSERT_EQ (std::memcmp (bytes.getData(), "fLaC", 4), 0);
    const auto piped = temp["piped.flac"];
    const auto unpiped = withoutLength (bytes);
    ASSERT_TRUE (piped.replaceWithData (unpiped.getData(), unpiped.getSize()));
    expectLoadsAs (declared, piped, "FLAC of no declared length");

    // Its header alone: nothing decodes.
    const auto headerOnly = temp["header only.flac"];
    ASSERT_TRUE (headerOnly.replaceWithData (unpiped.getData(), 42));
    LoopUnderTest t;
    ASSERT_TRUE (t.load (headerOnly));
    EXPECT_FALSE (t.loop.hasAudio());
    EXPECT_TRUE (t.loop.getLastLoadProblem().contains ("it holds no audio")) << t.loop.getLastLoadProblem();
}

//==============================================================================
// A file of a terabyte that holds next to nothing (a download that never finished, a
// renamed disk image): the decoding libraries look through all of it for a stream's start
// or end. Closing must never wait for them, and what is no audio at all is refused at once.

namespace
{
/** A sparse file: the bytes given, then zeros up to `length`, taking no disk space. */
bool writeSparseFile (const juce::File& file, const juce::MemoryBlock& start, juce::int64 length)
{
    if (! (start.isEmpty() ? file.create().wasOk() : file.replaceWithData (start.getData(), start.getSize())))
        return false;

    return ::truncate (file.getFullPathName().toRawUTF8(), (off_t) length) == 0;
}

/** Bytes this process has read from files so far. */
juce::int64 bytesReadByThisProcess()
{
    const auto io = juce::File ("/proc/self/io").loadFileAsString();
    const auto line = io.fromFirstOccurrenceOf ("rchar:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.trim().getLargeIntValue();
}

/** Runs `what`, which must return: a guard that ends the test run when it has not after
    a generous bound, so that a hang fails instead of holding the run up. It measures no speed. */
void mustReturn (const char* what, const std::function<void()>& call)
{
    juce::WaitableEvent returned;
    std::thread guard ([&]
    {
        if (! returned.wait (120000))
        {
            std::fprintf (stderr, "%s did not return\n", what);
            std::_Exit (1);
        }
    });

    call();
    returned.signal();
    guard.join();
}

/** The start of a FLAC file: its marker and a stream description of a second of stereo
    audio, the last of its metadata; no frame follows. */
juce::MemoryBlock flacHeaderOnly()
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    out.writeByte ((char) 0x80);                        // the last metadata block, a stream description
    out.writeByte (0); out.writeByte (0); out.writeByte (34);
    out.writeShortBigEndian (4096);                     // smallest and largest block
    out.writeShortBigEndian (4096);
    out.writeRepeatedByte (0, 6);                       // frame sizes unknown
    // 20 bits of rate (44100), 3 of channels - 1, 5 of bits - 1, 36 of frames (44100).
    const juce::uint64 packed = ((juce::uint64) 44100 << 44) | ((juce::uint64) 1 << 41) | ((juce::uint64) 15 << 36) | 44100u;

    for (int shift = 56; shift >= 0; shift -= 8)
        out.writeByte ((char) ((packed >> shift) & 0xff));

    out.writeRepeatedByte (0, 16);                      // no checksum
    return out.getMemoryBlock();
}

struct HugeFileCase
{
    const char* name;
    std::function<juce::MemoryBlock()> start;
    bool refusedAtOnce;     // else the load reads on through the zeros until it is stopped
};

class HugeFile : public ::testing::TestWithParam<HugeFileCase> {};
}

TEST_P (HugeFile, NeverHoldsUpClosing)
{
    const auto& c = GetParam();
    constexpr juce::int64 terabyte = (juce::int64) 1 << 40;
    TempFolder temp;
    const auto file = temp[c.name];
    ASSERT_TRUE (writeSparseFile (file, c.start(), terabyte));

    auto t = std::make_unique<LoopUnderTest>();
    std::atomic<juce::int64> readBeforeTheLoad { -1 };
    t->loop.beforeBackgroundRead = [&] (const juce::File&) { readBeforeTheLoad = bytesReadByThisProcess(); };

    if (c.refusedAtOnce)
    {
        EXPECT_TRUE (t->load (file));
        EXPECT_EQ (t->listener.problems.size(), 1);
        EXPECT_FALSE (t->loop.hasAudio());
    }
    else
    {
        t->loop.loadSound (file, true, false);

        // Provably under way: the file's real bytes are a few kilobytes.
        ASSERT_TRUE (test::pumpUntil ([&] { return readBeforeTheLoad >= 0 && bytesReadByThisProcess() - readBeforeTheLoad > ((juce::int64) 32 << 20); }, 60000));
        EXPECT_TRUE (t->loop.isLoading());
    }

    // As the host closes the instrument: the sample goes, its load with it.
    mustReturn ("destroying a sample while it loads", [&t] { t.reset(); });
}

INSTANTIATE_TEST_SUITE_P (Files, HugeFile, ::testing::Values (
    HugeFileCase { "zeros.flac", [] { return juce::MemoryBlock(); }, true },
    HugeFileCase { "zeros.embrolx", [] { return juce::MemoryBlock(); }, true },
    HugeFileCase { "zeros.ogg", [] { return juce::MemoryBlock(); }, true },
    HugeFileCase { "zeros.mp3", [] { return juce::MemoryBlock(); }, true },
    HugeFileCase { "header-then-zeros.flac", flacHeaderOnly, false },
    HugeFileCase { "ogg-then-zeros.ogg", []
    {
        juce::OggVorbisAudioFormat ogg;
        return encodeAudio (ogg, makeTone (2, 44100, 44100.0), 44100.0, 16);
    }, false }),
    [] (const auto& info)
    {
        return juce::String (info.param.name).replaceCharacters ("-.", "__").toStdString();
    });
