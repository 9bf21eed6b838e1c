// The loop's Start flag trimmed to any point, as a user drags it: the first slice sounds
// from its start on the real processor, whatever fraction of a frame the flag lands on,
// at either file rate and at every stretch ratio the copy is rendered at.
#include <gtest/gtest.h>
#include "BlockTestSupport.h"
#include "TestHelpers.h"

#include <cmath>

namespace
{
using namespace corvane::test;

struct StartCase
{
    double fileRate;
    double deviceRate;
    int speedIndex;     // "speed": 0 half time, 1 unchanged, 2 double time
    bool sync;          // "Sync BPM": the 100 BPM loop follows the 120 BPM project
};

std::ostream& operator<< (std::ostream& os, const StartCase& c)
{
    return os << c.fileRate << " Hz file at " << c.deviceRate << " Hz, speed " << c.speedIndex << (c.sync ? ", synced" : "");
}

/** Two seconds of a steady tone, named with its tempo as a user's loop would be. */
juce::File writeToneLoop (const juce::File& folder, double rate)
{
    return writeSteadyTone (folder.getChildFile ("Tone 100BPM.wav"), 2.0, rate);
}

class TrimmedLoopStart  : public ::testing::TestWithParam<StartCase> {};
}

TEST_P (TrimmedLoopStart, TheFirstSliceSoundsFromTheFlagAtEveryFractionOfAFrame)
{
    const auto c = GetParam();
    BlockFixture f;
    f.prepare (c.deviceRate);
    auto& p = *f.processor;
    auto& loop = p.getLoop();

    p.state.getParameter (FOLLOWBPM).setRangedValue (c.sync ? 1.0f : 0.0f, true);
    p.state.getParameter (PLAYBACKSPEED).setRangedValue ((float) c.speedIndex, true);

    // The voices read the stretched copy once it is there: wait for it, however long a
    // busy machine takes to render it.
    const auto copyIsPlayed = [&p]
    {
        auto& synth = p.getSliceSynth();

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* v = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)); v == nullptr || v->useRealtimeStretch.load())
                return false;

        return true;
    };

    loop.loadSound (writeToneLoop (f.maker.folder, c.fileRate), true, false);
    ASSERT_TRUE (pumpUntil ([&] { return loop.hasAudio() && ! loop.isLoading() && ! p.isSuspended()
                                         && ! p.getOfflineStretch().isRendering() && copyIsPlayed(); }, 120000)) << c;
    ASSERT_NEAR (loop.loopBpm.load(), 100.0, 1.0e-9);

    // Four even slices; the flag then goes to many places between two frames.
    const auto rate = loop.sampleRate.load();
    const auto blockFrames = (int) (0.25 * c.deviceRate);
    int silentStarts = 0;

    for (int step = 0; step < 24; ++step)
    {
        const auto fraction = (step + 0.5) / 24.0;
        const auto startSeconds = (4410.0 + 37.0 * step + fraction) / rate;
        juce::Array<double, juce::CriticalSection> points;
        points.add (startSeconds);

        for (int i = 1; i <= 4; ++i)
            points.add (0.5 * i);

        loop.replaceSlicePoints (points, false);

        const auto out = f.render (blockFrames, 512, [&] (juce::MidiBuffer& midi, int start)
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, loop.startNote, (juce::uint8) 127), 0);
        });
        f.render (1024, 512, [&] (juce::MidiBuffer& midi, int start)
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        });

        // The note is heard within a few milliseconds and holds on into the first slice
        // (its shortest, at double time and synced, lasts about 150 ms).
        const auto soon = (int) (0.01 * c.deviceRate);
        const auto early = out.getMagnitude (0, 0, soon);
        const auto held = out.getMagnitude (0, 2 * soon, 8 * soon);

        if (early < 0.01f || held < 0.1f)
            ++silentStarts;

        EXPECT_GT (early, 0.01f) << c << ": flag at frame " << startSeconds * rate;
        EXPECT_GT (held, 0.1f) << c << ": flag at frame " << startSeconds * rate;
    }

    EXPECT_EQ (silentStarts, 0) << c;
}

INSTANTIATE_TEST_SUITE_P (RatesAndRatios, TrimmedLoopStart, ::testing::Values (
    StartCase { 44100.0, 48000.0, 1, false },
    StartCase { 48000.0, 48000.0, 1, false },
    StartCase { 44100.0, 44100.0, 1, true },
    StartCase { 48000.0, 44100.0, 1, true },
    StartCase { 44100.0, 48000.0, 0, false },
    StartCase { 48000.0, 48000.0, 2, true }));
