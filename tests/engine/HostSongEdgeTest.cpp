// The song at its edges, driven as hosts drive it: blocks that start on a note, blocks of
// one pattern or two back to back, a song that wraps, host loops (with the host's time in
// samples following the timeline, restarting at the loop or counting on) and hosts that
// give a beat but no usable time in samples. Every onset is compared with the sample the
// host played its beat at, and every expected beat must have sounded.
#include <gtest/gtest.h>
#include "BlockTestSupport.h"

#include <cmath>
#include <algorithm>
#include <set>
#include <tuple>

using corvane::test::BlockFixture;
using Deliverable = CorvaneSlicerAudioProcessor::Deliverable;

namespace
{
/** A host at one tempo from beat 0 that can loop a range of beats, splitting its call at
    the loop's end as hosts do, and that reports its time in samples in one of the ways
    hosts do, or not at all. It remembers every call, so that a beat can be turned into
    the output samples at which each pass played it. */
struct LoopingHost  : juce::AudioPlayHead
{
    enum class Time { timeline, restartsAtLoop, countsOn, none, stuckAtZero, stumbles };

    LoopingHost (double tempo, double rate, Time t) : bpm (tempo), sampleRate (rate), time (t) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setPpqPosition (beat);
        info.setIsLooping (looping());

        if (looping())
            info.setLoopPoints (LoopPoints { loopStart, loopEnd });

        switch (time)
        {
            case Time::timeline:        info.setTimeInSamples (timeline); break;
            case Time::restartsAtLoop:  info.setTimeInSamples (sinceRestart); break;
            case Time::countsOn:        info.setTimeInSamples (out); break;
            case Time::none:            break;
            case Time::stuckAtZero:     info.setTimeInSamples (0); break;
            case Time::stumbles:        info.setTimeInSamples (timeline + (calls.size() % 7 == 6 ? 1 : 0)); break;
        }

        return info;
    }

    double samplesPerBeat() const   { return sampleRate * 60.0 / bpm; }
    bool looping() const            { return passesLeft > 0; }

    /** The next call: at most blockSize samples, ending at the loop's end if it comes first. */
    int nextCallSize (int blockSize) const
    {
        if (! looping() || beat >= loopEnd)
            return blockSize;

        return (int) std::min<double> (blockSize, std::llround ((loopEnd - beat) * samplesPerBeat()));
    }

    void advance (int n)
    {
        calls.push_back ({ out, beat, beat + n / samplesPerBeat() });
        beat = calls.back().end;
        out += n;
        timeline += n;
        sinceRestart += n;

        if (looping() && std::abs (beat - loopEnd) < 1.0e-9)
        {
            calls.back().end = loopEnd;
            beat = loopStart;
            timeline = std::llround (loopStart * samplesPerBeat());
            sinceRestart = 0;
            --passesLeft;
        }
    }

    /** The output samples at which the host played the given beats, every pass. */
    std::vector<double> samplesOf (const std::vector<double>& beats) const
    {
        std::vector<double> at;

        for (const auto& c : calls)
        {
            for (auto b : beats)
                if (b >= c.beat && b < c.end)
                    at.push_back ((double) c.out + (b - c.beat) * samplesPerBeat());
        }

        return at;
    }

    struct Call { juce::int64 out; double beat, end; };     // the beats [beat, end) played from output sample out

    double bpm, sampleRate;
    Time time;
    double loopStart = 0.0, loopEnd = 0.0;
    int passesLeft = 0;                 // loops back this many more times
    double beat = 0.0;
    juce::int64 out = 0, timeline = 0, sinceRestart = 0;
    std::vector<Call> calls;
};

//==============================================================================
// Sounds whose every note is one short burst, so that each strike shows as an onset even
// when the note before it is held up to it.

/** `length` frames, silent but for `count` evenly spaced bursts of `burstLength` frames. */
std::unique_ptr<juce::AudioBuffer<float>> bursts (int length, int count, int burstLength)
{
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, length);
    audio->clear();

    for (int k = 0; k < count; ++k)
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (audio->getWritePointer (ch, k * length / count), 0.5f, burstLength);

    return audio;
}

