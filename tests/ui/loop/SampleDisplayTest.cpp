// The waveform view as a musician meets it: the hit tests of flags, markers and slices,
// marker editing with the mouse, zero-crossing snaps, drops from the desktop and the
// browsers (a loop preset with its beat starter), and a slice dragged out as a WAV file.

#include "ui/loop/SampleDisplay.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "LoopViewTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane;
using test::mouseEvent;

namespace
{
// 2 s of loop in a view 2000 px wide: 1 px per millisecond, so x = t x 1000.
const std::vector<double> points { 0.0, 0.5, 0.503, 1.0, 1.5, 1.99 };

struct PlayRecorder  : SlicerListener
{
    std::vector<int> played;
    int drawn = 0;
    void playButtonPressed (int slice) override     { played.push_back (slice); }
    void sampleFinishedDrawing() override           { ++drawn; }
};

// Public access and the empty TestBody let table tests build a fresh WaveformView for each case,
// beside the one the test framework makes, so no gesture starts from the state another left
// behind.
class WaveformView  : public ::testing::Test
{
public:
    WaveformView()
    {
        formats.registerBasicFormats();
        loop.fileName = "Dusty Break 120BPM";
        test::giveLoop (loop, test::drumLoop (2.0), 44100.0, points);
        view.setSize (2000, 446);
        view.setSlicerSample (&loop);
        view.addListener (&recorder);
    }

    // The recorder is declared after the view and so destroyed before it; it must be taken off the
    // listener list here, while both exist.
    ~WaveformView() override   { view.removeListener (&recorder); }

    void TestBody() override {}

    void press (int x, int y, juce::ModifierKeys mods = test::leftButton)
    {
        view.mouseDown (mouseEvent (view, { (float) x, (float) y }, mods));
    }

    void drag (int x, int y, juce::ModifierKeys mods = test::leftButton)
    {
        view.mouseDrag (mouseEvent (view, { (float) x, (float) y }, mods, true));
    }

    void release (int x, int y, juce::ModifierKeys mods = test::leftButton)
    {
        view.mouseUp (mouseEvent (view, { (float) x, (float) y }, mods));
    }

    std::vector<double> pointsNow() const
    {
        std::vector<double> now;

        for (int i = 0; i < loop.getNumSlicePoints(); ++i)
            now.push_back (loop.getSlicePoint (i));

        return now;
    }

    // The value comes from nearestZeroCrossing itself, so the tests that use it check that a snap
    // takes place; which crossing is chosen has a test of its own.
    double snapped (double t) const
    {
        return SampleDisplay::nearestZeroCrossing (*loop.unstretchedAudio.get(), t, 44100.0);
    }

    juce::AudioFormatManager formats;
    Sample loop { true };
    SampleDisplay view { formats };
    PlayRecorder recorder;
};
}

