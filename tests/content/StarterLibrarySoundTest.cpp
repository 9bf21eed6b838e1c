#include <gtest/gtest.h>
#include "LibraryTestSupport.h"

#include <algorithm>
#include <iostream>
#include <map>

// The starter library judged as music, by measurement: every preset bounced through the
// instrument's own exports (the mix, its stems and the bass patterns) has its bass at the
// pitch its notes say and within hearing, mids that a small speaker plays and stereo width,
// drums that carry its beat, a break that breaks and a sound of its own; the kits' drums
// have an attack, a body and hats where the ear expects them; no two sounds the library
// ships are the same file twice.
namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::pumpMessages;
using corvane::test::pumpUntil;
using namespace corvane::test::library;

constexpr double exportRate = 48000.0;

struct Finished  : public BounceListener, public BounceListenerBass
{
    void bounceFinished (bool ok, juce::File) override          { ++count; failed = failed || ! ok; }
    void bounceFinishedBass (bool ok, juce::File) override      { ++count; failed = failed || ! ok; }
    int count = 0;
    bool failed = false;
};

/** What one preset's bounces measure. */
struct Bounced
{
    juce::String name, bassSample;
    double bpm = 0.0;
    juce::Array<Note> bassNotes;                    // bass pattern 1
    std::vector<juce::Array<Note>> bassLines;       // every bass pattern that has notes
    juce::Array<Note> song;                         // the playlist's blocks
    std::vector<juce::Array<Note>> drums;           // the drum patterns, as their rows hold them
    std::vector<double> drumBeats;                  // each drum pattern's length
    std::vector<bool> kickRows;                     // rows whose lane holds a kick
    std::unique_ptr<juce::AudioBuffer<float>> mix, bassPattern, loopStem, drumStem, bassStem;
    int bassRoot = 0;                               // the bass sample's root, from its name
    double bassSampleSeconds = 0.0;
    double longestBassRead = 0.0;                   // the longest stretch of the sample a note reads, in its seconds
};

/** A stretch of a song in which the same blocks play: the slice, drum and bass pattern
    (0-3, −1 where that instrument rests), from the playlist's rows 0-3, 4-7 and 8-11. */
struct Section
{
    double start = 0.0, end = 0.0;     // beats
    int slice = -1, drum = -1, bass = -1;
};

std::vector<Section> sectionsOf (const juce::Array<Note>& song)
{
    std::vector<double> edges;

    for (const auto& block : song)
    {
        edges.push_back (block.start);
        edges.push_back (block.start + block.length);
    }

    std::sort (edges.begin(), edges.end());
    edges.erase (std::unique (edges.begin(), edges.end()), edges.end());
    std::vector<Section> sections;

    for (size_t k = 0; k + 1 < edges.size(); ++k)
    {
        Section s { edges[k], edges[k + 1] };

        for (const auto& block : song)
            if (block.start <= s.start && s.start < block.start + block.length && juce::isPositiveAndBelow (block.note, 12))
                (block.note < 4 ? s.slice : block.note < 8 ? s.drum : s.bass) = block.note % 4;

        if (! sections.empty() && sections.back().slice == s.slice && sections.back().drum == s.drum && sections.back().bass == s.bass)
            sections.back().end = s.end;
        else
            sections.push_back (s);
    }

    return sections;
}

/** The drum pattern a song plays longest: its main beat. */
int mainBeatOf (const std::vector<Section>& sections)
{
    std::map<int, double> beats;

    for (const auto& s : sections)
        if (s.drum >= 0)
            beats[s.drum] += s.end - s.start;

    int main = -1;

    for (const auto& [drum, length] : beats)
        if (main < 0 || length > beats[main])
            main = drum;

    return main;
}

/** The mix over a stretch of beats, sharing the bounce's samples. */
juce::AudioBuffer<float> mixBetween (const Bounced& b, double startBeat, double endBeat)
{
    const auto at = [&] (double beat) { return juce::jlimit (0, b.mix->getNumSamples(), (int) std::lround (beat * 60.0 / b.bpm * exportRate)); };
    const auto first = at (startBeat);
    return { b.mix->getArrayOfWritePointers(), b.mix->getNumChannels(), first, at (endBeat) - first };
}

