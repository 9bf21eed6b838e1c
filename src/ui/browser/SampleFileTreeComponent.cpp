/*
 * Shows a folder of sounds as a tree whose rows are made only as folders open. An opened row gets
 * a FolderContents, and each onChange from it clears the rows and adds them again in timed
 * batches, continued by nextBatch. Selecting a file starts at the root and opens folders
 * downwards, waiting on a timer where a folder is not fully shown yet. Painting asks the scanning
 * thread for a missing icon, which then triggers a repaint on the message thread.
 */
#include "ui/browser/SampleFileTreeComponent.h"
#include "ui/browser/SampleBrowser.h"
#include "sample/Sample.h"
#include "corvane_lib/FileUtilities.h"
#include "ui/AudioFileDrops.h"

namespace juce
{
// The platform's icon for a file (the framework's own file tree uses it too).
Image juce_createIconForFile (const File&);
}

bool SampleFileFilter::isFileSuitable (const juce::File& file) const
{
    return corvane::Sample::isLoadableAudioFileName (file.getFullPathName());
}

bool SampleFileFilter::isDroppable (const juce::File& file)
{
    return file.isDirectory() || SampleFileFilter().isFileSuitable (file);
}

//==============================================================================
SampleFileTreeComponent::SampleFileTreeComponent (juce::DirectoryContentsList& rowStyle, corvane::FolderContents& contents,
                                                  SampleBrowser& b)
    : juce::DirectoryContentsDisplayComponent (rowStyle),
      browser (b)
{
    setRootItemVisible (false);

    // The root gets its contents before setRootItem, because a hidden root is opened there:
    // without contents, itemOpennessChanged would create a second listing with no filter. It does
    // not own them, hence the false.
    auto* root = new SampleFileListTreeItem (*this, contents.getDirectory(), true, 0, contents.getTimeSliceThread(), browser);
    root->setContents (&contents, false);
    setRootItem (root);
    setItemHeight (38);

    // Many rows of large text: repainted from a cached image while nothing changes.
    setBufferedToImage (true);
}

bool SampleFileTreeComponent::isStillLoading() const
{
    if (auto* root = dynamic_cast<SampleFileListTreeItem*> (getRootItem()))
        return root->isStillLoading();

    return false;
}

SampleFileTreeComponent::~SampleFileTreeComponent()
{
    deleteRootItem();
}

juce::File SampleFileTreeComponent::getSelectedFile (int index) const
{
    if (auto* item = dynamic_cast<const SampleFileListTreeItem*> (getSelectedItem (index)))
        return item->file;

    return {};
}

void SampleFileTreeComponent::scrollToTop()
{
    getViewport()->getVerticalScrollBar().setCurrentRangeStart (0);
}

void SampleFileTreeComponent::setSelectedFile (const juce::File& target)
{
    if (auto* root = dynamic_cast<SampleFileListTreeItem*> (getRootItem()))
        root->selectFile (target);
}

void SampleFileTreeComponent::setItemHeight (int newHeight)
{
    if (itemHeight != newHeight)
    {
        itemHeight = newHeight;

        if (auto* root = getRootItem())
            root->treeHasChanged();
    }
}

void SampleFileTreeComponent::closeAllOpenFolders()
{
    if (auto* root = getRootItem())
        for (int i = 0; i < root->getNumSubItems(); ++i)
            root->getSubItem (i)->setOpen (false);
}

bool SampleFileTreeComponent::isInterestedInFileDrag (const juce::StringArray& paths)
{
    // The first path decides for the whole drag; it is tested for being absolute before a
    // juce::File is built from it, as that class expects.
    return ! paths.isEmpty() && juce::File::isAbsolutePath (paths[0]) && SampleFileFilter::isDroppable (juce::File (paths[0]));
}

juce::String SampleFileTreeComponent::explainRefusedDrop (const juce::StringArray& files) const
{
    return corvane::explainRefusedAudioFile (files, TRANS ("a sound or a folder the sample browser keeps"));
}

void SampleFileTreeComponent::fileDragMove (const juce::StringArray&, int, int y)
{
    // Hovering selects the row under the pointer to show where the drop goes, silently.
    selectSilently (y);
}

void SampleFileTreeComponent::selectSilently (int y)
{
    if (auto* item = dynamic_cast<SampleFileListTreeItem*> (getItemAt (y)))
    {
        // setSelected calls itemSelectionChanged before it returns, so the flag is needed only
        // around this call. It is cleared here too because a row already selected gets no such
        // call.
        item->noPreview = true;
        item->setSelected (true, true);
        item->noPreview = false;
    }
}

juce::File SampleFileTreeComponent::getDropTarget (int y) const
{
    if (auto* item = dynamic_cast<SampleFileListTreeItem*> (getItemAt (y)))
    {
        if (item->isFolderItem())
            return item->file;

        // A file's row stands for the folder it lies in. The root is left out because its own file
        // stays as constructed while the bank shown can change.
        if (auto* parent = dynamic_cast<SampleFileListTreeItem*> (item->getParentItem()); parent != nullptr && parent != getRootItem())
            return parent->file;
    }

    return browser.getCurrentBankFolder();
}

