#include "LoopFixture.h"
#include "StretchTestSignals.h"
#include "sample/OfflineZTXStretch.h"

#include <thread>

using namespace corvane::test;

namespace
{
/** Records the order and threads of the stretcher's calls. */
struct StretchEvents  : OfflineZTXStretch::Listener
{
    juce::CriticalSection lock;
    juce::StringArray events;
    std::atomic<int> completedOnWorker { 0 }, completedOnMessageThread { 0 };
    std::atomic<bool> copyPresentAtCompletion { false };

    void stretchStarted (corvane::Sample*, OfflineZTXStretch*) override       { add ("started"); }
    void stretchAbandoned (corvane::Sample*, OfflineZTXStretch*) override     { add ("abandoned"); }

    void stretchCompleted (corvane::Sample* s, OfflineZTXStretch*) override
    {
        add ("completed");
        copyPresentAtCompletion = s->stretchedAudio.hasAudio();

        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++completedOnWorker;
    }

    void stretchCompletedUIThread (corvane::Sample*, OfflineZTXStretch*) override
    {
        add ("completedUI");

        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++completedOnMessageThread;
    }

    void add (const char* e)
    {
        const juce::ScopedLock sl (lock);
        events.add (e);
    }

    juce::String history()
    {
        const juce::ScopedLock sl (lock);
        return events.joinIntoString (" ");
    }
};

struct Stretch  : ::testing::Test
{
    corvane::Sample loop { true };
    OfflineZTXStretch stretcher { loop };
    StretchEvents events;

    void SetUp() override      { stretcher.addListener (&events); }
    void TearDown() override   { stretcher.removeListener (&events); }

    void load (juce::AudioBuffer<float> audio, double rate)
    {
        stretcher.beforeSampleLoad (&loop);
        giveAudio (loop, std::move (audio), rate);
        stretcher.sampleFinishedLoading (&loop);
    }

    bool waitForCopy()
    {
        return pumpUntil ([this] { return ! stretcher.isRendering() && events.completedOnMessageThread > 0; }, 20000);
    }
};

struct RenderCase
{
    double loopBpm, projectBpm, speed, pitch;
    bool preserve;
    int quality;
    double expectedRatio;
};

class StretchRenders : public Stretch, public ::testing::WithParamInterface<RenderCase> {};
}

TEST_P (StretchRenders, CopyHasTheRatiosLengthAndPitch)
{
    const auto c = GetParam();
    constexpr double rate = 44100.0;
    const int frames = 22050;

    loop.followProjectTempo = true;
    loop.projectBpm = c.projectBpm;
    loop.speedFactor = c.speed;
    loop.pitchSemitones = c.pitch;
    loop.preserveFormants = c.preserve;
    loop.formantSemitones = 0.0;
    stretcher.setQuality (c.quality);

    load (makeSine (440.0, rate, frames), rate);
    loop.loopBpm = c.loopBpm;
    stretcher.startStretch();
    ASSERT_TRUE (waitForCopy());

    EXPECT_DOUBLE_EQ (loop.timeRatio, c.expectedRatio);
    const auto copy = loop.stretchedAudio.get();
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (copy->getNumSamples(), (int) std::floor (frames * c.expectedRatio) + 1);
    EXPECT_EQ (stretcher.getProgress(), 1.0f);

    const int margin = copy->getNumSamples() / 5;
    const auto f = measureFrequency (copy->getReadPointer (0), margin, copy->getNumSamples() - margin, rate);
    EXPECT_NEAR (centsBetween (f, 440.0 * std::pow (2.0, c.pitch / 12.0)), 0.0, 5.0);
}

INSTANTIATE_TEST_SUITE_P (Settings, StretchRenders, ::testing::Values (
    RenderCase { 120.0, 60.0,  1.0, 0.0,  true,  ztxQualityGood,   2.0 },
    RenderCase { 120.0, 120.0, 2.0, 0.0,  false, ztxQualityBest,   2.0 },
    RenderCase { 120.0, 120.0, 1.0, 12.0, true,  ztxQualityBetter, 1.0 },
    RenderCase { 120.0, 120.0, 1.0, 12.0, false, ztxQualityBest,   1.0 },
    RenderCase { 90.0,  180.0, 0.5, -7.0, true,  ztxQualityGood,   0.25 }));

