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

    juce::TextButton* getLeftArrow() const noexcept     { return leftArrow.get(); }
    juce::TextButton* getRightArrow() const noexcept    { return rightArrow.get(); }

    bool drawSideLines = true;
    bool hoverTint = true;

private:
    juce::Label* findTextLabel() const;
    void showArrows (bool);

    const bool withArrows;
    std::unique_ptr<juce::TextButton> leftArrow, rightArrow;
    int arrowIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZellComboBox)
};
}
