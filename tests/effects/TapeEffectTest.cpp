#include "effects/SampleNoiseSource.h"
#include "effects/TapeEffect.h"
#include "SignalHelpers.h"

#include <gtest/gtest.h>
#include <tuple>

namespace corvane
{
namespace
{
using Buffer = juce::AudioBuffer<float>;

/** A noise recording whose samples are 1000 + their index on the left and the negative on
    the right, so that the output tells which sample was read. */
std::shared_ptr<Buffer> makeRecording (int length, float offset = 1000.0f)
{
    auto b = std::make_shared<Buffer> (2, length);

    for (int i = 0; i < length; ++i)
    {
        b->setSample (0, i, offset + (float) i);
        b->setSample (1, i, -(offset + (float) i));
    }

    return b;
}

struct FixedNoise  : TapeEffect::NoiseSource
{
    TapeEffect::NoiseBuffer getNoiseAudio() const noexcept override     { return recording; }
    TapeEffect::NoiseBuffer recording;
};

/** A tape effect at 48 kHz with wow and flutter off and the noise at 0 dB. */
struct TapeEffectNoise  : testing::Test
{
    void SetUp() override
    {
        tape.setWowDepth (0.0f);
        tape.setFlutterDepth (0.0f);
        tape.setNoiseGain (0.0f);
        tape.setSampleRate (rate);
        tape.setNoiseSource (&noise);
    }

    /** What the noise layer added: the output minus the dry input delayed by 4 ms. */
    static float added (const test::StereoSignal& out, float dry, int i)
    {
        return out.left[(size_t) i] - (i >= 192 ? dry : 0.0f);
    }

