/*
 * Checks a base look and a product look against fixed expectations, partly by asking them for
 * colours, fonts and sizes, partly by having them draw one widget into a small off-screen image
 * and reading its pixels back. Colours, size, enablement and named properties are set on a widget
 * before the draw call, since the look reads them while it draws. For label and toggle text a
 * reference is drawn in the product's typeface and compared. Widgets are declared after the look
 * they point to, so the look outlives them.
 */
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "corvane_lib/gui/Artwork.h"
#include "GuiTestSupport.h"
#include <gtest/gtest.h>

using corvane::corvaneDefaultLookAndFeel;

namespace
{
juce::Colour pixel (const juce::Image& image, int x, int y)    { return image.getPixelAt (x, y); }

// Starts from a cleared ARGB image. Over an opaque background the tests read blended colours; with
// transparentBlack the fill adds nothing, so a pixel's alpha is what the look itself drew, which
// the separator and disabled-bar checks need. Image is a reference-counted handle, so returning it
// copies no pixels.
juce::Image drawInto (int w, int h, juce::Colour background, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (background);
    draw (g);
    return image;
}
}

TEST (LookAndFeel, BothColourTablesHoldTheirEntriesOverTheFrameworkScheme)
{
    corvaneDefaultLookAndFeel base;
    MorvekLookAndFeel product;

    // A zero in inBase means the base look is not asked about that id, not that its colour is
    // transparent black. The product value is compared for every row.
    struct Row { int id; juce::uint32 inBase, inProduct; };
    const Row rows[] =
    {
        { corvaneDefaultLookAndFeel::accentColourId,             0xffffff00, 0xff73e6cd },
        { juce::Slider::rotarySliderFillColourId,                0x80ffff00, 0xff73e6cd },
        { juce::PopupMenu::highlightedBackgroundColourId,        0xffffff00, 0xffffff00 },
        { juce::Label::textColourId,                             0xccffff00, 0xffbec0c3 },
        { juce::AlertWindow::backgroundColourId,                 0xff333333, 0xff333333 },
        { juce::TooltipWindow::backgroundColourId,               0xff333333, 0xff2a2a2a },
        { juce::TooltipWindow::textColourId,                     0xffffffff, 0xffbec0c3 },
        { juce::TextButton::textColourOnId,                      0xffffff00, 0xffffff00 },
        { juce::TextButton::buttonOnColourId,                    0xffffff00, 0xff2da087 },
        { juce::ScrollBar::thumbColourId,                        0xffffff00, 0xff434447 },
        { juce::ScrollBar::backgroundColourId,                   0x66ffff00, 0xff202126 },
        { juce::ListBox::backgroundColourId,                     0,          0xff141414 },
        { (int) MorvekLookAndFeel::pagePanelColourId,                  0,          0xff27282f },
        { (int) MorvekLookAndFeel::gridColour3Id,                      0,          0xfffffff0 },
        { (int) MorvekLookAndFeel::noteAlternateColourId,              0,          0xffaf64ca },
        { juce::LassoComponent<int>::lassoOutlineColourId,       0,          0xffadff2f },
    };

    for (const auto& row : rows)
    {
        if (row.inBase != 0)
            EXPECT_EQ (base.findColour (row.id).getARGB(), row.inBase) << std::hex << row.id;

        EXPECT_EQ (product.findColour (row.id).getARGB(), row.inProduct) << std::hex << row.id;
    }

    // Ids the tables leave alone keep the framework's value.
    juce::LookAndFeel_V4 framework;
    // Compared with a fresh LookAndFeel_V4 instead of a literal, so the check follows the
    // framework's own scheme.
    EXPECT_EQ (product.findColour (juce::TextEditor::backgroundColourId), framework.findColour (juce::TextEditor::backgroundColourId));
}

