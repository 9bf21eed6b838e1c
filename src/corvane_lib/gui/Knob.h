#pragma once

#include "corvane_lib/gui/DragComponent.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane
{
/** The rotary control of every view: a vertical-drag rotary slider of 60 x 60 over 0..1,
    painted by the look-and-feel or from a filmstrip, and veiled with a half-transparent
    disc while it or a parent is disabled.

    A knob knows nothing of parameters: the state binds it (range, value, value bubble).
    A right click or Ctrl-click never moves it, so that the binding can open a menu.
    Message thread only.
*/
class Knob  : public juce::Slider,
              public DragComponent,
              public juce::Slider::Listener
{
public:
    Knob();
    ~Knob() override;

    /** Marks the knob unipolar; the look-and-feel reads it as the property "uni". */
    void setUnipolar (bool);

    /** The filmstrip frame shown for the current value (0 when there is no filmstrip). */
    int getFilmstripFrame();

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void sliderValueChanged (juce::Slider*) override {}

    bool unipolar = false;
    juce::Image filmstrip;
    bool filmstripVertical = true;
    int filmstripFrames = 0;
    bool paintsWithLookAndFeel = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
}
