#include "ui/app/CorvaneSlicerAudioProcessorEditor.h"
#include <cmath>

CorvaneSlicerAudioProcessorEditor::CorvaneSlicerAudioProcessorEditor (CorvaneSlicerAudioProcessor& p)
    : corvane::ZellAudioProcessorEditor (p), processor (&p)
{
    setOpaque (true);

    if (processor->guiRenderingEnabled)
        openGLRender.attach (*this);

    processor->getOfflineStretch().addListener (this);

    auto view = std::make_unique<MainUI> (processor->state);
    mainUI = view.get();
    mainUI->editor = this;
    setLookAndFeel (processor->state.getLookAndFeel());
    mainUI->setComponentID ("mainUI");
    setContentComponent (std::move (view));

    setCanvasFromContent();

    processor->setPlaylistExportListener (this);
    // A bounce clicked while a stretch holds the button back shows the veil at once; it
    // starts when the hold ends.
    mainUI->sequencerPanel->playlistPage->onBounceKept = [this] { showExportOverlay(); };
    processor->setDrumExportListener (this);
    processor->setBassExportListener (this);
    processor->zipThread.setListener (this);
    mainUI->slicerPanel->sampleDisplay.addListener (this);
    forEachPattern ([this] (SequenceData& pattern) { pattern.addPlayListener (this); });

    setWantsKeyboardFocus (true);
    addKeyListener (this);

    // One tick for every poll while the editor is open: the engine's, the waveform's and
    // the editor's own (see timerCallback).
    processor->setPollsDrivenByEditor (true);
    EmbrolKeyboard::setDrivenByEditor (true);
    mainUI->slicerPanel->sampleDisplay.stopTimer();
    startTimer (timerIntervalMs);
}

CorvaneSlicerAudioProcessorEditor::~CorvaneSlicerAudioProcessorEditor()
{
    stopTimer();
    processor->setPollsDrivenByEditor (false);
    EmbrolKeyboard::setDrivenByEditor (false);
    removeKeyListener (this);
    processor->getOfflineStretch().removeListener (this);
    mainUI->slicerPanel->sampleDisplay.removeListener (this);
    forEachPattern ([this] (SequenceData& pattern) { pattern.removePlayListener (this); });
    processor->setPlaylistExportListener (nullptr);
    processor->setDrumExportListener (nullptr);
    processor->setBassExportListener (nullptr);
    processor->zipThread.setListener (nullptr);

    if (exportOverlay != nullptr)
        mainUI->removeChildComponent (exportOverlay.get());
    exportOverlay.reset();
    openGLRender.detach();
    setLookAndFeel (nullptr);
}

template <typename Fn>
void CorvaneSlicerAudioProcessorEditor::forEachPattern (Fn&& fn)
{
    for (auto& pattern : processor->slicePatterns)  fn (pattern);
    for (auto& pattern : processor->drumPatterns)   fn (pattern);
    for (auto& pattern : processor->bassPatterns)   fn (pattern);
    fn (processor->playlist);
}

//==============================================================================
void CorvaneSlicerAudioProcessorEditor::enableGUIRenderer (bool on)
{
    if (on)
        openGLRender.attach (*this);
    else
        openGLRender.detach();

    repaint();
}

void CorvaneSlicerAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (processor->guiRenderingEnabled)
        openGLRender.checkVersion (mainUI->openGLMajorVersion, mainUI->openGLMinorVersion);

    // The opaque main view covers the window but for a rounding edge: on a window 1:1 with
    // its pixels, only that edge needs the fill (the pixels it covers in full hide it).
    if (auto* content = getContentComponent(); content != nullptr && content->isOpaque()
                                                && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        const auto covered = content->getBounds().toFloat().transformedBy (content->getTransform());
        const auto left = (int) std::ceil (covered.getX()), top = (int) std::ceil (covered.getY());
        g.excludeClipRegion ({ left, top, (int) std::floor (covered.getRight()) - left, (int) std::floor (covered.getBottom()) - top });
    }

    g.fillAll (getLookAndFeel().isColourSpecified (juce::ResizableWindow::backgroundColourId)
                   ? getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId)
                   : juce::Colours::black);
}

