#pragma once

/** A small time-stretching and pitch-shifting interface in C form.

    The stretchers of the instrument talk to their engine through these few calls: create
    a handle with a data provider, set its properties, pull output from it, reset and
    destroy it. The engine pulls its input from the provider whenever it needs some, so a
    caller only ever asks for output.

    Behind the calls stands Rubber Band 3 in its real-time processing mode. The layer
    pads the start and trims Rubber Band's start delay, so that output frame 0 lines up
    with input frame 0, and for the offline modes it ends the output exactly at
    (input frames x time ratio).

    Modes and qualities:
    - ztxModeRealtime with ztxQualityRealtime: the slice voices' live stretcher. Chosen to
      stay affordable with eight voices: the R3 engine with its short window.
    - ztxModeVocal, ztxModeDrums, ztxModeMelodic (and any mode above, treated as
      melodic) with ztxQualityGood, Better or Best: the background render of the loop's
      stretched copy. Good uses the short window, Better the standard one, Best the
      standard one with the higher-quality pitch path. Drums keep the short window up to
      Better (tighter transients); Vocal/Mono handles the channels together, which keeps a
      centred voice centred. The provider returning 0 ends the input.
    Every handle uses R3, because only R3 shifts formants.

    Threads: a handle is used by one thread at a time, except ZtxMaintain (below).
    ZtxCreate, ZtxMaintain and ZtxDestroy allocate and free; ZtxSetProperty, ZtxProcess and
    ZtxReset of a real-time handle allocate nothing and take no lock (they run on the
    audio thread).
*/

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZtxInstance* ZtxHandle;

/** Called by the engine for input: fill up to `frames` frames of each channel and
    return how many were written. For an offline handle, 0 means the input has ended. */
typedef long (*ZtxDataProvider) (float** channels, long frames, void* userData);

enum ZtxMode
{
    ztxModeRealtime = 200,
    ztxModeVocal    = 201,
    ztxModeDrums    = 202,
    ztxModeMelodic  = 203
};

enum ZtxQuality
{
    ztxQualityRealtime = 300,
    ztxQualityGood     = 301,
    ztxQualityBetter   = 302,
    ztxQualityBest     = 303
};

enum ZtxProperty
{
    ztxPropertyPitchFactor     = 100,  /**< frequency ratio, 2^(semitones/12) */
    ztxPropertyTimeRatio       = 101,  /**< output length / input length */
    ztxPropertyFormantFactor   = 102,  /**< formant shift as a frequency ratio */
    ztxPropertyPreserveFormants = 500  /**< 1.0 keeps the formants where they were when the pitch moves */
};

enum { ztxResetAll = 1 };

/** Returns a handle, or null for a mode below 200, a channel count outside 1..8, a rate
    below 1 or a missing provider. The engine works at 8 to 192 kHz: a rate outside is
    served as the nearest of those (the stretch and the pitch stay as asked). */
ZtxHandle ZtxCreate (int mode, int quality, int numChannels, ZtxDataProvider provider,
                     void* userData, float sampleRate);

/** Returns 0 when the value was taken; -1 for an unknown property, a null handle or a
    value that is not a positive finite number (the old value stays). The value reaches
    the engine at the next ZtxProcess. */
int ZtxSetProperty (int property, ZtxHandle handle, long double value);

/** Writes up to `frames` frames of stretched output into the channel arrays and returns
    how many were written; 0 when nothing more comes (an offline handle whose input has
    ended and whose output is complete, a real-time handle whose provider gave nothing). */
long ZtxProcess (float** output, long frames, ZtxHandle handle);

/** Spreads the start of a real-time handle's stream over blocks. The engine reads a
    whole analysis window (thousands of frames) before its first frame comes out, which
    would otherwise all fall into the first ZtxProcess. This does the share of that start
    which `frames` out of `spreadFrames` output frames stand for: it feeds the start pad,
    pulls input from the provider, drops the stream's first `skipOutputFrames` output
    frames (the first call of a stream sets it: output the caller has no use for, while it
    plays those frames another way) and goes on until `framesAhead` frames of output after
    them are ready. Returns 1 once that is done (a ZtxProcess for up to `framesAhead`
    frames then costs nothing more), 0 while some is left, -1 for a null or offline
    handle. Call it before the first ZtxProcess of a stream; ZtxProcess does whatever is
    left. */
int ZtxStart (long frames, long spreadFrames, long framesAhead, long skipOutputFrames, ZtxHandle handle);

