/*
 * Shows one sample as a waveform with an editable name, takes audio files and loop slices dropped
 * on it, and lets its sound be dragged out as a file. New audio reaches the display through
 * setSample, which refills the name and the thumbnail; the thumbnail then reports its length
 * through a change message. A drag-out starts once the pointer leaves the button: chooseDragFile
 * picks between a rendered stem and the plain sample, the file is written or rendered, and
 * beginDrag starts the drag. The flags dragStarted and renderingStem and the path in dragFile
 * carry the state between these callbacks.
 */
#include "ui/loop/SampleLoaderButton.h"
#include "ui/AudioFileDrops.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/TextFit.h"
#include "engine/PluginProcessor.h"
#include "sample/DragOutFiles.h"
#include "corvane_lib/gui/WindowDrag.h"
#include "ui/loop/SampleDisplay.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Source samples per thumbnail sample. */
constexpr int thumbnailResolution = 512;
}

SampleLoaderButton::SampleLoaderButton (juce::AudioFormatManager& formats)
    : thumbnail (thumbnailResolution, formats, thumbnailCache)
{
    // A click does not flip the toggle state by itself; it is set from code, as dropSlice does
    // when it fills the slot.
    setClickingTogglesState (false);
    setToggleable (true);
    thumbnail.addChangeListener (this);

    nameField.setFont (corvane::fonts::make (nameHeight));
    nameField.setIndents (4, 0);
    nameField.setJustification (juce::Justification::centredLeft);
    // Typing refits the font on each edit. Text set without a notification does not come through
    // here, so showName calls fitName itself.
    nameField.onTextChange = [this] { fitName(); };
    addAndMakeVisible (nameField);
}

SampleLoaderButton::~SampleLoaderButton()
{
    // The sample is dereferenced here, so it must still exist when the button is destroyed or have
    // been replaced through setSample before.
    if (sample != nullptr)
        sample->removeListener (this);

    thumbnail.removeChangeListener (this);
}

CorvaneSlicerAudioProcessor* SampleLoaderButton::getProcessor() const
{
    // Null without a sample, and also when the sample's owner is not the plug-in processor, so
    // callers test the result before using it.
    return sample != nullptr ? dynamic_cast<CorvaneSlicerAudioProcessor*> (sample->owner) : nullptr;
}

//==============================================================================
void SampleLoaderButton::setSample (corvane::Sample* newSample)
{
    // Only the listener swap depends on the pointer being new. Everything below also runs for the
    // same sample, which is how sampleFinishedLoading, a cleared slot and a dropped slice refresh
    // the name and waveform.
    if (newSample != sample)
    {
        if (sample != nullptr)
            sample->removeListener (this);

        sample = newSample;
    }

    if (sample == nullptr)
        return;

    sample->addListener (this);

    if (sample->hasAudio())
    {
        showName (sample->fileName);
        // The thumbnail looks a source up in the cache before reading it, so the cache is emptied
        // first; otherwise a waveform kept under the same key could come back for changed audio.
        thumbnailCache.clear();
        thumbnail.setSource (new corvane::Sample::SampleInputSource (sample));
    }
    else
    {
        nameField.clear();
        thumbnail.clear();
        // Zeroed by hand here, while in the branch above the length follows later, from
        // changeListenerCallback.
        lengthInSeconds = 0.0;
    }

    nameField.onReturnKey = [this]
    {
        // Reads the current sample when Return is pressed, not the one present when the lambda was
        // set. An empty field is ignored, so a sample cannot be renamed to nothing; the name is
        // stored before commitSavedForm runs.
        if (sample != nullptr && nameField.getText().isNotEmpty())
        {
            sample->fileName = nameField.getText();
            sample->commitSavedForm();
        }
    };

    repaint();
}

void SampleLoaderButton::sampleFinishedLoading (corvane::Sample*)
{
    // The pointer is unchanged, so this only reloads the name and thumbnail from the audio that
    // has just arrived.
    setSample (sample);
}

void SampleLoaderButton::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &thumbnail)
        return;

    // The thumbnail's total samples over its rate, read under its own lock (0 without a rate).
    lengthInSeconds = thumbnail.getTotalLength();
    repaint();
}

