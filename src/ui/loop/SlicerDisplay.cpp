/*
 * Connects the loop's waveform view and its row of controls to the loop sample, the plugin state
 * and the offline stretcher. What the user does goes out through the combo box, slider and button
 * handlers; what changes elsewhere comes back through the listener callbacks, which update the
 * controls with notifications off so that showing a value does not set it again. The three
 * attached objects arrive through setters, may be null and are not owned. They must still exist
 * when they are replaced or when the destructor runs, since both unregister from them.
 */
#include "ui/loop/SlicerDisplay.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/Identifiers.h"
#include <cstdio>

using namespace juce;

namespace
{
const Colour valueTextColour (0xff74e7ce);
const String tempoCharacters ("0,1,2,3,4,5,6,7,8,9");

void setUpLabel (Label& label)
{
    label.setFont (corvane::fonts::make (26.0f));
    label.setJustificationType (Justification::centredRight);
}

void setUpTempoField (TextEditor& field)
{
    field.setFont (corvane::fonts::make (24.0f));
    field.setJustification (Justification::centred);
    field.setColour (TextEditor::textColourId, valueTextColour);
    field.setColour (TextEditor::backgroundColourId, Colours::transparentBlack);
    field.setColour (TextEditor::outlineColourId, Colours::transparentBlack);
    field.setColour (TextEditor::focusedOutlineColourId, Colours::transparentBlack);
    field.setInputRestrictions (3, tempoCharacters);
}

// Sizes the button to its "off" image. resized() reads that size back when it places the button,
// so this has to run before the first layout; a null image would give a size of 0 by 0.
void setUpButton (corvane::ImageToggleButton& button, const char* on, const char* off, const char* over)
{
    button.setImages (corvane::artwork::getImage (on), corvane::artwork::getImage (off), corvane::artwork::getImage (over));
    const auto image = corvane::artwork::getImage (off);
    button.setSize (image.getWidth(), image.getHeight());
}
}

SlicerDisplay::SlicerDisplay()
{
    formatManager.registerBasicFormats();

    addAndMakeVisible (sampleDisplay);
    // The view keeps a pointer to the slider, and a change of its value reaches applyZoom()
    // through the callback below.
    sampleDisplay.zoomSlider = &zoomSlider;
    sampleDisplay.addChangeListener (this);

    // Never laid out: it only holds the zoom value that the mouse wheel changes.
    zoomSlider.setRange (0.0, 1.0, 0.0);
    zoomSlider.onValueChange = [this] { applyZoom(); };
    addChildComponent (zoomSlider);

    for (auto* label : { &startLabel, &modeLabel, &stretchLabel, &projectLabel, &sampleLabel })
    {
        setUpLabel (*label);
        addAndMakeVisible (label);
    }

    for (auto* combo : { &startNoteCombo, &sliceModeCombo, &stretchModeCombo })
        combo->setColour (ComboBox::textColourId, valueTextColour);

    stretchModeCombo.setTooltip ("Stretch modes: Melodic is best for loops with chords or overlapping instruments/sounds.");

    for (auto* combo : { &startNoteCombo, &sliceModeCombo, &stretchModeCombo, &keyScaleCombo })
        addAndMakeVisible (combo);

    startNoteCombo.addListener (this);
    sliceModeCombo.addListener (this);
    // Choosing the mode shown cuts the loop in it again (after slices were moved by hand).
    sliceModeCombo.choosingShownItemNotifies = true;

    thresholdKnob.filmstrip = corvane::artwork::getImage (corvane::artwork::knobFilmstrip52);
    thresholdKnob.filmstripFrames = 128;
    // Without the filmstrip image the look and feel draws the knob, and resized() falls back to a
    // 52 pixel square.
    thresholdKnob.paintsWithLookAndFeel = thresholdKnob.filmstrip.isNull();
    thresholdKnob.setRange (0.01, 0.9);
    thresholdKnob.addListener (this);
    // Added without being shown: setThresholdVisibility() decides from the selected slice mode
    // when the knob appears.
    addChildComponent (thresholdKnob);

    setUpButton (cropButton, corvane::artwork::cropOn, corvane::artwork::cropOff, corvane::artwork::cropOver);
    cropButton.setButtonText ("Crop");
    // Crop is an action and not a state, so a click must not leave the button switched on.
    cropButton.setClickingTogglesState (false);
    cropButton.onClick = [this] { cropButtonClicked(); };

    setUpButton (playToEndButton, corvane::artwork::playToEndOn, corvane::artwork::playToEndOff, corvane::artwork::playToEndOver);
    playToEndButton.setButtonText ("Play To End");
    playToEndButton.setTooltip ("Enabling this means that the sample will keep playing after the end of the slice, while holding down a key.");

    setUpButton (syncButton, corvane::artwork::syncBpmOn, corvane::artwork::syncBpmOff, corvane::artwork::syncBpmOver);
    syncButton.setButtonText ("Sync BPM");
    syncButton.setTooltip ("This time stretches the sample to be the same as the Project BPM.");

    for (auto* button : { &cropButton, &playToEndButton, &syncButton })
        addAndMakeVisible (button);

    setUpTempoField (projectTempoField);
    setUpTempoField (loopTempoField);
    // A tempo is often known with decimals ("98.7"): the point is typed, not dropped
    // (which made 987 of it); the whole number before it is the tempo taken.
    loopTempoField.setInputRestrictions (6, tempoCharacters + ".");
    projectTempoField.setInputRestrictions (6, tempoCharacters + ".");
    // The project tempo is for display until setProjectTempoEditable() unlocks it.
    projectTempoField.setReadOnly (true);
    addAndMakeVisible (projectTempoField);
    addAndMakeVisible (loopTempoField);
}