TEST_F (WaveformView, HitTestsFindFlagsMarkersBarAndSlices)
{
    struct Case { int x, y; int point; bool bar; int slice; const char* what; };
    // Each row gives a pixel and what three lookups should say there, with -1 for none. The
    // lookups are independent: (501, 200) finds both marker 1 and slice 1. The markers at 500 and
    // 503 px show the reach: 507 is 7 px from the first, too far, but 4 px from the second, so
    // point 2 is found. Row 30 still belongs to the flags, while the section bar ends at row 29.
    const Case cases[] {
        { 10, 30, 0, false, -1, "Start flag at its lowest row" },
        { 300, 30, -1, false, -1, "between the flags below the bar" },
        { 300, 29, -1, true, -1, "the section bar" },
        { 40, 20, 0, false, -1, "the Start flag's own columns are not the bar" },
        { 1980, 10, 5, false, -1, "End flag" },
        { 1995, 10, -1, false, -1, "right of the End flag" },
        { 501, 200, 1, false, 1, "two markers 3 px apart: the lower index wins" },
        { 507, 200, 2, false, 2, "the second marker's own line" },
        { 520, 50, 1, false, 2, "a marker's label" },
        { 5, 50, 0, false, 0, "point 0's label" },
        { 1000, 391, 3, false, -1, "a marker line at its lowest row" },
        { 1000, 392, -1, false, -1, "below the marker lines" },
        { 250, 200, -1, false, 0, "inside the first slice" },
        { 250, 34, -1, false, -1, "above the slice areas" },
        { 1995, 200, -1, false, -1, "outside the End flag" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (view.findSlicePoint (c.x, c.y), c.point) << c.what;
        EXPECT_EQ (view.isMouseOverSectionBar (c.x, c.y), c.bar) << c.what;
        EXPECT_EQ (view.findSliceSection (c.x, c.y), c.slice) << c.what;
    }
}

TEST_F (WaveformView, ZeroCrossingSnapsToTheNearerSideAndForwardOnATie)
{
    juce::AudioBuffer<float> audio (1, 10);
    // The sign changes between samples 1 and 2 and between 7 and 8. The crossings found are
    // samples 2 and 8, in each pair the one closer to zero; from sample 5 both are 3 away.
    const float values[] { -0.5f, -0.4f, 0.2f, 0.6f, 0.8f, 0.9f, 0.7f, 0.3f, -0.1f, -0.4f };

    for (int i = 0; i < 10; ++i)
        audio.setSample (0, i, values[i]);

    // Positions are in samples; at 1000 Hz sample 5 is 0.005 s. At the ends the level decides:
    // sample 0 gives 1, as 0.4 is smaller than 0.5, and sample 9 gives 8, as 0.1 is smaller than
    // 0.4. Times outside the audio come out at its first or last sample.
    struct Case { int p; int expected; const char* what; };
    const Case cases[] {
        { 5, 8, "equal distance back (2) and forward (8): forward" },
        { 3, 2, "nearer behind" },
        { 0, 1, "first sample: the smaller neighbour" },
        { 9, 8, "last sample: the smaller of it and the one before" },
        { -3, 0, "before the audio" },
        { 20, 9, "beyond the audio" },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (SampleDisplay::nearestZeroCrossing (audio, c.p / 1000.0, 1000.0), c.expected / 1000.0) << c.what;

    juce::AudioBuffer<float> zero (1, 3);
    // Sample 1 is exactly zero and lies between a positive and a negative one; asked for, it is
    // returned as it is.
    zero.setSample (0, 0, 0.3f); zero.setSample (0, 1, 0.0f); zero.setSample (0, 2, -0.3f);
    EXPECT_DOUBLE_EQ (SampleDisplay::nearestZeroCrossing (zero, 0.001, 1000.0), 0.001) << "a zero sample stays";
}

TEST_F (WaveformView, MouseEditsMarkersFlagsAndSlices)
{
    struct Case
    {
        const char* what;
        std::function<void (WaveformView&)> gesture;
        // A function and not a list, because some results depend on the loop's audio through
        // snapped.
        std::function<std::vector<double> (WaveformView&)> expected;
    };

    // In the third row the press takes point 1 at 500 px; at 520 px the pointer has passed point 2
    // at 503, so point 1 stays at 0.5 and point 2 goes to 0.52. The Start flag may pass the
    // markers but stops at 1.99, the End flag's point. The bar takes the last point to 2.01, past
    // the 2 s of audio. A press comes before each double click, as a real mouse sends it.
    const Case cases[] {
        { "a release right after a press on a marker snaps it",
          [] (WaveformView& t) { t.press (1000, 200); t.release (1000, 200); },
          [] (WaveformView& t) { return std::vector<double> { 0.0, 0.5, 0.503, t.snapped (1.0), 1.5, 1.99 }; } },
        { "a marker dragged 40 px moves there and snaps on release",
          [] (WaveformView& t) { t.press (1000, 200); t.drag (1040, 200); t.release (1040, 200); },
          [] (WaveformView& t) { return std::vector<double> { 0.0, 0.5, 0.503, t.snapped (1.04), 1.5, 1.99 }; } },
        { "a marker dragged past its neighbour hands the drag over",
          [] (WaveformView& t) { t.press (500, 200); t.drag (520, 200); },
          [] (WaveformView&) { return std::vector<double> { 0.0, 0.5, 0.52, 1.0, 1.5, 1.99 }; } },
        { "a right click removes a marker and snaps nothing",
          [] (WaveformView& t) { t.press (1000, 200, test::rightButton); t.release (1000, 200, test::rightButton); },
          [] (WaveformView&) { return std::vector<double> { 0.0, 0.5, 0.503, 1.5, 1.99 }; } },
        { "a right click on the Start flag removes nothing",
          [] (WaveformView& t) { t.press (10, 10, test::rightButton); },
          [] (WaveformView&) { return points; } },
        { "the Start flag stops at the point of the end slice index",
          [] (WaveformView& t) { t.press (10, 10); t.drag (2050, 10); },
          [] (WaveformView&) { return std::vector<double> { 1.99, 0.5, 0.503, 1.0, 1.5, 1.99 }; } },
        { "the End flag stops at the right edge",
          [] (WaveformView& t) { t.press (1980, 10); t.drag (2100, 10); },
          [] (WaveformView&) { return std::vector<double> { 0.0, 0.5, 0.503, 1.0, 1.5, 2.0 }; } },
        { "the section bar shifts every point",
          [] (WaveformView& t) { t.press (300, 10); t.drag (320, 10); },
          [] (WaveformView&) { return std::vector<double> { 0.02, 0.52, 0.523, 1.02, 1.52, 2.01 }; } },
        { "a double click between the flags adds an unsnapped point",
          [] (WaveformView& t) { t.press (750, 200); t.view.mouseDoubleClick (mouseEvent (t.view, { 750.0f, 200.0f }, test::leftButton)); },
          [] (WaveformView&) { return std::vector<double> { 0.0, 0.5, 0.503, 0.75, 1.0, 1.5, 1.99 }; } },
        { "a double click after a press in the play band adds nothing",
          [] (WaveformView& t) { t.press (750, 340); t.view.mouseDoubleClick (mouseEvent (t.view, { 750.0f, 340.0f }, test::leftButton)); },
          [] (WaveformView&) { return points; } },
        { "a double click on a flag adds nothing",
          [] (WaveformView& t) { t.press (1995, 200); t.view.mouseDoubleClick (mouseEvent (t.view, { 1995.0f, 200.0f }, test::leftButton)); },
          [] (WaveformView&) { return points; } },
    };

    for (const auto& c : cases)
    {
        WaveformView t;
        c.gesture (t);
        const auto now = t.pointsNow();
        const auto expected = c.expected (t);
        ASSERT_EQ (now.size(), expected.size()) << c.what;

        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_NEAR (now[i], expected[i], 1.0e-6) << c.what << ", point " << i;
    }
}

TEST_F (WaveformView, PressesSelectAndAuditionSlices)
{
    // 750 px lies in slice 2, which runs from 503 to 1000 px, and is away from the markers, so the
    // right button has none to remove.
    press (750, 200, test::rightButton);
    EXPECT_EQ (loop.selectedSlice, 2) << "a right click in a slice selects it like a left click";
    EXPECT_EQ (view.selectedSlice, 2);
    EXPECT_TRUE (recorder.played.empty());

    press (1200, 340);
    EXPECT_EQ (recorder.played, std::vector<int> { 3 }) << "the play band plays the slice under the pointer";

    // A slice outside the playable range is neither selected nor played.
    loop.setSlicePoint (0, 0.51);
    // With the Start flag at 0.51 s, slice 1 ends before it at 0.503 s; slice 2 reaches on to 1.0
    // s and is the first playable one.
    ASSERT_EQ (loop.getPlayableRange().start, 2);
    // 502 px is in slice 1, which is no longer playable: the selection stays at 3 and the band
    // plays slice 3 a second time.
    press (502, 340);
    EXPECT_EQ (view.selectedSlice, 3);
    EXPECT_EQ (recorder.played, (std::vector<int> { 3, 3 })) << "the band plays the selection kept";
}

TEST_F (WaveformView, WheelScrollsAndZooms)
{
    juce::Slider zoom;
    zoom.setRange (0.0, 1.0);
    view.zoomSlider = &zoom;
    view.viewStart = 0.5;
    view.viewEnd = 1.0;

    juce::MouseWheelDetails wheel {};
    // A horizontal delta of 0.5 moves the window by half its width of 0.5 s, towards the start:
    // 0.5 to 1.0 s becomes 0.25 to 0.75 s. Then 0.5 s lies in the middle, at 1000 px.
    wheel.deltaX = 0.5f;
    view.mouseWheelMove (mouseEvent (view, { 100.0f, 200.0f }, {}), wheel);
    EXPECT_DOUBLE_EQ (view.viewStart, 0.25);
    EXPECT_DOUBLE_EQ (view.viewEnd, 0.75);
    EXPECT_EQ (view.timeToX (0.5), 1000);
    EXPECT_EQ (view.findSlicePoint (1000, 200), 1) << "hit tests follow the window";

    wheel.deltaX = 0.0f;
    wheel.deltaY = 0.25f;
    view.mouseWheelMove (mouseEvent (view, { 100.0f, 200.0f }, {}), wheel);
    EXPECT_DOUBLE_EQ (view.viewStart, 0.25) << "vertical movement scrolls nothing";
    // The messages are run before the slider is read, so a change made through the message loop
    // has arrived.
    test::pumpMessages (20);
    EXPECT_DOUBLE_EQ (zoom.getValue(), 0.25);
}

TEST (WaveformViewDrops, AcceptsTheAudioKindsAsWrittenAndBrowserItemsButMidi)
{
    juce::AudioFormatManager formats;
    SampleDisplay view (formats);

    // The extension is compared with its case: loop.wav is taken and loop.WAV is not.
    const std::pair<const char*, bool> files[] {
        { "/l/loop.wav", true }, { "/l/loop.aiff", true }, { "/l/loop.aif", true }, { "/l/loop.aifc", true }, { "/l/loop.flac", true },
        { "/l/loop.ogg", true }, { "/l/loop.WAV", false }, { "/l/loop.mp3", true }, { "/l/beat.mid", false },
        { "/l/notes.txt", false },
    };

    for (auto [file, accepted] : files)
        EXPECT_EQ (view.isInterestedInFileDrag ({ file }), accepted) << file;

    EXPECT_TRUE (view.isInterestedInFileDrag ({ "/l/a.wav", "/l/b.txt" })) << "only the first file counts";
    EXPECT_FALSE (view.isInterestedInFileDrag ({ "/l/b.txt", "/l/a.wav" }));

    using Details = juce::DragAndDropTarget::SourceDetails;
    // Items dragged inside the window carry a var: a string is read as a path and judged by its
    // extension, while a number is refused.
    EXPECT_TRUE (view.isInterestedInDragSource (Details (juce::var ("/p/Bank/Funk/Funk.quarnLoop"), nullptr, {})));
    EXPECT_TRUE (view.isInterestedInDragSource (Details (juce::var ("/s/Kick.wav"), nullptr, {})));
    EXPECT_FALSE (view.isInterestedInDragSource (Details (juce::var ("/p/Groove.mid"), nullptr, {})));
    EXPECT_FALSE (view.isInterestedInDragSource (Details (juce::var (3), nullptr, {}))) << "a slice index is not a file";

    // A loop preset turns on the split drop area and shows its name without the extension; a file
    // from the desktop keeps it, as in Break 96BPM.wav below.
    view.itemDragEnter (Details (juce::var ("/p/Bank/Funk/Funk.quarnLoop"), nullptr, {}));
    EXPECT_TRUE (view.fileDragOver);
    EXPECT_TRUE (view.dropSplit);
    EXPECT_EQ (view.draggedName, "Funk");
    view.itemDragExit (Details (juce::var ("/p/Bank/Funk/Funk.quarnLoop"), nullptr, {}));
    EXPECT_FALSE (view.fileDragOver);
    EXPECT_FALSE (view.dropSplit);

    view.fileDragEnter ({ "/l/Break 96BPM.wav" }, 10, 10);
    EXPECT_EQ (view.draggedName, "Break 96BPM.wav");
}

namespace
{
/** A processor with a loop preset and its beat starter on disk. */
struct BeatStarterDrop  : public ::testing::Test
{
    // Writes a loop preset and, beside it under the same base name, a beat starter with three
    // patterns and a bass sample. A drop names only the preset, so the beat starter has to be
    // found from that path.
    BeatStarterDrop()
    {
        formats.registerBasicFormats();
        folder.createDirectory();

        Sample source (true);
        source.fileName = "Funk";
        test::giveLoop (source, test::drumLoop (2.0), 44100.0, { 0.0, 1.0, 2.0 });
        source.xmlName = "Sample1";
        preset = folder.getChildFile ("Funk.quarnLoop");
        EXPECT_TRUE (source.sampleToXML()->writeTo (preset));

        Sample bass (false);
        bass.fileName = "Sub Bass";
        test::giveLoop (bass, test::drumLoop (0.5), 44100.0);
        bass.xmlName = "BassSample";

        juce::XmlElement beat ("Beat");

        for (auto* tag : { "sampleseq", "Sampler2", "SAMPLER4" })     // no "Sampler3"; any letter case
        {
            SequenceData pattern (tag);
            // The note's number tells the tags apart by their length: sampleseq has 9 letters and
            // gives 45, Sampler2 and SAMPLER4 have 8 characters and give 44.
            pattern.addNote (36 + (int) juce::String (tag).length(), 0.0f, 1.0f, 0.8f);
            beat.addChildElement (pattern.getAsXML().release());
        }

        beat.addChildElement (bass.sampleToXML().release());
        EXPECT_TRUE (beat.writeTo (folder.getChildFile ("Funk.quarnBeat")));

        // The file has no pattern for index 2; this note shows later that the drop did not touch
        // it.
        processor->bassPatterns[2].addNote (50, 2.0f, 1.0f, 1.0f);
        // At 2000 px wide, column 1000 is the last that counts as the left half of the drop area
        // and 1001 the first of the right.
        view.setSize (2000, 446);
        view.setSlicerSample (&processor->getLoop());
    }

    ~BeatStarterDrop() override     { folder.deleteRecursively(); }

    void dropAt (int x)
    {
        view.itemDropped (juce::DragAndDropTarget::SourceDetails (juce::var (preset.getFullPathName()), nullptr, { x, 200 }));
        // The drop returns before loading is done. The wait covers the loop's own load, its
        // pending report and the state's preset loader, which reads the beat starter.
        ASSERT_TRUE (test::pumpUntil ([&] { return ! processor->getLoop().isLoading()
                                                   && ! processor->getLoop().isLoadReportPending()
                                                   && ! processor->state.isLoadingPreset(); }));
        test::pumpMessages (50);
    }

    // maker comes first because the processor and the presets folder are made from its path.
    // Members are destroyed in reverse order, so the view goes before the processor whose loop it
    // shows.
    test::TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor = test::makeProcessor (maker.folder);
    juce::File folder = maker.folder.getChildFile ("Presets");
    juce::File preset;
    juce::AudioFormatManager formats;
    SampleDisplay view { formats };
};
}

TEST_F (BeatStarterDrop, RightHalfAlsoLoadsTheBassPatternsAndBassSample)
{
    dropAt (1001);

    EXPECT_TRUE (processor->getLoop().hasAudio());
    EXPECT_EQ (processor->getLoop().fileName, "Funk");
    EXPECT_TRUE (processor->getBassSample().hasAudio());
    EXPECT_EQ (processor->getBassSample().fileName, "Sub Bass");
    // 45 and 44 are the notes written by the fixture, so patterns 0, 1 and 3 were filled from the
    // tags whatever their letter case.
    EXPECT_TRUE (processor->bassPatterns[0].getNotesAsText().contains ("45")) << processor->bassPatterns[0].getNotesAsText();
    EXPECT_TRUE (processor->bassPatterns[1].getNotesAsText().contains ("44"));
    EXPECT_TRUE (processor->bassPatterns[2].getNotesAsText().contains ("50")) << "a pattern missing from the file stays";
    EXPECT_TRUE (processor->bassPatterns[3].getNotesAsText().contains ("44"));
}

// The beat starter may carry minutes of audio: it is read and decoded on the state's
// preset loader, held here before it reads, while the window keeps running.
TEST_F (BeatStarterDrop, TheBeatStarterIsReadWhileTheWindowRuns)
{
    // reading tells the test that the loader has reached the beat starter, and letGo lets it go
    // on. The hook holds back only the .quarnBeat file, so another file is read without delay.
    juce::WaitableEvent reading, letGo;
    processor->state.beforeBackgroundRead = [&] (const juce::File& file)
    {
        if (file.getFileExtension() == ".quarnBeat")
        {
            reading.signal();
            letGo.wait (60000);
        }
    };

    view.itemDropped (juce::DragAndDropTarget::SourceDetails (juce::var (preset.getFullPathName()), nullptr, { 1001, 200 }));
    // No message has run since the drop and the loader is held at letGo, so a bass sample here
    // could only have been read inside itemDropped itself.
    EXPECT_FALSE (processor->getBassSample().hasAudio()) << "read on the message thread";
    ASSERT_TRUE (reading.wait (60000));

    bool delivered = false;
    // A message posted now can only arrive if the message loop runs while the loader is still
    // held.
    juce::MessageManager::callAsync ([&] { delivered = true; });
    EXPECT_TRUE (test::pumpUntil ([&] { return delivered; }, 60000)) << "the message loop stood still";
    EXPECT_FALSE (processor->getBassSample().hasAudio());

    letGo.signal();
    ASSERT_TRUE (test::pumpUntil ([&] { return ! processor->state.isLoadingPreset(); }, 60000));
    EXPECT_EQ (processor->getBassSample().fileName, "Sub Bass");
    // The hook refers to locals of this test and is cleared before they go.
    processor->state.beforeBackgroundRead = nullptr;
}

TEST_F (BeatStarterDrop, TheMiddleColumnAndLeftHalfLoadOnlyTheLoop)
{
    dropAt (1000);

    EXPECT_TRUE (processor->getLoop().hasAudio());
    EXPECT_FALSE (processor->getBassSample().hasAudio());
    EXPECT_TRUE (processor->bassPatterns[0].getNotesAsText().isEmpty());
}

TEST_F (BeatStarterDrop, AHostileOrMissingBeatStarterLoadsOnlyTheLoop)
{
    // The Notes attribute takes its text from an external entity. The drop at 1500 is in the right
    // half, so the beat starter is asked for, and pattern 0 must stay empty all the same.
    folder.getChildFile ("Funk.quarnBeat").replaceWithText ("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"/etc/passwd\">]><Beat><SampleSeq Notes=\"&e;\"/></Beat>");
    dropAt (1500);
    EXPECT_TRUE (processor->getLoop().hasAudio());
    EXPECT_TRUE (processor->bassPatterns[0].getNotesAsText().isEmpty());

    folder.getChildFile ("Funk.quarnBeat").deleteFile();
    EXPECT_FALSE (processor->loadBeatStarterBass (folder.getChildFile ("Funk.quarnBeat")));
}

TEST (WaveformViewDragOut, SliceBecomesAFloatWavOfTheStretchedCopy)
{
    Sample loop (true);
    // Slice 0 is 0.5 s long, slice 1 only 2.5 ms (120 samples at 48000 Hz), and slice 2 runs on to
    // the end.
    test::giveLoop (loop, test::drumLoop (2.0), 48000.0, { 0.0, 0.5, 0.5025, 2.0 });

    // The slice is cut from the stretched copy, so without one there is nothing to write and the
    // returned file does not exist.
    EXPECT_FALSE (SampleDisplay::writeSliceToTemporaryFile (loop, 0).exists()) << "no stretched copy yet";

    // A stretched copy at ratio 1.5, mono, as the offline stretcher would publish it.
    auto copy = std::make_unique<juce::AudioBuffer<float>> (1, 144000);
    // 144000 samples are the 2 s of the loop at 48000 Hz times the ratio 1.5. One channel, against
    // the loop's two, shows later which audio was written.
    for (int i = 0; i < copy->getNumSamples(); ++i)
        copy->setSample (0, i, 0.25f * std::sin (0.01f * (float) i));
    loop.stretchedAudio.set (std::move (copy), 1.5);

    const auto file = SampleDisplay::writeSliceToTemporaryFile (loop, 0);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), "Slice1.wav") << "a folder of its own keeps the name plain";
    EXPECT_EQ (file.getParentDirectory().getParentDirectory(), getPrivateTemporaryFolder());
    // The file name carries the slice, counted from 1: Slice1.wav leads back to slice 0. A name
    // that differs, such as that of a copy in the same folder, gives -1.
    EXPECT_EQ (SampleDisplay::sliceOfDragFile (file), 0);
    EXPECT_EQ (SampleDisplay::sliceOfDragFile (file.getSiblingFile ("Slice1 copy.wav")), -1);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->numChannels, 1u) << "the copy's channels";
    // Slice 0 covers 0.5 s, that is 24000 samples at the loop's rate and 36000 in the stretched
    // copy; 2 samples are allowed for rounding.
    EXPECT_NEAR ((double) reader->lengthInSamples, 0.5 * 48000 * 1.5, 2.0);
    file.deleteFile();

    EXPECT_FALSE (SampleDisplay::writeSliceToTemporaryFile (loop, 1).exists()) << "a slice of 2.5 ms gives nothing";
    EXPECT_FALSE (SampleDisplay::writeSliceToTemporaryFile (loop, 7).exists()) << "no such slice";

    juce::AudioFormatManager viewFormats;
    SampleDisplay view (viewFormats);
    view.setSize (2000, 446);
    view.setSlicerSample (&loop);
    view.selectedSlice = 2;
    juce::StringArray files;
    bool canMove = false;
    ASSERT_TRUE (view.shouldDropFilesWhenDraggedExternally ({ juce::var (2), &view, {} }, files, canMove));
    EXPECT_TRUE (canMove);
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].endsWith ("Slice3.wav"));
    juce::File (files[0]).deleteFile();

    // Slice 1 is the 2.5 ms one: the drag is refused and the list stays empty, as no file can be
    // made of it.
    view.selectedSlice = 1;
    files.clear();
    EXPECT_FALSE (view.shouldDropFilesWhenDraggedExternally ({ juce::var (1), &view, {} }, files, canMove));
    EXPECT_TRUE (files.isEmpty());
}