void CorvaneSlicerAudioProcessorEditor::resized()
{
    corvane::ZellAudioProcessorEditor::resized();
}

//==============================================================================
void CorvaneSlicerAudioProcessorEditor::timerCallback()
{
    processor->pollForEditor();
    EmbrolKeyboard::refreshAllKeyStates();
    mainUI->slicerPanel->sampleDisplay.timerCallback();
    mainUI->refreshFromTimer();

    // A stretch overtaken by a loop cleared or refused never completes: the bounce's hold
    // then ends as after a completed one, once the stretcher has nothing left to render.
    auto& playlist = *mainUI->sequencerPanel->playlistPage;
    auto& stretcher = processor->getOfflineStretch();

    if (! playlist.bounceButton.isEnabled() && ! playlist.isBounceHoldCounting()
         && ! stretcher.isRendering() && ! stretcher.isStartRequestPolled())
        playlist.enableBounceButtonAfter (bounceHoldAfterStretchMs);

    // A refused preset or saved state (a host may restore one before any editor exists)
    // is told once, in the words its refusal recorded.
    if (const auto problem = processor->state.takeUntoldLoadProblem(); problem.isNotEmpty() && tellUser != nullptr)
        tellUser (TRANS ("Not loaded"), problem);
}

//==============================================================================
void CorvaneSlicerAudioProcessorEditor::togglePlayback()
{
    // Through the sequencer panel's buttons, so that they show what plays.
    mainUI->togglePlaybackButtons();
}

bool CorvaneSlicerAudioProcessorEditor::keyStateChanged (bool)
{
    if (spaceHeld && ! isSpaceKeyDown())
        spaceHeld = false;

    return false;
}

bool CorvaneSlicerAudioProcessorEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key.getKeyCode() != juce::KeyPress::spaceKey
        || key.getModifiers().isAnyModifierKeyDown())
        return false;

    // The key-state and key-press reports of one press, and the repeats of a held key,
    // toggle playback once.
    if (! spaceHeld)
    {
        spaceHeld = true;
        togglePlayback();
    }

    return true;
}

//==============================================================================
void CorvaneSlicerAudioProcessorEditor::playStateChanged (bool playing, int index)
{
    mainUI->setSequencerPlaying (playing, index);
}

void CorvaneSlicerAudioProcessorEditor::playButtonPressed (int slice)
{
    processor->previewSlice (slice);
}

//==============================================================================
void CorvaneSlicerAudioProcessorEditor::stretchStarted (corvane::Sample*, OfflineZTXStretch*)
{
    mainUI->sequencerPanel->playlistPage->bounceButton.setEnabled (false);
}

void CorvaneSlicerAudioProcessorEditor::stretchCompletedUIThread (corvane::Sample*, OfflineZTXStretch*)
{
    mainUI->sequencerPanel->playlistPage->enableBounceButtonAfter (bounceHoldAfterStretchMs);
}

void CorvaneSlicerAudioProcessorEditor::stretchAbandoned (corvane::Sample*, OfflineZTXStretch*)
{
    mainUI->sequencerPanel->playlistPage->enableBounceButtonNow();
}

//==============================================================================
void CorvaneSlicerAudioProcessorEditor::showExportOverlay()
{
    if (exportOverlay != nullptr)
        mainUI->removeChildComponent (exportOverlay.get());

    exportOverlay = std::make_unique<BounceProgressComponent>();
    mainUI->addAndMakeVisible (*exportOverlay);
    exportOverlay->setBounds (0, 0, MainUI::canvasWidth, MainUI::canvasHeight);
}