/** The frames of start pad the next stream of a real-time handle takes at the properties
    set now (-1 for a null or offline handle). */
long ZtxStartPadFrames (ZtxHandle handle);

/** The input frames from one of the engine's analysis frames to the next at the
    properties set now (-1 for a null handle). The engine analyses a stream's input in
    frames this far apart, counted from its first analysis frame (see below): two streams
    at the same properties whose first analysis frames lie a whole number of these apart
    in the same input analyse the very same stretches of it, so where their inputs agree
    their outputs do too. Not a whole number when the engine resamples before it stretches. */
double ZtxAnalysisHop (ZtxHandle handle);

/** The analysis hops after which the engine's output hops repeat at the properties set now
    (-1 for a null handle). Its output hops are whole frames: where an analysis hop's worth
    of output is not, they differ by a frame in a pattern counted from the stream's first
    hop. Streams on the same grid (see ZtxAnalysisHop) whose first analysis frames lie a
    multiple of this many hops apart make the same output hops, and so, where their input
    agrees, the same output; otherwise they sound alike but never sample for sample. 1 where
    every hop makes the same output, or where the pattern is too long to wait for. */
long ZtxAnalysisHopPeriod (ZtxHandle handle);

/** Where a stream's first analysis frame is centred, in input frames after its start pad,
    at the properties set now (-1 for a null handle): 0 on every offline handle, so that
    the loop's first frame lies on its copy's grid. A real-time handle whose engine
    resamples before it stretches keeps a shorter pad and puts it this far in. Streams
    analyse the same stretches of their input where their first input frames plus this
    lie a whole number of ZtxAnalysisHop apart. */
double ZtxFirstAnalysisFrame (ZtxHandle handle);

/** Gives a real-time handle's next stream the audio before it: the last `frames` frames of
    its start pad are these (ending where the stream's first frame begins) instead of
    silence, so that the stream starts as it would within the music, without the ramp
    and the smear of a start from silence. The frames are read as the pad is fed, until
    the next reset; they must stay valid until then. A frame count above the pad uses the
    last frames. Returns 0, or -1 for a null or offline handle or a stream already begun. */
int ZtxSetLeadIn (const float* const* channels, long frames, ZtxHandle handle);

/** The frames of input the handle's engine has been given since the handle was made:
    start pads, the provider's input and the silence that flushes an ended input (-1 for a
    null handle). Each hop of them costs the engine a hop of analysis and synthesis, so
    this measures its work the same way on every machine. */
long long ZtxFramesFed (ZtxHandle handle);

/** The hops the handle's engine has run since the handle was made (-1 for a null handle):
    each is one analysis and one synthesis, the largest part of its work. */
long long ZtxHopsRun (ZtxHandle handle);

/** The frames of input the handle's engine has resampled before stretching them since the
    handle was made (an upward shift at speed; -1 for a null handle). Resampling a frame
    costs the engine about 1 / ztxHopCostInFrames of a hop, where the input of a stream
    that is not resampled first costs next to nothing. */
long long ZtxResampledFramesFed (ZtxHandle handle);

/** A hop's cost counted in input frames resampled before stretching (measured: 0.3-0.56 ms
    a hop against 0.50-0.55 microseconds a frame a minor third and an octave up). */
enum { ztxHopCostInFrames = 800 };

/** Clears the engine's state: the next ZtxProcess starts a new stream. Returns 0, or -1
    for a null handle. */
int ZtxReset (int resetKind, ZtxHandle handle);

/** A real-time handle keeps a second engine, which the first reset after a stream whose
    pitch changed moves to (the engine that stream ran on would start every later stream
    late). This builds that engine when it is missing; call it from time to time off the
    audio thread. It may run while another thread uses the handle's other calls, never
    together with ZtxDestroy. Returns 1 when it built one, 0 when there was nothing to do
    (or the handle is an offline one), -1 for a null handle or a failure. */
int ZtxMaintain (ZtxHandle handle);

/** 1 when ZtxMaintain has nothing to do, 0 when it has, -1 for a null handle. Any thread. */
int ZtxIsMaintained (ZtxHandle handle);

void ZtxDestroy (ZtxHandle handle);

/** The largest block ZtxProcess can hand out for `inputFrames` frames of input at these
    ratios (0 for arguments that are not positive). */
long ZtxFxMaxOutputBufferFramesRequired (long inputFrames, double timeRatio, double pitchFactor);

#ifdef __cplusplus
}
#endif
