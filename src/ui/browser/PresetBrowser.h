#pragma once

#include "corvane_lib/gui/RefusedDrops.h"
#include "corvane_lib/FileCopyJob.h"
#include "corvane_lib/PluginState.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "ui/browser/AskUser.h"
#include "ui/browser/BankCreateComponent.h"
#include "ui/browser/BrowserSection.h"
#include "ui/browser/SavePresetComponent.h"

class CorvaneSlicerAudioProcessor;

/** What is dragged over the preset browser: the first item's name over a dark veil. */
class FileOverComponent  : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
    juce::String name;
};

/** The left-hand panel of the main view: the bank list above, the preset list below, the
    buttons that step through banks and presets, reset the instrument ("Init"), open the
    save dialog and the bank-creation panel; folders and zip archives dropped on it are
    installed as banks.

    A bank is a folder directly in the presets root ("Preset Banks"), a preset a folder
    directly in its bank holding P.quarn, P.quarnLoop and optionally the beat starter
    P.quarnBeat. The browser never reads a preset itself: the state loads and saves them,
    the processor resets everything, the archive job installs archives.

    Message thread only. */
class PresetBrowser  : public juce::Component,
                       public juce::ScrollBar::Listener,
                       public juce::Button::Listener,
                       public juce::FileDragAndDropTarget,
                       public corvane::ExplainsRefusedDrops,
                       public corvane::PluginState::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void bankSelected (juce::File& bankFolder) = 0;
        virtual void presetSelected (juce::File& presetFolder) = 0;
        virtual void savePresetButtonPressed (juce::String bank, juce::String preset, juce::String extension) = 0;
        virtual void scrollbarMoved (double, double) {}
        virtual void favouriteChanged (juce::File&) {}
    };

    PresetBrowser (juce::File presetsRoot, juce::String bank, juce::String preset);
    /** The form with a favourites folder and icon, which this browser does not show. */
    PresetBrowser (juce::File presetsRoot, juce::File favouritesFolder, juce::Image& favouriteIcon,
                   juce::String bank, juce::String preset);
    ~PresetBrowser() override;

    void setCurrentPreset (juce::String name, bool load);
    void setCurrentBank (juce::String name, bool notify);
    /** Lists the bank's presets and selects its row, leaving the state's bank as it is. */
    void showBank (const juce::String& name, bool notify);
    void updateBanksArray (juce::File root, bool update);
    void updatePresetsArray (juce::File folder, bool update);
    void refresh();
    void nextBank();
    void previousBank();
    void browserItemChanged (juce::Component* source, juce::String name, int row);
    void browserItemChangedFromKeypress (juce::Component* source, juce::String name, int row);
    void highlightRightButtonForCurrentRow();
    /** The current bank's folder, and the folder of the preset of this name in it. Names
        from the disk are joined literally: "~Old Kit" is a bank, not a home folder. */
    juce::File getBankFolder() const;
    juce::File getPresetFolder (const juce::String& name) const;
    /** Tells every listener presetSelected. */
    void notifyPresetSelected (juce::File presetFolder);
    /** "Init" is lit while the instrument holds "Init" (at start-up or after the reset)
        and dark while it holds a preset of a bank; the state tells when that changes. */
    void showWhatIsLoaded();

    void addListener (Listener*);
    void removeListener (Listener*);

    /** The processor behind the state (null without a state). */
    CorvaneSlicerAudioProcessor* getProcessor() const;

    //==============================================================================
    void paint (juce::Graphics&) override {}
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    bool isInterestedInFileDrag (const juce::StringArray&) override;
    juce::String explainRefusedDrop (const juce::StringArray&) const override;
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragMove (const juce::StringArray&, int, int) override {}
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray&, int, int) override;
    void presetLoaded() override;
    void stateWasInitialised() override;

    //==============================================================================
    juce::File presetsRoot;
    corvane::PluginState* state = nullptr;

    juce::StringArray bankNames, presetNames;
    juce::Array<int> beatStarterRows;
    juce::String currentBank, currentPreset;
    const juce::String saveExtension { ".quarn" };

    /** How the browser and its dialogs ask and tell the user; tests answer instead. */
    AskUser askUser = askWithAlertWindow();
    TellUser tellUser = tellWithAlertWindow();

    /** The shop's page, opened by "Shop...". */
    juce::URL shopPage { "https://www.corvaneaudio.com/shop" };

    BankSection bankList { *this, bankNames };
    BrowserSection presetList { *this, presetNames, beatStarterRows };

    corvane::ImageToggleButton createBankButton, previousBankButton, nextBankButton, saveButton,
                               initButton, previousPresetButton, nextPresetButton, shopButton;
    juce::Label presetsLabel, authorLabel;
    SavePresetComponent saveDialog;
    BankCreateComponent bankCreator;
    FileOverComponent dragOverlay;

    /** Copies dropped bank folders on its worker. */
    corvane::FileCopyJob copyJob;

private:
    void showAuthor();
    void copyDroppedFolders (const juce::StringArray& files);
    void showCopyProgress (double fraction);

    juce::Array<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
