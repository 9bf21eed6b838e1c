#pragma once

#include "sample/WalkedChunks.h"

namespace corvane
{
/** A WAV file as the instrument lets the framework's reader see it.

    The framework's WAV reader walks every chunk of a file as it is made and trusts what
    each declares: a list chunk said to be longer than the file makes it loop for ever, a
    loop or cue chunk said to be gigabytes long makes it allocate that much. So the chunks
    are walked here first, bounded by the bytes really there, and the reader is shown a
    short header of our own in place of the file's: the format (without its speaker mask),
    the first sample loop when its chunk holds what it declares, and the data chunk. Every
    other chunk is cut out: the instrument reads nothing of theirs. The data chunk is shown
    with the whole frames really there, whatever it declares (see dataBytesThere), and a
    format the framework's reader would refuse without saying why is refused here with the
    reason; 64-bit floats, which it does not convert, are shown to it as 32-bit ones.

    Any thread; one walk per stream.
*/
class WavChunks  : public WalkedChunks
{
public:
    /** Walks the chunks of a stream from its current position, reading only chunk headers
        and the few bytes of the format and loop chunks. */
    static WavChunks walk (juce::InputStream&);

    /** Where the sample data starts in the stream of a WAV reader made by createReader; -1
        for any other reader. */
    static juce::int64 dataStartOf (const juce::AudioFormatReader&);

    /** A file refused as MPEG audio in a WAV file, which the MP3 reader reads whole. */
    bool holdsMpegAudio = false;
};
}