// The attached objects hold plain pointers to this panel in their listener lists. Any registration
// left behind would have them call a destroyed object.
SlicerDisplay::~SlicerDisplay()
{
    sampleDisplay.removeChangeListener (this);

    if (loopSample != nullptr)
        loopSample->removeListener (this);

    if (pluginState != nullptr)
        pluginState->tempo.removeListener (this);

    for (auto* parameter : { gateParameter, sliceModeParameter })
        if (parameter != nullptr)
            parameter->removeListener (this);

    if (offlineStretcher != nullptr)
        offlineStretcher->removeListener (this);

    thresholdKnob.removeListener (this);
    startNoteCombo.removeListener (this);
    sliceModeCombo.removeListener (this);
    keyScaleCombo.removeListener (this);
}

void SlicerDisplay::setLoopSample (corvane::Sample* loop)
{
    // Leaving the old loop first keeps its later callbacks from overwriting what is shown for the
    // new one.
    if (loopSample != nullptr)
        loopSample->removeListener (this);

    loopSample = loop;
    sampleDisplay.setSlicerSample (loop);

    if (loop != nullptr)
    {
        loop->addListener (this);
        // Listening brings later changes only, so the present start note is shown by calling the
        // callback directly.
        startNoteChanged (loop, loop->startNote);
    }
}

void SlicerDisplay::setPluginState (corvane::PluginState* state)
{
    if (pluginState != nullptr)
        pluginState->tempo.removeListener (this);

    // Both parameters belong to the old state, so they are released before the pointers are
    // replaced. They are then cleared, so that with a null state nothing is left pointing into the
    // old one.
    for (auto* parameter : { gateParameter, sliceModeParameter })
        if (parameter != nullptr)
            parameter->removeListener (this);

    pluginState = state;
    gateParameter = nullptr;
    sliceModeParameter = nullptr;

    if (state != nullptr)
    {
        state->tempo.addListener (this);
        gateParameter = &state->getParameter ("gate");
        gateParameter->addListener (this);
        sliceModeParameter = &state->getParameter (SLICEMODE);
        sliceModeParameter->addListener (this);
        // The tempo is shown at once, as the listener would report only the next change.
        showProjectTempo (state->tempo.bpm.load());
    }
}