TEST (LookAndFeel, FontSizesFollowTheHeightsTheyAreAskedFor)
{
    corvaneDefaultLookAndFeel base;
    MorvekLookAndFeel product;
    juce::TextButton button;
    juce::ComboBox box;
    juce::Label label;
    juce::Slider slider;

    // The base numbers fit min (15, 0.6 * height): 20 gives 12, while 40 would give 24 and stops
    // at 15. The product numbers fit min (50, 0.85 * height): 20 gives 17, 40 gives 34, and 100
    // would give 85 but stops at 50.
    struct Case { int height; float inBase, inProduct; };
    for (auto c : { Case { 100, 15.0f, 50.0f }, Case { 40, 15.0f, 34.0f }, Case { 20, 12.0f, 17.0f } })
    {
        EXPECT_FLOAT_EQ (base.getTextButtonFont (button, c.height).getHeight(), c.inBase) << c.height;
        EXPECT_FLOAT_EQ (product.getTextButtonFont (button, c.height).getHeight(), c.inProduct) << c.height;
    }

    // None of these widgets has been given a size, so the heights expected here must not shrink
    // with the component's own height.
    EXPECT_FLOAT_EQ (base.getComboBoxFont (box).getHeight(), 14.0f);
    EXPECT_FLOAT_EQ (product.getComboBoxFont (box).getHeight(), 25.0f);
    EXPECT_FLOAT_EQ (base.getLabelFont (label).getHeight(), 14.0f);
    EXPECT_FLOAT_EQ (product.getLabelFont (label).getHeight(), 40.0f);
    EXPECT_FLOAT_EQ (product.getPopupMenuFont().getHeight(), 40.0f);
    EXPECT_FLOAT_EQ (product.getSliderPopupFont (slider).getHeight(), 16.0f);
    EXPECT_TRUE (product.getSliderPopupFont (slider).isBold());

    // With the 40-pixel font every pop-up row is 48 high, separators too.
    for (auto* lf : std::initializer_list<juce::LookAndFeel*> { &base, &product })
        for (bool separator : { false, true })
        {
            int w = 0, h = 0;
            // The standard height of 20 passed in does not hold the row down to 20. The width must
            // exceed 96, twice the row height, for a separator as well.
            lf->getIdealPopupMenuItemSize ("Reverb", separator, 20, w, h);
            EXPECT_EQ (h, 48);
            EXPECT_GT (w, 96);
        }
}

TEST (LookAndFeel, TheProductFontIsWhatTextIsDrawnWith)
{
    MorvekLookAndFeel product;
    const auto* data = corvane::artwork::find (corvane::artwork::latoRegular);
    // Ends the test here if the font is not found, because the next line dereferences the pointer.
    ASSERT_NE (data, nullptr);
    auto lato = juce::Typeface::createSystemTypefaceFor (data->data, (size_t) data->size);

    EXPECT_EQ (product.withOwnTypeface (juce::Font (24.0f)).getTypefaceName(), "Lato");
    // The temporary slider lives until the end of the full expression, so the reference stays
    // valid during the call.
    EXPECT_EQ (product.getSliderPopupFont (*std::make_unique<juce::Slider>()).getTypefaceStyle(), "Bold");

    // A label with a plain default font, drawn by the look, is pixel for pixel the same
    // text drawn in Lato directly.
    juce::Label label ({}, "Quarn 128 BPM");
    label.setLookAndFeel (&product);
    label.setFont (juce::Font (24.0f));
    // Without a border the label's text area is the full 300 by 40, the same rectangle the direct
    // drawing uses; a border would shift the text and make pixels differ.
    label.setBorderSize ({});
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setSize (300, 40);

    auto viaLook = drawInto (300, 40, juce::Colours::black, [&] (juce::Graphics& g) { product.drawLabel (g, label); });
    auto direct = drawInto (300, 40, juce::Colours::black, [&] (juce::Graphics& g)
    {
        // Built from the typeface object, not from a name, so this side does not depend on the
        // look's font lookup. The label's minimum horizontal scale is passed on below so that both
        // sides may squeeze the text to the same limit.
        juce::Font f (lato);
        f.setHeight (24.0f);
        g.setFont (f);
        g.setColour (juce::Colours::white);
        g.drawFittedText ("Quarn 128 BPM", { 0, 0, 300, 40 }, juce::Justification::centredLeft, 1, label.getMinimumHorizontalScale());
    });

    int differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 300; ++x)
            differing += viaLook.getPixelAt (x, y) != direct.getPixelAt (x, y);

    EXPECT_EQ (differing, 0);
    // Guards the comparison above: two blank images would also have no differing pixels.
    EXPECT_FALSE (corvane::test::inkBounds (viaLook, juce::Colours::black).isEmpty());
    label.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, RotarySlidersUsePointerStyleUpToRadiusTenAndArcsAbove)
{
    MorvekLookAndFeel product;
    juce::Slider slider;
    // Red on a black background lets the red channel alone tell whether the pointer or value arc
    // covers a pixel.
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    const auto params = slider.getRotaryParameters();

    // The pointer style draws a line from the centre; the arc style leaves the centre empty.
    for (auto [size, pointer] : { std::pair { 31, true }, std::pair { 32, false } })
    {
        slider.setSize (size, size);
        // A structured binding cannot be captured by reference before C++20, so size is copied
        // into a capture of its own.
        auto image = drawInto (size, size, juce::Colours::black, [&, size = size] (juce::Graphics& g)
        {
            product.drawRotarySlider (g, 0, 0, size, size, 0.5f, params.startAngleRadians, params.endAngleRadians, slider);
        });

        // With the 5-pixel margin used for the ring below, size 31 gives 31 / 2 - 5 = 10 in whole
        // numbers and size 32 gives 11, one on either side of the switch. Position 0.5 points
        // straight up, so the pixel two above the centre lies on the pointer if there is one.
        EXPECT_EQ (pixel (image, size / 2, size / 2 - 2).getRed() > 100, pointer) << size;
    }

    // Unipolar at the middle: no value arc at all; bipolar at the middle: half the ring.
    slider.setSize (64, 64);
    // Draws the slider at the given position and tells whether the ring is lit at one angle. The
    // "uni" property is set first because it decides where the value arc begins: at the start
    // angle when false, at the middle when true.
    auto ringPixelLit = [&] (bool uni, float pos, float atAngle)
    {
        slider.getProperties().set ("uni", uni);
        auto image = drawInto (64, 64, juce::Colours::black, [&] (juce::Graphics& g)
        {
            product.drawRotarySlider (g, 0, 0, 64, 64, pos, params.startAngleRadians, params.endAngleRadians, slider);
        });
        // Half of 64 less the margin, times 0.85, is a radius of 22.95, which puts the probe on
        // the arc's stroke. This has to follow the geometry in drawRotarySlider: if the ring moves
        // there, the probe misses it.
        const auto r = (32 - 5) * 0.85f;
        const auto p = juce::Point<float> (32.0f, 32.0f).getPointOnCircumference (r, atAngle).roundToInt();
        return pixel (image, p.x, p.y).getRed() > 150;
    };

    // A quarter of the way round lies between the start and the middle. An arc from the start to
    // 0.5 covers it, an arc from the middle to 0.5 has no length, and one from the middle to 0
    // covers it again.
    const auto quarter = params.startAngleRadians + 0.25f * (params.endAngleRadians - params.startAngleRadians);
    EXPECT_TRUE (ringPixelLit (false, 0.5f, quarter));
    EXPECT_FALSE (ringPixelLit (true, 0.5f, quarter));
    EXPECT_TRUE (ringPixelLit (true, 0.0f, quarter));   // from the middle back to the start
}

