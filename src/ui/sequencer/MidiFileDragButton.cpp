/*
 * Lets a pattern be dragged out of the window as a MIDI file and takes MIDI files dropped onto the
 * button. Going out, mouseDrag writes the pattern to a temporary file and starts a drag, and the
 * file is offered to other programs once the pointer has left our windows. Coming in, the first
 * file's extension decides whether the drop is taken, and the pattern then imports it. Both
 * directions work on the same pattern pointer, which may be null.
 */
#include "ui/sequencer/MidiFileDragButton.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/WindowDrag.h"

#include "engine/SequenceData.h"
#include "sample/Sample.h"

MidiFileDragButton::MidiFileDragButton (const juce::String& text)
    : juce::ToggleButton (text)
{
    setClickingTogglesState (false);
}

bool MidiFileDragButton::isMidiFileName (const juce::String& path)
{
    // Exactly as written: ".MID" is not taken.
    const auto extension = juce::File (path).getFileExtension();
    // The extension runs from the last dot, so "beat.old.mid" counts as ".mid".
    return extension == ".mid" || extension == ".midi";
}

bool MidiFileDragButton::writeDragFile()
{
    // The name comes from a preset: it must never make a path of its own.
    auto name = juce::File::createLegalFileName (fileName);

    if (name.trim().isEmpty())
        name = defaultFileName;

    dragFile = corvane::FolderListing::childFile (corvane::getPrivateTemporaryFolder(), name);

    // Removes what an earlier drag left under the same name; a folder of that name is left alone.
    if (dragFile.exists() && ! dragFile.isDirectory())
        dragFile.deleteFile();

    return pattern != nullptr && pattern->writeMidiFile (dragFile);
}

void MidiFileDragButton::mouseDrag (const juce::MouseEvent& e)
{
    if (pattern == nullptr || pattern->getNumNotes() == 0 || ! e.mouseWasDraggedSinceMouseDown())
        return;

    // The drag starts once the pointer is outside the button, edges counting as inside: on a
    // button 120 wide, x = 120 still waits and x = 121 starts it.
    if (e.x >= 0 && e.x <= getWidth() && e.y >= 0 && e.y <= getHeight())
        return;

    // Drag events keep arriving while the mouse moves; this stops them from rewriting the file and
    // starting a second drag.
    if (isDragAndDropActive())
        return;

    // Written before the drag starts, because shouldDropFilesWhenDraggedExternally looks for the
    // file on disk.
    writeDragFile();
    corvane::WindowDragContainer::startDrag (*this, *this, dragFile.getFullPathName(), makeDragImage());
}

juce::Image MidiFileDragButton::makeDragImage() const
{
    // At least one pixel each way, since an image needs a size above zero.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
    juce::Graphics g (image);
    const auto bounds = image.getBounds().toFloat();

    g.setColour (juce::Colour (42, 42, 42).withAlpha (0.2f));
    g.fillRect (bounds);

    juce::ColourGradient frame (juce::Colours::orange.withAlpha (0.7f), 0.0f, 0.0f,
                                juce::Colours::orangered.withAlpha (0.7f), 0.0f, bounds.getHeight(), false);
    // The frame reaches its final colour at three quarters of the height and keeps it to the
    // bottom.
    frame.addColour (0.75, juce::Colours::orangered.withAlpha (0.7f));
    g.setGradientFill (frame);
    g.drawRect (bounds, 2.0f);

    g.setColour (juce::Colours::white);
    g.setFont (corvane::fonts::make (20.0f));
    g.drawText (getButtonText(), image.getBounds(), juce::Justification::centred, true);
    return image;
}

bool MidiFileDragButton::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                               juce::StringArray& files, bool& canMoveFiles)
{
    // Over a window of ours the drag stays inside, whatever the framework thinks.
    if (! dragFile.existsAsFile() || corvane::WindowDrag::pointerIsOverOwnWindow())
        return false;

    files.add (dragFile.getFullPathName());
    // The receiver may move the file away, as the next drag writes it anew.
    canMoveFiles = true;
    return true;
}

void MidiFileDragButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    getLookAndFeel().drawToggleButton (g, *this, isHighlighted, isDown);

    if (isFileDragOver)
    {
        g.setColour (juce::Colour (0x80e97e5b));
        g.drawRect (getLocalBounds(), 2);
    }
}

bool MidiFileDragButton::isInterestedInFileDrag (const juce::StringArray& files)
{
    // An empty list is tested as an empty name, which has no extension and is refused.
    return isMidiFileName (files.isEmpty() ? juce::String() : files[0]);
}

juce::String MidiFileDragButton::explainRefusedDrop (const juce::StringArray& files) const
{
    return "\"" + juce::File::createFileWithoutCheckingPath (files[0]).getFileName() + "\" "
           + TRANS ("is not a MIDI file: a pattern's MIDI button takes \".mid\" and \".midi\" files.");
}

void MidiFileDragButton::fileDragEnter (const juce::StringArray&, int, int)
{
    isFileDragOver = true;
    repaint();
}

void MidiFileDragButton::fileDragExit (const juce::StringArray&)
{
    isFileDragOver = false;
    repaint();
}

void MidiFileDragButton::filesDropped (const juce::StringArray& files, int, int)
{
    // The pattern reads the whole file first and replaces its notes only when the file
    // holds notes it can use; a refused file leaves the pattern and its listeners alone.
    if (pattern != nullptr && ! files.isEmpty() && isMidiFileName (files[0]))
        if (! pattern->updateFromMidiFile (juce::File (files[0])) && tellUser != nullptr)
            tellUser (TRANS ("MIDI file not imported"), pattern->getLastMidiImportProblem());

    // A drop ends the hover without a fileDragExit, so the highlight is cleared here too, whether
    // or not the import worked.
    isFileDragOver = false;
    repaint();
}