//==============================================================================
void SampleLoaderButton::mouseDown (const juce::MouseEvent& e)
{
    dragStarted = false;

    // Right presses never reach the toggle button's mouseDown, so they do not put the button in
    // its pressed state.
    if (! e.mods.isRightButtonDown())
    {
        juce::ToggleButton::mouseDown (e);
        return;
    }

    // Without a right-click listener, a right press empties the slot; with one, the listeners
    // decide what happens and the sample is left alone here.
    if (rightClickListeners.isEmpty())
    {
        if (sample == nullptr)
            return;

        // Previews are stopped before the audio is cleared, so none is started on a sound that is
        // about to go.
        if (auto* processor = getProcessor())
            processor->stopAllPreviews();

        sample->clear();
        setSample (sample);
        return;
    }

    rightClickListeners.call ([this] (RightClickListener& l) { l.sampleButtonRightClicked (this); });
}

void SampleLoaderButton::mouseUp (const juce::MouseEvent& e)
{
    // After a drag-out the base class is not told of the release, so the gesture does not count as
    // a click; the pressed look then has to be reset by hand.
    if (! dragStarted)
        juce::ToggleButton::mouseUp (e);
    else
        setState (juce::Button::buttonNormal);

    dragStarted = false;
}

void SampleLoaderButton::mouseDrag (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseDrag (e);

    // One gesture starts at most one drag-out. When startDragOut returns early because a file is
    // still being made, dragStarted stays false and the next mouse movement outside the button
    // tries again.
    if (dragStarted || e.mods.isRightButtonDown())
        return;

    const auto pos = e.getPosition();

    if (pos.x < 0 || pos.y < 0 || pos.x > getWidth() || pos.y > getHeight())
        startDragOut();
}

// Decides what a drag-out carries. A stem is rendered only if the processor exports drums as
// stems, this sample is one of its drum lanes, and the selected pattern has a note for that lane;
// otherwise renderStem stays unset and the plain sample is written.
SampleLoaderButton::DragChoice SampleLoaderButton::chooseDragFile() const
{
    DragChoice choice;

    if (sample == nullptr)
        return choice;

    auto* processor = getProcessor();

    if (processor != nullptr && processor->exportDrumsAsStems)
    {
        // The lane is found by address, so it has to be the processor's own sample object, not one
        // with equal contents.
        for (int lane = 0; lane < CorvaneSlicerAudioProcessor::numDrumLanes; ++lane)
            if (&processor->getDrumSample (lane) == sample)
                choice.lane = lane;
    }

    if (choice.lane >= 0)
    {
        // A selection outside the valid pattern range falls back to pattern 0, which keeps the
        // array index below in bounds.
        const auto index = juce::isPositiveAndBelow (processor->selectedDrumPattern, CorvaneSlicerAudioProcessor::numPatternsPerKind)
                             ? processor->selectedDrumPattern : 0;
        const auto notes = processor->drumPatterns[(size_t) index].makeCopyOfNoteArray();
        // Note rows run opposite to lanes: lane 0 is row 9, lane 3 is row 6.
        const auto row = 9 - choice.lane;
        choice.renderStem = std::any_of (notes.begin(), notes.end(), [row] (const Note& n) { return n.note == row; });
    }

    if (! choice.renderStem)
        return choice;

    // The application keeps one stem file per lane; in a host every drag gets its own,
    // as the host may still be reading the last one.
    const auto folder = corvane::getPrivateTemporaryFolder();

    if (processor->getDeliverable() == CorvaneSlicerAudioProcessor::Deliverable::application)
        choice.file = corvane::FolderListing::childFile (folder, DrumStemJob::stemFileName (sample->fileName, choice.lane));
    else
    {
        // A file of its own for each drag (the host may still read the last), joined literally.
        const auto stem = DrumStemJob::stemFileName (sample->fileName, choice.lane).upToLastOccurrenceOf (".wav", false, false);
        // The extension was cut off above so that a number can go in front of it: for a stem "x"
        // the names tried are x.wav, x2.wav, x3.wav and so on, until one is not taken.
        choice.file = corvane::FolderListing::childFile (folder, stem + ".wav");

        for (int number = 2; choice.file.exists(); ++number)
            choice.file = corvane::FolderListing::childFile (folder, stem + juce::String (number) + ".wav");
    }

    return choice;
}

