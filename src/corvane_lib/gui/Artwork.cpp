#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/gui/ArtworkScaling.h"
#include <limits>
#include <mutex>
#include <vector>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace corvane::artwork
{
// Written by the artwork generator at build time.
extern const Resource resources[];
extern const int numResources;

namespace
{
/** Where a band of an image's rows lies in its data (see the generator for the format). */
struct Band
{
    int firstRow, numRows;
    size_t offset;
    int packedSize, runsSize;
};

/** The bands of an image resource; empty when it is no image or its header is damaged. */
std::vector<Band> readBands (const Resource& r)
{
    if (r.kind == Resource::Kind::file || r.width <= 0 || r.height <= 0 || r.size < 8)
        return {};

    juce::MemoryInputStream header (r.data, (size_t) r.size, false);
    const auto rowsPerBand = header.readInt();

    if (rowsPerBand <= 0)
        return {};

    const auto numBands = header.readInt();
    const auto stride = r.kind == Resource::Kind::argb ? 4 : 3;

    if (numBands != (r.height - 1) / rowsPerBand + 1 || (juce::int64) numBands * 8 > r.size - 8)
        return {};

    std::vector<Band> bands ((size_t) numBands);
    auto offset = (juce::int64) 8 + (juce::int64) numBands * 8;

    for (int i = 0; i < numBands; ++i)
    {
        auto& band = bands[(size_t) i];
        band.firstRow = i * rowsPerBand;
        band.numRows = juce::jmin (rowsPerBand, r.height - band.firstRow);
        band.runsSize = header.readInt();
        band.packedSize = header.readInt();
        band.offset = (size_t) offset;

        // At most every pixel a literal of its own.
        const auto longestRuns = (juce::int64) r.width * band.numRows * (stride + 1);

        if (band.runsSize <= 0 || band.runsSize > longestRuns || band.packedSize <= 0 || band.packedSize > r.size - offset)
            return {};

        offset += band.packedSize;
    }

    if (offset != r.size)
        return {};

    return bands;
}

/** Unpacks one band's runs into its rows of pixels; false when the data are damaged. */
bool unpack (const Resource& r, const Band& band, juce::uint8* pixels, size_t lineStride)
{
    // The runs are read as they are inflated, literal pixels straight into their rows:
    // no buffer of the whole runs, whose fresh memory would cost as much as the image.
    juce::GZIPDecompressorInputStream zlib (new juce::MemoryInputStream (r.data + band.offset, (size_t) band.packedSize, false), true);
    juce::BufferedInputStream runs (zlib, 1 << 15);
    const size_t stride = r.kind == Resource::Kind::argb ? 4 : 3;
    juce::int64 consumed = 0;

    for (int y = band.firstRow; y < band.firstRow + band.numRows; ++y)
    {
        auto* out = pixels + (size_t) y * lineStride;

        for (int x = 0; x < r.width;)
        {
            juce::uint8 code = 0;

            if (runs.read (&code, 1) != 1)
                return false;

            const auto literal = code < 128;
            const auto count = literal ? code + 1 : code - 127;
            const auto bytes = (size_t) count * stride;
            const auto stored = literal ? bytes : stride;

            if (count > r.width - x || runs.read (out, (int) stored) != (int) stored)
                return false;

            // A repeat: copies of the one pixel written, doubling each time.
            for (size_t done = stored; done < bytes;)
            {
                const auto n = juce::jmin (done, bytes - done);
                std::memcpy (out + done, out, n);
                done += n;
            }

            consumed += 1 + (juce::int64) stored;
            out += bytes;
            x += count;
        }
    }

    return consumed == band.runsSize;
}

/** Memory for an image's pixels. Unpacking the full-canvas background means touching
    every page of it at once; where the system offers them, huge pages make that a few
    page faults instead of thousands, which on some machines cost more than the unpacking.
    An image first read in part (a filmstrip's frame) keeps small pages: a huge page would
    clear two megabytes for a few rows. */
class PixelMemory
{
public:
    PixelMemory (size_t bytes, bool wholeImageAtOnce)
    {
       #if JUCE_LINUX
        constexpr size_t hugePage = 2 << 20;

        if (wholeImageAtOnce && bytes >= hugePage)
        {
            mappedBytes = bytes + hugePage;   // room to start on a huge page boundary
            auto* base = ::mmap (nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

            if (base != MAP_FAILED)
            {
                mapped = base;
                data = reinterpret_cast<juce::uint8*> ((reinterpret_cast<std::uintptr_t> (base) + hugePage - 1) & ~(std::uintptr_t) (hugePage - 1));
                ::madvise (data, bytes, MADV_HUGEPAGE);   // a hint: ignored where not supported
                return;
            }
        }
       #else
        juce::ignoreUnused (wholeImageAtOnce);
       #endif

        heap.allocate (bytes, false);
        data = heap.get();
    }

    ~PixelMemory()
    {
       #if JUCE_LINUX
        if (mapped != nullptr)
            ::munmap (mapped, mappedBytes);
       #endif
    }

    juce::uint8* data = nullptr;

private:
    juce::HeapBlock<juce::uint8> heap;
    void* mapped = nullptr;
    size_t mappedBytes = 0;

    JUCE_DECLARE_NON_COPYABLE (PixelMemory)
};

/** An image resource's pixels, each band of rows unpacked the first time anything reads
    or draws it: an editor builds every page at once, and most of their images (hidden
    pages, pressed and hovered looks) are never drawn in a session, and of a knob's
    filmstrip only the frames its values show. Size and format are known without the
    pixels, so views can lay themselves out with the image still packed. */
class ArtworkPixelData final : public juce::ImagePixelData
{
public:
    explicit ArtworkPixelData (const Resource& r)
        : juce::ImagePixelData (r.kind == Resource::Kind::argb ? juce::Image::ARGB : juce::Image::RGB, r.width, r.height),
          resource (r),
          pixelStride (r.kind == Resource::Kind::argb ? 4 : 3),
          lineStride ((size_t) (pixelStride * r.width + 3) & ~(size_t) 3),   // as the framework's own images
          bands (readBands (r)),
          unpackedBands (std::make_unique<std::once_flag[]> (juce::jmax ((size_t) 1, bands.size())))
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        unpackRows (0, height);
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        // The bitmap's size is set before this is called: only the rows it covers unpack.
        const auto endRow = unpackRows (y, juce::jmax (1, bitmap.height));
        const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * lineStride;
        bitmap.data = memory->data + offset;
        bitmap.size = (size_t) endRow * lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = (int) lineStride;
        bitmap.pixelStride = pixelStride;

        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    Ptr clone() override
    {
        unpackRows (0, height);
        juce::Image copy (pixelFormat, width, height, false, juce::SoftwareImageType());
        const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
            std::memcpy (to.getLinePointer (y), memory->data + (size_t) y * lineStride, (size_t) (pixelStride * width));

        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    /** Unpacks the bands holding rows first .. first + count - 1 (those not yet unpacked);
        returns the end of the last of them, the rows up to which the memory holds pixels. */
    int unpackRows (int first, int count)
    {
        // Views draw on the message thread, an OpenGL renderer on its own thread.
        std::call_once (allocated, [&] { memory = std::make_unique<PixelMemory> (lineStride * (size_t) height, first <= 0 && count >= height); });

        // The data are compiled in and checked by the tests; should they ever be damaged,
        // the image stays blank rather than changing size under its views.
        if (bands.empty())
        {
            std::call_once (unpackedBands[0], [this] { std::memset (memory->data, 0, lineStride * (size_t) height); });
            return height;
        }

        const auto last = juce::jlimit (0, height - 1, first + count - 1);
        const auto rowsPerBand = bands.front().numRows;
        auto end = 0;

        for (auto b = (size_t) (juce::jlimit (0, height - 1, first) / rowsPerBand); b <= (size_t) (last / rowsPerBand); ++b)
        {
            auto& band = bands[b];
            std::call_once (unpackedBands[b], [this, &band]
            {
                if (! unpack (resource, band, memory->data, lineStride))
                    std::memset (memory->data + (size_t) band.firstRow * lineStride, 0, (size_t) band.numRows * lineStride);
            });
            end = band.firstRow + band.numRows;
        }

        return end;
    }

    const Resource& resource;
    const int pixelStride;
    const size_t lineStride;
    const std::vector<Band> bands;
    std::once_flag allocated;
    std::unique_ptr<std::once_flag[]> unpackedBands;
    std::unique_ptr<PixelMemory> memory;
};
}

const Resource* find (const char* name)
{
    for (int i = 0; i < numResources; ++i)
        if (std::strcmp (resources[i].name, name) == 0)
            return resources + i;

    return nullptr;
}

juce::Image getImage (const char* name)
{
    auto* r = find (name);

    if (r == nullptr)
        return {};

    const auto key = (juce::int64) (juce::pointer_sized_int) r->data;
    auto image = juce::ImageCache::getFromHashCode (key);

    if (! image.isValid() && r->kind != Resource::Kind::file && r->width > 0 && r->height > 0)
    {
        image = juce::Image (new ArtworkPixelData (*r));
        juce::ImageCache::addImageToCache (image, key);
    }

    return image;
}

juce::Image getScaledBackground (float scale)
{
    for (const auto offered : offeredScales)
        if (physicalScaleOf (offered) == scale)
            return getImage (scaledBackgroundName (offered).toRawUTF8());

    return {};
}

juce::Image decode (const Resource& r)
{
    if (r.kind == Resource::Kind::file || r.width <= 0 || r.height <= 0)
        return {};

    juce::Image image (r.kind == Resource::Kind::argb ? juce::Image::ARGB : juce::Image::RGB, r.width, r.height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const auto bands = readBands (r);

    if (bands.empty())
        return {};

    for (auto& band : bands)
        if (! unpack (r, band, pixels.data, (size_t) pixels.lineStride))
            return {};

    return image;
}

juce::Array<const Resource*> getAll()
{
    juce::Array<const Resource*> all;

    for (int i = 0; i < numResources; ++i)
        all.add (resources + i);

    return all;
}
}
