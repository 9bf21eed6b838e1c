#include "ui/app/MainUI.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/FolderListing.h"
#include "ui/app/CorvaneSlicerAudioProcessorEditor.h"
#include "ui/browser/PresetBrowser.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/Identifiers.h"

namespace
{
namespace name
{
    constexpr const char* presetBrowser = "presetBrowser";
    constexpr const char* sampleBrowser = "sampleBrowser";
    constexpr const char* slicerPanel = "slicerPanel";
    constexpr const char* sequencerPanel = "sequencerPanel";
    constexpr const char* outputMeter = "outputMeter";
    constexpr const char* sampleKnob = "sampleKnob";
    constexpr const char* drumsKnob = "drumsKnob";
    constexpr const char* bassKnob = "bassKnob";
    constexpr const char* masterKnob = "masterKnob";
    constexpr const char* sampleCaption = "sampleCaption";
    constexpr const char* drumsCaption = "drumsCaption";
    constexpr const char* bassCaption = "bassCaption";
    constexpr const char* masterCaption = "masterCaption";
    constexpr const char* settingsButton = "settingsButton";
    constexpr const char* presetsTab = "presetsTab";
    constexpr const char* samplesTab = "samplesTab";
    constexpr const char* libraryCaption = "libraryCaption";
    constexpr const char* authorCaption = "authorCaption";
    constexpr const char* libraryLocator = "libraryLocator";
}

constexpr int browserRadioGroup = 9;

/** Gives a pattern editor its four patterns, makes them listen to its grid and shows it
    the engine's play positions. */
template <typename Pattern>
void attachPatternsTo (PianoRollComponent& editor, std::array<Pattern, 4>& patterns,
                       std::array<std::atomic<double>, 4>& positions)
{
    editor.setSequenceData1 (&patterns[0]);
    editor.setSequenceData2 (&patterns[1]);
    editor.setSequenceData3 (&patterns[2]);
    editor.setSequenceData4 (&patterns[3]);

    for (auto& pattern : patterns)
        editor.grid.patternListeners.add (&pattern);

    editor.playPositions = &positions;
}

/** Visible inside the view: the view itself need not be on the screen (a host may hide it). */
bool isShownWithin (const juce::Component& c, const juce::Component& view)
{
    for (auto* p = &c; p != nullptr && p != &view; p = p->getParentComponent())
        if (! p->isVisible())
            return false;

    return true;
}
}

const std::vector<MainUI::LayoutRow>& MainUI::getLayout()
{
    // Children absent from the view (pages not built) are skipped. A child is known by a
    // property of its own: a binding renames a control after its parameter.
    static const std::vector<LayoutRow> rows {
        { name::presetBrowser,  {    0,    0,  533, 1768 } },
        { name::sampleBrowser,  {    0,    0,  533, 1768 } },
        { name::slicerPanel,    {  549,   96, 2212,  470 } },
        { name::sequencerPanel, {  534,  570, 2278, 1198 } },
        { name::outputMeter,    { 1952,   30,  150,   38 } },
        { name::sampleKnob,     { 2185,   13,   52,   52 } },
        { name::drumsKnob,      { 2285,   13,   52,   52 } },
        { name::bassKnob,       { 2386,   13,   52,   52 } },
        { name::masterKnob,     { 2486,   13,   52,   52 } },
        { name::sampleCaption,  { 2168,   66,   88,   24 } },
        { name::drumsCaption,   { 2272,   66,   80,   24 } },
        { name::bassCaption,    { 2368,   66,   88,   24 } },
        { name::masterCaption,  { 2448,   66,  128,   24 } },
        { name::settingsButton, { 2601,   22,  152,   52 } },
        { name::presetsTab,     {   22,  102,  244,   41 } },
        { name::samplesTab,     {  268,  102,  244,   41 } },
        { name::libraryCaption, {   24,  182,   96,   24 } },
        { name::authorCaption,  {   24, 1690,  104,   24 } },
        { name::libraryLocator, {    0,    0, canvasWidth, canvasHeight } },
    };
    return rows;
}

MainUI::MainUI (corvane::PluginState& s)
    : corvane::RefusedDropCatcher (*this, TRANS ("Drop loops on the waveform and sounds on a sample slot (")
                                            + corvane::Sample::loadableFormatsText
                                            + TRANS ("), MIDI files on a pattern's MIDI button, folders and bank archives on the browsers.")),
      state (s),
      processor (dynamic_cast<CorvaneSlicerAudioProcessor*> (&s.processor))
{
    jassert (processor != nullptr);

    state.addListener (this);

    setLayoutName (outputMeter, name::outputMeter);
    outputMeter.setOpaque (true);
    outputMeter.vertical = false;
    addAndMakeVisible (outputMeter);
    outputMeter.attachToLevelMeter (processor->getOutputMeter());

    createPages();
    createOwnControls();

    setSize (canvasWidth, canvasHeight);
    setOpaque (true);

    wirePages();
    bindGainKnobs();

    addChildComponent (zipSuccess);

    logo = corvane::artwork::getImage (corvane::artwork::logo);
    background = corvane::artwork::getImage (corvane::artwork::background);
    // At the sizes the editor offers, the background comes already resampled.
    scaledBackground = corvane::ScaledArtwork (background, juce::Colour (backgroundColour), corvane::artwork::getScaledBackground);

    if (processor->isContentMissing())
    {
        libraryLocator = std::make_unique<FindLibraryComponent>();
        setLayoutName (*libraryLocator, name::libraryLocator);
        libraryLocator->setSize (1700, 1100);
        libraryLocator->setState (&state);
        addAndMakeVisible (*libraryLocator);
    }

    resized();
}

