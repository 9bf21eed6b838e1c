#include "corvane_lib/gui/Artwork.h"
#include <limits>
#include <mutex>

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
/** The longest the runs of an image can be: every pixel a literal of its own. */
int maximumRunBytes (const Resource& r)
{
    const auto stride = r.kind == Resource::Kind::argb ? 4 : 3;
    return (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(),
                             (juce::int64) r.width * r.height * (stride + 1));
}

/** Unpacks an image resource's runs into rows of pixels (see the generator for the
    format); false when the data are damaged. */
bool unpack (const Resource& r, juce::uint8* pixels, size_t lineStride)
{
    if (r.kind == Resource::Kind::file || r.width <= 0 || r.height <= 0 || r.size < 4)
        return false;

    juce::MemoryInputStream header (r.data, 4, false);
    const auto runsSize = header.readInt();

    if (runsSize <= 0 || runsSize > maximumRunBytes (r))
        return false;

    // The runs are read as they are inflated, literal pixels straight into their rows:
    // no buffer of the whole runs, whose fresh memory would cost as much as the image.
    juce::GZIPDecompressorInputStream zlib (new juce::MemoryInputStream (r.data + 4, (size_t) r.size - 4, false), true);
    juce::BufferedInputStream runs (zlib, 1 << 15);
    const size_t stride = r.kind == Resource::Kind::argb ? 4 : 3;
    juce::int64 consumed = 0;

    for (int y = 0; y < r.height; ++y)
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

    return consumed == runsSize;
}

/** Memory for a large image's pixels. Unpacking the full-canvas background means touching
    every page of it at once; where the system offers them, huge pages make that a few
    page faults instead of thousands, which on some machines cost more than the unpacking. */
class PixelMemory
{
public:
    explicit PixelMemory (size_t bytes)
    {
       #if JUCE_LINUX
        constexpr size_t hugePage = 2 << 20;

        if (bytes >= hugePage)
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

/** An image resource's pixels, unpacked the first time anything reads or draws them: an
    editor builds every page at once, and most of their images (hidden pages, pressed and
    hovered looks) are never drawn in a session. Size and format are known without the
    pixels, so views can lay themselves out with the image still packed. */
class ArtworkPixelData final : public juce::ImagePixelData
{
public:
    explicit ArtworkPixelData (const Resource& r)
        : juce::ImagePixelData (r.kind == Resource::Kind::argb ? juce::Image::ARGB : juce::Image::RGB, r.width, r.height),
          resource (r),
          pixelStride (r.kind == Resource::Kind::argb ? 4 : 3),
          lineStride ((size_t) (pixelStride * r.width + 3) & ~(size_t) 3)   // as the framework's own images
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        unpacked();
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * lineStride;
        bitmap.data = unpacked() + offset;
        bitmap.size = (size_t) height * lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = (int) lineStride;
        bitmap.pixelStride = pixelStride;

        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    Ptr clone() override
    {
        juce::Image copy (pixelFormat, width, height, false, juce::SoftwareImageType());
        const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
            std::memcpy (to.getLinePointer (y), unpacked() + (size_t) y * lineStride, (size_t) (pixelStride * width));

        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    juce::uint8* unpacked()
    {
        // Views draw on the message thread, an OpenGL renderer on its own thread.
        std::call_once (once, [this]
        {
            memory = std::make_unique<PixelMemory> (lineStride * (size_t) height);

            // The data are compiled in and checked by the tests; should they ever be
            // damaged, the image stays blank rather than changing size under its views.
            if (! unpack (resource, memory->data, lineStride))
                std::memset (memory->data, 0, lineStride * (size_t) height);
        });

        return memory->data;
    }

    const Resource& resource;
    const int pixelStride;
    const size_t lineStride;
    std::once_flag once;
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

juce::Image decode (const Resource& r)
{
    if (r.kind == Resource::Kind::file || r.width <= 0 || r.height <= 0)
        return {};

    juce::Image image (r.kind == Resource::Kind::argb ? juce::Image::ARGB : juce::Image::RGB, r.width, r.height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    return unpack (r, pixels.data, (size_t) pixels.lineStride) ? image : juce::Image();
}

juce::Array<const Resource*> getAll()
{
    juce::Array<const Resource*> all;

    for (int i = 0; i < numResources; ++i)
        all.add (resources + i);

    return all;
}
}