/** A drum pattern's hits in a bar. */
double hitsPerBar (const Bounced& b, int drum)
{
    return drum < 0 ? 0.0 : b.drums[(size_t) drum].size() * 4.0 / juce::jmax (1.0, b.drumBeats[(size_t) drum]);
}

class LibrarySound : public ::testing::Test
{
protected:
    /** Loads every preset into one processor and bounces its playlist and its bass
        patterns, as a user's export buttons do. */
    static void SetUpTestSuite()
    {
        copy = std::make_unique<LibraryCopy>();
        bounced = std::make_unique<std::vector<Bounced>>();

        if (! copy->ok)
            return;

        auto p = corvane::test::makeProcessor (copy->maker.folder);
        p->prepareToPlay (exportRate, 512);
        Finished finished;
        p->exportDestination = copy->maker.folder.getChildFile ("Exports");
        p->setPlaylistExportListener (&finished);
        p->setBassExportListener (&finished);

        for (const auto& file : filesUnder (copy->maker.content().getChildFile ("Preset Banks"), "*.quarn"))
        {
            if (file.getFileNameWithoutExtension() == "Init")
                continue;

            p->setIsPlaying (false);
            p->forceStopAllPatterns (true);

            if (! p->state.loadPresetInternal (file, true) || ! settle (*p))
                continue;

            Bounced b;
            b.name = p->state.presetName;
            b.bpm = p->appBpm.load();
            b.bassNotes = p->bassPatterns[0].makeCopyOfNoteArray();
            b.bassSample = p->getBassSample().fileName;
            b.bassRoot = 24 + p->noteNames.indexOf (b.bassSample.fromLastOccurrenceOf (" ", false, false));
            b.song = p->playlist.makeCopyOfNoteArray();

            for (auto& pattern : p->bassPatterns)
                if (pattern.getNumNotes() > 0)
                    b.bassLines.push_back (pattern.makeCopyOfNoteArray());

            for (auto& pattern : p->drumPatterns)
            {
                b.drums.push_back (pattern.makeCopyOfNoteArray());
                b.drumBeats.push_back (pattern.lengthInBeats.load());
            }

            // Row r of the drum grid plays lane 9 − r.
            for (int row = 0; row < Processor::numDrumLanes; ++row)
                b.kickRows.push_back (p->getDrumSample (Processor::numDrumLanes - 1 - row).fileName.startsWith ("Kick"));

            double rate = 0.0;

            if (const auto sample = decode (copy->maker.content().getChildFile ("Samples/Factory/Bass/" + b.bassSample + ".wav"), rate))
                b.bassSampleSeconds = sample->getNumSamples() / rate;

            // A note above the root row reads the sample faster, one below slower.
            for (auto& pattern : p->bassPatterns)
                for (const auto& n : pattern.makeCopyOfNoteArray())
                    b.longestBassRead = juce::jmax (b.longestBassRead, n.length * 60.0 / b.bpm * std::pow (2.0, (n.note - 60) / 12.0));

            const int before = finished.count;
            p->bouncePlaylist();
            p->bounceBassSequencer();

            if (! p->waitForExports (120000) || ! pumpUntil ([&] { return finished.count >= before + 2; }, 20000) || finished.failed)
                continue;

            const auto playlist = p->exportDestination.getChildFile ("Corvane Quarn Playlist Export").getChildFile (b.name);
            const auto bass = p->exportDestination.getChildFile ("Corvane Quarn Bass Export").getChildFile (b.name);
            b.mix = decode (playlist.getChildFile (b.name + ".wav"), rate);
            b.loopStem = decode (playlist.getChildFile (b.name + " Loop Stem.wav"), rate);
            b.drumStem = decode (playlist.getChildFile (b.name + " Drums Stem.wav"), rate);
            b.bassStem = decode (playlist.getChildFile (b.name + " Bass Stem.wav"), rate);
            b.bassPattern = decode (bass.getChildFile (b.name + " Bass Pattern 1.wav"), rate);
            bounced->push_back (std::move (b));
        }

        p->releaseResources();
    }

    static void TearDownTestSuite()
    {
        bounced.reset();
        copy.reset();
    }

    static bool settle (Processor& p)
    {
        const auto loaded = pumpUntil ([&] { return ! p.isSuspended() && ! p.getLoop().isLoading() && ! p.getBassSample().isLoading(); }, 30000);
        pumpMessages (30);
        return loaded;
    }