MainUI::~MainUI()
{
    unwirePages();

    // Every control of every page ends with the view: a later refresh touches none.
    for (auto* parameter : state.parameters)
        parameter->unbindControls();

    for (auto* order : state.rackOrders)
        order->listeners.clear();

    state.removeListener (this);
}

//==============================================================================
void MainUI::createPages()
{
    // Each page: created here, given its layout name from the layout table.

    juce::Image noFavouriteIcon;
    presetBrowser = std::make_unique<PresetBrowser> (state.banksFolder, juce::File(), noFavouriteIcon,
                                                     state.bankName, state.presetName);
    setLayoutName (*presetBrowser, name::presetBrowser);
    addAndMakeVisible (*presetBrowser);

    sampleBrowser = std::make_unique<SampleBrowser> (state.contentFolder.getChildFile ("Samples"), processor);
    setLayoutName (*sampleBrowser, name::sampleBrowser);
    addChildComponent (*sampleBrowser);      // the PRESETS tab shows first

    sequencerPanel = std::make_unique<SequencerComponent> (processor->sliceKeyboardState, processor->bassKeyboardState, state);
    setLayoutName (*sequencerPanel, name::sequencerPanel);
    addAndMakeVisible (*sequencerPanel);

    slicerPanel = std::make_unique<SlicerDisplay>();
    setLayoutName (*slicerPanel, name::slicerPanel);
    addAndMakeVisible (*slicerPanel);
}

void MainUI::wirePages()
{
    // Each page's bindings and listener registrations, in the order the pages need them.

    presetBrowser->state = &state;
    // What a restored session or the host's project holds: its author and whether it is
    // the blank canvas.
    presetBrowser->presetLoaded();
    state.addListener (presetBrowser.get());
    presetBrowser->addListener (this);
    presetBrowser->presetList.dragListener = this;

    state.getParameter (PREVIEWLEVEL).bind (&sampleBrowser->getPreviewLevelKnob());
    wireSlicerPanel();

    wireSequencerPanel();
    wireSliceKeyboards();
    sliceSelected (&processor->getLoop());
}

void MainUI::unwirePages()
{
    // Each page's listener removals, before any page goes.

    presetUpdater.cancelPendingUpdate();
    restoredStateUpdater.cancelPendingUpdate();
    rootNoteUpdater.cancelPendingUpdate();
    presetBrowser->removeListener (this);
    presetBrowser->presetList.dragListener = nullptr;
    sequencerPanel->onDrumPageBuilt = nullptr;
    unwireSliceKeyboards();
    unwireSlicerPanel();
}

void MainUI::refreshFromTimer()
{
    // Each page's play marks and meters, only while the page is visible.
    refreshSequencerPanel();
    refreshEffectMeters();

    // A bank export's progress, drawn across its row until the job reports.
    const auto exportProgress = processor->archiveProgress[0].load();

    if (exportProgress != 1.0)
    {
        auto& banks = presetBrowser->bankList;
        banks.exportProgress = (float) exportProgress;

        if (banks.exportProgress == 1.0f)
            banks.exportingRow = -1;

        banks.repaint();
    }
}

SettingsComponent& MainUI::getSettingsPage()
{
    if (settingsPage == nullptr)
    {
        auto page = std::make_unique<SettingsComponent>();
        page->setPluginState (&state, this);
        page->openerButton = settingsButton.get();
        page->onLinkSeqDrumsWithSliceStart = [this] (bool link) { setLinkSeqDrumsWithSliceStart (link); };
        page->onGUIRendererEnabled = [this] (bool on)
        {
            if (editor != nullptr)
                editor->enableGUIRenderer (on);
        };

        // Over the pages and their controls, under the export notice and the library locator.
        addChildComponent (*page, getIndexOfChildComponent (&zipSuccess));
        page->setTopLeftPosition (0, 0);
        settingsPage = std::move (page);
    }

    return *settingsPage;
}

void MainUI::refreshLibrary (juce::String bank)
{
    presetBrowser->updateBanksArray (presetBrowser->presetsRoot, true);
    presetBrowser->setCurrentBank (bank, true);
}

void MainUI::savePresetButtonPressed (juce::String, juce::String, juce::String)
{
    // Only a drum page that was built can hold edited names.
    if (auto* drums = sequencerPanel->findDrumPage())
        drums->updateSampleNamesBeforePresetSave();
}

juce::File MainUI::presetNameToSampleLocation (juce::String presetName)
{
    return corvane::FolderListing::childFile (presetBrowser->getPresetFolder (presetName),
                                              presetName + corvane::PluginState::loopFileExtension);
}

