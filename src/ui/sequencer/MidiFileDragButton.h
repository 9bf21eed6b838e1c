#pragma once

#include "corvane_lib/gui/WindowDrag.h"
#include "corvane_lib/gui/RefusedDrops.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/browser/AskUser.h"

class SequenceData;

/** The MIDI button of a pattern page. Dragging it out of the window writes the page's
    pattern as a MIDI file into the private temporary folder and hands that file to the
    drop target; dropping a ".mid" or ".midi" file on it replaces the pattern's notes with
    the file's, unless the pattern refuses the file, in which case nothing changes and the
    user is told why.

    The owners set fileName and pattern. Message thread only.
*/
class MidiFileDragButton  : public juce::ToggleButton,
                            public juce::DragAndDropContainer,
                            public juce::FileDragAndDropTarget,
                            public corvane::ExplainsRefusedDrops,
                            public corvane::FileDragSource
{
public:
    explicit MidiFileDragButton (const juce::String& text);

    void mouseDrag (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool isHighlighted, bool isDown) override;
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                               juce::StringArray& files, bool& canMoveFiles) override;
    bool offerFilesOutside (const juce::DragAndDropTarget::SourceDetails& d, juce::StringArray& files, bool& canMove) override
    {
        return shouldDropFilesWhenDraggedExternally (d, files, canMove);
    }

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    juce::String explainRefusedDrop (const juce::StringArray& files) const override;
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int, int) override;

    /** Writes the pattern to dragFile (the private temporary folder / fileName, made a
        legal name); false when it could not be written. */
    bool writeDragFile();

    /** The file name used until an owner names the pattern's file. */
    static constexpr const char* defaultFileName = "QuarnTemp.mid";

    bool isFileDragOver = false;
    juce::String fileName { defaultFileName };
    SequenceData* pattern = nullptr;
    juce::File dragFile;

    /** How a refused file is told, with the pattern's reason; tests stand in for the box. */
    TellUser tellUser = tellWithAlertWindow();

private:
    static bool isMidiFileName (const juce::String& path);
    juce::Image makeDragImage() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiFileDragButton)
};