void giveSounds (CorvaneSlicerAudioProcessor& p, double rate)
{
    auto& click = p.getDrumSample (0);
    click.sampleRate = rate;
    click.lengthInSamples = 64;
    click.unstretchedAudio.set (bursts (64, 1, 1));

    for (auto& pattern : p.drumPatterns)
        pattern.getLane (0).sampleFinishedLoading (&click);

    auto& bass = p.getBassSample();
    bass.sampleRate = rate;
    bass.lengthInSamples = (int) rate;
    bass.unstretchedAudio.set (bursts ((int) rate, 1, 256));

    // The loop: four slices of two seconds, each starting with its burst, longer than any
    // note plays (a note plays on into the slices after its own).
    auto& loop = p.getLoop();
    loop.sampleRate = rate;
    loop.lengthInSamples = (int) (8 * rate);
    loop.unstretchedAudio.set (bursts ((int) (8 * rate), 4, 256));
    juce::Array<double, juce::CriticalSection> points;

    for (int i = 0; i <= 4; ++i)
        points.add (2.0 * i);

    loop.replaceSlicePoints (points, false);
}

/** Onsets of a channel: a sound after at least `gap` quiet samples. */
std::vector<int> onsetsOf (const juce::AudioBuffer<float>& out, int channel, double rate)
{
    return BlockFixture::onsets (out, channel, 1.0e-3f, (int) (rate * 0.002));
}

//==============================================================================
enum class Kind { slices, drums, bass };

const char* nameOf (Kind k)
{
    return k == Kind::slices ? "slices" : k == Kind::drums ? "drums" : "bass";
}

/** A pattern note: start and length in beats, for bass its MIDI note and glide mark;
    slices and drums take the index as slice and as lane row. */
struct PatternNote { float start, length; int bassNote; bool glide; };

// Pattern 1 starts with a note held two beats, has a note that may glide over it and ends
// with a note held to its end; pattern 2 starts and ends likewise. Four beats each.
const std::vector<PatternNote> firstPattern { { 0.0f, 2.0f, 48, false }, { 1.5f, 0.5f, 55, true }, { 3.0f, 1.0f, 52, false } };
const std::vector<PatternNote> secondPattern { { 0.0f, 2.0f, 50, false }, { 2.5f, 1.5f, 53, false } };
constexpr double patternBeats = 4.0;

const std::vector<PatternNote>& notesOf (int pattern)    { return pattern == 0 ? firstPattern : secondPattern; }

/** A block of the song: pattern 0 or 1 of the case's kind from one beat to another. */
struct Block { int pattern; double from, to; };

void writePatterns (CorvaneSlicerAudioProcessor& p, Kind kind, int pattern, bool glide)
{
    const auto& notes = notesOf (pattern);

    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];

        if (kind == Kind::slices)
            p.slicePatterns[(size_t) pattern].addNote (p.getLoop().startNote + (int) i, n.start, n.length, 1.0f);
        else if (kind == Kind::drums)
            p.drumPatterns[(size_t) pattern].addNote (9, n.start, n.length, 1.0f);
        else if (n.glide && glide)
            p.bassPatterns[(size_t) pattern].glideNoteAdded (n.bassNote, n.start, n.length, 1.0f, 1000 + (juce::int64) i);
        else
            p.bassPatterns[(size_t) pattern].addNote (n.bassNote, n.start, n.length, 1.0f);
    }

    p.slicePatterns[(size_t) pattern].lengthInBeats = patternBeats;
    p.drumPatterns[(size_t) pattern].lengthInBeats = patternBeats;
    p.bassPatterns[(size_t) pattern].lengthInBeats = patternBeats;
}

int triggerKeyOf (Kind kind, int pattern)
{
    return (kind == Kind::slices ? 0 : kind == Kind::drums ? 4 : 8) + pattern;
}

