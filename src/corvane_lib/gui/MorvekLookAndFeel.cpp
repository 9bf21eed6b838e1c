/*
 * Fills the colour table once in the constructor, then draws from it, mostly through findColour()
 * on the component so that a single control can override a colour. Some shades, such as those of
 * the file rows, are fixed in the drawing code instead. Measuring and drawing share helpers that
 * must stay in step: getTextButtonFont() sets the size drawButtonText() uses, and
 * layoutTooltipText() serves both the tooltip's bounds and its painting. Sizes are in the view's
 * unscaled pixels, which is why fonts and indents look large.
 */
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/gui/Fonts.h"
#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
// A folder in a light-blue gradient with a blue outline.
const char* const folderSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="706" height="532" viewBox="0 0 706 532">
<defs><linearGradient id="f" x1="0" y1="0" x2="0" y2="532" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="#d8ecff"/><stop offset="1" stop-color="#7fb6f0"/></linearGradient></defs>
<path d="M16 60 Q16 24 52 24 L250 24 Q274 24 290 48 L312 80 L654 80 Q690 80 690 116 L690 480 Q690 516 654 516 L52 516 Q16 516 16 480 Z"
 fill="url(#f)" stroke="#2f6fc0" stroke-width="14" stroke-linejoin="round"/>
<path d="M16 150 L690 150" stroke="#2f6fc0" stroke-width="8" opacity="0.45"/>
</svg>)svg";
}

MorvekLookAndFeel::MorvekLookAndFeel (corvane::PluginState* s)
    : corvaneDefaultLookAndFeel (s)
{
    // Colours are written as alpha, red, green, blue. The lasso fill, at alpha 0x33, is the one
    // entry that is not opaque, so that the items under the lasso stay visible.
    const std::pair<int, juce::uint32> table[] =
    {
        { accentColourId,                                              0xff73e6cd },
        { juce::PopupMenu::backgroundColourId,                         0xff2a2a2a },
        { juce::ScrollBar::thumbColourId,                              0xff434447 },
        { juce::ScrollBar::backgroundColourId,                         0xff202126 },
        { juce::TooltipWindow::backgroundColourId,                     0xff2a2a2a },
        { juce::BubbleComponent::backgroundColourId,                   0xff2a2a2a },
        { juce::BubbleComponent::outlineColourId,                      0xff000000 },
        { juce::Slider::rotarySliderOutlineColourId,                   0xff808080 },
        { juce::Slider::rotarySliderFillColourId,                      0xff73e6cd },
        { juce::TextButton::buttonColourId,                            0xff282a2f },
        { juce::ToggleButton::textColourId,                            0xff73e6cd },
        { juce::TextButton::buttonOnColourId,                          0xff2da087 },
        { juce::ResizableWindow::backgroundColourId,                   0xff141414 },
        { juce::ListBox::backgroundColourId,                           0xff141414 },
        { juce::Label::textColourId,                                   0xffbec0c3 },
        { juce::TooltipWindow::textColourId,                           0xffbec0c3 },
        { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,    0xff7f838c },
        { juce::MidiKeyboardComponent::keyDownOverlayColourId,         0xff191b1f },
        { juce::MidiKeyboardComponent::shadowColourId,                 0xff000000 },
        { juce::TooltipWindow::outlineColourId,                        0xffffffff },
        { juce::DirectoryContentsDisplayComponent::highlightColourId,  0xff73e6cd },
        { juce::ComboBox::textColourId,                                0xff73e6cd },
        { pagePanelColourId,                                           0xff27282f },
        { gridColour1Id,                                               0xff27282f },
        { gridAlternateRowColourId,                                    0xff37373e },
        { gridColour3Id,                                               0xfffffff0 },
        { gridRowColourId,                                             0xff2b2c33 },
        { gridKeysColourId,                                            0xff808080 },
        { noteFillColourId,                                            0xffcab364 },
        { noteAlternateColourId,                                       0xffaf64ca },
        { noteOutlineColourId,                                         0xff2a2a2a },
        { juce::LassoComponent<int>::lassoFillColourId,                0x33000000 },
        { juce::LassoComponent<int>::lassoOutlineColourId,             0xffadff2f },
        // The tree's depth guides: quiet lines on the dark column.
        { juce::TreeView::linesColourId,                               0xff3c3d45 },
    };

    for (auto& [id, argb] : table)
        setColour (id, juce::Colour (argb));

    // Both faces come from the process-wide holder, so several looks share them. Setting the
    // default sans-serif face makes plain default fonts resolved through this look use the regular
    // face as well.
    regularFace = corvane::fonts::typeface (false);
    boldFace = corvane::fonts::typeface (true);
    setDefaultSansSerifTypeface (regularFace);
}