TEST_F (Stretch, StartedComesFirstAndCompletionArrivesOnBothThreads)
{
    load (makeSine (220.0, 44100.0, 44100), 44100.0);
    ASSERT_TRUE (waitForCopy());

    EXPECT_EQ (events.history(), "started completed completedUI");
    EXPECT_EQ (events.completedOnWorker.load(), 1);
    EXPECT_EQ (events.completedOnMessageThread.load(), 1);
    EXPECT_TRUE (events.copyPresentAtCompletion.load());

    // A listener added twice still hears each call once (a render at another pitch: one
    // with the copy's own settings makes nothing).
    stretcher.addListener (&events);
    loop.pitchSemitones = 3.0;
    stretcher.startStretch();
    ASSERT_TRUE (pumpUntil ([this] { return events.completedOnMessageThread == 2; }));
    EXPECT_EQ (events.history(), "started completed completedUI started completed completedUI");
}

TEST_F (Stretch, ServesTheLoopFromItsFirstFrame)
{
    juce::AudioBuffer<float> audio (2, 44100);
    juce::Random random (7);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, random.nextFloat() - 0.5f);

    audio.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());
    load (audio, 44100.0);
    ASSERT_TRUE (waitForCopy());

    // At ratio 1 the copy lines up with the loop frame for frame: the best-matching lag is 0.
    const auto copy = loop.stretchedAudio.get();
    ASSERT_NE (copy, nullptr);
    int bestLag = 99;
    double best = -1.0;

    for (int lag = -3; lag <= 3; ++lag)
    {
        double sum = 0.0;

        for (int i = 5000; i < 40000; ++i)
            sum += (double) audio.getSample (0, i) * copy->getSample (0, i + lag);

        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }

    EXPECT_EQ (bestLag, 0);
}

TEST_F (Stretch, ACopyOfAnOlderLoopIsNeverPublished)
{
    stretcher.setQuality (ztxQualityBest);
    load (makeSine (220.0, 44100.0, 44100 * 20), 44100.0);
    ASSERT_TRUE (stretcher.isRendering());

    // A new loop starts loading while the render runs, and arrives.
    stretcher.beforeSampleLoad (&loop);
    giveAudio (loop, makeSine (330.0, 44100.0, 44100), 44100.0);
    ASSERT_TRUE (pumpUntil ([this] { return ! stretcher.isRendering(); }));
    pumpMessages (30);
    EXPECT_FALSE (loop.stretchedAudio.hasAudio());
    EXPECT_EQ (events.completedOnWorker.load(), 0);

    stretcher.sampleFinishedLoading (&loop);
    ASSERT_TRUE (waitForCopy());
    EXPECT_EQ (loop.stretchedAudio.get()->getNumSamples(), 44101);
}

// Another stretch mode or quality remakes the very music the copy holds: the voices go on
// reading the copy (no live stretching) until the new one replaces it. Anything that
// changes the music, or a new loop, withdraws it from the voices as before.
TEST_F (Stretch, ARenderOfTheSameMusicLeavesTheCopyToTheVoices)
{
    struct Kept  : OfflineZTXStretch::Listener
    {
        void stretchStarted (corvane::Sample* s, OfflineZTXStretch* o) override
        {
            kept.push_back (o->keepsCopy());
            copyThere.push_back (s->stretchedAudio.hasAudio());
        }

        std::vector<bool> kept, copyThere;
    } starts;

    stretcher.addListener (&starts);
    load (makeSine (220.0, 44100.0, 44100), 44100.0);
    ASSERT_TRUE (waitForCopy());

    const auto renderAgain = [this] (std::function<void()> change)
    {
        const int before = events.completedOnMessageThread;
        change();
        stretcher.startStretch();
        return pumpUntil ([&] { return ! stretcher.isRendering() && events.completedOnMessageThread > before; }, 20000);
    };

    ASSERT_TRUE (renderAgain ([this] { stretcher.setStretchMode (ztxModeDrums); }));
    ASSERT_TRUE (renderAgain ([this] { stretcher.setQuality (ztxQualityBetter); }));
    ASSERT_TRUE (renderAgain ([this] { loop.pitchSemitones = 3.0; }));
    ASSERT_TRUE (renderAgain ([this] { loop.speedFactor = 0.5; }));
    ASSERT_TRUE (renderAgain ([this] { loop.preserveFormants = ! loop.preserveFormants; }));
    ASSERT_TRUE (renderAgain ([this] { stretcher.setStretchMode (ztxModeMelodic); }));
    stretcher.beforeSampleLoad (&loop);
    giveAudio (loop, makeSine (220.0, 44100.0, 44100), 44100.0);
    ASSERT_TRUE (renderAgain ([this] { stretcher.sampleFinishedLoading (&loop); }));
    stretcher.removeListener (&starts);

    EXPECT_EQ (starts.kept, (std::vector<bool> { false, true, true, false, false, false, true, false, false }));
    EXPECT_EQ (starts.copyThere[1], true);
    EXPECT_EQ (starts.copyThere[2], true);
}

