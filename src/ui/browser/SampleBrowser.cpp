/*
 * Lists the sample banks, shows the chosen one as a file tree and copies dropped material into the
 * library. A click or an arrow key in the list hands the row's name to the browser, where
 * setCurrentBank records it, points the folder contents at its folder and selects its row. The
 * list reads its rows straight from the browser's bankNames, so updateBanksArray must tell it when
 * they change. Drops pass through copyIntoLibrary, which returns before the copy has ended; a
 * callback then updates the view and reports problems. That callback may outlive the browser,
 * hence the SafePointers.
 */
#include "ui/browser/SampleBrowser.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/Artwork.h"
#include "engine/PluginProcessor.h"

namespace
{
constexpr int bankRowHeight = 38;

void askAboutReplacingFiles (const juce::StringArray& replaced, std::function<void (corvane::FileCopyJob::Conflicts)> answer)
{
    auto names = replaced;
    // Negative for short lists: 3 names give -5, nothing is removed and no "more" line appears.
    // With 11 names, 8 stay and the line says 3 more.
    const auto more = names.size() - 8;
    names.removeRange (8, names.size());

    for (auto& name : names)
        name = juce::File (name).getFileName();

    auto message = juce::String (replaced.size()) + (replaced.size() == 1 ? " file is" : " files are")
                 + " already in this folder:\n" + names.joinIntoString ("\n");

    if (more > 0)
        message << "\n... and " << more << " more";

    message << "\n\nReplace them with the dropped ones?";

    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("Replace Files?")
                                      .withMessage (message)
                                      .withButton ("Replace")
                                      .withButton ("Keep Existing")
                                      .withButton (TRANS ("Cancel")),
                                  [answer] (int result)
                                  {
                                      using C = corvane::FileCopyJob::Conflicts;
                                      // Any result but the first two buttons' cancels, so closing
                                      // the box without a choice replaces nothing.
                                      answer (result == 1 ? C::replace : result == 2 ? C::skip : C::cancel);
                                  });
}

void showCopyFailures (const juce::StringArray& failed)
{
    const auto message = "These files could not be copied:\n" + corvane::FileCopyJob::listNames (failed);

    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Copying Failed!")
                                      .withMessage (message)
                                      .withButton ("Ok"),
                                  nullptr);
}
}

//==============================================================================
SampleBrowserSection::SampleBrowserSection (juce::StringArray& names, SampleBrowser* b, bool draggable)
    : corvane::ZellListBox ({}, nullptr, false, draggable),
      items (names),
      browser (b)
{
    // Set here rather than through the base constructor, since setModel asks getNumRows at once
    // and that needs items to be bound.
    setModel (this);
    setRowHeight (bankRowHeight);
    // One scroll step equals one row.
    getViewport()->setSingleStepSizes (20, bankRowHeight);
    setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    setOpaque (true);
}

// Apart from the keys left to the editor, every key is consumed, even those the list has no use
// for, so none travels on to a parent component.
bool SampleBrowserSection::keyPressed (const juce::KeyPress& key)
{
    if (isLeftToTheEditor (key))
        return false;

    // The list moves its selection first; the row read below is therefore the new one. At either
    // end of the list it stays put, and picking the same bank again is harmless because
    // setCurrentBank does not rescan it.
    corvane::ZellListBox::keyPressed (key);

    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
    {
        const auto row = getSelectedRow (0);

        // getSelectedRow gives -1 when nothing is selected.
        if (juce::isPositiveAndBelow (row, items.size()))
            browser->browserItemChangedFromKeypress (this, items[row], row);
    }

    return true;
}

int SampleBrowserSection::getNumRows()
{
    return items.size();
}

void SampleBrowserSection::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    const auto fontHeight = 0.75f * (float) h;
    g.fillAll (juce::Colours::black.brighter (0.08f));
    g.setColour (juce::Colour (0xff2a2a32));
    g.fillRect (1, 1, w - 2, h - 2);
    g.setColour (juce::Colour (0xff1f1e23));
    g.drawRect (0, 0, w, h);

    if (selected || row == hoverRow)
    {
        g.setColour (selected ? juce::Colour (0xff412e2e) : juce::Colour (0x1ae97e5b));
        g.fillRect (1, 1, w - 2, h - 2);
    }

    g.setFont (corvane::fonts::make (fontHeight));
    g.setColour (juce::Colour (0xffe97e5b));
    // The name starts at 32 and stops a font height short of the right edge: rows of 38 give a
    // font of 28.5. A row past the end yields an empty string here, not an error.
    g.drawFittedText (items[row], 32, 0, juce::roundToInt ((float) (w - 32) - fontHeight), h,
                      juce::Justification::centredLeft, 1);
}

