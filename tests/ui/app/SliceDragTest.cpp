// A slice dragged from the waveform onto a drum lane, in a real window, with the pointer
// driven through the window as the desktop drives it: the drag stays inside the window
// wherever it rests, arrives named on the lane it was dropped on, and writes a slice file
// only when the pointer has left the window.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "ui/loop/LoopViewTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
struct WindowedEditor  : public EditorFixture
{
    WindowedEditor()
    {
        auto& loop = processor->getLoop();
        giveLoop (loop, drumLoop (2.0), 44100.0, { 0.0, 0.5, 1.0, 1.5, 2.0 });
        loop.stretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (drumLoop (2.0)), 1.0);

        auto& e = open();
        e.setTopLeftPosition (100, 100);
        e.addToDesktop (0);
        e.setVisible (true);
        peer = e.getPeer();
        view = &e.getMainUI();
        waveform = &view->slicerPanel->sampleDisplay;
        view->sequencerPanel->drumSequencerTab.setToggleState (true, juce::sendNotificationSync);
        drums = &view->sequencerPanel->getDrumPage();
    }

    ~WindowedEditor()
    {
        editor->removeFromDesktop();
    }

    /** The pointer at `local` of component c, as the window reports it. */
    void pointer (juce::Component& c, juce::Point<int> local, juce::ModifierKeys mods)
    {
        pointerAtScreen (c.localPointToGlobal (local), mods);
    }

    void pointerAtScreen (juce::Point<int> screen, juce::ModifierKeys mods)
    {
        time += 20;
        // The desktop's pointer moves too: the framework reads it live for a mouse.
        juce::Desktop::setMousePosition (screen);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screen.toFloat()), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    /** The files written so far for drags of slice `number` (the private temporary folder
        is shared with the tests running at the same time: each test here drags a slice that
        no other test writes). */
    static int sliceFiles (int number)
    {
        return corvane::getPrivateTemporaryFolder().findChildFiles (juce::File::findFiles, true, "Slice" + juce::String (number) + ".wav").size();
    }

    juce::ComponentPeer* peer = nullptr;
    MainUI* view = nullptr;
    SampleDisplay* waveform = nullptr;
    DrumSequencer* drums = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};
}

TEST (SliceDrag, ASliceDroppedOnALaneArrivesNamedOnThatLaneWhereverTheDragRested)
{
    WindowedEditor w;
    auto& p = *w.processor;
    auto& target = w.drums->lanes[1]->sampleButton;
    auto& neighbour = w.drums->lanes[0]->sampleButton;
    const auto filesBefore = WindowedEditor::sliceFiles (4);

    // Pressed on slice 4, dragged out of its column and down to the lanes.
    const auto sliceX = (w.waveform->getSliceX (3) + w.waveform->getSliceX (4)) / 2;
    w.pointer (*w.waveform, { sliceX, w.waveform->getHeight() / 2 }, leftButton);
    ASSERT_EQ (w.waveform->selectedSlice, 3);
    w.pointer (*w.waveform, { sliceX - 300, w.waveform->getHeight() / 2 }, leftButton);
    ASSERT_TRUE (w.view->isDragAndDropActive()) << "the slice drag started";

    // Resting over a part of the window that takes no drop (the slicer panel's header):
    // the framework, looking for our window under the pointer, must find it there.
    const auto rest = w.view->slicerPanel->localPointToGlobal (juce::Point<int> (40, 20));
    w.pointerAtScreen (rest, leftButton);
    auto* under = juce::Desktop::getInstance().findComponentAt (rest);
    EXPECT_NE (under, nullptr) << "the drag image hides the window under the pointer";
    EXPECT_TRUE (under != nullptr && w.editor->isParentOf (under));

    // Asked for a file there, the waveform offers none and writes none.
    juce::StringArray files;
    bool canMove = false;
    EXPECT_FALSE (w.waveform->shouldDropFilesWhenDraggedExternally ({ juce::var (3), w.waveform, {} }, files, canMove));
    EXPECT_EQ (WindowedEditor::sliceFiles (4), filesBefore);

    // Over the first lane, then dropped on the second.
    w.pointer (neighbour, neighbour.getLocalBounds().getCentre(), leftButton);
    w.pointer (target, target.getLocalBounds().getCentre(), leftButton);
    w.pointer (target, target.getLocalBounds().getCentre(), {});
    pumpMessages (50);

    EXPECT_EQ (target.getNameField().getText(), "Slice 4");
    EXPECT_EQ (p.getDrumSample (1).fileName, "Slice 4");
    EXPECT_TRUE (p.getDrumSample (1).hasAudio());
    EXPECT_FALSE (p.getDrumSample (0).hasAudio()) << "the lane passed over keeps what it had";
    EXPECT_TRUE (target.getToggleState()) << "the lane dropped on is selected";
    EXPECT_EQ (WindowedEditor::sliceFiles (4), filesBefore) << "a drag inside the window writes no file";
}

TEST (SliceDrag, ASliceFileIsWrittenOnceThePointerLeavesTheWindowAndALaneTakesItBackAsTheSlice)
{
    WindowedEditor w;
    auto& p = *w.processor;
    const auto filesBefore = WindowedEditor::sliceFiles (2);
    const auto sliceX = (w.waveform->getSliceX (1) + w.waveform->getSliceX (2)) / 2;
    w.pointer (*w.waveform, { sliceX, w.waveform->getHeight() / 2 }, leftButton);
    w.pointer (*w.waveform, { sliceX + 300, w.waveform->getHeight() / 2 }, leftButton);
    ASSERT_TRUE (w.view->isDragAndDropActive());

    // Out of the window: now the desktop gets one file.
    w.pointerAtScreen (w.editor->getScreenBounds().getBottomRight() + juce::Point<int> (150, 60), leftButton);
    juce::StringArray files;
    bool canMove = false;
    ASSERT_TRUE (w.waveform->shouldDropFilesWhenDraggedExternally ({ juce::var (1), w.waveform, {} }, files, canMove));
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (juce::File (files[0]).getFileName(), "Slice2.wav");
    EXPECT_EQ (WindowedEditor::sliceFiles (2), filesBefore + 1);
    w.pointerAtScreen (w.editor->getScreenBounds().getBottomRight() + juce::Point<int> (150, 60), {});
    pumpMessages (50);

    // The file, carried back in by the desktop onto a lane, is the slice, named as one.
    auto& lane = w.drums->lanes[3]->sampleButton;
    ASSERT_TRUE (lane.isInterestedInFileDrag (files));
    lane.filesDropped (files, 10, 10);
    EXPECT_EQ (lane.getNameField().getText(), "Slice 2");
    EXPECT_EQ (p.getDrumSample (3).fileName, "Slice 2");
    EXPECT_TRUE (p.getDrumSample (3).hasAudio()) << "at once: the slice, not a file to load";

    // A desktop file of the same name is a file like any other.
    const auto other = writeTone (w.maker.folder.getChildFile ("Slice2.wav"));
    auto& otherLane = w.drums->lanes[4]->sampleButton;
    otherLane.filesDropped ({ other.getFullPathName() }, 10, 10);
    EXPECT_EQ (otherLane.getNameField().getText(), "Slice2");
    juce::File (files[0]).getParentDirectory().deleteRecursively();
}
