#pragma once

#include "sample/DragOutFiles.h"
#include "corvane_lib/gui/WindowDrag.h"
#include "corvane_lib/gui/RefusedDrops.h"
#include "sample/Sample.h"
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

class CorvaneSlicerAudioProcessor;

/** The sample slot of a drum lane or of the bass strip: shows its sample's waveform and an
    editable name, takes audio files from the desktop, slices from the waveform view and
    files from the browsers, and drags its sound out as a WAV file.

    The slot is a toggle button whose owner decides the toggle state (clicks do not toggle
    it); the drum page marks the selected lane with it. A right click clears the slot, or,
    when right-click listeners are registered, tells them instead.

    With "ExportDrumStems" on and notes on the lane in the current drum pattern, a drum
    slot's drag-out carries the lane's rendered stem. The stem renders on the processor's
    export pool while the slot shows its progress; the drag starts when it is written,
    if the mouse is still held.

    Message thread only.
*/
class SampleLoaderButton  : public juce::ToggleButton,
                            public juce::ChangeListener,
                            public juce::ChangeBroadcaster,
                            public juce::FileDragAndDropTarget,
                            public corvane::ExplainsRefusedDrops,
                            public juce::DragAndDropTarget,
                            public corvane::Sample::Listener,
                            public juce::DragAndDropContainer,
                            public corvane::FileDragSource
{
public:
    class RightClickListener
    {
    public:
        virtual ~RightClickListener() = default;
        virtual void sampleButtonRightClicked (SampleLoaderButton*) = 0;
    };

    explicit SampleLoaderButton (juce::AudioFormatManager&);
    ~SampleLoaderButton() override;

    /** Attaches the sample (not owned; it must outlive the slot) and shows it. */
    void setSample (corvane::Sample*);
    corvane::Sample* getSample() const noexcept             { return sample; }

    /** The loop whose slices may be dropped here (not owned). */
    corvane::Sample* sliceSource = nullptr;

    void addRightClickListener (RightClickListener* l)      { rightClickListeners.add (l); }
    void removeRightClickListener (RightClickListener* l)   { rightClickListeners.remove (l); }

    /** True from the start of a drag-out until the mouse goes up. */
    bool hasDragStarted() const noexcept                     { return dragStarted; }
    /** The last file this slot dragged out (or is rendering for a drag). */
    const juce::File& getDragFile() const noexcept           { return dragFile; }
    /** True while a stem for a drag-out is being rendered. */
    bool isRenderingStem() const noexcept                    { return renderingStem; }
    /** True while the sample is being written for a drag-out. */
    bool isWritingDragFile() const noexcept                  { return dragWriter.isBusy(); }
    double getLengthInSeconds() const noexcept               { return lengthInSeconds; }
    juce::TextEditor& getNameField() noexcept                { return nameField; }

    /** What a drag-out starting now would carry: the lane's stem to render (and its file),
        or (renderStem false) the raw sample, written to a temporary file on a worker. */
    struct DragChoice
    {
        bool renderStem = false;
        int lane = -1;
        juce::File file;
    };
    DragChoice chooseDragFile() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    juce::String explainRefusedDrop (const juce::StringArray& files) const override;
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int, int) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void sampleFinishedLoading (corvane::Sample*) override;

    bool shouldDropFilesWhenDraggedExternally (const SourceDetails&, juce::StringArray& files, bool& canMoveFiles) override;
    bool offerFilesOutside (const SourceDetails& d, juce::StringArray& files, bool& canMove) override
    {
        return shouldDropFilesWhenDraggedExternally (d, files, canMove);
    }

private:
    CorvaneSlicerAudioProcessor* getProcessor() const;
    juce::Image createDragImage();
    void startDragOut();
    void beginDrag (const juce::File&, const juce::Image&);
    void writeSampleForDrag (const juce::Image&);
    void stemRendered (bool ok, const juce::File&, const juce::Image&);
    void setDragOver (bool);
    /** Shows a name in the name field, drawn to fit it. */
    void showName (const juce::String&);
    /** The name field's font: its full height, or smaller where the name is longer than
        the field is wide. */
    void fitName();

    static constexpr float nameHeight = 22.0f, smallestNameHeight = 15.0f;

    /** Slice `slice` of the slice source becomes the slot's sound, named "Slice n". */
    void dropSlice (int slice);

    corvane::Sample* sample = nullptr;
    juce::File dragFile;
    bool dragStarted = false;
    bool dragOver = false;
    bool renderingStem = false;
    double stemProgress = 0.0;
    double lengthInSeconds = 0.0;
    juce::ListenerList<RightClickListener> rightClickListeners;
    juce::AudioThumbnailCache thumbnailCache { 4 };
    juce::AudioThumbnail thumbnail;
    juce::TextEditor nameField;
    std::weak_ptr<const juce::AudioBuffer<float>> writtenAudio;    // the sound dragFile holds
    juce::String writtenName;
    corvane::DragOutFiles dragWriter;       // last: a running write stops before the rest goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleLoaderButton)
};
