#pragma once

#include "sample/WalkedChunks.h"

namespace corvane
{
/** An AIFF or AIFC file as the instrument lets the framework's reader see it.

    The framework's AIFF reader walks every chunk of a file as it is made and trusts what
    each declares: an instrument chunk said to be gigabytes long makes it allocate that much
    (and crash where it cannot), marker and comment chunks counting tens of thousands of
    entries each keep it busy for minutes, and sound data placed before the format makes it
    divide by a frame size of nothing. So the chunks are walked here first, bounded by the
    bytes really there, and the reader is shown a short header of our own in place of the
    file's: the format chunk, always first, and the sound data chunk. Every other chunk is cut
    out: the instrument reads nothing of theirs. The sound chunk is shown with the whole
    frames really there, whatever it declares (see dataBytesThere), and a format the
    framework's reader would refuse without saying why is refused here with the reason.

    Any thread; one walk per stream.
*/
class AiffChunks  : public WalkedChunks
{
public:
    /** Walks the chunks of a stream from its current position, reading only chunk headers
        and the few bytes of the format and sound chunks. */
    static AiffChunks walk (juce::InputStream&);
};
}
