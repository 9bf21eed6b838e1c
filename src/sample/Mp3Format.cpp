#include "sample/Mp3Format.h"

#include <mpg123.h>
#include <cstdio>
#include <vector>

namespace corvane
{
namespace
{
constexpr int framesPerDecode = 4096;

/** An MP3 stream decoded by libmpg123 to 32-bit floats, its encoder's delay and padding
    trimmed where the file states them. */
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

        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);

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

        if (mpg123_scan (handle) != MPG123_OK)
            return false;

        const auto length = mpg123_length (handle);

        if (length <= 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = (juce::int64) length;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        bool ok = ! failed;

        if (ok && startSampleInFile != decodedPosition)
        {
            const auto reached = mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET);
            ok = reached >= 0 && (juce::int64) reached == startSampleInFile;
            decodedPosition = ok ? startSampleInFile : -1;
        }

        const auto channels = (int) numChannels;
        int done = 0;

        while (ok && done < numSamples)
        {
            const auto wanted = juce::jmin (framesPerDecode, numSamples - done);
            interleaved.resize ((size_t) (wanted * channels));
            size_t bytes = 0;
            const auto status = mpg123_read (handle, interleaved.data(), interleaved.size() * sizeof (float), &bytes);
            const auto got = (int) (bytes / (sizeof (float) * (size_t) channels));

            for (int ch = 0; ch < numDestChannels; ++ch)
                if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                    for (int i = 0; i < got; ++i)
                        dest[startOffsetInDestBuffer + done + i] = ch < channels ? interleaved[(size_t) (i * channels + ch)] : 0.0f;

            done += got;
            decodedPosition += got;

            // A change of format inside the stream (a file glued from two) is taken as its end.
            if (status == MPG123_NEW_FORMAT)
                ok = sameFormat();
            else if (status != MPG123_OK || got == 0)
                ok = false;
        }

        failed = failed || (! ok && decodedPosition < 0);

        // What did not decode (the stream ended early or was damaged) reads as silence.
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                juce::FloatVectorOperations::clear (dest + startOffsetInDestBuffer + done, numSamples - done);

        return true;
    }

private:
    bool sameFormat()
    {
        long rate = 0;
        int channels = 0, encoding = 0;
        return mpg123_getformat (handle, &rate, &channels, &encoding) == MPG123_OK
            && (double) rate == sampleRate && channels == (int) numChannels && encoding == MPG123_ENC_FLOAT_32;
    }

    static ssize_t readBytes (void* client, void* destination, size_t bytes)
    {
        auto& r = *static_cast<Mp3Reader*> (client);

        if (r.abort != nullptr && r.abort())
            return -1;

        const auto n = (int) juce::jmin ((juce::int64) bytes, r.bytesShown - r.position, (juce::int64) 1 << 20);

        if (n <= 0)
            return 0;

        const auto got = r.input->read (destination, n);

        if (got < 0)
            return -1;

        r.position += got;
        return got;
    }

    static off_t seekTo (void* client, off_t offset, int whence)
    {
        auto& r = *static_cast<Mp3Reader*> (client);
        juce::int64 target = offset;

        if (whence == SEEK_CUR)
            target += r.position;
        else if (whence == SEEK_END)
            target += r.bytesShown;

        if ((r.abort != nullptr && r.abort()) || target < 0 || target > r.bytesShown
             || ! r.input->setPosition (r.streamStart + target))
            return -1;

        r.position = target;
        return (off_t) target;
    }

    const AbortCheck abort;
    mpg123_handle* handle = nullptr;
    juce::int64 streamStart = 0, bytesShown = 0, position = 0;
    juce::int64 decodedPosition = 0;       // the next frame mpg123_read gives; -1 when unknown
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
