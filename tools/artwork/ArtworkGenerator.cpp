// Draws the instrument's artwork with JUCE's graphics at the sizes the views use, and
// writes it, with the embedded fonts, as one C++ source of image and TrueType data.
//
// An image is stored as the pixels a PNG of the drawing decodes to, so that they are
// exactly what a PNG would show, but in a form that unpacks at the speed of filling
// memory: runs of one pixel and runs of literal pixels, zlib-compressed in bands of rows
// that unpack on their own (decoding the large backgrounds from PNG took most of the
// editor's first opening; a knob draws one frame of its filmstrip, and only the bands
// under that frame need unpacking; the format is described at toPixels).
//
// usage: corvane_artwork_generator <output folder> <Lato-Regular.ttf> <Lato-Bold.ttf>
// The output folder receives CorvaneArtwork.cpp and every image as a PNG file.

#include <juce_gui_basics/juce_gui_basics.h>
#include "corvane_lib/gui/ArtworkScaling.h"
#include <functional>
#include <iostream>

namespace
{
namespace palette
{
const juce::Colour canvas      { 0xff141414 };
const juce::Colour deep        { 0xff111215 };
const juce::Colour raised      { 0xff1b1c21 };
const juce::Colour panel       { 0xff27282f };
const juce::Colour edge        { 0xff2b2c33 };
const juce::Colour lightEdge   { 0xff3a3b42 };
const juce::Colour accent      { 0xff73e6cd };
const juce::Colour accentDeep  { 0xff2da087 };
const juce::Colour text        { 0xffbec0c3 };
const juce::Colour warm        { 0xffe97e5b };
const juce::Colour ink         { 0xff0f1012 };
}

juce::Typeface::Ptr regularFace, boldFace;

juce::Font font (float height, bool bold = false)
{
    juce::Font f (bold ? boldFace : regularFace);
    f.setHeight (height);
    return f;
}

//==============================================================================
// Knobs: a dark body with a pointer inside a ring whose teal arc shows the value. The
// angles are the framework's default rotary range, so a frame matches the slider's feel.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.2f;
constexpr float endAngle   = juce::MathConstants<float>::pi * 2.8f;

void drawKnob (juce::Graphics& g, juce::Rectangle<float> area, float proportion)
{
    const auto centre = area.getCentre();
    const auto radius = juce::jmin (area.getWidth(), area.getHeight()) * 0.5f - 2.0f;
    const auto thickness = radius * 0.15f;
    const auto ringRadius = radius - thickness * 0.5f;
    const auto angle = startAngle + proportion * (endAngle - startAngle);
    const juce::PathStrokeType ringStroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, ringRadius, ringRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (palette::deep);
    g.strokePath (track, ringStroke);

    if (proportion > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, ringRadius, ringRadius, 0.0f, startAngle, angle, true);
        g.setColour (palette::accent.withAlpha (0.22f));
        g.strokePath (value, juce::PathStrokeType (thickness * 1.9f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setGradientFill (juce::ColourGradient (palette::accentDeep, centre.x - radius, centre.y + radius,
                                                 palette::accent, centre.x + radius, centre.y - radius, false));
        g.strokePath (value, ringStroke);
    }

    const auto bodyRadius = radius * 0.68f;
    const auto body = juce::Rectangle<float> (bodyRadius * 2.0f, bodyRadius * 2.0f).withCentre (centre);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillEllipse (body.translated (0.0f, bodyRadius * 0.08f).expanded (bodyRadius * 0.06f));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff42444d), centre.x, body.getY(),
                                             juce::Colour (0xff1d1e23), centre.x, body.getBottom(), false));
    g.fillEllipse (body);
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    g.drawEllipse (body.reduced (0.75f), 1.0f);

    const auto direction = juce::Point<float> (std::sin (angle), -std::cos (angle));
    const auto inner = centre + direction * (bodyRadius * 0.30f);
    const auto outer = centre + direction * (bodyRadius * 0.86f);
    g.setColour (juce::Colour (0xffeef0f2));
    g.drawLine ({ inner, outer }, juce::jmax (1.5f, radius * 0.09f));
}

juce::Image knobFilmstrip (int frameWidth, int frameHeight, int frames)
{
    juce::Image image (juce::Image::ARGB, frameWidth, frameHeight * frames, true);
    juce::Graphics g (image);

    for (int i = 0; i < frames; ++i)
        drawKnob (g, juce::Rectangle<int> (0, i * frameHeight, frameWidth, frameHeight).toFloat(),
                  (float) i / (float) (frames - 1));

    return image;
}

