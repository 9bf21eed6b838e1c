#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The small number field of the pattern pages (lengths in beats or bars): it shows its
    value as a whole number and changes it by vertical dragging. The owner sets the range,
    the step, the boxed look and the velocity-drag offset. Message thread only. */
class NumberDragSlider  : public juce::Slider
{
public:
    NumberDragSlider();

    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    bool boxed = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberDragSlider)
};
