/*
 * Draws buttons, alert boxes, bubbles, popup menus, labels, rotary sliders and the corner resizer
 * for a JUCE interface, around one accent colour. The constructor fills the look-and-feel's colour
 * table, and the drawing methods read it back at paint time, so the table is the main state they
 * share. Much of the drawing takes its colour from getAccent, and the fonts built here pass
 * through withOwnTypeface, which may swap in another typeface. The framework asks the font and
 * size methods for measurements before it calls the matching drawing methods, so a change to a
 * font also changes the layout that depends on it.
 */
#include "corvane_lib/gui/corvaneDefaultLookAndFeel.h"

namespace corvane
{
namespace
{
// Puts the alpha above a fixed RGB of ffff00: 0x80 gives 0x80ffff00. The cast comes before the
// shift because a uint8 would be promoted to a signed int, whose top bit an alpha of 0x80 or more
// would reach.
constexpr juce::uint32 yellowWithAlpha (juce::uint8 alpha)  { return ((juce::uint32) alpha << 24) | 0xffff00u; }
}

// Stores the pointer without dereferencing it. The colours are defaults for components that use
// this look-and-feel; a colour set on a component itself takes precedence when that component
// looks it up.
corvaneDefaultLookAndFeel::corvaneDefaultLookAndFeel (PluginState* s)
    : state (s)
{
    setColour (accentColourId,                                   juce::Colour (0xffffff00));
    setColour (juce::Slider::rotarySliderFillColourId,           juce::Colour (yellowWithAlpha (0x80)));
    setColour (juce::PopupMenu::highlightedBackgroundColourId,   juce::Colour (0xffffff00));
    setColour (juce::Label::textColourId,                        juce::Colour (yellowWithAlpha (0xcc)));
    setColour (juce::AlertWindow::backgroundColourId,            juce::Colour (0xff333333));
    setColour (juce::AlertWindow::outlineColourId,               juce::Colour (0xff000000));
    setColour (juce::TooltipWindow::backgroundColourId,          juce::Colour (0xff333333));
    setColour (juce::TooltipWindow::textColourId,                juce::Colour (0xffffffff));
    setColour (juce::TextButton::textColourOnId,                 juce::Colour (0xffffff00));
    setColour (juce::TextButton::buttonOnColourId,               juce::Colour (0xffffff00));
    setColour (juce::ScrollBar::thumbColourId,                   juce::Colour (0xffffff00));
    setColour (juce::ScrollBar::backgroundColourId,              juce::Colour (yellowWithAlpha (0x66)));
}

corvaneDefaultLookAndFeel::~corvaneDefaultLookAndFeel() = default;

// Looked up on each call rather than cached, so a changed accent shows at the next repaint. The
// check comes first because findColour asserts in debug builds when the id was never set.
juce::Colour corvaneDefaultLookAndFeel::getAccent() const
{
    return isColourSpecified (accentColourId) ? findColour (accentColourId) : juce::Colours::black;
}

// Stays true while a drag that began on the component leaves its bounds, so a slider keeps its
// hover look for the whole gesture. A disabled component never counts as hovered.
bool corvaneDefaultLookAndFeel::isHovered (const juce::Component& c)
{
    return c.isMouseOverOrDragging() && c.isEnabled();
}

// The null returned here tells withOwnTypeface to leave the font as it is.
juce::Typeface::Ptr corvaneDefaultLookAndFeel::getOwnTypeface (bool)
{
    return {};
}

// Swaps the typeface only in fonts that still carry the default sans-serif name; a font that names
// its own typeface comes back unchanged, as does any font when getOwnTypeface gives null. Passing
// a font through twice is therefore harmless.
juce::Font corvaneDefaultLookAndFeel::withOwnTypeface (const juce::Font& font)
{
    if (font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
        return font;

    auto face = getOwnTypeface (font.isBold());

    if (face == nullptr)
        return font;

    // A font built from a typeface starts at the framework's default size and spacing, so these
    // properties have to be copied over or the text would change size. Boldness is already in the
    // choice of face.
    juce::Font resolved (face);
    resolved.setHeight (font.getHeight());
    resolved.setHorizontalScale (font.getHorizontalScale());
    resolved.setExtraKerningFactor (font.getExtraKerningFactor());
    resolved.setUnderline (font.isUnderlined());
    return resolved;
}

//==============================================================================
void corvaneDefaultLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                      bool isHighlighted, bool isDown)
{
    // The background colour passed in is ignored. Pressed wins over highlighted, and only an
    // outline is drawn, so whatever lies behind the button shows through.
    auto colour = getAccent();

    if (isDown)
        colour = colour.darker (0.4f);
    else if (isHighlighted)
        colour = colour.brighter (0.4f);

    g.setColour (colour);
    g.drawRoundedRectangle (button.getLocalBounds().toFloat(), 8.0f, 2.0f);
}

juce::Font corvaneDefaultLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // 60% of the button's height, capped at 15: a height of 20 gives 12, and from 25 upwards it
    // stays at 15.
    return withOwnTypeface (juce::Font (juce::jmin (15.0f, (float) buttonHeight * 0.6f)));
}

