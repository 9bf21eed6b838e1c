#pragma once

/** Where a real-time stretcher takes its input from: the slice voice's player.

    Audio thread: fillBuffer, called by the stretcher whenever it needs input. It writes
    `count` frames from `start` into each channel, silence once it has nothing left to
    play, and returns how many of them still belong to what it plays: fewer than `count`
    tells the stretcher where the source ended, so that the stretcher can deliver the
    rest of its output before the voice stops.
*/
class StretchAudioSource
{
public:
    virtual ~StretchAudioSource() = default;
    virtual int fillBuffer (float* const* channels, int start, int count) = 0;
};