    void SetUp() override
    {
        ASSERT_TRUE (copy->ok) << "build the target corvane_content first: " << builtLibrary().getFullPathName();
        ASSERT_EQ (bounced->size(), (size_t) 9) << "every preset loads and bounces";

        for (const auto& b : *bounced)
            ASSERT_TRUE (b.mix != nullptr && b.bassPattern != nullptr && b.loopStem != nullptr && b.drumStem != nullptr
                         && b.bassStem != nullptr) << b.name;
    }

    static std::unique_ptr<LibraryCopy> copy;
    static std::unique_ptr<std::vector<Bounced>> bounced;
};

std::unique_ptr<LibraryCopy> LibrarySound::copy;
std::unique_ptr<std::vector<Bounced>> LibrarySound::bounced;
}

//==============================================================================
// The sampler plays every sample against a root of 60: a note sounds at note − 60 + the
// sample's root. Each bass pattern's notes must land where a bass is heard and played.
TEST_F (LibrarySound, EachPresetsBassSoundsAtTheNoteItsPatternMeansAndWithinHearing)
{
    for (const auto& b : *bounced)
    {
        SCOPED_TRACE (b.name.toStdString());
        ASSERT_FALSE (b.bassNotes.isEmpty());
        ASSERT_GT (b.bassRoot, 24) << b.bassSample;

        // The longest note of pattern 1 (the first of equal ones), measured over its first
        // fifth of a second.
        auto longest = b.bassNotes.getFirst();

        for (const auto& n : b.bassNotes)
            if (n.length > longest.length)
                longest = n;

        const auto start = (int) std::lround ((longest.start * 60.0 / b.bpm + 0.01) * exportRate);
        const auto measured = fundamentalHz (monoOf (*b.bassPattern, start, (int) (0.21 * exportRate)), exportRate);
        const auto meant = midiToHz (longest.note - 60 + b.bassRoot);
        std::cout << "[ figures ] " << b.name << ": bass " << b.bassSample << " note " << longest.note
                  << " meant " << meant << " Hz, sounds at " << measured << " Hz; sample "
                  << b.bassSampleSeconds << " s, longest stretch read " << b.longestBassRead << " s" << std::endl;

        EXPECT_NEAR (12.0 * std::log2 (juce::jmax (1.0, measured) / meant), 0.0, 1.0) << measured << " Hz";
        EXPECT_GT (measured, 30.0) << "below what a listener hears as a pitch";
        EXPECT_LT (measured, 200.0) << "no longer a bass";

        // A held note holds: the sampler stops at the sample's end.
        EXPECT_GE (b.bassSampleSeconds, b.longestBassRead) << b.bassSample;
    }
}

// A bass roll's row names a note (row 60 "C5"), and the sampler plays the sample at its
// own pitch on that row: the note heard on any row has the pitch class the row names
// only when the sample's root is a C. Every note of pattern 1 long enough to track.
TEST_F (LibrarySound, EachBassRowSoundsThePitchClassItNames)
{
    for (const auto& b : *bounced)
    {
        SCOPED_TRACE (b.name.toStdString());
        int tracked = 0;

        for (const auto& n : b.bassNotes)
        {
            // Notes long enough to track, and heard whole before the bounce ends.
            const auto seconds = juce::jmin (0.21, n.length * 60.0 / b.bpm);
            const auto start = (int) std::lround ((n.start * 60.0 / b.bpm + 0.01) * exportRate);

            if (seconds < 0.1 || start + (int) (seconds * exportRate) > b.bassPattern->getNumSamples())
                continue;

            const auto heard = fundamentalHz (monoOf (*b.bassPattern, start, (int) (seconds * exportRate)), exportRate, 25.0);
            std::cout << "[ figures ] " << b.name << ": row " << n.note << " at beat " << n.start << " sounds at " << heard
                      << " Hz, pitch class " << pitchClassOf (heard) << " against " << n.note % 12 << std::endl;
            EXPECT_EQ (pitchClassOf (heard), n.note % 12) << "row " << n.note << " at beat " << n.start << ": " << heard << " Hz";
            ++tracked;
        }

        EXPECT_GE (tracked, 2);
    }
}

