#pragma once

#include "corvane_lib/FileCopyJob.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/Knob.h"
#include "corvane_lib/gui/ZellListBox.h"
#include "ui/browser/AskUser.h"
#include "corvane_lib/gui/RefusedDrops.h"
#include "ui/browser/SampleFileTreeComponent.h"

class CorvaneSlicerAudioProcessor;
class SampleBrowser;

/** A list of names in the sample browser: the bank list. A click or an arrow key picks a
    bank; folders dropped on it become banks. */
class SampleBrowserSection  : public corvane::ZellListBox,
                              public juce::ListBoxModel,
                              public juce::FileDragAndDropTarget,
                              public corvane::ExplainsRefusedDrops
{
public:
    SampleBrowserSection (juce::StringArray& items, SampleBrowser* browser, bool rowsDraggable);

    bool keyPressed (const juce::KeyPress&) override;
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    bool isInterestedInFileDrag (const juce::StringArray&) override;
    juce::String explainRefusedDrop (const juce::StringArray&) const override;
    void filesDropped (const juce::StringArray&, int x, int y) override;

    /** Selects the row showing exactly this name (none when it is not listed), scrolls to
        it and repaints it. */
    void showSelected (const juce::String& name);

private:
    juce::StringArray& items;
    SampleBrowser* browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleBrowserSection)
};

/** The library panel for single sounds: the banks of the library's "Samples" folder, the
    chosen bank as a file tree whose files preview through the processor on a click, the
    preview level knob and a button that closes the tree's folders. Folders dropped on the
    bank list become banks; files and folders dropped on the tree are copied into it. Both
    copy on a worker thread, ask before replacing a file and tell what could not be copied.

    Message thread; the folder scans and file icons run on the "SampleContent Thread".
    Folders are listed through corvane::FolderListing: names that are not valid UTF-8 are
    left out (and logged), as the framework's own listing would corrupt memory on them.
*/
class SampleBrowser  : public juce::Component,
                       public juce::Button::Listener
{
public:
    SampleBrowser (juce::File samplesRoot, CorvaneSlicerAudioProcessor* processor);
    ~SampleBrowser() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** Rebuilds the bank names from the sub-folders of root, sorted ignoring case; with
        update the list shows them and selects the current bank. */
    void updateBanksArray (juce::File root, bool update);

    /** Shows the bank's folder in the tree and selects its row. */
    void setCurrentBank (juce::String bank);

    void browserItemChanged (SampleBrowserSection*, juce::String name, int row);
    void browserItemChangedFromKeypress (SampleBrowserSection*, juce::String name, int row);

    /** Copies dropped files and folders into target in the background; then finished runs
        (message thread) and any file that could not be copied is reported. */
    void copyIntoLibrary (const juce::StringArray& paths, const juce::File& target, std::function<void()> finished);

    void previewFile (const juce::File&);

    juce::String getCurrentBank() const                     { return currentBank; }
    juce::File getCurrentBankFolder() const                 { return corvane::FolderListing::childFile (samplesRoot, currentBank); }
    const juce::StringArray& getBankNames() const noexcept  { return bankNames; }

    SampleBrowserSection& getBankList() noexcept            { return *bankList; }
    SampleFileTreeComponent& getTree() noexcept             { return *fileTree; }
    corvane::FolderContents& getBankContents() noexcept     { return *bankContents; }
    corvane::Knob& getPreviewLevelKnob() noexcept           { return previewLevelKnob; }
    corvane::ImageToggleButton& getCloseFoldersButton() noexcept { return *closeFoldersButton; }
    juce::TimeSliceThread& getScanningThread() noexcept     { return scanningThread; }
    corvane::FileCopyJob& getCopyJob() noexcept             { return copyJob; }

    /** Tells the user which files a drop could not copy; tests replace it. */
    std::function<void (const juce::StringArray& failed)> reportCopyFailures;

    /** Tells the user what a drop left out, or that it was refused; tests replace it. */
    TellUser tellUser = tellWithAlertWindow();

    /** The folder whose sub-folders are the banks; the library locator re-points it. */
    juce::File samplesRoot;

private:
    corvane::Knob previewLevelKnob;
    juce::Image backgroundStrip;
    SampleFileFilter fileFilter;
    CorvaneSlicerAudioProcessor* processor;
    juce::StringArray bankNames;
    juce::String currentBank;
    juce::Label title { {}, "SAMPLES" };
    juce::TimeSliceThread scanningThread { "SampleContent Thread" };
    std::unique_ptr<juce::DirectoryContentsList> rowStyleList;     // never scans; see the tree
    std::unique_ptr<corvane::FolderContents> bankContents;
    std::unique_ptr<SampleFileTreeComponent> fileTree;
    std::unique_ptr<SampleBrowserSection> bankList;
    std::unique_ptr<corvane::ImageToggleButton> closeFoldersButton;
    corvane::FileCopyJob copyJob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleBrowser)
};