void SlicerDisplay::setOfflineStretcher (OfflineZTXStretch* stretcher)
{
    if (offlineStretcher != nullptr)
        offlineStretcher->removeListener (this);

    offlineStretcher = stretcher;

    if (stretcher != nullptr)
        stretcher->addListener (this);
}

void SlicerDisplay::setProjectTempoEditable (bool editable)
{
    projectTempoField.setReadOnly (! editable);
}

//==============================================================================
void SlicerDisplay::paint (Graphics& g)
{
    g.fillAll (Colours::transparentBlack);
}

void SlicerDisplay::resized()
{
    // The view sits 60 pixels below this panel's top, and canvasTop is that same edge in canvas
    // coordinates. The 60 here and in the bounds below must change together.
    sampleDisplay.canvasTop = canvasPosition.y + 60;
    sampleDisplay.setBounds (0, 60, getWidth(), 446);

    struct Place { Component* component; int x, y, w, h; };
    // The knob is laid out as a square whose side is the filmstrip's width.
    const auto knobFrame = thresholdKnob.filmstrip.isValid() ? thresholdKnob.filmstrip.getWidth() : 52;
    const Place layout[] {
        { &startLabel,        532, 107, 160, 30 },
        { &startNoteCombo,    692, 110,  72, 25 },
        { &modeLabel,         756, 107, 160, 30 },
        { &sliceModeCombo,    916, 110, 163, 25 },
        { &thresholdKnob,    1088, 104, knobFrame, knobFrame },
        { &stretchLabel,     1298, 107, 160, 30 },
        { &stretchModeCombo, 1458, 110, 163, 25 },
        { &cropButton,       1643, 102, cropButton.getWidth(), cropButton.getHeight() },
        { &playToEndButton,  1798, 102, playToEndButton.getWidth(), playToEndButton.getHeight() },
        { &syncButton,       1953, 102, syncButton.getWidth(), syncButton.getHeight() },
        { &keyScaleCombo,    2150, 110, 100, 25 },
        { &projectLabel,     2252, 107, 160, 30 },
        { &projectTempoField, 2412, 110, 72, 25 },
        { &sampleLabel,      2529, 107, 160, 30 },
        { &loopTempoField,   2689, 110, 72, 25 },
    };

    // The table holds canvas coordinates, and subtracting this panel's own canvas position makes
    // them local. With the panel at (20, 40), the start label at (532, 107) lands at (512, 67).
    for (const auto& p : layout)
        p.component->setBounds (p.x - canvasPosition.x, p.y - canvasPosition.y, p.w, p.h);
}

//==============================================================================
void SlicerDisplay::changeListenerCallback (ChangeBroadcaster* source)
{
    // A change message carries no data, so the file is read from the view as it stands when the
    // message arrives. The view must have set droppedFile by then.
    if (source == &sampleDisplay && loopSample != nullptr)
        loopSample->loadSound (sampleDisplay.droppedFile, true, true);
}

void SlicerDisplay::setThresholdVisibility()
{
    // The knob appears from the eighth mode on (index 7). With nothing selected the index is -1
    // and the knob stays hidden.
    thresholdKnob.setVisible (sliceModeCombo.getSelectedItemIndex() > 6);
}