//==============================================================================
void MainUI::wireSlicerPanel()
{
    auto& loop = processor->getLoop();
    auto& panel = *slicerPanel;

    loop.addListener (this);
    processor->getBassSample().addListener (this);

    panel.startNoteNames = processor->noteNames;
    panel.setLoopSample (&loop);
    panel.loopTempoField.setText (SlicerDisplay::tempoText (loop.loopBpm.load()), juce::dontSendNotification);

    panel.startNoteCombo.removeListener (&panel);
    panel.startNoteCombo.addItemList (processor->noteNames, 1);

    if (juce::isPositiveAndBelow (loop.startNote - 24, processor->noteNames.size()))
        panel.startNoteCombo.setSelectedItemIndex (loop.startNote - 24, juce::dontSendNotification);

    panel.startNoteCombo.addListener (&panel);

    panel.keyScaleCombo.removeListener (&panel);
    panel.keyScaleCombo.clear (juce::dontSendNotification);
    panel.keyScaleCombo.addItemList (processor->keys, 1);
    panel.keyScaleCombo.setText (state.getStringParameter (SAMPLEKEYSCALE), juce::dontSendNotification);
    panel.keyScaleCombo.addListener (&panel);

    panel.sampleDisplay.addListener (this);

    panel.sliceModeCombo.addItemList (processor->sliceModes, 1);
    panel.sliceModeCombo.setSelectedId (processor->getAutoSlice().getModeIndex() + 1, juce::dontSendNotification);

    state.bind (SLICETHRESHOLD, &panel.thresholdKnob);
    state.bind (STRETCHALGORITHM, &panel.stretchModeCombo);
    state.bind (PLAYTILLEND, &panel.playToEndButton);
    state.bind (FOLLOWBPM, &panel.syncButton);

    panel.thresholdKnob.setVisible (panel.sliceModeCombo.getSelectedItemIndex() >= 7);
    panel.setOfflineStretcher (&processor->getOfflineStretch());

    sampleFinishedLoading (&loop);

    // The tempo source, and with it the project-tempo field; the gate parameter.
    panel.setPluginState (&state);
    panel.setProjectTempoEditable (processor->getDeliverable() == CorvaneSlicerAudioProcessor::Deliverable::application);
    panel.loopTempoField.addListener (this);
    panel.projectTempoField.onReturnKey = [this] { projectTempoEntered(); };
}

void MainUI::unwireSlicerPanel()
{
    processor->getLoop().removeListener (this);
    processor->getBassSample().removeListener (this);

    slicerPanel->loopTempoField.removeListener (this);
    slicerPanel->projectTempoField.onReturnKey = nullptr;
    slicerPanel->sampleDisplay.removeListener (this);
    slicerPanel->setOfflineStretcher (nullptr);
    slicerPanel->setPluginState (nullptr);
}

void MainUI::beforeSampleLoad (corvane::Sample*)
{
    loopLoaded = false;
}

void MainUI::sampleFinishedLoading (corvane::Sample* sample)
{
    auto& loop = processor->getLoop();

    if (sample != &loop)
        return;

    if (loop.hasAudio())
    {
        // A loop under four seconds has no room for a grid of three or four beats.
        auto& sliceMode = state.getParameter (SLICEMODE);

        if (loop.lengthInSamples / loop.sampleRate.load() < 4.0 && juce::roundToInt (sliceMode.getRangedValue()) <= 3)
            sliceMode.setRangedValue (1.0f, false);

        showSelectedSliceRange();
    }

    if (auto* roll = sequencerPanel->slicePatternEditor.get(); roll->isVisible())
        roll->grid.repaint();

    // Whichever of the preset and the loop comes last settles the key and scale menus.
    if (presetWasLoaded)
        showKeyAndScale();

    loopLoaded = true;
}

void MainUI::sampleFinishedDrawing()
{
    repaintSelectedSliceStrip();
}

void MainUI::slicesChanged (corvane::Sample* sample)
{
    if (sample == &processor->getLoop())
        showSelectedSliceRange();
}

void MainUI::startNoteChanged (corvane::Sample* sample, int note)
{
    if (sample != &processor->getLoop())
        return;

    // The slice roll scrolls to the loop's first slice key, keeping its size.
    sequencerPanel->slicePatternEditor->verticalScrollBar.setCurrentRangeStart (note);
    keepSliceRollKeysOnItsRows();
    showSelectedSliceRange();
}

void MainUI::keepSliceRollKeysOnItsRows()
{
    // The roll's keys scroll with its rows; a strip laid out for the start note leaves them
    // where the scroll bar says.
    auto& roll = *sequencerPanel->slicePatternEditor;
    roll.scrollBarMoved (&roll.verticalScrollBar, roll.verticalScrollBar.getCurrentRangeStart());
}