juce::Image SampleLoaderButton::createDragImage()
{
    // At least one pixel each way, so the image is valid even while the button has no size.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
    juce::Graphics g (image);
    const auto w = (float) image.getWidth(), h = (float) image.getHeight();

    g.fillAll (juce::Colours::black.brighter (0.2f).withAlpha ((juce::uint8) 0x33));

    juce::ColourGradient gradient (juce::Colours::orange.withAlpha ((juce::uint8) 0xb2), 0.0f, h * 0.75f,
                                   juce::Colours::orangered.withAlpha ((juce::uint8) 0xb2), 0.0f, h * 0.25f, false);
    // The gradient runs upwards from 75% to 25% of the height, and this stop completes the change
    // to orange-red three quarters of the way. At a height of 80, orange at y 60 has become
    // orange-red by y 30 and stays so above.
    gradient.addColour (0.75, juce::Colours::orangered.withAlpha ((juce::uint8) 0xb2));
    g.setGradientFill (gradient);
    g.drawRect (image.getBounds(), 1);
    thumbnail.drawChannel (g, image.getBounds(), 0.0, lengthInSeconds, 0, 1.0f);
    juce::ignoreUnused (w);
    return image;
}

void SampleLoaderButton::startDragOut()
{
    // One file at a time: a new drag-out waits until the running stem render or sample write has
    // finished.
    if (renderingStem || dragWriter.isBusy())
        return;

    // Drawn now and copied into the callbacks, so a drag that starts after a long write still
    // shows the waveform as it was when the gesture began.
    auto image = createDragImage();
    const auto choice = chooseDragFile();
    // Set before the file exists, so further mouse movement does not ask for it again and the
    // release is not taken as a click.
    dragStarted = true;

    if (! choice.renderStem)
    {
        writeSampleForDrag (image);
        return;
    }

    // Not null here: chooseDragFile asks for a stem only after it has found a processor.
    auto* processor = getProcessor();
    // The render can outlast the button, so the callbacks hold a pointer that turns null when the
    // button is deleted.
    juce::Component::SafePointer<SampleLoaderButton> self (this);
    DrumStemJob::Request request;
    request.lane = choice.lane;
    request.file = choice.file;
    request.onProgress = [self] (double fraction)
    {
        if (self != nullptr)
        {
            self->stemProgress = fraction;
            self->repaint();
        }
    };
    request.onFinished = [self, image] (bool ok, const juce::File& file)
    {
        if (self != nullptr)
            self->stemRendered (ok, file, image);
    };

    // The busy state and progress bar appear only if the processor accepts the job. If it refuses,
    // dragStarted remains set and this gesture does nothing more.
    if (processor->renderDrumStem (std::move (request)))
    {
        renderingStem = true;
        stemProgress = 0.0;
        repaint();
    }
}

void SampleLoaderButton::writeSampleForDrag (const juce::Image& image)
{
    // Shared ownership keeps this buffer alive for the worker even if the slot receives another
    // sound while the file is being written.
    const auto audio = sample->unstretchedAudio.get();

    // No sound: the drag stays inside the window and offers nothing outside.
    if (audio == nullptr)
    {
        beginDrag ({}, image);
        return;
    }

    // The same sound dragged again goes out in the file already written for it.
    if (audio == writtenAudio.lock() && writtenName == sample->fileName && dragFile.existsAsFile())
    {
        beginDrag (dragFile, image);
        return;
    }

    // A long sample takes seconds to write: the worker writes it, and the drag starts
    // when it is there, if the mouse is still held.
    const auto name = sample->fileName;
    // Name and rate are read here and captured by value, so the worker does not touch the sample
    // itself.
    const auto rate = sample->sampleRate.load();
    // A blank name gives Sample.wav.
    const auto file = corvane::DragOutFiles::newFile ((name.trim().isNotEmpty() ? name : juce::String ("Sample")) + ".wav");
    juce::Component::SafePointer<SampleLoaderButton> self (this);

    dragWriter.write (file,
                      [audio, rate] (const juce::File& f, const std::atomic<bool>& stop)
                      {
                          return corvane::writeWavFile (f, *audio, rate, 2, 32, stop);
                      },
                      [self, image, audio, name] (const juce::File& written)
                      {
                          if (self == nullptr || written == juce::File())
                              return;

                          // Remembered weakly, so the note of what was written does not keep old
                          // audio in memory; once that audio is gone, lock() gives null and the
                          // comparison fails.
                          self->writtenAudio = audio;
                          self->writtenName = name;
                          self->dragFile = written;

                          // If the mouse was released meanwhile, no drag starts, but the finished
                          // file stays recorded for the next attempt.
                          if (self->isMouseButtonDown())
                              self->beginDrag (written, image);
                      });
}