void SlicerDisplay::comboBoxChanged (ComboBox* box)
{
    if (box == &sliceModeCombo)
    {
        setThresholdVisibility();

        if (loopSample != nullptr && loopSample->sliceModeHandler != nullptr)
        {
            // Through the parameter (index + 1), whose callback selects the mode: the
            // parameter is what presets and host states save.
            if (auto* mode = pluginState != nullptr ? pluginState->findParameter (SLICEMODE) : nullptr)
                mode->setRangedValue ((float) (sliceModeCombo.getSelectedItemIndex() + 1), true);

            // Setting the mode directly also covers a panel without a plugin state, where no
            // parameter carries the choice. It comes before updateSlicePoints() so that the new
            // mode is in place by then. Choosing the eighth item gives index 7 here and 8 in the
            // parameter.
            loopSample->sliceModeHandler->setAutoSliceModeIndex (sliceModeCombo.getSelectedItemIndex());
            loopSample->updateSlicePoints (false);
        }
    }
    else if (box == &startNoteCombo)
    {
        if (startNoteCombo.getSelectedItemIndex() < 0 || loopSample == nullptr)
            return;

        const auto name = startNoteCombo.getText();
        // The first name stands for note 24 and the thirteenth for 36. The menu's texts must all
        // be in startNoteNames, since indexOf gives -1 for an unknown one; startNoteChanged() does
        // the reverse with the same 24.
        loopSample->setStartNote (startNoteNames.indexOf (name) + 24);
        writeStartNoteSetting (name);
    }
    else if (box == &keyScaleCombo && pluginState != nullptr)
    {
        pluginState->setStringParameter ("keyScale", keyScaleCombo.getText());
    }
}

void SlicerDisplay::writeStartNoteSetting (const String& noteName)
{
    if (pluginState == nullptr)
        return;

    // The settings are loaded, changed and saved as a whole so that the other attributes survive.
    // If none can be loaded, a new "Settings" element is started.
    auto settings = pluginState->loadSettingsFile();

    if (settings == nullptr)
        settings = std::make_unique<XmlElement> ("Settings");

    settings->setAttribute ("StartNote", noteName);
    // The element stays owned here; the call gets a plain pointer to it.
    pluginState->saveSettingsFile (settings.get());
}

void SlicerDisplay::mouseDownOnKey (int note)
{
    if (loopSample == nullptr)
        return;

    const auto range = loopSample->getPlayableRange();
    // The start note plays the first slice of the playable range, and each key above it the next
    // one. With start note 36 and a range starting at 2, note 38 selects slice 4. Keys below the
    // start note select the first slice, and keys at or past the range's end do nothing.
    const auto slice = jmax (note - startNote, 0) + range.start;

    if (slice < range.end && slice <= corvane::Sample::maximumSelectedSlice)
        loopSample->setSelectedSlice (slice);
}

//==============================================================================
void SlicerDisplay::beforeSampleLoad (corvane::Sample*)
{
    // A message from an earlier failed load is replaced before the new load is shown as running.
    sampleDisplay.showLoadProblem ({});
    sampleDisplay.loadingDisplay.setVisible (true);
    sampleDisplay.repaint();
}

void SlicerDisplay::sampleFinishedLoading (corvane::Sample* sample)
{
    // The sample is handed to the view again because its sound is new, though the object may be
    // the same.
    sampleDisplay.setSlicerSample (sample);
    sampleDisplay.repaint();
    loopTempoField.setText (tempoText (sample->loopBpm.load()), dontSendNotification);
    sampleDisplay.loadingDisplay.setVisible (false);
}

void SlicerDisplay::loadProblem (corvane::Sample*, const String& message)
{
    sampleDisplay.showLoadProblem (message);
}

void SlicerDisplay::slicesChanged (corvane::Sample* sample)
{
    // The selection is copied only while the view has audio to show it on.
    if (sampleDisplay.hasAudio())
        sampleDisplay.selectedSlice = sample->selectedSlice;

    sampleDisplay.repaint();
    thresholdKnob.setEnabled (sample->sliceModeHandler != nullptr);
}

void SlicerDisplay::startNoteChanged (corvane::Sample*, int note)
{
    // The panel keeps the note as given, for mouseDownOnKey(), while the view gets it no lower
    // than 0. A note outside the menu's names leaves the menu's choice as it was.
    startNote = note;
    sampleDisplay.startNote = jmax (note, 0);

    // A preset or a restored loop moves the start note too: the menu shows where it is.
    if (isPositiveAndBelow (note - 24, startNoteNames.size()))
        startNoteCombo.setSelectedItemIndex (note - 24, dontSendNotification);

    sampleDisplay.repaint();
}