//==============================================================================
// The gain-reduction meter, whose value runs from -6 (no reduction) to 0 (6 dB or more):
// frame 0 is no reduction, the last frame the most; lit segments run down from the top,
// teal turning warm as the reduction deepens.
juce::Image meterFilmstrip (int frameWidth, int frameHeight, int frames)
{
    constexpr int segments = 24;
    juce::Image image (juce::Image::ARGB, frameWidth * frames, frameHeight, true);
    juce::Graphics g (image);

    for (int i = 0; i < frames; ++i)
    {
        const auto frame = juce::Rectangle<int> (i * frameWidth, 0, frameWidth, frameHeight).toFloat();
        const auto slot = frame.reduced (9.0f, 4.0f);
        g.setColour (palette::deep);
        g.fillRoundedRectangle (slot, 4.0f);
        g.setColour (palette::edge);
        g.drawRoundedRectangle (slot.reduced (0.5f), 4.0f, 1.0f);

        const auto reduction = (float) i / (float) (frames - 1);
        const auto lit = juce::roundToInt (reduction * segments);
        const auto column = slot.reduced (4.0f, 5.0f);
        const auto pitch = column.getHeight() / (float) segments;

        for (int s = 0; s < segments; ++s)
        {
            const auto segment = juce::Rectangle<float> (column.getX(), column.getY() + (float) s * pitch,
                                                         column.getWidth(), pitch - 1.5f);
            const auto on = palette::accent.interpolatedWith (palette::warm, (float) s / (float) (segments - 1));
            g.setColour (s < lit ? on : juce::Colour (0xff23242a));
            g.fillRoundedRectangle (segment, 1.0f);
        }
    }

    return image;
}

//==============================================================================
// Buttons and tabs: off is quiet, over lifts the text to the accent, on lights the button.
enum class Look { off, over, on };

juce::Image textButton (int w, int h, const juce::String& label, Look look, float fontHeight = 0.0f)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    const auto r = image.getBounds().toFloat().reduced (1.0f);

    if (look == Look::on)
        g.setGradientFill (juce::ColourGradient (palette::accent, 0.0f, r.getY(), palette::accentDeep, 0.0f, r.getBottom(), false));
    else
        g.setGradientFill (juce::ColourGradient (look == Look::over ? juce::Colour (0xff2a2c34) : juce::Colour (0xff222329), 0.0f, r.getY(),
                                                 look == Look::over ? juce::Colour (0xff202128) : juce::Colour (0xff1a1b20), 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, 6.0f);

    g.setColour (look == Look::on ? palette::accent.brighter (0.3f)
                                  : look == Look::over ? palette::accent.withAlpha (0.7f) : palette::lightEdge);
    g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);

    g.setColour (look == Look::on ? palette::ink : look == Look::over ? palette::accent : palette::text);
    g.setFont (font (fontHeight > 0.0f ? fontHeight : (float) h * 0.42f, look == Look::on));
    g.drawText (label, image.getBounds(), juce::Justification::centred);
    return image;
}

juce::Image tab (int w, int h, const juce::String& label, Look look)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    const auto r = image.getBounds().toFloat();

    juce::Path shape;
    shape.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), 6.0f, 6.0f, true, true, false, false);
    g.setColour (look == Look::on ? palette::panel : look == Look::over ? juce::Colour (0xff202128) : juce::Colour (0xff18191d));
    g.fillPath (shape);

    g.setColour (look == Look::on ? palette::accent : palette::edge);
    g.fillRect (r.withTop (r.getBottom() - (look == Look::on ? 3.0f : 1.0f)));

    g.setColour (look == Look::on ? juce::Colours::white : look == Look::over ? palette::accent : palette::text.withAlpha (0.8f));
    g.setFont (font ((float) h * 0.46f, look == Look::on).withExtraKerningFactor (0.12f));
    g.drawText (label, image.getBounds().withTrimmedBottom (2), juce::Justification::centred);
    return image;
}

