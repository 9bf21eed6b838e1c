// The sample slot as a musician meets it: dropping files and slices on it, right-clicking
// it, dragging its sound out (raw sample or the lane's rendered stem), on a real processor.

#include "TestPictures.h"
#include "ui/loop/SampleLoaderButton.h"
#include "ui/loop/SampleTrack.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
// These tests drive one SampleLoaderButton over a real processor with made-up mouse and drag
// calls, then check the sample, the name field, the listeners and the files written. The fixture
// prepares processor and slot; a test typically loads a tone into one of the processor's samples,
// hands it to the slot with setSample and then acts on it. Loading and writing drag files can
// finish after the call that started them, so tests pump the message loop until a condition holds
// before they assert. Slot and sample are shared state: a drop or a typed name on the slot is read
// back from the sample.
struct ClickCounter  : public juce::Button::Listener
{
    void buttonClicked (juce::Button*) override     { ++clicks; }
    int clicks = 0;
};

// Keeps the slots themselves rather than a count, so a test can tell which one reported the click.
// The pointers are not owned.
struct RightClicks  : public SampleLoaderButton::RightClickListener
{
    void sampleButtonRightClicked (SampleLoaderButton* b) override  { slots.add (b); }
    juce::Array<SampleLoaderButton*> slots;
};

class SampleSlot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The slot was constructed with this manager while it was still empty. Registering here
        // puts the formats in place before a test body sets a sample or drops a file.
        formats.registerBasicFormats();
        p->prepareToPlay (44100.0, 512);
        slot.setBounds (0, 0, 180, 79);
        slot.setVisible (true);
        slot.addListener (&clicks);
    }

    // Returns void because ASSERT_TRUE needs that. A timeout therefore ends only this helper, and
    // the calling test carries on with the failure recorded. Waiting for the processor to leave
    // suspension as well means a test starts on one that is running again.
    void load (corvane::Sample& sample, const juce::String& name, int length = 4410)
    {
        sample.loadSound (writeTone (maker.folder.getChildFile (name), length), false, false);
        ASSERT_TRUE (pumpUntil ([&] { return sample.hasAudio() && ! p->isSuspended(); }));
    }

    void press (juce::ModifierKeys mods)        { slot.mouseDown (mouseEvent (slot, { 20.0f, 20.0f }, mods)); }
    void release()                              { slot.mouseUp (mouseEvent (slot, { 20.0f, 20.0f }, leftButton)); }
    // x = 400 lies well past the slot's 180 pixel width, which makes the gesture a drag out of the
    // slot and not a move inside it.
    void dragOutside()                          { slot.mouseDrag (mouseEvent (slot, { 400.0f, 20.0f }, leftButton, true)); }

    // Declaration order matters from here on, since members are built top to bottom and destroyed
    // in reverse. JUCE must be up before the processor and slot exist and stay up until they are
    // gone, the folder must exist before makeProcessor uses it, and the manager before the slot
    // that takes it.
    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> p = makeProcessor (maker.folder);
    juce::AudioFormatManager formats;
    SampleLoaderButton slot { formats };
    ClickCounter clicks;
};
}