void SampleBrowserSection::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // Accepts calls that come after the button was released too; a right click alone does not
    // change the bank.
    if (e.mods.isLeftButtonDown() || ! e.mods.isAnyMouseButtonDown())
        if (juce::isPositiveAndBelow (row, items.size()))
            browser->browserItemChanged (this, items[row], row);
}

bool SampleBrowserSection::isInterestedInFileDrag (const juce::StringArray& paths)
{
    // The first path alone decides, so a folder followed by loose files is accepted and
    // filesDropped sorts out the rest. The absolute check comes first because juce::File expects a
    // full path.
    return ! paths.isEmpty() && juce::File::isAbsolutePath (paths[0]) && juce::File (paths[0]).isDirectory();
}

juce::String SampleBrowserSection::explainRefusedDrop (const juce::StringArray& files) const
{
    return "\"" + juce::File::createFileWithoutCheckingPath (files[0]).getFileName() + "\" "
           + TRANS ("is not a folder: the bank list makes banks of folders dropped on it.");
}

void SampleBrowserSection::filesDropped (const juce::StringArray& paths, int, int)
{
    if (! isInterestedInFileDrag (paths))
        return;

    // Only folders become banks.
    juce::StringArray folders;

    for (const auto& path : paths)
        if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
            folders.add (path);

    // The bank carries the folder's whole name, dots and all.
    const auto bank = juce::File (paths[0]).getFileName();

    browser->copyIntoLibrary (folders, browser->samplesRoot, [b = juce::Component::SafePointer<SampleBrowser> (browser), bank]
    {
        if (b != nullptr)
        {
            // The current bank must be set before the names are rebuilt. A new bank is not in the
            // list yet, so this call finds no row for it; updateBanksArray then lists it and
            // selects it as currentBank.
            b->setCurrentBank (bank);
            b->getBankContents().refresh();     // the bank shown may be the one replaced
            b->updateBanksArray (b->samplesRoot, true);
        }
    });
}

void SampleBrowserSection::showSelected (const juce::String& name)
{
    const auto row = items.indexOf (name);
    // An unlisted name gives row -1, which clears the selection.
    selectRow (row);

    if (row >= 0)
    {
        scrollToEnsureRowIsOnscreen (row);
        repaintRow (row);
    }
}

//==============================================================================
SampleBrowser::SampleBrowser (juce::File root, CorvaneSlicerAudioProcessor* p)
    : processor (p)
{
    scanningThread.startThread();
    rowStyleList = std::make_unique<juce::DirectoryContentsList> (&fileFilter, scanningThread);
    bankContents = std::make_unique<corvane::FolderContents> (&fileFilter, scanningThread);

    samplesRoot = root;
    // No update yet: bankList does not exist until further down, and updating would dereference
    // null.
    updateBanksArray (samplesRoot, false);
    currentBank = bankNames.isEmpty() ? juce::String() : bankNames[0];
    bankContents->setDirectory (getCurrentBankFolder());

    fileTree = std::make_unique<SampleFileTreeComponent> (*rowStyleList, *bankContents, *this);
    addAndMakeVisible (*fileTree);

    bankList = std::make_unique<SampleBrowserSection> (bankNames, this, false);
    addAndMakeVisible (*bankList);

    using namespace corvane::artwork;
    closeFoldersButton = std::make_unique<corvane::ImageToggleButton>();
    closeFoldersButton->setButtonText ("Close Folders");
    closeFoldersButton->setImages (getImage (closeFoldersOn), getImage (closeFoldersOff), getImage (closeFoldersOver));
    closeFoldersButton->setSize (153, 58);
    closeFoldersButton->addListener (this);
    addAndMakeVisible (*closeFoldersButton);

    previewLevelKnob.filmstrip = getImage (knobFilmstrip52);
    previewLevelKnob.filmstripFrames = 128;
    previewLevelKnob.filmstripVertical = true;
    // Without the filmstrip image the knob falls back to the look-and-feel's drawing.
    previewLevelKnob.paintsWithLookAndFeel = previewLevelKnob.filmstrip.isNull();
    addAndMakeVisible (previewLevelKnob);

    title.setFont (corvane::fonts::make (24.0f));
    title.setColour (juce::Label::textColourId, juce::Colour (0xffbec0c3));
    addAndMakeVisible (title);

    backgroundStrip = getImage (sampleBrowserStrip);

    copyJob.askAboutReplacing = askAboutReplacingFiles;
    reportCopyFailures = showCopyFailures;

    // Once the message loop runs, the first bank's row shows selected.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<SampleBrowser> (this)]
    {
        // The browser may have been deleted before the message loop got here.
        if (safeThis != nullptr)
            safeThis->setCurrentBank (safeThis->currentBank);
    });
}