//==============================================================================
juce::Image logo()
{
    juce::Image image (juce::Image::ARGB, 128, 35, true);
    juce::Graphics g (image);

    // Four slices of a waveform, the last one played.
    const float heights[] = { 13.0f, 23.0f, 17.0f, 27.0f };

    for (int i = 0; i < 4; ++i)
    {
        g.setColour (i == 3 ? palette::accent : palette::accent.withAlpha (0.45f + 0.12f * (float) i));
        g.fillRoundedRectangle (juce::Rectangle<float> (2.0f + (float) i * 6.5f, 17.5f - heights[i] * 0.5f, 4.0f, heights[i]), 2.0f);
    }

    g.setColour (juce::Colour (0xffeef0f2));
    g.setFont (font (24.0f, true).withExtraKerningFactor (0.08f));
    g.drawText ("QUARN", juce::Rectangle<int> (32, 0, 96, 35), juce::Justification::centredLeft);
    return image;
}

void panelRect (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour fill, float corner = 10.0f)
{
    g.setColour (fill);
    g.fillRoundedRectangle (r, corner);
    g.setColour (palette::edge);
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);
}

juce::Image mainBackground()
{
    juce::Image image (juce::Image::RGB, 2776, 1768, true);
    juce::Graphics g (image);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff17181c), 0.0f, 0.0f, juce::Colour (0xff111215), 0.0f, 1768.0f, false));
    g.fillAll();

    // Browser column.
    g.setColour (juce::Colour (0xff121316));
    g.fillRect (0, 0, 533, 1768);
    g.setColour (palette::edge);
    g.fillRect (533, 0, 1, 1768);

    // Header band with a fading accent rule.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1d1e23), 0.0f, 0.0f, juce::Colour (0xff16171b), 0.0f, 90.0f, false));
    g.fillRect (534, 0, 2242, 90);
    g.setGradientFill ([]
    {
        juce::ColourGradient rule (palette::accent.withAlpha (0.0f), 534.0f, 0.0f, palette::accent.withAlpha (0.0f), 2776.0f, 0.0f, false);
        rule.addColour (0.5, palette::accent.withAlpha (0.55f));
        return rule;
    }());
    g.fillRect (534, 89, 2242, 1);

    // The meter's recess.
    panelRect (g, { 1944.0f, 24.0f, 166.0f, 50.0f }, palette::deep, 6.0f);

    // Slicer and sequencer areas.
    panelRect (g, { 549.0f, 96.0f, 2212.0f, 470.0f }, palette::raised);
    panelRect (g, { 549.0f, 576.0f, 2212.0f, 1180.0f }, juce::Colour (0xff18191d));
    return image;
}

juce::Image settingsBackground()
{
    juce::Image image (juce::Image::RGB, 1353, 761, true);
    juce::Graphics g (image);
    const auto r = image.getBounds().toFloat();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1d1e23), 0.0f, 0.0f, juce::Colour (0xff141518), 0.0f, r.getHeight(), false));
    g.fillAll();

    g.setColour (juce::Colour (0xff181920));
    g.fillRect (r.withHeight (72.0f));
    g.setColour (palette::accent.withAlpha (0.6f));
    g.fillRect (0.0f, 72.0f, r.getWidth(), 1.0f);

    g.setColour (juce::Colour (0xffeef0f2));
    g.setFont (font (30.0f, true).withExtraKerningFactor (0.1f));
    g.drawText ("SETTINGS", juce::Rectangle<int> (36, 0, 600, 72), juce::Justification::centredLeft);

    g.setColour (palette::edge);
    g.drawRect (image.getBounds(), 1);
    return image;
}

// The sample browser's control strip: a recess for the title, the preview level knob and
// the "Close Folders" button, between the bank list and the file tree.
juce::Image sampleBrowserStrip()
{
    juce::Image image (juce::Image::ARGB, 531, 95, true);
    juce::Graphics g (image);
    panelRect (g, image.getBounds().toFloat().reduced (1.0f), palette::raised, 8.0f);
    g.setColour (palette::accent.withAlpha (0.5f));
    g.fillRect (16.0f, 66.0f, 104.0f, 2.0f);

    g.setColour (palette::text.withAlpha (0.7f));
    // 18 pixels: 9 at the default scale, the smallest text the window shows.
    g.setFont (font (18.0f).withExtraKerningFactor (0.1f));
    g.drawText ("PREVIEW", juce::Rectangle<int> (222, 72, 140, 22), juce::Justification::centred);
    return image;
}