/** The song's blocks into the playlist, whose length is given in bars, in song mode. */
void writeSong (CorvaneSlicerAudioProcessor& p, const std::vector<std::pair<Kind, Block>>& blocks, float bars, bool glide)
{
    std::set<std::pair<Kind, int>> written;

    for (const auto& [kind, b] : blocks)
    {
        if (written.insert ({ kind, b.pattern }).second)
            writePatterns (p, kind, b.pattern, glide);

        p.playlist.addNote (triggerKeyOf (kind, b.pattern), (float) b.from, (float) (b.to - b.from), 1.0f);
    }

    p.state.getParameter (PLAYLISTNUMBEROFBEATS).setRangedValue (bars, false);
    p.setPlayMode (1);
}

/** The beats a kind's blocks strike a note on (glide notes strike none). */
std::vector<double> strikes (const std::vector<std::pair<Kind, Block>>& blocks, Kind kind, bool glide, double until)
{
    std::vector<double> beats;

    for (const auto& [k, b] : blocks)
        if (k == kind)
            for (auto pass = b.from; pass < b.to; pass += patternBeats)
                for (const auto& n : notesOf (b.pattern))
                    if (! (kind == Kind::bass && glide && n.glide) && pass + n.start < std::min (b.to, until))
                        beats.push_back (pass + n.start);

    std::sort (beats.begin(), beats.end());
    return beats;
}

/** Every expected sample is heard within 1 ms (after the kind's one sample of latency)
    and nothing else is heard. */
void expectOnsets (const std::vector<int>& heard, const std::vector<double>& expected, double rate, int latency,
                   const std::string& what)
{
    std::string at, due;

    for (auto h : heard)
        at += " " + std::to_string (h);

    for (auto e : expected)
        due += " " + std::to_string (std::llround (e));

    ASSERT_EQ (heard.size(), expected.size()) << what << ": onsets heard at" << at << "\nexpected at" << due;

    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_LE (std::abs (heard[i] - (expected[i] + latency)), rate / 1000.0)
            << what << ": onset " << i << " at " << heard[i] << ", its beat's sample is " << expected[i];
}

/** The bass notes the song holds at a beat (blocks stand on the host's beat; glide notes
    hold no key). */
std::set<int> bassHeldAt (const std::vector<std::pair<Kind, Block>>& blocks, bool glide, double beat)
{
    std::set<int> held;

    for (const auto& [k, b] : blocks)
    {
        if (k != Kind::bass || beat < b.from || beat >= b.to)
            continue;

        const auto y = std::fmod (beat, patternBeats);

        for (const auto& n : notesOf (b.pattern))
            if (! (glide && n.glide) && y >= n.start && y < n.start + n.length)
                held.insert (n.bassNote);
    }

    return held;
}

/** Checked after every call: a bass voice that sounds unreleased plays a note the song
    holds (a note ending within the last few samples may not have been let go yet). */
struct UnreleasedBass
{
    void check (CorvaneSlicerAudioProcessor& p, const std::vector<std::pair<Kind, Block>>& blocks, bool glide,
                double beatAtEnd, double samplesPerBeat)
    {
        auto allowed = bassHeldAt (blocks, glide, beatAtEnd - 1.0e-9);
        const auto justBefore = bassHeldAt (blocks, glide, beatAtEnd - 3.0 / samplesPerBeat);
        allowed.insert (justBefore.begin(), justBefore.end());

        for (int s = 0; s < 2; ++s)
        {
            auto& synth = p.getSamplerSynth (s);

            for (int i = 0; i < synth.getNumVoices(); ++i)
            {
                auto* v = dynamic_cast<SampleVoice*> (synth.getVoice (i));

                if (v == nullptr || ! v->isVoiceActive())
                    continue;

                const auto state = v->getEnvelope().state;

                if (state != corvane::ADSR::release && state != corvane::ADSR::idle && allowed.count (v->note) == 0
                    && ++faults <= 3)
                    ADD_FAILURE() << "bass note " << v->note << " sounds unreleased at beat " << beatAtEnd;
            }
        }
    }