SampleBrowser::~SampleBrowser()
{
    closeFoldersButton->removeListener (this);
    // Only detaches the children; the members own them. They are destroyed in reverse order of
    // declaration, so the tree goes before the contents it refers to, and those before the
    // scanning thread.
    removeAllChildren();
}

void SampleBrowser::paint (juce::Graphics& g)
{
    if (backgroundStrip.isValid())
        g.drawImageAt (backgroundStrip, 3, 740);
}

void SampleBrowser::resized()
{
    const auto w = getWidth(), half = getHeight() / 2;
    // The list ends 146 above the middle and the tree starts 46 above it, leaving a gap of 100;
    // the tree ends 100 above the bottom. The controls below sit at fixed positions and do not
    // follow the height.
    bankList->setBounds (0, 246, w - 2, half - 392);
    fileTree->setBounds (0, half - 46, w - 2, half - 54);
    previewLevelKnob.setBounds (266, 761, 52, 52);
    title.setBounds (26, 770, 100, 30);
    closeFoldersButton->setTopLeftPosition (358, 759);

    bankList->getViewport()->setScrollBarThickness (14);
    fileTree->getViewport()->setScrollBarThickness (14);
}

void SampleBrowser::buttonClicked (juce::Button* button)
{
    if (button == closeFoldersButton.get())
        fileTree->closeAllOpenFolders();
}

void SampleBrowser::updateBanksArray (juce::File root, bool update)
{
    bankNames.clear();
    corvane::listChildDirectories (root, bankNames);

    bankNames.sort (true);

    if (update)
    {
        // The list must learn its new row count before selecting, or a row beyond the old count
        // would be treated as out of range.
        bankList->updateContent();
        bankList->showSelected (currentBank);
    }
}

void SampleBrowser::setCurrentBank (juce::String bank)
{
    // Comes first because getCurrentBankFolder builds its path from currentBank.
    currentBank = bank;
    const auto folder = getCurrentBankFolder();

    // Picking the bank already shown does not scan its folder again.
    if (bankContents->getDirectory() != folder)
        bankContents->setDirectory (folder);

    // Selecting from code does not trigger listBoxItemClicked, so this cannot loop back into
    // setCurrentBank.
    bankList->showSelected (bank);
}

void SampleBrowser::browserItemChanged (SampleBrowserSection*, juce::String name, int)
{
    setCurrentBank (name);
}

void SampleBrowser::browserItemChangedFromKeypress (SampleBrowserSection*, juce::String name, int)
{
    setCurrentBank (name);
}

void SampleBrowser::copyIntoLibrary (const juce::StringArray& paths, const juce::File& target, std::function<void()> finished)
{
    juce::Array<juce::File> sources;

    // Paths that are not absolute are skipped without a message.
    for (const auto& path : paths)
        if (juce::File::isAbsolutePath (path))
            sources.add (juce::File (path));

    const auto started = copyJob.start (sources, target, [safeThis = juce::Component::SafePointer<SampleBrowser> (this), finished] (const auto& outcome)
    {
        if (safeThis == nullptr)
            return;

        // Runs even when some files failed, and before the messages, so the view is already up to
        // date when they appear. One drop can bring up both messages.
        if (finished != nullptr)
            finished();

        if (! outcome.failed.isEmpty() && safeThis->reportCopyFailures != nullptr)
            safeThis->reportCopyFailures (outcome.failed);

        if (const auto leftOut = corvane::FileCopyJob::describeLeftOut (outcome); leftOut.isNotEmpty() && safeThis->tellUser != nullptr)
            safeThis->tellUser ("Not Everything Was Copied", leftOut);
    });

    if (! started && tellUser != nullptr)
        tellUser ("A Copy Is Running", copyRunningMessage);
}

void SampleBrowser::previewFile (const juce::File& file)
{
    // Without a processor a preview does nothing.
    if (processor != nullptr)
        processor->loadAndPreviewSample (file);
}