TEST_F (WaveformView, ASliceDragThatStaysInItsColumnStartsNothing)
{
    // Slice 2 spans 503 to 1000 px, so a move from 750 to 760 px stays within its column even
    // though the row changes. No drag and drop begins, and no marker moves.
    press (750, 200);
    drag (760, 250);
    EXPECT_FALSE (view.isDragAndDropActive());
    EXPECT_EQ (pointsNow(), points);
}

TEST (WaveformViewLoads, ANewLoopOfTheSameNameShowsItsOwnWaveform)
{
    // The level cache keeps finished waveforms by the loop's name: a second "Break" (from
    // another folder, another preset) must not come back with the first one's waveform.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    SampleDisplay view (formats);
    view.setSize (2000, 446);

    Sample loop (true);
    loop.fileName = "Break";
    test::giveLoop (loop, test::drumLoop (2.0), 44100.0, { 0.0, 2.0 });
    view.setSlicerSample (&loop);
    ASSERT_TRUE (test::pumpUntil ([&] { return view.getThumbnail().isFullyLoaded(); }));
    EXPECT_GT (view.getThumbnail().getApproximatePeak(), 0.5f);

    // No messages run between this call and the check, so the waveform has to be there at once.
    view.setSlicerSample (&loop);
    EXPECT_TRUE (view.getThumbnail().isFullyLoaded()) << "the same audio attached again is restored unread";

    // This loop is as long as the first and keeps its name; only the audio differs. A new buffer
    // is not cleared by itself, hence the clear.
    juce::AudioBuffer<float> quiet (2, 88200);
    quiet.clear();
    test::giveLoop (loop, std::move (quiet), 44100.0, { 0.0, 2.0 });
    view.setSlicerSample (&loop);
    ASSERT_TRUE (test::pumpUntil ([&] { return view.getThumbnail().isFullyLoaded(); }));
    EXPECT_LT (view.getThumbnail().getApproximatePeak(), 0.05f) << "the silent loop shows silent";
}

