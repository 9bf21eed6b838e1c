#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "LibraryTestSupport.h"
#include "engine/BlockTestSupport.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// A musician plays the starter library's Init with the host at a tempo of its own, then
// drops another loop on the slicer, loads another preset or the host changes its tempo, and
// goes on playing: notes on every beat, and slices with a pitch of their own, which always
// sound through the voices' live stretchers. Whatever memory the blocks after the change
// touch must have been touched before: a page fault is a trip into the kernel in the
// middle of a block (a live stretcher's engine took 150 in its first second of notes).
// That holds for the host's thread and the instrument's code too: the thread's stack goes
// deeper than ever the first time a block runs an effect a preset brought, and that
// effect's code has never run in the process.
namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::pumpUntil;
using corvane::test::threadMinorFaults;

/** The host's audio thread: one thread for the whole session, as a host's is, which plays
    the blocks it is asked for under the callback lock and counts the page faults it took
    in them. Its stack is new memory no thread has touched (a new thread may be given the
    stack of one that ended, whose top the C library leaves in place), so that it goes
    deeper for the first time where the blocks first take it. */
class HostAudioThread
{
public:
    HostAudioThread (Processor& p, corvane::test::TestPlayHead& h, int size)
        : processor (p), head (h), blockSize (size), buffer (p.getTotalNumOutputChannels(), size)
    {
        midi.ensureSize (256);
        stack = ::mmap (nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstack (&attributes, stack, stackBytes);
        started = stack != MAP_FAILED
                  && pthread_create (&thread, &attributes, [] (void* self) -> void* { static_cast<HostAudioThread*> (self)->run(); return nullptr; }, this) == 0;
        pthread_attr_destroy (&attributes);
    }

    ~HostAudioThread()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }

        wake.notify_all();

        if (started)
            pthread_join (thread, nullptr);

        if (stack != MAP_FAILED)
            ::munmap (stack, stackBytes);
    }

    bool isRunning() const     { return started; }

    /** Plays `blocks` blocks with a slice note starting on every beat (the loop's first
        four slices in turn, and with `pitchedToo` the pitched ones between them), each held
        a beat and a half; returns the page faults the thread took in them. */
    long play (int blocks, bool pitchedToo)
    {
        std::unique_lock<std::mutex> lock (mutex);
        blocksLeft = blocks;
        withPitched = pitchedToo;
        faults = 0;
        wake.notify_all();
        done.wait (lock, [this] { return blocksLeft == 0; });
        return faults;
    }

    static constexpr int firstPitchedSlice = 4, pitchedSlices = 8;

private:
    void run()
    {
        juce::Thread::setCurrentThreadName ("host audio");
        const juce::int64 beat = 12000, hold = 18000;

        for (;;)
        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait (lock, [this] { return quit || blocksLeft > 0; });

            if (quit)
                return;

            while (blocksLeft > 0)
            {
                midi.clear();
                const int first = processor.getLoop().startNote;

                // A note an ordinary slice, the next one a pitched one when asked for.
                const auto noteAt = [&] (juce::int64 b)
                {
                    return withPitched && b % 2 == 1 ? first + firstPitchedSlice + (int) ((b / 2) % pitchedSlices)
                                                     : first + (int) (b % 4);
                };

                for (auto frame = position; frame < position + blockSize; ++frame)
                {
                    if (frame % beat == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, noteAt (frame / beat), (juce::uint8) 100), (int) (frame - position));

                    if (frame >= hold && (frame - hold) % beat == 0)
                        midi.addEvent (juce::MidiMessage::noteOff (1, noteAt ((frame - hold) / beat)), (int) (frame - position));
                }

                head.time = position;
                const auto before = threadMinorFaults();
                {
                    const juce::ScopedLock sl (processor.getCallbackLock());

                    if (processor.isSuspended())
                        buffer.clear();
                    else
                        processor.processBlock (buffer, midi);
                }
                faults += threadMinorFaults() - before;
                position += blockSize;
                --blocksLeft;
            }

            done.notify_all();
        }
    }

    Processor& processor;
    corvane::test::TestPlayHead& head;
    const int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::int64 position = 0;

    std::mutex mutex;
    std::condition_variable wake, done;
    int blocksLeft = 0;
    bool withPitched = false, quit = false;
    long faults = 0;
    static constexpr size_t stackBytes = 1 << 20;
    void* stack = MAP_FAILED;
    pthread_t thread {};
    bool started = false;
};
}

