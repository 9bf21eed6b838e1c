/*
 * Builds the drum page and turns its clicks and menu choices into changes to the drum editor, the
 * lanes' samples and the processor's drum patterns. Lanes are indexed from the top, while the
 * editor's rows run the other way, so an index passes to the editor as row 9 − lane. The processor
 * is fetched from the editor at the moment of use and may be null; selecting a lane and filling
 * steps then still work, without audition or mute changes. Lane menu choices come back later,
 * through an asynchronous callback.
 */
#include "ui/sequencer/DrumSequencer.h"
#include "corvane_lib/gui/Artwork.h"
#include "ui/sequencer/PageBackground.h"
#include "engine/PluginProcessor.h"

DrumSequencer::DrumSequencer()
{
    formatManager.registerBasicFormats();
    addAndMakeVisible (drumEditor);

    midiButton.setName ("Export Midi");
    midiButton.setButtonText ("Drag Midi");
    midiButton.setClickingTogglesState (false);
    midiButton.getProperties().set ("ShowLine", true);
    midiButton.setTooltip ("Drag out of Quarn to export as a midi file.");
    midiButton.addListener (this);
    addAndMakeVisible (midiButton);
    // The editor gets a pointer to the page's own button, which stays a member of this page.
    drumEditor.drumPageMidiButton = &midiButton;

    for (int i = 0; i < 10; ++i)
    {
        // Lanes are numbered from 1 for the track but indexed from 0 here, so index 0 is built as
        // lane 1.
        lanes[(size_t) i] = std::make_unique<SampleTrack> (formatManager, i + 1);
        auto& lane = *lanes[(size_t) i];
        lane.sampleButton.addListener (this);
        lane.sampleButton.addRightClickListener (this);
        lane.muteButton.addListener (this);
        addAndMakeVisible (lane);
    }

    for (auto* b : { &velocityButton, &panningButton })
    {
        // The shared radio group makes JUCE switch one of the two sibling buttons off when the
        // other is switched on.
        b->setRadioGroupId (1);
        b->addListener (this);
        addAndMakeVisible (*b);
    }

    velocityButton.setButtonText ("Velocity");
    panningButton.setButtonText ("Panning");

    for (auto* knob : { &preDelayKnob, &sizeKnob, &dampingKnob, &widthKnob, &swingKnob })
    {
        useLaneKnobFilmstrip (*knob);
        addAndMakeVisible (*knob);
    }

    addPageLabel (*this, preDelayLabel, "PreDelay", 22.0f);
    addPageLabel (*this, sizeLabel, "Size", 22.0f);
    addPageLabel (*this, dampingLabel, "Damping", 22.0f);
    addPageLabel (*this, widthLabel, "Width", 22.0f);
    addPageLabel (*this, reverbHeading, "Reverb", 30.0f);

    addAndMakeVisible (playbackBox);
    addPageLabel (*this, playbackLabel, "Playback: ", 24.0f);
    addPageLabel (*this, swingLabel, "Swing: ", 24.0f);
    swingLabel.setVisible (false);

    addZoomBox (*this, zoomBox, { "25%", "50%", "100%" }, this);
    addPageLabel (*this, zoomLabel, "Zoom: ", 24.0f);

    backgroundImage = corvane::artwork::getImage (corvane::artwork::drumPageBackground);
}

DrumSequencer::~DrumSequencer()
{
    // The lanes are members and outlive this body, so the page can still unhook itself from their
    // buttons here.
    for (auto& lane : lanes)
    {
        lane->sampleButton.removeListener (this);
        lane->sampleButton.removeRightClickListener (this);
        lane->muteButton.removeListener (this);
    }
}

//==============================================================================
void DrumSequencer::paint (juce::Graphics& g)
{
    paintSequencerPage (g, *this, backgroundImage);
}