// Clicking from one preset to the next never jumps in level: every song, as the playlist
// export bounces it, plays at a streaming loudness with headroom for a lossy encoder.
TEST_F (LibrarySound, EveryPresetsSongPlaysAtOneLoudnessWithHeadroom)
{
    double quietest = 0.0, loudest = -200.0;

    for (const auto& b : *bounced)
    {
        SCOPED_TRACE (b.name.toStdString());
        const auto lufs = integratedLoudness (*b.mix, exportRate);
        const auto peak = truePeakDb (*b.mix);
        const auto clipped = clippedSamples (*b.mix);
        std::cout << "[ figures ] " << b.name << ": " << lufs << " LUFS integrated, true peak " << peak << " dBTP, "
                  << clipped << " clipped samples; stems: loop " << integratedLoudness (*b.loopStem, exportRate)
                  << ", drums " << integratedLoudness (*b.drumStem, exportRate) << ", bass "
                  << integratedLoudness (*b.bassStem, exportRate) << " LUFS" << std::endl;

        EXPECT_GE (lufs, -17.0);
        EXPECT_LE (lufs, -12.0);
        EXPECT_LE (peak, -1.0);
        EXPECT_EQ (clipped, 0);
        quietest = juce::jmin (quietest, lufs);
        loudest = juce::jmax (loudest, lufs);
    }

    EXPECT_LE (loudest - quietest, 1.0) << "from " << quietest << " to " << loudest << " LUFS";
}

// Every preset has the air a beat needs (hats, shakers, the sheen of its lead) against
// its low end; the two melodic presets, whose loops carry no drums, most of all. Their
// lead, the loop they are built on, is no quieter than their drums or their bass.
TEST_F (LibrarySound, EachPresetsTopEndAndLeadSitWithTheOthers)
{
    for (const auto& b : *bounced)
    {
        SCOPED_TRACE (b.name.toStdString());
        const auto spectrum = powerSpectrum (monoOf (*b.mix));
        const auto air = bandShare (spectrum, exportRate, 5000.0, exportRate);
        const auto top = octaveDb (spectrum, exportRate, 8000.0) - octaveDb (spectrum, exportRate, 63.0);
        const auto lead = integratedLoudness (*b.loopStem, exportRate);
        const auto drums = integratedLoudness (*b.drumStem, exportRate);
        const auto bass = integratedLoudness (*b.bassStem, exportRate);
        std::cout << "[ figures ] " << b.name << ": " << 100.0 * air << " % above 5 kHz, 8 kHz octave " << top
                  << " dB against 63 Hz; lead " << lead << ", drums " << drums << ", bass " << bass << " LUFS" << std::endl;

        EXPECT_GE (air, 0.04) << "a dull song";
        EXPECT_LE (air, 0.12) << "a harsh song";
        EXPECT_GT (top, -11.0);

        if (b.name == "Lofi Keys" || b.name == "Midnight Arp")
        {
            EXPECT_GE (air, 0.036);
            EXPECT_GE (top, -10.1);
            EXPECT_GE (lead, juce::jmin (drums, bass)) << "the lead is the quietest part";
        }
    }
}

// Octave bands of the whole bounced song: the low end must not bury the mids that laptops
// and phones play, and the mix has width.
TEST_F (LibrarySound, EachPresetsMixHasMidsNearItsLowEndAndStereoWidth)
{
    for (const auto& b : *bounced)
    {
        SCOPED_TRACE (b.name.toStdString());
        const auto spectrum = powerSpectrum (monoOf (*b.mix));
        const auto low = octaveDb (spectrum, exportRate, 63.0);
        const auto mid500 = octaveDb (spectrum, exportRate, 500.0) - low;
        const auto mid1k = octaveDb (spectrum, exportRate, 1000.0) - low;
        const auto width = sideUnderMidDb (*b.mix);
        const auto sub = bandShare (spectrum, exportRate, 0.0, 20.0);
        std::cout << "[ figures ] " << b.name << ": 500 Hz " << mid500 << " dB, 1 kHz " << mid1k
                  << " dB against 63 Hz; side " << width << " dB under mid; " << 100.0 * sub << " % under 20 Hz" << std::endl;

        EXPECT_GT (mid500, -15.0);
        EXPECT_GT (mid1k, -15.0);
        EXPECT_LT (mid500, 6.0) << "a low end that still carries the beat";
        EXPECT_LT (width, 30.0) << "a mix that is all but mono";
        EXPECT_GT (width, 3.0) << "a mix whose sides outweigh its centre";
        EXPECT_LT (sub, 0.05) << "energy spent where nobody hears it";
    }
}

