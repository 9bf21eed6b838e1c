/*
 * Dims the view behind a centred panel that reports a finished bank export. The constructor sets
 * the fixed texts once; showExported() fills in the bank name and raises the notice each time.
 * Painting and layout both start from getPanelBounds(), so the drawn panel and the controls on it
 * stay aligned at every size.
 */
#include "ui/app/ZipSuccessComponent.h"
#include "corvane_lib/gui/Fonts.h"

namespace
{
void setUpLabel (juce::Label& label, const juce::String& text, float height)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (corvane::fonts::make (height));
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false);
}
}

ZipSuccessComponent::ZipSuccessComponent()
{
    setUpLabel (title, juce::translate ("Export Successful!"), 50.0f);
    closeButton.setButtonText (juce::translate ("Close screen..."));
    closeButton.addListener (this);
    setUpLabel (bankNameLabel, {}, 45.0f);
    setUpLabel (line1, juce::translate ("The Bank has been exported to your Desktop as a Zip file."), 45.0f);
    setUpLabel (line2, juce::translate ("You can now share your content easily with others."), 45.0f);
    setUpLabel (line3, juce::translate ("To install the bank on another system the zip file can be dragged and dropped onto the Library Browser."), 45.0f);
    // The longest text may be squeezed to 60% of its width before it is cut short.
    line3.setMinimumHorizontalScale (0.6f);

    for (auto* c : std::initializer_list<juce::Component*> { &title, &closeButton, &bankNameLabel, &line1, &line2, &line3 })
        addAndMakeVisible (c);

    setSize (2000, 1200);
}

ZipSuccessComponent::~ZipSuccessComponent()
{
    closeButton.removeListener (this);
}

void ZipSuccessComponent::showExported (const juce::String& name)
{
    bankName = name;
    bankNameLabel.setText (name + ".zip  was successfully saved to your Desktop", juce::dontSendNotification);
    setVisible (true);
    // Passing false comes to the front without taking the keyboard focus.
    toFront (false);
}

juce::Rectangle<int> ZipSuccessComponent::getPanelBounds() const
{
    // A 2400 x 1000 component gets a 2000 x 760 panel at (200, 120); a smaller one is filled up to
    // its own edges.
    return getLocalBounds().withSizeKeepingCentre (juce::jmin (getWidth(), 2000), juce::jmin (getHeight(), 760));
}

void ZipSuccessComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xc8000000));

    const auto panel = getPanelBounds().toFloat();
    g.setColour (juce::Colour (0xf0262c30));
    g.fillRoundedRectangle (panel, 8.0f);
    g.setColour (juce::Colour (0xff7b7b7b));
    // Inset by half the 2-pixel stroke, so the outline stays within the filled panel.
    g.drawRoundedRectangle (panel.reduced (1.0f), 8.0f, 2.0f);
}

void ZipSuccessComponent::resized()
{
    auto area = getPanelBounds().reduced (60, 50);

    title.setBounds (area.removeFromTop (90));
    area.removeFromTop (40);
    bankNameLabel.setBounds (area.removeFromTop (70));
    area.removeFromTop (40);
    line1.setBounds (area.removeFromTop (70));
    line2.setBounds (area.removeFromTop (70));
    line3.setBounds (area.removeFromTop (70));
    // At the full height of 760, 660 remain inside the margins and the rows above use 450, which
    // leaves a gap of 130 over the button.
    closeButton.setBounds (area.removeFromBottom (80).withSizeKeepingCentre (420, 80));
}

void ZipSuccessComponent::buttonClicked (juce::Button* button)
{
    if (button == &closeButton)
        setVisible (false);
}
