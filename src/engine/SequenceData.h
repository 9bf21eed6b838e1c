#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "corvane_lib/GenericParameter.h"
#include "engine/HeldNotes.h"
#include "engine/MidiGridListener.h"
#include "engine/MusicalClock.h"
#include "engine/Note.h"
#include "engine/PianoGridListener.h"

/** Where on the host's beat a song block starts or ends a pattern. The playlist sends its
    keys a sample after a block's first beat and a sample before its end, so that a key
    lifted and struck again on one beat arrive in that order; the pattern itself starts and
    stops on the beat. Audio thread only. */
struct SongEdge
{
    bool set = false;
    int eventSample = 0;            // the sample of the playlist's key
    int sample = 0;                 // the sample the beat falls on
    long double beat = 0.0L;        // host beat of the block's start (the pattern's beat 0) or end
    long double from = 0.0L;        // a start: the host beat it plays from (later when catching up)
};

/** A pattern: notes laid out in beats, with a name, a length and a playback state.

    The four player classes (slice, drum, bass patterns and the playlist) derive from it.
    It takes the note grid's edits, converts itself to and from its state XML, its note
    text and MIDI files, and keeps what the players share: the note array, the playback
    counters, the held notes and the play listeners.

    Threads:
    - message thread: the grid edits, XML and MIDI conversions, the clipboard, listener
      registration; these take `lock` only for as long as they touch `notes` (whole new
      arrays are built outside it and swapped in, and the old storage is freed after it);
    - audio thread: the players' block passes, which hold `lock` while they read `notes`
      (a short, priority-inheriting lock the message thread never holds for long);
    - setPlay / setPlayFromKey: the message thread (under the processor's callback lock)
      or the audio thread; play listeners are told on the message thread either way.
    Playback fields that several threads touch are atomics.
*/
class SequenceData  : public corvane::GenericParameter,
                      public PianoGridListener,
                      public MidiGridListener
{
public:
    /** Told when the pattern starts or stops; always on the message thread. */
    class PlayListener
    {
    public:
        virtual ~PlayListener() = default;
        virtual void playStateChanged (bool playing, int patternIndex) = 0;
    };

    /** Told of notes recorded into the pattern; message thread. The pattern editors
        register; nothing records into a pattern yet. */
    class RecordListener
    {
    public:
        virtual ~RecordListener() = default;
        virtual void recordedNoteAdded (const Note&) = 0;
        virtual void recordedNoteFinished (const Note&) = 0;
    };

    explicit SequenceData (const juce::String& patternName);
    ~SequenceData() override;

    //==============================================================================
    // State XML: one element named after the pattern with the note text in "Notes".

    std::unique_ptr<juce::XmlElement> getAsXML() override;

    /** A null element, a missing or empty "Notes" attribute, or one with no readable note
        leaves the notes as they are. Otherwise the notes are replaced in text order and
        the generic-parameter listeners are told. */
    void updateFromXML (juce::XmlElement* element) override;

    /** The note text: every note's text joined by ";", empty for an empty pattern. */
    juce::String getNotesAsText() const;

    //==============================================================================
    // MIDI files, at ticksPerBeat ticks per quarter note.

    static constexpr int ticksPerBeat = 960;

    /** Replaces the notes from the last track of a standard MIDI file that holds a note-on.
        Returns false, leaving the pattern unchanged, for a file that cannot be read, holds
        no usable note, more notes than a pattern holds or notes past Note::maximumBeats
        (which the export could not write back); getLastMidiImportProblem says why. */
    virtual bool updateFromMidiFile (const juce::File& file);

    /** Why the last MIDI import was refused, for the user; empty after one that worked. */
    juce::String getLastMidiImportProblem() const                   { return lastMidiImportProblem; }

    /** The largest MIDI file imported: far more than a pattern's notes need. */
    static constexpr juce::int64 maximumMidiFileBytes = 8 << 20;

    /** The pattern as one MIDI track in ticks, note-ons and note-offs paired, ending with
        an end-of-track event at the pattern's end (or after the last note-off). */
    virtual juce::MidiMessageSequence getAsMidiMessageSequence();

    /** Writes getAsMidiMessageSequence() as a format-1 file; false when it cannot be written. */
    bool writeMidiFile (const juce::File& file);

    //==============================================================================
    // Note grid edits (message thread). None of them tells the listeners.

    void noteAdded (int note, float beat, float length, float velocity, juce::int64 id) override;
    void glideNoteAdded (int note, float beat, float length, float velocity, juce::int64 id) override;
    void noteRemoved (int note, float beat, float length, juce::int64 id) override;
    void noteMoved (int oldNote, float oldBeat, int newNote, float newBeat, float length, juce::int64 id) override;
    void noteResized (int note, float beat, float length, juce::int64 id) override;
    void noteChangeVelocity (int note, float beat, float length, float velocity, juce::int64 id) override;
    void noteChangePan (int note, float beat, float length, float pan, juce::int64 id) override;
    void reverseNoteChange (bool reverse, juce::int64 id) override;
    void allNotesRemoved() override;
    void timeSignatureChanged (int, int) override {}

    /** Records where the grid put the play position; the players do not read it. */
    void playingPositionChanged (float fraction) override;

    /** Adds a note made by the model itself, with the next note identifier; returns it. */
    juce::int64 addNote (int note, float start, float length, float velocity);

    //==============================================================================
    // Clipboard and whole-pattern changes (message thread)

    juce::Array<Note> makeCopyOfNoteArray() const;

    /** Replaces the notes with the given ones unchanged (identifiers and order kept). */
    void pasteFromNoteArray (const juce::Array<Note>& newNotes);

    /** Adds delta to every note number, then tells the listeners. */
    void transposeNotes (int delta);

    /** Removes every note, rewinds the sample counter and tells the listeners. */
    void clearNotes();

    int getNumNotes() const;

    //==============================================================================
    // Playback

    /** A new rate also rescales the pattern's counts of samples (rescaleCounts), so that
        a pattern running when the device changes its rate stays on its beat. Called while
        no block renders. */
    virtual void setSampleRate (double newSampleRate);

    /** Starts or stops the pattern. `position` is stored as triggerPosition (−1, 0 or a
        sample of the current block), not used as a start offset. */
    void setPlay (bool play, int position);

    /** The trigger keys' start and stop: as setPlay, but a stop opens the key-stop window
        (the block routine counts it in keyStopSamples) during which nothing is scheduled. */
    void setPlayFromKey (bool on, int position);

    /** Hook called by setPlay and setPlayFromKey. */
    virtual void playOrStopTriggered (bool /*play*/) {}

    /** Message thread. Listeners are told in the order they were added. */
    void addPlayListener (PlayListener* listener);
    void removePlayListener (PlayListener* listener);

    /** Tells the listeners of a start or stop that another thread left behind; true when
        there was one. One poll on the message thread, woken by the start or stop, does
        this for every pattern that has listeners. */
    bool tellPendingPlayState();
    /** True while that poll looks (a start or stop was left lately). Message thread. */
    static bool arePlayStatesPolled();

    /** Message thread. */
    void addRecordListener (RecordListener* listener)       { recordListeners.add (listener); }
    void removeRecordListener (RecordListener* listener)    { recordListeners.remove (listener); }
    bool hasRecordListener (RecordListener* listener) const { return recordListeners.contains (listener); }

    /** Whether a parameter listener is registered (message thread). */
    bool hasListener (corvane::GenericParameter::Listener* listener) const { return listeners.contains (listener); }

    /** Sets the pattern's length in beats (any thread; takes the lock). The pattern's
        place follows from its count (or the host's beat) and its length, so it may jump:
        the next pass lets go of the notes sounding that do not hold the place it then
        stands at, as after an edit; those that do play on to their ends. */
    void setLengthInBeats (double beats);

    /** The pattern length in samples for the current length, rate, tempo and sample rate;
        0 when they give no playable length (a tempo or length of 0). */
    juce::int64 computeLengthInSamples() const noexcept;

    /** A count of samples at a rate `ratio` times the one it was counted at. */
    static juce::int64 rescaled (juce::int64 samples, long double ratio) noexcept
    {
        return std::llrint ((long double) samples * ratio);
    }

    //==============================================================================
    juce::Array<Note> notes;                        // ascending start order; guarded by lock
    juce::CriticalSection lock;                     // recursive, priority-inheriting

    int patternIndex = 0;                           // passed to the play listeners
    std::atomic<double> lengthInBeats { 8.0 };
    std::atomic<double> rate { 1.0 };               // 2 plays the pattern at half speed
    std::atomic<double> bpm { 120.0 };              // tempo of the last block
    std::atomic<double> secondsPerBeat { 0.0 };     // of the last block
    std::atomic<double> sampleRate { 44100.0 };
    double gridBeats = 32.0;                        // beats spanned by the note grid

    std::atomic<bool> playing { false };
    std::atomic<int> triggerPosition { 0 };
    std::atomic<int> keyDownPosition { -1 };        // a trigger key's start in this block, else -1
    std::atomic<juce::int64> startOffset { 0 };
    std::atomic<juce::int64> samplesPlayed { 0 };
    std::atomic<juce::int64> lengthInSamples { 0 };
    std::atomic<bool> loop { true };
    std::atomic<bool> catchUp { false };
    std::atomic<int> noteOffset { 0 };
    std::atomic<bool> notesSounding { false };
    std::atomic<bool> allNotesOffRequested { false };
    std::atomic<bool> keyStopWindow { false };
    std::atomic<juce::int64> keyStopSamples { 0 };  // counted by the block routine
    std::atomic<bool> keyTriggered { false };
    HeldNotes heldNotes;
    std::atomic<double> playPosition { 0.0 };       // fraction of gridBeats, for the views

    // The notes whose note-ons are held, by id beside their keys, and the keys an edit
    // asked to release; fixed storage, both guarded by lock.
    struct SoundingNote { juce::int64 id; int key; };
    std::array<SoundingNote, HeldNotes::capacity> soundingNotes {};
    int numSoundingNotes = 0;
    std::array<int, 16> keysToRelease {};
    int numKeysToRelease = 0;
    bool lengthChangedWhileSounding = false;        // guarded by lock

    /** The processor's musical clock, read by the block pass; without one (or while it does
        not follow a host) the pattern counts its own samples. Not owned. */
    const MusicalClock* clock = nullptr;

    // A start or stop since the pattern's last block pass; a start acts at triggerPosition,
    // a stop at stopPosition, the samples of the keys that made them, within the block that
    // sees them. Both are kept: a song can stop a pattern and start it again in one block.
    std::atomic<bool> startedSinceLastBlock { false };
    std::atomic<bool> stoppedSinceLastBlock { false };
    std::atomic<int> stopPosition { 0 };

    using SongEdge = ::SongEdge;

    /** Offered by the playlist with its keys in this block, taken up by the trigger keys. */
    SongEdge offeredStart, offeredStop;
    /** The edges of the last start and stop by the trigger keys; a pattern's pass takes
        them with the start or stop. A key from elsewhere leaves them unset. */
    SongEdge songStart, songStop;

    // Where the note grid last put the play position (message thread only).
    double gridPositionSeconds = 0.0;
    juce::int64 gridPositionSamples = 0;


    /** (juce::int64) std::floor (x) and (juce::int64) std::nearbyint (x), exactly, NaN and
        out-of-range values included. For long double the compiler switches the FPU's
        rounding mode around every floor and conversion, and nearbyint saves and restores
        the whole FPU environment: microcoded steps that took most of the players' time,
        and whose cost changed with where the code happened to lie in memory. llrint
        rounds in the current mode without switching it. */
    static juce::int64 floorToInt64 (long double x) noexcept
    {
        const auto rounded = std::llrint (x);
        return (long double) rounded > x && rounded != std::numeric_limits<long long>::min() ? rounded - 1 : rounded;
    }

    static juce::int64 nearestInt64 (long double x) noexcept     { return std::llrint (x); }

protected:
    /** The key a note is written to a MIDI file as (before masking to 0..127). */
    virtual int midiKeyForNote (const Note& n) const        { return noteOffset.load() + n.note; }

    /** The note number a MIDI key is read back as; false skips the key. */
    virtual bool noteForMidiKey (int key, int& noteNumber) const  { noteNumber = key; return true; }

    /** For each event of a track, the time of the note-off that ends it when it is a
        note-on, else -1: first in, first out on each key and channel. */
    static std::vector<double> noteOffTimesFirstInFirstOut (const juce::MidiMessageSequence& track);

    /** Swaps a whole new note array in; the old storage is freed by the caller's copy,
        outside the lock. */
    void replaceNotes (juce::Array<Note>& newNotes);

    /** The stored order of notes with equal starts is the order they were added. */
    static void insertInStartOrder (juce::Array<Note>& array, const Note& n);

    /** Message thread, lock held: a sounding note an edit took away is released by the
        next pass. */
    void releaseIfSounding (juce::int64 id) noexcept;

    /** A note the grid added, with the grid's id, in start order. */
    void addGridNote (int note, float beat, float length, float velocity, juce::int64 id, bool glide);

    //==============================================================================
    // Helpers of the players (audio thread)

    /** MIDI velocity of a note: × 127 in single precision, halves to even, 0..127. */
    static juce::uint8 velocityToMidi (float velocity) noexcept;

    /** Stores the block's tempo and returns the seconds per beat to use: the given value
        when it is a usable tempo, else the last usable one, so that no pass divides by 0.
        Sets lengthInSamples for that tempo. */
    long double takeTempo (long double givenSecondsPerBeat, double infoBpm) noexcept;

    /** Note-offs (velocity 127) for every held note at `sample`, then an empty list. */
    void releaseHeldNotes (juce::MidiBuffer& midi, int sample);

    /** Multiplies every count of samples the pattern keeps by `ratio` (new rate / old). A
        player with counts of its own rescales them too. */
    virtual void rescaleCounts (long double ratio) noexcept;

    /** Told of each held note releaseHeldNotes lets go, before its note-off goes out. */
    virtual void releasingHeldNote (int /*noteNumber*/, int /*sample*/) {}

    /** Audio thread, lock held: the key a note's note-on went out on (after the key is
        added to heldNotes), and its end. */
    void noteSounds (juce::int64 id, int key) noexcept;
    void noteStopsSounding (int key) noexcept;

    /** Audio thread, lock held: note-offs at `sample` for the keys of notes that a grid
        edit took away while they sounded (deleted, moved, or shortened to end before the
        play position); the pass no longer meets their ends. */
    void releaseEditedNotes (juce::MidiBuffer& midi, int sample);

    /** A note-on of a pattern note moved up by offset, held until its note-off or a release. */
    void sendNoteOn (juce::MidiBuffer& midi, const Note& note, int offset, int sample);
    /** The note-off of a note sent by sendNoteOn; false (nothing sent) when the note is not
        held, as after an edit that moved it past the pattern's place. */
    bool sendNoteOff (juce::MidiBuffer& midi, const Note& note, int offset, int sample);

    /** The pattern position of a block's first sample, `counted` samples after the start.
        Sets catchUp when the transport has just started somewhere inside the pattern, so
        that the notes already under way there sound too; clears it on the pattern start. */
    juce::int64 beginBlock (juce::int64 counted, juce::int64 length, bool looping, bool isPlaying) noexcept;

    /** Counts the block's n samples and returns (and publishes) the play position of p. */
    double endBlock (int n, juce::int64 p, long double sampleRate, long double secondsPerBeat, bool isPlaying) noexcept;

    /** The sample of the block at which a start or stop since the last pass acts: the key's
        sample, 0 for a start or stop from elsewhere; -1 when there was none. */
    int takeEdgeSample (std::atomic<bool>& edge, int n) noexcept;

    /** The sample at which a start since the last pass acts, or -1: the trigger key's own
        sample when a key started the pattern in this block, also when it was lifted again
        in the same block; otherwise as takeEdgeSample. Takes the start. */
    int takeStartSample (int n) noexcept;

    /** The song edge a pass takes with a start or stop edge it saw (unset when it saw none
        or the key did not come from the song); the pattern's own copy is cleared. */
    static SongEdge takeSongEdge (SongEdge& edge, int edgeSample) noexcept
    {
        auto taken = edge;
        edge = {};

        if (edgeSample < 0)
            taken.set = false;

        return taken;
    }

    /** The pattern beats a block covers on the host's beat: from the block's sample
        firstSample on, pattern beats [from, to); the block's sample 0 stands at pattern
        beat atZero; samplesPerBeat samples make one pattern beat at the block's tempo. */
    struct BeatWindow
    {
        long double from = 0, to = 0, atZero = 0, samplesPerBeat = 0;
        int firstSample = 0;
    };

    /** Whether this block follows the host's beat; if it does, `window` is where the
        pattern stands. A pattern that keeps its own place (keepsOwnPlace) stands against
        the beat it started on (restarted: at firstSample, startOffset samples in), and
        after a jump of the host, or once the host starts, it runs on from where it was;
        the others (the playlist, the bass) stand at the host's beat itself. The window
        ends at endSample, the block's end when that is n. A player that puts each beat on
        its nearest sample (nearest) owns the beats from half a sample before its samples.
        A start by the song (songStartEdge set) stands against the song block's first beat
        and plays from the beat the song gives; a stop by the song (songStopEdge set) ends
        the window on the block's last beat. */
    bool followHostBeat (int firstSample, int endSample, int n, bool restarted, bool keepsOwnPlace,
                         BeatWindow& window, bool nearest = false, const SongEdge& songStartEdge = {},
                         const SongEdge& songStopEdge = {}) noexcept;

    /** The pattern position in samples at the start of a window, for the play position and
        the sample count the pattern falls back on when the host stops. */
    static juce::int64 windowSample (const BeatWindow& w, long double beats) noexcept
    {
        return floorToInt64 (beats * w.samplesPerBeat);
    }

    /** The events of a block of n samples from pattern position p (caller holds lock):
        held notes are released at each wrap and where a pattern that does not loop ends;
        when catching up, onCatchUp (note, noteStartSample, span) for each note under way at
        the first span; then every span's note-ons and note-offs (see forEachNoteEvent). */
    template <typename AcceptFn, typename CatchUpFn, typename StartFn, typename EndFn>
    void playSpans (juce::MidiBuffer& midi, juce::int64 p, int n, juce::int64 length, bool looping,
                    long double samplesPerBeat, AcceptFn&& accept, CatchUpFn&& onCatchUp,
                    StartFn&& onStart, EndFn&& onEnd)
    {
        playSpansOf ([&] (auto&& onSpan, auto&& onPatternEnd) { forEachSpan (p, n, length, looping, onSpan, onPatternEnd); },
                     midi, n, samplesPerBeat, accept, onCatchUp, onStart, onEnd);
    }

    /** The same on the host's beat, for the pattern beats of a window. */
    template <typename AcceptFn, typename CatchUpFn, typename StartFn, typename EndFn>
    void playBeatSpans (juce::MidiBuffer& midi, const BeatWindow& w, int n, bool looping,
                        AcceptFn&& accept, CatchUpFn&& onCatchUp, StartFn&& onStart, EndFn&& onEnd)
    {
        const auto lengthBeats = (long double) lengthInBeats.load();
        playSpansOf ([&] (auto&& onSpan, auto&& onPatternEnd) { forEachBeatSpan (w, n, lengthBeats, looping, onSpan, onPatternEnd); },
                     midi, n, w.samplesPerBeat, accept, onCatchUp, onStart, onEnd);
    }

    template <typename SpansFn, typename AcceptFn, typename CatchUpFn, typename StartFn, typename EndFn>
    void playSpansOf (SpansFn&& spans, juce::MidiBuffer& midi, int n, long double samplesPerBeat,
                      AcceptFn&& accept, CatchUpFn&& onCatchUp, StartFn&& onStart, EndFn&& onEnd)
    {
        bool firstSpan = true;

        spans ([&] (const Span& span)
               {
                   spanInPlay = &span;

                   if (span.wrapsAtStart)
                       releaseHeldNotes (midi, span.blockStart);

                   if (firstSpan)
                       releaseNotesALengthChangeLeft (midi, span, samplesPerBeat);

                   if (firstSpan && catchUp)
                       forEachNoteSpanning (span, samplesPerBeat, accept,
                                            [&] (const Note& note, juce::int64 into) { onCatchUp (note, into, span); });

                   firstSpan = false;
                   forEachNoteEvent (span, n, samplesPerBeat, accept, onStart, onEnd);
                   spanInPlay = nullptr;
               },
               [&] (int endSample) { releaseHeldNotes (midi, endSample); });
    }

    // Audio thread: the transport's playing flag in the previous block, and whether held
    // notes are to be released at triggerPosition by the next idle block.
    bool lastIsPlaying = false;
    bool pendingRelease = false;

    // Audio thread, on the host's beat: the host beat at which the pattern's beat 0 lies,
    // whether it is set, at which rate, and the pattern beat the last block reached.
    long double anchorBeat = 0.0L;
    bool anchored = false;
    long double anchoredRate = 0.0L;
    long double beatsPlayed = 0.0L;
    long double keyDownBeat = -1.0e18L;     // the host beat of the last start

    /** The sample index (from the pattern start) of a position in beats. */
    static juce::int64 beatsToSample (long double beats, long double samplesPerBeat) noexcept
    {
        return floorToInt64 (beats * samplesPerBeat + 1.0e-6L);
    }

    /** A stretch of the block that maps onto consecutive pattern samples, or, on the
        host's beat, onto a stretch of one pass of the pattern in beats. */
    struct Span
    {
        int blockStart;             // first block sample of the stretch
        int length;                 // samples
        juce::int64 patternStart;   // pattern sample at blockStart (negative before the start)
        bool wrapsAtStart;          // the pattern (re)starts at blockStart

        bool inBeats = false;                   // the beats below hold, not patternStart
        long double beatStart = 0, beatEnd = 0; // pattern beats [beatStart, beatEnd) of this pass
        long double beatAtZero = 0;             // this pass's pattern beat at the block's sample 0
        juce::int64 pass = 0;                   // how many times the pattern has wrapped before it
    };

    /** The span whose note events playSpansOf is handing out, for callbacks that need to
        know where on the beat their note lies; null outside. Audio thread. */
    const Span* spanInPlay = nullptr;

    /** Audio thread, lock held, at a pass's first span: after a length change, the
        sounding notes that do not hold the span's first place are released at its first
        sample (see setLengthInBeats). */
    void releaseNotesALengthChangeLeft (juce::MidiBuffer& midi, const Span& span, long double samplesPerBeat);

    /** The block sample at which a pattern beat falls within a span (the sample at or before
        it), or -1 when the span does not hold it. */
    static int sampleInSpan (const Span& s, long double beats, long double samplesPerBeat) noexcept
    {
        if (! s.inBeats)
        {
            const auto t = beatsToSample (beats, samplesPerBeat);
            return t >= s.patternStart && t < s.patternStart + s.length ? (int) (t - s.patternStart) + s.blockStart : -1;
        }

        // Whether the span holds the beat is decided in beats alone, so that of two
        // windows that meet, exactly one holds a beat on their boundary.
        if (! (beats >= s.beatStart && beats < s.beatEnd))
            return -1;

        const auto t = beatsToSample (beats - s.beatAtZero, samplesPerBeat);
        return (int) std::clamp<juce::int64> (t, s.blockStart, s.blockStart + std::max (0, s.length - 1));
    }

    /** As forEachSpan, for the pattern beats of a window on the host's beat: one span for
        each pass of a looping pattern the window meets; a pattern that does not loop ends
        at its length. Beats before the pattern's start play nothing. */
    template <typename SpanFn, typename EndFn>
    static void forEachBeatSpan (const BeatWindow& w, int n, long double lengthBeats, bool looping,
                                 SpanFn&& onSpan, EndFn&& onEnd)
    {
        auto first = w.firstSample;
        auto from = w.from;

        // The first sample at or after a pattern beat.
        const auto sampleAt = [&] (long double beats)
        {
            const auto t = -floorToInt64 ((w.atZero - beats) * w.samplesPerBeat + 1.0e-6L);
            return (int) std::clamp<juce::int64> (t, first, n);
        };

        if (from < 0.0L)
        {
            if (w.to <= 0.0L)
                return;

            first = sampleAt (0.0L);
            from = 0.0L;
        }

        if (! looping)
        {
            if (from >= lengthBeats)
            {
                onEnd (std::min (first, n - 1));
                return;
            }

            const auto end = std::min (w.to, lengthBeats);
            const auto endSample = end < w.to ? sampleAt (end) : n;
            onSpan (Span { first, endSample - first, 0, false, true, from, end, w.atZero, 0 });

            if (end < w.to)
                onEnd (std::min (endSample, n - 1));

            return;
        }

        auto pass = floorToInt64 (from / lengthBeats);

        for (auto a = from; a < w.to; ++pass)
        {
            const auto passStart = (long double) pass * lengthBeats;
            const auto b = std::min (w.to, passStart + lengthBeats);

            if (b <= a)
                continue;

            const auto s0 = a == from ? first : sampleAt (a);
            const auto s1 = std::max (s0, b == w.to ? n : sampleAt (b));
            onSpan (Span { s0, s1 - s0, 0, a == passStart, true, a - passStart, b - passStart, w.atZero - passStart, pass });
            a = b;
        }
    }

    /** Splits n block samples starting at pattern position p into spans that never cross
        the pattern end: a looping pattern restarts at every multiple of lengthInSamples,
        a non-looping one ends there (onEnd gets the block sample where it ended). */
    template <typename SpanFn, typename EndFn>
    static void forEachSpan (juce::int64 p, int n, juce::int64 length, bool looping, SpanFn&& onSpan, EndFn&& onEnd)
    {
        for (int i = 0; i < n;)
        {
            const auto pos = p + i;

            // Before the pattern's start (started at a sample further into the block):
            // nothing plays until its first sample.
            if (pos < 0)
            {
                const auto count = (int) std::min<juce::int64> (n - i, -pos);
                onSpan (Span { i, count, pos, false });
                i += count;
                continue;
            }

            if (looping)
            {
                const auto w = pos % length;
                const auto toBoundary = w >= 0 ? length - w : -w;
                const auto count = (int) std::min<juce::int64> (n - i, toBoundary);
                onSpan (Span { i, count, w, w == 0 });
                i += count;
            }
            else
            {
                if (pos >= length)
                {
                    onEnd (i);
                    return;
                }

                const auto count = (int) std::min<juce::int64> (n - i, length - pos);
                onSpan (Span { i, count, pos, false });
                i += count;
            }
        }
    }

    /** The notes a span starts and ends (caller holds lock): onStart (note, sample) for a
        note starting in the span, one sample after its start so that a note-off on the
        same sample comes first; onEnd (note, sample) for a note ending in it, one sample
        before its end. A note that starts and ends in one span gets both, in that order.
        Notes without length are skipped. */
    template <typename AcceptFn, typename StartFn, typename EndFn>
    void forEachNoteEvent (const Span& s, int n, long double samplesPerBeat,
                           AcceptFn&& accept, StartFn&& onStart, EndFn&& onEnd) const
    {
        for (const auto& note : notes)
        {
            if (! (note.length > 0.0f) || ! accept (note))
                continue;

            const auto startAt = sampleInSpan (s, note.start, samplesPerBeat);
            const auto endAt = sampleInSpan (s, (float) (note.start + note.length), samplesPerBeat);
            int onAt = -1;

            if (startAt >= 0)
            {
                onAt = std::min (startAt + 1, n - 1);
                onStart (note, onAt);
            }

            if (endAt >= 0)
                onEnd (note, std::max (std::max (endAt, s.blockStart + 1) - 1, onAt));
        }
    }

    /** Catch-up: the notes that span the position where a span starts (start before, end
        after), each with how many samples into it that position lies. */
    template <typename AcceptFn, typename Fn>
    void forEachNoteSpanning (const Span& s, long double samplesPerBeat, AcceptFn&& accept, Fn&& fn) const
    {
        for (const auto& note : notes)
        {
            if (! (note.length > 0.0f) || ! accept (note))
                continue;

            const auto end = (float) (note.start + note.length);

            if (s.inBeats)
            {
                if (note.start < s.beatStart && s.beatStart < end)
                    fn (note, nearestInt64 ((s.beatAtZero - note.start) * samplesPerBeat) + s.blockStart);

                continue;
            }

            const auto startSample = beatsToSample (note.start, samplesPerBeat);
            const auto endSample = beatsToSample (end, samplesPerBeat);

            if (startSample < s.patternStart && s.patternStart < endSample)
                fn (note, s.patternStart - startSample);
        }
    }

private:
    void announcePlayState();
    void tellPlayListeners();
    class PlayStatePoll;

    juce::Array<PlayListener*> playListeners;
    juce::SharedResourcePointer<PlayStatePoll> playStatePoll;
    juce::ListenerList<RecordListener> recordListeners;
    std::atomic<bool> playStatePending { false };
    juce::String lastMidiImportProblem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequenceData)
};