void MainUI::sliceSelected (corvane::Sample* sample)
{
    if (sample != &processor->getLoop() || sample->getNumSlicePoints() == 0)
        return;

    auto& page = *sequencerPanel->sliceEditPage;
    const int index = sample->selectedSlice;
    showSelectedSliceRange();

    if (index < 0)
        return;

    if (index < (int) sample->sliceData.size())
    {
        const auto record = sample->sliceData[(size_t) index];
        page.sliceLoopButton.setToggleState (record.loop, juce::sendNotification);
        page.sliceReverseButton.setToggleState (record.reverse, juce::sendNotification);
        page.slicePitchKnob.setValue (record.semitones, juce::sendNotification);
        page.sliceDetuneKnob.setValue (record.fine * 100.0, juce::sendNotification);
    }

    page.repaint();
}

void MainUI::rootNoteChanged (corvane::Sample* sample)
{
    if (sample != &processor->getBassSample())
        return;

    // A detection may report from any thread: only the note is kept here.
    bassRootNote = (int) sample->rootNote;
    rootNoteUpdater.triggerAsyncUpdate();
}

void MainUI::showBassRootNote()
{
    if (auto& keys = sequencerPanel->bassPage->bassEditor.keyboard; keys != nullptr)
    {
        keys->keyboard.rootKey = bassRootNote.load();
        keys->keyboard.repaint();
    }
}

void MainUI::showSelectedSliceRange()
{
    // With no slice selected, or a selection that the slices cut again no longer hold
    // ("Manual" leaves one), the page shows the first slice.
    auto& loop = processor->getLoop();
    const int slices = loop.getNumSlicePoints() - 1;
    const int index = juce::isPositiveAndBelow (loop.selectedSlice, slices) ? loop.selectedSlice : 0;
    auto& page = *sequencerPanel->sliceEditPage;
    page.sliceStart = (float) loop.getSlicePoint (index);
    page.sliceEnd = (float) loop.getSlicePoint (index + 1);

    // The note that plays that slice, which moves with the start note and the slices in use.
    const auto noteIndex = index + loop.startNote - loop.startSlice.load() - 24;
    page.sliceNoteLabel.setText (processor->noteNames[noteIndex], juce::dontSendNotification);
    repaintSelectedSliceStrip();
}

void MainUI::repaintSelectedSliceStrip()
{
    auto& page = *sequencerPanel->sliceEditPage;
    const auto strip = juce::Rectangle<int> (page.originX + 1722, page.originY + 754, 598, 150)
                           .getIntersection (page.getLocalBounds());

    if (! strip.isEmpty())
        page.repaint (strip);
}

void MainUI::showKeyAndScale()
{
    // The key and scale are held twice: by the KEY and SCALE parameters, which presets and
    // hosts store, and by the loop's names, which the loop's own file stores. A preset
    // brings the two back on their own schedules (the loop may arrive before or after the
    // parameters' menus refresh), so whichever comes last makes them agree, and the menus
    // show the one value a save then stores. A loop with audio brings the key it was saved
    // with; an empty loop stored none, and takes the parameters'.
    auto& page = *sequencerPanel->sliceEditPage;
    auto& loop = processor->getLoop();
    const std::pair<corvane::ZellAudioParameter*, juce::ComboBox*> menus[] = {
        { &state.getParameter (KEY), &page.keyCombo }, { &state.getParameter (SCALE), &page.scaleCombo } };

    if (loop.hasAudio())
    {
        // The pitch's value, which the knob may not show yet.
        page.updateKeyDisplay (state.getParameter (PLAYBACKPITCH).getRangedValue());

        if (const auto scale = processor->scales.indexOf (loop.scaleName); scale >= 0)
            page.scaleCombo.setSelectedItemIndex (scale, juce::dontSendNotification);

        for (auto [parameter, menu] : menus)
            if (const auto shown = menu->getSelectedId(); shown > 0 && shown != shownItem (*parameter))
                parameter->setRangedValue ((float) shown, false);
    }
    else
    {
        for (auto [parameter, menu] : menus)
            menu->setSelectedId (shownItem (*parameter), juce::dontSendNotification);

        loop.keyName = page.keyCombo.getText();
        loop.scaleName = page.scaleCombo.getText();
        loop.commitSavedForm();
    }
}

int MainUI::shownItem (const corvane::ZellAudioParameter& parameter)
{
    // As the binding selects it: the item whose id is the value on the plain range.
    return juce::roundToInt (parameter.getRange().convertFrom0to1 (parameter.getValue()));
}

void MainUI::wireSliceKeyboards()
{
    auto& loop = processor->getLoop();
    auto& page = *sequencerPanel->sliceEditPage;

    // The slice keys follow the start note; the pattern and drum keys follow it too
    // while the engine's key map is linked to it.
    for (auto* strip : { &page.keyboardStrip, sequencerPanel->slicePatternEditor->keyboard.get() })
    {
        if (strip == nullptr)
            continue;

        strip->linkSeqDrumsWithSliceStart = processor->linkSequencerStart;
        strip->sample = &loop;
        strip->keyboard.sample = &loop;
        loop.addListener (strip);
        strip->startNoteChanged (&loop, loop.startNote);
        strip->keyboard.addKeyListener (slicerPanel.get());
    }

    page.gateKnob.addListener (slicerPanel.get());
    page.levelCache = &slicerPanel->sampleDisplay.getThumbnail();
    startNoteChanged (&loop, loop.startNote);
}

