/*
 * Draws the browser's two lists and turns clicks, arrow keys, row buttons and drags into calls on
 * the PresetBrowser that owns them. Each list is its own model and reads its rows through a
 * reference to the browser's name array, so the browser must refresh a list after refilling that
 * array. A click or key goes to the browser, which loads or lists the item and then sets the
 * list's selection and currentRow in return. currentRow is kept apart from the list box's
 * selection because it may step past either end.
 */
#include "ui/browser/BrowserSection.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/FolderListing.h"
#include "engine/PluginProcessor.h"
#include "ui/browser/PresetBrowser.h"

void paintBrowserRow (juce::Graphics& g, const juce::String& name, int w, int h, bool selected, bool hovered)
{
    const auto inner = juce::Rectangle<int> (1, 1, w - 2, h - 2);
    g.setFont (corvane::fonts::make ((float) h * 0.75f));
    g.fillAll (juce::Colours::black.brighter (0.08f));
    g.setColour (juce::Colour (0xff2a2a32));
    g.fillRect (inner);
    g.setColour (juce::Colour (0xff1f1e23));
    g.drawRect (0, 0, w, h, 2);

    // Selection wins over hover. The hover colour has an alpha of 0x1a, about a tenth, so the fill
    // painted above still shows through it, while the selection colour is opaque.
    if (selected || hovered)
    {
        g.setColour (selected ? juce::Colour (0xff412e2e) : juce::Colour (0x1ae97e5b));
        g.fillRect (inner);
    }

    g.setColour (juce::Colour (0xffe97e5b));
    // The text starts 32 pixels in and stops 0.75 of the row height before the right edge: a row
    // 500 wide and 38 high gives 500 - 32 - 28.5, cut to 439 pixels.
    g.drawFittedText (name, 32, 0, (int) ((float) w - 32.0f - 0.75f * (float) h), h, juce::Justification::centredLeft, 1);
}

namespace
{
/** Both lists' shared settings. */
void setUpList (corvane::ZellListBox& list)
{
    list.setRowHeight (38);
    // The vertical step equals the row height set above, so one scroll step moves the list by one
    // whole row; change the two together.
    list.getViewport()->setSingleStepSizes (20, 38);
    list.getViewport()->setScrollBarThickness (14);
    list.getViewport()->setScrollBarsShown (true, false);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.setOpaque (true);
}

/** The arrow keys' report to the browser, shared by both lists after the list box has
    moved its selection: up and down step the current row (which may leave the list at
    either end), left repeats the selected row. */
template <typename List>
void reportArrowKey (List& list, PresetBrowser& browser, const juce::KeyPress& key)
{
    // Read after the list box has handled the key, so this is the newly selected row. With nothing
    // selected the row is -1 and the name comes out empty.
    const auto selectedName = list.nameOf (list.getSelectedRow (0));

    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey))
    {
        list.selectRightButton (-1);
        // Not clamped on purpose: in a list of 5, down on row 4 gives 5 and up on row 0 gives -1,
        // while the list box itself stays on its end row. The browser reads such a row as a step
        // into the neighbouring bank.
        list.currentRow += key.isKeyCode (juce::KeyPress::upKey) ? -1 : 1;
        browser.browserItemChangedFromKeypress (&list, selectedName, list.currentRow);
    }
    else if (key.isKeyCode (juce::KeyPress::leftKey))
    {
        browser.browserItemChangedFromKeypress (&list, selectedName, list.currentRow);
        list.selectRightButton (-1);
    }
}
}

//==============================================================================
BankSection::BankSection (PresetBrowser& owner, const juce::StringArray& bankNames)
    : BankListBox ("Bank"), browser (owner), names (bankNames)
{
    setUpList (*this);
    setModel (this);
}

BankSection::~BankSection()
{
    // The model is a base of this same object and is destroyed before the list box base, so the
    // list box has to let go of it here.
    setModel (nullptr);
}

void BankSection::mouseMove (const juce::MouseEvent& e)
{
    BankListBox::mouseMove (e);
    // The tint depends on hoverRow, so both the row the mouse left and the one it entered need
    // painting; repainting the whole list covers both.
    repaint();
}

bool BankSection::keyPressed (const juce::KeyPress& key)
{
    if (isLeftToTheEditor (key))
        return false;

    // The list box has to move its selection first, because reportArrowKey reads the name from the
    // selected row.
    BankListBox::keyPressed (key);
    reportArrowKey (*this, browser, key);
    return true;    // nothing else behind the list hears keys while it has the focus
}

void BankSection::buttonClicked (int row)
{
    // The name is taken now and carried into the answer, as the question is answered later and the
    // names may have been refilled by then. The safe pointer covers a list that is deleted while
    // the question is open.
    const auto bank = nameOf (row);
    juce::Component::SafePointer<BankSection> safeThis (this);

    browser.askUser ("Export Bank", "Export the bank as a Zip file for Sharing?", "OK Export!", "Cancel",
                     [safeThis, row, bank] (bool exportIt)
                     {
                         if (! exportIt || safeThis == nullptr)
                             return;

                         auto& b = safeThis->browser;

                         if (auto* processor = b.getProcessor())
                         {
                             // Both are set before the job is handed over, so the strip starts
                             // empty on this row. The false passed below asks for an export; the
                             // browser passes true to install a dropped archive.
                             safeThis->exportingRow = row;
                             safeThis->exportProgress = 0.0f;
                             processor->zipThread.dealWithZipFile (corvane::FolderListing::childFile (b.presetsRoot, bank), false,
                                                                   processor->getExportDestination());
                         }
                     });
}

