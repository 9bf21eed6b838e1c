#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "engine/DrumSequencePlayer.h"

#include <functional>

namespace
{
/** A drum pattern whose ten lane samples are given audio directly. */
class DrumPattern  : public ::testing::Test
{
protected:
    DrumPattern()
    {
        for (int j = 0; j < DrumSequencePlayer::numLanes; ++j)
        {
            samples.push_back (std::make_unique<corvane::Sample> (false));
            drums.getLane (j).setSample (samples.back().get());
            drums.getLane (j).reverbBus = &reverb;
            drums.getLane (j).sideChainBus = &key;
        }

        drums.setOutputGain (1.0f);
        drums.setSampleRate (44100.0);
        drums.lengthInBeats = 4.0;
        bus.clear();
    }

    /** Lane j plays `frames` frames: an impulse of 1 at frame 0, or a constant 1. */
    void giveAudio (int lane, int frames, bool constant)
    {
        auto audio = std::make_unique<juce::AudioBuffer<float>> (2, frames);
        audio->clear();

        for (int ch = 0; ch < 2; ++ch)
        {
            if (constant)
                juce::FloatVectorOperations::fill (audio->getWritePointer (ch), 1.0f, frames);
            else
                audio->setSample (ch, 0, 1.0f);
        }

        samples[(size_t) lane]->sampleRate = 44100.0;
        samples[(size_t) lane]->unstretchedAudio.set (std::move (audio));
        drums.getLane (lane).sampleFinishedLoading (samples[(size_t) lane].get());
    }

    /** Renders `total` samples in blocks, returning the left channel of the drum bus. */
    std::vector<float> render (int total, int blockSize, double bpm = 120.0)
    {
        std::vector<float> out;
        juce::MidiBuffer midi;

        for (int t = 0; t < total; t += blockSize)
        {
            const auto n = std::min (blockSize, total - t);
            bus.clear();
            auto info = corvane::test::positionAt (bpm);
            drums.process (midi, bus, 60.0L / bpm, n, info, false);
            out.insert (out.end(), bus.getReadPointer (0), bus.getReadPointer (0) + n);
        }

        return out;
    }

    static std::vector<int> hits (const std::vector<float>& signal)
    {
        std::vector<int> at;

        for (size_t i = 0; i < signal.size(); ++i)
            if (std::abs (signal[i]) > 1.0e-6f)
                at.push_back ((int) i);

        return at;
    }

    std::vector<std::unique_ptr<corvane::Sample>> samples;
    DrumSequencePlayer drums { "DrumSeq" };
    juce::AudioBuffer<float> bus { 2, 10000 }, reverb { 2, 10000 }, key { 2, 10000 };
};
}

TEST_F (DrumPattern, DrumKeyFiresItsLaneAtTheEventSample)
{
    giveAudio (0, 64, false);
    giveAudio (1, 64, false);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 12, (juce::uint8) 100), 100);   // lane 0
    midi.addEvent (juce::MidiMessage::noteOn (1, 13, (juce::uint8) 127), 300);   // lane 1
    midi.addEvent (juce::MidiMessage::noteOn (1, 22, (juce::uint8) 127), 50);    // above the drum keys
    midi.addEvent (juce::MidiMessage::noteOn (1, 11, (juce::uint8) 127), 60);    // below them

    bus.clear();
    auto info = corvane::test::positionAt (120.0);
    drums.process (midi, bus, 0.5L, 512, info, true);

    std::vector<float> left (bus.getReadPointer (0), bus.getReadPointer (0) + 512);
    EXPECT_EQ (hits (left), (std::vector<int> { 100, 300 }));
    EXPECT_FLOAT_EQ (left[100], 100.0f / 127.0f);
    EXPECT_FLOAT_EQ (bus.getSample (1, 100), 100.0f / 127.0f);      // centred pan
    EXPECT_FLOAT_EQ (left[300], 1.0f);

    // Drum patterns 2 to 4 do not answer the keys.
    bus.clear();
    drums.process (midi, bus, 0.5L, 512, info, false);
    EXPECT_TRUE (hits (std::vector<float> (bus.getReadPointer (0), bus.getReadPointer (0) + 512)).empty());
}

TEST_F (DrumPattern, NotesFireOncePerLoopAcrossBlocksAndWraps)
{
    giveAudio (0, 64, false);
    drums.lengthInBeats = 1.0;                       // 22050 samples, wraps inside blocks of 512
    drums.addNote (9, 0.0f, 0.25f, 1.0f);             // row 9 = lane 0
    drums.addNote (9, 0.5f, 0.25f, 1.0f);
    drums.addNote (10, 0.0f, 0.25f, 1.0f);            // no such row
    drums.setPlay (true, 0);

    const auto signal = render (3 * 22050, 512);
    EXPECT_EQ (hits (signal), (std::vector<int> { 0, 11025, 22050, 33075, 44100, 55125 }));
}