void SampleFileTreeComponent::filesDropped (const juce::StringArray& paths, int, int y)
{
    const auto target = getDropTarget (y);

    selectSilently (y);

    browser.copyIntoLibrary (paths, target, [safeThis = juce::Component::SafePointer<SampleFileTreeComponent> (this)]
    {
        if (safeThis != nullptr)
            safeThis->browser.getBankContents().refresh();
    });
}

bool SampleFileTreeComponent::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                                    juce::StringArray& files, bool& canMoveFiles)
{
    const auto path = details.description.toString();

    if (! juce::File::isAbsolutePath (path))
        return false;

    const juce::File file (path);

    // A pipe would hold up whatever takes it.
    if (! corvane::isRegularFile (file))
        return false;

    // The library's own file goes out, with no copy written (a copy of a long sample froze
    // the window and filled the temporary folder); the receiver may copy it but never
    // move it out of the library.
    files.add (file.getFullPathName());
    canMoveFiles = false;
    return true;
}

//==============================================================================
SampleFileListTreeItem::SampleFileListTreeItem (SampleFileTreeComponent& tree, const juce::File& f, bool folder,
                                                int index, juce::TimeSliceThread& t, SampleBrowser& b)
    : file (f),
      owner (tree),
      indexInParent (index),
      thread (t),
      browser (b),
      isFolder (folder)
{
}

SampleFileListTreeItem::~SampleFileListTreeItem()
{
    // The scanning thread is detached first: this waits for a useTimeSlice in progress, which
    // still uses file and icon. removeContents then unhooks onChange, which the root's borrowed
    // contents could otherwise call on a deleted item.
    thread.removeTimeSliceClient (this);
    pendingSelection.reset();
    nextBatch.cancelPendingUpdate();
    clearSubItems();
    removeContents();
}

void SampleFileListTreeItem::itemOpennessChanged (bool isNowOpen)
{
    // Closing keeps which inner folders were open, so that opening again shows them so.
    if (! isNowOpen)
    {
        // This item already counts as closed, so its own openness state would leave out the rows
        // inside; the "OPEN" element is built by hand in the form restoreOpennessState reads.
        innerOpenness = std::make_unique<juce::XmlElement> ("OPEN");

        for (int i = 0; i < getNumSubItems(); ++i)
            if (auto state = getSubItem (i)->getOpennessState())
                innerOpenness->addChildElement (state.release());

        return;
    }

    clearSubItems();

    if (contents == nullptr)
    {
        // The listing may be out of date by now, so the disk is asked again; a folder that has
        // gone becomes a plain row.
        isFolder = file.isDirectory();

        if (! isFolder)
            return;

        auto* parent = dynamic_cast<SampleFileListTreeItem*> (getParentItem());
        const juce::FileFilter* filter = parent != nullptr && parent->contents != nullptr ? parent->contents->getFilter() : nullptr;
        setContents (new corvane::FolderContents (filter, thread), true);
        // setContents has already hooked up onChange, so no change that follows goes unheard.
        // Later openings find contents still set and skip this step.
        contents->setDirectory (file);
    }

    rebuildItemsFromContentList();
}

void SampleFileListTreeItem::setContents (corvane::FolderContents* newContents, bool owned)
{
    removeContents();
    contents = newContents;

    if (owned)
        ownedContents.reset (newContents);

    contents->onChange = [this] { rebuildItemsFromContentList(); };
}

void SampleFileListTreeItem::removeContents()
{
    // The callback captures this item, and borrowed contents live on after it lets go, so the
    // callback is removed before the pointer is dropped.
    if (contents != nullptr)
        contents->onChange = nullptr;

    contents = nullptr;
    ownedContents.reset();
}

void SampleFileListTreeItem::rebuildItemsFromContentList()
{
    nextBatch.cancelPendingUpdate();
    clearSubItems();
    // rowsAdded is both the number of rows shown and the index of the next item, so it must go
    // back to zero when the rows are cleared.
    rowsAdded = 0;

    if (isOpen() && contents != nullptr)
        addNextBatch();
}

void SampleFileListTreeItem::addNextBatch()
{
    if (! isOpen() || contents == nullptr)
        return;

    // Rows are added for a few milliseconds at a time, always after the ones shown, in
    // the order sorted once: the window stays responsive and no row moves.
    const auto& items = contents->getItems();
    const auto until = juce::Time::getMillisecondCounterHiRes() + 8.0;

    while (rowsAdded < items.size())
    {
        const auto& item = items[rowsAdded];
        addSubItem (new SampleFileListTreeItem (owner, item.file, item.isFolder, (int) rowsAdded, thread, browser));
        ++rowsAdded;

        // The clock is read only after every 64th row: a folder of 50 goes in at once, while one
        // of 1000 can pause after 64, 128 and so on, once 8 ms have passed.
        if ((rowsAdded & 63) == 0 && juce::Time::getMillisecondCounterHiRes() > until)
            break;
    }

    if (rowsAdded < items.size())
    {
        nextBatch.triggerAsyncUpdate();
        return;
    }

    // Openness is matched to existing rows, so it waits for the whole listing. The member is
    // emptied first, so a rebuild set off by the restoring finds nothing to restore again.
    if (innerOpenness != nullptr && ! contents->isStillLoading())
        restoreOpennessState (*std::exchange (innerOpenness, nullptr));
}

