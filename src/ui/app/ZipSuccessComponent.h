#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The notice shown over the main view after a bank was exported: a title, the archive's
    name, three lines of explanation and a button that hides the notice again. The editor
    writes the bank name when the archive job reports success. Message thread only.
*/
class ZipSuccessComponent  : public juce::Component,
                             public juce::Button::Listener
{
public:
    ZipSuccessComponent();
    ~ZipSuccessComponent() override;

    /** Keeps the bank name and shows "<name>.zip  was successfully saved to your Desktop". */
    void showExported (const juce::String& name);

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    juce::Label title;
    juce::TextButton closeButton;
    juce::Label bankNameLabel;
    juce::Label line1, line2, line3;
    juce::String bankName;

    /** The panel the texts sit on, for the current size. */
    juce::Rectangle<int> getPanelBounds() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZipSuccessComponent)
};