// A long loop takes a while to render: its first second, then two, four and so on reach
// the voices as they are made, the very frames the whole copy then holds, and go once it
// is complete or a new render starts.
TEST_F (Stretch, TheFirstSecondsOfTheCopyComeFirst)
{
    load (makeSine (220.0, 44100.0, 44100 * 20), 44100.0);

    ASSERT_TRUE (pumpUntil ([this] { return stretcher.getHead().audio != nullptr; }, 60000));
    const auto head = stretcher.getHead();
    EXPECT_GE (head.audio->getNumSamples(), 44100);
    EXPECT_LT (head.audio->getNumSamples(), 44100 * 20);
    EXPECT_EQ (head.timeRatio, loop.timeRatio.load());
    EXPECT_FALSE (loop.stretchedAudio.hasAudio());

    ASSERT_TRUE (waitForCopy());
    EXPECT_EQ (stretcher.getHead().audio, nullptr);
    const auto copy = loop.stretchedAudio.get();

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < head.audio->getNumSamples(); ++i)
            ASSERT_EQ (head.audio->getSample (c, i), copy->getSample (c, i)) << "frame " << i;

    stretcher.setStretchMode (ztxModeDrums);
    stretcher.startStretch();
    ASSERT_TRUE (pumpUntil ([this] { return stretcher.getHead().audio != nullptr; }, 60000));
    loop.pitchSemitones = 2.0;
    stretcher.startStretch();
    EXPECT_EQ (stretcher.getHead().audio, nullptr) << "a new render withdraws the old one's head";
}

// A note that started on the first seconds of a render holds them for as long as it sounds:
// a render replaced by a new one, or stopped as the loop is emptied or another loop comes
// in, never takes those frames from under it, and they are what that render made.
TEST_F (Stretch, TheFirstSecondsANoteHoldsOutliveTheirRender)
{
    struct Ending { const char* what; std::function<void (Stretch&)> end; };
    const Ending endings[] = {
        { "replaced by a new render", [] (Stretch& t) { t.loop.pitchSemitones = 3.0; t.stretcher.startStretch(); } },
        { "the loop emptied",         [] (Stretch& t) { t.loop.clear(); } },
        { "another loop coming in",   [] (Stretch& t) { t.stretcher.beforeSampleLoad (&t.loop); } },
    };

    for (const auto& ending : endings)
    {
        SCOPED_TRACE (ending.what);
        loop.pitchSemitones = 0.0;
        const auto input = makeSine (220.0, 44100.0, 44100 * 20);
        load (input, 44100.0);

        ASSERT_TRUE (pumpUntil ([this] { return stretcher.getHead().audio != nullptr; }, 60000));
        const auto held = stretcher.getHead();
        const auto frames = held.audio->getNumSamples();

        // The same render made apart, up to the frames the note holds.
        ZTXStretcher::Settings settings;
        settings.mode = stretcher.getStretchMode();
        settings.quality = stretcher.getQuality();
        settings.timeRatio = held.timeRatio;
        settings.formantFactor = std::pow (2.0, loop.formantSemitones / 12.0);
        settings.preserveFormants = loop.preserveFormants ? 1.0 : 0.0;
        ZTXStretcher apart (input, 44100.0, settings, nullptr);
        ZTXStretcher::Copy reference;
        apart.render ([&reference] { return reference != nullptr; },
                      [&reference, frames] (const ZTXStretcher::Copy& copy, int written) { if (written >= frames) reference = copy; });
        ASSERT_NE (reference, nullptr);

        ASSERT_TRUE (stretcher.isRendering()) << "the render still runs when it ends";
        ending.end (*this);
        EXPECT_EQ (stretcher.getHead().audio, nullptr);
        ASSERT_TRUE (pumpUntil ([this] { return ! stretcher.isRendering(); }, 60000));

        // Memory freed meanwhile would be handed out again and written.
        for (int i = 0; i < 8; ++i)
        {
            juce::AudioBuffer<float> other (2, frames);

            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (other.getWritePointer (c), 0.75f, frames);
        }

        pumpMessages (300);
        ASSERT_EQ (held.audio->getNumSamples(), frames);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (held.audio->getSample (c, i), reference->getSample (c, i)) << "channel " << c << ", frame " << i;
    }
}