void DrumSequencer::resized()
{
    // Only the editor follows the page's size; the other controls sit at fixed points. Lane strips
    // are 87 apart and 79 high, so lane index 9 starts at 96 + 783 = 879 and ends at 958.
    drumEditor.setBounds (552, 0, getWidth() - 552, getHeight() - 46);

    for (int i = 0; i < 10; ++i)
        lanes[(size_t) i]->setBounds (10, 96 + 87 * i, 550, 79);

    zoomLabel.setBounds (8, 18, 60, 50);
    zoomBox.setBounds (68, 18, 75, 50);
    playbackLabel.setBounds (150, 18, 100, 50);
    playbackBox.setBounds (250, 18, 75, 50);
    swingLabel.setBounds (325, 18, 90, 50);
    swingKnob.setBounds (350, 20, 50, 42);
    midiButton.setBounds (414, 18, 120, 50);
    velocityButton.setBounds (437, 979, 100, 40);
    panningButton.setBounds (437, 1021, 100, 40);
    reverbHeading.setBounds (60, 955, 150, 35);

    const std::pair<corvane::Knob*, juce::Label*> reverb[] = { { &preDelayKnob, &preDelayLabel }, { &sizeKnob, &sizeLabel },
                                                               { &dampingKnob, &dampingLabel }, { &widthKnob, &widthLabel } };
    // These positions run parallel to the pairs above: entry i places knob i and its label, so a
    // reordering must touch all three arrays.
    const int knobX[] = { 80, 150, 220, 290 }, labelX[] = { 68, 156, 208, 290 };

    for (int i = 0; i < 4; ++i)
    {
        reverb[i].first->setBounds (knobX[i], 989, 60, 52);
        reverb[i].second->setBounds (labelX[i], 1044, 80, 25);
    }
}

//==============================================================================
int DrumSequencer::laneOf (const SampleLoaderButton* slot) const
{
    // Matches by address, so a null slot finds no lane and gives −1.
    for (int i = 0; i < 10; ++i)
        if (&lanes[(size_t) i]->sampleButton == slot)
            return i;

    return -1;
}

void DrumSequencer::selectTrack (int laneIndex)
{
    if (! juce::isPositiveAndBelow (laneIndex, 10))
        return;

    selectedTrack = laneIndex;
    // The top lane, index 0, is row 9 and the bottom one, index 9, is row 0. Both value lanes are
    // rebuilt, the hidden one too, so either shows this row when it is made visible.
    drumEditor.laneRow = 9 - laneIndex;
    drumEditor.velocityLane.rebuild (drumEditor.laneRow);
    drumEditor.panLane.rebuild (drumEditor.laneRow);

    // Set silently: a notification would come back through buttonClicked and audition the lane
    // again.
    for (int i = 0; i < 10; ++i)
        lanes[(size_t) i]->sampleButton.setToggleState (i == laneIndex, juce::dontSendNotification);
}

void DrumSequencer::updateTrackMute()
{
    auto* processor = drumEditor.processor;

    if (processor == nullptr)
        return;

    // The first pattern can speak for them all because a mute click writes the same switch into
    // each pattern. The value is inverted, a lit mute meaning a lane that is off, and set silently
    // so that showing the state does not write it back.
    for (int i = 0; i < 10; ++i)
        lanes[(size_t) i]->muteButton.setToggleState (! processor->drumPatterns[0].getLane (i).enabled.load(),
                                                      juce::dontSendNotification);
}

void DrumSequencer::updateSampleNamesBeforePresetSave()
{
    for (auto& lane : lanes)
    {
        const auto name = lane->sampleButton.getNameField().getText();

        // A slot without a sample is skipped, and an empty field leaves the sample's present name.
        // The name is set before the commit so that the commit comes after the change.
        if (auto* sample = lane->sampleButton.getSample(); sample != nullptr && name.isNotEmpty())
        {
            sample->fileName = name;
            sample->commitSavedForm();
        }
    }
}

//==============================================================================
void DrumSequencer::buttonClicked (juce::Button* button)
{
    auto* processor = drumEditor.processor;

    // The lanes are searched first, and a match ends the call. The MIDI button also reports here
    // but matches no branch, so clicking it does nothing on this page.
    for (int i = 0; i < 10; ++i)
    {
        auto& lane = *lanes[(size_t) i];

        if (button == &lane.sampleButton)
        {
            // A press that turned into a drag of the slot must neither audition nor select the
            // lane.
            if (lane.sampleButton.hasDragStarted())
                return;

            if (processor != nullptr)
                processor->previewSound (i, false);

            selectTrack (i);
            return;
        }

        if (button == &lane.muteButton)
        {
            // A lit mute switches the lane off in every drum pattern.
            if (processor != nullptr)
                for (auto& pattern : processor->drumPatterns)
                    pattern.getLane (i).enabled = ! lane.muteButton.getToggleState();

            return;
        }
    }

    if (button == &velocityButton || button == &panningButton)
    {
        const bool velocity = button == &velocityButton;
        // Both value lanes are handled as plain components here, so one pair of calls swaps them
        // whichever button was pressed. The one coming into view is then rebuilt for the selected
        // row.
        auto& shown = velocity ? static_cast<juce::Component&> (drumEditor.velocityLane) : drumEditor.panLane;
        auto& hidden = velocity ? static_cast<juce::Component&> (drumEditor.panLane) : drumEditor.velocityLane;
        shown.setVisible (true);
        hidden.setVisible (false);

        if (velocity)
            drumEditor.velocityLane.rebuild (drumEditor.laneRow);
        else
            drumEditor.panLane.rebuild (drumEditor.laneRow);
    }
}