// Where a song's drum block ends, the hits still sounding ring out: a sample that falls
// from an audible level to nothing at once is a click, and a hole in the groove.
TEST_F (LibrarySound, NoDrumHitStopsDeadInAnySongsDrumStem)
{
    // The stem is read back from integer samples, so a quiet wave may touch zero as it
    // crosses: a stop is a fall to zero that stays there.
    const auto audible = juce::Decibels::decibelsToGain (-50.0f);
    constexpr int silentAfter = 32;

    for (const auto& b : *bounced)
    {
        SCOPED_TRACE (b.name.toStdString());
        const auto length = b.drumStem->getNumSamples();
        int cuts = 0;

        for (int ch = 0; ch < b.drumStem->getNumChannels(); ++ch)
        {
            const auto* x = b.drumStem->getReadPointer (ch);

            for (int i = 1; i < length; ++i)
            {
                if (std::abs (x[i - 1]) <= audible)
                    continue;

                const auto end = juce::jmin (length, i + silentAfter);

                if (std::all_of (x + i, x + end, [] (float v) { return v == 0.0f; }) && cuts++ < 3)
                    ADD_FAILURE() << "channel " << ch << " falls from " << juce::Decibels::gainToDecibels (std::abs (x[i - 1]))
                                  << " dBFS to nothing at " << i / exportRate << " s";
            }
        }

        EXPECT_EQ (cuts, 0);
    }
}

// The drums drive each beat: a producer fading the stems up hears the drum stem within
// 6 LU of the loop's (or over it) and no stem more than 6 LU over the drums, and the
// kick's beater still clicks through the whole mix: over the first 15 ms of every kick
// the song plays on an eighth note (where no swing moves it), at least 5 % of the
// mix's energy lies above 1 kHz.
TEST_F (LibrarySound, EachSongsDrumsDriveItsBeatAndItsKickClicksThroughTheMix)
{
    for (const auto& b : *bounced)
    {
        SCOPED_TRACE (b.name.toStdString());
        const auto loop = integratedLoudness (*b.loopStem, exportRate);
        const auto drums = integratedLoudness (*b.drumStem, exportRate);
        const auto bass = integratedLoudness (*b.bassStem, exportRate);

        std::vector<double> clicks;
        int kicks = 0;
        const auto window = (int) std::lround (0.015 * exportRate);

        for (const auto& s : sectionsOf (b.song))
        {
            if (s.drum < 0)
                continue;

            const auto length = b.drumBeats[(size_t) s.drum];

            for (double from = s.start; from < s.end - 1.0e-6; from += length)
                for (const auto& n : b.drums[(size_t) s.drum])
                {
                    const auto beat = from + n.start;
                    const auto eighths = n.start * 2.0;

                    if (! juce::isPositiveAndBelow (n.note, (int) b.kickRows.size()) || ! b.kickRows[(size_t) n.note]
                        || std::abs (eighths - std::round (eighths)) > 1.0e-4 || beat >= s.end - 1.0e-6)
                        continue;

                    const auto spectrum = powerSpectrum (monoOf (*b.mix, (int) std::lround (beat * 60.0 / b.bpm * exportRate), window), 10);
                    clicks.resize (spectrum.size(), 0.0);

                    for (size_t k = 0; k < spectrum.size(); ++k)
                        clicks[k] += spectrum[k];

                    ++kicks;
                }
        }

        const auto click = clicks.empty() ? 0.0 : bandShare (clicks, exportRate, 1000.0, exportRate);
        std::cout << "[ figures ] " << b.name << ": drums " << drums - loop << " LU against the loop, loop " << loop - drums
                  << " and bass " << bass - drums << " LU over the drums; " << 100.0 * click << " % of " << kicks
                  << " kicks' first 15 ms in the mix above 1 kHz" << std::endl;

        EXPECT_GE (drums, loop - 6.0) << "drums buried under the loop";
        EXPECT_LE (loop, drums + 6.0);
        EXPECT_LE (bass, drums + 6.0) << "a bass that buries the beat";
        EXPECT_GE (kicks, 8);
        EXPECT_GE (click, 0.05) << "a kick with no click left in the mix";
    }
}