void corvaneDefaultLookAndFeel::drawTextButtonLabel (juce::Graphics& g, juce::TextButton& button, const juce::Font& font)
{
    // For a 100 by 20 button with a font of height 12, yIndent is 4, cornerSize 10 and fontHeight
    // 8. A free side is indented by min (8, 2 + 10 / 2) = 7 and a side connected to a neighbour by
    // 2 + 10 / 4 = 4, so with both sides free the text gets 86 pixels.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.7f);
    const int leftIndent  = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // A button narrower than its two indents gets no label, since the width would be zero or
    // negative.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          juce::Justification::centred, 2);
}

void corvaneDefaultLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool isDown)
{
    auto font = getTextButtonFont (button, button.getHeight());
    // Font and colour must be set on g before drawTextButtonLabel runs, because that method uses
    // its font argument only to work out the indents.
    g.setFont (font);

    auto colour = getAccent();

    // A press brightens the text, while drawButtonBackground darkens the outline for the same
    // state.
    if (isDown)
        colour = colour.brighter (0.6f);
    else if (isHighlighted)
        colour = colour.brighter (0.8f);

    g.setColour (colour);
    drawTextButtonLabel (g, button, font);
}

void corvaneDefaultLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool isDown)
{
    // Starts from the font already set on g and changes only its height, to 75% of the button's
    // height with a cap of 15, reached at a height of 20.
    auto font = g.getCurrentFont();
    font.setHeight (juce::jmin (15.0f, (float) button.getHeight() * 0.75f));
    g.setFont (withOwnTypeface (font));

    auto colour = button.getToggleState() ? getAccent().brighter (0.5f) : juce::Colours::grey;

    // The order matters: a press replaces the on or off colour, and the disabled alpha is applied
    // last so that it holds for whichever colour was chosen.
    if (isDown)
        colour = getAccent();

    if (! button.isEnabled())
        colour = colour.withAlpha (0.5f);

    g.setColour (colour);
    g.drawRect (button.getLocalBounds(), 1);

    // Forced opaque and independent of the button's state, so on, pressed and disabled show only
    // in the frame.
    g.setColour (button.findColour (juce::ToggleButton::textColourId).withAlpha (1.0f));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 2);
}

void corvaneDefaultLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                              juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    constexpr int iconColumn = 80;     // the room the framework's layout leaves left of the text

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    // The outline is stroked first and the fill is inset by one pixel, which leaves a thin rim of
    // the outline visible. Everything drawn after this is clipped to the same inset area.
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int textLeft = bounds.getX();

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const juce::Rectangle<float> iconRect (16.0f, 24.0f, 48.0f, 48.0f);
        const bool warning = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon;
        juce::Path icon;

        if (warning)
            icon.addTriangle (iconRect.getCentreX(), iconRect.getY(), iconRect.getRight(), iconRect.getBottom(),
                              iconRect.getX(), iconRect.getBottom());
        else
            icon.addEllipse (iconRect);

        g.setColour (warning ? juce::Colour (0xccff2a00) : getAccent());
        g.fillPath (icon);

        const auto character = warning ? "!" : alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? "i" : "?";
        // Drawn in the box's background colour, the character looks cut out of the icon.
        g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
        g.setFont (juce::Font (iconRect.getHeight() * 0.7f, juce::Font::bold));
        // Trimming 8 pixels off the top moves the centre of the text from y = 48 to y = 52,
        // towards the wide part of the triangle.
        g.drawText (character, iconRect.withTrimmedTop (warning ? 8.0f : 0.0f), juce::Justification::centred, false);
        textLeft += iconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, juce::Rectangle<int> (textLeft, 30, bounds.getWidth(), bounds.getHeight() - getAlertWindowButtonHeight() - 20)
                            .toFloat());
}

