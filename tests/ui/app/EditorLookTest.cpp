// The window as one finished product: every text in the instrument's own typeface, on the
// pages a musician opens first, and the pictures of those pages at the three scales that
// matter (written next to the test program, for looking at).

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/gui/Fonts.h"
#include <gtest/gtest.h>

using namespace corvane::test;

namespace
{
juce::File wav (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    return writeTone (file, 4410);
}

/** An editor over a library with a sample bank of nested folders and a few preset banks. */
struct LookFixture  : EditorFixture
{
    LookFixture()
    {
        const auto content = maker.content();

        for (auto* bank : { "Factory Beats", "Lo-Fi Keys", "Vocal Chops" })
            content.getChildFile ("Preset Banks").getChildFile (bank).createDirectory();

        for (auto* path : { "Factory/Kicks/Kick Dusty.wav", "Factory/Kicks/Layered/Kick Sub.wav",
                            "Factory/Snares/Snare Tight.wav", "Factory/Sub Drop.wav" })
            wav (content.getChildFile ("Samples").getChildFile (path));

        content.getChildFile ("Noise Samples").createDirectory();
        wav (content.getChildFile ("Noise Samples").getChildFile ("Vinyl Crackle.wav"));
    }

    MainUI& view()      { return editor->getMainUI(); }

    void setScale (double scale)
    {
        editor->applyBoundsToComponent (*editor, { 0, 0, juce::roundToInt (MainUI::canvasWidth * scale),
                                                   juce::roundToInt (MainUI::canvasHeight * scale) });
        pumpMessages (20);
    }

    juce::Image shot()  { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    /** The pages of the pictures, each made ready to be looked at. */
    void showMain()
    {
        view().presetsTab->setToggleState (true, juce::sendNotificationSync);
        pumpMessages (30);
    }

    void showSettings()
    {
        view().settingsButton->setToggleState (true, juce::sendNotificationSync);
        pumpMessages (20);
    }

    void hideSettings()
    {
        view().settingsButton->setToggleState (false, juce::sendNotificationSync);
    }

    void showTapePanel()
    {
        auto& fx = processor->state.getParameter ("FX1fxS1fx");
        fx.setRangedValue ((float) processor->effectNames.indexOf ("Lo-Fi") + 1.0f, false);
        auto& racks = *view().sequencerPanel->sliceEditPage->effectRacks;
        racks.getSelector (1).triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { auto* rack = racks.findRackPage (1);
                                      return rack != nullptr && rack->isVisible() && rack->tape.getParentComponent() != nullptr; }, 10000));
    }

    void showSampleTree()
    {
        view().samplesTab->setToggleState (true, juce::sendNotificationSync);
        pumpMessages (20);
        auto& browser = *view().sampleBrowser;
        browser.setCurrentBank ("Factory");
        auto& tree = browser.getTree();
        ASSERT_TRUE (pumpUntil ([&] { return tree.getNumRowsInTree() >= 3; }, 10000));

        // Kicks, then its folder Layered, open; each folder's rows arrive from the scanning thread.
        const auto findRow = [&tree] (const char* name) -> juce::TreeViewItem*
        {
            for (int row = 0; row < tree.getNumRowsInTree(); ++row)
                if (auto* item = tree.getItemOnRow (row); item != nullptr && item->getUniqueName().endsWith (name))
                    return item;

            return nullptr;
        };

        for (const auto& step : { std::pair { "Kicks", "Layered" }, { "Layered", "Kick Sub.wav" } })
        {
            // Named copies: clang cannot capture structured bindings in a lambda before C++20.
            const auto* folder = step.first;
            const auto* inside = step.second;
            ASSERT_TRUE (pumpUntil ([&] { return findRow (folder) != nullptr; }, 10000)) << folder;
            findRow (folder)->setOpen (true);
            ASSERT_TRUE (pumpUntil ([&] { return findRow (inside) != nullptr; }, 10000)) << inside;
        }
    }
};