namespace
{
// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each channel is made
// linear before weighting: 128 becomes 0.502 and then about 0.216, so a mid grey counts as much
// darker than half. Alpha is ignored, so callers need opaque colours.
double luminance (juce::Colour c)
{
    auto channel = [] (juce::uint8 v)
    {
        const auto x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

// Contrast ratio from 1 for equal luminance to 21 for black on white, (1 + 0.05) / (0 + 0.05).
// Taking the larger and smaller value makes the argument order irrelevant, and the 0.05 keeps
// black from dividing by zero.
double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

/** The strongest contrast any pixel of the area has against the area's ground. */
double inkContrast (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ground)
{
    // A colour has a contrast of 1 with itself, the lowest possible, so a blank or empty area
    // returns 1 and fails a readability limit.
    double best = 1.0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, contrast (image.getPixelAt (x, y), ground));

    return best;
}
}

TEST_F (SampleSlot, ItsInvitationAndWaveformStayReadableOnTheSelectedLanesFill)
{
    MorvekLookAndFeel look;
    struct Page  : public juce::Component
    {
        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colour (0xff27282f)); }
    } page;
    page.setLookAndFeel (&look);
    page.setSize (180, 79);
    page.addAndMakeVisible (slot);

    auto& snare = p->getDrumSample (1);
    load (snare, "Snare.wav");

    struct Case { corvane::Sample* sample; bool selected; const char* picture; };

    for (auto c : { Case { nullptr, false, "slot_empty.png" }, Case { nullptr, true, "slot_empty_selected.png" },
                    Case { &snare, false, "slot_sample.png" }, Case { &snare, true, "slot_sample_selected.png" } })
    {
        slot.setSample (c.sample);
        // Both sides are booleans: with no sample the length must be zero, with one it must not
        // be. This keeps a picture from being taken while the slot still shows the previous case.
        ASSERT_TRUE (pumpUntil ([&] { return (c.sample == nullptr) == (slot.getLengthInSeconds() == 0.0); }));
        // Without a notification only the look changes, and the click counter is not called.
        slot.setToggleState (c.selected, juce::dontSendNotification);

        const auto image = snapshot (page);
        corvane::test::savePng (image, c.picture);

        const juce::Rectangle<int> area (4, 4, 172, 55);
        // The ground is read from pixel (5, 5), so that corner must stay free of text and
        // waveform. The search area starts at (6, 6) and ends above the slot's bottom 20 pixels.
        // 4.5 is the WCAG AA minimum for normal text.
        const auto ground = image.getPixelAt (area.getX() + 1, area.getY() + 1);
        EXPECT_GE (inkContrast (image, area.reduced (2), ground), 4.5) << c.picture;
    }

    // The slot belongs to the fixture and outlives both page and look, so the look is detached
    // while all three still exist.
    page.setLookAndFeel (nullptr);
}

TEST_F (SampleSlot, ShowsItsSampleAndTakesANameTypedWithReturn)
{
    auto& kick = p->getDrumSample (0);
    load (kick, "Kick 808.wav");
    slot.setSample (&kick);

    EXPECT_EQ (slot.getNameField().getText(), juce::String ("Kick 808"));
    ASSERT_TRUE (pumpUntil ([&] { return slot.getLengthInSeconds() > 0.0; }));
    // 4410 samples at 44100 Hz last 0.1 seconds.
    EXPECT_NEAR (slot.getLengthInSeconds(), 0.1, 0.01);

    slot.getNameField().setText ("Big Kick");
    // setText does not fire the return key callback, so the test calls it directly to commit the
    // name.
    slot.getNameField().onReturnKey();
    EXPECT_EQ (kick.fileName, juce::String ("Big Kick"));

    slot.getNameField().setText ("");
    slot.getNameField().onReturnKey();
    EXPECT_EQ (kick.fileName, juce::String ("Big Kick")) << "an empty name changes nothing";
}

TEST_F (SampleSlot, RightClickEmptiesALoneSlotButOnlyTellsItsListeners)
{
    auto& bass = p->getBassSample();
    load (bass, "Sub.wav");
    slot.setSample (&bass);
    p->previewSound (0, true);
    // Checked first, so that the preview being off after the click proves the click stopped it.
    ASSERT_TRUE (p->lanePreviewActive.load());

    // The bass slot has no listener: the click stops the preview and empties it.
    press (rightButton);
    EXPECT_FALSE (p->lanePreviewActive.load());
    EXPECT_FALSE (bass.hasAudio());
    EXPECT_TRUE (slot.getNameField().getText().isEmpty());
    EXPECT_EQ (clicks.clicks, 0);

    // A drum slot's right click belongs to its page.
    auto& snare = p->getDrumSample (1);
    load (snare, "Snare.wav");
    SampleLoaderButton drumSlot (formats);
    drumSlot.setSample (&snare);
    RightClicks page;
    drumSlot.addRightClickListener (&page);
    // The press alone has to report the right click, as no mouseUp follows.
    drumSlot.mouseDown (mouseEvent (drumSlot, { 5.0f, 5.0f }, rightButton));

    ASSERT_EQ (page.slots.size(), 1);
    EXPECT_EQ (page.slots[0], &drumSlot);
    EXPECT_TRUE (snare.hasAudio());
}