juce::Font corvaneDefaultLookAndFeel::getAlertWindowTitleFont()      { return withOwnTypeface (juce::Font (24.0f, juce::Font::bold)); }
juce::Font corvaneDefaultLookAndFeel::getAlertWindowMessageFont()    { return withOwnTypeface (juce::Font (20.0f)); }

juce::Array<int> corvaneDefaultLookAndFeel::getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>& buttons)
{
    juce::Array<int> widths;

    for (auto* button : buttons)
    {
        // The label leaves up to 0.7 of the font's height free at each side.
        const auto font = getTextButtonFont (*button, getAlertWindowButtonHeight());
        // Two font heights cover the indents of at most 0.7 per side and leave some slack. With a
        // font of height 15, a text 100 wide gives 130, while one 40 wide gives 70 and is raised
        // to the minimum of 80.
        widths.add (juce::jmax (80, juce::roundToInt (font.getStringWidthFloat (button->getButtonText()) + 2.0f * font.getHeight())));
    }

    return widths;
}

void corvaneDefaultLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble,
                                            const juce::Point<float>& tip, const juce::Rectangle<float>& body)
{
    // Limits the corner and arrow to a fifth of the body so that small bubbles keep their shape: a
    // body of 100 by 40 gets corners of 8 and an arrow base of 20.
    const auto cornerSize = juce::jmin (20.0f, body.getWidth() * 0.2f, body.getHeight() * 0.2f);
    const auto arrowBaseWidth = juce::jmin (20.0f, body.getWidth() * 0.2f);

    juce::Path p;
    // The second rectangle is the area the bubble may occupy; it is stretched to include the tip
    // so that the arrow can reach it. The half-pixel inset keeps the one-pixel stroke inside the
    // body.
    p.addBubble (body.reduced (0.5f), body.getUnion ({ tip.x, tip.y, 1.0f, 1.0f }), tip, cornerSize, arrowBaseWidth);

    g.setColour (bubble.findColour (juce::BubbleComponent::backgroundColourId));
    g.fillPath (p);
    g.setColour (bubble.findColour (juce::BubbleComponent::outlineColourId));
    g.strokePath (p, juce::PathStrokeType (1.0f));
}

