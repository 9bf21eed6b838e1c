// Renders every shared widget in its states with the product look onto one sheet, writes
// it to "widget_sheet.png" among the test pictures, and checks what can be checked by eye
// and by pixel: each cell draws something.

#include "TestPictures.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include "corvane_lib/gui/Knob.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "corvane_lib/gui/ZellListBox.h"
#include "corvane_lib/PopupDisplayComponent.h"
#include "ui/AccurateLevelMeterComponent.h"
#include "GuiTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane;

namespace
{
// Supplies six fixed rows for the list box cell. The list's selection comes in as an argument, but
// the hovered row is read from the list at paint time, so setting hoverRow before the snapshot is
// enough. A selected row keeps its colour even when hovered.
struct PresetRows  : public juce::ListBoxModel
{
    explicit PresetRows (ZellListBox& l) : list (l) {}
    int getNumRows() override { return 6; }

    void paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected) override
    {
        g.fillAll (selected ? juce::Colour (0xff412e2e) : row == list.hoverRow ? juce::Colour (0xff30303a) : juce::Colour (0xff2a2a32));
        g.setColour (juce::Colour (0xffbec0c3));
        // The cast holds only while the list inherits its look from the Sheet, which sets a
        // MorvekLookAndFeel.
        g.setFont (static_cast<MorvekLookAndFeel&> (list.getLookAndFeel()).withOwnTypeface (juce::Font ((float) h * 0.55f)));
        // Six names to match getNumRows. The text starts at 12 and ends 78 pixels short of the
        // right edge, leaving that end of the row free for the toggle.
        g.drawText (juce::StringArray { "Dusty Break", "Tape Hiss Funk", "Boom Bap 92", "Glass Keys", "Night Drive", "Init" }[row],
                    12, 0, w - 90, h, juce::Justification::centredLeft);
    }

    ZellListBox& list;
};

// The page that carries all cells. Real widgets are children placed with add; anything drawn by
// hand is queued in painters. A component paints before its children, so captions and painters lie
// beneath the widgets.
struct Sheet  : public juce::Component
{
    explicit Sheet (MorvekLookAndFeel& lf) : look (lf) { setLookAndFeel (&look); }
    // The look must be let go before it is destroyed; the test declares it ahead of the sheet, so
    // it is still alive here.
    ~Sheet() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff141414));
        g.setColour (juce::Colour (0xff73e6cd));
        g.setFont (look.withOwnTypeface (juce::Font (22.0f, juce::Font::bold)));

        for (auto& [text, area] : captions)
            g.drawText (text, area, juce::Justification::bottomLeft);

        for (auto& draw : painters)
            draw (g);
    }

    // Places a widget on the sheet and takes ownership of it. The reference is taken before the
    // move, which empties c but leaves the widget where it is, so callers can go on using it while
    // the sheet lives.
    template <typename C>
    C& add (std::unique_ptr<C> c, juce::Rectangle<int> bounds)
    {
        auto& ref = *c;
        ref.setBounds (bounds);
        addAndMakeVisible (ref);
        owned.push_back (std::move (c));
        return ref;
    }

    // y is where the row begins: the text box ends 4 pixels above it, so a caption at 60 fills 30
    // to 56.
    void caption (const juce::String& text, int x, int y)   { captions.push_back ({ text, { x, y - 30, 900, 26 } }); }

    MorvekLookAndFeel& look;
    std::vector<std::unique_ptr<juce::Component>> owned;
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> captions;
    // Run only when the sheet is painted, in the order added. What they capture by reference must
    // live until the snapshot; one that moves the origin restores it, or the later ones would be
    // displaced.
    std::vector<std::function<void (juce::Graphics&)>> painters;
};
}

