#pragma once

#include "ui/browser/BankListBox.h"

class PresetBrowser;

/** Where a preset's loop lies, asked when a preset row is dragged onto the waveform. */
class PresetDragStartListener
{
public:
    virtual ~PresetDragStartListener() = default;
    virtual juce::File presetNameToSampleLocation (juce::String presetName) = 0;
};

/** Paints one row of either browser list: the row's frame, the selection or hover tint and
    the name, squeezed onto one line. */
void paintBrowserRow (juce::Graphics&, const juce::String& name, int width, int height, bool selected, bool hovered);

/** The bank list of the preset browser: each row a bank folder, clicked to list its
    presets; the row's "Export..." button writes the bank as a zip archive to the Desktop
    after asking, and the row shows the export's progress as a strip. The names are the
    browser's, which keeps them sorted. Message thread only. */
class BankSection  : public BankListBox,
                     public juce::ListBoxModel
{
public:
    BankSection (PresetBrowser& owner, const juce::StringArray& bankNames);
    ~BankSection() override;

    void mouseMove (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void rowRightClicked (int) override {}
    /** The row's "Export..." button: asks, then hands the bank to the archive job. */
    void buttonClicked (int row) override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    juce::String getTooltipForRow (int) override     { return {}; }

    juce::String nameOf (int row) const              { return names[row]; }

    int currentRow = 0;
    int exportingRow = -1;      // the row whose export is drawn, -1 for none
    float exportProgress = 1.0f;

private:
    PresetBrowser& browser;
    const juce::StringArray& names;
};

/** The preset list of the preset browser: each row a preset of the current bank, loaded
    when the mouse is released on it (a press that becomes a drag hands the preset's loop
    to the waveform view instead); rows of presets with a beat starter carry a "Beat"
    toggle that loads it. Message thread only. */
class BrowserSection  : public corvane::ZellListBox,
                        public juce::ListBoxModel
{
public:
    BrowserSection (PresetBrowser& owner, const juce::StringArray& presetNames, juce::Array<int>& beatStarterRows);
    ~BrowserSection() override;

    void mouseMove (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void rowRightClicked (int) override {}
    /** The row's "Beat" toggle: loads the preset's beat starter. */
    void buttonClicked (int row) override;
    void startDragAndDrop (int row) override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    juce::String getTooltipForRow (int) override;

    juce::String nameOf (int row) const              { return names[row]; }

    int currentRow = 0;
    PresetDragStartListener* dragListener = nullptr;

private:
    PresetBrowser& browser;
    const juce::StringArray& names;
};