void MainUI::unwireSliceKeyboards()
{
    auto& page = *sequencerPanel->sliceEditPage;
    slicerPanel->sampleDisplay.getThumbnail().setSource (nullptr);
    page.levelCache = nullptr;
    page.gateKnob.removeListener (slicerPanel.get());

    for (auto* strip : { &page.keyboardStrip, sequencerPanel->slicePatternEditor->keyboard.get() })
    {
        if (strip == nullptr)
            continue;

        strip->keyboard.removeKeyListener (slicerPanel.get());
        processor->getLoop().removeListener (strip);
        strip->sample = nullptr;
    }
}

void MainUI::setLinkSeqDrumsWithSliceStart (bool link)
{
    for (auto* strip : { &sequencerPanel->sliceEditPage->keyboardStrip, sequencerPanel->slicePatternEditor->keyboard.get() })
        if (strip != nullptr)
            strip->setLinkSeqDrumsWithSliceStart (link);

    keepSliceRollKeysOnItsRows();
}

void MainUI::textEditorReturnKeyPressed (juce::TextEditor& field)
{
    auto& loop = processor->getLoop();
    // The whole number before any point: "98.7" is 98.
    const auto typed = (double) field.getText().trimStart().getIntValue();

    // A tempo outside a musical range keeps the loop's tempo: 0 would leave the stretcher
    // nothing to divide by, and a slip of the finger (987 for 98.7) would play the loop
    // at a fraction of its speed with Sync BPM.
    if (typed < SlicerDisplay::lowestTypedLoopTempo || typed > SlicerDisplay::highestTypedLoopTempo)
    {
        field.setText (SlicerDisplay::tempoText (loop.loopBpm.load()), juce::dontSendNotification);
        return;
    }

    loop.loopBpm = typed;
    field.setText (SlicerDisplay::tempoText (typed), juce::dontSendNotification);
    state.getParameter (FOLLOWBPM).updateAudioSection();
    loop.updateSlicePoints (false);
}

void MainUI::projectTempoEntered()
{
    auto& field = slicerPanel->projectTempoField;

    // A text without a positive tempo keeps the one there is; the field and the session
    // keep the tempo that plays, never the text typed ("98.7" plays 98, "0" nothing new).
    const auto tempo = CorvaneSlicerAudioProcessor::parseAppTempo (field.getText(), processor->appBpm.load());
    const auto played = SlicerDisplay::tempoText (tempo);
    field.setText (played, juce::dontSendNotification);
    processor->appBpm = tempo;

    // Through the holder's setter, which wakes its poll: the loop's stretch, the slice
    // voices and the panel hear of a tempo only through that poll, and a value written
    // past it would also hide the change from the "AppBPM" listener, which finds it equal.
    state.tempo.setBPMAndTimeSignature (tempo, 4, 4);
    state.setStringParameter ("AppBPM", played);
}

//==============================================================================
std::unique_ptr<juce::Label> MainUI::makeCaption (const char* text, float height, const char* name)
{
    auto label = std::make_unique<juce::Label> (name, juce::translate (text));
    setLayoutName (*label, name);
    label->setFont (corvane::fonts::make (height));
    label->setJustificationType (juce::Justification::centred);
    label->setEditable (false);
    addAndMakeVisible (*label);
    return label;
}

void MainUI::createOwnControls()
{
    const auto filmstrip = corvane::artwork::getImage (corvane::artwork::knobFilmstrip52);

    auto makeKnob = [&] (const char* name)
    {
        auto knob = std::make_unique<corvane::Knob>();
        setLayoutName (*knob, name);
        knob->filmstrip = filmstrip;
        knob->filmstripFrames = 128;
        knob->filmstripVertical = true;
        knob->paintsWithLookAndFeel = false;
        addAndMakeVisible (*knob);
        return knob;
    };

    masterKnob = makeKnob (name::masterKnob);
    bassKnob = makeKnob (name::bassKnob);
    drumsKnob = makeKnob (name::drumsKnob);
    sampleKnob = makeKnob (name::sampleKnob);

    auto makeButton = [&] (const char* name, const char* text, const char* on, const char* off, const char* over)
    {
        auto button = std::make_unique<corvane::ImageToggleButton>();
        setLayoutName (*button, name);
        button->setButtonText (text);
        button->setImages (corvane::artwork::getImage (on), corvane::artwork::getImage (off), corvane::artwork::getImage (over));
        button->addListener (this);
        addAndMakeVisible (*button);
        return button;
    };

    namespace art = corvane::artwork;
    settingsButton = makeButton (name::settingsButton, "Settings...", art::settingsOn, art::settingsOff, art::settingsOver);
    presetsTab = makeButton (name::presetsTab, "PRESETS", art::presetsTabOn, art::presetsTabOff, art::presetsTabOver);
    samplesTab = makeButton (name::samplesTab, "SAMPLES", art::samplesTabOn, art::samplesTabOff, art::samplesTabOver);
    presetsTab->setRadioGroupId (browserRadioGroup);
    samplesTab->setRadioGroupId (browserRadioGroup);
    presetsTab->setToggleState (true, juce::dontSendNotification);

    sampleCaption = makeCaption ("Sample", 26.0f, name::sampleCaption);
    drumsCaption = makeCaption ("Drums", 26.0f, name::drumsCaption);
    bassCaption = makeCaption ("Bass", 26.0f, name::bassCaption);
    masterCaption = makeCaption ("Master", 26.0f, name::masterCaption);
    libraryCaption = makeCaption ("LIBRARY", 24.0f, name::libraryCaption);
    authorCaption = makeCaption ("AUTHOR:", 24.0f, name::authorCaption);
}