MorvekLookAndFeel::~MorvekLookAndFeel()
{
    folderImage.reset();
}

juce::Typeface::Ptr MorvekLookAndFeel::getOwnTypeface (bool bold)
{
    // Falls back to the regular face when the bold one could not be loaded, as
    // corvane::fonts::typeface() does.
    return bold && boldFace != nullptr ? boldFace : regularFace;
}

//==============================================================================
void MorvekLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                       bool isScrollbarVertical, int thumbStart, int thumbSize, bool isMouseOver, bool)
{
    auto colour = scrollbar.findColour (juce::ScrollBar::thumbColourId);

    // A property that was never set reads as false, so a scroll bar gets the ordinary rounded
    // thumb unless its owner has set "Display".
    if (! (bool) scrollbar.getProperties()["Display"])
    {
        g.setColour (isMouseOver ? colour.brighter (0.25f) : colour);

        // One pixel is left free on each side of the thumb. The sizes are held at zero because a
        // very thin bar would otherwise give a negative width or height.
        const auto thumb = isScrollbarVertical
            ? juce::Rectangle<int> (x + 1, thumbStart + 1, juce::jmax (0, width - 2), juce::jmax (0, thumbSize - 2))
            : juce::Rectangle<int> (thumbStart + 1, y + 1, juce::jmax (0, thumbSize - 2), juce::jmax (0, height - 2));
        g.fillRoundedRectangle (thumb.toFloat(), 4.0f);
        return;
    }

    // An overview bar: the view's part stays empty and the rest of the track is filled.
    g.setColour (isMouseOver ? colour.brighter (0.1f) : colour);
    // The two fills leave the thumb's span open with a pixel of air at either side. With x at 0, a
    // width of 200, and a thumb of 40 starting at 50, the left fill covers 1 to 49 and the right
    // one 91 to 199.
    g.fillRect (x + 1, y + 1, juce::jmax (0, thumbStart - 2), juce::jmax (0, height - 2));
    g.fillRect (thumbStart + thumbSize + 1, y + 1, juce::jmax (0, width - (thumbStart + thumbSize) - 2),
                juce::jmax (0, height - 2));
}

int MorvekLookAndFeel::getMinimumScrollbarThumbSize (juce::ScrollBar&)
{
    // Keeps the thumb large enough to grab when the content is many times longer than the view.
    return 30;
}

void MorvekLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool isHighlighted, bool isDown)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();

    if (isHighlighted)
    {
        // A radial glow from the button's centre, fading to fully transparent. Its radius is the
        // distance from the centre to the second point: for a 100 x 40 button that is from (50,
        // 20) to (90, 32), about 42 pixels, so the glow fades out before the left and right edges.
        g.setGradientFill (juce::ColourGradient (getAccent().withAlpha ((juce::uint8) 0x66),
                                                 (float) (button.getWidth() / 2), (float) (button.getHeight() / 2),
                                                 juce::Colour (0x00ffffff), 0.9f * w, 0.8f * h, true));
        g.fillRect (button.getLocalBounds());
    }

    // The background colour passed in is not used: apart from the hover glow the button has no
    // fill, and whatever lies behind it shows through inside the outline.
    g.setColour (isDown ? juce::Colour (0xff808080) : juce::Colours::white);
    g.drawRect (button.getLocalBounds(), 1);
}