/** The four pages as the window shows them at scale 1.0, from an editor opened now. */
std::vector<juce::Image> picturesOfThePages (LookFixture& f)
{
    std::vector<juce::Image> pictures;
    f.open();
    f.setScale (1.0);
    f.showMain();
    pictures.push_back (f.shot());
    f.showSettings();
    pictures.push_back (f.shot());
    f.hideSettings();
    f.showTapePanel();
    pictures.push_back (f.shot());
    f.showSampleTree();
    pictures.push_back (f.shot());
    f.close();
    return pictures;
}

/** Where two pictures differ; empty when they are the same. */
juce::Rectangle<int> differingArea (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    juce::Rectangle<int> differing;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
                differing = differing.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : differing.getUnion ({ x, y, 1, 1 });

    return differing;
}

/** Replaces the framework's global default typeface (through which a plain default font
    resolves) with another face while it lives; fonts resolved meanwhile keep it. */
struct OtherGlobalDefaultTypeface
{
    OtherGlobalDefaultTypeface()
    {
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (corvane::fonts::typeface (true));
        juce::Typeface::clearTypefaceCache();
    }

    ~OtherGlobalDefaultTypeface()
    {
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (nullptr);
        juce::Typeface::clearTypefaceCache();
    }
};

juce::Image picturedLabel()
{
    juce::Label plain ({}, "Default font");
    plain.setFont (juce::Font (30.0f));
    plain.setSize (300, 40);
    return plain.createComponentSnapshot (plain.getLocalBounds());
}
}

// A text whose font resolves through the framework's global default look-and-feel (the
// system's font, since the instrument's look never becomes the global default) comes out
// differently when that default's typeface is replaced; the instrument's own texts do not.
TEST (EditorLook, EveryTextOfThePagesIsInTheInstrumentsTypeface)
{
    // The check itself: a text in a plain default font does change with the swap.
    const auto plainLabel = picturedLabel();
    {
        OtherGlobalDefaultTypeface other;
        ASSERT_FALSE (differingArea (plainLabel, picturedLabel()).isEmpty());
    }

    LookFixture f;
    const auto drawn = picturesOfThePages (f);
    std::vector<juce::Image> withOtherDefault;
    {
        OtherGlobalDefaultTypeface other;
        LookFixture again;
        withOtherDefault = picturesOfThePages (again);
    }

    const char* pages[] = { "main view", "settings page", "effect page with the tape panel", "sample tree" };

    for (size_t i = 0; i < drawn.size(); ++i)
    {
        const auto area = differingArea (drawn[i], withOtherDefault[i]);
        EXPECT_TRUE (area.isEmpty()) << pages[i] << ": a text in the framework's default font around " << area.toString();

        if (! area.isEmpty())
        {
            savePicture (drawn[i].getClippedImage (area), "look_default_font_" + juce::String ((int) i) + ".png");
            savePicture (withOtherDefault[i].getClippedImage (area), "look_default_font_" + juce::String ((int) i) + "_swapped.png");
        }
    }
}

TEST (EditorLook, PicturesOfThePagesAtEveryScale)
{
    LookFixture f;
    f.open();

    for (auto scale : { 0.25, 0.5, 1.0 })
    {
        const auto suffix = "_" + juce::String (juce::roundToInt (scale * 100)) + ".png";
        f.setScale (scale);
        f.showMain();
        EXPECT_TRUE (savePicture (f.shot(), "look_main" + suffix).existsAsFile());
        f.showSettings();
        savePicture (f.shot(), "look_settings" + suffix);
        f.hideSettings();
        f.showTapePanel();
        savePicture (f.shot(), "look_tape" + suffix);
        f.showSampleTree();
        savePicture (f.shot(), "look_samples" + suffix);
    }

    f.close();
}

namespace
{
/** The bounds of the accent-coloured pixels in an area of a picture. */
juce::Rectangle<int> accentInk (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Rectangle<int> ink;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getGreen() > 150 && p.getGreen() > p.getRed() + 60)
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

    return ink;
}
}

