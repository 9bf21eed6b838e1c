#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <memory>
#include <optional>

namespace corvane
{
/** Returns true when the work should stop. */
using AbortCheck = std::function<bool()>;

/** The most channels a file may have; the instrument plays the first two. */
constexpr unsigned int maximumAudioChannels = 64;

/** The largest magnitude a decoded sample keeps, +48 dB over full scale: far above what a
    float file of real music holds (a mix bounced hot peaks some 20 dB over), yet low enough
    that the gains, filters and sums it goes through can never overflow to infinity. */
constexpr float maximumDecodedMagnitude = 256.0f;

/** Makes decoded samples safe to play, in place: what is not a finite number becomes 0,
    and every sample is held within +-maximumDecodedMagnitude. */
void makeDecodedSamplesSafe (float* samples, int count) noexcept;

/** A stream that fails once abort turns true: from then on it reads nothing and cannot be
    positioned. A decoding library that searches a large file for what it wants (the FLAC
    and Vorbis libraries look through any amount of junk) reads through it, so a load that
    is stopped ends at the library's next read, whatever the file holds. */
class StoppableInputStream  : public juce::InputStream
{
public:
    StoppableInputStream (std::unique_ptr<juce::InputStream> source, AbortCheck abort);

    juce::int64 getTotalLength() override       { return source->getTotalLength(); }
    bool isExhausted() override                 { return stopped() || source->isExhausted(); }
    juce::int64 getPosition() override          { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destination, int maxBytes) override;

private:
    bool stopped();

    const std::unique_ptr<juce::InputStream> source;
    const AbortCheck abort;
    bool hasStopped = false;
};

/** A reader opened on a stream, or why a file was refused. */
struct OpenedReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String refusal;               // a WAV or AIFF file its chunk walk refused, to follow "it "
};

/** Opens a reader of the given format on a stream. A WAV or AIFF stream's chunks are walked
    first and the framework's reader is shown only what the walk kept (see WavChunks and
    AiffChunks); a FLAC stream must begin as one (see isFlacStart), and an Ogg Vorbis stream
    has its headers checked as the library meets them (see VorbisHeaders). A stream that is
    no file of the format at all gives neither a reader nor a refusal, so that another format
    may be tried. The reader reads through a StoppableInputStream over abort (when given). */
OpenedReader openReader (juce::AudioFormat& format, std::unique_ptr<juce::InputStream> stream,
                         const AbortCheck& abort = {});

/** True when the stream, from its current position, begins as a FLAC file: "fLaC", after
    an ID3v2 tag or not. The FLAC library searches anything else, however long, for the start of
    a stream; a file of zeros (a download that never finished, a renamed disk image) took it
    seconds per gigabyte. The position is left where it was. */
bool isFlacStart (juce::InputStream&);

/** How surely a stream's first bytes say that it is a file of the format, whatever its name
    says: definitely for the formats whose files begin with a mark of their own (WAV, AIFF,
    FLAC, Ogg), likely for MP3 (an ID3 tag or a frame header, which other data may begin with
    too). The position is left where it was. */
enum class ContentMatch { none, likely, definite };
ContentMatch matchContent (juce::AudioFormat&, juce::InputStream&);

/** The sample rate, channel count and length of a reader, checked against the length cap
    and against the bytes it reads from, before anything is allocated for it. */
struct CheckedStream
{
    bool ok = false;
    juce::String reason;                // why it was refused
    double sampleRate = 44100.0;        // 44100 when the reader reports 0
    juce::int64 declaredLength = 0;     // frames the stream says it holds (checked)
    int framesToRead = 0;               // at most maximumSeconds of them
};

/** Checks what a reader declares. dataBytes is the size of the file or memory block the
    reader reads: an uncompressed stream (WAV, AIFF) may not declare more frames than those
    bytes hold; a compressed one not more than a generous ratio allows. */
CheckedStream checkReader (const juce::AudioFormatReader& reader, juce::int64 dataBytes,
                           double maximumSeconds);