TEST_F (Stretch, RequestsFromOtherThreadsStartOnTheMessageThread)
{
    stretcher.startStretch();
    pumpMessages (50);
    EXPECT_FALSE (stretcher.isRendering()) << "no render before the loop has loaded";

    stretcher.beforeSampleLoad (&loop);
    giveAudio (loop, makeSine (220.0, 44100.0, 22050), 44100.0);
    stretcher.sampleFinishedLoading (&loop);
    ASSERT_TRUE (waitForCopy());

    std::thread other ([this] { loop.pitchSemitones = 2.0; stretcher.startStretch(); });
    other.join();
    EXPECT_EQ (events.history(), "started completed completedUI") << "nothing ran on the calling thread";
    ASSERT_TRUE (pumpUntil ([this] { return events.completedOnMessageThread == 2; }));
    EXPECT_EQ (events.history(), "started completed completedUI started completed completedUI");
}

// "Init" empties the loop while a long render of it runs (a slow stretch): the render
// stops and the views hear at once that no copy comes, rather than waiting on it; an
// empty loop emptied again says nothing more.
TEST_F (Stretch, EmptyingTheLoopWhileItRendersEndsTheRenderAndSaysSo)
{
    loop.speedFactor = 0.5;
    load (makeSine (220.0, 44100.0, 44100 * 30), 44100.0);
    ASSERT_EQ (events.history(), "started");
    ASSERT_TRUE (stretcher.isRendering());

    loop.clear();
    EXPECT_EQ (events.history(), "started abandoned");
    EXPECT_TRUE (pumpUntil ([this] { return ! stretcher.isRendering(); }, 20000)) << "the render stops";

    loop.clear();
    pumpMessages (100);
    EXPECT_EQ (events.history(), "started abandoned");
    EXPECT_EQ (events.completedOnMessageThread, 0);
    EXPECT_FALSE (loop.stretchedAudio.hasAudio());
}

// The copy is not cleared before the engine writes it (a long loop's would keep a render
// that must stop busy for seconds): what the engine leaves unwritten at its end must still
// read as silence, not as whatever the memory held before.
TEST (StretchCopy, WhatTheEngineLeavesUnwrittenReadsAsSilence)
{
    const auto input = makeSine (440.0, 44100.0, 3000);

    for (const auto ratio : { 0.5, 1.0, 1.5, 2.0 })
    {
        ZTXStretcher::Settings settings;
        settings.timeRatio = ratio;
        ZTXStretcher stretcher (input, 44100.0, settings, nullptr);
        const auto length = (int) std::floor (3000 * ratio) + 1;

        // Memory of the copy's size, left full of noise for the copy to be given.
        {
            juce::AudioBuffer<float> dirty (2, length);

            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (dirty.getWritePointer (ch), 0.75f, length);
        }

        int written = 0;
        const auto copy = stretcher.render ({}, [&written] (const ZTXStretcher::Copy&, int frames) { written = frames; });
        ASSERT_NE (copy, nullptr) << ratio;
        ASSERT_EQ (copy->getNumSamples(), length) << ratio;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = written; i < length; ++i)
                ASSERT_EQ (copy->getSample (ch, i), 0.0f) << ratio << ", channel " << ch << ", frame " << i;
    }
}