    int faults = 0;
};

constexpr int drumChannel = 2, bassChannel = 4;

/** Renders the song through the host up to a beat (in the application, its own transport
    at the host's tempo stands in for the host) and checks the bass voices after every call. */
juce::AudioBuffer<float> playSong (BlockFixture& f, LoopingHost& host, int blockSize, double untilBeat,
                                   const std::vector<std::pair<Kind, Block>>& blocks, bool glide)
{
    auto& p = *f.processor;
    const auto channels = f.numOutputChannels();
    std::vector<std::vector<float>> rendered ((size_t) channels);
    juce::MidiBuffer midi;
    UnreleasedBass bassCheck;
    double heardBeats = 0.0;

    if (! p.isMultiOutput())
    {
        p.appBpm = host.bpm;
        p.setIsPlaying (true);
    }

    while (heardBeats < untilBeat)
    {
        const auto n = host.nextCallSize (blockSize);
        juce::AudioBuffer<float> block (channels, n);
        midi.clear();
        p.processBlock (block, midi);
        host.advance (n);
        heardBeats += n / host.samplesPerBeat();

        bassCheck.check (p, blocks, glide, host.calls.back().end, host.samplesPerBeat());

        for (int ch = 0; ch < channels; ++ch)
            rendered[(size_t) ch].insert (rendered[(size_t) ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + n);
    }

    juce::AudioBuffer<float> out (channels, (int) rendered[0].size());

    for (int ch = 0; ch < channels; ++ch)
        out.copyFrom (ch, 0, rendered[(size_t) ch].data(), (int) rendered[(size_t) ch].size());

    return out;
}

struct Tempo { double bpm, rate; int blockSize; };

std::string describe (const Tempo& t)
{
    return std::to_string ((int) t.bpm) + " BPM at " + std::to_string ((int) t.rate) + " Hz, calls of "
         + std::to_string (t.blockSize);
}
}

//==============================================================================
TEST (HostSongEdges, EveryBlockStrikesItsFirstNoteOnItsBeatAndBlocksBackToBackHandOverOnTheBeat)
{
    // Pattern 1 from the song's start, again right after itself, pattern 2 right after
    // it, pattern 1 once more after a gap up to the song's end, where the song wraps into
    // pattern 1 again: every block starts on a note, and those back to back meet with a
    // note held up to the boundary.
    const std::vector<Block> song { { 0, 0.0, 8.0 }, { 0, 8.0, 16.0 }, { 1, 16.0, 24.0 }, { 0, 28.0, 32.0 } };
    const double songBars = 8.0, untilBeat = 34.0;

    const std::vector<Tempo> tempos { { 120.0, 48000.0, 333 }, { 90.0, 44100.0, 1024 }, { 137.0, 44100.0, 64 } };

    struct Case { Kind kind; bool glide; Deliverable deliverable; };
    const std::vector<Case> cases {
        { Kind::slices, false, Deliverable::multiOutputPlugin },
        { Kind::drums,  false, Deliverable::multiOutputPlugin },
        { Kind::bass,   false, Deliverable::multiOutputPlugin },
        { Kind::bass,   true,  Deliverable::multiOutputPlugin },
        { Kind::bass,   false, Deliverable::application },
        { Kind::bass,   true,  Deliverable::application },
        { Kind::drums,  false, Deliverable::application },
        { Kind::slices, false, Deliverable::application },
    };

    for (const auto& c : cases)
    {
        for (const auto& t : tempos)
        {
            const auto plugin = c.deliverable == Deliverable::multiOutputPlugin;
            SCOPED_TRACE (std::string (nameOf (c.kind)) + (c.glide ? " with glide" : "") + (plugin ? " in the plug-in, " : " in the application, ")
                          + describe (t));

            BlockFixture f (c.deliverable);
            f.prepare (t.rate);
            auto& p = *f.processor;
            LoopingHost host (t.bpm, t.rate, LoopingHost::Time::timeline);

            if (plugin)
                p.setPlayHead (&host);

            giveSounds (p, t.rate);
            std::vector<std::pair<Kind, Block>> blocks;

            for (const auto& b : song)
                blocks.push_back ({ c.kind, b });

            blocks.push_back ({ c.kind, { 0, songBars * 4.0, songBars * 4.0 + 8.0 } });    // the song again
            writeSong (p, { blocks.begin(), blocks.end() - 1 }, (float) songBars, c.glide);

            const auto out = playSong (f, host, t.blockSize, untilBeat, blocks, c.glide);
            const auto channel = ! plugin ? 0 : c.kind == Kind::drums ? drumChannel : c.kind == Kind::bass ? bassChannel : 0;
            const auto latency = c.kind == Kind::drums ? 0 : 1;

            expectOnsets (onsetsOf (out, channel, t.rate), host.samplesOf (strikes (blocks, c.kind, c.glide, host.beat)),
                          t.rate, latency, nameOf (c.kind));
        }
    }
}

