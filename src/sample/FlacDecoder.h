#pragma once

#include "sample/AudioDecoding.h"

namespace corvane
{
/** Decodes a FLAC stream and says how much of it really decoded.

    JUCE's FLAC reader trusts the length a file declares and reads silence where the audio
    ends early, so a file cut short (a failed copy, a truncated download, a damaged preset)
    would pass as complete. This decoder counts the frames libFLAC actually delivers,
    stopping at the first error.

    Any thread; one call per stream.
*/
class FlacDecoder
{
public:
    struct Result
    {
        std::unique_ptr<juce::AudioBuffer<float>> buffer;   // two channels, maximumFrames long, cleared past framesDecoded
        int framesDecoded = 0;      // frames from the start that decoded without error
        bool aborted = false;       // abort() asked to stop
    };

    /** Decodes up to maximumFrames frames from the start of the stream into a two-channel
        buffer (a mono stream fills both channels). */
    static Result decode (juce::InputStream& stream, int maximumFrames, const AbortCheck& abort);
};
}
