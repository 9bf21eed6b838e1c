#include "sample/AudioDecoding.h"
#include "sample/AiffChunks.h"
#include "sample/Sample.h"
#include "sample/FlacDecoder.h"
#include "sample/Mp3Format.h"
#include "sample/VorbisHeaders.h"
#include "sample/WavChunks.h"
#include "sample/WalkedChunks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace corvane
{
namespace
{
    // Lossless codecs cannot shrink audio much below a few bytes per block of thousands of
    // frames; a compressed stream declaring more frames per byte than this is lying.
    constexpr juce::int64 maximumFramesPerCompressedByte = 16384;
    constexpr int readChunkFrames = 1 << 16;

    bool isUncompressed (const juce::AudioFormatReader& reader)
    {
        const auto& name = reader.getFormatName();
        return name == "WAV file" || name == "AIFF file";
    }

    bool isWav (const juce::AudioFormatReader& reader)
    {
        return reader.getFormatName() == "WAV file";
    }

    /** The WAV sample formats the framework's reader converts; with any other it writes
        nothing into the buffer it was given (so a file read with it would sound of
        whatever memory held before). */
    bool isReadableWavFormat (const juce::AudioFormatReader& reader)
    {
        if (reader.usesFloatingPointData)
            return reader.bitsPerSample == 32;

        return reader.bitsPerSample == 8 || reader.bitsPerSample == 16
            || reader.bitsPerSample == 24 || reader.bitsPerSample == 32;
    }

    /** Reads up to `bytes` bytes, going on after a short read; what the stream does not
        hold is zeroed, as the framework's reader does past the end of a file. */
    void readFully (juce::InputStream& input, char* destination, int bytes)
    {
        int done = 0;

        while (done < bytes)
        {
            const auto got = input.read (destination + done, bytes - done);

            if (got <= 0)
                break;

            done += got;
        }

        std::memset (destination + done, 0, (size_t) (bytes - done));
    }

    /** Integer samples as the framework's reader gives them: left-justified into 32 bits,
        then scaled by 1 / 0x7fffffff in single precision. */
    constexpr auto fixedToFloat = 1.0f / static_cast<float> (0x7fffffff);

    inline float fromInt16 (const unsigned char* p) noexcept
    {
        const auto v = (std::uint32_t) p[0] << 16 | (std::uint32_t) p[1] << 24;
        return (float) (std::int32_t) v * fixedToFloat;
    }

    inline float fromInt24 (const unsigned char* p) noexcept
    {
        const auto v = (std::uint32_t) p[0] << 8 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 24;
        return (float) (std::int32_t) v * fixedToFloat;
    }

    inline float fromInt32 (const unsigned char* p) noexcept
    {
        const auto v = (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
        return (float) (std::int32_t) v * fixedToFloat;
    }

    inline float fromFloat32 (const unsigned char* p) noexcept
    {
        const auto v = (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
        float f;
        std::memcpy (&f, &v, sizeof (f));
        return f;
    }

    /** What a decoded float sample becomes: 0 when it is not a finite number, else held
        within +-maximumDecodedMagnitude. */
    inline float safeSample (float x) noexcept
    {
        // False for NaN as well as for both infinities.
        const bool finite = std::abs (x) <= std::numeric_limits<float>::max();
        return finite ? std::min (std::max (x, -maximumDecodedMagnitude), maximumDecodedMagnitude) : 0.0f;
    }

   #if defined (__SSE2__)
    /** safeSample of four samples at once. */
    inline __m128 safeSamples (__m128 x) noexcept
    {
        const auto magnitude = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
        // False for NaN as well as for both infinities.
        const auto finite = _mm_cmple_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max()));
        const auto held = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-maximumDecodedMagnitude)), _mm_set1_ps (maximumDecodedMagnitude));
        return _mm_and_ps (finite, held);
    }
   #endif

    /** 32-bit float samples made safe as they are converted. */
    inline float fromFloat32Safe (const unsigned char* p) noexcept
    {
        return safeSample (fromFloat32 (p));
    }

    /** One channel of interleaved frames into a float channel. With the frame size known
        here (mono and stereo files) the compiler turns the loop into vector code. */
    template <float (*convert) (const unsigned char*) noexcept, int fixedStride>
    void convertChannel (const unsigned char* source, int stride, float* destination, int frames) noexcept
    {
        const auto step = (size_t) (fixedStride > 0 ? fixedStride : stride);

        for (int i = 0; i < frames; ++i)
            destination[i] = convert (source + (size_t) i * step);
    }

   #if defined (__SSE2__)
    /** 16-bit samples, four or eight at a time, to exactly what fromInt16 gives: each
        sample moved to the top of a 32-bit integer, converted and scaled. */
    template <>
    void convertChannel<fromInt16, 4> (const unsigned char* source, int, float* destination, int frames) noexcept
    {
        // A stereo frame is one 32-bit word; this channel's sample is in its low half (the
        // right channel's source starts two bytes in). The last frame is left to the plain
        // loop, so that no load reaches past the data.
        const auto scale = _mm_set1_ps (fixedToFloat);
        int i = 0;

        for (; i + 5 <= frames; i += 4)
        {
            const auto words = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + 4 * i));
            _mm_storeu_ps (destination + i, _mm_mul_ps (_mm_cvtepi32_ps (_mm_slli_epi32 (words, 16)), scale));
        }

        for (; i < frames; ++i)
            destination[i] = fromInt16 (source + 4 * i);
    }

    template <>
    void convertChannel<fromInt16, 2> (const unsigned char* source, int, float* destination, int frames) noexcept
    {
        const auto scale = _mm_set1_ps (fixedToFloat);
        const auto zero = _mm_setzero_si128();
        int i = 0;

        for (; i + 8 <= frames; i += 8)
        {
            const auto samples = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + 2 * i));
            _mm_storeu_ps (destination + i, _mm_mul_ps (_mm_cvtepi32_ps (_mm_unpacklo_epi16 (zero, samples)), scale));
            _mm_storeu_ps (destination + i + 4, _mm_mul_ps (_mm_cvtepi32_ps (_mm_unpackhi_epi16 (zero, samples)), scale));
        }

        for (; i < frames; ++i)
            destination[i] = fromInt16 (source + 2 * i);
    }
   #endif

   #if defined (__SSE2__)
    template <>
    void convertChannel<fromFloat32Safe, 4> (const unsigned char* source, int, float* destination, int frames) noexcept
    {
        int i = 0;

        for (; i + 4 <= frames; i += 4)
            _mm_storeu_ps (destination + i, safeSamples (_mm_loadu_ps (reinterpret_cast<const float*> (source + 4 * i))));

        for (; i < frames; ++i)
            destination[i] = fromFloat32Safe (source + 4 * i);
    }

    template <>
    void convertChannel<fromFloat32Safe, 8> (const unsigned char* source, int, float* destination, int frames) noexcept
    {
        // Four stereo frames are two loads; this channel's samples are every other one (the
        // right channel's source starts four bytes in, so the last frame is left to the
        // plain loop: no load reaches past the data).
        int i = 0;

        for (; i + 5 <= frames; i += 4)
        {
            const auto* p = reinterpret_cast<const float*> (source + 8 * i);
            const auto samples = _mm_shuffle_ps (_mm_loadu_ps (p), _mm_loadu_ps (p + 4), _MM_SHUFFLE (2, 0, 2, 0));
            _mm_storeu_ps (destination + i, safeSamples (samples));
        }

        for (; i < frames; ++i)
            destination[i] = fromFloat32Safe (source + 8 * i);
    }
   #endif

    using Converter = void (*) (const unsigned char*, int, float*, int);

    template <float (*convert) (const unsigned char*) noexcept, int bytesPerSample>
    Converter converterFor (int channels) noexcept
    {
        if (channels == 1) return convertChannel<convert, bytesPerSample>;
        if (channels == 2) return convertChannel<convert, 2 * bytesPerSample>;
        return convertChannel<convert, 0>;
    }
}

