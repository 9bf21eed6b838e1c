/*
 * Checks the images and fonts compiled into the program, from lookup by name through decoding to
 * use in a view. decode works directly on a resource's data and serves as the reference, while
 * getImage hands out the shared image that views use, whose pixels may be unpacked only when
 * touched. The tests cover sizes, equality with the drawn PNGs, damaged data, first use in various
 * ways, the order of filmstrip frames and the fonts.
 */
#include "corvane_lib/gui/Artwork.h"
#include <gtest/gtest.h>
#include <functional>

using namespace corvane;

TEST (Artwork, EveryImageDecodesAtTheSizeItsViewsUse)
{
    struct Case { const char* name; int w, h; };
    // Filmstrips are given as frame size times frame count. Knob strips stack 128 frames
    // downwards, so 52 * 128 = 6656 rows; the meter strip sets 100 frames of 46 pixels side by
    // side, 4600 columns.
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
        // Has to stop the test, as the resource is dereferenced next.
        ASSERT_NE (resource, nullptr) << c.name;

        // Decoded straight from the data, not through the cache, so bad data show here.
        auto image = artwork::decode (*resource);
        EXPECT_EQ (image.getWidth(), c.w) << c.name;
        EXPECT_EQ (image.getHeight(), c.h) << c.name;

        // Shared: every view gets the one decoded image.
        EXPECT_TRUE (artwork::getImage (c.name) == artwork::getImage (c.name)) << c.name;
    }

    // An unknown name is an ordinary result: null from find and an invalid image from getImage.
    EXPECT_EQ (artwork::find ("no such image"), nullptr);
    EXPECT_FALSE (artwork::getImage ("no such image").isValid());
}

TEST (Artwork, EveryImageShowsExactlyThePixelsOfThePngItWasDrawnAs)
{
    // The generator writes each drawing as a PNG beside the source it compiles in; the
    // stored pixels must be what that PNG decodes to, pixel for pixel and in the same
    // format, or the views would look different from the artwork.
    const juce::File drawn (CORVANE_ARTWORK_DIR);
    // Counts the images compared, because a loop that skipped everything would otherwise pass.
    int images = 0;

    for (auto* resource : artwork::getAll())
    {
        if (resource->kind == artwork::Resource::Kind::file)
            continue;

        ++images;
        const auto png = juce::ImageFileFormat::loadFrom (drawn.getChildFile (resource->name));
        ASSERT_TRUE (png.isValid()) << resource->name;
        const auto stored = artwork::decode (*resource);
        // Format and bounds come first: the row comparison below uses one pixel stride and one
        // width for both images.
        ASSERT_EQ (stored.getFormat(), png.getFormat()) << resource->name;
        ASSERT_EQ (stored.getBounds(), png.getBounds()) << resource->name;

        const juce::Image::BitmapData a (stored, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (png, juce::Image::BitmapData::readOnly);

        // Row by row and only over the visible pixels, since the memory between the end of one row
        // and the start of the next is not part of the image.
        for (int y = 0; y < png.getHeight(); ++y)
            ASSERT_EQ (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.pixelStride * png.getWidth())), 0)
                << resource->name << " row " << y;
    }

    EXPECT_GT (images, 50);
}

TEST (Artwork, DamagedImageDataGiveANullImage)
{
    const auto* good = artwork::find (artwork::logo);
    ASSERT_NE (good, nullptr);
    const juce::MemoryBlock data (good->data, (size_t) good->size);
    // Same length as the good data but every byte is 0x5a. The cases below point into this block,
    // so it has to live as long as they do.
    auto garbled = data;
    garbled.fillWith (0x5a);

    struct Case { const char* what; artwork::Resource resource; };
    // Each case changes one aspect of a good resource. With the height doubled, for example, the
    // data are intact but hold only half the rows claimed, and decode must notice this instead of
    // returning a partly filled image.
    const Case cases[] =
    {
        { "cut short",         { "cut", good->data, good->size / 2, good->kind, good->width, good->height } },
        { "not zlib",          { "garbled", static_cast<const unsigned char*> (garbled.getData()), good->size, good->kind, good->width, good->height } },
        { "more rows claimed", { "tall", good->data, good->size, good->kind, good->width, good->height * 2 } },
        { "no size",           { "empty", good->data, good->size, good->kind, 0, 0 } },
        { "a font",            *artwork::find (artwork::latoRegular) },
    };

    for (auto& c : cases)
        EXPECT_FALSE (artwork::decode (c.resource).isValid()) << c.what;

    // The untouched resource still decodes, so the null images above come from the damage and not
    // from a decode that always fails.
    EXPECT_TRUE (artwork::decode (*good).isValid());
}

