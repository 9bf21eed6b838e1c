/*
 * Keeps a grid of song blocks and the playlist pattern in step in both directions. An edit on the
 * grid goes to the pattern through grid->patternListeners; a change announced by the pattern comes
 * back through parametersChanged(), which rebuilds the blocks. setPlaylistPattern() ties the two
 * together. zoomFactor sets both bar width and snap, and the bars field sets the length in beats.
 * A bounce clicked while its button is held back waits in bounceKept until timerCallback() starts
 * it.
 */
#include "ui/sequencer/PlaylistSequencerComponent.h"
#include "corvane_lib/gui/Artwork.h"
#include "ui/sequencer/PageBackground.h"
#include "engine/PluginProcessor.h"

#include <utility>

const juce::StringArray PlaylistSequencerComponent::rowNames { "Slice 1", "Slice 2", "Slice 3", "Slice 4", "Drum 1", "Drum 2",
                                                               "Drum 3", "Drum 4", "Bass 1", "Bass 2", "Bass 3", "Bass 4" };

PlaylistSequencerComponent::PlaylistSequencerComponent()
{
    // The viewport owns the grid from setViewedComponent() on and deletes it, so `grid` must not
    // be deleted by the page.
    grid = new PianoGrid();
    grid->patternBlockMode = true;
    grid->rowNames = rowNames;
    grid->numRows = 12;
    grid->firstRow = 0;
    // zoomFactor starts at 0.5, so the snap starts at half the beats per bar, cut to a whole
    // number. comboBoxChanged() repeats this sum for a new zoom.
    grid->snapCellsPerBar = (int) ((float) grid->beatsPerBar * zoomFactor);
    grid->defaultNoteLength = 4.0f;
    grid->numBars = 150;
    grid->header->showBarNumbers = true;
    grid->header->positionDragEnabled = true;
    grid->addMouseListener (this, false);
    viewport.setViewedComponent (grid, true);
    viewport.setScrollBarThickness (25);
    addAndMakeVisible (viewport);

    barsField.boxed = true;
    barsField.setVelocityModeParameters (1.0, 1, 0.02, false);
    barsField.addListener (this);
    barsField.onValueShown = [this] { showSongLength(); };
    addAndMakeVisible (barsField);
    grid->numBeats = grid->stepPatternBeats = juce::roundToInt (barsField.getValue() * 4.0);

    for (auto* b : { &bounceButton, &clearButton, &loopButton })
    {
        b->getProperties().set ("ShowLine", true);
        addAndMakeVisible (*b);
    }

    bounceButton.setButtonText ("Bounce to Wav...");
    bounceButton.setTooltip ("Render the playlist to WAV files in a folder on your Desktop.");
    bounceButton.setClickingTogglesState (false);
    bounceButton.addListener (this);
    bounceButton.addMouseListener (this, false);
    clearButton.setButtonText ("Clear All");
    clearButton.setClickingTogglesState (false);
    clearButton.addListener (this);
    loopButton.setButtonText ("Loop");

    midiButton.getProperties().set ("ShowLine", true);
    midiButton.setButtonText ("Drag Midi");
    midiButton.setClickingTogglesState (false);
    midiButton.setTooltip ("Drag out of Quarn to export the playlist as a midi file.");
    midiButton.fileName = exportFileName;
    addAndMakeVisible (midiButton);

    addZoomBox (*this, zoomBox, { "50%", "100%", "200%" }, this);

    addPageLabel (*this, zoomLabel, "Zoom: ", 25.0f);
    addPageLabel (*this, barsLabel, "Bars:", 25.0f);

    backgroundImage = corvane::artwork::getImage (corvane::artwork::sequencerBackground);
}

PlaylistSequencerComponent::~PlaylistSequencerComponent()
{
    if (playlist != nullptr)
        playlist->removeListener (this);

    grid->removeMouseListener (this);
    bounceButton.removeMouseListener (this);
}

// Leaves the old pattern before taking the new one, so that a second call does not leave the page
// listening to both. With nullptr the grid is left reporting its edits to no pattern.
void PlaylistSequencerComponent::setPlaylistPattern (SequenceData* pattern)
{
    if (playlist != nullptr)
        playlist->removeListener (this);

    playlist = pattern;
    grid->patternListeners.clearQuick();

    if (playlist == nullptr)
        return;

    playlist->addListener (this);
    grid->patternListeners.add (playlist);
    midiButton.pattern = playlist;
    parametersChanged (playlist);
}

void PlaylistSequencerComponent::setExportFileName (const juce::String& name)
{
    exportFileName = name;
    midiButton.fileName = name;
}

// The divisor is at least one beat, so a grid of no length cannot divide by zero. With a view 800
// wide at 400, a marker at 900 is 500 in, past the middle: the view moves to 500 and centres it. A
// marker at 2000 is out of sight: the view jumps to 1800, with the marker a quarter of the way in.
void PlaylistSequencerComponent::showPlayPosition (double beat, bool follow)
{
    grid->setIndicatorPosition ((float) (beat / juce::jmax (1, grid->gridLengthInBeats())));

    if (! follow)
        return;

    const auto x = grid->indicatorX;
    const auto left = viewport.getViewPositionX(), width = viewport.getViewWidth();
    const auto inView = x - left;

    if (inView < 0 || inView >= width)
        viewport.setViewPosition (x - width / 4, viewport.getViewPositionY());
    else if (inView > width / 2)
        viewport.setViewPosition (left + inView - width / 2, viewport.getViewPositionY());
}