void CorvaneSlicerAudioProcessorEditor::removeExportOverlay (bool succeeded, const juce::File& exported)
{
    hideExportOverlay();

    // A failed export would otherwise just end, with nothing to show for it.
    if (! succeeded)
    {
        const auto folder = exported != juce::File() ? exported.getParentDirectory() : processor->getExportDestination();
        tellUser ("Export failed", "The exported files could not be written to \"" + folder.getFullPathName()
                                       + "\". Check that the folder can be written to and that the disk has room.");
        return;
    }

    if (! exported.existsAsFile())
        return;

    // On a machine without a desktop nothing opens: the files would be somewhere unsaid.
    const auto folder = exported.getParentDirectory();
    exportReveal.reveal (folder, [this, folder]
    {
        informUser ("Exported", "No file browser could be opened. The exported files are in \""
                                  + folder.getFullPathName() + "\".");
    });
}

void CorvaneSlicerAudioProcessorEditor::hideExportOverlay()
{
    // An export renders the song from its start: the playlist's play marker followed the
    // render and would otherwise stay wherever it ended.
    if (auto* panel = mainUI->sequencerPanel.get())
    {
        auto& playlist = *panel->playlistPage;
        playlist.grid->setIndicatorPosition (0.0f);
        playlist.bounceButton.setState (juce::Button::buttonNormal);
        playlist.bounceButton.repaint();
    }

    if (exportOverlay != nullptr)
    {
        mainUI->removeChildComponent (exportOverlay.get());
        exportOverlay.reset();
    }
}

void CorvaneSlicerAudioProcessorEditor::bounceStarted (juce::String)                  { showExportOverlay(); }
void CorvaneSlicerAudioProcessorEditor::bounceProgress (double)                       {}
void CorvaneSlicerAudioProcessorEditor::bounceFinished (bool ok, juce::File file)        { removeExportOverlay (ok, file); }
void CorvaneSlicerAudioProcessorEditor::bounceNotRun (juce::String reason)                { hideExportOverlay(); tellUser ("Not bounced", reason); }
void CorvaneSlicerAudioProcessorEditor::bounceStartedDrums (juce::String)             { showExportOverlay(); }
void CorvaneSlicerAudioProcessorEditor::bounceProgressDrums (double)                  {}
void CorvaneSlicerAudioProcessorEditor::bounceFinishedDrums (bool ok, juce::File file)   { removeExportOverlay (ok, file); }
void CorvaneSlicerAudioProcessorEditor::bounceStartedBass (juce::String)              { showExportOverlay(); }
void CorvaneSlicerAudioProcessorEditor::bounceProgressBass (double)                   {}
void CorvaneSlicerAudioProcessorEditor::bounceFinishedBass (bool ok, juce::File file)    { removeExportOverlay (ok, file); }

juce::AudioProcessorEditor* createCorvaneEditor (CorvaneSlicerAudioProcessor& processor)
{
    return new CorvaneSlicerAudioProcessorEditor (processor);
}

//==============================================================================
void CorvaneSlicerAudioProcessorEditor::zipSuccess (juce::File archive)
{
    mainUI->zipSuccess.showExported (archive.getFileNameWithoutExtension());
    auto& banks = mainUI->presetBrowser->bankList;
    banks.exportingRow = -1;
    banks.exportProgress = 1.0f;
    banks.repaint();
}

void CorvaneSlicerAudioProcessorEditor::unzipSuccess (juce::File bankFolder)
{
    mainUI->refreshLibrary (bankFolder.getFileName());
}

void CorvaneSlicerAudioProcessorEditor::zipFailed (juce::File, bool install, juce::String reason)
{
    auto& browser = *mainUI->presetBrowser;
    browser.bankList.exportingRow = -1;
    browser.bankList.exportProgress = 1.0f;
    browser.bankList.repaint();

    if (browser.tellUser)
        browser.tellUser (install ? "Bank not installed" : "Bank not exported", reason);
}