/** A new two-channel buffer of `frames` samples, not cleared, for a whole decoded file.
    A long loop is tens of megabytes of fresh memory, and on Linux taking it from the
    system a 4 KiB page at a time (a fault for each) costs more than decoding into it, so
    the buffer asks for huge pages where the system grants them on request. */
std::unique_ptr<juce::AudioBuffer<float>> makeDecodeBuffer (int frames);

/** Reads frames from the start into a new two-channel buffer (a mono stream fills both;
    frames the reader cannot give are silent), in chunks, looking at abort between them;
    none when aborted. */
std::unique_ptr<juce::AudioBuffer<float>> readStereo (juce::AudioFormatReader& reader, int frames,
                                                       const AbortCheck& abort);

/** Audio read from the start of a stream, and how much of it is real. */
struct ReadAudio
{
    std::unique_ptr<juce::AudioBuffer<float>> buffer;   // none when aborted
    int framesRead = 0;     // frames that really decoded; the rest of the buffer is silent
};

/** Reads frames from the start of an uncompressed WAV stream (16, 24 or 32-bit integer,
    32-bit float) straight into a new two-channel buffer: the sample data is read from the
    reader's own stream in large blocks and converted once, to exactly the values the
    framework's reader gives (bytes missing past the end of the stream read as 0, a mono
    stream fills both channels, a stream of more channels gives its first two; non-finite
    floats are made silent and the rest held within maximumDecodedMagnitude). The sample
    data starts where the chunk walk found it, so only a reader opened by openReader on a
    WAV stream is read this way. None when it does not apply (another reader or sample
    format), so the caller reads the usual way; a result without a buffer when aborted. */
std::optional<ReadAudio> readWavStraight (juce::AudioFormatReader& reader, int frames, const AbortCheck& abort);

/** Reads frames from the start like readStereo (WAV through readWavStraight). A FLAC stream is decoded once more from
    reopen() with a decoder that notices audio ending before the declared length (JUCE's
    reader fills the missing part with silence), so framesRead can be less than frames; it
    reads through a StoppableInputStream over abort. */
ReadAudio readAudio (juce::AudioFormatReader& reader,
                     const std::function<std::unique_ptr<juce::InputStream>()>& reopen,
                     int frames, const AbortCheck& abort);

/** The two-channel buffer without the near-silence at both ends (threshold 10^-4.8 on
    |(L + R) / 2|), trimmed in place: from the first sample that is louder than the one before
    it and at least the threshold, up to (not including) the last such sample scanning
    backwards. At most maximumFrames long. */
std::unique_ptr<juce::AudioBuffer<float>> trimSilence (std::unique_ptr<juce::AudioBuffer<float>> buffer,
                                                        int maximumFrames);

/** Reads JUCE's base-64 text ("count.chars") after checking that the byte count is a
    plain number, at most maximumBytes, and matches the characters that follow. False
    too when abort turns true part-way. */
bool decodeBase64 (const juce::String& text, juce::MemoryBlock& destination, size_t maximumBytes,
                   const AbortCheck& abort = {});

/** The first bytes (at most `bytes`) of JUCE's base-64 text, decoded from as many characters
    as they need, without checking the rest; empty when the text declares no byte count. */
juce::MemoryBlock decodeBase64Start (const juce::String& text, size_t bytes);

/** JUCE's base-64 text of the bytes ("count.chars"), exactly as juce::MemoryBlock::
    toBase64Encoding writes it, in a fraction of its time: embedded audio is megabytes. */
juce::String encodeBase64 (const void* data, size_t size);

/** True when the text is exactly encodeBase64 (data, size), found without making it. */
bool isBase64Of (const juce::String& text, const void* data, size_t size);

/** The integer value of a text as the files write it: optional sign and leading decimal
    digits (0 when there are none), saturated to the int range. */
int parseLeadingInt (const juce::String& text);
}