TEST (WaveformViewLoads, TheWaveformIsCompleteAsSoonAsTheLoopIsGiven)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Sample loop (true);
    loop.fileName = "Two Minute Break";
    test::giveLoop (loop, test::drumLoop (120.0), 44100.0, { 0.0, 60.0, 120.0 });
    SampleDisplay view (formats);
    view.setSize (2212, 446);

    // No message loop runs: nothing can come from a background reader.
    view.setSlicerSample (&loop);
    EXPECT_TRUE (view.getThumbnail().isFullyLoaded());
    EXPECT_NEAR (view.getThumbnail().getTotalLength(), 120.0, 1e-6);
    EXPECT_GT (view.getThumbnail().getApproximatePeak(), 0.5f);
}

// The markers between the flags stay in time order whatever the pointer does: slice i runs
// from point i to point i + 1, so a marker that ends up past its neighbour leaves a slice
// that runs backwards, and the keys play other audio than the waveform shows.
TEST (WaveformViewMarkerOrder, NoGestureLeavesAMarkerPastItsNeighbour)
{
    // A 50 Hz sine: zero crossings every 10 ms, so a release snaps a marker up to 5 ms away.
    juce::AudioBuffer<float> sine (1, 88200);

    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, 0.8f * std::sin (2.0f * juce::MathConstants<float>::pi * 50.0f * (float) i / 44100.0f));

    struct Step { int x; bool release; };
    struct Case
    {
        const char* what;
        std::vector<double> points;
        int viewWidth;
        int pressX, grabbed;
        std::vector<Step> steps;
    };

    // Each row puts the order at risk. In a view of 200 px, pixel 70 stands for 0.7 s, 3 ms past
    // the neighbour at 0.697, so taking the pixel's time as it is would swap the two. In the last
    // row the crossing nearest to 0.5065 is 0.510, beyond the neighbour at 0.508.
    const Case cases[] {
        { "a marker flung past two neighbours in one drag step",
          { 0.0, 0.5, 0.7, 0.9, 1.5, 1.99 }, 2000, 500, 1, { { 1200, false }, { 1200, true } } },
        { "a marker flung left past two neighbours in one drag step",
          { 0.0, 0.5, 0.7, 0.9, 1.5, 1.99 }, 2000, 900, 3, { { 300, false }, { 300, true } } },
        // 1 px is 10 ms in a 200 px view: the neighbour's pixel stands for up to 5 ms after it.
        { "a marker dragged onto its neighbour's pixel in a narrow view",
          { 0.0, 0.5, 0.697, 0.9, 1.5, 1.99 }, 200, 50, 1, { { 70, false } } },
        { "a marker dragged onto its neighbour's pixel and let go",
          { 0.0, 0.5, 0.697, 0.9, 1.5, 1.99 }, 200, 50, 1, { { 70, false }, { 70, true } } },
        // The nearest crossing to 0.5035 is 0.500, behind the marker at 0.502.
        { "a marker clicked 1.5 ms after its neighbour, with the nearest crossing behind that",
          { 0.0, 0.502, 0.5035, 1.0, 1.99 }, 2000, 507, 2, { { 507, true } } },
        { "a marker clicked 1.5 ms before its neighbour, with the nearest crossing after that",
          { 0.0, 0.5065, 0.508, 1.0, 1.99 }, 2000, 507, 1, { { 507, true } } },
    };

    for (const auto& c : cases)
    {
        juce::AudioFormatManager formats;
        Sample loop (true);
        test::giveLoop (loop, sine, 44100.0, c.points);
        SampleDisplay view (formats);
        view.setSize (c.viewWidth, 446);
        view.setSlicerSample (&loop);

        const auto markersInOrder = [&loop] (juce::String& order)
        {
            order.clear();
            bool ok = true;

            for (int i = 0; i < loop.getNumSlicePoints(); ++i)
            {
                order << juce::String (loop.getSlicePoint (i), 4) << " ";

                // The first and the last point carry the flags and are left out, as the Start flag
                // may stand past markers. The comparison begins with points 1 and 2 and ends with
                // the last marker.
                if (i >= 2 && i < loop.getNumSlicePoints() - 1 && loop.getSlicePoint (i) < loop.getSlicePoint (i - 1))
                    ok = false;
            }

            return ok;
        };

        view.mouseDown (mouseEvent (view, { (float) c.pressX, 200.0f }, test::leftButton));
        ASSERT_EQ (view.grabbedPoint, c.grabbed) << c.what;
        juce::String order;

        for (const auto& step : c.steps)
        {
            if (step.release)
                view.mouseUp (mouseEvent (view, { (float) step.x, 200.0f }, test::leftButton));
            else
                view.mouseDrag (mouseEvent (view, { (float) step.x, 200.0f }, test::leftButton, true));

            // The order is checked after each step and not just at the end, since a slice must not
            // run backwards during a drag either.
            EXPECT_TRUE (markersInOrder (order)) << c.what << (step.release ? ", released: " : ", dragged: ") << order;
        }

        EXPECT_EQ (loop.getNumSlicePoints(), (int) c.points.size()) << c.what;
    }
}

