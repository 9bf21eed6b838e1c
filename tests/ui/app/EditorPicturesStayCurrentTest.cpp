// The views that keep a picture of themselves between paints (the waveform, the keyboards)
// must never show an old one: after every kind of change a musician makes, the window,
// whether it repaints only what was marked or everything, shows what painting every view
// afresh shows.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "corvane_lib/gui/PaintCache.h"
#include "ui/loop/LoopViewTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
/** Hears the loop's changes, which reach the views in one message. */
struct LoopChanges  : corvane::Sample::Listener
{
    void sampleFinishedLoading (corvane::Sample*) override  { ++count; }
    void slicesChanged (corvane::Sample*) override          { ++count; }
    void startNoteChanged (corvane::Sample*, int) override  { ++count; }
    void sliceSelected (corvane::Sample*) override          { ++count; }
    int count = 0;
};

class EditorPictures  : public ::testing::Test
{
protected:
    EditorPictures()
    {
        giveLoop (loop(), drumLoop (8.0), 44100.0, points (17, 8.0));
        editor = &f.open();
        editor->setSize (editor->getBaseWidth(), editor->getBaseHeight());
        editor->setVisible (true);   // as in its window: a hidden component marks nothing dirty
        EXPECT_TRUE (pumpUntil ([&] { return display().getThumbnail().isFullyLoaded(); }, 20000));
        loop().addListener (&changes);
        dirty = new DirtyRegion (*editor);
        editor->setCachedComponentImage (dirty);
        collectCaches (*editor);
        window = render();
    }

    ~EditorPictures() override
    {
        loop().removeListener (&changes);
        editor->setCachedComponentImage (nullptr);
        f.close();
    }

    static std::vector<double> points (int count, double seconds)
    {
        std::vector<double> p;

        for (int i = 0; i <= count; ++i)
            p.push_back (seconds * i / count);

        return p;
    }

    corvane::Sample& loop()         { return f.processor->getLoop(); }
    SampleDisplay& display()        { return editor->getMainUI().slicerPanel->sampleDisplay; }

    void collectCaches (juce::Component& c)
    {
        if (auto* cache = corvane::PaintCache::find (c))
            caches.push_back (cache);

        for (auto* child : c.getChildren())
            collectCaches (*child);
    }

    juce::Image render()
    {
        juce::Image frame (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (frame);
        editor->paintEntireComponent (g, false);
        return frame;
    }

    /** Waits until the views have heard `n` more changes of the loop. */
    void waitForLoopChanges (int before, int n = 1)
    {
        ASSERT_TRUE (pumpUntil ([&] { return changes.count >= before + n; }, 20000));
    }

    /** The window repaints what was marked, then everything; both must show what the views
        paint afresh, their pictures let go. */
    void expectCurrent (const char* change)
    {
        {
            juce::Graphics g (window);
            g.reduceClipRegion (dirty->region);
            editor->paintEntireComponent (g, false);
        }

        dirty->region.clear();
        const auto whole = render();

        for (auto* cache : caches)
            cache->releaseResources();

        const auto fresh = render();
        EXPECT_EQ (differingPixels (window, fresh), 0) << change << ": the window after repainting what was marked";
        EXPECT_EQ (differingPixels (whole, fresh), 0) << change << ": the whole window repainted";
        window = fresh;
    }

    EditorFixture f;
    CorvaneSlicerAudioProcessorEditor* editor = nullptr;
    DirtyRegion* dirty = nullptr;
    std::vector<corvane::PaintCache*> caches;
    LoopChanges changes;
    juce::Image window;
};
}

TEST_F (EditorPictures, EveryChangeOfTheLoopItsSlicesAndItsViewsShowsAtOnce)
{
    ASSERT_GE (caches.size(), 2u) << "the waveform and the slice keys keep pictures";

    // The play head runs along the loop, to its very start and on.
    for (auto seconds : { 3.3, 3.31, 0.0, 0.05, 6.2 })
    {
        loop().playheadPosition = seconds * 44100.0;
        display().timerCallback();
        expectCurrent ("play head");
    }

    auto before = changes.count;
    loop().setSelectedSlice (5);
    waitForLoopChanges (before);
    expectCurrent ("a slice selected");

    juce::Array<double, juce::CriticalSection> moved;
    for (auto t : points (17, 8.0))
        moved.add (t);
    moved.set (6, moved[6] + 0.21);
    before = changes.count;
    loop().replaceSlicePoints (moved, true);
    waitForLoopChanges (before);
    expectCurrent ("a slice marker moved");

    before = changes.count;
    loop().setStartNote (43);
    waitForLoopChanges (before);
    expectCurrent ("another start note");

    display().setViewRange (1.5, 4.25);
    expectCurrent ("zoomed in");

    f.processor->sliceKeyboardState.noteOn (1, 45, 1.0f);
    EmbrolKeyboard::refreshAllKeyStates();
    expectCurrent ("a slice key held");
    f.processor->sliceKeyboardState.noteOff (1, 45, 0.0f);
    EmbrolKeyboard::refreshAllKeyStates();
    expectCurrent ("the key let go");

    // Another scale: the pictures are let go, and a change made there shows back at 1.0.
    editor->setSize (editor->getBaseWidth() / 2, editor->getBaseHeight() / 2);
    window = render();
    before = changes.count;
    loop().setSelectedSlice (9);
    waitForLoopChanges (before);
    render();
    editor->setSize (editor->getBaseWidth(), editor->getBaseHeight());
    window = render();
    expectCurrent ("back at full scale");

    // A new loop dropped on the waveform.
    const auto file = writeWav (f.maker.folder.getChildFile ("Second Loop.wav"), drumLoop (5.0));
    display().filesDropped ({ file.getFullPathName() }, 50, 50);
    ASSERT_TRUE (pumpUntil ([&] { return editor->getMainUI().loopLoaded && ! loop().isLoading() && ! loop().isAnalysing.load()
                                         && loop().fileName == "Second Loop" && display().getThumbnail().isFullyLoaded()
                                         && ! display().loadingDisplay.isVisible(); }, 60000));
    expectCurrent ("a new loop");
}
