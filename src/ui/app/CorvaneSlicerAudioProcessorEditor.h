#pragma once

#include "corvane_lib/gui/ZellAudioProcessorEditor.h"
#include "engine/PluginProcessor.h"
#include "ui/app/BounceProgressComponent.h"
#include "ui/app/FolderReveal.h"
#include "ui/app/MainUI.h"
#include "ui/app/OpenGLRender.h"
#include "ui/browser/AskUser.h"
#include <functional>

/** What the entry points install as the processor's editor factory. */
juce::AudioProcessorEditor* createCorvaneEditor (CorvaneSlicerAudioProcessor&);

/** The instrument's editor: shows MainUI on its design canvas through the scale, renders
    through OpenGL when the user asks for it, and is the hub through which the engine's
    jobs and models reach the views. It listens to the play state of the thirteen patterns,
    the bank archive job, the three export jobs, the offline stretcher and the waveform
    view's slice play buttons, and its 55 ms timer moves play marks and meters.

    Threads: everything on the message thread. The jobs report through the processor's listener slots on the
    message thread; the destructor clears those slots, so a job that finishes with no
    editor open reports to nobody.
*/
class CorvaneSlicerAudioProcessorEditor  : public corvane::ZellAudioProcessorEditor,
                                           public juce::Timer,
                                           public SlicerListener,
                                           public SequenceData::PlayListener,
                                           public juce::KeyListener,
                                           public BounceListener,
                                           public BounceListenerDrums,
                                           public BounceListenerBass,
                                           public ZipListener,
                                           public OfflineZTXStretch::Listener
{
public:
    explicit CorvaneSlicerAudioProcessorEditor (CorvaneSlicerAudioProcessor&);
    ~CorvaneSlicerAudioProcessorEditor() override;

    static constexpr int timerIntervalMs = 55;

    MainUI& getMainUI() noexcept                                { return *mainUI; }
    BounceProgressComponent* getExportOverlay() const noexcept  { return exportOverlay.get(); }
    OpenGLRender& getOpenGLRender() noexcept                    { return openGLRender; }

    /** The settings page's switch: attaches or detaches OpenGL and repaints. */
    void enableGUIRenderer (bool);

    /** Starts or stops playback, as the transport's play button does. */
    void togglePlayback();

    /** Whether the space key is held now; tests stand in for the keyboard. */
    std::function<bool()> isSpaceKeyDown = [] { return juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey); };

    /** How a failed export or a refused preset or saved state is told; tests stand in for
        the alert box. */
    TellUser tellUser = tellWithAlertWindow();
    /** How news that is no problem is told (where an export went). */
    TellUser informUser = informWithAlertWindow();

    /** Shows an export's folder after the export; where no file browser opens, the user
        is told where the files are. Tests choose its handler. */
    FolderReveal exportReveal;

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void timerCallback() override;
    void playStateChanged (bool playing, int index) override;
    /** A slice's play button on the waveform view: previews that slice, or stops it. */
    void playButtonPressed (int slice) override;
    /** A stretch holds the playlist's bounce back until 4 s after its copy is ready. */
    void stretchStarted (corvane::Sample*, OfflineZTXStretch*) override;
    void stretchCompletedUIThread (corvane::Sample*, OfflineZTXStretch*) override;
    void stretchCompleted (corvane::Sample*, OfflineZTXStretch*) override {}
    /** An emptied loop has no copy to wait for: the bounce is free again at once. */
    void stretchAbandoned (corvane::Sample*, OfflineZTXStretch*) override;
    static constexpr int bounceHoldAfterStretchMs = 4000;
    bool keyPressed (const juce::KeyPress&, juce::Component* originator) override;
    void bounceStarted (juce::String) override;
    void bounceProgress (double) override;
    void bounceFinished (bool succeeded, juce::File) override;
    void bounceNotRun (juce::String reason) override;
    void bounceStartedDrums (juce::String) override;
    void bounceProgressDrums (double) override;
    void bounceFinishedDrums (bool succeeded, juce::File) override;
    void bounceStartedBass (juce::String) override;
    void bounceProgressBass (double) override;
    void bounceFinishedBass (bool succeeded, juce::File) override;
    /** The archive job's reports: the export notice, the installed bank selected, or why
        a request failed. */
    void zipSuccess (juce::File archive) override;
    void unzipSuccess (juce::File bankFolder) override;
    void zipFailed (juce::File source, bool install, juce::String reason) override;

private:
    void showExportOverlay();
    void removeExportOverlay (bool succeeded, const juce::File& exported);
    void hideExportOverlay();
    template <typename Fn> void forEachPattern (Fn&&);

    OpenGLRender openGLRender;
    std::unique_ptr<BounceProgressComponent> exportOverlay;
    juce::TooltipWindow tooltipWindow { this, 2000 };
    CorvaneSlicerAudioProcessor* processor;
    MainUI* mainUI = nullptr;

    // A held space key repeats its press; playback toggles once until it is let go.
    bool spaceHeld = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneSlicerAudioProcessorEditor)
};