//==============================================================================
void corvaneDefaultLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                   bool isSeparator, bool isActive, bool isHighlighted,
                                                   bool isTicked, bool hasSubMenu, const juce::String& text,
                                                   const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                                   const juce::Colour* textColourToUse)
{
    if (isSeparator)
    {
        // A dark line above a light one, inset by 5 at each side and close to the vertical middle:
        // in a height of 10 they fall on rows 4 and 5. The jmin and jmax calls keep tiny areas
        // from producing negative sizes.
        auto r = area.withTrimmedLeft (juce::jmin (5, area.getWidth()));
        r = r.withTrimmedRight (juce::jmin (5, r.getWidth()));
        r.removeFromTop (juce::jmax (0, r.getHeight() / 2 - 1));

        g.setColour (juce::Colour (0x33000000));
        g.fillRect (r.removeFromTop (1));
        g.setColour (juce::Colour (0x66ffffff));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    const auto textColour = textColourToUse != nullptr ? *textColourToUse
                                                       : findColour (juce::PopupMenu::textColourId);
    auto r = area.reduced (1);

    if (isHighlighted)
    {
        const auto accent = getAccent();
        g.setColour (accent);
        g.fillRect (r);
        // Highlighted text ignores textColourToUse and takes black or white by the accent's
        // brightness, so it stays readable if the accent changes. The default yellow is bright and
        // gives black.
        g.setColour (accent.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white);
    }
    else
    {
        g.setColour (textColour);
    }

    // Alters the alpha of the colour currently set, so it has to follow the setColour calls above;
    // it then carries over to the tick, the arrow and the text.
    if (! isActive)
        g.setOpacity (0.3f);

    auto font = getPopupMenuFont();
    // Keeps the text inside the row: an item 48 high allows about 36.9, so the menu font of 40 is
    // reduced there.
    const auto maxFontHeight = (float) area.getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    g.setFont (font);

    // This column is taken off even when there is neither icon nor tick, so that the texts of all
    // items line up. With r 46 high it is 57 wide, and 51 by 40 after the inset. An icon takes
    // precedence over a tick.
    auto iconArea = r.removeFromLeft (juce::jmin (r.getWidth(), (r.getHeight() * 5) / 4)).reduced (3);

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea.toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.toFloat(), true));
    }

    if (hasSubMenu)
    {
        // The strip is cut from r before the text is drawn, which keeps the text clear of the
        // arrow. The size follows the full menu font, not the height-limited copy.
        const auto a = 0.5f * getPopupMenuFont().getAscent();
        const auto strip = r.removeFromRight ((int) a);
        const auto x = (float) strip.getX();
        const auto cy = (float) r.getCentreY();

        juce::Path arrow;
        arrow.addTriangle (x, cy - a / 2.0f, x, cy + a / 2.0f, x + a / 2.0f, cy);
        g.fillPath (arrow);
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto small = font;
        // Scaled from the font already limited to the row's height, so the shortcut stays at three
        // quarters of the item's text. It is right-aligned in the same rectangle as the text.
        small.setHeight (font.getHeight() * 0.75f);
        small.setHorizontalScale (0.95f);
        g.setFont (small);
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void corvaneDefaultLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                            const juce::String& sectionName)
{
    g.setFont (getPopupMenuFont().boldened());
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    // Using only the top 80% of the height with bottom alignment lifts the text off the lower
    // edge: in a header 50 high it sits at the bottom of the first 40 rows.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

juce::Font corvaneDefaultLookAndFeel::getPopupMenuFont()
{
    return withOwnTypeface (juce::Font (40.0f));
}

// Separators and the caller's standard height are not considered; the size comes from the font
// alone. A font height of 40 gives 48, within the limits of 12 to 50, and the width adds twice
// that, 96, for the icon column, the arrow and the margins.
void corvaneDefaultLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool, int,
                                                           int& idealWidth, int& idealHeight)
{
    const auto font = getPopupMenuFont();
    idealHeight = juce::jlimit (12, 50, juce::roundToInt (font.getHeight() * 1.2f));
    idealWidth = font.getStringWidth (text) + idealHeight * 2;
}

bool corvaneDefaultLookAndFeel::shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&)
{
    return true;
}

//==============================================================================
void corvaneDefaultLookAndFeel::drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&)
{
    // The library's combo box paints its own frame and text.
}

juce::Font corvaneDefaultLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return withOwnTypeface (juce::Font (14.0f));
}

juce::Label* corvaneDefaultLookAndFeel::createComboBoxTextBox (juce::ComboBox&)
{
    // The combo box takes ownership of the label returned here.
    return new juce::Label ({}, {});
}

void corvaneDefaultLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The accent is copied into the label, so a later change of accent reaches it only when this
    // method runs again.
    label.setColour (juce::Label::textColourId, getAccent());
    label.setJustificationType (juce::Justification::centred);
    // The label covers the whole box, so the text is centred on the box itself.
    label.setBounds (0, 0, box.getWidth(), box.getHeight());
    label.setFont (getComboBoxFont (box));
}

void corvaneDefaultLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The size set on the label itself counts here; the fixed size from getLabelFont is not
    // consulted. The label's background and outline colours are not painted.
    const auto font = withOwnTypeface (label.getFont());
    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());

    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (font);
    g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

juce::Font corvaneDefaultLookAndFeel::getLabelFont (juce::Label&)
{
    return withOwnTypeface (juce::Font (14.0f));
}