TEST_F (SampleSlot, AcceptsAudioFilesByTheirExactExtension)
{
    struct Case { juce::StringArray files; bool accepted; };

    // The first file decides for the whole list: an .ogg followed by a .mid is accepted, a .mid
    // followed by a .wav is not. Upper case .WAV is refused, and so is a file without an extension
    // inside a folder called "x.wav".
    for (const auto& c : { Case { { "/x/a.wav" }, true }, Case { { "/x/a.aiff" }, true }, Case { { "/x/a.aif" }, true }, Case { { "/x/a.aifc" }, true },
                           Case { { "/x/a.flac" }, true }, Case { { "/x/a.ogg", "/x/b.mid" }, true },
                           Case { { "/x/a.WAV" }, false }, Case { { "/x/a.mp3" }, true }, Case { { "/x/a.mid", "/x/b.wav" }, false },
                           Case { { "/x.wav/a" }, false }, Case { {}, false } })
        EXPECT_EQ (slot.isInterestedInFileDrag (c.files), c.accepted) << c.files.joinIntoString (", ");

    using Details = juce::DragAndDropTarget::SourceDetails;
    // The type of the dragged value tells what it is: an int is a slice index and a string is a
    // file path, judged by its extension. A double such as 1.5 is neither.
    EXPECT_TRUE (slot.isInterestedInDragSource (Details (juce::var (2), nullptr, {})));
    EXPECT_TRUE (slot.isInterestedInDragSource (Details (juce::var ("/x/loop.wav"), nullptr, {})));
    EXPECT_FALSE (slot.isInterestedInDragSource (Details (juce::var ("/x/beat.mid"), nullptr, {})));
    EXPECT_FALSE (slot.isInterestedInDragSource (Details (juce::var (1.5), nullptr, {})));
}

TEST_F (SampleSlot, ADroppedFileLoadsUnlessItIsTheSlotsOwnDragComingBack)
{
    auto& hat = p->getDrumSample (3);
    load (hat, "Hat.wav");
    slot.setSample (&hat);

    // The slot's own drag-out file, dropped back (by name only), changes nothing.
    dragOutside();
    release();
    ASSERT_TRUE (pumpUntil ([&] { return ! slot.isWritingDragFile(); }));
    const auto own = slot.getDragFile();
    ASSERT_TRUE (own.existsAsFile());
    // Only the path is made up here, no such file is written. It shares the drag file's base name
    // but differs in extension.
    const auto lookalike = maker.folder.getChildFile (own.getFileNameWithoutExtension() + ".flac");
    slot.fileDragEnter ({ lookalike.getFullPathName() }, 0, 0);
    slot.filesDropped ({ lookalike.getFullPathName() }, 0, 0);
    EXPECT_EQ (slot.getNameField().getText(), juce::String ("Hat"));

    // Another file loads in the background, and the slot shows no drag shade afterwards.
    const auto clap = writeTone (maker.folder.getChildFile ("Clap.wav"), 8820);
    slot.fileDragEnter ({ clap.getFullPathName() }, 0, 0);
    slot.filesDropped ({ clap.getFullPathName() }, 0, 0);
    EXPECT_EQ (slot.getNameField().getText(), juce::String ("Clap"));
    // The sample already had audio from Hat, so hasAudio would prove nothing here. The new name
    // together with the end of loading shows that Clap has arrived.
    ASSERT_TRUE (pumpUntil ([&] { return hat.fileName == "Clap" && ! hat.isLoading(); }));
    EXPECT_NEAR (hat.lengthInSamples, 8820, 2) << "silence trimmed";

    // A file path from a browser loads too; a folder or a missing file does not.
    const auto rim = writeTone (maker.folder.getChildFile ("Rim.wav"), 2205);
    using Details = juce::DragAndDropTarget::SourceDetails;
    // The two refused paths go first and the good one last, and Rim's 2205 samples differ from
    // Clap's 8820, so the length shows which file ended up in the lane.
    slot.itemDropped (Details (juce::var (maker.folder.getFullPathName()), nullptr, {}));
    slot.itemDropped (Details (juce::var (maker.folder.getChildFile ("gone.wav").getFullPathName()), nullptr, {}));
    slot.itemDropped (Details (juce::var (rim.getFullPathName()), nullptr, {}));
    ASSERT_TRUE (pumpUntil ([&] { return hat.fileName == "Rim" && ! hat.isLoading(); }));
    EXPECT_NEAR (hat.lengthInSamples, 2205, 2);

    const auto shot = snapshot (slot);
    // Alpha 0x4c is 76 of 255, about 30 percent of the text colour. The pixel sits in the middle
    // column of the slot, and a match within 8 would mean the drag shade is still there.
    EXPECT_FALSE (nearlyEqual (shot.getPixelAt (90, 30), slot.findColour (juce::ToggleButton::textColourId).withAlpha ((juce::uint8) 0x4c), 8));
}

