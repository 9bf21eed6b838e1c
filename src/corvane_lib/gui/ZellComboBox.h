#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane
{
/** The library's combo box: it paints its own frame and text over the framework's box,
    tints itself while the mouse is over it and may carry "<" and ">" step arrows, shown
    only while the mouse is over the box. Message thread only.
*/
class ZellComboBox  : public juce::ComboBox,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener
{
public:
    explicit ZellComboBox (bool withArrows = false);
    ~ZellComboBox() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;
    /** The item list, ticking the item shown; a choice from it goes to chooseItem. */
    void showPopup() override;

    /** What a choice from the item list does (0: the list was dismissed). An item other
        than the one shown is selected, and the listeners hear of it asynchronously; the
        item shown again tells them at once when choosingShownItemNotifies is set. */
    void chooseItem (int itemId);

    juce::TextButton* getLeftArrow() const noexcept     { return leftArrow.get(); }
    juce::TextButton* getRightArrow() const noexcept    { return rightArrow.get(); }

    bool drawSideLines = true;
    bool hoverTint = true;
    /** For a box whose choice starts work (the loop cut again in a slice mode): choosing
        the item shown does that work again instead of nothing. */
    bool choosingShownItemNotifies = false;

private:
    juce::Label* findTextLabel() const;
    void showArrows (bool);

    const bool withArrows;
    std::unique_ptr<juce::TextButton> leftArrow, rightArrow;
    int arrowIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZellComboBox)
};
}