TEST (Artwork, AnImageHandedOutBeforeItsPixelsAreDecodedShowsThemWhereverItIsUsed)
{
    // The views get their images before anything is drawn: whichever way a view first
    // touches one (drawing it, drawing a frame of a filmstrip, reading a pixel, copying
    // it, drawing onto it), it must see the stored pixels.
    auto sameAs = [] (const juce::Image& a, const juce::Image& b)
    {
        // Equal bounds are checked first, so that the loops read inside both images.
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    };

    auto drawn = [] (std::function<void (juce::Graphics&)> paint)
    {
        // A cleared frame in plain memory, drawn by the software renderer, so that two drawings
        // can be compared pixel by pixel.
        juce::Image frame (juce::Image::ARGB, 120, 90, true, juce::SoftwareImageType());
        juce::Graphics g (frame);
        paint (g);
        return frame;
    };

    // Each use turns an image into a small result. It is run once on the lazily decoded image and
    // once on the reference, and the two results must match.
    struct Case { const char* what; std::function<juce::Image (const juce::Image&)> use; };
    const Case cases[] =
    {
        { "drawn scaled",     [&] (const juce::Image& i) { return drawn ([&] (juce::Graphics& g) { g.drawImage (i, { 0.0f, 0.0f, 120.0f, 90.0f }); }); } },
        { "one frame drawn",  [&] (const juce::Image& i) { return drawn ([&] (juce::Graphics& g) { g.drawImage (i, 5, 5, 90, 90, 0, 90 * 77, 90, 90); }); } },
        { "a clipped part",   [&] (const juce::Image& i) { return i.getClippedImage ({ 0, 90 * 40, 90, 90 }).createCopy(); } },
        { "a pixel read",     [&] (const juce::Image& i) { auto p = juce::Image (juce::Image::ARGB, 1, 1, true); p.setPixelAt (0, 0, i.getPixelAt (45, 90 * 100 + 20)); return p; } },
        { "a copy",           [&] (const juce::Image& i) { return i.createCopy().getClippedImage ({ 0, 90 * 127, 90, 90 }).createCopy(); } },
        // Rows unpack in bands as they are first touched: the rest must still come right.
        { "a frame, then the whole", [&] (const juce::Image& i)
        {
            // The drawing is thrown away; it only touches the rows of frame 77, from 6930 on, so
            // that the copy finds some rows unpacked and others not.
            drawn ([&] (juce::Graphics& g) { g.drawImage (i, 5, 5, 90, 90, 0, 90 * 77, 90, 90); });
            return i.createCopy();
        } },
        { "the last rows",    [&] (const juce::Image& i) { return i.getClippedImage ({ 0, i.getHeight() - 5, 90, 5 }).createCopy(); } },
        { "a pixel read, then the strip drawn", [&] (const juce::Image& i)
        {
            // Touches a single pixel in row 9020 before the whole strip is drawn.
            juce::ignoreUnused (i.getPixelAt (45, 90 * 100 + 20));
            return drawn ([&] (juce::Graphics& g) { g.drawImage (i, { 0.0f, 0.0f, 120.0f, 90.0f }); });
        } },
        { "drawn onto",       [&] (const juce::Image& i)
        {
            auto copy = i; // shares the pixels, as the cache does
            // Gives the copy its own pixels, or the rectangle would be painted into the image that
            // the cache hands to everyone.
            copy.duplicateIfShared();
            juce::Graphics g (copy);
            g.fillRect (0, 0, 10, 10);
            return copy.getClippedImage ({ 0, 0, 90, 90 }).createCopy();
        } },
    };

    const auto* resource = artwork::find (artwork::knobFilmstrip90);
    ASSERT_NE (resource, nullptr);
    const auto reference = artwork::decode (*resource);
    ASSERT_TRUE (reference.isValid());

    for (auto& c : cases)
    {
        // Frees only images that nobody else holds. That works here because lazy goes out of scope
        // at the end of each round.
        juce::ImageCache::releaseUnusedImages();   // a fresh, undecoded image for each way
        const auto lazy = artwork::getImage (artwork::knobFilmstrip90);
        EXPECT_EQ (lazy.getFormat(), reference.getFormat()) << c.what;
        EXPECT_TRUE (sameAs (c.use (lazy), c.use (reference))) << c.what;
    }
}

TEST (Artwork, FilmstripFramesDifferFromOneAnotherAndRunInOrder)
{
    // A knob frame for a higher value lights more of its ring than the one before.
    auto strip = artwork::getImage (artwork::knobFilmstrip60);
    // Counts one frame's pixels that are strongly green but not strongly red, which leaves white
    // out. Frame 64 covers rows 3456 to 3509.
    auto litPixels = [&] (int frame)
    {
        int lit = 0;
        for (int y = frame * 54; y < (frame + 1) * 54; ++y)
            for (int x = 0; x < 60; ++x)
                lit += strip.getPixelAt (x, y).getGreen() > 150 && strip.getPixelAt (x, y).getRed() < 160;
        return lit;
    };

    // First, middle and last frame: a strip stored in reverse or with identical frames would fail.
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
        // The name is read from the font data, so this shows that the embedded font was loaded and
        // not some substitute.
        EXPECT_EQ (face->getName(), "Lato");
    }
}
