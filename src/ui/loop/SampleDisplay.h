#pragma once

#include "corvane_lib/gui/WindowDrag.h"
#include "corvane_lib/gui/RefusedDrops.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <atomic>
#include "sample/OfflineZTXStretch.h"
#include "sample/Sample.h"
#include "ui/loop/CorvaneAudioThumbnail.h"

/** Hears the waveform view: a press in the play band and new waveform data. */
class SlicerListener
{
public:
    virtual ~SlicerListener() = default;
    virtual void playButtonPressed (int slice) = 0;
    virtual void sampleFinishedDrawing() {}
};

/** Covers the waveform view while a loop loads. */
class LoadingDisplay  : public juce::Component
{
public:
    LoadingDisplay();
    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    /** The spinner animates (the framework's progress bar repaints itself every 30 ms
        while its own visible flag is set, whatever its parents show) only while the
        overlay itself is shown. */
    bool isSpinning() const noexcept        { return progressBar.isVisible(); }

    juce::String message { "Loading Loop...." };

private:
    double progress = -1.0;
    juce::ProgressBar progressBar { progress };
};

/** The loop's waveform editor: the loop with its slice markers, Start and End flags,
    labels naming the note of each slice, a play band, an overview under the scroll bar,
    the play position, drop zones for audio files and loop presets, and the drag-out of a
    slice as a WAV file.

    Every point is read from the sample under its slice lock, one read at a time; the view
    keeps no copy of the points. Message thread only; the play position and the analysing
    flag, written by other threads, are polled by a 33 ms timer.
*/
class SampleDisplay  : public juce::Component,
                       public juce::ChangeListener,
                       public juce::FileDragAndDropTarget,
                       public corvane::ExplainsRefusedDrops,
                       public juce::ChangeBroadcaster,
                       public juce::ScrollBar::Listener,
                       public juce::Timer,
                       public juce::DragAndDropContainer,
                       public corvane::FileDragSource,
                       public juce::DragAndDropTarget
{
public:
    explicit SampleDisplay (juce::AudioFormatManager& formatManager);
    ~SampleDisplay() override;

    void setSlicerSample (corvane::Sample* sample);
    corvane::Sample* getSlicerSample() const noexcept      { return slicerSample; }
    CorvaneAudioThumbnail& getThumbnail() noexcept          { return thumbnail; }
    bool hasAudio() const;

    void addListener (SlicerListener* l)                    { slicerListeners.add (l); }
    void removeListener (SlicerListener* l)                 { slicerListeners.remove (l); }

    //==============================================================================
    // Geometry and hit tests (local pixels)
    int timeToX (double seconds) const;
    double xToTime (int x) const;
    int getSliceX (int index) const;
    int findSlicePoint (int x, int y) const;
    bool isMouseOverSectionBar (int x, int y) const;
    int findSliceSection (int x, int y) const;
    bool isInPlayBandForPress (int y) const     { return y > getHeight() - 130 && y < getHeight() - 60; }
    bool isInPlayBandForHover (int y) const     { return y > getHeight() - 120 && y < getHeight() - 60; }

    /** The nearest zero crossing of the unstretched audio to a time, in seconds. */
    static double nearestZeroCrossing (const juce::AudioBuffer<float>& audio, double seconds, double sampleRate);

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // Desktop files
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    juce::String explainRefusedDrop (const juce::StringArray& files) const override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Items of the browsers (a full file path as the description)
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    /** A slice dragged out of the window becomes a WAV file of the stretched copy. */
    bool shouldDropFilesWhenDraggedExternally (const SourceDetails&, juce::StringArray& files, bool& canMoveFiles) override;
    bool offerFilesOutside (const SourceDetails& d, juce::StringArray& files, bool& canMove) override
    {
        return shouldDropFilesWhenDraggedExternally (d, files, canMove);
    }

    /** Writes slice `slice` of the stretched copy as a 32-bit float WAV into the private
        temporary folder; none when there is no copy, no such slice, a slice of 5 ms or
        less, or the file cannot be written. */
    static juce::File writeSliceToTemporaryFile (const corvane::Sample&, int slice);

    /** The slice index of a file this view wrote for a slice dragged out, or -1: a slot
        that gets such a file back from the desktop takes it as the slice. */
    static int sliceOfDragFile (const juce::File&);

    /** The drag image of the selected slice, as the drag-out shows it. */
    juce::Image createSliceDragImage();

    /** The visible time window; the scroll bar follows, moved inside the loop. */
    void setViewRange (double start, double end);

    /** Any thread (the gate parameter under automation): the timer takes the value over. */
    void setGateValueFromAnyThread (double value) noexcept    { pendingGateValue = value; }

    /** A refused load's message, shown over the view until the next load; empty for none. */
    void showLoadProblem (const juce::String& message);
    const juce::String& getLoadProblem() const noexcept    { return loadProblem; }

    //==============================================================================
    // Canvas position of the view's top edge, which places the scroll bar at canvas y 511.
    int canvasTop = 156;

    juce::Slider* zoomSlider = nullptr;
    LoadingDisplay loadingDisplay;
    juce::Label stretchLabel { "Stretch", "Offline Processing..." };
    juce::Slider stretchProgress { juce::Slider::LinearBar, juce::Slider::TextBoxBelow };
    OfflineZTXStretch* stretcher = nullptr;

    // View state (message thread)
    corvane::Sample* slicerSample = nullptr;
    double secondsPerSample = 1.0 / 44100.0;
    double viewStart = 0.0, viewEnd = 0.0;
    int selectedSlice = 0;
    int hoveredSlice = -1, lastHoveredSlice = -1;
    bool playBandHovered = false, overSectionBar = false;
    int grabbedPoint = -1;
    bool markerGrabbed = false, pointRemovedOnPress = false, sliceGrabbed = false, barGrabbed = false;
    bool sliceDragStarted = false;      // this gesture has started its slice drag
    int lastMouseX = 0;
    int playedSlice = -1;
    int startNote = 0;
    double thresholdValue = 0.0, gateValue = 0.0;
    bool thresholdDragging = false, stretching = false;
    bool fileDragOver = false, waitingForWaveform = false, dropSplit = false;
    juce::String draggedName;
    juce::File droppedFile;
    int sectionBarHeight = 30;

    double playPositionSamples = -1.0, lastPlayPositionSamples = -1.0;
    double playPositionTime = -1.0;
    int playPositionX = -1, overviewPositionX = -1;
    bool analysingShown = false;
    juce::StringArray noteNames;

    static constexpr int scrollBarHeight = 55;
    static constexpr int scrollBarCanvasY = 511;

private:
    /** The slice drag files written in this process, by path (message thread). */
    static juce::HashMap<juce::String, int>& sliceDragFiles();

    juce::AudioThumbnailCache thumbnailCache { 1 };
    CorvaneAudioThumbnail thumbnail;
    juce::ScrollBar scrollBar { false };
    juce::ListenerList<SlicerListener> slicerListeners;
    juce::String loadProblem;
    std::atomic<double> pendingGateValue { -1.0 };
    // The audio the level cache last showed: the thumbnail cache keeps waveforms by the
    // loop's name, and another loop of the same name must not come back with it.
    std::weak_ptr<const juce::AudioBuffer<float>> shownAudio;

    int numPoints() const;
    double pointTime (int index) const;
    double loopLength() const;
    int overviewX (double seconds) const;
    int waveformHeight() const      { return getHeight() - juce::jmin (getHeight(), scrollBarHeight + 76); }
    void setSelectedSliceOnSample (int slice);
    void updateScrollBar();
    void repaintPlayheadStrips (int x, int overviewXPosition);
    void paintWaveform (juce::Graphics&);
    void paintMarkersAndFlags (juce::Graphics&);
    void paintMessages (juce::Graphics&);
    void loadBeatStarterBass (const juce::File& loopPreset);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleDisplay)
};