TEST (AudioThreadPageFaults, ADropAPresetLoadOrATempoChangeWhileNotesPlayCostsTheAudioThreadNone)
{
    corvane::test::library::LibraryCopy library;
    ASSERT_TRUE (library.ok);
    const auto content = library.maker.content();
    const auto loops = corvane::test::library::filesUnder (content.getChildFile ("Samples/Factory/Loops"), "*.wav");
    const auto presets = corvane::test::library::filesUnder (content.getChildFile ("Preset Banks"), "*.quarn");
    ASSERT_GE (loops.size(), 2);
    ASSERT_GE (presets.size(), 2);

    const auto init = content.getChildFile ("Preset Banks/Init.quarn");
    const auto other = presets[presets[0] == init ? 1 : 0];

    struct Case
    {
        const char* what;
        int blockSize;
        std::function<void (Processor&, corvane::test::TestPlayHead&)> change;
    };

    // The preset is one no block of the session has played yet: its effects run for the
    // first time after the load.
    const Case cases[] = {
        { "a loop dropped on the slicer", 128, [&] (Processor& p, auto&) { p.getLoop().loadSound (loops[1], true, true); } },
        { "another preset", 512, [&] (Processor& p, auto&) { ASSERT_TRUE (p.state.loadPresetInternal (other, true)); } },
        { "the host's tempo", 128, [] (Processor&, auto& head) { head.bpm = 133.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.what) + ", blocks of " + juce::String (c.blockSize));
        auto p = corvane::test::makeProcessor (library.maker.folder, Processor::Deliverable::multiOutputPlugin);
        corvane::test::TestPlayHead head;
        head.bpm = 97.0;        // not the loop's tempo: the voices play a stretched copy
        head.playing = true;
        p->setPlayHead (&head);
        p->prepareToPlay (48000.0, c.blockSize);
        auto& loop = p->getLoop();
        HostAudioThread audio (*p, head, c.blockSize);
        ASSERT_TRUE (audio.isRunning());
        const int second = 48000 / c.blockSize;

        // Playing on while everything a change sets going is done: the loop in, the copy
        // made, the live stretchers' engines and their spares ready.
        long faults = 0;
        const auto playUntilSettled = [&]
        {
            return pumpUntil ([&]
            {
                faults += audio.play (second / 10, false);
                return ! p->isSuspended() && ! loop.isLoading() && ! loop.isLoadReportPending()
                       && ! p->state.isLoadingPreset() && ! p->getOfflineStretch().isRendering()
                       && loop.stretchedAudio.get() != nullptr && loop.hasAudio()
                       && p->getRunningMessageThreadPolls().isEmpty()
                       && loop.projectBpm.load() == head.bpm;
            }, 60000) && corvane::test::waitForSliceVoicesSpareStretchers (*p);
        };

        // The slices between the first four and the next have a pitch of their own, set
        // while no block runs (as a loop's slice text brings them).
        const auto pitchSlices = [&]
        {
            const int pitches[] = { 3, -12, 7, -5, 12, -1, 5, -24 };

            for (int i = 0; i < HostAudioThread::pitchedSlices; ++i)
                if (const auto k = (size_t) (loop.getPlayableRange().start + HostAudioThread::firstPitchedSlice + i); k < loop.sliceData.size())
                    loop.sliceData[k].semitones = pitches[i];
        };

        ASSERT_TRUE (playUntilSettled());
        ASSERT_EQ (p->state.presetName, juce::String ("Init"));
        audio.play (2 * second, false);

        faults = 0;
        c.change (*p, head);
        ASSERT_TRUE (playUntilSettled());
        pitchSlices();
        faults += audio.play (4 * second, true);

        EXPECT_EQ (faults, 0);
        p->releaseResources();
    }
}

// A host prepares the instrument long before a preset brings in an effect no block has
// run: by then every page of the instrument's code must be in the process's page tables,
// or that effect's first block takes its code's page faults (the bundle's 7 MiB of code
// are mostly code a session never runs).
TEST (AudioThreadPageFaults, APreparedInstrumentHasEveryPageOfItsCodeMapped)
{
    // The program's own code: its file mapped for execution.
    const auto program = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> code;

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/maps").loadFileAsString()))
        if (const auto range = line.upToFirstOccurrenceOf (" ", false, false);
            line.fromFirstOccurrenceOf (" ", false, false).startsWith ("r-xp") && line.fromFirstOccurrenceOf (" /", true, false).trim() == program)
            code.emplace_back (range.upToFirstOccurrenceOf ("-", false, false).getHexValue64(),
                               range.fromFirstOccurrenceOf ("-", false, false).getHexValue64());

    ASSERT_FALSE (code.empty());

    // Pages of the code the page tables do not hold (the present bit of each page's entry
    // in the process's page map).
    const auto pageSize = (std::uint64_t) ::sysconf (_SC_PAGESIZE);
    const auto missingPages = [&]
    {
        juce::FileInputStream pageMap (juce::File ("/proc/self/pagemap"));
        std::int64_t missing = 0;

        for (const auto& [start, end] : code)
        {
            std::vector<std::uint64_t> entries ((size_t) ((end - start) / pageSize));
            const auto bytes = (int) (entries.size() * sizeof (std::uint64_t));
            pageMap.setPosition ((juce::int64) (start / pageSize * sizeof (std::uint64_t)));

            if (pageMap.read (entries.data(), bytes) != bytes)
                return (std::int64_t) -1;

            for (auto entry : entries)
                missing += (entry >> 63) == 0 ? 1 : 0;
        }

        return missing;
    };

    corvane::test::TemporaryMakerFolder maker;
    auto p = corvane::test::makeProcessor (maker.folder, Processor::Deliverable::multiOutputPlugin);

    // As in a process that has run none of it yet, whatever ran before this test: the
    // pages stay in the file's cache, only this process's mapping of them goes.
    for (const auto& [start, end] : code)
        ASSERT_EQ (::madvise ((void*) start, (size_t) (end - start), MADV_DONTNEED), 0);

    ASSERT_GT (missingPages(), 0);

    p->prepareToPlay (48000.0, 128);
    EXPECT_EQ (missingPages(), 0);
    p->releaseResources();
}