TEST (LookAndFeel, PopupItemsAndSeparatorsDrawWhereAndHowTheyShould)
{
    corvaneDefaultLookAndFeel base;
    const juce::Colour textColour (0xff808080);

    auto item = [&] (juce::Colour accent, bool active)
    {
        // The accent is changed on the shared look, so it has to be set before the drawing and
        // stays until the next call replaces it.
        base.setColour (corvaneDefaultLookAndFeel::accentColourId, accent);
        return drawInto (200, 48, juce::Colours::transparentBlack, [&] (juce::Graphics& g)
        {
            // The item is highlighted and is also given a mid-grey text colour. The black and
            // white results expected below show that the contrast with the accent decides the text
            // of an active highlighted row, not this grey.
            base.drawPopupMenuItem (g, { 0, 0, 200, 48 }, false, active, true, false, false, "MMMMMMMM", {}, nullptr, &textColour);
        });
    };

    // A bright accent gets black text, a dark one white; the highlight stays opaque even
    // for an inactive item, whose text is veiled.
    auto bright = item (juce::Colour (0xffffff00), true);
    auto dark = item (juce::Colour (0xff434447), true);
    auto inactive = item (juce::Colour (0xff434447), false);

    // Scans the row halfway down the 48-pixel item. The text is a run of Ms, whose upright strokes
    // cross that row, so some pixel there shows the text colour at nearly full strength.
    auto darkestIn = [] (const juce::Image& image) { float b = 1.0f; for (int x = 60; x < 140; ++x) b = juce::jmin (b, image.getPixelAt (x, 24).getBrightness()); return b; };
    auto brightestIn = [] (const juce::Image& image) { float b = 0.0f; for (int x = 60; x < 140; ++x) b = juce::jmax (b, image.getPixelAt (x, 24).getBrightness()); return b; };

    EXPECT_LT (darkestIn (bright), 0.1f);
    EXPECT_GT (brightestIn (dark), 0.9f);
    EXPECT_EQ (inactive.getPixelAt (2, 2).getAlpha(), 0xff);
    // The limit lies well below the 0.9 that the active item's text has to pass on the same dark
    // accent.
    EXPECT_LT (brightestIn (inactive), 0.6f);

    // A separator in a 20-pixel area: dark row at +9, light row at +10, 5 pixels in.
    auto separator = drawInto (100, 20, juce::Colours::transparentBlack, [&] (juce::Graphics& g)
    {
        base.drawPopupMenuItem (g, { 0, 0, 100, 20 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    });
    EXPECT_EQ (separator.getPixelAt (50, 9).getARGB(), 0x33000000u);
    EXPECT_EQ (separator.getPixelAt (50, 10).getAlpha(), 0x66);
    EXPECT_EQ (separator.getPixelAt (4, 9).getAlpha(), 0);
    // With 5 pixels left free at both ends of a 100-pixel area the line covers x = 5 to 94, so 4
    // and 95 must stay clear.
    EXPECT_EQ (separator.getPixelAt (5, 9).getAlpha(), 0x33);
    EXPECT_EQ (separator.getPixelAt (95, 9).getAlpha(), 0);
    EXPECT_EQ (separator.getPixelAt (50, 8).getAlpha(), 0);
}

TEST (LookAndFeel, TooltipsOpenAwayFromTheCentreAndStayInsideTheParent)
{
    MorvekLookAndFeel product;
    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    // The width at an arbitrary position serves as the reference: moving the tip must not resize
    // it.
    const auto size = product.getTooltipBounds ("Load a full demo beat", {}, parent).getWidth();

    auto below = product.getTooltipBounds ("Load a full demo beat", { 900, 700 }, parent);
    EXPECT_LT (below.getRight(), 900);
    EXPECT_LT (below.getBottom(), 700);
    // The point (900, 700) is right of and below the parent's centre (500, 400), so the tip goes
    // to its upper left, ending 12 pixels before it. A point on the other side, as in the next
    // case, gets the tip 24 to the right and 20 down.
    EXPECT_EQ (below.getRight(), 900 - 12);

    auto corner = product.getTooltipBounds ("Load a full demo beat", { 0, 0 }, parent);
    EXPECT_EQ (corner.getPosition(), juce::Point<int> (24, 20));
    EXPECT_EQ (corner.getWidth(), size);

    juce::String longText;
    for (int i = 0; i < 60; ++i)
        longText << "word ";
    auto narrow = product.getTooltipBounds (longText, { 10, 10 }, { 0, 0, 300, 800 });
    // The tip takes the parent's full width. Placed 24 right of x = 10 it would run from 34 to
    // 334, so it has to be pushed back to x = 0 to pass the containment check.
    EXPECT_EQ (narrow.getWidth(), 300);
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 300, 800).contains (narrow));
}