void SampleLoaderButton::stemRendered (bool ok, const juce::File& file, const juce::Image& image)
{
    // Cleared before the result is tested, so a failed render also removes the progress bar and
    // allows new drag-outs.
    renderingStem = false;
    repaint();

    if (! ok)
        return;

    dragFile = file;

    // The drag goes on only while the gesture that asked for it is still held.
    if (isMouseButtonDown())
        beginDrag (file, image);
}

void SampleLoaderButton::beginDrag (const juce::File& file, const juce::Image& image)
{
    dragFile = file;
    dragStarted = true;
    // The path serves as the drag description, a form that itemDropped accepts from any source. An
    // empty file gives a description that is not an absolute path, so a slot ignores it on drop.
    corvane::WindowDragContainer::startDrag (*this, *this, file.getFullPathName(), image);
}

bool SampleLoaderButton::shouldDropFilesWhenDraggedExternally (const SourceDetails&, juce::StringArray& files, bool& canMoveFiles)
{
    // Over a window of ours the drag stays inside, whatever the framework thinks.
    if (! dragFile.existsAsFile() || corvane::WindowDrag::pointerIsOverOwnWindow())
        return false;

    files.add (dragFile.getFullPathName());
    // The receiver may move the file away instead of copying it, which is why writeSampleForDrag
    // checks that it still exists before offering it again.
    canMoveFiles = true;
    return true;
}

//==============================================================================
void SampleLoaderButton::resized()
{
    // Tall enough for the font's whole line within the field's border: in a field only as
    // tall as the font, the descenders of "Hat Open Dusty" were cut off.
    const auto fieldHeight = (int) std::ceil (nameHeight) + nameField.getBorder().getTopAndBottom() + 2;
    nameField.setBounds (4, getHeight() - fieldHeight, getWidth() - 8, fieldHeight);
    // The room for the name depends on the field's width, so the fit has to follow setBounds.
    fitName();
}

void SampleLoaderButton::showName (const juce::String& name)
{
    nameField.setText (name, juce::dontSendNotification);
    fitName();
}

void SampleLoaderButton::fitName()
{
    // A name longer than the field is drawn smaller, down to a legible size, so that it
    // shows whole ("Hat Closed Punch" began with half an "H"); only a longer one scrolls.
    const auto room = (float) (nameField.getWidth() - nameField.getBorder().getLeftAndRight() - nameField.getLeftIndent() - 4);
    // Starts from the full height each time instead of the current font, so a shortened name grows
    // back.
    const auto font = corvane::fonts::make (nameHeight);
    const auto name = nameField.getText();
    const auto wanted = name.isEmpty() ? font
                                       : corvane::fonts::fittingFont (font, name, room, smallestNameHeight)
                                             .value_or (font.withHeight (smallestNameHeight));

    // The font is applied to the whole text only when it differs, which spares the editor needless
    // work on every keystroke.
    if (nameField.getFont() != wanted)
        nameField.applyFontToAllText (wanted);
}

void SampleLoaderButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    juce::Rectangle<int> area (4, 4, getWidth() - 8, getHeight() - nameField.getHeight());

    if (getToggleState())
    {
        g.setColour (findColour (juce::TextButton::buttonOnColourId));
        g.fillRect (area);
    }

    g.drawRect (getLocalBounds(), 1);

    if (highlighted || dragOver)
    {
        g.setColour (findColour (juce::ToggleButton::textColourId).withAlpha ((juce::uint8) 0x4c));
        g.fillRect (area);
    }

    // On the selected lane's fill the light inks all but vanish: black there, as every
    // lit button of the look writes its text.
    const bool selected = getToggleState();

    if (thumbnail.getNumChannels() > 0)
    {
        g.setColour (selected ? juce::Colours::black : findColour (juce::ToggleButton::textColourId));
        // Draws only the first channel, stretched over the whole length. That length comes from
        // changeListenerCallback, so it can lag behind a newly set source.
        thumbnail.drawChannel (g, area, 0.0, lengthInSeconds, 0, 1.0f);
    }
    else
    {
        g.setColour (selected ? juce::Colours::black : findColour (juce::Label::textColourId));
        g.setFont (corvane::fonts::make (20.0f));
        g.drawFittedText ("Drag a sample here...", area, juce::Justification::centred, 1);
    }

    if (renderingStem)
    {
        // A thin bar along the bottom of the waveform while the stem renders.
        auto bar = area.removeFromBottom (6).reduced (2, 0);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillRect (bar);
        g.setColour (juce::Colours::orange);
        // The fraction is clamped to 0..1 so the fill stays inside the bar: 0.25 of a bar 200
        // pixels wide fills 50.
        g.fillRect (bar.withWidth (juce::roundToInt (bar.getWidth() * juce::jlimit (0.0, 1.0, stemProgress))));
    }
}

