/*
 * Checks how the base class for audio processing passes its different entry points on to the few
 * calls a derived class overrides, and how a rack lists such components. A framework buffer goes
 * to the stereo call according to its channel count, and a mono pointer goes sample by sample
 * through the single-sample call. The two small classes here each override one of these calls, so
 * the results show which way the data took.
 */
#include "corvane_lib/dsp/AudioComponent.h"
#include "corvane_lib/dsp/EffectRack.h"

#include <gtest/gtest.h>
#include <vector>

namespace corvane
{
namespace
{
/** Records each stereo call and marks what it processed. */
struct StereoProbe  : AudioComponent
{
    // Keeps the pointers themselves, so a test can tell processing in place from processing a
    // copy.
    struct Call { float* left; float* right; int numSamples; };
    std::vector<Call> calls;
    double rateSeen = 0.0;

    void process (float* left, float* right, int numSamples) override
    {
        calls.push_back ({ left, right, numSamples });

        for (int i = 0; i < numSamples; ++i)
        {
            // The two channels get different amounts, so swapped channels or a second pass would
            // show in the samples.
            left[i] += 1.0f;
            right[i] += 2.0f;
        }
    }
    using AudioComponent::process;

    void setSampleRate (double sr) override
    {
        rateSeen = sr;
        AudioComponent::setSampleRate (sr);
    }

    float* scratchBlock() const { return scratch.get(); }
};

// Overrides only the single-sample call. The using line keeps the inherited overloads visible,
// which the override would otherwise hide.
struct Doubler  : AudioComponent
{
    float process (float x) override    { return 2.0f * x; }
    using AudioComponent::process;
};
}

TEST (AudioComponent, BaseReturnsZeroAndLeavesBuffersAlone)
{
    AudioComponent base;
    EXPECT_EQ (base.process (0.7f), 0.0f);
    EXPECT_EQ (base.process(), 0.0f);

    float left[] = { 0.1f, 0.2f, 0.3f }, right[] = { -0.1f, -0.2f, -0.3f };
    base.process (left, right, 3);
    EXPECT_EQ (left[2], 0.3f);
    EXPECT_EQ (right[0], -0.1f);

    juce::AudioBuffer<float> mono (1, 4);
    mono.clear();
    mono.setSample (0, 3, 0.5f);
    base.process (mono);
    EXPECT_EQ (mono.getSample (0, 3), 0.5f);

    EXPECT_FALSE (base.enabled);
    EXPECT_TRUE (base.name.isEmpty());
    EXPECT_EQ (base.getSampleRate(), 44100.0);
    EXPECT_EQ (base.getBlockSize(), 0);
    EXPECT_EQ (base.getNumChannels(), 2);
}

// The fourth sample lies past the count and must keep its 4. A count of zero or below touches
// nothing.
TEST (AudioComponent, MonoPointerEntryGoesThroughTheSingleSampleCall)
{
    struct Case { int numSamples; std::vector<float> expected; };
    const Case cases[] = {
        { 3,  { 2.0f, 4.0f, 6.0f, 4.0f } },
        { 0,  { 1.0f, 2.0f, 3.0f, 4.0f } },
        { -2, { 1.0f, 2.0f, 3.0f, 4.0f } },
    };

    for (const auto& c : cases)
    {
        Doubler d;
        std::vector<float> data { 1.0f, 2.0f, 3.0f, 4.0f };
        d.process (data.data(), c.numSamples);
        EXPECT_EQ (data, c.expected) << "numSamples " << c.numSamples;
    }
}

// Two channels are passed on as they are. One channel is used as the left side, with the scratch
// block as the right, in pieces of at most 8192 samples: 10000 gives 8192 and 1808. Other channel
// counts make no call and leave the buffer alone.
TEST (AudioComponent, FrameworkBufferByChannelCount)
{
    struct Case { int channels; int numSamples; std::vector<int> callLengths; };
    const Case cases[] = {
        { 2, 512,   { 512 } },
        { 1, 512,   { 512 } },
        { 1, 10000, { 8192, 1808 } },   // longer than the scratch block: in pieces
        { 3, 512,   {} },
        { 0, 512,   {} },
    };

    for (const auto& c : cases)
    {
        StereoProbe probe;
        juce::AudioBuffer<float> buffer (c.channels, c.numSamples);
        buffer.clear();
        probe.process (buffer);

        ASSERT_EQ (probe.calls.size(), c.callLengths.size()) << c.channels << " channels";

        for (size_t i = 0; i < c.callLengths.size(); ++i)
            EXPECT_EQ (probe.calls[i].numSamples, c.callLengths[i]);

        if (c.channels == 2)
        {
            EXPECT_EQ (probe.calls[0].left, buffer.getWritePointer (0));
            EXPECT_EQ (probe.calls[0].right, buffer.getWritePointer (1));
            EXPECT_EQ (buffer.getSample (1, 7), 2.0f);
        }

        if (c.channels == 1)
        {
            EXPECT_EQ (probe.calls[0].left, buffer.getWritePointer (0));
            EXPECT_EQ (probe.calls[0].right, probe.scratchBlock());
            // The last sample lies in the second piece when there are two; exactly 1 means it was
            // processed once.
            EXPECT_EQ (buffer.getSample (0, c.numSamples - 1), 1.0f);
        }

        if (c.channels == 3)
            EXPECT_EQ (buffer.getSample (2, 0), 0.0f);
    }
}

// The rate has to pass through the virtual setter, so that a derived class can update what depends
// on it.
TEST (AudioComponent, PrepareRunsTheDerivedRateSetterAndStoresTheRest)
{
    StereoProbe probe;
    probe.prepare (48000.0, 512, 2);
    EXPECT_EQ (probe.rateSeen, 48000.0);
    EXPECT_EQ (probe.getSampleRate(), 48000.0);
    EXPECT_EQ (probe.getBlockSize(), 512);
    EXPECT_EQ (probe.getNumChannels(), 2);
}

// Slots come back in the order they were added, and an index outside the list, negative or too
// large, gives null. The slots are local objects, so the rack must not delete them.
TEST (EffectRack, AddEffectNamesAndKeepsTheCallOrder)
{
    EffectRack rack;
    EXPECT_EQ (rack.getNumComponents(), 0);
    EXPECT_EQ (rack.order, nullptr);

    AudioComponent slots[10];

    for (int i = 0; i < 10; ++i)
        rack.addEffect ("Slot" + juce::String (i + 1), &slots[i]);

    ASSERT_EQ (rack.getNumComponents(), 10);

    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (rack.getComponent (i), &slots[i]);
        EXPECT_EQ (slots[i].name, "Slot" + juce::String (i + 1));
    }

    EXPECT_EQ (rack.getComponent (10), nullptr);
    EXPECT_EQ (rack.getComponent (-1), nullptr);
}
}