// The transport buttons: a triangle or a square, as the fonts hold no such glyphs.
juce::Image transportButton (int w, int h, bool play, Look look)
{
    auto image = textButton (w, h, {}, look);
    juce::Graphics g (image);
    const auto c = image.getBounds().toFloat().getCentre();
    const auto r = (float) juce::jmin (w, h) * 0.22f;
    g.setColour (look == Look::on ? palette::ink : look == Look::over ? palette::accent : palette::text);

    if (play)
    {
        juce::Path triangle;
        triangle.addTriangle (c.x - r * 0.8f, c.y - r, c.x - r * 0.8f, c.y + r, c.x + r, c.y);
        g.fillPath (triangle);
    }
    else
    {
        g.fillRect (juce::Rectangle<float> (r * 1.7f, r * 1.7f).withCentre (c));
    }

    return image;
}

juce::Image pageBackground (int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a1b20), 0.0f, 0.0f, juce::Colour (0xff141518), 0.0f, (float) h, false));
    g.fillAll();
    g.setColour (palette::edge);
    g.drawRect (image.getBounds(), 1);
    return image;
}

//==============================================================================
// A segmented switch drawn as a horizontal filmstrip: frame i lights segment i.
/** A switch label as glyphs centred in `area`: a percentage's "%" a little smaller than
    its digits, on their baseline, and the whole narrowed by `squeeze` (1: as designed). */
juce::GlyphArrangement switchLabel (const juce::String& text, float height, bool bold, float squeeze, juce::Rectangle<float> area)
{
    const auto digitsFont = font (height, bold).withHorizontalScale (squeeze);
    const auto percentFont = font (height * 0.72f, bold).withHorizontalScale (squeeze);
    const auto digits = text.upToFirstOccurrenceOf ("%", false, false);
    const auto percent = text.substring (digits.length());

    const auto width = digitsFont.getStringWidthFloat (digits) + percentFont.getStringWidthFloat (percent);
    const auto x = area.getCentreX() - width * 0.5f;
    // The line centred as the framework centres a line of text: its ascent and descent.
    const auto baseline = area.getCentreY() - digitsFont.getHeight() * 0.5f + digitsFont.getAscent();

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (digitsFont, digits, x, baseline);
    glyphs.addLineOfText (percentFont, percent, x + digitsFont.getStringWidthFloat (digits), baseline);
    return glyphs;
}

juce::Image switchFilmstrip (int frameWidth, int frameHeight, const juce::StringArray& labels)
{
    const auto frames = labels.size();
    juce::Image image (juce::Image::ARGB, frameWidth * frames, frameHeight, true);
    juce::Graphics g (image);

    // Every switch's labels stand at one height, half the segment's (digits 8 pixels tall
    // at the default scale), so that the stretch switch reads as well as the FX routing
    // beside it. A label wider than its segment, in bold as the chosen one is drawn, is
    // narrowed to fit it whole ("100%" elided to "10..." reads as nothing); it is made
    // smaller only where narrowing to a still easy shape would not do.
    const auto segmentPitch = ((float) frameWidth - 4.0f - 8.0f) / (float) frames;
    const auto segmentHeight = (float) frameHeight - 24.0f - 8.0f;
    const auto room = segmentPitch - 2.0f - 8.0f;
    constexpr float narrowest = 0.8f;
    auto textHeight = segmentHeight * 0.48f;
    auto squeeze = 1.0f;

    for (const auto& label : labels)
    {
        const auto width = switchLabel (label, textHeight, true, squeeze, {}).getBoundingBox (0, -1, true).getWidth();

        if (width > room)
        {
            squeeze = juce::jmax (narrowest, squeeze * room / width);
            const auto narrowed = switchLabel (label, textHeight, true, squeeze, {}).getBoundingBox (0, -1, true).getWidth();

            if (narrowed > room)
                textHeight *= room / narrowed;
        }
    }

    for (int i = 0; i < frames; ++i)
    {
        const auto frame = juce::Rectangle<int> (i * frameWidth, 0, frameWidth, frameHeight).toFloat().reduced (2.0f, 12.0f);
        panelRect (g, frame, palette::deep, 8.0f);
        const auto segmentWidth = segmentPitch;

        for (int s = 0; s < frames; ++s)
        {
            const auto segment = juce::Rectangle<float> (frame.getX() + 4.0f + (float) s * segmentWidth, frame.getY() + 4.0f,
                                                         segmentWidth - 2.0f, frame.getHeight() - 8.0f);

            if (s == i)
            {
                g.setGradientFill (juce::ColourGradient (palette::accent, 0.0f, segment.getY(), palette::accentDeep, 0.0f, segment.getBottom(), false));
                g.fillRoundedRectangle (segment, 5.0f);
            }

            g.setColour (s == i ? palette::ink : palette::text);
            switchLabel (labels[s], textHeight, s == i, squeeze, segment).draw (g);
        }
    }

    return image;
}

