#pragma once

/** Play-position moves made in a note grid or its header, as a fraction of the grid's
    width (0 at the left edge; a drag past the right edge gives more than 1). Message thread. */
class MidiGridListener
{
public:
    virtual ~MidiGridListener() = default;

    virtual void playingPositionChangeStart (float /*fraction*/) {}
    virtual void playingPositionChanged (float /*fraction*/) {}
    virtual void playingPositionChangeEnd (float /*fraction*/) {}
};