TEST_F (DrumPattern, OverlappingLanesMixTheSameWhateverTheBlockSizes)
{
    // Blocks longer than the lane buffers are rendered in pieces, and a lane that fell
    // silent is not mixed: neither may leave an earlier piece's sound behind.
    giveAudio (0, 3000, true);
    giveAudio (1, 6000, true);
    for (float beat : { 0.0f, 0.25f, 0.5f })
        drums.addNote (9, beat, 0.25f, 1.0f);
    for (float beat : { 0.125f, 0.4f })
        drums.addNote (8, beat, 0.25f, 0.5f);

    drums.setPlay (true, 0);
    const auto even = render (40000, 512);

    drums.setPlay (false, 0);
    render (10000, 512);
    drums.setPlay (true, 0);
    std::vector<float> uneven;
    juce::MidiBuffer midi;

    for (int t = 0, k = 0; t < 40000; ++k)
    {
        const int sizes[] = { 300, 9000, 50, 2000, 9500, 700 };
        const auto n = std::min (sizes[k % 6], 40000 - t);
        bus.clear();
        auto info = corvane::test::positionAt (120.0);
        drums.process (midi, bus, 0.5L, n, info, false);
        uneven.insert (uneven.end(), bus.getReadPointer (0), bus.getReadPointer (0) + n);
        t += n;
    }

    ASSERT_EQ (uneven.size(), even.size());
    EXPECT_FLOAT_EQ (even[3000], 0.5f);                           // lane 1 alone
    EXPECT_FLOAT_EQ (even[2756 + 100], 1.5f);                     // both lanes
    EXPECT_EQ (uneven, even);
}

TEST_F (DrumPattern, SwingDelaysOnlyTheSixteenthOffBeats)
{
    giveAudio (0, 64, false);
    drums.setSwing (0.5);
    for (float beat : { 0.0f, 0.25f, 0.5f, 0.75f })
        drums.addNote (9, beat, 0.25f, 1.0f);
    drums.setPlay (true, 0);

    // 0.0625 beats at 120 BPM is 31.25 ms: 1378 samples at 44.1 kHz.
    const auto signal = render (22050, 441);
    EXPECT_EQ (hits (signal), (std::vector<int> { 0, 5513 + 1378, 11025, 16538 + 1378 }));
}

TEST_F (DrumPattern, SwungHitPastThePatternEndLandsAfterTheWrap)
{
    giveAudio (0, 64, false);
    drums.lengthInBeats = 1.0;
    drums.setSwing (1.0);
    drums.addNote (9, 0.75f, 0.25f, 1.0f);          // 0.125 beats late: 0.875
    drums.setPlay (true, 0);

    const auto signal = render (2 * 22050, 512);
    EXPECT_EQ (hits (signal), (std::vector<int> { 19294, 19294 + 22050 }));

    drums.setPlay (false, 0);                         // a stop drops what swing held back
    EXPECT_TRUE (hits (render (22050, 512)).empty());
}

TEST_F (DrumPattern, RetriggerCrossfadesInsteadOfCutting)
{
    giveAudio (0, 20000, true);
    drums.getLane (0).sendAmount = 1.0f;
    drums.getLane (0).sideChainEnabled = true;

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 12, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 12, (juce::uint8) 127), 1000);

    bus.clear();
    reverb.clear();
    key.clear();
    auto info = corvane::test::positionAt (120.0);
    drums.process (midi, bus, 0.5L, 2048, info, true);

    // 5 ms at 44.1 kHz is 220.5 samples: the old hit falls as the new one rises, and the
    // lane, the send and the key all carry their sum, which stays at full level.
    for (int i : { 999, 1000, 1100, 1220, 1300 })
    {
        EXPECT_NEAR (bus.getSample (0, i), 1.0f, 1.0e-3f) << i;
        EXPECT_NEAR (reverb.getSample (0, i), 1.0f, 1.0e-3f) << i;
        EXPECT_NEAR (key.getSample (1, i), 1.0f, 1.0e-3f) << i;
    }

    EXPECT_FALSE (drums.getLane (0).fadingOut);
    EXPECT_FLOAT_EQ (drums.getLane (0).fadeInGain, 1.0f);
}