bool SampleFileListTreeItem::isStillLoading() const
{
    if (! isOpen() || contents == nullptr)
        return false;

    if (contents->isStillLoading() || rowsAdded < contents->getItems().size())
        return true;

    for (int i = 0; i < getNumSubItems(); ++i)
        if (auto* item = dynamic_cast<const SampleFileListTreeItem*> (getSubItem (i)); item != nullptr && item->isStillLoading())
            return true;

    return false;
}

// For a target Kicks/a.wav the root opens and passes the call to its rows; only Kicks contains the
// target, so it opens in turn, and the row whose file equals the target selects itself, which also
// previews it.
void SampleFileListTreeItem::selectFile (const juce::File& target)
{
    const bool isRoot = getParentItem() == nullptr;

    if (file == target && ! isRoot)
    {
        setSelected (true, true);
        return;
    }

    // The root shows whichever bank the browser's contents hold now.
    const auto folder = isRoot && contents != nullptr ? contents->getDirectory() : file;

    if (! target.isAChildOf (folder))
    {
        pendingSelection.reset();

        // Only the root may clear the selection: a sibling visited after the match also lands here
        // and would undo it.
        if (isRoot)
            owner.clearSelectedItems();

        return;
    }

    setOpen (true);

    if (contents != nullptr && (contents->isStillLoading() || rowsAdded < contents->getItems().size()))
    {
        // A wait for the same target is kept, so that its count of tries goes on and its timer is
        // not deleted from inside its own callback.
        if (pendingSelection == nullptr || pendingSelection->target != target)
            pendingSelection = std::make_unique<PendingSelection> (*this, target);

        return;
    }

    pendingSelection.reset();

    for (int i = 0; i < getNumSubItems(); ++i)
        if (auto* item = dynamic_cast<SampleFileListTreeItem*> (getSubItem (i)))
            item->selectFile (target);
}

// The timer ticks every 10 ms: ticks 1 to 498 try the selection again, and the 499th, after about
// 4.99 s, gives up.
void SampleFileListTreeItem::PendingSelection::timerCallback()
{
    // Up to about five seconds for a large folder to be scanned.
    if (++tries >= 499)
    {
        stopTimer();
        return;
    }

    auto& i = item;
    const auto f = target;      // the call may delete this
    i.selectFile (f);
}

void SampleFileListTreeItem::paintItem (juce::Graphics& g, int width, int height)
{
    // Held through the drawing, which reads icon by address while the scanning thread may replace
    // it. updateIcon can take the same lock again below, which a CriticalSection allows on one
    // thread.
    const juce::ScopedLock lock (iconLock);

    if (file != juce::File())
    {
        updateIcon (true);

        if (icon.isNull())
            thread.addTimeSliceClient (this);
    }

    owner.getLookAndFeel().drawFileBrowserRow (g, width, height, file, file.getFileName(), &icon, {}, {},
                                               isFolder, isSelected(), indexInParent, owner);
}

void SampleFileListTreeItem::itemClicked (const juce::MouseEvent&)
{
    if (isFolder)
        setOpen (! isOpen());
    else
        browser.previewFile (file);
}

void SampleFileListTreeItem::itemSelectionChanged (bool isNowSelected)
{
    if (isNowSelected && ! isFolder && ! noPreview)
        browser.previewFile (file);

    owner.sendSelectionChangeMessage();
    noPreview = false;
}

int SampleFileListTreeItem::useTimeSlice()
{
    updateIcon (false);
    // A negative value takes this item off the thread's list; if no icon could be made, the next
    // paint adds it again.
    return -1;
}

void SampleFileListTreeItem::handleAsyncUpdate()
{
    owner.repaint();
}

void SampleFileListTreeItem::updateIcon (bool onlyFromCache)
{
    if (! icon.isNull())
        return;

    const auto hash = (file.getFullPathName() + "_iconCacheSalt").hashCode();
    auto image = juce::ImageCache::getFromHashCode (hash);

    if (image.isNull() && ! onlyFromCache)
    {
        image = juce::juce_createIconForFile (file);

        if (image.isValid())
            juce::ImageCache::addImageToCache (image, hash);
    }

    if (image.isValid())
    {
        {
            // Locked for the assignment alone, so that painting does not wait while an icon is
            // being made.
            const juce::ScopedLock lock (iconLock);
            icon = image;
        }

        triggerAsyncUpdate();
    }
}
