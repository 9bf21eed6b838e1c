#pragma once

/** The block's place on the host's beat, worked out once per block by the block routine
    and read by every pattern player.

    While the host plays, the patterns follow its musical position, not a count of samples
    converted at the current tempo: a count converted so moves every pattern whenever the
    tempo changes. The host's position in quarter notes is taken where it gives one;
    otherwise the beats are accumulated block by block at each block's tempo. Within one
    block the tempo is constant, so a beat maps onto a sample by the block's tempo alone.

    Consecutive blocks tile the beats exactly: a block that runs on from the previous one
    starts its window where that one's ended, so that a note on the boundary is played
    once, whatever rounding the host's position carries.

    Audio thread only.
*/
struct MusicalClock
{
    /** The host plays and the patterns follow its beat; otherwise they count their own
        samples (the standalone, a stopped host, a host without a position, an export). */
    bool followsHost = false;

    /** This block runs on from the previous one (no jump, no start, no loop back). */
    bool continuous = false;

    long double beatAtStart = 0.0L;     // quarter notes at the block's sample 0
    long double windowStart = 0.0L;     // the beats this block plays start here
    long double windowEnd = 0.0L;       // ... and end here: the edge of the sample after the block
    long double beatsPerSample = 0.0L;  // at this block's tempo

    /** The beat at a sample of the block. */
    long double beatAt (int sample) const noexcept  { return beatAtStart + (long double) sample * beatsPerSample; }

    /** Where the beats of a sample start, for windows: a millionth of a sample before its
        beat, the margin by which the players round a beat to its sample, so that a beat on
        a block boundary, however the host's position rounds it, falls into the block that
        starts there, as its sample does. */
    long double edgeAt (int sample) const noexcept  { return beatAt (sample) - 1.0e-6L * beatsPerSample; }
};
