/*
 * Draws a combo box's frame, hover tint and text itself over JUCE's box, and can step through the
 * items with two arrow buttons shown on hover. A step by an arrow or a choice from the popup list
 * ends in setSelectedId, and the change it causes comes back through comboBoxChanged, which brings
 * arrowIndex in line with the selection. JUCE's own label stays hidden, but paint still takes the
 * text, font, border and justification from it.
 */
#include "corvane_lib/gui/ZellComboBox.h"
#include "corvane_lib/gui/corvaneDefaultLookAndFeel.h"

namespace corvane
{
ZellComboBox::ZellComboBox (bool arrows)
    : juce::ComboBox (juce::String()),
      withArrows (arrows)
{
    // Listeners are told last-added first: as the first listener the box hears last.
    addListener (this);
    setRepaintsOnMouseActivity (true);

    if (withArrows)
    {
        for (auto* arrow : { &leftArrow, &rightArrow })
        {
            *arrow = std::make_unique<juce::TextButton>();
            addChildComponent (arrow->get());
            (*arrow)->setButtonText (arrow == &leftArrow ? "<" : ">");
            (*arrow)->setAlwaysOnTop (true);
        }

        for (auto* arrow : { leftArrow.get(), rightArrow.get() })
        {
            arrow->addListener (this);
            // The box hears the arrows' mouse events too: entering an arrow shows the arrows again
            // after leaving the box for it hid them. mouseDown has to filter out the presses that
            // arrive this way.
            arrow->addMouseListener (this, false);
        }
    }
}

ZellComboBox::~ZellComboBox()
{
    for (auto* arrow : { leftArrow.get(), rightArrow.get() })
        if (arrow != nullptr)
            arrow->removeMouseListener (this);

    removeListener (this);
}

// JUCE keeps the box's label private, so it is looked up among the children. Callers handle a null
// result.
juce::Label* ZellComboBox::findTextLabel() const
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

void ZellComboBox::showArrows (bool shouldShow)
{
    if (withArrows)
    {
        leftArrow->setVisible (shouldShow);
        rightArrow->setVisible (shouldShow);
    }

    // Needed without arrows as well, since the tint in paint depends on the mouse.
    repaint();
}

void ZellComboBox::mouseEnter (const juce::MouseEvent& e)
{
    juce::ComboBox::mouseEnter (e);
    showArrows (true);
}

void ZellComboBox::mouseExit (const juce::MouseEvent& e)
{
    juce::ComboBox::mouseExit (e);
    showArrows (false);
}

void ZellComboBox::mouseDown (const juce::MouseEvent& e)
{
    // A press on an arrow also arrives here through the mouse listener, and would open the popup
    // list if it went on to the base class.
    if (withArrows && (e.eventComponent == leftArrow.get() || e.eventComponent == rightArrow.get()))
        return;

    juce::ComboBox::mouseDown (e);
}

void ZellComboBox::resized()
{
    juce::ComboBox::resized();

    if (withArrows)
    {
        // The arrows take the outer fifths of the width, the ones paint tints: 0 to 40 and 160 to
        // 200 in a box 200 pixels wide.
        leftArrow->setBoundsRelative (0.0f, 0.0f, 0.2f, 1.0f);
        rightArrow->setBoundsRelative (0.8f, 0.0f, 0.2f, 1.0f);
    }

    // The box draws its text itself.
    if (auto* label = findTextLabel())
        label->setVisible (false);
}

void ZellComboBox::comboBoxChanged (juce::ComboBox*)
{
    // This is -1 when no item is selected: the right arrow then goes to item 0 and the left one
    // does nothing.
    arrowIndex = getSelectedItemIndex();
    showArrows (false);
}

// Steps stop at both ends instead of wrapping: with three items, the right arrow does nothing at
// index 2. arrowIndex moves at once although the listeners hear later, so a second quick click
// counts from the new item.
void ZellComboBox::buttonClicked (juce::Button* b)
{
    if (b == leftArrow.get() && arrowIndex > 0)
        --arrowIndex;
    else if (b == rightArrow.get() && arrowIndex < getNumItems() - 1)
        ++arrowIndex;
    else
        return;

    setSelectedId (getItemId (arrowIndex), juce::sendNotificationAsync);
}

void ZellComboBox::showPopup()
{
    if (getNumItems() == 0)
    {
        juce::ComboBox::showPopup();    // the framework's "no choices" list
        return;
    }

    // Works on a copy, so that the ticks and the look and feel set below do not stay in the box's
    // own menu.
    auto menu = *getRootMenu();
    const auto shown = getSelectedId();

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (auto& item = it.getItem(); item.itemID != 0)
            item.isTicked = item.itemID == shown;

    auto& lf = getLookAndFeel();
    menu.setLookAndFeel (&lf);
    juce::Label noLabel;
    auto* label = findTextLabel();

    menu.showMenuAsync (lf.getOptionsForComboBoxPopupMenu (*this, label != nullptr ? *label : noLabel),
                        [safe = juce::Component::SafePointer<ZellComboBox> (this)] (int result)
                        {
                            // The list is shown asynchronously, and the box may be deleted before
                            // the result arrives.
                            if (safe != nullptr)
                                safe->chooseItem (result);
                        });
}

void ZellComboBox::chooseItem (int itemId)
{
    // Comes before the test for 0 because JUCE regards the popup as open until hidePopup is
    // called: a dismissed list has to be closed here too, or the box would not open it again.
    hidePopup();

    if (itemId == 0)
        return;

    if (itemId == getSelectedId() && choosingShownItemNotifies)
    {
        // The framework tells the listeners of a change only: the selection goes through
        // no item and back, unseen, so that they hear of it.
        setSelectedId (0, juce::dontSendNotification);
        setSelectedId (itemId, juce::sendNotificationSync);
        return;
    }

    setSelectedId (itemId);
}

void ZellComboBox::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto textColour = findColour (juce::ComboBox::textColourId);

