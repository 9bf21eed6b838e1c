#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The veil over the main view while an export renders: dims everything, shows
    "Bouncing to desktop...." on a small panel, and takes every click so that nothing
    beneath can be changed until the export ends. Message thread only.
*/
class BounceProgressComponent  : public juce::Component
{
public:
    BounceProgressComponent();

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Label label { "new label", juce::translate ("Bouncing to desktop....") };

    /** The panel behind the text, for the current size. */
    juce::Rectangle<int> getPanelBounds() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BounceProgressComponent)
};
