// Opening a large sample bank in the sample browser, as the window meets it: the browser is
// built over a library whose first bank holds N audio files, and the message loop runs
// (with a frame of the browser painted every 16 ms, as the window would) until the tree
// shows every file. Targets for 20,000 files: every row browsable within 2 s, and no single
// step of the message thread (one message handled, one frame painted, the browser's own
// construction) longer than 50 ms. Run it on two cores (the folder is read on a thread of
// its own): taskset -c 0,1 build/bench/bench_SampleBankOpenBench
//
// Counters: rows_ms, the time until the tree holds every file; longest_step_ms, the longest
// step of the message thread meanwhile; rows, how many rows it reached (less than N when
// the 60 s limit ended the wait); switch_ms, choosing another bank afterwards (its rows
// taken down), itself one step of the message thread; construct_ms, message_ms and
// paint_ms, the browser's construction, the longest message and the longest frame.
#include <benchmark/benchmark.h>
#include "ui/browser/SampleBrowser.h"
#include "corvane_lib/FolderListing.h"
#include "engine/PluginProcessor.h"

namespace juce
{
// JUCE's own message pump step; true while it dispatched something.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
struct Library
{
    explicit Library (int files)
    {
        content.createDirectory();
        content.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
        const auto bank = content.getChildFile ("Samples").getChildFile ("Big Bank");
        bank.createDirectory();

        for (int i = 0; i < files; ++i)
            bank.getChildFile ("hit " + juce::String (i) + ".wav").create();

        content.getChildFile ("Samples").getChildFile ("Small").createDirectory();

        processor = std::make_unique<CorvaneSlicerAudioProcessor> (CorvaneSlicerAudioProcessor::Deliverable::application, maker);
    }

    ~Library()
    {
        processor.reset();
        corvane::FolderListing::deleteRecursively (maker);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File maker = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("CorvaneSampleBankBench", {}, false);
    const juce::File content = maker.getChildFile ("Quarn");
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
};

double now()    { return juce::Time::getMillisecondCounterHiRes(); }

void openLargeBank (benchmark::State& state)
{
    const auto files = (int) state.range (0);
    Library library (files);
    juce::Image frame (juce::Image::ARGB, 533, 1768, false, juce::SoftwareImageType());
    double rowsMs = 0, longest = 0, switchMs = 0, constructMs = 0, longestMessage = 0, longestPaint = 0;
    int rows = 0;

    for (auto _ : state)
    {
        const auto start = now();
        auto browser = std::make_unique<SampleBrowser> (library.content.getChildFile ("Samples"), library.processor.get());
        browser->setLookAndFeel (library.processor->state.getLookAndFeel());
        browser->setBounds (0, 0, 533, 1768);
        constructMs = now() - start;
        longest = constructMs;
        auto lastFrame = now();
        auto* root = browser->getTree().getRootItem();

        while ((rows = root->getNumSubItems()) < files && now() - start < 60000.0)
        {
            const auto t0 = now();
            const bool dispatched = juce::dispatchNextMessageOnSystemQueue (true);
            longestMessage = std::max (longestMessage, now() - t0);
            longest = std::max (longest, longestMessage);

            if (now() - lastFrame >= 16.0)
            {
                const auto p0 = now();
                juce::Graphics g (frame);
                browser->paintEntireComponent (g, false);
                lastFrame = now();
                longestPaint = std::max (longestPaint, lastFrame - p0);
                longest = std::max (longest, longestPaint);
            }

            if (! dispatched)
                juce::Thread::sleep (1);
        }

        rowsMs = now() - start;
        state.SetIterationTime (rowsMs / 1000.0);

        // Leaving the large bank for another takes its rows down.
        const auto s0 = now();
        browser->setCurrentBank ("Small");
        switchMs = now() - s0;
        browser->setLookAndFeel (nullptr);
        browser.reset();
    }

    state.counters["rows_ms"] = rowsMs;
    state.counters["longest_step_ms"] = longest;
    state.counters["rows"] = rows;
    state.counters["switch_ms"] = switchMs;
    state.counters["construct_ms"] = constructMs;
    state.counters["message_ms"] = longestMessage;
    state.counters["paint_ms"] = longestPaint;
}
}

BENCHMARK (openLargeBank)->Arg (2000)->Arg (20000)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