void MainUI::bindGainKnobs()
{
    state.getParameter (MASTERGAIN).bind (masterKnob.get());
    state.getParameter (OUTPUTGAIN).bindLinked (sampleKnob.get());
    state.getParameter (SAMPLERLEVEL).bindLinked (bassKnob.get());
    state.getParameter (DRUMGAIN).bind (drumsKnob.get());
}

namespace
{
const juce::Identifier layoutNameProperty ("layoutName");
}

void MainUI::setLayoutName (juce::Component& child, const char* layoutName)
{
    child.getProperties().set (layoutNameProperty, juce::String (layoutName));
}

juce::Component* MainUI::findChild (const juce::String& layoutName) const
{
    for (auto* child : getChildren())
        if (child->getProperties()[layoutNameProperty].toString() == layoutName)
            return child;

    return nullptr;
}

//==============================================================================
void MainUI::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    scaledBackground.paint (g);

    if (logo.isValid())
        g.drawImageWithin (logo, 29, 30, 128, 35, juce::RectanglePlacement::centred);
}

void MainUI::resized()
{
    for (auto& row : getLayout())
        if (auto* child = findChild (row.name))
            child->setBounds (row.bounds);

    zipSuccess.setBounds (getLocalBounds());
}

//==============================================================================
void MainUI::setSequencerPlaying (bool playing, int type)
{
    if (type < 0 || type > 12)
        return;

    sequencerPlaying[(size_t) (type / 4)] = playing;

    if (sequencerPanel == nullptr)
        return;

    // A drum page built later takes its mark from sequencerPlaying.
    if (type < 12)
    {
        if (auto* editor = getPatternEditors()[(size_t) (type / 4)])
            editor->isPlaying = playing;
    }
    else
        sequencerPanel->playlistPage->isPlaying = playing;
}

void MainUI::beforePresetLoaded()
{
    presetWasLoaded = false;
}

void MainUI::presetLoaded()
{
    // A host may restore its project on a thread of its own.
    presetUpdater.showOnMessageThread();
}

void MainUI::showLoadedPreset()
{
    showRestoredEngineState();

    if (sequencerPanel != nullptr)
    {
        auto& panel = *sequencerPanel;

        for (auto* editor : getPatternEditors())
            if (editor != nullptr)
                editor->updatePianoRollWithNotes();

        // The bass roll opens where the preset's bass line is (the slice roll follows the
        // loop's first slice key instead).
        panel.bassPage->bassEditor.showSelectedPatternsNotes();

        panel.playlistPage->parametersChanged (&processor->playlist);

        // The preset may have put the racks' effects in another order.
        layoutEffectTabs();

        auto& keyScale = slicerPanel->keyScaleCombo;
        keyScale.removeListener (slicerPanel.get());
        keyScale.clear (juce::dontSendNotification);
        keyScale.addItemList (processor->keys, 1);
        keyScale.setText (state.getStringParameter (SAMPLEKEYSCALE), juce::dontSendNotification);
        keyScale.addListener (slicerPanel.get());

        if (loopLoaded)
            showKeyAndScale();

        if (auto* drums = panel.findDrumPage())
            drums->updateTrackMute();
        panel.playlistPage->setExportFileName (state.presetName + " Playlist.mid");
    }

    presetWasLoaded = true;
}

void MainUI::afterHostHasLoadedState()
{
    restoredStateUpdater.showOnMessageThread();
}

void MainUI::stateWasInitialised()
{
    showRestoredEngineState();
}

void MainUI::showRestoredEngineState()
{
    if (slicerPanel != nullptr)
    {
        auto& panel = *slicerPanel;
        panel.sliceModeCombo.setSelectedId (processor->getAutoSlice().getModeIndex() + 1, juce::dontSendNotification);
        panel.thresholdKnob.setVisible (panel.sliceModeCombo.getSelectedItemIndex() >= 7);
    }

    if (sequencerPanel != nullptr)
    {
        auto& panel = *sequencerPanel;
        panel.sliceEditPage->latchButton.setToggleState (processor->latchEnabled.load(), juce::dontSendNotification);
        (processor->playMode.load() != 0 ? panel.songButton : panel.patternButton).setToggleState (true, juce::dontSendNotification);
    }
}

void MainUI::layoutEffectTabs()
{
    auto& racks = *sequencerPanel->sliceEditPage->effectRacks;

    // A page not built yet lays its tabs out from the order when it is.
    for (int rack = 0; rack < CorvaneSlicerAudioProcessor::numRacks; ++rack)
        if (auto* page = racks.findRackPage (rack))
            page->getTabBar().layoutTabs();
}