int BankSection::getNumRows()
{
    return names.size();
}

void BankSection::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    // Painted without its name, because the progress strip has to lie between the row's background
    // and the text drawn last.
    paintBrowserRow (g, {}, w, h, selected, row == hoverRow);

    // A progress of exactly 1 hides the strip. The 130 pixels taken off keep it clear of the
    // export button: a row 530 wide at 0.5 gets a strip of (530 - 130) * 0.5 = 200 pixels.
    if (row == exportingRow && exportProgress != 1.0f)
    {
        g.setColour (juce::Colour (0xff87ceeb));
        g.fillRect (0, 0, juce::roundToInt ((float) (w - 130) * exportProgress), 8);
    }

    g.setColour (juce::Colour (0xffe97e5b));
    g.drawFittedText (nameOf (row), 32, 0, (int) ((float) w - 32.0f - 0.75f * (float) h), h, juce::Justification::centredLeft, 1);
}

void BankSection::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    currentRow = row;
    browser.browserItemChanged (this, nameOf (row), row);
}

//==============================================================================
BrowserSection::BrowserSection (PresetBrowser& owner, const juce::StringArray& presetNames, juce::Array<int>& beatStarterRows)
    : corvane::ZellListBox ("Section", nullptr, true, true), browser (owner), names (presetNames)
{
    buttonColour = juce::Colour (0xff2a2a32);
    buttonOnColour = juce::Colour (0xff2da087);
    buttonTextColour = juce::Colour (0xff73e6cd);
    // A pointer to the browser's own array, not a copy: updatePresetsArray refills it in place,
    // and it has to outlive this list.
    rowsWithButton = &beatStarterRows;
    // A press may turn into a drag, which must not select the row.
    setRowSelectedOnMouseDown (false);
    setUpList (*this);
    setModel (this);
}

BrowserSection::~BrowserSection()
{
    setModel (nullptr);
}

void BrowserSection::mouseMove (const juce::MouseEvent& e)
{
    corvane::ZellListBox::mouseMove (e);
    repaint();
}

bool BrowserSection::keyPressed (const juce::KeyPress& key)
{
    if (isLeftToTheEditor (key))
        return false;

    // With no row selected (what is loaded is not in this bank) the down arrow goes to the
    // first preset; the list box on its own would step over it.
    if (getSelectedRow (0) < 0 && key.isKeyCode (juce::KeyPress::downKey))
        selectRow (0);
    else
        corvane::ZellListBox::keyPressed (key);

    // After the jump to row 0 above, currentRow goes from -1 to 0, so the browser sees a row
    // inside the list and loads it.
    reportArrowKey (*this, browser, key);
    return true;    // nothing else behind the list hears keys while it has the focus
}

void BrowserSection::buttonClicked (int row)
{
    auto name = nameOf (row);
    auto folder = browser.getPresetFolder (name);

    if (auto* state = browser.state)
    {
        // The beat starter lies in the preset's folder and carries the folder's name plus its own
        // extension. Without the folder there is nothing to load, and the state is just marked as
        // holding no beat starter.
        if (folder.isDirectory())
            state->loadPresetInBackground (corvane::FolderListing::childFile (folder, folder.getFileName() + corvane::PluginState::beatStarterExtension),
                                           true, true);
        else
            state->isBeatStarter = false;
    }

    // Passing false moves the selection without loading the full preset on top of the beat
    // starter. That path returns before telling the listeners, so they are told separately on the
    // next line.
    browser.setCurrentPreset (name, false);
    browser.notifyPresetSelected (folder);
}

void BrowserSection::startDragAndDrop (int row)
{
    if (dragListener == nullptr || isDragAndDropActive())
        return;

    const auto file = dragListener->presetNameToSampleLocation (nameOf (row));
    // Cleared to transparent when created. The row is drawn at 200 by 25 instead of its size in
    // the list, and the inner scope ends the drawing before the image is handed to the drag.
    juce::Image image (juce::Image::ARGB, 200, 25, true);

    {
        juce::Graphics g (image);
        paintListBoxItem (row, g, 200, 25, false);
    }

    // The drag's description is the loop's full path as text, which is what a drop target
    // receives.
    startDragging (file.getFullPathName(), this, juce::ScaledImage (image), true);
}

int BrowserSection::getNumRows()
{
    return names.size();
}

void BrowserSection::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    paintBrowserRow (g, nameOf (row), w, h, selected, row == hoverRow);
}

void BrowserSection::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    // Set before the browser is told, so the next arrow key steps from the clicked row.
    currentRow = row;
    browser.browserItemChanged (this, nameOf (row), row);
    selectRightButton (-1);
}

juce::String BrowserSection::getTooltipForRow (int)
{
    // A click loads the whole preset, which in the starter banks is a whole beat.
    return "Click to load the whole preset: its loop and slices, drums, bass, patterns, song and effects. "
           "Can be dragged and dropped onto the sample display to change just the loop.";
}