void SlicerDisplay::sliceSelected (corvane::Sample* sample)
{
    if (sampleDisplay.hasAudio())
    {
        sampleDisplay.selectedSlice = sample->selectedSlice;
        sampleDisplay.repaint();
    }
}

//==============================================================================
void SlicerDisplay::sliderDragStarted (Slider* slider)
{
    if (slider != &thresholdKnob)
        return;

    if (sampleDisplay.hasAudio())
    {
        sampleDisplay.thresholdDragging = true;
        sampleDisplay.repaint();
    }

    // The mode is selected at the start of the drag, but the loop is not cut yet: that waits for
    // sliderDragEnded(), so moving the knob only updates the value drawn in the view.
    if (loopSample != nullptr && loopSample->sliceModeHandler != nullptr)
        loopSample->sliceModeHandler->setAutoSliceModeIndex (sliceModeCombo.getSelectedItemIndex());
}

void SlicerDisplay::sliderDragEnded (Slider* slider)
{
    if (slider != &thresholdKnob)
        return;

    sampleDisplay.thresholdDragging = false;
    sampleDisplay.repaint();

    if (loopSample != nullptr && loopSample->hasAudio() && loopSample->sliceModeHandler != nullptr)
    {
        // The returned object is held in a named local so that it lasts until the new slices are
        // made. Without a name it would be destroyed before createAudioSlices() runs.
        const auto suspension = loopSample->suspendOwner();
        loopSample->sliceModeHandler->createAudioSlices (loopSample);
    }
}

// Any slider other than the threshold knob is taken to be the gate, so listening to a further
// slider needs a test of its own here.
void SlicerDisplay::sliderValueChanged (Slider* slider)
{
    if (slider == &thresholdKnob)
        sampleDisplay.thresholdValue = slider->getValue();
    else
        sampleDisplay.gateValue = slider->getValue();

    sampleDisplay.repaint();
}

void SlicerDisplay::parameterChanged (corvane::ZellAudioParameter& parameter)
{
    // Any thread: only the value is stored; the view's timer repaints.
    if (&parameter == gateParameter)
        sampleDisplay.setGateValueFromAnyThread (parameter.getRangedValue());

    // "Init", host automation and the short-loop rule set the mode through the parameter,
    // whose callback selects it in the slicer: the menu shows it, so that it never names
    // a mode other than the one the next loop is cut in.
    if (&parameter == sliceModeParameter)
        showSliceMode();
}

void SlicerDisplay::showSliceMode()
{
    // The parameter's value is used as the item's ID, which works while the IDs count from 1 in
    // menu order. No notification is sent, because comboBoxChanged() would write the parameter and
    // cut the loop again; for that reason the knob's visibility is updated by hand. The parameter
    // must not be null.
    sliceModeCombo.setSelectedId (roundToInt (sliceModeParameter->getRangedValue()), dontSendNotification);
    setThresholdVisibility();
}

void SlicerDisplay::showProjectTempo (double bpm)
{
    projectBPM = bpm;
    projectTempoField.setText (tempoText (bpm), dontSendNotification);
}

void SlicerDisplay::BPMOrTimeSigChanged (double bpm, int, int)
{
    showProjectTempo (bpm);

    // An empty loop plays at the project's tempo, whichever of the two listeners hears first.
    if (loopSample != nullptr && loopSample->isEmpty())
        loopTempoField.setText (tempoText (bpm), dontSendNotification);
}

void SlicerDisplay::stretchStarted (corvane::Sample*, OfflineZTXStretch* stretcher)
{
    // The view borrows the stretcher for the length of the stretch. stretchCompletedUIThread()
    // takes the pointer back and undoes the rest, so the two must stay in step.
    sampleDisplay.stretcher = stretcher;
    sampleDisplay.stretching = true;
    sampleDisplay.stretchProgress.setVisible (true);
    sampleDisplay.stretchLabel.setVisible (true);
}