// As file trees do: each level stands clearly to the right of its folder, and a folder's
// row says whether it is open (an arrow pointing down) or closed (pointing right).
TEST (EditorLook, TheSampleTreeShowsDepthAndWhichFoldersAreOpen)
{
    LookFixture f;
    f.open();
    f.setScale (0.5);
    f.showSampleTree();
    auto& tree = f.view().sampleBrowser->getTree();

    auto findRow = [&] (const juce::String& name) -> juce::TreeViewItem*
    {
        for (int row = 0; row < tree.getNumRowsInTree(); ++row)
            if (auto* item = tree.getItemOnRow (row); item != nullptr && item->getUniqueName().endsWith (name))
                return item;
        return nullptr;
    };

    auto* kicks = findRow ("Kicks");
    auto* layered = findRow ("Layered");
    auto* kickSub = findRow ("Kick Sub.wav");
    auto* snares = findRow ("Snares");
    ASSERT_TRUE (kicks != nullptr && layered != nullptr && kickSub != nullptr && snares != nullptr);

    // A level is at least 30 design pixels (15 at the default scale) further in.
    const auto x = [] (juce::TreeViewItem* item) { return item->getItemPosition (true).getX(); };
    EXPECT_GE (x (layered) - x (kicks), 30);
    EXPECT_GE (x (kickSub) - x (layered), 30);
    EXPECT_EQ (x (snares), x (kicks));

    // The mark beside each folder, in the strip left of its row.
    const auto picture = tree.createComponentSnapshot (tree.getLocalBounds(), true, 1.0f);
    const auto markOf = [&] (juce::TreeViewItem* item)
    {
        const auto row = item->getItemPosition (true);
        return accentInk (picture, { row.getX() - tree.getIndentSize(), row.getY(), tree.getIndentSize(), row.getHeight() });
    };

    const auto open = markOf (kicks), closed = markOf (snares);
    ASSERT_FALSE (open.isEmpty()) << "an open folder's mark";
    ASSERT_FALSE (closed.isEmpty()) << "a closed folder's mark";
    EXPECT_GT (open.getWidth(), open.getHeight()) << "pointing down";
    EXPECT_GT (closed.getHeight(), closed.getWidth()) << "pointing right";
    EXPECT_TRUE (markOf (kickSub).isEmpty()) << "a file has no mark";
    savePicture (picture, "look_sample_tree.png");
    f.close();
}

// The tape panel's noise menu opens like the window's other menus: at its chooser and at
// the editor's scale (it used to open at the mouse, at twice their size).
TEST (EditorLook, TheNoiseMenuOpensAtItsChooserScaledWithTheEditor)
{
    LookFixture f;
    auto& editor = f.open();
    f.setScale (0.5);
    editor.setTopLeftPosition (40, 40);
    editor.addToDesktop (0);
    editor.setVisible (true);
    f.showTapePanel();

    auto* rack = f.view().sequencerPanel->sliceEditPage->effectRacks->findRackPage (1);
    ASSERT_NE (rack, nullptr);
    auto* chooser = &rack->tape.noiseChooser;
    ASSERT_TRUE (chooser->isShowing());

    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    chooser->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return juce::Desktop::getInstance().getNumComponents() > windowsBefore; }, 5000));
    auto* menu = juce::Desktop::getInstance().getComponent (juce::Desktop::getInstance().getNumComponents() - 1);
    const auto at = chooser->getScreenBounds();
    const auto shown = menu->getScreenBounds();
    EXPECT_LE (std::abs (shown.getX() - at.getX()), 12) << shown.toString() << " for a chooser at " << at.toString();
    EXPECT_TRUE (std::abs (shown.getY() - at.getBottom()) <= 12 || std::abs (shown.getBottom() - at.getY()) <= 12)
        << shown.toString() << " for a chooser at " << at.toString();

    // Two entries ("---" and the one noise file) of 48 design pixels each, at half size,
    // with the menu's border.
    EXPECT_LT (shown.getHeight(), 2 * 48) << shown.toString();
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (50);
    editor.removeFromDesktop();
    f.close();
}