void makeDecodedSamplesSafe (float* samples, int count) noexcept
{
    int i = 0;

   #if defined (__SSE2__)
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (samples + i, safeSamples (_mm_loadu_ps (samples + i)));
   #endif

    for (; i < count; ++i)
        samples[i] = safeSample (samples[i]);
}

StoppableInputStream::StoppableInputStream (std::unique_ptr<juce::InputStream> s, AbortCheck a)
    : source (std::move (s)), abort (std::move (a))
{
}

bool StoppableInputStream::stopped()
{
    if (! hasStopped && abort != nullptr && abort())
        hasStopped = true;

    return hasStopped;
}

bool StoppableInputStream::setPosition (juce::int64 newPosition)
{
    return ! stopped() && source->setPosition (newPosition);
}

int StoppableInputStream::read (void* destination, int maxBytes)
{
    if (! stopped())
        return source->read (destination, maxBytes);

    // Read as an error, not as the end of the file, by a library reading as fread does:
    // the Vorbis library looks on for a page before "the end" in steps of 64 KB, through
    // however many gigabytes lie before it.
    errno = ECANCELED;
    return 0;
}

bool isFlacStart (juce::InputStream& in)
{
    const auto start = in.getPosition();
    juce::uint8 head[10];
    auto position = start;

    // The FLAC library steps over one ID3v2 tag before "fLaC": its size in four bytes of
    // seven bits, after its ten-byte header.
    if (readBytesAt (in, start, head, 10) && std::memcmp (head, "ID3", 3) == 0)
    {
        juce::int64 size = 0;

        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (head[i] & 0x7f);

        position += 10 + size;
    }

    const auto flac = readBytesAt (in, position, head, 4) && std::memcmp (head, "fLaC", 4) == 0;
    in.setPosition (start);
    return flac;
}

