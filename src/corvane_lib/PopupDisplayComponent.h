#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane
{
/** The value bubble shown beside a bound slider while the mouse is over it.
    Its font and placement follow the slider's look-and-feel. Message thread only. */
class PopupDisplayComponent  : public juce::BubbleComponent
{
public:
    explicit PopupDisplayComponent (juce::Slider&);

    void setText (const juce::String&);
    const juce::String& getText() const noexcept     { return text; }

    void getContentSize (int& width, int& height) override;
    void paintContent (juce::Graphics&, int width, int height) override;

private:
    juce::Font font;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopupDisplayComponent)
};
}