juce::Font MorvekLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The text takes 85% of the button's height, 34 for a height of 40, and stops growing at 50,
    // which it reaches at a height of about 59.
    return withOwnTypeface (juce::Font (juce::jmin (50.0f, (float) buttonHeight * 0.85f)));
}

void MorvekLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (isDown ? juce::Colours::white.darker (0.3f) : juce::Colours::white);
    drawTextButtonLabel (g, button, font);
}

float MorvekLookAndFeel::toggleTextHeight (int buttonHeight)
{
    // 0.6 of the height, but a short button's text is lifted towards 24 (the panels'
    // label size, 12 pixels at the default scale) as far as 0.8 of its height allows:
    // at 0.6 the short buttons of the panels read at 7 to 10 pixels.
    const auto h = (float) buttonHeight;
    // Worked heights: a button of 20 gets 16 (0.8 of its height), one of 35 gets 24 (the floor),
    // one of 50 gets 30 (0.6 of its height), and one of 80 is held at 40.
    return juce::jmin (40.0f, juce::jmax (h * 0.6f, juce::jmin (24.0f, h * 0.8f)));
}

void MorvekLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted, bool)
{
    const bool showLine = button.getProperties()["ShowLine"];
    // The fills stop one pixel short of each edge, so neighbouring buttons keep a thin gap between
    // them.
    const auto inner = juce::Rectangle<int> (1, 1, button.getWidth() - 2, button.getHeight() - 2);

    g.setFont (corvane::fonts::make (showLine ? 24.0f : toggleTextHeight (button.getHeight())));

    juce::Colour textColour;

    if (button.getToggleState())
    {
        g.setColour (button.findColour (juce::TextButton::buttonOnColourId));
        g.fillRect (inner);
        // The on colour is a mid teal, so the text turns black for contrast. Hovering changes
        // nothing in this state; the hover veil belongs to the off state alone.
        textColour = juce::Colours::black;
    }
    else
    {
        g.setColour (button.findColour (juce::TextButton::buttonColourId));
        g.fillRect (inner);

        if (isHighlighted)
        {
            g.setColour (button.findColour (juce::ToggleButton::textColourId).withAlpha ((juce::uint8) 0x1a));
            g.fillRect (inner);
        }

        if (showLine)
        {
            g.setColour (juce::Colour (0xff1f1e23));
            // An outline one pixel thick around a rectangle two pixels wide leaves no interior, so
            // each call paints a solid two-pixel line down one edge.
            g.drawRect (0, 0, 2, button.getHeight(), 1);
            g.drawRect (button.getWidth() - 2, 0, 2, button.getHeight(), 1);
        }

        textColour = button.findColour (juce::ToggleButton::textColourId);
    }

    g.setColour (textColour);
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 2);

    if (! button.isEnabled())
    {
        // Painted last so that it darkens the text together with the fill.
        g.setColour (juce::Colour (0x33000000));
        g.fillRect (inner);
    }
}

//==============================================================================
void MorvekLookAndFeel::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour,
                                                  bool isOpen, bool isMouseOver)
{
    // A folder's open or closed state as file trees show it: an arrow pointing down at
    // the open folder's contents, or right at the closed folder's row.
    const auto size = juce::jmin (area.getWidth(), area.getHeight()) * 0.55f;
    // The triangle reaches 0.3 of its size behind the centre and 0.45 ahead of it, which puts its
    // visual weight almost on the centre. In a 20 x 20 box the size is 11, so the open arrow is 11
    // wide and runs from 3.3 above the centre to about 5 below.
    const auto centre = area.getCentre();
    juce::Path arrow;

    if (isOpen)
        arrow.addTriangle (centre.x - size * 0.5f, centre.y - size * 0.3f, centre.x + size * 0.5f, centre.y - size * 0.3f,
                           centre.x, centre.y + size * 0.45f);
    else
        arrow.addTriangle (centre.x - size * 0.3f, centre.y - size * 0.5f, centre.x - size * 0.3f, centre.y + size * 0.5f,
                           centre.x + size * 0.45f, centre.y);

    g.setColour (isMouseOver ? getAccent().brighter (0.3f) : getAccent());
    g.fillPath (arrow);
}

