#include <gtest/gtest.h>
#include "sample/ZTXStretch.h"
#include "sample/StretchAudioSource.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include "AllocationCounter.h"
#include "StretchTestSignals.h"

using corvane::test::watching;
using corvane::test::allocationsSeen;
using corvane::test::NoiseSource;

TEST (AudioThread, TheLiveStretcherAllocatesNothingOncePrepared)
{
    NoiseSource source;
    ZTXStretch stretch;
    stretch.setSource (&source);
    stretch.prepareToPlay (2, 512, 48000.0);

    juce::AudioBuffer<float> buffer (2, 4096);
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

    // What a voice does at note starts and while it renders, including setting changes.
    const struct { double ratio, formant; bool preserve; int block; } notes[] = {
        { 1.0, 0.0, false, 512 },
        { 1.5, 0.0, true, 64 },
        { 0.5, 2.0, true, 4096 },
        { 2.0, -3.0, false, 1 },
    };

    // Warm up with one block: the very first one sets up lazily.
    stretch.process (channels, 0, 4096);
    stretch.retrieve (channels, 4096);

    watching = true;

    for (const auto& n : notes)
    {
        stretch.setTimeRatio (n.ratio);
        stretch.setFormantSemitones (n.formant);
        stretch.preserveFormants (n.preserve);
        stretch.reset();

        for (int done = 0; done < 24000; done += n.block)
        {
            stretch.process (channels, 0, n.block);
            stretch.retrieve (channels, n.block);
        }
    }

    watching = false;
    EXPECT_EQ (allocationsSeen.load(), 0);
}

// A voice's stretcher is created when the voice is and again when the rate changes (a
// host's prepare, a state restore); after that, nothing it does while notes start,
// stop and have their settings automated may allocate: a note start resets it and sends
// the note's ratio, pitch and formant, and automation changes them while it plays. The
// message thread meanwhile rebuilds what note starts after a pitch change give up.
TEST (AudioThread, TheLiveStretcherAllocatesNothingAtNoteStartsAndSettingChangesOncePrepared)
{
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        NoiseSource source;
        ZTXStretch stretch;
        stretch.setSource (&source);
        stretch.prepareToPlay (2, 512, rate);

        juce::AudioBuffer<float> buffer (2, 4096);
        float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

        const auto play = [&] (int frames, int block)
        {
            for (int done = 0; done < frames; done += block)
            {
                stretch.process (channels, 0, block);
                stretch.retrieve (channels, block);
            }
        };

        std::atomic<bool> playing { true };
        std::atomic<int> rebuilt { 0 };
        std::thread messageThread ([&]
        {
            while (playing)
            {
                rebuilt += stretch.maintain() ? 1 : 0;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        allocationsSeen = 0;
        watching = true;

        for (int note = 0; note < 60; ++note)
        {
            // Pitches from two octaves and a bit down to two octaves and a bit up (the
            // global pitch and a slice's own together), now and then the stretcher's
            // limits of four octaves either way; tempo and speed ratios from a quarter to
            // four, formant shifts both ways, odd block sizes.
            const double pitch = note % 15 == 7 ? 48.0
                               : note % 15 == 14 ? -48.0
                               : (double) ((note * 7) % 51) - 25.0 - 0.37 * (note % 3);
            stretch.setPitchSemitones (pitch);
            stretch.setTimeRatio (note % 5 == 0 ? 0.25 : (note % 5 == 1 ? 4.0 : 0.5 + 0.05 * note));
            stretch.setFormantSemitones ((double) ((note * 5) % 25) - 12.0);
            stretch.preserveFormants (note % 2 == 0);
            stretch.reset();
            play (3000, note % 3 == 0 ? 37 : 512);

            // Automation while the note plays: one setting change, then the pitch knob
            // swept across its whole range and back, and the speed with it, every block.
            stretch.setTimeRatio (1.0 + 0.03 * note);
            stretch.setFormantSemitones (-3.0);
            stretch.setPitchSemitones (note % 2 == 0 ? 1.0 + 0.5 * (note % 4) : -1.0 - 0.5 * (note % 4));
            play (2000, 128);

            for (int block = 0; block < 48; ++block)
            {
                const auto sweep = std::abs ((double) ((block + note) % 48) - 24.0) - 12.0;
                stretch.setPitchSemitones (sweep + (note % 3 == 1 ? 0.5 : 0.0));
                stretch.setTimeRatio (1.0 + 0.02 * sweep);
                play (64, 64);
            }
        }

        watching = false;
        playing = false;
        messageThread.join();
        EXPECT_EQ (allocationsSeen.load(), 0);
        EXPECT_GT (rebuilt.load(), 2);
    }
}