TEST_F (SampleSlot, ADroppedSliceNamesTheSampleAndSelectsTheSlot)
{
    auto& loop = p->getLoop();
    load (loop, "Break 120BPM.wav", 44100);
    ASSERT_TRUE (pumpUntil ([&] { return loop.stretchedAudio.hasAudio() && ! loop.isAnalysing.load(); }, 20000));

    // A steady tone has no onsets: the slices are set by hand, as on the waveform view.
    for (double t : { 0.25, 0.5, 0.75 })
        loop.addSlicePoint (t, false);

    // Five points bound four slices, so index 2 used below exists.
    ASSERT_GE (loop.getNumSlicePoints(), 5);

    auto& lane = p->getDrumSample (4);
    slot.setSample (&lane);
    using Details = juce::DragAndDropTarget::SourceDetails;

    // Without a slice source an index means nothing.
    slot.itemDropped (Details (juce::var (2), nullptr, {}));
    EXPECT_FALSE (lane.hasAudio());
    EXPECT_TRUE (lane.fileName.isEmpty());

    slot.sliceSource = &loop;
    slot.itemDragEnter (Details (juce::var (2), nullptr, {}));
    slot.itemDropped (Details (juce::var (2), nullptr, {}));

    // The dragged index counts from 0 and the name from 1, so index 2 becomes "Slice 3". No
    // pumping comes before these checks: the slice must be in the lane when itemDropped returns.
    EXPECT_EQ (lane.fileName, juce::String ("Slice 3"));
    ASSERT_TRUE (lane.hasAudio());
    const auto expected = loop.getSliceAsNewAudioBuffer (2);
    ASSERT_NE (expected, nullptr);
    EXPECT_EQ (lane.lengthInSamples, expected->getNumSamples());
    EXPECT_EQ (lane.sampleRate.load(), loop.sampleRate.load());
    EXPECT_EQ (slot.getNameField().getText(), juce::String ("Slice 3"));
    EXPECT_TRUE (slot.getToggleState());
    // Selecting the slot by a drop reaches its button listeners exactly once, like a click.
    EXPECT_EQ (clicks.clicks, 1);

    // A slice that does not exist still names the sample, and keeps its audio.
    slot.itemDropped (Details (juce::var (120), nullptr, {}));
    EXPECT_EQ (lane.fileName, juce::String ("Slice 121"));
    EXPECT_EQ (lane.lengthInSamples, expected->getNumSamples());
}

TEST_F (SampleSlot, ADragOutCarriesTheRawSampleOrTheLanesStemAndNeverClicks)
{
    auto& snare = p->getDrumSample (2);
    load (snare, "Snare.wav");
    slot.setSample (&snare);
    p->drumPatterns[0].addNote (7, 4.0f, 0.25f, 1.0f);      // lane 3's row

    // The four cases cover each condition for a stem: the option is on and the chosen pattern has
    // a note for this lane. Index 7 falls back to the first pattern, which holds the note, so it
    // renders a stem as index 0 does.
    struct Case { bool stems; int selectedPattern; bool expectStem; };

    for (const auto& c : { Case { false, 0, false },        // stems off
                           Case { true, 1, false },         // no note of lane 3 in pattern 2
                           Case { true, 7, true },          // an index out of range means the first
                           Case { true, 0, true } })
    {
        p->exportDrumsAsStems = c.stems;
        p->selectedDrumPattern = c.selectedPattern;

        press (leftButton);
        dragOutside();
        EXPECT_TRUE (slot.hasDragStarted());
        // Asked right after the gesture, before any messages are pumped, so the choice between
        // stem and raw sample must already be made during the drag.
        EXPECT_EQ (slot.isRenderingStem(), c.expectStem);
        release();
        EXPECT_EQ (clicks.clicks, 0) << "a drag-out never clicks";

        // First the export itself has to end, then the message loop must run for the slot to clear
        // its two flags. Only after both is the drag file ready to read.
        ASSERT_TRUE (p->waitForExports (20000));
        ASSERT_TRUE (pumpUntil ([&] { return ! slot.isRenderingStem() && ! slot.isWritingDragFile(); }));

        const auto file = slot.getDragFile();
        ASSERT_TRUE (file.existsAsFile());
        juce::WavAudioFormat wav;
        // The reader owns the stream, and passing true deletes the stream as well if no reader can
        // be made.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        ASSERT_NE (reader, nullptr);

        if (c.expectStem)
        {
            // Depth and length tell the two files apart: the stem has 24 bits and 176400 samples,
            // 4 seconds at 44100 Hz, while the raw sample has 32 bits and the 4410 samples that
            // were loaded.
            EXPECT_EQ (file.getFileName(), juce::String ("Snare Stem Track 3.wav"));
            EXPECT_EQ (reader->bitsPerSample, 24u);
            EXPECT_EQ (reader->lengthInSamples, 176400);
        }
        else
        {
            EXPECT_EQ (reader->bitsPerSample, 32u);
            EXPECT_EQ (reader->lengthInSamples, 4410);
        }

        juce::StringArray files;
        bool canMove = false;
        EXPECT_TRUE (slot.shouldDropFilesWhenDraggedExternally ({ file.getFullPathName(), nullptr, {} }, files, canMove));
        EXPECT_EQ (files, juce::StringArray (file.getFullPathName()));
    }

    EXPECT_EQ (p->selectedDrumPattern, 0);

    // A plain click still clicks.
    press (leftButton);
    release();
    EXPECT_EQ (clicks.clicks, 1);
    EXPECT_FALSE (slot.getToggleState()) << "the owner decides the toggle state";
}