void SlicerDisplay::stretchCompletedUIThread (corvane::Sample*, OfflineZTXStretch*)
{
    sampleDisplay.stretcher = nullptr;
    sampleDisplay.stretching = false;
    sampleDisplay.stretchProgress.setVisible (false);
    sampleDisplay.stretchLabel.setVisible (false);
}

//==============================================================================
void SlicerDisplay::cropButtonClicked()
{
    // The question stands over the panel at the desktop's own scale: drawn at the
    // editor's scale (a half or a quarter) its text shrank to a few pixels.
    auto* question = new AlertWindow ("Crop the Loop",
                                      "This will crop (remove) any audio from before the Start point and after the End point. "
                                      "It cannot be undone! Are you sure you want to do this?",
                                      MessageBoxIconType::InfoIcon);
    // A window of its own on the desktop does not inherit this panel's look, so it is set here.
    // The last argument of enterModalState() has the window deleted once it is dismissed, which is
    // why nothing here keeps the pointer.
    question->setLookAndFeel (&getLookAndFeel());
    question->addButton ("I'm sure!", 1, KeyPress (KeyPress::returnKey));
    question->addButton ("No take me back.", 0, KeyPress (KeyPress::escapeKey));
    question->setCentrePosition (getScreenBounds().getCentre());

    // Shown without blocking; the panel may be gone when the answer comes.
    question->enterModalState (true, ModalCallbackFunction::create ([safe = SafePointer<SlicerDisplay> (this)] (int result)
    {
        // Only the first button returns 1. The safe pointer turns null if the panel is deleted
        // while the question is open.
        if (result == 1 && safe != nullptr)
            safe->cropLoop();
    }), true);
}

void SlicerDisplay::cropLoop()
{
    // The loop is looked up when the answer comes, so it is the one attached then that is cropped.
    if (loopSample != nullptr)
        loopSample->cropToPlayableRange();
}

String SlicerDisplay::tempoText (double bpm)
{
    char text[32];
    // The %g format keeps six significant digits and drops trailing zeros: 120.0 gives "120", 98.7
    // gives "98.7" and 123.4567 gives "123.457".
    std::snprintf (text, sizeof (text), "%g", bpm);
    return text;
}

void SlicerDisplay::applyZoom()
{
    const auto length = sampleDisplay.getThumbnail().getTotalLength();

    // Without audio there is nothing to zoom, and the length is a divisor below.
    if (length <= 0.0)
        return;

    const auto z = zoomSlider.getValue();
    // At least 4 percent of the loop stays visible, and never less than 0.004. For a length of 10,
    // zoom 0 shows all 10, zoom 0.8 shows 2, and zoom 1 is held at 0.4.
    const auto visible = jmax (0.004, z < 0.0 ? length : (1.0 - jmin (0.96, z)) * length);
    const auto span = sampleDisplay.viewEnd - sampleDisplay.viewStart;
    // The anchor is the time under the mouse in the present view. The width is taken as at least
    // 1, so a view not yet laid out causes no division by zero.
    const auto fraction = (float) sampleDisplay.lastMouseX / (float) jmax (1, sampleDisplay.getWidth());
    const auto anchor = span * (double) fraction + sampleDisplay.viewStart;

    // The anchor keeps, inside the window, the share it has of the whole loop.
    const auto start = anchor - visible * (anchor / length);
    // With length 10 fully shown, the mouse at a quarter of the width and zoom 0.8, the anchor is
    // 2.5 and the window 2 long, giving a view from 2 to 4. Placed this way, a window no longer
    // than the loop cannot run past either end. The jmax keeps the end from falling before the
    // start.
    sampleDisplay.setViewRange (start, jmax (anchor + visible * (1.0 - anchor / length), start));
}