// The standalone's window stays within the screen's work area: at a size taller than the
// screen (the editor takes the largest size of its shape that fits) and at the smallest
// size, wherever the window was.
TEST (EditorLook, TheWindowStaysWithinTheScreensWorkArea)
{
    LookFixture f;
    auto& editor = f.open();
    juce::DocumentWindow window ("Quarn", juce::Colours::black, juce::DocumentWindow::closeButton);
    window.setContentNonOwned (&editor, true);
    window.setTopLeftPosition (30, 30);
    window.setVisible (true);
    pumpMessages (50);

    const auto workArea = [&]
    {
        auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds());
        return window.getPeer()->getFrameSize().subtractedFrom (display->userArea);
    };

    auto& settings = f.view().getSettingsPage();
    auto choose = [&] (const juce::String& size)
    {
        for (int i = 0; i < settings.guiSize.getNumItems(); ++i)
            if (settings.guiSize.getItemText (i) == size)
                settings.guiSize.setSelectedItemIndex (i, juce::sendNotificationSync);
        pumpMessages (50);
    };

    choose ("200%");
    ASSERT_LT (workArea().getHeight(), MainUI::canvasHeight) << "the screen is smaller than the canvas";
    EXPECT_TRUE (workArea().contains (window.getBounds())) << window.getBounds().toString() << " in " << workArea().toString();
    EXPECT_NEAR ((double) editor.getWidth() / editor.getHeight(), (double) MainUI::canvasWidth / MainUI::canvasHeight, 0.01);
    EXPECT_NEAR (editor.getScale(), (double) editor.getWidth() / MainUI::canvasWidth, 0.001);
    EXPECT_NEAR ((double) f.processor->state.properties[corvane::UI_SCALE_RATIO], editor.getScale(), 0.001);

    window.setTopLeftPosition (workArea().getRight() - 100, workArea().getBottom() - 60);
    choose ("50%");
    EXPECT_EQ (editor.getWidth(), MainUI::canvasWidth / 4);
    EXPECT_TRUE (workArea().contains (window.getBounds())) << window.getBounds().toString() << " in " << workArea().toString();

    window.clearContentComponent();
    f.close();
}

// On a screen smaller than the canvas the two largest sizes give one fitted window: the
// size box shows that size in force at once ("200%" was shown, "144%" after a restart),
// and the same after a restart of the standalone (a new processor given the state it
// saved at its exit, with the size file the page wrote).
TEST (EditorLook, TheSizeBoxShowsTheSizeInForceBeforeAndAfterARestart)
{
    LookFixture f;
    std::unique_ptr<juce::DocumentWindow> window;
    const auto openInWindow = [&]
    {
        window = std::make_unique<juce::DocumentWindow> ("Quarn", juce::Colours::black, juce::DocumentWindow::closeButton);
        window->setContentNonOwned (&f.open(), true);
        window->setTopLeftPosition (30, 30);
        window->setVisible (true);
        pumpMessages (50);
    };
    const auto closeWindow = [&]
    {
        window->clearContentComponent();
        window.reset();
        f.close();
    };
    const auto inForce = [&] { return juce::String (juce::roundToInt (f.editor->getScale() * 200.0)) + "%"; };
    const auto box = [&]() -> juce::ComboBox& { return f.view().getSettingsPage().guiSize; };
    const auto choose = [&] (const juce::String& size)
    {
        for (int i = 0; i < box().getNumItems(); ++i)
            if (box().getItemText (i) == size)
                box().setSelectedItemIndex (i, juce::sendNotificationSync);
        pumpMessages (50);
    };

    openInWindow();
    choose ("175%");
    const auto fitted = f.editor->getBounds();
    const auto shown = box().getText();
    EXPECT_EQ (shown, inForce());
    ASSERT_LT (fitted.getWidth(), juce::roundToInt (MainUI::canvasWidth * 0.875)) << "the screen is smaller than 175%";

    choose ("200%");
    EXPECT_EQ (f.editor->getBounds().getWidth(), fitted.getWidth());
    EXPECT_EQ (box().getText(), shown) << "the size in force, not the one asked for";

    // The page opened again shows it too.
    f.view().settingsButton->setToggleState (false, juce::sendNotificationSync);
    f.view().settingsButton->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (box().getText(), shown);

    juce::MemoryBlock saved;
    f.processor->getStateInformation (saved);
    closeWindow();
    f.processor = makeProcessor (f.maker.folder);
    f.processor->setStateInformation (saved.getData(), (int) saved.getSize());

    openInWindow();
    EXPECT_EQ (f.editor->getWidth(), fitted.getWidth());
    EXPECT_EQ (box().getText(), shown) << "after a restart";
    closeWindow();
}