    static constexpr double rate = 48000.0;
    TapeEffect tape;
    FixedNoise noise;
};

TEST (TapeEffect, DepthsAtZeroAreAPureDelayOfFourMilliseconds)
{
    struct Case { double rate; int whole; float atWhole, atNext; };

    // 4 ms is 192 samples at 48 kHz and 176.4 at 44.1 kHz (shared by two neighbours).
    for (const auto c : { Case { 48000.0, 192, 1.0f, 0.0f }, Case { 44100.0, 176, 0.6f, 0.4f },
                          Case { 96000.0, 384, 1.0f, 0.0f } })
    {
        TapeEffect tape;
        tape.setWowDepth (0.0f);
        tape.setFlutterDepth (0.0f);
        tape.setSampleRate (c.rate);

        test::StereoSignal s (1024);
        s.left[10] = 1.0f;
        s.right[10] = -0.5f;
        s.processIn (tape, 100);

        SCOPED_TRACE (c.rate);
        EXPECT_NEAR (s.left[(size_t) (10 + c.whole)], c.atWhole, 1.0e-5f);
        EXPECT_NEAR (s.left[(size_t) (10 + c.whole + 1)], c.atNext, 1.0e-5f);
        EXPECT_NEAR (s.right[(size_t) (10 + c.whole)], -0.5f * c.atWhole, 1.0e-5f);

        float total = 0.0f;

        for (auto v : s.left)
            total += std::abs (v);

        EXPECT_NEAR (total, 1.0f, 1.0e-5f);    // nothing else sounds
    }
}

TEST (TapeEffect, FlutterSwingsTheGain)
{
    struct Case { float depth, lowest, highest; };

    for (const auto c : { Case { 1.0f, 0.25f, 1.75f }, Case { 0.5f, 0.625f, 1.375f }, Case { 0.0f, 1.0f, 1.0f } })
    {
        TapeEffect tape;
        tape.setWowDepth (0.0f);
        tape.setFlutterDepth (c.depth);
        tape.setFlutterRate (8.0f);
        tape.setSampleRate (48000.0);

        test::StereoSignal s (48000, 0.5f);
        s.processIn (tape);

        const auto [lo, hi] = std::minmax_element (s.left.begin() + 1000, s.left.end());
        SCOPED_TRACE (c.depth);
        EXPECT_NEAR (*lo / 0.5f, c.lowest, 2.0e-3f);
        EXPECT_NEAR (*hi / 0.5f, c.highest, 2.0e-3f);
    }
}

TEST (TapeEffect, WowSwingsTheDelayByItsDepth)
{
    TapeEffect tape;
    tape.setWowDepth (1.0f);     // 4 ms of swing on top of 4 ms
    tape.setWowRate (2.0f);
    tape.setFlutterDepth (0.0f);
    tape.setSampleRate (48000.0);

    // A ramp input reads back as its own index: the delay is the input minus the output.
    test::StereoSignal s (48000);

    for (int i = 0; i < s.size(); ++i)
        s.left[(size_t) i] = (float) i;

    const auto input = s.left;
    s.processIn (tape);

    float shortest = 1.0e9f, longest = 0.0f;

    for (int i = 1000; i < s.size(); ++i)
    {
        const auto delay = input[(size_t) i] - s.left[(size_t) i];
        shortest = std::min (shortest, delay);
        longest = std::max (longest, delay);
    }

    EXPECT_NEAR (shortest, 192.0f, 1.0f);
    EXPECT_NEAR (longest, 384.0f, 1.0f);
}

/** Samples run four at a time where the lines allow it, one at a time elsewhere; one
    sample per block runs them all one at a time, and must give the same bits, the same
    follower level and the same gate. At 800 Hz the base delay is 3.2 samples and the line
    wraps every few blocks. */
TEST (TapeEffect, OutputAndGateDoNotDependOnTheBlockSize)
{
    for (const auto rate : { 48000.0, 800.0 })
    {
        auto render = [rate] (int blockSize)
        {
            TapeEffect tape;
            tape.setWowDepth (1.0f);
            tape.setWowRate (3.0f);
            tape.setFlutterDepth (0.7f);
            tape.setFlutterRate (7.0f);
            tape.setSampleRate (rate);

            // Noise, then silence long enough for the gate to close, then noise again.
            test::StereoSignal s (3000);
            juce::Random random (5);

            for (int i = 0; i < s.size(); ++i)
            {
                const auto on = i < 700 || i >= 2400;
                s.left[(size_t) i] = on ? random.nextFloat() - 0.5f : 0.0f;
                s.right[(size_t) i] = on ? random.nextFloat() * 0.3f : 0.0f;
            }

            s.processIn (tape, blockSize);
            return std::tuple { s.left, s.right, tape.inputFollower.value, tape.gateOpen };
        };

        const auto reference = render (1);

        for (const auto blockSize : { 3, 128, 129, 512, 3000 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << blockSize);
            EXPECT_TRUE (render (blockSize) == reference);
        }
    }
}

TEST_F (TapeEffectNoise, SilenceKeepsTheNoiseGateClosed)
{
    noise.recording = makeRecording (1000);
    test::StereoSignal s (48000);
    s.processIn (tape);

    EXPECT_FALSE (tape.gateOpen);

    for (auto v : s.left)
        ASSERT_EQ (v, 0.0f);
}

TEST_F (TapeEffectNoise, NoiseFadesInWithTheInputAndOutAfterIt)
{
    // A constant noise of 1, so the output shows the envelope.
    auto ones = std::make_shared<Buffer> (2, 4800);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (ones->getWritePointer (ch), 1.0f, 4800);

    noise.recording = ones;

    // Signal for one second: the gate opens at once and the noise rises over 0.5 s.
    test::StereoSignal on (48000, 0.01f);
    on.processIn (tape);
    EXPECT_TRUE (tape.gateOpen);
    EXPECT_LT (added (on, 0.01f, 100), 0.01f);
    EXPECT_GT (added (on, 0.01f, 12000), 0.3f);
    EXPECT_NEAR (added (on, 0.01f, 47999), 1.0f, 1.0e-4f);

    // Silence: the follower falls for a while, then the gate closes and the noise fades over 5 s.
    test::StereoSignal off (48000 * 8);
    off.processIn (tape);
    EXPECT_FALSE (tape.gateOpen);
    EXPECT_EQ (tape.noiseEnvelope.state, ADSR::idle);

    int closedAt = -1;

    for (int i = 0; i < off.size(); ++i)
        if (off.left[(size_t) i] < 0.999f) { closedAt = i; break; }

    ASSERT_GT (closedAt, 0);
    EXPECT_GT (off.left[(size_t) closedAt + 48000], 0.05f);       // still sounding a second later
    EXPECT_EQ (off.left.back(), 0.0f);

    // Signal again: the envelope restarts from 0.
    test::StereoSignal again (4800, 0.01f);
    again.processIn (tape);
    EXPECT_LT (again.left[1], 0.001f);
    EXPECT_GT (again.left[4799], again.left[1]);
}

TEST_F (TapeEffectNoise, ARecordingShorterThanABlockWraps)
{
    noise.recording = makeRecording (100);
    tape.noiseEnvelope.gateOn();
    tape.noiseEnvelope.level = 1.0f;
    tape.noiseEnvelope.state = ADSR::sustain;
    tape.gateOpen = true;

    test::StereoSignal s (512, 0.0f);
    s.left[0] = s.right[0] = 1.0f;   // keeps the gate open
    tape.process (s.left.data(), s.right.data(), 512);

    for (int i = 0; i < 512; ++i)
    {
        ASSERT_NEAR (s.left[(size_t) i] - (i == 192 ? 1.0f : 0.0f), 1000.0f + (float) (i % 100), 1.0e-3f) << i;
        ASSERT_NEAR (s.right[(size_t) i] + (i == 192 ? -1.0f : 0.0f), -1000.0f - (float) (i % 100), 1.0e-3f) << i;
    }
}

/** Hands out its recording and swaps in a shorter one right after, as if the loader
    replaced it while the audio thread was inside the block. A freed recording is
    overwritten with a marker instead of being released, so reading one shows. */
struct SwappingNoise  : TapeEffect::NoiseSource
{
    SwappingNoise()
    {
        current = share (makeRecording (1000));
    }