void MainUI::refreshEffectMeters()
{
    auto& page = *sequencerPanel->sliceEditPage;

    if (! isShownWithin (page, *this))
        return;

    // The compressors write their metering gains once a block; each is one atomic read.
    auto& racks = *page.effectRacks;

    for (int rack = 0; rack < CorvaneSlicerAudioProcessor::numRacks; ++rack)
        if (auto* rackPage = racks.findRackPage (rack); rackPage != nullptr && isShownWithin (*rackPage, *this))
            rackPage->compressor.meter.setValue (-6.0 - processor->getRack (rack).compressor.getMeteringGain(), juce::dontSendNotification);

    for (int rack = 0; rack < CorvaneSlicerAudioProcessor::numRacks; ++rack)
    {
        if (auto* rackPage = racks.findRackPage (rack); rackPage != nullptr && isShownWithin (*rackPage, *this))
        {
            auto& bands = processor->getRack (rack).multiband.compressors;

            for (size_t band = 0; band < bands.size(); ++band)
                rackPage->multiband.meters[band].setValue (-6.0 - bands[band].getMeteringGain(), juce::dontSendNotification);
        }
    }
}

void MainUI::buttonClicked (juce::Button* button)
{
    if (button == settingsButton.get())
    {
        if (settingsButton->getToggleState())
        {
            auto& page = getSettingsPage();
            page.openerButton = settingsButton.get();
            page.setOpenGLVersion (openGLMajorVersion, openGLMinorVersion);
            page.setPluginState (&state, this);
            page.setVisible (true);
        }
        else if (settingsPage != nullptr)
        {
            settingsPage->openerButton = settingsButton.get();
            settingsPage->setVisible (false);
        }

        return;
    }

    if (button == presetsTab.get() || button == samplesTab.get())
    {
        const bool showPresets = button == presetsTab.get();

        if (auto* presets = findChild (name::presetBrowser))
            presets->setVisible (showPresets);

        if (auto* samples = findChild (name::sampleBrowser))
            samples->setVisible (! showPresets);
    }
}

//==============================================================================
void MainUI::wireSequencerPanel()
{
    auto& page = *sequencerPanel->sliceEditPage;
    page.keyCombo.addItemList (processor->keys, 1);
    page.scaleCombo.addItemList (processor->scales, 1);

    const std::pair<const juce::String*, juce::Slider*> knobs[] = {
        { &GATE, &page.gateKnob }, { &ATTACK, &page.attackKnob }, { &RELEASE, &page.releaseKnob },
        { &OUTPUTGAIN, &page.gainKnob }, { &PLAYBACKSPEED, &page.stretchSwitch }, { &PLAYBACKPITCH, &page.pitchKnob },
        { &FORMANTPITCH, &page.formantKnob }, { &SLICEDETUNE, &page.sliceDetuneKnob }, { &EFFECTRACK, &page.fxRoutingSwitch },
        { &SLICEPITCH, &page.slicePitchKnob }, { &SLICEATTACK, &page.fadeInKnob }, { &SLICEDECAY, &page.fadeOutKnob } };

    for (auto& [id, knob] : knobs)
        state.bind (*id, knob);

    state.bind (LOOP, &page.loopButton);
    state.bind (REVERSE, &page.reverseButton);
    state.bind (PRESERVEFORMANT, &page.formantsButton);
    state.bind (KEY, &page.keyCombo);
    state.bind (SCALE, &page.scaleCombo);
    showKeyAndScale();

    auto& panel = *sequencerPanel;
    state.bind (DRUMSEFFECTRACK, panel.drumRouting.get());
    state.bind (SAMPLEREFFECTRACK, panel.bassRouting.get());

    // The binding fills the selectors with the parameters' own items ("--", "1" to "3"),
    // which hosts show too. Beside a sequencer's tab a bare "2" reads like a pattern
    // number: the selectors name the rack as the slice edit page's routing switch does.
    for (auto* routing : { panel.drumRouting.get(), panel.bassRouting.get() })
    {
        const auto selected = routing->getSelectedId();

        for (int i = 0; i < routing->getNumItems(); ++i)
            routing->changeItemText (routing->getItemId (i), "FX " + (i == 0 ? juce::String ("M") : routing->getItemText (i)));

        routing->setSelectedId (selected, juce::dontSendNotification);
    }
    state.bind (PLAYLISTNUMBEROFBEATS, &panel.playlistPage->barsField);
    panel.playlistPage->setPlaylistPattern (&processor->playlist);
    panel.playlistPage->playPosition = &processor->playlistPlayPosition;

    // A press, drag and release on the playlist's bar ruler pauses the song and seeks it.
    auto& playlistGrid = *panel.playlistPage->grid;
    playlistGrid.gridListeners.add (&processor->playlist);
    panel.playlistPage->sendSeeksTo (processor, processor->playlist.gridBeats);

    // The drum page is built when first shown, from the engine as it is then.
    panel.onDrumPageBuilt = [this] (DrumSequencer& drums) { wireDrumPage (drums); };

    setSamplesForDrumSequencer();
    attachPatterns();
}

std::array<PianoRollComponent*, 3> MainUI::getPatternEditors() const
{
    auto* drums = sequencerPanel->findDrumPage();
    return { sequencerPanel->slicePatternEditor.get(), drums != nullptr ? &drums->drumEditor : nullptr,
             &sequencerPanel->bassPage->bassEditor };
}

