#pragma once

#include "corvane_lib/gui/DragComponent.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane
{
/** A toggle button that fires on mouse-down and draws itself from three images (on, off,
    mouse-over) or, until images are set, through the look-and-feel. With showOnOffText
    its text follows its state ("On" / "Off"). Message thread only.
*/
class ImageToggleButton  : public juce::ToggleButton,
                           public DragComponent,
                           public juce::Button::Listener
{
public:
    ImageToggleButton();
    ~ImageToggleButton() override;

    /** Switches to image drawing for good; the images are shared, not copied. */
    void setImages (juce::Image onImage, juce::Image offImage, juce::Image overImage);
    bool drawsWithLookAndFeel() const noexcept     { return lookAndFeelDrawing; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;

    bool showOnOffText = false;

private:
    bool mouseHeld = false;
    bool lookAndFeelDrawing = true;
    juce::Image onImage, offImage, overImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageToggleButton)
};
}