    ~SwappingNoise() override
    {
        // The current recording's deleter records it in `freed`, which must still exist.
        current.reset();

        for (auto* b : freed)
            delete b;
    }

    TapeEffect::NoiseBuffer share (std::shared_ptr<Buffer> source)
    {
        auto* raw = new Buffer (*source);
        return TapeEffect::NoiseBuffer (raw, [this] (const Buffer* b)
        {
            auto* writable = const_cast<Buffer*> (b);

            for (int ch = 0; ch < writable->getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (writable->getWritePointer (ch), -7777.0f, writable->getNumSamples());
            freed.push_back (writable);
        });
    }

    TapeEffect::NoiseBuffer getNoiseAudio() const noexcept override
    {
        auto handedOut = current;

        if (swapOnNextRead)
        {
            auto* self = const_cast<SwappingNoise*> (this);
            self->swapOnNextRead = false;
            self->current = self->share (makeRecording (50, 5000.0f));
        }

        return handedOut;
    }

    TapeEffect::NoiseBuffer current;
    bool swapOnNextRead = false;
    std::vector<Buffer*> freed;
};

TEST_F (TapeEffectNoise, ARecordingReplacedDuringABlockIsNotFreedUnderIt)
{
    SwappingNoise swapping;
    tape.setNoiseSource (&swapping);
    tape.noiseEnvelope.state = ADSR::sustain;
    tape.noiseEnvelope.level = 1.0f;
    tape.gateOpen = true;

    test::StereoSignal first (600, 1.0f);
    first.processIn (tape, 600);

    swapping.swapOnNextRead = true;
    test::StereoSignal second (300, 1.0f);
    tape.process (second.left.data(), second.right.data(), 300);

    // The block that saw the swap played the old recording to its end, from where it was...
    for (int i = 0; i < 300; ++i)
        ASSERT_NEAR (second.left[(size_t) i] - 1.0f, 1600.0f + (float) i, 1.0e-2f) << i;

    // ...and only let go of it afterwards.
    EXPECT_EQ (swapping.freed.size(), 1u);

    // The next block reads the shorter recording from its start instead of past its end.
    test::StereoSignal third (100, 1.0f);
    tape.process (third.left.data(), third.right.data(), 100);
    EXPECT_NEAR (third.left[0] - 1.0f, 5000.0f, 1.0e-2f);
    EXPECT_NEAR (third.left[60] - 1.0f, 5010.0f, 1.0e-2f);
}

/** The parts of a sample that SampleNoiseSource uses. */
struct FakeSample
{
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void beforeSampleLoad (FakeSample*) {}
        virtual void sampleFinishedLoading (FakeSample*) = 0;
    };

