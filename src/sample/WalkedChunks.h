#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <memory>
#include <optional>

namespace corvane
{
/** Reads n bytes at a position of a stream; false when the stream holds fewer. */
bool readBytesAt (juce::InputStream&, juce::int64 position, void* destination, int n);

/** What a framework reader is given once a file's chunks have been walked: a header made
    by the walk, then the sample data read from the walked stream as far as it goes, and
    nothing after it. Sample data of 64-bit floats (which the framework's reader does not
    convert) can be shown as the 32-bit floats nearest to them, a finite value beyond their
    range as the largest one, in the byte order the file holds them in. */
class WalkedStream  : public juce::InputStream
{
public:
    /** dataLength is the length shown: with narrowDoubles the walked stream holds twice as
        many bytes of sample data. */
    WalkedStream (const juce::MemoryBlock& headerToShow, std::unique_ptr<juce::InputStream> walked,
                  juce::int64 dataStartInWalked, juce::int64 dataLength, bool narrowDoubles = false,
                  bool bigEndianDoubles = false);

    juce::int64 getTotalLength() override      { return total; }
    bool isExhausted() override                 { return position >= total; }
    juce::int64 getPosition() override          { return position; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destination, int maxBytes) override;

    const juce::MemoryBlock header;

private:
    int readNarrowed (char* destination, juce::int64 dataPosition, int bytes);

    std::unique_ptr<juce::InputStream> source;
    const juce::int64 sourceDataStart, total;
    const bool narrowsDoubles, bigEndian;
    juce::int64 position = 0;
};

/** What a walk of a file's chunks found (see WavChunks and AiffChunks), and what the
    framework's reader is then shown: a header made by the walk, and the walked file's sample
    data as far as it goes. */
class WalkedChunks
{
public:
    enum class Kind
    {
        otherFormat,    // no header of the walk's format: another format may read it
        refused,        // a file the instrument does not read (see refusal)
        usable
    };

    /** A reader of the walked format over what the walk kept, reading the sample data from
        the walked stream (which it takes); none unless the walk found the file usable. */
    std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormat&, std::unique_ptr<juce::InputStream> walkedStream) const;

    Kind kind = Kind::otherFormat;
    juce::String refusal;               // why a refused file is refused, to follow "it "

    /** The most chunks holding anything that a walk visits, and the most empty ones (8
        bytes each: some writers leave thousands, and a file's tail of zeros reads as them). */
    static constexpr int maximumChunks = 4096;
    static constexpr int maximumEmptyChunks = 1 << 20;

    /** Why samples are refused: "holds <what>, a format this instrument does not read". */
    static juce::String unreadableSamples (const juce::String& what);

protected:
    /** A chunk's header as a walk meets it. */
    struct ChunkHeader
    {
        juce::uint8 id[4];
        juce::uint32 length;        // as declared
        juce::int64 body;           // where its body starts, from the walk's start
        juce::int64 bytesLeft;      // in the stream from there

        bool is (const char* name) const noexcept;
    };

    /** How a walk of chunks ended. */
    enum class WalkEnd
    {
        done,               // at the end of the chunks, or where a visit stopped it
        ranPastTheEnd,      // at a chunk that runs past the end of the bytes there
        tooManyChunks       // at the most chunks a walk visits
    };

    /** Walks the chunks from position (from the walk's start) while a whole header lies
        before chunksEnd, their lengths big or little-endian; until the sample data's chunk
        (dataId) is found, on to the end of the bytes there, as a container size that ends
        before the data was never patched by its writer (0 from a recorder stopped early, or
        a placeholder). Each is shown to visit, which gives the length of body to step over
        (a chunk is padded to an even size), or none to stop the walk. A chunk other than the
        sample data's whose body runs past the bytes there ends the walk unvisited, as nothing
        after it can be found: then the walk returns true. The sample data's chunk is visited
        however long it says it is (its data is read as far as the bytes go), and ends the
        walk when it runs past them. At most maximumChunks and maximumEmptyChunks are
        visited. */
    static WalkEnd walkChunks (juce::InputStream&, juce::int64 start, juce::int64 position, juce::int64 chunksEnd,
                            bool bigEndian, const char* dataId,
                            const std::function<std::optional<juce::int64> (const ChunkHeader&)>& visit);

    /** The bytes of sample data really there for a data chunk declaring `declared` bytes:
        0 and 0xffffffff, which writers that cannot go back to patch their header (to a pipe,
        or stopped before the end) leave there, mean all there is to the end of the file;
        any other size as far as the bytes go. */
    static juce::int64 dataBytesThere (juce::int64 declared, juce::int64 bytesLeft) noexcept;

    /** Ends a walk refused, for the reason given; returns the walk. */
    template <typename Walk>
    static Walk refused (Walk walk, const juce::String& why)
    {
        walk.kind = Kind::refused;
        walk.refusal = why;
        return walk;
    }

    /** Ends a walk usable, with the header it made and the data found at dataStart from
        where it started in the walked stream. */
    void accept (juce::int64 walkStart);

    /** Why a walked file is refused, or nothing: a sample format the instrument cannot read
        (formatRefusal), no format or sample data found (because a chunk before them ran past
        the end, because the walk met too many chunks first, or at all), or not one byte of
        sample data there. */
    static juce::String refusalAfterWalk (const juce::String& formatRefusal, bool foundFormatAndData,
                                          WalkEnd, juce::int64 dataBytesFound);

    juce::int64 dataStart = 0;          // in the walked stream
    juce::int64 dataBytes = 0;          // of the sample data shown, whole frames really there
    bool narrowsDoubles = false;        // 64-bit floats there, shown as 32-bit ones
    bool bigEndianDoubles = false;      // and their byte order (an AIFC file's)
    juce::MemoryBlock header;           // what the framework's reader is shown before the data
};
}