TEST (LookAndFeel, ProductWidgetsDrawTheirVariants)
{
    MorvekLookAndFeel product;

    // An overview scroll bar with its thumb at the very start fills only after the thumb.
    juce::ScrollBar bar (false);
    bar.setLookAndFeel (&product);
    // Named properties select a drawing variant; this one must be set before the draw call.
    bar.getProperties().set ("Display", true);
    auto overview = drawInto (200, 20, juce::Colours::black, [&] (juce::Graphics& g)
    {
        product.drawScrollbar (g, bar, 0, 0, 200, 20, false, 0, 50, false, false);
    });
    // The thumb covers 0 to 50, so x = 20 lies in it and keeps the background, while x = 120 lies
    // behind it and gets the product's thumb colour.
    EXPECT_EQ (pixel (overview, 20, 10), juce::Colours::black);
    EXPECT_EQ (pixel (overview, 120, 10), juce::Colour (0xff434447));

    // A disabled bar slider: half saturation, 80 % alpha.
    juce::Slider slider (juce::Slider::LinearBar, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&product);
    slider.setEnabled (false);
    auto disabledBar = drawInto (100, 20, juce::Colours::transparentBlack, [&] (juce::Graphics& g)
    {
        product.drawLinearSlider (g, 0, 0, 100, 20, 80.0f, 0.0f, 0.0f, juce::Slider::LinearBar, slider);
    });
    const auto barColour = pixel (disabledBar, 40, 10);
    // 80 % of 255 is 204. The bar ends at 80, so x = 40 is inside it and x = 90 outside, where the
    // transparent background must be untouched.
    EXPECT_NEAR (barColour.getAlpha(), 204, 2);
    EXPECT_NEAR (barColour.getSaturation(), juce::Colour (0xff73e6cd).getSaturation() * 0.5f, 0.06f);
    EXPECT_EQ (pixel (disabledBar, 90, 10).getAlpha(), 0);

    // A disabled toggle is veiled; positionComboBoxText uses the box's own colour if any.
    juce::ToggleButton toggle ("Beat");
    toggle.setLookAndFeel (&product);
    toggle.setSize (80, 30);
    auto enabled = drawInto (80, 30, juce::Colours::black, [&] (juce::Graphics& g) { product.drawToggleButton (g, toggle, false, false); });
    toggle.setEnabled (false);
    auto veiled = drawInto (80, 30, juce::Colours::black, [&] (juce::Graphics& g) { product.drawToggleButton (g, toggle, false, false); });
    EXPECT_TRUE (corvane::test::nearlyEqual (pixel (veiled, 4, 4), pixel (enabled, 4, 4).overlaidWith (juce::Colour (0x33000000))));
    // Needed beside the check above: a veil over a pixel that is already black would change
    // nothing, and that check alone would then pass with no veil drawn.
    EXPECT_NE (pixel (veiled, 4, 4), pixel (enabled, 4, 4));

    juce::ComboBox box;
    box.setLookAndFeel (&product);
    juce::Label text;
    box.setSize (200, 40);
    product.positionComboBoxText (box, text);
    EXPECT_EQ (text.findColour (juce::Label::textColourId), juce::Colour (0xff73e6cd));
    EXPECT_EQ (text.getBounds(), juce::Rectangle<int> (0, 0, 200, 40));
    box.setColour (juce::ComboBox::textColourId, juce::Colour (0x80ff0000));
    product.positionComboBoxText (box, text);
    // The box's own colour wins over the accent but loses its transparency: 0x80ff0000 arrives as
    // 0xffff0000.
    EXPECT_EQ (text.findColour (juce::Label::textColourId), juce::Colour (0xffff0000));
}