    struct Audio
    {
        TapeEffect::NoiseBuffer get() const noexcept    { return buffer; }
        TapeEffect::NoiseBuffer buffer;
    };

    void addListener (Listener* l)      { listeners.addIfNotAlreadyThere (l); }
    void removeListener (Listener* l)   { listeners.removeFirstMatchingValue (l); }

    void load (std::shared_ptr<Buffer> newAudio)
    {
        for (auto* l : listeners)  l->beforeSampleLoad (this);
        unstretchedAudio.buffer = std::move (newAudio);
        for (auto* l : listeners)  l->sampleFinishedLoading (this);
    }

    Audio unstretchedAudio;
    juce::Array<Listener*> listeners;
};

TEST_F (TapeEffectNoise, ASampleLoadRestartsTheNoiseAndFadesItOut)
{
    FakeSample sample;
    auto connection = std::make_unique<SampleNoiseSource<FakeSample>> (sample, tape);
    EXPECT_EQ (sample.listeners.size(), 1);

    sample.load (makeRecording (1000));
    tape.process (nullptr, nullptr, 0);     // the block that takes the load's requests
    tape.noiseEnvelope.state = ADSR::sustain;
    tape.noiseEnvelope.level = 1.0f;
    tape.gateOpen = true;

    test::StereoSignal s (300, 1.0f);
    s.processIn (tape, 300);
    EXPECT_NEAR (s.left[299] - 1.0f, 1299.0f, 1.0e-2f);

    // A new load: the next block starts the new recording at 0 and its layer is released.
    sample.load (makeRecording (1000, 3000.0f));
    EXPECT_EQ (tape.noisePosition, 300);        // only the audio thread moves it
    test::StereoSignal t (10, 1.0f);
    tape.process (t.left.data(), t.right.data(), 10);
    EXPECT_EQ (tape.noiseEnvelope.state, ADSR::release);
    EXPECT_NEAR ((t.left[0] - 1.0f) / 3000.0f, 1.0f, 1.0e-3f);

    // Disconnected: no noise any more.
    connection.reset();
    EXPECT_EQ (sample.listeners.size(), 0);
    test::StereoSignal u (10, 1.0f);
    tape.process (u.left.data(), u.right.data(), 10);
    EXPECT_EQ (u.left[5], 1.0f);
}

TEST (TapeEffect, NoiseSampleNamesStayInsideTheirFolder)
{
    juce::TemporaryFile temp;
    const auto content = temp.getFile();
    const auto folder = content.getChildFile (TapeEffect::noiseFolderName);
    ASSERT_TRUE (folder.getChildFile ("Hiss.wav").create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("Old Reel 2.wav").create().wasOk());
    ASSERT_TRUE (juce::File (folder.getFullPathName() + "/~Worn.wav").create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("sub").getChildFile ("Deep.wav").create().wasOk());
    ASSERT_TRUE (content.getChildFile ("Outside.wav").create().wasOk());

    struct Case { const char* name; const char* expected; };
    const Case cases[] = {
        { "Hiss",           "Hiss.wav" },
        { "Old Reel 2",     "Old Reel 2.wav" },
        { "~Worn",          "/~Worn.wav" },     // a plain name on the disk, not a home folder
        { "Missing",        nullptr },
        { "---",            nullptr },
        { "",               nullptr },
        { "../Outside",     nullptr },
        { "..",             nullptr },
        { "sub/Deep",       nullptr },
        { "sub\\Deep",      nullptr },
        { "Hiss/../Hiss",   nullptr },
        { "/tmp/Hiss",      nullptr },
        { "~/Hiss",         nullptr },
    };

    for (const auto& c : cases)
    {
        const auto file = TapeEffect::findNoiseSampleFile (content, c.name);
        SCOPED_TRACE (c.name);

        if (c.expected == nullptr)
            EXPECT_EQ (file, juce::File());
        else
            EXPECT_EQ (file.getFullPathName(), folder.getFullPathName() + (c.expected[0] == '/' ? "" : "/") + c.expected);
    }

    EXPECT_EQ (TapeEffect::findNoiseSampleFile (juce::File(), "Hiss"), juce::File());
    content.deleteRecursively();
}
}
}
