#include "ui/browser/SampleFileTreeComponent.h"
#include "ui/browser/SampleBrowser.h"
#include "sample/Sample.h"

namespace juce
{
// The platform's icon for a file (the framework's own file tree uses it too).
Image juce_createIconForFile (const File&);
}

namespace
{
bool hasExtension (const juce::File& file, std::initializer_list<const char*> extensions)
{
    const auto extension = file.getFileExtension();

    for (auto* e : extensions)
        if (extension == e)
            return true;

    return false;
}
}

bool SampleFileFilter::isFileSuitable (const juce::File& file) const
{
    return hasExtension (file, { ".wav", ".flac", ".aiff", ".ogg", ".mp3" });
}

bool SampleFileFilter::isDroppable (const juce::File& file)
{
    return file.isDirectory() || hasExtension (file, { ".wav", ".aiff", ".aif", ".flac", ".ogg", ".mp3" });
}

//==============================================================================
SampleFileTreeComponent::SampleFileTreeComponent (juce::DirectoryContentsList& list, SampleBrowser& b)
    : juce::DirectoryContentsDisplayComponent (list),
      browser (b)
{
    setRootItemVisible (false);

    auto* root = new SampleFileListTreeItem (*this, nullptr, 0, list.getDirectory(), list.getTimeSliceThread(), browser);
    root->setSubContentsList (&list, false);
    setRootItem (root);
    setItemHeight (38);

    // Many rows of large text: repainted from a cached image while nothing changes.
    setBufferedToImage (true);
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
    return ! paths.isEmpty() && juce::File::isAbsolutePath (paths[0]) && SampleFileFilter::isDroppable (juce::File (paths[0]));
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
            safeThis->directoryContentsList.refresh();
    });
}

bool SampleFileTreeComponent::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                                    juce::StringArray& files, bool& canMoveFiles)
{
    const auto path = details.description.toString();

    if (! juce::File::isAbsolutePath (path))
        return false;

    const juce::File file (path);

    if (! file.existsAsFile())
        return false;

    // The library's own file goes out, with no copy written (a copy of a long sample froze
    // the window and filled the temporary folder); the receiver may copy it but never
    // move it out of the library.
    files.add (file.getFullPathName());
    canMoveFiles = false;
    return true;
}

//==============================================================================
SampleFileListTreeItem::SampleFileListTreeItem (SampleFileTreeComponent& tree, juce::DirectoryContentsList* parentContents,
                                                int indexInContents, const juce::File& f, juce::TimeSliceThread& t,
                                                SampleBrowser& b)
    : file (f),
      owner (tree),
      parentContentsList (parentContents),
      indexInContentsList (indexInContents),
      subContentsList (nullptr, false),
      thread (t),
      browser (b)
{
    juce::DirectoryContentsList::FileInfo info;

    if (parentContents != nullptr && parentContents->getFileInfo (indexInContents, info))
        isFolder = info.isDirectory;
}

SampleFileListTreeItem::~SampleFileListTreeItem()
{
    thread.removeTimeSliceClient (this);
    pendingSelection.reset();
    clearSubItems();
    removeSubContentsList();
}

void SampleFileListTreeItem::itemOpennessChanged (bool isNowOpen)
{
    // Closing keeps which inner folders were open, so that opening again shows them so.
    if (! isNowOpen)
    {
        innerOpenness = std::make_unique<juce::XmlElement> ("OPEN");

        for (int i = 0; i < getNumSubItems(); ++i)
            if (auto state = getSubItem (i)->getOpennessState())
                innerOpenness->addChildElement (state.release());

        return;
    }

    clearSubItems();
    isFolder = file.isDirectory();

    if (! isFolder)
        return;

    if (subContentsList == nullptr && parentContentsList != nullptr)
    {
        auto* list = new juce::DirectoryContentsList (parentContentsList->getFilter(), thread);
        list->setDirectory (file, parentContentsList->isFindingDirectories(), parentContentsList->isFindingFiles());
        setSubContentsList (list, true);
    }

    rebuildItemsFromContentList();

    if (innerOpenness != nullptr)
        restoreOpennessState (*innerOpenness);
}

void SampleFileListTreeItem::setSubContentsList (juce::DirectoryContentsList* list, bool owned)
{
    removeSubContentsList();
    subContentsList = juce::OptionalScopedPointer<juce::DirectoryContentsList> (list, owned);
    list->addChangeListener (this);
}

void SampleFileListTreeItem::removeSubContentsList()
{
    if (subContentsList != nullptr)
    {
        subContentsList->removeChangeListener (this);
        subContentsList.reset();
    }
}

void SampleFileListTreeItem::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuildItemsFromContentList();
}

void SampleFileListTreeItem::rebuildItemsFromContentList()
{
    clearSubItems();

    if (isOpen() && subContentsList != nullptr)
        for (int i = 0; i < subContentsList->getNumFiles(); ++i)
            addSubItem (new SampleFileListTreeItem (owner, subContentsList, i, subContentsList->getFile (i), thread, browser));
}

void SampleFileListTreeItem::selectFile (const juce::File& target)
{
    if (file == target)
    {
        setSelected (true, true);
        return;
    }

    if (subContentsList != nullptr && subContentsList->isStillLoading())
    {
        if (pendingSelection == nullptr || pendingSelection->target != target)
            pendingSelection = std::make_unique<PendingSelection> (*this, target);

        return;
    }

    pendingSelection.reset();

    if (! target.isAChildOf (file))
    {
        if (getParentItem() == nullptr)
            owner.clearSelectedItems();

        return;
    }

    setOpen (true);

    for (int i = 0; i < getNumSubItems(); ++i)
        if (auto* item = dynamic_cast<SampleFileListTreeItem*> (getSubItem (i)))
            item->selectFile (target);
}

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
    const juce::ScopedLock lock (iconLock);

    if (file != juce::File())
    {
        updateIcon (true);

        if (icon.isNull())
            thread.addTimeSliceClient (this);
    }

    owner.getLookAndFeel().drawFileBrowserRow (g, width, height, file, file.getFileName(), &icon, {}, {},
                                               isFolder, isSelected(), indexInContentsList, owner);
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
            const juce::ScopedLock lock (iconLock);
            icon = image;
        }

        triggerAsyncUpdate();
    }
}