bool MorvekLookAndFeel::areLinesDrawnForTreeView (juce::TreeView&)
{
    return true;
}

int MorvekLookAndFeel::getTreeViewIndentSize (juce::TreeView&)
{
    // Wide enough for the open/closed arrow and to read a level's depth at a glance (18
    // pixels at the default scale).
    return 36;
}

const juce::Drawable* MorvekLookAndFeel::getDefaultFolderImage()
{
    // Parsed on first request and kept, since every folder row asks for it. The look keeps
    // ownership, so callers must not hold the pointer beyond the look's lifetime.
    if (folderImage == nullptr)
        folderImage = createDrawableFromSVG2 (folderSvg);

    return folderImage.get();
}

std::unique_ptr<juce::Drawable> MorvekLookAndFeel::createDrawableFromSVG2 (const char* svgText)
{
    if (auto svg = juce::parseXML (juce::String::fromUTF8 (svgText)))
        return juce::Drawable::createFromSVG (*svg);

    return {};
}

void MorvekLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&,
                                            const juce::String& filename, juce::Image* icon, const juce::String&,
                                            const juce::String&, bool isDirectory, bool isItemSelected, int,
                                            juce::DirectoryContentsDisplayComponent&)
{
    // The row is built up in layers: a dark base, the row colour, the selection colour over the
    // same area, then a two-pixel frame. The order matters, because the frame has to cover the
    // edges of the fills beneath it.
    g.fillAll (juce::Colour (0xff141414));
    g.setColour (juce::Colour (0xff2a2a32));
    g.fillRect (0, 0, width - 2, height - 2);

    if (isItemSelected)
    {
        g.setColour (juce::Colour (0xff412e2e));
        g.fillRect (0, 0, width - 2, height - 2);
    }

    g.setColour (juce::Colour (0xff1f1e23));
    g.drawRect (0, 0, width, height, 2);

    // The icon column spans 2 to 30 across, which is why the file name further down starts at 32.
    const juce::Rectangle<int> iconBox (2, 2, 28, height - 4);

    if (icon != nullptr && icon->isValid())
    {
        // Fits the icon into the box without ever enlarging it. In a row 30 high the box is 28 x
        // 26, so a 64 x 64 icon shrinks to 26 x 26, while a 16 x 16 one keeps its size and is
        // centred.
        const auto scale = juce::jmin (28.0f / (float) icon->getWidth(), (float) (height - 4) / (float) icon->getHeight(), 1.0f);
        const auto w = (float) icon->getWidth() * scale;
        const auto h = (float) icon->getHeight() * scale;
        g.drawImage (*icon, juce::Rectangle<float> (w, h).withCentre (iconBox.toFloat().getCentre()),
                     juce::RectanglePlacement::stretchToFit);
    }
    else if (auto* drawing = isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage())
    {
        // The placement flags apply the same rule to drawables: centred, shrunk when too large,
        // never enlarged.
        drawing->drawWithin (g, iconBox.toFloat(),
                             juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }

    g.setColour (juce::Colour (0xffe97e5b));
    g.setFont (withOwnTypeface (juce::Font ((float) height * 0.75f)));
    g.drawFittedText (filename, 32, 0, width - 32, height, juce::Justification::centredLeft, 1);
}

//==============================================================================
juce::Font MorvekLookAndFeel::getPopupMenuFont()
{
    return withOwnTypeface (juce::Font (40.0f));
}

bool MorvekLookAndFeel::shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&)
{
    // Makes a menu follow the scale of the component it opens from, so that the 40-high menu font
    // shrinks and grows with the view.
    return true;
}

juce::Font MorvekLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return withOwnTypeface (juce::Font (25.0f));
}

void MorvekLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Forces full opacity, so the chosen item stays solid even where the box's text colour has
    // been made translucent.
    label.setColour (juce::Label::textColourId, box.findColour (juce::ComboBox::textColourId).withAlpha ((juce::uint8) 0xff));
    label.setJustificationType (juce::Justification::centred);
    // The label covers the whole box, so the text is centred on the box itself and not on a part
    // of it.
    label.setBounds (0, 0, box.getWidth(), box.getHeight());
    label.setFont (getComboBoxFont (box));
}

juce::Font MorvekLookAndFeel::getLabelFont (juce::Label&)
{
    return withOwnTypeface (juce::Font (40.0f));
}

juce::Font MorvekLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return withOwnTypeface (juce::Font (16.0f, juce::Font::bold));
}

void MorvekLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    // Only the two bar styles are drawn here; the others are handed on as a background followed by
    // a thumb, in that order so that the thumb lies on top.
    if (style != juce::Slider::LinearBar && style != juce::Slider::LinearBarVertical)
    {
        drawLinearSliderBackground (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // A disabled slider keeps its hue at half the saturation; both states are slightly
    // see-through.
    const auto base = slider.findColour (accentColourId)
                          .withMultipliedSaturation (slider.isEnabled() ? 1.0f : 0.5f)
                          .withMultipliedAlpha (0.8f);
    const bool horizontal = style == juce::Slider::LinearBar;
    // A horizontal bar grows from the left edge to the value; a vertical one hangs from the value
    // down to the bottom, because vertical positions count downwards. With a height of 100 and the
    // value at 40, it covers 40 to 101.
    const auto bar = horizontal ? juce::Rectangle<float> ((float) x, (float) y, sliderPos - (float) x, (float) height)
                                : juce::Rectangle<float> ((float) x, sliderPos, (float) width, (float) height + 1.0f - sliderPos);

    g.setGradientFill (juce::ColourGradient (base.brighter (0.08f), 0.0f, 0.0f, base.darker (0.08f), 0.0f, (float) height, false));
    g.fillRect (bar);

    // A darker line one pixel wide marks the value, and remains visible when the bar itself has no
    // length.
    g.setColour (base.darker (0.2f));
    g.fillRect (horizontal ? juce::Rectangle<float> (sliderPos, (float) y, 1.0f, (float) height)
                           : juce::Rectangle<float> ((float) x, sliderPos, (float) width, 1.0f));
}

//==============================================================================
juce::TextLayout MorvekLookAndFeel::layoutTooltipText (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.setWordWrap (juce::AttributedString::WordWrap::byWord);
    s.append (text, withOwnTypeface (juce::Font (14.0f)), colour);

    juce::TextLayout layout;
    // Balancing evens out the line lengths, so a long tip does not end in a single stray word.
    layout.createLayoutWithBalancedLineLengths (s, 800.0f);
    return layout;
}

juce::Rectangle<int> MorvekLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                          juce::Rectangle<int> parentArea)
{
    // The colour has no effect on the measurements, so any would do here; drawTooltip() lays the
    // text out again in the real one.
    const auto layout = layoutTooltipText (tipText, juce::Colours::black);
    // The extra 14 and 6 pixels become margins of about 7 at the sides and 3 above and below,
    // since the text is drawn centred in these bounds.
    const auto w = (int) (layout.getWidth() + 14.0f);
    const auto h = (int) (layout.getHeight() + 6.0f);

    // The tip opens towards the middle of the parent area, clear of the pointer. In an area 1000
    // wide with a tip of 100, a pointer at 800 puts it at 688 to 788, and a pointer at 200 puts it
    // at 224.
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 16) : screenPos.y + 20;

    // Pulls the tip back inside where the offsets would carry it over the area's edge.
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void MorvekLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> bounds ((float) width, (float) height);

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    // Half a pixel inwards, so the one-pixel outline falls on whole pixels and is not clipped at
    // the edge.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 5.0f, 1.0f);

    layoutTooltipText (text, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds);
}
