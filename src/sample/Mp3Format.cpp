#include "sample/Mp3Format.h"

#include <mpg123.h>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace corvane
{
namespace
{
constexpr int framesPerDecode = 4096;

/** An MP3 stream decoded by libmpg123 to 32-bit floats, its encoder's delay and padding
    trimmed where the file states them.

    The trimming is the reader's own, on the decoder's untrimmed sample positions: the
    library gives up trimming at all when the frame count the file states differs from the
    frames there (a file cut short, or two files joined by a tool that kept the first one's
    header), and a loop so read starts 25 ms late. The delay at the start is the encoder's
    whatever follows; the padding at the end is trimmed only where the stated frames are all
    there and no more, as nothing else says where it lies.

    A damaged frame costs only its own place and that of the frames drawing on its bytes:
    one that decodes as another format (its header hit) reads as silence for its place in
    the stream, as does one the decoder cannot read; the rest decodes on in time. A read
    from any position gives what a read from the start gives, the damaged frames aside. */
class Mp3Reader  : public juce::AudioFormatReader
{
public:
    Mp3Reader (std::unique_ptr<juce::InputStream> stream, AbortCheck abortCheck)
        : juce::AudioFormatReader (stream.release(), "MP3 file"), abort (std::move (abortCheck))
    {
        const auto total = input->getTotalLength();
        bytesShown = total >= 0 ? juce::jmin (total, Mp3AudioFormat::maximumBytes) : Mp3AudioFormat::maximumBytes;
        streamStart = input->getPosition();
        bytesShown = juce::jmax ((juce::int64) 0, bytesShown - streamStart);
    }

    ~Mp3Reader() override
    {
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    /** Opens the stream and finds its format and exact length (a scan of its frame
        headers, which also indexes it for seeking); false when it holds no MP3 audio. */
    bool open()
    {
        // Once for the process; since libmpg123 1.27 it does nothing but is still asked for.
        static const bool initialised = mpg123_init() == MPG123_OK;

        if (! initialised || (handle = mpg123_new (nullptr, nullptr)) == nullptr)
            return false;

        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);

        // Every rate the decoder knows, mono or stereo, always as 32-bit floats: nothing
        // resampled, nothing mixed.
        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);
        mpg123_format_none (handle);

        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_replace_reader_handle (handle, readBytes, seekTo, nullptr) != MPG123_OK
             || mpg123_open_handle (handle, this) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
             || encoding != MPG123_ENC_FLOAT_32 || channels < 1 || channels > 2 || rate <= 0)
            return false;

        // What the "Info" header states (-1 where it states nothing), read before the scan
        // replaces its frame count with the frames there.
        const auto encoderDelay = state (MPG123_ENC_DELAY);
        const auto encoderPadding = state (MPG123_ENC_PADDING);
        const auto decoderDelay = juce::jmax ((juce::int64) 0, state (MPG123_DEC_DELAY));
        const auto statedFrames = (juce::int64) mpg123_framelength (handle);
        samplesPerFrame = mpg123_spf (handle);

        if (samplesPerFrame <= 0 || mpg123_scan (handle) != MPG123_OK)
            return false;

        const auto framesThere = (juce::int64) mpg123_framelength (handle);
        const auto decoded = framesThere * samplesPerFrame;

        if (encoderDelay >= 0)
        {
            begin = encoderDelay + decoderDelay;
            end = encoderPadding >= 0 && statedFrames == framesThere ? decoded - encoderPadding + decoderDelay : decoded;
        }
        else
        {
            begin = 0;
            end = decoded;
        }

        end = juce::jmin (end, decoded);

        if (end <= begin)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = end - begin;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        const auto channels = (int) numChannels;
        const auto write = [&] (int at, const float* interleavedFrames, int frames)
        {
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                {
                    dest += startOffsetInDestBuffer + at;

                    if (interleavedFrames == nullptr || ch >= channels)
                        juce::FloatVectorOperations::clear (dest, frames);
                    else
                        for (int i = 0; i < frames; ++i)
                            dest[i] = interleavedFrames[i * channels + ch];
                }
        };

        const auto done = ! failed && moveTo (begin + startSampleInFile) ? decode (numSamples, write) : 0;

        // What did not decode (the stream ended early) reads as silence.
        write (done, nullptr, numSamples - done);
        return true;
    }

private:
    static constexpr int maximumErrorsARead = 8;

    juce::int64 state (mpg123_state which)
    {
        long value = -1;
        double unused = 0.0;
        return mpg123_getstate (handle, which, &value, &unused) == MPG123_OK ? (juce::int64) value : -1;
    }

    bool sameFormat()
    {
        long rate = 0;
        int channels = 0, encoding = 0;
        return mpg123_getformat (handle, &rate, &channels, &encoding) == MPG123_OK
            && (double) rate == sampleRate && channels == (int) numChannels && encoding == MPG123_ENC_FLOAT_32;
    }

    /** Puts the next frame decoded where the stream's own count of samples says it lies. */
    void realign()
    {
        const auto next = (juce::int64) mpg123_tell (handle);

        if (next < 0)
            return;

        if (next > position)
            silenceUntil = next;
        else
            samplesToDrop = position - next;
    }

    using Writer = std::function<void (int at, const float* interleavedFrames, int frames)>;

    /** Decodes up to `count` samples from the position on, each given to write (nullptr
        for silence); how many there were. */
    int decode (int count, const Writer& write)
    {
        const auto channels = (int) numChannels;
        int done = 0, errorsLeft = maximumErrorsARead;

        while (done < count)
        {
            // The place of a damaged frame, up to where the stream goes on.
            if (silenceUntil > position)
            {
                const auto n = (int) juce::jmin ((juce::int64) (count - done), silenceUntil - position);
                write (done, nullptr, n);
                done += n;
                position += n;
                continue;
            }

            const auto wanted = juce::jmin (framesPerDecode, count - done);
            interleaved.resize ((size_t) (wanted * 2));
            size_t bytes = 0;
            const auto status = mpg123_read (handle, interleaved.data(), (size_t) (wanted * channels) * sizeof (float), &bytes);
            const auto got = inOtherFormat ? 0 : (int) (bytes / (sizeof (float) * (size_t) channels));

            // Samples decoded again where the stream's count went back.
            const auto dropped = (int) juce::jmin ((juce::int64) got, samplesToDrop);
            samplesToDrop -= dropped;

            write (done, interleaved.data() + dropped * channels, got - dropped);
            done += got - dropped;
            position += got - dropped;

            if (status == MPG123_NEW_FORMAT)
            {
                // A damaged header can make a frame another format's; the stream goes on in
                // its own format at the next frame, and the frames between were damage. The
                // first format of all is announced too, and is the stream's own.
                inOtherFormat = ! sameFormat();

                if (! inOtherFormat)
                    realign();
            }
            else if (status == MPG123_DONE || (status == MPG123_OK && bytes == 0))
            {
                break;
            }
            else if (status != MPG123_OK)
            {
                // A frame the decoder cannot read: its place is silence, and the stream goes
                // on where the decoder finds the next one.
                if (--errorsLeft <= 0)
                    break;

                realign();
            }
        }

        return done;
    }

    /** Makes the next sample decoded the one at target. */
    bool moveTo (juce::int64 target)
    {
        if (target == position)
            return true;

        silenceUntil = samplesToDrop = 0;
        inOtherFormat = false;

        const auto reached = mpg123_seek (handle, (off_t) target, SEEK_SET);

        if (reached >= 0 && (juce::int64) reached == target)
        {
            position = target;
            inOtherFormat = ! sameFormat();
            return true;
        }

        // After a damaged frame the library's index of frames no longer says where the
        // samples lie: the stream is decoded from its start up to the target instead, as a
        // read from the start would decode it.
        if (mpg123_seek (handle, 0, SEEK_SET) == 0)
        {
            position = 0;
            inOtherFormat = ! sameFormat();

            if (decode ((int) juce::jmin (target, (juce::int64) std::numeric_limits<int>::max()), [] (int, const float*, int) {}) == target)
                return true;
        }

        failed = true;
        return false;
    }

    static ssize_t readBytes (void* client, void* destination, size_t bytes)
    {
        auto& r = *static_cast<Mp3Reader*> (client);

        if (r.abort != nullptr && r.abort())
            return -1;

        const auto n = (int) juce::jmin ((juce::int64) bytes, r.bytesShown - r.bytePosition, (juce::int64) 1 << 20);

        if (n <= 0)
            return 0;

        const auto got = r.input->read (destination, n);

        if (got < 0)
            return -1;

        r.bytePosition += got;
        return got;
    }

    static off_t seekTo (void* client, off_t offset, int whence)
    {
        auto& r = *static_cast<Mp3Reader*> (client);
        juce::int64 target = offset;

        if (whence == SEEK_CUR)
            target += r.bytePosition;
        else if (whence == SEEK_END)
            target += r.bytesShown;

        if ((r.abort != nullptr && r.abort()) || target < 0 || target > r.bytesShown
             || ! r.input->setPosition (r.streamStart + target))
            return -1;

        r.bytePosition = target;
        return (off_t) target;
    }

    const AbortCheck abort;
    mpg123_handle* handle = nullptr;
    juce::int64 streamStart = 0, bytesShown = 0, bytePosition = 0;

    // Positions in the decoder's untrimmed samples.
    int samplesPerFrame = 0;
    juce::int64 begin = 0, end = 0;         // the loop's first sample and the one after its last
    juce::int64 position = 0;               // the next sample mpg123_read gives
    juce::int64 silenceUntil = 0;           // a damaged frame's place reads as silence up to here
    juce::int64 samplesToDrop = 0;          // decoded again after a seek into such a place
    bool inOtherFormat = false;             // decoding damaged frames
    bool failed = false;
    std::vector<float> interleaved;
};
}

Mp3AudioFormat::Mp3AudioFormat()
    : juce::AudioFormat ("MP3 file", ".mp3")
{
}

std::unique_ptr<juce::AudioFormatReader> Mp3AudioFormat::createReader (std::unique_ptr<juce::InputStream> stream, const AbortCheck& abort)
{
    if (stream == nullptr)
        return {};

    auto reader = std::make_unique<Mp3Reader> (std::move (stream), abort);

    if (! reader->open())
        return {};

    return reader;
}

juce::Array<int> Mp3AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mp3AudioFormat::getPossibleBitDepths()
{
    return {};
}

juce::AudioFormatReader* Mp3AudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    if (stream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mp3Reader> (std::unique_ptr<juce::InputStream> (stream), AbortCheck());

    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}
}