TEST (LookAndFeel, ToggleTextUsesTheFixedOrScaledFontHeight)
{
    MorvekLookAndFeel product;
    // Measures the drawn font size through the ink height of a capital H, which has no parts below
    // the baseline and grows with the font.
    const auto capHeightOf = [&] (int height, bool showLine)
    {
        juce::ToggleButton toggle ("H");
        toggle.setLookAndFeel (&product);
        toggle.getProperties().set ("ShowLine", showLine);
        toggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
        toggle.setColour (juce::TextButton::buttonColourId, juce::Colours::black);
        toggle.setSize (200, height);
        auto image = drawInto (200, height, juce::Colours::black, [&] (juce::Graphics& g) { product.drawToggleButton (g, toggle, false, false); });
        // Only the glyph: the edge lines and frame stay outside this window.
        toggle.setLookAndFeel (nullptr);
        return corvane::test::inkBounds (image.getClippedImage ({ 10, 3, 180, height - 6 }), juce::Colours::black).getHeight();
    };

    // The reference: the same letter in the same typeface at a known font height, in an area roomy
    // enough not to squeeze it.
    const auto capHeightAt = [&] (float fontHeight)
    {
        auto image = drawInto (200, 100, juce::Colours::black, [&] (juce::Graphics& g)
        {
            g.setFont (product.withOwnTypeface (juce::Font (fontHeight)));
            g.setColour (juce::Colours::white);
            g.drawText ("H", 0, 0, 200, 100, juce::Justification::centred);
        });
        return corvane::test::inkBounds (image, juce::Colours::black).getHeight();
    };

    // The two heights without the line fit min (40, 0.6 * height): 40 gives 24, and 100 would give
    // 60 but stops at 40. With "ShowLine" set, the 100-pixel toggle gets 24 instead.
    EXPECT_NEAR (capHeightOf (100, true), capHeightAt (24.0f), 1);
    EXPECT_NEAR (capHeightOf (100, false), capHeightAt (40.0f), 1);
    EXPECT_NEAR (capHeightOf (40, false), capHeightAt (24.0f), 1);
    // Shows that the two font heights are far enough apart for the one-pixel tolerance above to
    // tell them from each other.
    EXPECT_GT (capHeightAt (40.0f), capHeightAt (24.0f) + 5);
}
