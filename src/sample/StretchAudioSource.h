#pragma once

/** Where a real-time stretcher takes its input from: the slice voice's player.

    Audio thread: fillBuffer, called by the stretcher whenever it needs input. It writes
    `count` frames from `start` into each channel and returns how many it wrote; a source
    with nothing left to play writes silence and still reports the full count.
*/
class StretchAudioSource
{
public:
    virtual ~StretchAudioSource() = default;
    virtual int fillBuffer (float* const* channels, int start, int count) = 0;
};
