#include "corvane_lib/gui/Artwork.h"
#include <gtest/gtest.h>

using namespace corvane;

TEST (Artwork, EveryImageDecodesAtTheSizeItsViewsUse)
{
    struct Case { const char* name; int w, h; };
    const Case cases[] =
    {
        { artwork::background,       2776, 1768 },
        { artwork::logo,             128,  35 },
        { artwork::knobFilmstrip52,  52,   52 * 128 },
        { artwork::settingsOn,       152,  52 }, { artwork::settingsOff, 152, 52 }, { artwork::settingsOver, 152, 52 },
        { artwork::presetsTabOn,     244,  41 }, { artwork::presetsTabOff, 244, 41 }, { artwork::presetsTabOver, 244, 41 },
        { artwork::samplesTabOn,     244,  41 }, { artwork::samplesTabOff, 244, 41 }, { artwork::samplesTabOver, 244, 41 },
        { artwork::settingBackground, 1353, 761 },
        { artwork::knobFilmstrip60,  60,   54 * 128 },
        { artwork::meterFilmstrip,   46 * 100, 139 },
    };

    for (auto& c : cases)
    {
        auto* resource = artwork::find (c.name);
        ASSERT_NE (resource, nullptr) << c.name;

        // Decoded straight from the data, not through the cache, so a bad PNG shows here.
        auto image = juce::ImageFileFormat::loadFrom (resource->data, (size_t) resource->size);
        EXPECT_EQ (image.getWidth(), c.w) << c.name;
        EXPECT_EQ (image.getHeight(), c.h) << c.name;

        // Shared: every view gets the one decoded image.
        EXPECT_TRUE (artwork::getImage (c.name) == artwork::getImage (c.name)) << c.name;
    }

    EXPECT_EQ (artwork::find ("no such image"), nullptr);
    EXPECT_FALSE (artwork::getImage ("no such image").isValid());
}

TEST (Artwork, FilmstripFramesDifferFromOneAnotherAndRunInOrder)
{
    // A knob frame for a higher value lights more of its ring than the one before.
    auto strip = artwork::getImage (artwork::knobFilmstrip60);
    auto litPixels = [&] (int frame)
    {
        int lit = 0;
        for (int y = frame * 54; y < (frame + 1) * 54; ++y)
            for (int x = 0; x < 60; ++x)
                lit += strip.getPixelAt (x, y).getGreen() > 150 && strip.getPixelAt (x, y).getRed() < 160;
        return lit;
    };

    EXPECT_LT (litPixels (0), litPixels (64));
    EXPECT_LT (litPixels (64), litPixels (127));
}

TEST (Artwork, TheFontsLoadAsTypefaces)
{
    for (auto* name : { artwork::latoRegular, artwork::latoBold })
    {
        auto* font = artwork::find (name);
        ASSERT_NE (font, nullptr);
        auto face = juce::Typeface::createSystemTypefaceFor (font->data, (size_t) font->size);
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), "Lato");
    }
}