// The section bar moves the whole set of points as one: every slice keeps its length, so
// each key plays as long as before, only later or earlier, whatever the zoom.
TEST (WaveformViewSectionBar, AShiftMovesEveryPointByTheSameTime)
{
    struct Case { const char* what; int width; double viewStart, viewEnd; std::vector<int> dragXs; std::vector<double> before; };
    const std::vector<double> points { 0.0, 0.4613, 1.0007, 2.3333, 5.1234, 7.9 };
    // A first and a last slice shorter than one step of the pointer.
    const std::vector<double> shortEnds { 0.01, 0.013, 1.0007, 7.897, 7.9 };
    // At 8 s over 1300 px a pixel is about 6.15 ms, so the 3 ms end slices are shorter than one.
    // The first row ends at 329, 29 px right of the press, which moves every point by about 0.178
    // s. In the third row 251 is 49 px to the left and takes point 0 to about -0.30 s, so the
    // shift does not stop at the start of the audio.
    const Case cases[] {
        { "the whole loop in a view of 1300 px", 1300, 0.0, 8.0, { 317, 341, 329 }, points },
        { "zoomed in on the first half", 1300, 0.0, 4.0, { 306, 360 }, points },
        { "a shift to the left", 1300, 0.0, 8.0, { 280, 251 }, points },
        { "short first and last slices shifted right", 1300, 0.0, 8.0, { 302, 310 }, shortEnds },
        { "short first and last slices shifted left", 1300, 0.0, 8.0, { 298, 290 }, shortEnds },
    };

    for (const auto& c : cases)
    {
        juce::AudioFormatManager formats;
        Sample loop (true);
        const auto& before = c.before;
        test::giveLoop (loop, test::drumLoop (8.0), 44100.0, before);
        SampleDisplay view (formats);
        view.setSize (c.width, 446);
        view.setSlicerSample (&loop);
        view.setViewRange (c.viewStart, c.viewEnd);

        view.mouseDown (mouseEvent (view, { 300.0f, 10.0f }, test::leftButton));
        ASSERT_TRUE (view.barGrabbed) << c.what;

        // The pointer may go back and forth, yet only its last position counts; steps added up
        // with rounding would show here.
        for (auto x : c.dragXs)
            view.mouseDrag (mouseEvent (view, { (float) x, 10.0f }, test::leftButton, true));

        view.mouseUp (mouseEvent (view, { (float) c.dragXs.back(), 10.0f }, test::leftButton));

        const auto pixel = (c.viewEnd - c.viewStart) / c.width;
        const auto shift = (c.dragXs.back() - 300) * pixel;
        ASSERT_EQ (loop.getNumSlicePoints(), (int) before.size()) << c.what;

        // The release must not snap the points either, as a snap would change the lengths of the
        // slices.
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR (loop.getSlicePoint ((int) i), before[i] + shift, 1.0e-6) << c.what << ", point " << i;

        // The range's end lies one past the last slice: six points bound five slices, so the range
        // is 0 to 5.
        const auto range = loop.getPlayableRange();
        EXPECT_EQ (range.start, 0) << c.what << ": the first key still plays the first slice";
        EXPECT_EQ (range.end, (int) before.size() - 1) << c.what << ": every slice is still playable";
    }
}