void DrumSequencer::comboBoxChanged (juce::ComboBox* box)
{
    // The editor's own zoom box does the zoom, so that both zoom exactly alike.
    if (box == &zoomBox && zoomBox.getSelectedId() >= 1 && zoomBox.getSelectedId() <= 3)
        drumEditor.zoomBox.setSelectedId (zoomBox.getSelectedId(), juce::sendNotificationSync);
}

//==============================================================================
void DrumSequencer::sampleButtonRightClicked (SampleLoaderButton* slot)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (clearSample, "Clear Current Sample");
    menu.addSeparator();
    menu.addItem (clearSteps, "Clear All Steps");
    menu.addSeparator();
    menu.addItem (fillEveryStep, "Fill Every Step");
    menu.addItem (fillEvery2Steps, "Fill Every 2 Steps");
    menu.addItem (fillEvery4Steps, "Fill Every 4 Steps");
    menu.addItem (fillEvery8Steps, "Fill Every 8 Steps");

    // The menu returns at once and its callback runs later, when the page or the slot may be gone.
    // The safe pointers turn null in that case and the choice is dropped.
    juce::Component::SafePointer<DrumSequencer> self (this);
    juce::Component::SafePointer<SampleLoaderButton> target (slot);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (slot), [self, target] (int item)
    {
        if (self != nullptr && target != nullptr)
            self->laneMenuItemChosen (target, item);
    });
}

void DrumSequencer::laneMenuItemChosen (SampleLoaderButton* slot, int item)
{
    if (slot == nullptr || item == 0)
        return;

    if (item == clearSample)
    {
        // Previews are told to stop before the sample they may be playing is cleared. The same
        // sample is then handed back to the slot, so that the slot takes it up in its cleared
        // state.
        stopPreviews();

        if (auto* sample = slot->getSample())
        {
            sample->clear();
            slot->setSample (sample);
        }

        return;
    }

    // The row comes from the slot that was right-clicked, not from the selected lane, so the menu
    // can edit a lane without selecting it.
    const auto lane = laneOf (slot);

    if (lane < 0)
        return;

    const auto row = 9 - lane;

    switch (item)
    {
        case clearSteps:        drumEditor.clearStepsForNote (row); break;
        case fillEveryStep:     fillSteps (row, 1); break;
        case fillEvery2Steps:   fillSteps (row, 2); break;
        case fillEvery4Steps:   fillSteps (row, 4); break;
        case fillEvery8Steps:   fillSteps (row, 8); break;
        default: break;
    }
}

// Replaces the row's notes with evenly spaced ones, counted in snap cells. With 16 cells and 4
// beats per bar there are 4 cells per beat; a pattern of 4 beats has 16 cells, so every 2 steps
// gives 8 notes, 0.5 beats apart, from beat 0 to 3.5.
void DrumSequencer::fillSteps (int row, int everyNSteps)
{
    drumEditor.clearStepsForNote (row);

    auto& grid = drumEditor.grid;
    // The test on beatsPerBar keeps a zero out of the divisor.
    const auto cellsPerBeat = grid.beatsPerBar > 0 ? grid.snapCellsPerBar / grid.beatsPerBar : 0;

    if (cellsPerBeat == 0)
        return;

    const auto total = cellsPerBeat * grid.stepPatternBeats;
    const auto step = (float) everyNSteps / (float) cellsPerBeat;
    float beat = 0.0f;

    // The end is tested on the cell count, not on the summed float beat, so rounding cannot add or
    // drop a note.
    for (int j = 0; j * everyNSteps < total; ++j, beat += step)
    {
        auto* note = new PianoGridNote (&grid);
        note->note = row;
        note->beat = beat;
        note->length = grid.defaultNoteLength;
        note->velocity = 1.0f;
        // The bounds are worked out from the note itself, so its row, beat and length are filled
        // in first.
        note->setBounds (grid.getNoteRect (note, true));
        grid.addNote (note);
    }
}

void DrumSequencer::stopPreviews()
{
    // Does nothing until the editor has been given a processor.
    if (auto* processor = drumEditor.processor)
        processor->stopAllPreviews();
}