ContentMatch matchContent (juce::AudioFormat& format, juce::InputStream& in)
{
    const auto start = in.getPosition();
    juce::uint8 head[12];
    const auto whole = readBytesAt (in, start, head, (int) sizeof (head));
    in.setPosition (start);

    if (! whole)
        return ContentMatch::none;

    const auto is = [&head] (int at, const char* mark) { return std::memcmp (head + at, mark, 4) == 0; };
    bool definite = false;

    if (dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
        definite = (is (0, "RIFF") || is (0, "RF64") || is (0, "BW64") || is (0, "RIFX")) && is (8, "WAVE");
    else if (dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
        definite = is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC"));
    else if (dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr)
        definite = isFlacStart (in);
    else if (dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
        definite = is (0, "OggS");
    else if (dynamic_cast<Mp3AudioFormat*> (&format) != nullptr)
        // A frame header: eleven bits of sync, then any layer but the reserved one.
        return std::memcmp (head, "ID3", 3) == 0 || (head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x06) != 0)
                   ? ContentMatch::likely : ContentMatch::none;

    return definite ? ContentMatch::definite : ContentMatch::none;
}

OpenedReader openReader (juce::AudioFormat& format, std::unique_ptr<juce::InputStream> stream, const AbortCheck& abort)
{
    OpenedReader opened;

    if (stream == nullptr)
        return opened;

    if (abort != nullptr)
        stream = std::make_unique<StoppableInputStream> (std::move (stream), abort);

    if (dynamic_cast<Mp3AudioFormat*> (&format) != nullptr)
    {
        opened.reader = Mp3AudioFormat::createReader (std::move (stream), abort);
        return opened;
    }

    std::optional<WalkedChunks> walked;
    const auto start = stream->getPosition();
    bool mpegInWav = false;

    if (dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
    {
        auto wav = WavChunks::walk (*stream);
        mpegInWav = wav.holdsMpegAudio;
        walked = std::move (wav);
    }
    else if (dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
        walked = AiffChunks::walk (*stream);

    if (! walked.has_value())
    {
        if (dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr && ! isFlacStart (*stream))
            return opened;

        if (dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
        {
            if (const auto other = VorbisHeaders::otherAudioAt (*stream); other.isNotEmpty())
            {
                opened.refusal = WalkedChunks::unreadableSamples (other);
                return opened;
            }

            auto refusal = std::make_shared<juce::String>();
            opened.reader.reset (format.createReaderFor (new VorbisHeaders::CheckedStream (std::move (stream), refusal), true));

            if (refusal->isNotEmpty())
            {
                opened.reader.reset();
                opened.refusal = *refusal;
            }

            return opened;
        }

        opened.reader.reset (format.createReaderFor (stream.release(), true));
        return opened;
    }

    if (walked->kind == WalkedChunks::Kind::refused)
    {
        opened.refusal = walked->refusal;

        // The MP3 reader steps over a WAV file's header to the MPEG audio in it.
        if (mpegInWav && stream->setPosition (start))
            if (auto reader = Mp3AudioFormat::createReader (std::move (stream), abort))
                return { std::move (reader), {} };
    }

    opened.reader = walked->createReader (format, std::move (stream));
    return opened;
}

CheckedStream checkReader (const juce::AudioFormatReader& reader, juce::int64 dataBytes,
                           double maximumSeconds)
{
    CheckedStream result;

    auto rate = reader.sampleRate;
    if (rate == 0.0)
        rate = 44100.0;

    if (! std::isfinite (rate) || rate < Sample::minimumSampleRate || rate > Sample::maximumSampleRate)
    {
        result.reason = "has an unusable sample rate";
        return result;
    }

    if (reader.numChannels == 0 || reader.numChannels > maximumAudioChannels)
    {
        result.reason = "has an unusable channel count";
        return result;
    }

    if (reader.lengthInSamples <= 0)
    {
        result.reason = "holds no audio";
        return result;
    }

    if (isWav (reader) && ! isReadableWavFormat (reader))
    {
        result.reason = "uses a sample format this instrument cannot read";
        return result;
    }

    juce::int64 framesTheDataCanHold;

    if (isUncompressed (reader))
    {
        const auto bytesPerFrame = (juce::int64) reader.numChannels
                                 * (juce::int64) juce::jmax (1, (int) reader.bitsPerSample / 8);
        framesTheDataCanHold = juce::jmax ((juce::int64) 0, dataBytes) / bytesPerFrame;
    }
    else
    {
        framesTheDataCanHold = juce::jmax ((juce::int64) 0, dataBytes) * maximumFramesPerCompressedByte;
    }

    if (reader.lengthInSamples > framesTheDataCanHold)
    {
        result.reason = "declares more audio than the data holds";
        return result;
    }

    const auto cap = (juce::int64) (rate * maximumSeconds);

    result.ok = true;
    result.sampleRate = rate;
    result.declaredLength = reader.lengthInSamples;
    result.framesToRead = (int) juce::jmin (reader.lengthInSamples, cap, (juce::int64) std::numeric_limits<int>::max());
    return result;
}

std::unique_ptr<juce::AudioBuffer<float>> makeDecodeBuffer (int frames)
{
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, juce::jmax (0, frames));

   #if JUCE_LINUX
    // Only the whole huge pages inside the untouched samples; a refusal (huge pages off)
    // leaves ordinary pages, which work the same.
    constexpr std::uintptr_t hugePage = 2u << 20;
    const auto first = reinterpret_cast<std::uintptr_t> (buffer->getReadPointer (0));
    const auto end = reinterpret_cast<std::uintptr_t> (buffer->getReadPointer (1) + buffer->getNumSamples());
    const auto from = (first + hugePage - 1) & ~(hugePage - 1);
    const auto to = end & ~(hugePage - 1);

    if (to > from)
        madvise (reinterpret_cast<void*> (from), to - from, MADV_HUGEPAGE);
   #endif

    return buffer;
}

std::unique_ptr<juce::AudioBuffer<float>> readStereo (juce::AudioFormatReader& reader, int frames,
                                                       const AbortCheck& abort)
{
    // Every chunk is written by the reader (which fills what lies past the file's end with
    // silence), so the buffer is not cleared first: that would be one more pass over fresh memory.
    auto buffer = makeDecodeBuffer (frames);

    // A Vorbis stream of three or of five to eight channels holds its front right channel
    // third (left, centre, right, ...): the pair played is its front left and right, as
    // other programs take them, not the left and the centre.
    const auto channels = (int) reader.numChannels;
    const bool rightIsThird = reader.getFormatName() == "Ogg-Vorbis file" && (channels == 3 || (channels >= 5 && channels <= 8));

    for (int position = 0; position < frames; position += readChunkFrames)
    {
        if (abort != nullptr && abort())
            return {};

        const auto count = juce::jmin (readChunkFrames, frames - position);
        bool read;

        if (rightIsThird)
        {
            float* const frontPair[] = { buffer->getWritePointer (0, position), nullptr, buffer->getWritePointer (1, position) };
            read = reader.read (reinterpret_cast<int* const*> (frontPair), 3, position, count, false);
        }
        else
        {
            read = reader.read (buffer.get(), position, count, position, true, true);
        }

        if (! read)
            buffer->clear (position, count);

        // A float file may hold NaN, infinities or absurd magnitudes; played, they would
        // poison every voice, effect and bus they reach. Integers are always within full scale.
        if (reader.usesFloatingPointData)
            for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
                makeDecodedSamplesSafe (buffer->getWritePointer (ch, position), count);
    }

    return buffer;
}

std::optional<ReadAudio> readWavStraight (juce::AudioFormatReader& reader, int frames, const AbortCheck& abort)
{
    const auto dataStart = WavChunks::dataStartOf (reader);

    if (dataStart < 0 || reader.numChannels == 0 || frames <= 0 || frames > reader.lengthInSamples)
        return std::nullopt;

    const auto bits = (int) reader.bitsPerSample;
    const auto channels = (int) reader.numChannels;
    Converter convert = nullptr;

    if (reader.usesFloatingPointData)
    {
        // A float file may hold NaN, infinities or absurd magnitudes; played, they would
        // poison every voice, effect and bus they reach. Integers are always within full scale.
        if (bits == 32)
            convert = converterFor<fromFloat32Safe, 4> (channels);
    }
    else
    {
        switch (bits)
        {
            case 16: convert = converterFor<fromInt16, 2> (channels); break;
            case 24: convert = converterFor<fromInt24, 3> (channels); break;
            case 32: convert = converterFor<fromInt32, 4> (channels); break;
            default: break;    // 8-bit files go the usual way
        }
    }

    if (convert == nullptr)
        return std::nullopt;

    const auto bytesPerSample = bits / 8;
    const auto bytesPerFrame = bytesPerSample * (int) reader.numChannels;
    if (! reader.input->setPosition (dataStart))
        return std::nullopt;

    // Blocks of about half a megabyte: few reads, and the block stays in the cache while
    // it is converted.
    const auto framesPerBlock = juce::jlimit (1, readChunkFrames * 2, (1 << 19) / bytesPerFrame);
    juce::HeapBlock<char> block ((size_t) framesPerBlock * (size_t) bytesPerFrame);

    auto buffer = makeDecodeBuffer (frames);
    const auto channelsToRead = juce::jmin (2, (int) reader.numChannels);

    for (int position = 0; position < frames; position += framesPerBlock)
    {
        if (abort != nullptr && abort())
            return ReadAudio {};

        const auto count = juce::jmin (framesPerBlock, frames - position);
        readFully (*reader.input, block.get(), count * bytesPerFrame);

        const auto* bytes = reinterpret_cast<const unsigned char*> (block.get());

        for (int ch = 0; ch < channelsToRead; ++ch)
            convert (bytes + ch * bytesPerSample, bytesPerFrame, buffer->getWritePointer (ch, position), count);

        if (channelsToRead == 1)
            std::memcpy (buffer->getWritePointer (1, position), buffer->getReadPointer (0, position), sizeof (float) * (size_t) count);
    }

    ReadAudio result;
    result.buffer = std::move (buffer);
    result.framesRead = frames;
    return result;
}

ReadAudio readAudio (juce::AudioFormatReader& reader,
                     const std::function<std::unique_ptr<juce::InputStream>()>& reopen,
                     int frames, const AbortCheck& abort)
{
    ReadAudio result;

    if (reader.getFormatName() == "FLAC file")
    {
        // A stream that cannot be opened again decodes to nothing.
        auto stream = reopen();

        if (stream != nullptr && abort != nullptr)
            stream = std::make_unique<StoppableInputStream> (std::move (stream), abort);
        juce::MemoryInputStream nothing (nullptr, 0, false);
        auto decoded = FlacDecoder::decode (stream != nullptr ? *stream : nothing, frames, abort);

        if (! decoded.aborted)
        {
            result.buffer = std::move (decoded.buffer);
            result.framesRead = decoded.framesDecoded;
        }

        return result;
    }

    if (auto straight = readWavStraight (reader, frames, abort))
        return std::move (*straight);

    result.buffer = readStereo (reader, frames, abort);
    result.framesRead = result.buffer != nullptr ? frames : 0;
    return result;
}

std::unique_ptr<juce::AudioBuffer<float>> trimSilence (std::unique_ptr<juce::AudioBuffer<float>> buffer,
                                                        int maximumFrames)
{
    jassert (buffer != nullptr && buffer->getNumChannels() == 2);

    const auto threshold = (float) std::pow (10.0, -4.8);
    const auto length = buffer->getNumSamples();
    const auto* left = buffer->getReadPointer (0);
    const auto* right = buffer->getReadPointer (1);

    const auto level = [&] (int i) { return std::abs ((left[i] + right[i]) * 0.5f); };

    int start = 0;
    float previous = 0.0f;

    for (int i = 0; i < length; ++i)
    {
        const auto m = level (i);

        if (m > previous && m >= threshold)
        {
            start = i;
            break;
        }

        previous = m;
    }

    int end = length;
    previous = 0.0f;

    for (int i = length - 1; i >= 1; --i)
    {
        const auto m = level (i);

        if (m > previous && m >= threshold)
        {
            end = i;    // the loud sample itself is not kept
            break;
        }

        previous = m;
    }

    const auto newLength = juce::jmax (0, juce::jmin (maximumFrames, juce::jmin (length, end) - start));

    // Trimmed where it lies: the kept part moves to the front and the buffer shortens
    // without reallocating, instead of a second full copy of a long loop.
    if (start > 0)
        for (int channel = 0; channel < 2; ++channel)
        {
            auto* samples = buffer->getWritePointer (channel);
            std::memmove (samples, samples + start, sizeof (float) * (size_t) newLength);
        }

    buffer->setSize (2, newLength, true, false, true);
    return buffer;
}

namespace
{
    /** Where the characters of JUCE's base-64 text ("count.chars") start, and the byte count
        it declares; false when the count is no plain number. */
    bool readBase64Count (const juce::String& text, int& dot, juce::uint64& count)
    {
        dot = text.indexOfChar ('.');

        if (dot <= 0 || dot > 15)
            return false;

        const auto countText = text.substring (0, dot);

        if (! countText.containsOnly ("0123456789"))
            return false;

        count = (juce::uint64) countText.getLargeIntValue();
        return true;
    }

    /** Each character from '+' to 'z' carries six bits: its place in the alphabet, 0 for the
        ones outside it; every other character (-1) is skipped. */
    const std::array<int, 256>& base64Values()
    {
        static const auto values = []
        {
            std::array<int, 256> v {};
            v.fill (-1);

            for (int c = '+'; c <= 'z'; ++c)
                v[(size_t) c] = 0;

            const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

            for (int i = 0; alphabet[i] != 0; ++i)
                v[(size_t) (unsigned char) alphabet[i]] = i;

            return v;
        }();

        return values;
    }

    /** Decodes characters into count bytes, the bits filling them from the lowest bit of the
        first one upward, stopping once they are written; false when abort turned true. */
    bool decodeBase64Characters (const unsigned char* chars, size_t length, juce::uint8* out, size_t count,
                                 const AbortCheck& abort)
    {
        const auto& values = base64Values();
        juce::uint32 bits = 0;
        int held = 0;
        size_t written = 0;

        // Large embedded audio takes a while: a stop request is looked at every megabyte.
        for (size_t i = 0; i < length && written < count; ++i)
        {
            if ((i & 0xfffff) == 0 && abort != nullptr && abort())
                return false;

            const auto v = values[chars[i]];

            if (v < 0)
                continue;

            bits |= (juce::uint32) v << held;
            held += 6;

            while (held >= 8 && written < count)
            {
                out[written++] = (juce::uint8) (bits & 0xff);
                bits >>= 8;
                held -= 8;
            }
        }

        if (held > 0 && written < count)
            out[written] = (juce::uint8) (bits & 0xff);

        return true;
    }
}

bool decodeBase64 (const juce::String& text, juce::MemoryBlock& destination, size_t maximumBytes, const AbortCheck& abort)
{
    int dot = 0;
    juce::uint64 count = 0;

    if (! readBase64Count (text, dot, count) || count > (juce::uint64) maximumBytes)
        return false;

    const auto& values = base64Values();
    const auto* chars = reinterpret_cast<const unsigned char*> (text.toRawUTF8()) + dot + 1;
    const auto length = text.getNumBytesAsUTF8() - (size_t) dot - 1;
    juce::uint64 characters = 0;

    for (size_t i = 0; i < length; ++i)
        characters += values[chars[i]] >= 0 ? 1u : 0u;

    if (characters != ((count << 3) + 5) / 6)
        return false;

    destination.setSize ((size_t) count, true);
    return decodeBase64Characters (chars, length, static_cast<juce::uint8*> (destination.getData()), (size_t) count, abort);
}

juce::MemoryBlock decodeBase64Start (const juce::String& text, size_t bytes)
{
    int dot = 0;
    juce::uint64 count = 0;
    juce::MemoryBlock start;

    if (! readBase64Count (text, dot, count))
        return start;

    // Only the first characters are looked at: the text may be hundreds of megabytes.
    const auto* chars = reinterpret_cast<const unsigned char*> (text.toRawUTF8()) + dot + 1;
    const auto length = strnlen (reinterpret_cast<const char*> (chars), 64 + bytes * 2);
    start.setSize ((size_t) juce::jmin ((juce::uint64) bytes, count), true);
    decodeBase64Characters (chars, length, static_cast<juce::uint8*> (start.getData()), start.getSize(), {});
    return start;
}

namespace
{
    /** Writes the ((size * 8) + 5) / 6 characters of JUCE's base-64 text of the bytes: six
        bits a character from the lowest bit of the first byte upward, three bytes making
        four characters, the bits past the end read as 0. Twelve bits at a time from a
        table of character pairs. */
    void writeBase64Characters (const juce::uint8* in, size_t size, char* out) noexcept
    {
        static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

        static const auto pairs = []
        {
            std::array<std::array<char, 2>, 4096> table {};

            for (size_t bits = 0; bits < table.size(); ++bits)
                table[bits] = { alphabet[bits & 63], alphabet[bits >> 6] };

            return table;
        }();

        size_t i = 0;

        for (; i + 3 <= size; i += 3, out += 4)
        {
            const auto bits = (juce::uint32) in[i] | ((juce::uint32) in[i + 1] << 8) | ((juce::uint32) in[i + 2] << 16);
            std::memcpy (out, pairs[bits & 4095].data(), 2);
            std::memcpy (out + 2, pairs[bits >> 12].data(), 2);
        }

        juce::uint32 bits = 0;

        for (size_t shift = 0; i < size; ++i, shift += 8)
            bits |= (juce::uint32) in[i] << shift;

        for (auto left = ((size % 3) * 8 + 5) / 6; left > 0; --left, bits >>= 6)
            *out++ = alphabet[bits & 63];
    }
}

juce::String encodeBase64 (const void* data, size_t size)
{
    const auto numChars = ((size << 3) + 5) / 6;
    juce::String text ((unsigned int) size);
    const auto countLength = (size_t) text.length();
    text.preallocateBytes (countLength + 2 + numChars);

    auto* out = text.getCharPointer().getAddress() + countLength;
    *out++ = '.';
    writeBase64Characters (static_cast<const juce::uint8*> (data), size, out);
    out[numChars] = 0;
    return text;
}

bool isBase64Of (const juce::String& text, const void* data, size_t size)
{
    const auto* t = text.toRawUTF8();
    const auto count = juce::String ((unsigned int) size) + ".";
    const auto countLength = (size_t) count.length();

    if (std::strncmp (t, count.toRawUTF8(), countLength) != 0)
        return false;

    t += countLength;

    // Made a piece at a time and compared as it is made; a piece is whole groups of three
    // bytes (but the last), so the pieces' characters are the whole text's. strncmp stops
    // at a text that ends early.
    constexpr size_t pieceBytes = 3 * 1024;
    char piece[pieceBytes / 3 * 4];
    const auto* in = static_cast<const juce::uint8*> (data);

    for (size_t from = 0; from < size; from += pieceBytes)
    {
        const auto bytes = std::min (pieceBytes, size - from);
        const auto chars = ((bytes << 3) + 5) / 6;
        writeBase64Characters (in + from, bytes, piece);

        if (std::strncmp (t, piece, chars) != 0)
            return false;

        t += chars;
    }

    return *t == 0;
}

int parseLeadingInt (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    juce::int64 value = 0;

    for (; p.isDigit(); ++p)
        value = juce::jmin ((juce::int64) std::numeric_limits<int>::max() + 1, value * 10 + (*p - '0'));

    if (negative)
        value = -value;

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}
}