TEST_F (SampleSlot, ALongSampleIsWrittenForItsDragOnAWorker_OnceForTheSameSound)
{
    auto& bass = p->getBassSample();
    // 441000 samples are 10 seconds at 44100 Hz, a hundred times the helper's default length.
    load (bass, "Bass.wav", 441000);
    slot.setSample (&bass);
    p->exportDrumsAsStems = false;

    // Right after the gesture the message thread has written nothing: the file comes
    // from the worker, told to the slot through the message loop.
    press (leftButton);
    dragOutside();
    EXPECT_TRUE (slot.hasDragStarted());
    // The slot may already name its drag file here, but nothing exists on disk until the worker
    // has finished.
    EXPECT_FALSE (slot.getDragFile().existsAsFile());
    EXPECT_TRUE (slot.isWritingDragFile());
    release();
    EXPECT_EQ (clicks.clicks, 0);

    ASSERT_TRUE (pumpUntil ([&] { return ! slot.isWritingDragFile(); }, 30000));
    // Copied by value, because the slot's own drag file changes further down and the two are
    // compared.
    const auto file = slot.getDragFile();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), "Bass.wav");
    // Two levels up is the private temporary folder, so the file sits in a subfolder of it and can
    // keep the plain name "Bass.wav".
    EXPECT_EQ (file.getParentDirectory().getParentDirectory(), corvane::getPrivateTemporaryFolder());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, bass.unstretchedAudio.getNumSamples());
    // Closes the file before its folder is deleted at the end, which Windows would refuse while a
    // reader holds it open.
    reader.reset();

    // The same sound again goes out in the same file, with nothing written.
    press (leftButton);
    dragOutside();
    EXPECT_FALSE (slot.isWritingDragFile());
    EXPECT_EQ (slot.getDragFile(), file);
    release();

    // A new sound gets a new file.
    load (bass, "Other.wav", 4410);
    slot.setSample (&bass);
    press (leftButton);
    dragOutside();
    release();
    ASSERT_TRUE (pumpUntil ([&] { return ! slot.isWritingDragFile(); }, 30000));
    EXPECT_NE (slot.getDragFile(), file);
    EXPECT_EQ (slot.getDragFile().getFileName(), "Other.wav");

    // Removes the folders of both drag files. The copy still names the first, since the slot now
    // points at the second.
    file.getParentDirectory().deleteRecursively();
    slot.getDragFile().getParentDirectory().deleteRecursively();
}

TEST_F (SampleSlot, AnEmptySlotOffersNothingOutside)
{
    // This lane has had nothing loaded, so the drag has neither a sample nor a stem to carry. The
    // slot must then refuse the external drop and leave the file list empty.
    slot.setSample (&p->getDrumSample (6));
    dragOutside();
    release();

    juce::StringArray files;
    bool canMove = false;
    EXPECT_FALSE (slot.shouldDropFilesWhenDraggedExternally ({ juce::var(), nullptr, {} }, files, canMove));
    EXPECT_TRUE (files.isEmpty());
}
