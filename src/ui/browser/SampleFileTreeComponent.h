#pragma once

#include "corvane_lib/FolderContents.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include "corvane_lib/gui/RefusedDrops.h"

class SampleBrowser;

/** Lists audio files by their extension exactly as written: ".wav", ".flac", ".aiff",
    ".aif", ".aifc", ".ogg", ".mp3" (an extension in capitals is not listed); every folder. */
class SampleFileFilter  : public juce::FileFilter
{
public:
    SampleFileFilter() : juce::FileFilter ("Audio Files") {}

    bool isFileSuitable (const juce::File&) const override;
    bool isDirectorySuitable (const juce::File&) const override     { return true; }

    /** What the tree accepts from outside: a folder, or a file of the listed extensions. */
    static bool isDroppable (const juce::File&);
};

/** The current sample bank as a tree of folders and audio files: a click on a file
    previews it, a click anywhere on a folder row opens or closes it, files and folders
    dropped from outside are copied into the folder under the pointer, and a file dragged
    out of the window is handed over as itself, to be copied but never moved.

    Folders are read on the browser's scanning thread (corvane::FolderContents), sorted
    once, and their rows added in batches of a few milliseconds each, always at the end,
    so that a bank of tens of thousands of files never holds up the window and rows never
    move while they come in.

    Message thread, except the folder scans and the icons, which the browser's scanning
    thread makes.
*/
class SampleFileTreeComponent  : public juce::TreeView,
                                 public juce::DirectoryContentsDisplayComponent,
                                 public juce::DragAndDropContainer,
                                 public corvane::ExplainsRefusedDrops
{
public:
    /** rowStyle is never pointed at a folder: the display base, through which the
        look-and-feel draws file rows, needs one. The tree shows contents. */
    SampleFileTreeComponent (juce::DirectoryContentsList& rowStyle, corvane::FolderContents& contents, SampleBrowser&);
    ~SampleFileTreeComponent() override;

    bool isInterestedInFileDrag (const juce::StringArray&) override;
    juce::String explainRefusedDrop (const juce::StringArray&) const override;
    void fileDragEnter (const juce::StringArray&, int, int) override {}
    void fileDragMove (const juce::StringArray&, int x, int y) override;
    void fileDragExit (const juce::StringArray&) override {}
    void filesDropped (const juce::StringArray&, int x, int y) override;

    int getNumSelectedFiles() const override                { return juce::TreeView::getNumSelectedItems(); }
    juce::File getSelectedFile (int index = 0) const override;
    void deselectAllFiles() override                        { clearSelectedItems(); }
    void scrollToTop() override;
    void setSelectedFile (const juce::File&) override;

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                               juce::StringArray& files, bool& canMoveFiles) override;

    void setItemHeight (int);
    int getItemHeight() const noexcept                      { return itemHeight; }

    /** Closes every folder at the top of the tree; the folders inside keep their state. */
    void closeAllOpenFolders();

    /** The folder a drop at height y goes into. */
    juce::File getDropTarget (int y) const;

    SampleBrowser& getBrowser() noexcept                    { return browser; }

    /** True while a shown folder is still being read or its rows are still being added. */
    bool isStillLoading() const;

private:
    /** Selects the row at height y without previewing it. */
    void selectSilently (int y);

    SampleBrowser& browser;
    int itemHeight = 38;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleFileTreeComponent)
};

/** One row of the sample tree: a folder or an audio file. */
class SampleFileListTreeItem  : public juce::TreeViewItem,
                                public juce::TimeSliceClient,
                                public juce::AsyncUpdater
{
public:
    SampleFileListTreeItem (SampleFileTreeComponent&, const juce::File&, bool isFolder, int indexInParent,
                            juce::TimeSliceThread&, SampleBrowser&);
    ~SampleFileListTreeItem() override;

    bool mightContainSubItems() override                    { return isFolder; }
    juce::String getUniqueName() const override             { return file.getFullPathName(); }
    void itemOpennessChanged (bool isNowOpen) override;
    int getItemHeight() const override                      { return owner.getItemHeight(); }
    void paintItem (juce::Graphics&, int width, int height) override;
    void itemClicked (const juce::MouseEvent&) override;
    void itemDoubleClicked (const juce::MouseEvent&) override {}
    void itemSelectionChanged (bool isNowSelected) override;
    juce::var getDragSourceDescription() override           { return file.getFullPathName(); }
    int useTimeSlice() override;
    void handleAsyncUpdate() override;

    void selectFile (const juce::File&);

    /** Starts showing the contents' items again from the first: one batch now, the rest
        as the message loop runs. */
    void rebuildItemsFromContentList();
    void updateIcon (bool onlyFromCache);

    /** Shows these contents below the item (the root item shows the browser's). */
    void setContents (corvane::FolderContents*, bool owned);

    /** True while this item's folder, or one open below it, is read or filled. */
    bool isStillLoading() const;

    bool isFolderItem() const noexcept                      { return isFolder; }

    const juce::File file;

    /** Set while a drag from outside hovers the item: selecting it then plays nothing. */
    bool noPreview = false;

private:
    void removeContents();
    void addNextBatch();

    SampleFileTreeComponent& owner;
    const int indexInParent;
    corvane::FolderContents* contents = nullptr;
    std::unique_ptr<corvane::FolderContents> ownedContents;
    size_t rowsAdded = 0;
    juce::TimeSliceThread& thread;
    SampleBrowser& browser;
    juce::CriticalSection iconLock;
    juce::Image icon;
    bool isFolder = true;
    std::unique_ptr<juce::XmlElement> innerOpenness;

    /** Adds the next batch of rows once the message loop has run. */
    struct NextBatch  : public juce::AsyncUpdater
    {
        explicit NextBatch (SampleFileListTreeItem& i) : item (i) {}
        ~NextBatch() override           { cancelPendingUpdate(); }
        void handleAsyncUpdate() override   { item.addNextBatch(); }
        SampleFileListTreeItem& item;
    };

    NextBatch nextBatch { *this };

    /** Waits for a folder that is still being scanned before selecting inside it. */
    struct PendingSelection  : private juce::Timer
    {
        PendingSelection (SampleFileListTreeItem& i, const juce::File& f) : item (i), target (f)  { startTimer (10); }
        ~PendingSelection() override   { stopTimer(); }
        void timerCallback() override;

        SampleFileListTreeItem& item;
        const juce::File target;
        int tries = 0;
    };

    std::unique_ptr<PendingSelection> pendingSelection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleFileListTreeItem)
};