void MainUI::wireDrumPage (DrumSequencer& drums)
{
    for (int i = 0; i < CorvaneSlicerAudioProcessor::numDrumLanes; ++i)
    {
        auto& lane = *drums.lanes[(size_t) i];
        lane.sampleButton.setSample (&processor->getDrumSample (i));
        lane.sampleButton.sliceSource = &processor->getLoop();

        const auto n = juce::String (i + 1);
        state.bind ("d" + n + "level", &lane.gainKnob);
        state.bind ("d" + n + "panVal", &lane.panKnob);
        state.bind ("d" + n + "pitch", &lane.pitchKnob);
        state.bind ("d" + n + "VerbVal", &lane.reverbKnob);
        state.bind ("d" + n + "Side", &lane.sideChainButton);
    }

    drums.drumEditor.processor = processor;
    drums.velocityButton.setToggleState (true, juce::sendNotification);
    drums.selectTrack (0);
    drums.updateTrackMute();

    state.bind (DRUMVERBPREDELAY, &drums.preDelayKnob);
    state.bind (DRUMVERBSIZE, &drums.sizeKnob);
    state.bind (DRUMVERBDAMPING, &drums.dampingKnob);
    state.bind (DRUMVERBWIDTH, &drums.widthKnob);
    drums.playbackBox.addItemList (processor->drumPlayback, 1);
    state.bind (DRUMPLAYBACK, &drums.playbackBox);
    state.bind (DRUMSWING, &drums.swingKnob);

    auto& editor = drums.drumEditor;
    attachPatternsTo (editor, processor->drumPatterns, processor->drumPlayPositions);
    state.bind (DRUMSEQNUMBEROFBEATS, &editor.beatsControl);
    editor.sliderValueChanged (&editor.beatsControl);
    editor.isPlaying = sequencerPlaying[(size_t) drumSequencer];
}

void MainUI::setSamplesForDrumSequencer()
{
    auto& bass = sequencerPanel->bassPage->bassStrip;
    bass.sampleButton.setSample (&processor->getBassSample());
    state.bind (SAMPLERLEVEL, &bass.gainKnob);
    state.bind (SAMPLERPAN, &bass.panKnob);
    state.bind (SAMPLERSEMITONE, &bass.pitchKnob);
    state.bind (SAMPLERFINE, &bass.fineKnob);
}

void MainUI::attachPatterns()
{
    auto& panel = *sequencerPanel;
    attachPatternsTo (*panel.slicePatternEditor, processor->slicePatterns, processor->slicePlayPositions);
    attachPatternsTo (panel.bassPage->bassEditor, processor->bassPatterns, processor->bassPlayPositions);

    state.bind (SLICESEQNUMBEROFBEATS, &panel.slicePatternEditor->beatsControl);
    state.bind (SAMPLERSEQNUMBEROFBEATS, &panel.bassPage->bassEditor.beatsControl);
    // The grids take their lengths from the bound beats controls.
    for (auto* editor : { panel.slicePatternEditor.get(), &panel.bassPage->bassEditor })
        editor->sliderValueChanged (&editor->beatsControl);

    state.bind (SAMPLERSIDEON, &panel.bassPage->sideChainButton);
    state.bind (SAMPLERSIDETHRESHOLD, &panel.bassPage->thresholdKnob);
    state.bind (SAMPLERSIDERELEASE, &panel.bassPage->releaseKnob);
}

void MainUI::refreshSequencerPanel()
{
    if (sequencerPanel == nullptr)
        return;

    auto& panel = *sequencerPanel;

    for (auto* editor : getPatternEditors())
    {
        if (editor == nullptr)
            continue;

        if (editor->isPlaying && isShownWithin (*editor, *this) && editor->playPositions != nullptr)
            editor->grid.setIndicatorPosition ((float) (*editor->playPositions)[(size_t) juce::jlimit (0, 3, editor->selectedPattern)].load());
        else if (editor->wasPlaying && ! editor->isPlaying)
            editor->grid.setIndicatorPosition (-1.0f);

        editor->wasPlaying = editor->isPlaying;
    }

    auto& playlist = *panel.playlistPage;

    // The engine gives the song's position as a share of the playlist player's span.
    if (playlist.isPlaying && playlist.playPosition != nullptr)
        playlist.showPlayPosition (playlist.playPosition->load() * processor->playlist.gridBeats,
                                   isShownWithin (playlist, *this));

    if (isShownWithin (*panel.bassPage, *this))
        panel.bassPage->sideChainMeter.setValue (-6.0 - (double) processor->sideChainReduction.load(), juce::dontSendNotification);

    panel.mirrorTransport (processor->isTransportRunning());
}

void MainUI::togglePlaybackButtons()
{
    if (sequencerPanel == nullptr)
        return;

    const bool playing = sequencerPanel->playButton.getToggleState();
    sequencerPanel->playButton.setToggleState (! playing, juce::sendNotification);
    sequencerPanel->stopButton.setToggleState (playing, juce::sendNotification);
}
