#pragma once

#include "corvane_lib/gui/corvaneDefaultLookAndFeel.h"

/** The instrument's look: the dark colour scheme with its teal accent, the embedded Lato
    font, and its own scroll bars, text and toggle buttons, tree views, file rows, bar
    sliders and tooltips. Everything else is drawn by the library's base look.

    Drawing variants per component: "Display" on a scroll bar (an overview bar: the track
    is filled around an empty thumb) and "ShowLine" on a toggle button (a fixed 24-pixel
    font and two dark edge lines). Message thread only; one per processor, owned by its
    state, never installed as the framework's global default.
*/
class MorvekLookAndFeel  : public corvane::corvaneDefaultLookAndFeel
{
public:
    enum ColourIds
    {
        pagePanelColourId        = 0x99002020,
        gridColour1Id            = 0x99002001,
        gridRowColourId          = 0x99002002,
        gridColour3Id            = 0x99002003,
        gridAlternateRowColourId = 0x99002004,
        gridKeysColourId         = 0x99002005,
        noteFillColourId         = 0x99002008,
        noteOutlineColourId      = 0x99002009,
        noteAlternateColourId    = 0x99002010
    };

    explicit MorvekLookAndFeel (corvane::PluginState* state = nullptr);
    ~MorvekLookAndFeel() override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    int getMinimumScrollbarThumbSize (juce::ScrollBar&) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;
    /** The text height of a toggle button without "ShowLine": legible however short it is. */
    static float toggleTextHeight (int buttonHeight);
    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area,
                                   juce::Colour backgroundColour, bool isOpen, bool isMouseOver) override;
    bool areLinesDrawnForTreeView (juce::TreeView&) override;
    int getTreeViewIndentSize (juce::TreeView&) override;
    const juce::Drawable* getDefaultFolderImage() override;
    void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File&, const juce::String& filename,
                             juce::Image* icon, const juce::String& fileSizeDescription,
                             const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                             int itemIndex, juce::DirectoryContentsDisplayComponent&) override;
    juce::Font getPopupMenuFont() override;
    bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** Tooltip text: centred, wrapped by word, Font(14), balanced lines within 800 pixels. */
    juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour);

    /** The drawable of an SVG document, or null when the text is not one. */
    static std::unique_ptr<juce::Drawable> createDrawableFromSVG2 (const char* svgText);

protected:
    juce::Typeface::Ptr getOwnTypeface (bool bold) override;

private:
    juce::Typeface::Ptr regularFace, boldFace;
    std::unique_ptr<juce::Drawable> folderImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvekLookAndFeel)
};
