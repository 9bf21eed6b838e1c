/*
 * Feeds a JUCE stream to libFLAC through callbacks and gathers the samples as floats in a
 * two-channel buffer of fixed length. decode() keeps a Session on its stack and passes its address
 * to the library: readBytes supplies the data, writeFrame converts each frame and advances the
 * position, decodingError raises a flag. The callbacks run inside the library calls decode()
 * makes, on its own thread, so the Session needs no lock. The loop in decode() looks at the
 * Session after each call to see whether to go on.
 */
#include "sample/FlacDecoder.h"

#include <FLAC/stream_decoder.h>

namespace corvane
{
namespace
{
    // State shared by decode() and the callbacks; position is both the count of frames stored and
    // the place for the next one.
    struct Session
    {
        juce::InputStream& stream;
        juce::AudioBuffer<float>& buffer;
        const AbortCheck& abort;
        int position = 0;
        bool failed = false;
        bool aborted = false;
    };

    FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte bytes[], size_t* count, void* client)
    {
        auto& s = *static_cast<Session*> (client);
        // Capped at 1 MiB, so the library's size_t request fits the int that read takes.
        const auto read = s.stream.read (bytes, (int) juce::jmin (*count, (size_t) (1 << 20)));
        *count = (size_t) juce::jmax (0, read);
        // A read error (negative) is passed on as the end of the stream, with a count of 0; it
        // then shows as too few frames decoded.
        return read > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    FLAC__StreamDecoderWriteStatus writeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                               const FLAC__int32* const channels[], void* client)
    {
        auto& s = *static_cast<Session*> (client);

        // After an error the library may find a later frame and deliver it. Refusing it keeps the
        // stored frames an unbroken run from the start, and aborted stays reserved for a stop
        // request.
        if (s.failed || (s.abort != nullptr && s.abort()))
        {
            s.aborted = ! s.failed;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        const auto bits = (int) frame->header.bits_per_sample;
        const auto sourceChannels = (int) frame->header.channels;

        if (bits < 4 || bits > 32 || sourceChannels < 1)
        {
            s.failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // Full scale becomes 1: at 16 bits the factor is 1 / 32768, so -32768 gives -1.0. The
        // 64-bit shift leaves room for 32-bit samples.
        const auto scale = 1.0f / (float) ((juce::int64) 1 << (bits - 1));
        // The last frame may overhang the buffer: with 10000 frames of room and 8192 stored, a
        // block of 4096 gives 1808.
        const auto count = juce::jmin ((int) frame->header.blocksize, s.buffer.getNumSamples() - s.position);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* source = channels[juce::jmin (channel, sourceChannels - 1)];
            auto* destination = s.buffer.getWritePointer (channel, s.position);

            for (int i = 0; i < count; ++i)
                destination[i] = (float) source[i] * scale;
        }

        s.position += count;

        // A full buffer also ends decoding with ABORT, but sets neither flag, so it does not count
        // as a stop or a failure.
        return s.position < s.buffer.getNumSamples() ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                                     : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }

    void noMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

    void decodingError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        // Lost sync, a bad header or a checksum mismatch: the audio is not what was written.
        static_cast<Session*> (client)->failed = true;
    }

    struct DecoderDeleter
    {
        void operator() (FLAC__StreamDecoder* d) const noexcept
        {
            FLAC__stream_decoder_finish (d);
            FLAC__stream_decoder_delete (d);
        }
    };
}

FlacDecoder::Result FlacDecoder::decode (juce::InputStream& stream, int maximumFrames, const AbortCheck& abort)
{
    Result result;
    result.buffer = makeDecodeBuffer (maximumFrames);
    result.buffer->clear();

    // The buffer is already made and cleared, so this and the later early returns hand back
    // silence with no frames decoded.
    if (maximumFrames <= 0)
        return result;

    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());

    if (decoder == nullptr)
        return result;

    Session session { stream, *result.buffer, abort };

    if (FLAC__stream_decoder_init_stream (decoder.get(), readBytes, nullptr, nullptr, nullptr, nullptr,
                                          writeFrame, noMetadata, decodingError, &session)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return result;

    while (! session.failed && ! session.aborted && session.position < maximumFrames)
    {
        // Each call decodes one frame; the end of the stream or an error stops it.
        if (! FLAC__stream_decoder_process_single (decoder.get()))
            break;

        const auto state = FLAC__stream_decoder_get_state (decoder.get());

        // The library reports success at the end of the stream too, so without this test a short
        // stream would loop for ever.
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
            break;
    }

    // A frame cut short never reaches writeFrame, so what was written decoded whole.
    result.framesDecoded = session.position;
    // A stop request also ends the stream early, while the library searches it for a frame.
    result.aborted = session.aborted || (abort != nullptr && abort());

    if (result.framesDecoded < maximumFrames)
        result.buffer->clear (result.framesDecoded, maximumFrames - result.framesDecoded);

    return result;
}
}