// A break breaks: somewhere between two sections of its main beat (the drum pattern it
// plays longest), every song has a section at least 3 LU louder or quieter in the mix, or
// with a drum pattern of half the hits or fewer, or twice as many. And the songs are not
// all cut from one form: at least three depart from intro, beat, break, beat, outro.
TEST_F (LibrarySound, EachSongBreaksFromItsMainBeatAndTheSongsVaryInForm)
{
    int departures = 0;

    for (const auto& b : *bounced)
    {
        SCOPED_TRACE (b.name.toStdString());
        const auto sections = sectionsOf (b.song);
        const auto main = mainBeatOf (sections);
        ASSERT_GE (main, 0) << "a song without drums";

        // The main beat's loudness: its longest section.
        const Section* beat = nullptr;

        for (const auto& s : sections)
            if (s.drum == main && (beat == nullptr || s.end - s.start > beat->end - beat->start))
                beat = &s;

        const auto beatLufs = integratedLoudness (mixBetween (b, beat->start, beat->end), exportRate);
        double strongest = 0.0;
        juce::String form;
        bool contrast = false;

        for (size_t k = 0; k < sections.size(); ++k)
        {
            const auto& s = sections[k];
            const auto isBeat = s.drum == main;

            if (! form.endsWithChar (isBeat ? 'B' : 'x'))
                form << (isBeat ? 'B' : 'x');

            const auto after = std::any_of (sections.begin(), sections.begin() + (long) k, [&] (const Section& o) { return o.drum == main; });
            const auto before = std::any_of (sections.begin() + (long) k + 1, sections.end(), [&] (const Section& o) { return o.drum == main; });

            if (isBeat || ! after || ! before)
                continue;

            const auto louder = integratedLoudness (mixBetween (b, s.start, s.end), exportRate) - beatLufs;
            const auto hits = hitsPerBar (b, s.drum) / hitsPerBar (b, main);
            std::cout << "[ figures ] " << b.name << ": section at beat " << s.start << " (drums " << s.drum + 1 << ") "
                      << louder << " LU against the beat, " << hits << " times its hits" << std::endl;
            strongest = juce::jmax (strongest, std::abs (louder));
            contrast = contrast || std::abs (louder) >= 3.0 || hits <= 0.5 || hits >= 2.0;
        }

        const auto standard = form == "xBxBx" || form == "xBxB";
        departures += standard ? 0 : 1;
        std::cout << "[ figures ] " << b.name << ": form " << form << ", the strongest contrast " << strongest << " LU" << std::endl;
        EXPECT_TRUE (contrast) << "no section between its beats breaks from them";
    }

    EXPECT_GE (departures, 3) << "the songs share one form";
}

// Clicking through the presets never meets the same bass line twice (the notes' onsets and
// the pitches they sound at, whatever their lengths), nor two mixes whose octave bands
// (63 Hz to 16 kHz, each against the song's whole power there) lie within 2 dB RMS.
TEST_F (LibrarySound, NoTwoPresetsShareABassLineOrAnOctaveBandProfile)
{
    struct Heard { juce::String name; juce::StringArray bassLines; std::vector<double> bands; };
    std::vector<Heard> heard;
    const double centres[] = { 63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0 };

    for (const auto& b : *bounced)
    {
        Heard h { b.name, {}, {} };

        for (const auto& line : b.bassLines)
        {
            juce::StringArray notes;

            for (const auto& n : line)
                notes.add (juce::String (n.start, 3) + "@" + juce::String (n.note - 60 + b.bassRoot));

            notes.sort (false);
            h.bassLines.add (notes.joinIntoString (" "));
        }

        const auto spectrum = powerSpectrum (monoOf (*b.mix));
        const auto total = bandPower (spectrum, exportRate, centres[0] / std::sqrt (2.0), centres[8] * std::sqrt (2.0));

        std::cout << "[ figures ] " << b.name << ": octave bands from 63 Hz up, dB of the whole";

        for (const auto centre : centres)
        {
            h.bands.push_back (octaveDb (spectrum, exportRate, centre) - 10.0 * std::log10 (total));
            std::cout << " " << juce::String (h.bands.back(), 1);
        }

        std::cout << std::endl;

        for (const auto& other : heard)
        {
            for (const auto& line : h.bassLines)
                EXPECT_FALSE (other.bassLines.contains (line)) << b.name << " plays a bass line of " << other.name << ": " << line;

            double squares = 0.0;

            for (size_t k = 0; k < h.bands.size(); ++k)
                squares += juce::square (h.bands[k] - other.bands[k]);

            const auto distance = std::sqrt (squares / (double) h.bands.size());
            std::cout << "[ figures ] " << b.name << " against " << other.name << ": octave bands " << distance << " dB RMS apart" << std::endl;
            EXPECT_GT (distance, 2.0) << b.name << " sounds like " << other.name;
        }

        EXPECT_GE (h.bassLines.size(), 2) << b.name;
        heard.push_back (std::move (h));
    }
}

