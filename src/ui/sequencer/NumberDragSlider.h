#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The small number field of the pattern pages (lengths in beats or bars): it shows its
    value as a whole number and changes it by vertical dragging. The owner sets the range,
    the step, the boxed look and the velocity-drag offset. Message thread only. */
class NumberDragSlider  : public juce::Slider,
                          private juce::Value::Listener
{
public:
    NumberDragSlider();
    ~NumberDragSlider() override;

    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    bool boxed = false;

    /** Called (shortly after, from the message loop) whenever the field comes to show
        another value, also one set without notification: a bound parameter's refresh
        after start-up, a preset, a host restore or automation. What the field's length
        drives (a grid) follows it here, so that it never shows a stale length. */
    std::function<void()> onValueShown;

private:
    void valueChanged (juce::Value&) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberDragSlider)
};