// Each slice's own settings (reverse, loop, pitch) stay with its audio when a marker is
// removed or added before it: the key that plays that audio plays it as set.
TEST_F (WaveformView, SliceSettingsStayWithTheirAudioWhenMarkersComeAndGo)
{
    // points: 0, 0.5, 0.503, 1.0, 1.5, 1.99 — slices 0 to 4; slice 3 (1.0 to 1.5 s) reversed
    // and slice 4 pitched, as the slice edit page sets them.
    const auto mark = [] (Sample& s)
    {
        // The slices are marked by index before the gesture; afterwards the settings are expected
        // at the index where the same audio then lies.
        s.sliceData[3].reverse = true;
        s.sliceData[4].semitones = 7.0;
    };

    struct Case { const char* what; std::function<void (WaveformView&)> gesture; int reversed; std::vector<int> pitched; };
    // Removing a marker near 503 px moves slice 3 to 2 and slice 4 to 3. A marker at 0.75 s splits
    // slice 2 and moves both up by one. One at 1.7 s splits slice 4 itself: slice 3 stays, and
    // slices 4 and 5 both have the pitch.
    const Case cases[] {
        { "a marker before them removed with a right click",
          [] (WaveformView& t) { t.press (503, 200, test::rightButton); t.release (503, 200, test::rightButton); }, 2, { 3 } },
        { "a marker added before them with a double click",
          [] (WaveformView& t) { t.press (750, 200); t.view.mouseDoubleClick (mouseEvent (t.view, { 750.0f, 200.0f }, test::leftButton)); }, 4, { 5 } },
        { "a marker added inside the pitched slice: both halves keep its pitch",
          [] (WaveformView& t) { t.press (1700, 200); t.view.mouseDoubleClick (mouseEvent (t.view, { 1700.0f, 200.0f }, test::leftButton)); }, 3, { 4, 5 } },
    };

    for (const auto& c : cases)
    {
        WaveformView t;
        mark (t.loop);
        c.gesture (t);

        for (int i = 0; i < t.loop.getNumSlicePoints() - 1; ++i)
        {
            EXPECT_EQ (t.loop.sliceData[(size_t) i].reverse, i == c.reversed) << c.what << ", slice " << i;
            const auto pitched = std::find (c.pitched.begin(), c.pitched.end(), i) != c.pitched.end();
            EXPECT_EQ (t.loop.sliceData[(size_t) i].semitones, pitched ? 7.0 : 0.0) << c.what << ", slice " << i;
        }
    }

}