//==============================================================================
struct Entry
{
    juce::String name;
    juce::MemoryBlock data;
    const char* kind = "Resource::Kind::file";
    int width = 0, height = 0;
};

juce::MemoryBlock toPng (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** Rows per band of a stored image: a view drawing one frame of a filmstrip unpacks only
    the bands under it, not the whole strip. */
constexpr int rowsPerBand = 32;

/** Rows of pixels, in the framework's in-memory layout, as runs: a count byte below 128:
    that many plus one literal pixels follow; 128 and above: one pixel follows, repeated
    the count less 127 times; no run crosses the end of a row. */
juce::MemoryBlock toRuns (const juce::Image::BitmapData& pixels, int firstRow, int numRows)
{
    const auto stride = (size_t) pixels.pixelStride;
    const auto width = pixels.width;
    juce::MemoryOutputStream runs;

    for (int y = firstRow; y < firstRow + numRows; ++y)
    {
        const auto* row = pixels.getLinePointer (y);
        auto same = [&] (int a, int b) { return std::memcmp (row + (size_t) a * stride, row + (size_t) b * stride, stride) == 0; };

        for (int x = 0; x < width;)
        {
            int repeats = 1;

            while (x + repeats < width && repeats < 128 && same (x + repeats, x))
                ++repeats;

            if (repeats >= 2)
            {
                runs.writeByte ((char) (127 + repeats));
                runs.write (row + (size_t) x * stride, stride);
                x += repeats;
                continue;
            }

            const auto start = x;

            while (x < width && x - start < 128 && ! (x + 1 < width && same (x + 1, x)))
                ++x;

            if (x == start)
                ++x;   // a lone pixel before a run of its own colour

            runs.writeByte ((char) (x - start - 1));
            runs.write (row + (size_t) start * stride, (size_t) (x - start) * stride);
        }
    }

    return runs.getMemoryBlock();
}

/** The image's rows in bands of rowsPerBand rows (the last may be shorter), each band's
    runs zlib-compressed on their own. Layout, integers in four bytes little-endian: the
    rows per band, the number of bands, then for each band the length of its runs and of
    its compressed data, then the bands' compressed data one after another. */
Entry toPixels (const juce::String& name, const juce::Image& image)
{
    jassert (image.getFormat() == juce::Image::ARGB || image.getFormat() == juce::Image::RGB);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto numBands = (image.getHeight() + rowsPerBand - 1) / rowsPerBand;
    juce::MemoryOutputStream header, packed;
    header.writeInt (rowsPerBand);
    header.writeInt (numBands);

    for (int band = 0; band < numBands; ++band)
    {
        const auto firstRow = band * rowsPerBand;
        const auto runs = toRuns (pixels, firstRow, juce::jmin (rowsPerBand, image.getHeight() - firstRow));
        juce::MemoryOutputStream zlibbed;

        {
            juce::GZIPCompressorOutputStream zlib (zlibbed, 9);
            zlib.write (runs.getData(), runs.getSize());
        }

        header.writeInt ((int) runs.getSize());
        header.writeInt ((int) zlibbed.getDataSize());
        packed.write (zlibbed.getData(), zlibbed.getDataSize());
    }

    header.write (packed.getData(), packed.getDataSize());
    return { name, header.getMemoryBlock(), image.getFormat() == juce::Image::ARGB ? "Resource::Kind::argb" : "Resource::Kind::rgb",
             image.getWidth(), image.getHeight() };
}

void writeSource (const juce::File& file, const std::vector<Entry>& entries)
{
    juce::MemoryOutputStream src;
    src << "// Generated by the artwork generator at build time: do not edit.\n"
           "#include \"corvane_lib/gui/Artwork.h\"\n\n"
           "namespace corvane::artwork\n{\nnamespace\n{\n";

    for (size_t i = 0; i < entries.size(); ++i)
    {
        src << "const char data" << (int) i << "[] =\n\"";
        const auto* bytes = static_cast<const unsigned char*> (entries[i].data.getData());

        for (size_t b = 0; b < entries[i].data.getSize(); ++b)
        {
            if (b > 0 && b % 40 == 0)
                src << "\"\n\"";

            // Three-digit octal escapes cannot run into the next character.
            const char escaped[] = { '\\', (char) ('0' + (bytes[b] >> 6)), (char) ('0' + ((bytes[b] >> 3) & 7)),
                                     (char) ('0' + (bytes[b] & 7)), 0 };
            src << escaped;
        }

        src << "\";\n";
    }

    src << "}\n\nextern const Resource resources[];\nextern const int numResources;\n\n"
           "const Resource resources[] =\n{\n";

    for (size_t i = 0; i < entries.size(); ++i)
        src << "    { \"" << entries[i].name << "\", reinterpret_cast<const unsigned char*> (data" << (int) i
            << "), " << (int) entries[i].data.getSize() << ", " << entries[i].kind << ", "
            << entries[i].width << ", " << entries[i].height << " },\n";

    src << "};\n\nconst int numResources = " << (int) entries.size() << ";\n}\n";

    // Rewrite only on change, so that an unchanged generator run recompiles nothing.
    if (file.loadFileAsString() != src.toString())
        file.replaceWithText (src.toString(), false, false, "\n");
}
}

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "usage: corvane_artwork_generator <output folder> <Lato-Regular.ttf> <Lato-Bold.ttf>\n";
        return 2;
    }

    const juce::File outFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File regularFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const juce::File boldFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));

    juce::MemoryBlock regularData, boldData;

    if (! regularFile.loadFileAsData (regularData) || ! boldFile.loadFileAsData (boldData))
    {
        std::cerr << "artwork: cannot read the Lato fonts (Debian package fonts-lato)\n";
        return 1;
    }

    regularFace = juce::Typeface::createSystemTypefaceFor (regularData.getData(), regularData.getSize());
    boldFace = juce::Typeface::createSystemTypefaceFor (boldData.getData(), boldData.getSize());

    if (regularFace == nullptr || boldFace == nullptr || ! outFolder.createDirectory())
    {
        std::cerr << "artwork: cannot load the fonts or create " << outFolder.getFullPathName() << "\n";
        return 1;
    }

    const std::vector<std::pair<juce::String, std::function<juce::Image()>>> images =
    {
        { "background.png",        mainBackground },
        { "logo.png",              logo },
        { "knob52.png",            [] { return knobFilmstrip (52, 52, 128); } },
        { "settings_on.png",       [] { return textButton (152, 52, "Settings...", Look::on); } },
        { "settings_off.png",      [] { return textButton (152, 52, "Settings...", Look::off); } },
        { "settings_over.png",     [] { return textButton (152, 52, "Settings...", Look::over); } },
        { "presets_on.png",        [] { return tab (244, 41, "PRESETS", Look::on); } },
        { "presets_off.png",       [] { return tab (244, 41, "PRESETS", Look::off); } },
        { "presets_over.png",      [] { return tab (244, 41, "PRESETS", Look::over); } },
        { "samples_on.png",        [] { return tab (244, 41, "SAMPLES", Look::on); } },
        { "samples_off.png",       [] { return tab (244, 41, "SAMPLES", Look::off); } },
        { "samples_over.png",      [] { return tab (244, 41, "SAMPLES", Look::over); } },
        { "settingbackground.png", settingsBackground },
        { "samplebrowser_strip.png", sampleBrowserStrip },
        { "closefolders_on.png",   [] { return textButton (153, 58, "Close Folders", Look::on); } },
        { "closefolders_off.png",  [] { return textButton (153, 58, "Close Folders", Look::off); } },
        { "closefolders_over.png", [] { return textButton (153, 58, "Close Folders", Look::over); } },
        { "knob60.png",            [] { return knobFilmstrip (60, 54, 128); } },
        { "meter.png",             [] { return meterFilmstrip (46, 139, 100); } },
        { "knob90.png",            [] { return knobFilmstrip (90, 90, 128); } },
        { "stretch_switch.png",    [] { return switchFilmstrip (158, 74, { "50%", "100%", "200%" }); } },
        { "fxrouting_switch.png",  [] { return switchFilmstrip (180, 74, { "M", "1", "2", "3" }); } },
        { "loop_on.png",           [] { return textButton (153, 58, "Loop", Look::on); } },
        { "loop_off.png",          [] { return textButton (153, 58, "Loop", Look::off); } },
        { "loop_over.png",         [] { return textButton (153, 58, "Loop", Look::over); } },
        { "reverse_on.png",        [] { return textButton (154, 58, "Reverse", Look::on); } },
        { "reverse_off.png",       [] { return textButton (154, 58, "Reverse", Look::off); } },
        { "reverse_over.png",      [] { return textButton (154, 58, "Reverse", Look::over); } },
        { "formants_on.png",       [] { return textButton (154, 58, "Preserve Formants", Look::on, 18.0f); } },
        { "formants_off.png",      [] { return textButton (154, 58, "Preserve Formants", Look::off, 18.0f); } },
        { "formants_over.png",     [] { return textButton (154, 58, "Preserve Formants", Look::over, 18.0f); } },
        { "sliceloop_on.png",      [] { return textButton (153, 45, "Loop", Look::on); } },
        { "sliceloop_off.png",     [] { return textButton (153, 45, "Loop", Look::off); } },
        { "sliceloop_over.png",    [] { return textButton (153, 45, "Loop", Look::over); } },
        { "slicereverse_on.png",   [] { return textButton (153, 45, "Reverse", Look::on); } },
        { "slicereverse_off.png",  [] { return textButton (153, 45, "Reverse", Look::off); } },
        { "slicereverse_over.png", [] { return textButton (153, 45, "Reverse", Look::over); } },
        { "maineditor_on.png", [] { return textButton (349, 57, "MAIN EDITOR", Look::on); } },
        { "maineditor_off.png", [] { return textButton (349, 57, "MAIN EDITOR", Look::off); } },
        { "maineditor_over.png", [] { return textButton (349, 57, "MAIN EDITOR", Look::over); } },
        { "sliceseq_on.png", [] { return textButton (289, 58, "SLICE SEQUENCER", Look::on); } },
        { "sliceseq_off.png", [] { return textButton (289, 58, "SLICE SEQUENCER", Look::off); } },
        { "sliceseq_over.png", [] { return textButton (289, 58, "SLICE SEQUENCER", Look::over); } },
        { "drumseq_on.png", [] { return textButton (229, 58, "DRUM SEQUENCER", Look::on); } },
        { "drumseq_off.png", [] { return textButton (229, 58, "DRUM SEQUENCER", Look::off); } },
        { "drumseq_over.png", [] { return textButton (229, 58, "DRUM SEQUENCER", Look::over); } },
        { "bassseq_on.png", [] { return textButton (229, 58, "BASS SEQUENCER", Look::on); } },
        { "bassseq_off.png", [] { return textButton (229, 58, "BASS SEQUENCER", Look::off); } },
        { "bassseq_over.png", [] { return textButton (229, 58, "BASS SEQUENCER", Look::over); } },
        { "playlist_on.png", [] { return textButton (289, 58, "PLAYLIST", Look::on); } },
        { "playlist_off.png", [] { return textButton (289, 58, "PLAYLIST", Look::off); } },
        { "playlist_over.png", [] { return textButton (289, 58, "PLAYLIST", Look::over); } },
        { "mute_on.png", [] { return textButton (59, 58, "Mute", Look::on); } },
        { "mute_off.png", [] { return textButton (59, 58, "Mute", Look::off); } },
        { "mute_over.png", [] { return textButton (59, 58, "Mute", Look::over); } },
        { "drummute_on.png", [] { return textButton (59, 57, "Mute", Look::on); } },
        { "drummute_off.png", [] { return textButton (59, 57, "Mute", Look::off); } },
        { "drummute_over.png", [] { return textButton (59, 57, "Mute", Look::over); } },
        { "pattern_on.png", [] { return textButton (111, 58, "Pattern", Look::on); } },
        { "pattern_off.png", [] { return textButton (111, 58, "Pattern", Look::off); } },
        { "pattern_over.png", [] { return textButton (111, 58, "Pattern", Look::over); } },
        { "song_on.png", [] { return textButton (111, 58, "Song", Look::on); } },
        { "song_off.png", [] { return textButton (111, 58, "Song", Look::off); } },
        { "song_over.png", [] { return textButton (111, 58, "Song", Look::over); } },
        { "play_on.png", [] { return transportButton (58, 58, true, Look::on); } },
        { "play_off.png", [] { return transportButton (58, 58, true, Look::off); } },
        { "play_over.png", [] { return transportButton (58, 58, true, Look::over); } },
        { "stop_on.png", [] { return transportButton (57, 58, false, Look::on); } },
        { "stop_off.png", [] { return transportButton (57, 58, false, Look::off); } },
        { "stop_over.png", [] { return transportButton (57, 58, false, Look::over); } },
        { "drumpage_background.png",  [] { return pageBackground (2266, 1108); } },
        { "sequencer_background.png", [] { return pageBackground (2242, 1110); } },

        // Preset browser buttons
        { "browser_createbank_on.png",   [] { return textButton (120, 62, "Create Bank", Look::on, 21.0f); } },
        { "browser_createbank_off.png",  [] { return textButton (120, 62, "Create Bank", Look::off, 21.0f); } },
        { "browser_createbank_over.png", [] { return textButton (120, 62, "Create Bank", Look::over, 21.0f); } },
        { "browser_previous_on.png",     [] { return textButton (49, 62, "<", Look::on); } },
        { "browser_previous_off.png",    [] { return textButton (49, 62, "<", Look::off); } },
        { "browser_previous_over.png",   [] { return textButton (49, 62, "<", Look::over); } },
        { "browser_next_on.png",         [] { return textButton (56, 62, ">", Look::on); } },
        { "browser_next_off.png",        [] { return textButton (56, 62, ">", Look::off); } },
        { "browser_next_over.png",       [] { return textButton (56, 62, ">", Look::over); } },
        { "browser_save_on.png",         [] { return textButton (120, 62, "Save...", Look::on); } },
        { "browser_save_off.png",        [] { return textButton (120, 62, "Save...", Look::off); } },
        { "browser_save_over.png",       [] { return textButton (120, 62, "Save...", Look::over); } },
        { "browser_init_on.png",         [] { return textButton (114, 62, "Init", Look::on); } },
        { "browser_init_off.png",        [] { return textButton (114, 62, "Init", Look::off); } },
        { "browser_init_over.png",       [] { return textButton (114, 62, "Init", Look::over); } },
        { "browser_shop_on.png",         [] { return textButton (114, 62, "Shop...", Look::on); } },
        { "browser_shop_off.png",        [] { return textButton (114, 62, "Shop...", Look::off); } },
        { "browser_shop_over.png",       [] { return textButton (114, 62, "Shop...", Look::over); } },
        { "crop_on.png",           [] { return textButton (148, 44, "Crop", Look::on); } },
        { "crop_off.png",          [] { return textButton (148, 44, "Crop", Look::off); } },
        { "crop_over.png",         [] { return textButton (148, 44, "Crop", Look::over); } },
        { "playtoend_on.png",      [] { return textButton (148, 44, "Play To End", Look::on); } },
        { "playtoend_off.png",     [] { return textButton (148, 44, "Play To End", Look::off); } },
        { "playtoend_over.png",    [] { return textButton (148, 44, "Play To End", Look::over); } },
        { "syncbpm_on.png",        [] { return textButton (148, 44, "Sync BPM", Look::on); } },
        { "syncbpm_off.png",       [] { return textButton (148, 44, "Sync BPM", Look::off); } },
        { "syncbpm_over.png",      [] { return textButton (148, 44, "Sync BPM", Look::over); } },
    };

    std::vector<Entry> entries { { "LatoRegular.ttf", regularData }, { "LatoBold.ttf", boldData } };

    for (auto& [name, draw] : images)
    {
        auto png = toPng (draw());
        outFolder.getChildFile (name).replaceWithData (png.getData(), png.getSize());

        juce::MemoryInputStream pngStream (png, false);
        const auto shown = juce::PNGImageFormat().decodeImage (pngStream);

        if (! shown.isValid())
        {
            std::cerr << "artwork: cannot read back " << name << "\n";
            return 1;
        }

        entries.push_back (toPixels (name, shown));

        // The main background also at each size the editor offers below full size, from
        // the very pixels the full-size one unpacks to, resampled as the window would.
        if (name == "background.png")
        {
            for (const auto scale : corvane::artwork::offeredScales)
            {
                const auto scaledName = corvane::artwork::scaledBackgroundName (scale);
                const auto scaled = corvane::artwork::resampleOver (shown, juce::Colour (corvane::artwork::mainBackdrop),
                                                                    corvane::artwork::physicalScaleOf (scale));
                const auto scaledPng = toPng (scaled);
                outFolder.getChildFile (scaledName).replaceWithData (scaledPng.getData(), scaledPng.getSize());
                entries.push_back (toPixels (scaledName, scaled));
            }
        }
    }

    writeSource (outFolder.getChildFile ("CorvaneArtwork.cpp"), entries);
    regularFace = boldFace = nullptr;
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