//==============================================================================
void corvaneDefaultLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                  float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                                  juce::Slider& slider)
{
    // Leaves a margin of 5 around the knob: 60 by 60 gives a radius of 25. At 30 by 30 the radius
    // is 10, which selects the simpler drawing below.
    const int radius = juce::jmin (width / 2, height / 2) - 5;
    const auto centreX = (float) x + (float) width * 0.5f;
    const auto centreY = (float) y + (float) height * 0.5f;
    const auto rx = centreX - (float) radius;
    const auto ry = centreY - (float) radius;
    const auto rw = (float) radius * 2.0f;

    // A slider without this property reads as false. When it is true, the value arc grows from the
    // middle of the range instead of its start.
    const bool uni = slider.getProperties()["uni"];
    const auto span = rotaryEndAngle - rotaryStartAngle;
    const auto arcStart = uni ? rotaryStartAngle + span * 0.5f : rotaryStartAngle;
    // Both cases end at the same angle; only the arc's origin differs. With a range of 0 to 4 and
    // a position of 0.75, the plain case gives 0 + 0.75 * 4 = 3 and the other 2 + 0.25 * 4 = 3.
    // Below 0.5 the latter arc runs backwards from the middle.
    const auto angle = arcStart + (sliderPos - (uni ? 0.5f : 0.0f)) * span;

    const bool enabled = slider.isEnabled();
    const bool hovered = isHovered (slider);
    const juce::Colour disabledGrey (0x80808080);

    if (radius > 10)
    {
        // withAlpha replaces the alpha stored in the colour, so the half-transparent default set
        // in the constructor does not show here.
        const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId)
                              .withAlpha (hovered ? 1.0f : 0.8f).brighter (0.2f);

        juce::Path valueArc;
        valueArc.addPieSegment (rx, ry, rw, rw, arcStart, angle, 0.7f);
        g.setColour (enabled ? fill : disabledGrey);
        g.fillPath (valueArc);

        juce::Path track;
        track.addPieSegment (rx, ry, rw, rw, rotaryStartAngle, rotaryEndAngle, 0.7f);
        track.closeSubPath();
        // The cast selects the 0 to 255 overload of withAlpha, where 0x1a is about 10%; the float
        // overload expects 0 to 1. The track tints the full range and also lies over the value
        // arc.
        g.setColour (fill.withAlpha ((juce::uint8) 0x1a));
        g.fillPath (track);

        g.setColour (enabled ? slider.findColour (juce::Slider::rotarySliderOutlineColourId) : disabledGrey);
        g.strokePath (track, juce::PathStrokeType (! enabled ? 0.3f : (hovered ? 2.0f : 1.2f),
                                                   juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    else
    {
        g.setColour (enabled ? slider.findColour (juce::Slider::rotarySliderFillColourId).withAlpha (hovered ? 1.0f : 0.8f)
                             : disabledGrey);

        // The shape is built around the origin, pointing straight up, so that one transform can
        // place it. For rw = 20 the ring has a radius of 8 and the pointer runs from the centre to
        // y = 2 - 10 = -8, ending on the ring.
        juce::Path ring, p;
        ring.addEllipse (-0.4f * rw, -0.4f * rw, 0.8f * rw, 0.8f * rw);
        juce::PathStrokeType (rw * 0.05f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createStrokedPath (p, ring);
        // Added after the stroke because createStrokedPath replaces the contents of p.
        p.addLineSegment ({ 0.0f, 0.0f, 0.0f, rw * 0.1f - (float) radius }, rw * 0.1f);

        // Rotation has to come before the translation, or the knob would swing around the
        // component's origin instead of its own centre.
        g.fillPath (p, juce::AffineTransform::rotation (angle).translated (centreX, centreY));
    }
}

void corvaneDefaultLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    const auto t = 0.1f * (float) juce::jmin (w, h);
    g.setColour (isMouseOver || isMouseDragging ? getAccent() : juce::Colours::lightgrey);

    // Each step draws a shorter diagonal nearer the bottom right corner: at 20 by 20 the lines are
    // 2 thick and start at x = 0, 6, 12 and 18. The extra pixel pushes their ends past the edges.
    for (auto i : { 0.0f, 0.3f, 0.6f, 0.9f })
        g.drawLine ((float) w * i, (float) h + 1.0f, (float) w + 1.0f, (float) h * i, t);
}
}
