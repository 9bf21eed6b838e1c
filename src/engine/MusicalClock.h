#pragma once

/** The block's place on the host's beat, worked out once per block by the block routine
    and read by every pattern player.

    While the host plays, the patterns follow its musical position, not a count of samples
    converted at the current tempo: a count converted so moves every pattern whenever the
    tempo changes. The host's position in quarter notes is taken where it gives one;
    otherwise the beats are accumulated block by block at each block's tempo. Within one
    block the rate is constant: the block's tempo, or, where the host's position moved
    at another rate than its tempo says (a ramp reported by its start tempo), that rate.

    A host's position rounded to ticks is taken as the beat this clock predicted where it
    lies within the rounding of it, so that every block maps a beat onto the same sample
    whatever the block sizes.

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

    /** How far a host's position may lie from the beat it stands for: hosts give it in
        whole ticks (1/1920 of a beat, or coarser), so that a beat worked out from it can
        land a little before the sample it is played at. A beat this close to a key's
        sample, a start or a jump belongs with it. */
    static constexpr long double roundingBeats = 1.0L / 960.0L;

    long double beatAtStart = 0.0L;     // quarter notes at the block's sample 0
    long double windowStart = 0.0L;     // the beats this block plays start here
    long double windowEnd = 0.0L;       // ... and end here: the edge of the sample after the block
    long double nearWindowStart = 0.0L; // the same for beats played at their nearest sample
    long double nearWindowEnd = 0.0L;
    long double beatsPerSample = 0.0L;  // at this block's tempo, or the rate the host's beat shows

    /** The beat at a sample of the block. */
    long double beatAt (int sample) const noexcept  { return beatAt ((long double) sample); }
    long double beatAt (long double sample) const noexcept  { return beatAtStart + sample * beatsPerSample; }

    /** Where the beats of a sample start, for windows: a millionth of a sample before its
        beat, the margin by which the players round a beat to its sample, so that a beat on
        a block boundary, however the host's position rounds it, falls into the block that
        starts there, as its sample does. A player that puts a beat on its nearest sample
        (nearest) owns the beats from half a sample before. */
    long double edgeAt (int sample, bool nearest = false) const noexcept
    {
        return beatAt ((long double) sample - (nearest ? 0.5L : 1.0e-6L));
    }

    /** The window of a block that runs on from the previous one. */
    long double startOfWindow (bool nearest) const noexcept   { return nearest ? nearWindowStart : windowStart; }
    long double endOfWindow (bool nearest) const noexcept     { return nearest ? nearWindowEnd : windowEnd; }
};
