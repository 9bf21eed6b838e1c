#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane
{
class PluginState;

/** The shared library's base look-and-feel: a small colour table over the framework's
    default scheme and its own drawing of buttons, toggles, value bubbles, pop-up menus,
    labels, combo-box text, rotary sliders and the corner resizer.

    Drawing variants are chosen per component by boolean component properties ("uni" on
    a slider). Message thread only: every operation runs while a component paints or
    lays itself out.
*/
class corvaneDefaultLookAndFeel  : public juce::LookAndFeel_V4
{
public:
    enum ColourIds
    {
        accentColourId = 0xd56d
    };

    /** The state is kept for views that read its properties; it may be null. */
    explicit corvaneDefaultLookAndFeel (PluginState* state = nullptr);
    ~corvaneDefaultLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    /** The framework's alert box with its icon inside the column the layout leaves for it
        (the framework draws it larger than that, under the title and the message). */
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    /** Each wide enough for its text on one line in the look's own button font. */
    juce::Array<int> getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    /** This look-and-feel's own accent (its table, not a component's); black when unset. */
    juce::Colour getAccent() const;

    /** The font as it will really be drawn: a font naming the default sans-serif face gets
        this look-and-feel's own typeface. The framework resolves default fonts through its
        global default look-and-feel only, which this never becomes. */
    juce::Font withOwnTypeface (const juce::Font&);

    PluginState* getState() const noexcept     { return state; }

protected:
    /** Enabled, and under the mouse or being dragged. */
    static bool isHovered (const juce::Component&);

    /** The face a default font of the given style resolves to, or null for the framework's. */
    virtual juce::Typeface::Ptr getOwnTypeface (bool bold);

    /** The text-button text placement shared by both looks: indents from the font height,
        centred, at most two lines. */
    void drawTextButtonLabel (juce::Graphics&, juce::TextButton&, const juce::Font&);

private:
    PluginState* state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (corvaneDefaultLookAndFeel)
};
}