TEST_F (DrumPattern, HitsRingThroughTheBlockWhereThePatternStopsOrRestarts)
{
    // A pattern stopped or started inside a block (a playlist block's end, a trigger key)
    // schedules from that sample on, but a hit already sounding keeps sounding before it:
    // no hole from the block's start, no cut.
    struct Case { bool restart, fromKey; int blockSize, at; };
    const Case cases[] = { { false, false, 512, 300 }, { false, true, 64, 40 }, { false, false, 1024, 1023 },
                           { true, false, 1024, 544 }, { true, true, 512, 1 } };

    giveAudio (0, 44100, true);                       // rings a whole second at full level
    drums.addNote (9, 0.0f, 0.25f, 1.0f);

    for (const auto& c : cases)
    {
        drums.setPlay (true, 0);
        render (4 * c.blockSize, c.blockSize);          // the hit at beat 0 rings on

        if (c.restart)
            drums.setPlay (false, 0);

        const auto play = c.restart;
        c.fromKey ? drums.setPlayFromKey (play, c.at) : drums.setPlay (play, c.at);
        const auto block = render (c.blockSize, c.blockSize);

        // A restart crossfades the ringing hit into the new one at full level.
        for (size_t i = 0; i < block.size(); ++i)
            ASSERT_NEAR (block[i], 1.0f, 1.0e-3f) << "restart " << c.restart << ", block " << c.blockSize << ", sample " << i;

        drums.setPlay (false, 0);
        render (44100, 4096);                           // let it end before the next case
    }
}

TEST_F (DrumPattern, AKeyStoppingThePatternMidBlockStopsItAtItsSample)
{
    // Hits every quarter of a one-beat pattern: 0, 5513, 11025, 16538 at 120 BPM. The
    // block [10240, 11264) holds the hit at 11025 (785 into it); a stop after that sample
    // lets it sound, one before it does not.
    struct Case { int stopAt; std::vector<int> heard; };
    const Case cases[] = { { 900, { 0, 5513, 11025 } }, { 700, { 0, 5513 } } };

    giveAudio (0, 64, false);
    drums.lengthInBeats = 1.0;
    for (float beat : { 0.0f, 0.25f, 0.5f, 0.75f })
        drums.addNote (9, beat, 0.25f, 1.0f);

    for (const auto& c : cases)
    {
        drums.setPlayFromKey (true, 0);
        auto signal = render (10240, 1024);
        drums.setPlayFromKey (false, c.stopAt);
        const auto after = render (3 * 1024, 1024);
        signal.insert (signal.end(), after.begin(), after.end());
        EXPECT_EQ (hits (signal), c.heard) << "stopped at " << c.stopAt;
    }
}

TEST_F (DrumPattern, LaneWithoutAudioAndTempoZeroAreHarmless)
{
    drums.addNote (9, 0.0f, 0.25f, 1.0f);            // lane 0 has no audio yet
    drums.setPlay (true, 0);
    EXPECT_TRUE (hits (render (4096, 512)).empty());
    EXPECT_EQ (drums.getLane (0).getNumQueuedTriggers(), 0);

    giveAudio (0, 64, false);
    drums.setPlay (true, 0);
    bus.clear();
    juce::MidiBuffer midi;
    auto info = corvane::test::positionAt (0.0);
    const auto position = drums.process (midi, bus, std::numeric_limits<long double>::infinity(), 512, info, false);
    EXPECT_TRUE (std::isfinite (position));
    EXPECT_FLOAT_EQ (bus.getSample (0, 0), 1.0f);   // the last usable tempo carries on
}

TEST_F (DrumPattern, SwingMovedWhilePlayingKeepsTheHitsItHeldBack)
{
    // The swing knob turned (or automated) while the pattern plays: a swung hit already
    // held back keeps the delay it was given, and the next sixteenths take the new swing.
    // At 120 BPM a swing of 0.5 delays by 1378 samples, 1.0 by 2756: several 441-sample
    // blocks, so the swing moves while the hit of beat 0.25 waits.
    struct Case { const char* what; std::function<double (int)> swingOfBlock; std::vector<int> heard; };
    const Case cases[] = {
        { "automation repeating one value", [] (int block) { return block % 2 == 0 ? 0.5 : 0.5 + 1.0e-9; },
          { 0, 5513 + 1378, 11025, 16538 + 1378 } },
        { "a jump a block after the sixteenth", [] (int block) { return block <= 13 ? 0.5 : 1.0; },
          { 0, 5513 + 1378, 11025, 16538 + 2756 } },
    };

    giveAudio (0, 64, false);
    for (float beat : { 0.0f, 0.25f, 0.5f, 0.75f })
        drums.addNote (9, beat, 0.25f, 1.0f);

    for (const auto& c : cases)
    {
        drums.setSwing (c.swingOfBlock (0));
        drums.setPlay (true, 0);
        std::vector<float> signal;
        juce::MidiBuffer midi;

        for (int t = 0; t < 22050; t += 441)
        {
            drums.setSwing (c.swingOfBlock (t / 441));
            bus.clear();
            auto info = corvane::test::positionAt (120.0);
            drums.process (midi, bus, 0.5L, 441, info, false);
            signal.insert (signal.end(), bus.getReadPointer (0), bus.getReadPointer (0) + 441);
        }

        EXPECT_EQ (hits (signal), c.heard) << c.what;

        drums.setPlay (false, 0);
        render (4410, 441);
    }
}