//==============================================================================
TEST (HostSongEdges, AHostLoopPlaysTheLoopsFirstBeatOnEveryPassHoweverItCountsItsSamples)
{
    // Slices from the song's start, drums from beat 4 and bass from beat 8 to 24; the
    // host loops beats 8 to 16 (bars 3 to 5), where the bass block starts and the drums
    // and slices start a pass: three passes more, then on to beat 26. Hosts that give no
    // usable time in samples play the song straight.
    const std::vector<std::pair<Kind, Block>> blocks {
        { Kind::slices, { 0, 0.0, 24.0 } }, { Kind::drums, { 0, 4.0, 20.0 } }, { Kind::bass, { 0, 8.0, 24.0 } } };

    using Time = LoopingHost::Time;
    struct Case { Time time; bool loops; Tempo tempo; const char* name; };
    const std::vector<Case> cases {
        { Time::timeline,       true,  { 120.0, 48000.0, 1024 }, "loop, time following the timeline" },
        { Time::restartsAtLoop, true,  { 90.0, 44100.0, 333 },   "loop, time restarting at the loop" },
        { Time::countsOn,       true,  { 120.0, 44100.0, 64 },   "loop, time counting on" },
        { Time::none,           true,  { 120.0, 48000.0, 512 },  "loop, no time in samples" },
        { Time::none,           false, { 137.0, 44100.0, 333 },  "no time in samples" },
        { Time::stuckAtZero,    false, { 120.0, 48000.0, 1024 }, "time stuck at 0" },
        { Time::stumbles,       false, { 90.0, 44100.0, 64 },    "time one sample off every 7th call" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + ", " + describe (c.tempo));
        BlockFixture f (Deliverable::multiOutputPlugin);
        f.prepare (c.tempo.rate);
        auto& p = *f.processor;
        LoopingHost host (c.tempo.bpm, c.tempo.rate, c.time);
        p.setPlayHead (&host);

        if (c.loops)
        {
            host.loopStart = 8.0;
            host.loopEnd = 16.0;
            host.passesLeft = 3;
        }

        giveSounds (p, c.tempo.rate);
        writeSong (p, blocks, 8.0f, false);

        const auto untilBeat = 26.0;
        const auto out = playSong (f, host, c.tempo.blockSize, c.loops ? untilBeat + 24.0 : untilBeat, blocks, false);

        for (const auto& [kind, channel, latency] : { std::tuple { Kind::slices, 0, 1 }, std::tuple { Kind::drums, drumChannel, 0 },
                                                      std::tuple { Kind::bass, bassChannel, 1 } })
            expectOnsets (onsetsOf (out, channel, c.tempo.rate), host.samplesOf (strikes (blocks, kind, false, 1.0e9)),
                          c.tempo.rate, latency, nameOf (kind));
    }
}