TEST (WidgetSheet, EveryWidgetInItsStatesWithTheProductLook)
{
    MorvekLookAndFeel look;
    Sheet sheet (look);
    sheet.setSize (1500, 1460);

    // Text buttons and toggles.
    sheet.caption ("Text buttons: normal, over, down  /  toggles: off, on, ShowLine, disabled", 20, 60);
    for (int i = 0; i < 3; ++i)
    {
        auto& b = sheet.add (std::make_unique<juce::TextButton> ("Create Bank"), { 20 + i * 190, 70, 170, 44 });
        // Over and down depend on a real pointer, so the look is called with those flags forced.
        // The origin moves to the button because the look draws from 0, 0. i is copied, as the
        // loop is over by the time this runs.
        sheet.painters.push_back ([&b, i, &look] (juce::Graphics& g)
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (b.getPosition());
            look.drawButtonBackground (g, b, {}, i == 1, i == 2);
            look.drawButtonText (g, b, i == 1, i == 2);
        });
        // Hidden after add, which makes it visible, so that it does not paint its normal state
        // over the forced one. The ink check at the end skips hidden widgets.
        b.setVisible (false);
    }

    for (int i = 0; i < 4; ++i)
    {
        auto& t = sheet.add (std::make_unique<juce::ToggleButton> (i == 2 ? "Beat" : "PingPong"), { 620 + i * 170, 70, 150, 44 });
        t.setToggleState (i == 1, juce::dontSendNotification);
        t.getProperties().set ("ShowLine", i == 2);
        t.setEnabled (i != 3);
    }

    // Knobs drawn by the look: arcs, unipolar, disabled, and the small pointer style.
    sheet.caption ("Knobs by the look: 0.3, 0.8, unipolar 0.2 / 0.8, disabled, pointer style (31 px)", 20, 170);
    // 0.8 appears twice, at index 1 and at index 3, so that the same value can be compared with
    // and without the unipolar setting.
    const double values[] = { 0.3, 0.8, 0.2, 0.8, 0.6 };
    for (int i = 0; i < 5; ++i)
    {
        auto& k = sheet.add (std::make_unique<Knob>(), { 20 + i * 110, 180, 90, 90 });
        k.setValue (values[i]);
        k.setUnipolar (i == 2 || i == 3);
        k.setEnabled (i != 4);
    }
    sheet.add (std::make_unique<Knob>(), { 580, 210, 31, 31 }).setValue (0.7);

    // Filmstrip knobs and the gain-reduction meter.
    sheet.caption ("Filmstrips: effect knob 60x54 at 0, 0.25, 0.5, 1, disabled / gain knob 52x52", 20, 330);
    sheet.caption ("Gain-reduction meter: -6, -3, -1, 0 dB", 760, 170);
    // Adds one filmstrip knob. The range goes in before the value, since a slider clips its value
    // to its current range: -6 would be lost in a range starting at 0.
    auto strip = [&] (const char* name, int frames, bool vertical, juce::Rectangle<int> r, double value, double lo, double hi, bool enabled = true)
    {
        auto& k = sheet.add (std::make_unique<Knob>(), r);
        k.setRange (lo, hi, 0.0);
        k.setValue (value);
        k.filmstrip = artwork::getImage (name);
        k.filmstripFrames = frames;
        k.filmstripVertical = vertical;
        k.paintsWithLookAndFeel = false;
        k.setEnabled (enabled);
    };
    const std::array<double, 4> knobValues { 0.0, 0.25, 0.5, 1.0 }, meterValues { -6.0, -3.0, -1.0, 0.0 };
    for (int i = 0; i < 4; ++i)
        strip (artwork::knobFilmstrip60, 128, true, { 20 + i * 80, 340, 60, 54 }, knobValues[(size_t) i], 0.0, 1.0);
    strip (artwork::knobFilmstrip60, 128, true, { 340, 340, 60, 54 }, 0.7, 0.0, 1.0, false);
    // Values 0.2, 0.55 and 0.9.
    for (int i = 0; i < 3; ++i)
        strip (artwork::knobFilmstrip52, 128, true, { 430 + i * 70, 341, 52, 52 }, 0.2 + 0.35 * i, 0.0, 1.0);
    for (int i = 0; i < 4; ++i)
        strip (artwork::meterFilmstrip, 100, false, { 760 + i * 60, 180, 46, 139 }, meterValues[(size_t) i], -6.0, 0.0);

    // Image buttons with the generated images, and the logo.
    sheet.caption ("Image buttons: Settings off / over (as on) / on, PRESETS and SAMPLES tabs, logo", 20, 500);
    for (int i = 0; i < 3; ++i)
    {
        auto& b = sheet.add (std::make_unique<ImageToggleButton>(), { 20 + i * 170, 510, 152, 52 });
        // The images go in as on, off, over. For the middle button the over image stands in for
        // both on and off, so it shows without a pointer.
        b.setImages (artwork::getImage (i == 1 ? artwork::settingsOver : artwork::settingsOn),
                     artwork::getImage (i == 1 ? artwork::settingsOver : artwork::settingsOff),
                     artwork::getImage (artwork::settingsOver));
        b.setToggleState (i == 2, juce::dontSendNotification);
    }
    for (int i = 0; i < 2; ++i)
    {
        auto& b = sheet.add (std::make_unique<ImageToggleButton>(), { 540 + i * 250, 515, 244, 41 });
        b.setImages (artwork::getImage (i == 0 ? artwork::presetsTabOn : artwork::samplesTabOn),
                     artwork::getImage (i == 0 ? artwork::presetsTabOff : artwork::samplesTabOff),
                     artwork::getImage (i == 0 ? artwork::presetsTabOver : artwork::samplesTabOver));
        b.setToggleState (i == 0, juce::dontSendNotification);
    }
    sheet.painters.push_back ([] (juce::Graphics& g) { g.drawImageAt (artwork::getImage (artwork::logo), 1060, 518); });
    sheet.painters.push_back ([] (juce::Graphics& g)
    {
        g.drawImageAt (artwork::getImage (artwork::presetsTabOver), 1200, 515);
    });

    // Combo boxes and a list box with its Beat toggles.
    sheet.caption ("Combo boxes: plain, no side lines, with arrows  /  list box with Beat toggles", 20, 630);
    for (int i = 0; i < 3; ++i)
    {
        auto& box = sheet.add (std::make_unique<ZellComboBox> (i == 2), { 20, 640 + i * 60, 300, 44 });
        // Item ids start at 1 because a combo box uses 0 for no selection.
        box.addItemList ({ "Onsets", "1/4", "1/8", "1/16" }, 1);
        box.setSelectedItemIndex (i, juce::dontSendNotification);
        box.drawSideLines = i != 1;
    }
    // Row colours apply to rows made afterwards: set before the list is shown.
    auto newList = std::make_unique<ZellListBox> ("Presets", nullptr, true);
    newList->buttonOnColour = juce::Colour (0xff2da087);
    newList->buttonColour = juce::Colour (0xff2a2a32);
    newList->buttonTextColour = juce::Colour (0xff73e6cd);
    // The height is exactly six rows of 38 pixels, so every row is in view.
    auto& list = sheet.add (std::move (newList), { 360, 640, 480, 6 * 38 });
    PresetRows rows (list);
    juce::Array<int> withButton { 1, 2, 4 };
    list.rowsWithButton = &withButton;
    list.setRowHeight (38);
    // The model must be set before a row is selected: until then the list has no rows to select.
    list.setModel (&rows);
    list.selectRow (2);
    list.selectRightButton (4);
    // Hovered row 1, selected row 2 and lit toggle 4 are kept apart so that each state is seen by
    // itself.
    list.hoverRow = 1;

    // Meter, bubble, tooltip, pop-up items, scroll bars and a bar slider, drawn directly.
    sheet.caption ("Level meter, value bubble, tooltip, pop-up menu items, scroll bars, bar slider", 20, 930);
    auto& meter = sheet.add (std::make_unique<AccurateLevelMeterComponent>(), { 20, 940, 150, 38 });
    meter.vertical = false;
    // add laid the meter out before vertical was changed, so the layout is done again.
    meter.resized();
    meter.updateLevelMetersUI (0.9f, 0.35f);
    // A quieter second update leaves the bars below the peaks just reported: on the left 0.5 gives
    // a bar of 0.937 after 0.990 for 0.9.
    meter.updateLevelMetersUI (0.5f, 0.3f);

    auto& bubbleKnob = sheet.add (std::make_unique<Knob>(), { 900, 1100, 60, 60 });
    bubbleKnob.setValue (0.55);
    sheet.painters.push_back ([&] (juce::Graphics& g)
    {
        PopupDisplayComponent bubble (bubbleKnob);
        bubble.setText ("Drum Verb Size: 55.6%");
        int w = 0, h = 0;
        // The text is set first because the size depends on it. The extra 20 pixels leave room for
        // the frame and the tip, which points 11 pixels below the body.
        bubble.getContentSize (w, h);
        bubble.setSize (w + 20, h + 20);
        juce::Graphics::ScopedSaveState s (g);
        g.setOrigin (200, 940);
        look.drawBubble (g, bubble, { 10.0f, (float) h + 19.0f }, juce::Rectangle<float> ((float) w + 20, (float) h + 10).reduced (2.0f));
        // Origins add up, so the content starts at 212, 947.
        g.setOrigin (12, 7);
        bubble.paintContent (g, w, h);
    });
    sheet.painters.push_back ([&] (juce::Graphics& g)
    {
        const juce::String tip ("Load a full demo beat for this preset..");
        // Only the width and height are used; the position and the 1000 by 1000 area are
        // placeholders, and the origin below places the tooltip.
        const auto bounds = look.getTooltipBounds (tip, { 0, 0 }, { 0, 0, 1000, 1000 });
        juce::Graphics::ScopedSaveState s (g);
        g.setOrigin (520, 940);
        look.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
    });
    sheet.painters.push_back ([&] (juce::Graphics& g)
    {
        juce::Graphics::ScopedSaveState s (g);
        g.setOrigin (20, 1010);
        g.setColour (look.findColour (juce::PopupMenu::backgroundColourId));
        g.fillRect (0, 0, 420, 5 * 48);
        const char* items[] = { "No Effect", "Reverb", "", "Lo-Fi", "Multiband" };
        // One state per row: 0 has a shortcut, 1 is highlighted, 2 is a separator, 3 is ticked,
        // and 4 is disabled with a submenu arrow.
        for (int i = 0; i < 5; ++i)
            look.drawPopupMenuItem (g, { 0, i * 48, 420, 48 }, i == 2, i != 4, i == 1, i == 3, i == 4, items[i], i == 0 ? "Ctrl+N" : "",
                                    nullptr, nullptr);
    });
    auto& vbar = sheet.add (std::make_unique<juce::ScrollBar> (true), { 480, 1010, 18, 240 });
    // Limits first, because the current range is held within them. The second argument of
    // setCurrentRange is a length, so this thumb covers 30 to 60.
    vbar.setRangeLimits (0.0, 100.0);
    vbar.setCurrentRange (30.0, 30.0);
    auto& overview = sheet.add (std::make_unique<juce::ScrollBar> (false), { 520, 1010, 400, 24 });
    overview.getProperties().set ("Display", true);
    overview.setRangeLimits (0.0, 100.0);
    overview.setCurrentRange (40.0, 25.0);
    auto& bar = sheet.add (std::make_unique<juce::Slider> (juce::Slider::LinearBar, juce::Slider::NoTextBox), { 520, 1060, 400, 30 });
    bar.setRange (0.0, 1.0);
    bar.setValue (0.65);
    auto& disabledBar = sheet.add (std::make_unique<juce::Slider> (juce::Slider::LinearBar, juce::Slider::NoTextBox), { 520, 1100, 400, 30 });
    disabledBar.setRange (0.0, 1.0);
    disabledBar.setValue (0.4);
    disabledBar.setEnabled (false);

    // The backgrounds, scaled down.
    sheet.caption ("Main background and settings background (scaled)", 20, 1310);
    sheet.painters.push_back ([] (juce::Graphics& g)
    {
        g.drawImage (artwork::getImage (artwork::background), juce::Rectangle<float> (20, 1320, 208, 132.5f));
        g.drawImage (artwork::getImage (artwork::settingBackground), juce::Rectangle<float> (260, 1320, 235, 132.2f));
    });

    // Paints the sheet without a window, and it is here that the painters run. The scale of 1
    // keeps image pixels equal to sheet coordinates, which lets the check below cut out each
    // widget by its bounds.
    auto image = sheet.createComponentSnapshot (sheet.getLocalBounds(), true, 1.0f);
    ASSERT_TRUE (test::savePng (image, "widget_sheet.png").getSize() > 0);

    // Every widget cell drew something over the page colour.
    for (auto& c : sheet.owned)
        if (c->isVisible())
            EXPECT_FALSE (test::inkBounds (image.getClippedImage (c->getBounds()), juce::Colour (0xff141414)).isEmpty())
                << c->getName() << " at " << c->getBounds().toString();
}