void PlaylistSequencerComponent::sendSeeksTo (MidiGridListener* engine, double engineBeats)
{
    grid->gridListeners.remove (&seekRelay);
    seekRelay.engine = engine;
    seekRelay.engineBeats = juce::jmax (1.0, engineBeats);

    if (engine != nullptr)
        grid->gridListeners.add (&seekRelay);
}

// Turns a share of the grid into beats, then into a share of the engine's span: on a grid of 600
// beats with engineBeats at 64, 0.05 is beat 30 and gives 30 / 64, about 0.47.
float PlaylistSequencerComponent::SeekRelay::toEngine (float fraction) const
{
    return (float) (fraction * page.grid->gridLengthInBeats() / engineBeats);
}

//==============================================================================
void PlaylistSequencerComponent::resized()
{
    const auto w = getWidth(), h = getHeight();
    grid->setBounds (0, 0, (int) ((float) (w - 30) * zoomFactor), h - 120);
    // The division drops fractions: at width 1620 and zoom 0.5, 1600 / 16 is 100 and a bar is 50
    // wide, so 150 bars make the grid 7500 wide.
    grid->barWidth = (int) ((float) ((w - 20) / 16) * zoomFactor);
    grid->setSize (grid->barWidth * grid->numBars, h - 120);
    grid->rowHeight = (h - 129) / 12;

    viewport.setBounds (6, 78, w - 20, h - 90);
    barsLabel.setBounds (160, 18, 70, 50);
    barsField.setBounds (230, 18, 80, 50);
    loopButton.setBounds (330, 18, 80, 50);
    clearButton.setBounds (w - 180, 18, 160, 50);
    bounceButton.setBounds (w - 420, 18, 230, 50);
    midiButton.setBounds (w - 600, 18, 160, 50);
    zoomBox.setBounds (68, 18, 80, 50);
    zoomLabel.setBounds (8, 18, 60, 50);
}

void PlaylistSequencerComponent::paint (juce::Graphics& g)
{
    paintSequencerPage (g, *this, backgroundImage);
}

void PlaylistSequencerComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The grid hands its wheel to the page: the playlist scrolls sideways.
    if (e.eventComponent != this)
        viewport.getHorizontalScrollBar().mouseWheelMove (e.getEventRelativeTo (&viewport.getHorizontalScrollBar()), wheel);
}

//==============================================================================
void PlaylistSequencerComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &barsField)
        showSongLength();
}

void PlaylistSequencerComponent::showSongLength()
{
    const auto beats = juce::roundToInt (barsField.getValue() * 4.0);

    // The slider listener and onValueShown can both report the same value; the repeat ends here
    // without repainting the grid and its children.
    if (beats == grid->numBeats && beats == grid->stepPatternBeats)
        return;

    grid->numBeats = beats;
    grid->repaint();

    for (int i = 0; i < grid->getNumChildComponents(); ++i)
        grid->getChildComponent (i)->repaint();

    grid->stepPatternBeats = beats;
}

void PlaylistSequencerComponent::parametersChanged (corvane::GenericParameter*)
{
    if (playlist == nullptr)
        return;

    // The grid's old blocks go without a word to the pattern: they may carry the
    // identifiers of the notes just loaded, which the pattern would then delete.
    grid->removeAllNotes (false);

    // Each block takes its note's own id, which ties it to that note in the pattern for later
    // edits.
    for (const auto& n : playlist->makeCopyOfNoteArray())
        grid->addNote (n.note, n.start, n.length, n.velocity, n.glide, n.pan, n.id);
}

void PlaylistSequencerComponent::buttonClicked (juce::Button* button)
{
    if (button == &clearButton)
    {
        // Here the pattern is told, unlike in parametersChanged(), so its notes go as well.
        grid->removeAllNotes (true);
    }
    else if (button == &bounceButton && state != nullptr)
    {
        if (auto* processor = dynamic_cast<CorvaneSlicerAudioProcessor*> (&state->processor))
            processor->bouncePlaylist();
    }
}

void PlaylistSequencerComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &zoomBox)
        return;

    switch (zoomBox.getSelectedId())
    {
        case 1: zoomFactor = 2.0f; break;
        case 2: zoomFactor = 1.0f; break;
        case 3: zoomFactor = 0.5f; break;
        default: resized(); return;
    }

    grid->snapCellsPerBar = (int) ((float) grid->beatsPerBar * zoomFactor);
    resized();
}

void PlaylistSequencerComponent::mouseUp (const juce::MouseEvent& e)
{
    // A disabled button swallows its click: the page hears it here, and keeps it for
    // when the hold ends, so that the user's bounce is never dropped without a word.
    if (e.eventComponent == &bounceButton && ! bounceButton.isEnabled() && state != nullptr
         && bounceButton.getLocalBounds().contains (e.getPosition()) && ! bounceKept)
    {
        // Further clicks during the same hold fail the test above, so onBounceKept runs once per
        // hold.
        bounceKept = true;

        if (onBounceKept != nullptr)
            onBounceKept();
    }
}

void PlaylistSequencerComponent::timerCallback()
{
    // Makes the hold run once, and cancels one still counting when enableBounceButtonNow() calls
    // this directly.
    stopTimer();
    bounceButton.setEnabled (true);

    // The flag is cleared before the bounce starts, so one kept click gives one bounce and the
    // next hold starts empty.
    if (std::exchange (bounceKept, false))
        buttonClicked (&bounceButton);
}