//==============================================================================
bool SampleLoaderButton::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only the first file of a drop counts, here and in filesDropped.
    return ! files.isEmpty() && corvane::Sample::isLoadableAudioFileName (files[0]);
}

juce::String SampleLoaderButton::explainRefusedDrop (const juce::StringArray& files) const
{
    return corvane::explainRefusedAudioFile (files, TRANS ("a sound a sample slot loads"));
}

void SampleLoaderButton::setDragOver (bool over)
{
    dragOver = over;
    repaint();
}

void SampleLoaderButton::fileDragEnter (const juce::StringArray&, int, int)    { setDragOver (true); }
void SampleLoaderButton::fileDragExit (const juce::StringArray&)               { setDragOver (false); }
void SampleLoaderButton::itemDragEnter (const SourceDetails&)                  { setDragOver (true); }
void SampleLoaderButton::itemDragExit (const SourceDetails&)                   { setDragOver (false); }

void SampleLoaderButton::filesDropped (const juce::StringArray& files, int, int)
{
    // The highlight goes first, since the early returns below would otherwise leave it on.
    setDragOver (false);

    if (files.isEmpty() || sample == nullptr || ! juce::File::isAbsolutePath (files[0]))
        return;

    const juce::File file (files[0]);

    // The slot's own drag-out coming back.
    if (file.getFileNameWithoutExtension() == dragFile.getFileNameWithoutExtension())
        return;

    // A slice that left the window by way of the desktop and came back: the slice itself.
    if (const auto slice = SampleDisplay::sliceOfDragFile (file); slice >= 0 && sliceSource != nullptr)
    {
        // The slice is taken straight from the loop instead of from the WAV. Without a
        // sliceSource, the file is loaded like any other below.
        dropSlice (slice);
        return;
    }

    // The name appears at once, before the sound is in; sampleFinishedLoading later shows the
    // sample's own name.
    showName (file.getFileNameWithoutExtension());
    sample->loadSound (file, true, true);
}

// Fills the slot with a copy of one slice. Both callers check that sample and sliceSource are set,
// since neither is tested here. Slices count from 0 but are named from 1, so index 0 becomes
// "Slice 1".
void SampleLoaderButton::dropSlice (int slice)
{
    const auto name = "Slice " + juce::String (slice + 1);
    sample->fileName = name;

    if (auto audio = sliceSource->getSliceAsNewAudioBuffer (slice))
    {
        // The slice keeps the loop's rate, so that it plays at its own pitch.
        sample->takeAudio (std::move (audio), sliceSource->sampleRate.load(), name);
        setSample (sample);
        // Selects the slot and notifies the button's listeners, as a change made by the user
        // would.
        setToggleState (true, juce::sendNotification);
        repaint();
    }
}

bool SampleLoaderButton::isInterestedInDragSource (const SourceDetails& details)
{
    const auto& description = details.description;

    // An integer description is a slice index and a string is a file path. Strings are only
    // screened for MIDI files here; itemDropped checks the path itself.
    if (description.isInt() || description.isInt64())
        return true;

    if (description.isString())
        return ! description.toString().endsWith (".mid");

    return false;
}

void SampleLoaderButton::itemDropped (const SourceDetails& details)
{
    setDragOver (false);

    if (sample == nullptr)
        return;

    const auto& description = details.description;

    if (description.isInt() || description.isInt64())
    {
        if (sliceSource != nullptr)
            dropSlice ((int) description);

        return;
    }

    if (description.isString())
    {
        const auto path = description.toString();

        // A description can be any text, and juce::File expects an absolute path, so this is
        // tested before the file object is built.
        if (! juce::File::isAbsolutePath (path))
            return;

        const juce::File file (path);

        if (file.existsAsFile())
            sample->loadSound (file, true, true);
    }
}