TEST_F (LibrarySound, DrumLoopsAreStereo)
{
    int drumLoops = 0;

    for (const auto& file : filesUnder (copy->maker.content().getChildFile ("Samples/Factory/Loops"), "*.wav"))
    {
        double rate = 0.0;
        const auto audio = decode (file, rate);
        ASSERT_NE (audio, nullptr) << file.getFileName();
        const auto width = sideUnderMidDb (*audio);
        std::cout << "[ figures ] " << file.getFileNameWithoutExtension() << ": side " << width << " dB under mid" << std::endl;
        EXPECT_LT (width, 25.0) << file.getFileName();
        EXPECT_GT (width, 3.0) << file.getFileName();
        drumLoops += file.getFileName().containsIgnoreCase ("Keys") || file.getFileName().containsIgnoreCase ("Pluck") ? 0 : 1;
    }

    EXPECT_GE (drumLoops, 9);
}

// A kick (a kit's second, soft, low or short kick too) needs a beater's click that a small
// speaker plays, a snare the body of its shell, hats a sheen a small speaker reproduces;
// each measured on the kit's own files.
TEST_F (LibrarySound, EachKitsKickClicksItsSnareHasABodyAndItsHatsSitWhereTheyAreHeard)
{
    struct Measure { const char* prefix; const char* what; double lo, hi; };
    const Measure measures[] = {
        { "Kick",       "share above 1 kHz in the first 15 ms",    0.03, 0.6 },
        { "Snare",      "share between 60 and 250 Hz",             0.15, 0.7 },
        { "Hat Closed", "centroid in Hz",                          6500.0, 11500.0 },
        { "Hat Open",   "centroid in Hz",                          6500.0, 11500.0 },
    };

    const auto kits = copy->maker.content().getChildFile ("Samples/Factory/Drums");
    int measured = 0;

    for (const auto& kit : { "Dusty", "Punch", "808" })
    {
        for (const auto& m : measures)
        {
            for (const auto& file : filesUnder (kits.getChildFile (kit), juce::String (m.prefix) + " *.wav"))
            {
                double rate = 0.0;
                const auto audio = decode (file, rate);
                ASSERT_NE (audio, nullptr) << file.getFileName();
                const juce::String prefix (m.prefix);
                double value = 0.0;

                if (prefix == "Kick")
                    value = bandShare (powerSpectrum (monoOf (*audio, 0, (int) (0.015 * rate)), 10), rate, 1000.0, rate);
                else if (prefix == "Snare")
                    value = bandShare (powerSpectrum (monoOf (*audio), 12), rate, 60.0, 250.0);
                else
                    value = centroid (powerSpectrum (monoOf (*audio), 10), rate);

                std::cout << "[ figures ] " << file.getFileNameWithoutExtension() << ": " << m.what << " " << value << std::endl;
                EXPECT_GE (value, m.lo) << file.getFileName() << ": " << m.what;
                EXPECT_LE (value, m.hi) << file.getFileName() << ": " << m.what;
                ++measured;
            }
        }
    }

    EXPECT_EQ (measured, 15) << "each kit's two kicks, snare and hats";
}

TEST_F (LibrarySound, NoTwoShippedSoundsAreTheSameFile)
{
    std::vector<std::pair<juce::File, juce::MemoryBlock>> seen;
    const auto library = copy->maker.content();

    for (const auto& folder : { library.getChildFile ("Samples"), library.getChildFile ("Noise Samples") })
    {
        for (const auto& file : filesUnder (folder, "*.wav"))
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFileName();

            for (const auto& [other, otherBytes] : seen)
                EXPECT_FALSE (bytes == otherBytes) << file.getFileName() << " is byte for byte " << other.getFileName();

            seen.emplace_back (file, std::move (bytes));
        }
    }

    EXPECT_GE (seen.size(), (size_t) 40);
}