    g.setColour (findColour (juce::TextButton::buttonColourId));
    g.drawRect (1, 1, w - 2, h - 2, 1);

    if (drawSideLines)
    {
        g.setColour (juce::Colour (0xff1f1e23));
        g.drawRect (0, 0, 2, h, 1);
        g.drawRect (w - 2, 0, 2, h, 1);
    }

    // The argument true counts the children as well, so the tint stays while the mouse is on an
    // arrow.
    if (hoverTint && isMouseOver (true))
    {
        const auto tint = findColour (juce::ToggleButton::textColourId);
        g.setColour (tint.darker (0.4f).withAlpha ((juce::uint8) 0x1a));
        g.fillRect (getLocalBounds());

        if (withArrows)
        {
            g.setColour (tint.darker (0.6f).withAlpha ((juce::uint8) 0x99));
            g.fillRect (0, 0, (int) (0.2f * (float) w), h);
            g.fillRect ((int) (0.8f * (float) w), 0, (int) (0.2f * (float) w), h);
        }
    }

    juce::ComboBox::paint (g);

    auto* label = findTextLabel();

    if (label == nullptr)
        return;

    // Text shrinks to fit a low box: a label font of 15 in a box 12 high becomes 11.4. The lower
    // limit keeps the height above zero for the division below.
    juce::Font font (juce::jlimit (0.1f, 10000.0f, juce::jmin (label->getFont().getHeight(), 0.95f * (float) h)));

    if (auto* lf = dynamic_cast<corvane::corvaneDefaultLookAndFeel*> (&getLookAndFeel()))
        font = lf->withOwnTypeface (font);

    const auto border = label->getBorderSize();
    const juce::Rectangle<int> textArea (border.getLeft(), border.getTop(),
                                         label->getWidth() - border.getLeftAndRight(),
                                         label->getHeight() - border.getTopAndBottom());
    g.setColour (textColour);
    g.setFont (font);
    // As many lines are allowed as fit, and at least one: an area 30 high with a font of 15 gives
    // two.
    g.drawFittedText (label->getText(), textArea, label->getJustificationType(),
                      juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                      label->getMinimumHorizontalScale());
}
}
