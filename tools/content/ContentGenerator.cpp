// Writes the starter content library: settings, the sample bank "Factory" (drum kits,
// bass notes, loops), the tape effect's noises and the preset banks with "Init".
//
// The one-shots, noises and melodic loops are synthesised here; the drum loops are played
// by the instrument's own drum sequencer from the library's kits and bounced by its drum
// export; every preset is built in a real processor and saved through its state, so the
// files are exactly what the instrument itself writes and reads.
//
// Usage: corvane_content_generator OUTPUT_FOLDER
// The library is written as OUTPUT_FOLDER/Quarn, replacing one written before.

#include "Loudness.h"
#include "Synthesis.h"
#include "engine/PluginProcessor.h"
#include "corvane_lib/Identifiers.h"
#include "effects/RackParameterTable.h"
#include "sample/SampleLoadJob.h"

#include <cmath>
#include <iostream>
#include <map>

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using content::Lane;

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "content generator: " << message << std::endl;
    std::exit (1);
}

/** Runs the message loop until the condition holds; fails the run after `seconds`. */
void pumpUntil (const std::function<bool()>& condition, const juce::String& what, double seconds = 60.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            fail ("timed out waiting for " + what);

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, int bits)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    // No metadata: nothing that changes from one run to the next goes into the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                          content::sampleRate, (unsigned int) audio.getNumChannels(),
                                                                          bits, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        fail ("cannot write " + file.getFullPathName());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

    if (reader == nullptr)
        fail ("cannot read " + file.getFullPathName());

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

void writeXml (const juce::XmlElement& xml, const juce::File& file)
{
    if (! xml.writeTo (file))   // the instrument's own form: default header, wrapped at 60, "\r\n"
        fail ("cannot write " + file.getFullPathName());
}

//==============================================================================
// Drum patterns as step rows: 'X' accent, 'x' normal, 'o' soft, '.' rest, '|' ignored.
struct Row
{
    Lane lane;
    const char* steps;
    int stepsPerBeat = 4;
};

struct Groove
{
    int beats = 8;
    double swing = 0.0;         // the drum sequencer's swing, 0..1
    std::vector<Row> rows;
};

float velocityFor (char c)
{
    switch (c)
    {
        case 'X': return 1.0f;
        case 'x': return 0.78f;
        case 'o': return 0.5f;
        default:  return 0.0f;
    }
}

/** Adds the groove's hits to a drum pattern, starting `offsetBeats` in. Row r of the
    grid plays lane 9 − r. */
void addGroove (DrumSequencePlayer& pattern, const Groove& groove, double offsetBeats)
{
    for (const auto& row : groove.rows)
    {
        int step = 0;

        for (const char* c = row.steps; *c != 0; ++c)
        {
            if (*c == '|')
                continue;

            if (const auto v = velocityFor (*c); v > 0.0f)
                pattern.addNote (9 - (int) row.lane, (float) (offsetBeats + (double) step / row.stepsPerBeat),
                                 1.0f / (float) row.stepsPerBeat, v);
            ++step;
        }

        if (step != groove.beats * row.stepsPerBeat)
            fail ("a groove row has " + juce::String (step) + " steps instead of " + juce::String (groove.beats * row.stepsPerBeat));
    }
}

struct DrumLoop
{
    juce::String name;          // without the tempo
    double bpm;
    int kit;
    Groove groove;
    float crestDb = 9.0f;       // how far its peaks may stand over its body (see limitPeaks)
    juce::String fileName() const   { return name + " " + juce::String ((int) bpm) + "BPM"; }
};

std::vector<DrumLoop> drumLoops()
{
    using L = Lane;
    return {
        { "Boom Bap Dusty", 90, 0, { 8, 0.3, {
            { L::kick,      "X.....x...X.....|X.....x.x.....o." },
            { L::snare,     "....X.......X...|....X.......X..o" },
            { L::closedHat, "x.x.x.x.x.x.x.x.|x.x.x.x.x.x.x.xo" },
            { L::openHat,   "................|..............x." },
            { L::shaker,    ".o.o.o.o.o.o.o.o|.o.o.o.o.o.o.o.o" } } } },
        { "Lazy Swing", 72, 0, { 8, 0.6, {
            { L::kick,      "X......x..X.....|X.........X..x.." },
            { L::rim,       "....X.......X...|....X.......X.o." },
            { L::closedHat, "x.xox.xox.xox.xo|x.xox.xox.xox.xo" },
            { L::tom,       "................|.............o.o" } } }, 6.0f },
        { "Half Time Trap", 140, 2, { 8, 0.0, {
            { L::kick,      "X.......x.....x.|X.x.......X....." },
            { L::clap,      "........X.......|........X......." },
            { L::snare,     "........o.......|........o......." },
            { L::closedHat, "x.x.x.x.x.x.x.x.x.x.x.x.xxxxxxxx|x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.", 8 },
            { L::openHat,   "................|......x........." } } } },
        { "House Straight", 124, 1, { 8, 0.0, {
            { L::kick,      "X...X...X...X...|X...X...X...X..." },
            { L::clap,      "....X.......X...|....X.......X..." },
            { L::openHat,   "..x...x...x...x.|..x...x...x...x." },
            { L::shaker,    "oxoxoxoxoxoxoxox|oxoxoxoxoxoxoxox" },
            { L::cowbell,   "................|...........o..o." } } } },
        { "Breakbeat Funk", 110, 1, { 8, 0.1, {
            { L::kick,      "X.........X.....|X.x.......x..x.." },
            { L::snare,     "....X..o.o..X..o|....X..o....X..." },
            { L::closedHat, "x.x.x.x.x.x.x.x.|x.x.x.x.x.x.x.x." },
            { L::openHat,   "..............x.|......x........." },
            { L::rim,       "................|.............o.o" } } } },
        { "Jungle Roller", 174, 1, { 8, 0.0, {
            { L::kick,      "X.........X.....|X.........x....." },
            { L::snare,     "....X..o.o..X...|....X..o.o..X..x" },
            { L::closedHat, "x.o.x.o.x.o.x.o.|x.o.x.o.x.o.x.o." },
            { L::shaker,    "oooooooooooooooo|oooooooooooooooo" },
            { L::subKick,   "X...............|X..............." } } } },
        { "Lofi Halftime", 78, 0, { 8, 0.45, {
            { L::kick,      "X......x..x.....|X.....x......x.." },
            { L::snare,     "........X.......|........X......." },
            { L::closedHat, "x.xox.xox.xox.xo|x.xox.xox.xox.xo" },
            { L::rim,       "................|...o............" },
            { L::shaker,    "..o...o...o...o.|..o...o...o...o." } } }, 6.0f },
        { "Electro Bounce", 128, 2, { 8, 0.0, {
            { L::kick,      "X.....X...X.....|X.....X...X..X.." },
            { L::clap,      "....X.......X...|....X.......X..." },
            { L::closedHat, "xxoxxxoxxxoxxxox|xxoxxxoxxxoxxxox" },
            { L::cowbell,   "..o.....o.......|..o.....o...o..." },
            { L::tom,       "................|..........o.o.o." } } } },
        { "Shuffle Groove", 100, 0, { 8, 0.5, {
            { L::kick,      "X.....x.X.......|X.....x...x....." },
            { L::snare,     "....X.......X...|....X.......X..." },
            { L::closedHat, "x.xxx.xxx.xxx.xx|x.xxx.xxx.xxx.xx" },
            { L::openHat,   "......x.........|......x......x.." },
            { L::cowbell,   "................|..............o." } } } },
    };
}

//==============================================================================
struct Reports  : public BounceListenerDrums, public BounceListener
{
    void bounceFinishedDrums (bool ok, juce::File file) override    { finished = true; succeeded = ok; result = file; }
    void bounceFinished (bool ok, juce::File file) override         { finished = true; succeeded = ok; result = file; }
    void bounceNotRun (juce::String) override                       { finished = true; succeeded = false; }

    bool finished = false, succeeded = false;
    juce::File result;
};

class Generator
{
public:
    explicit Generator (const juce::File& workFolder)
        : work (workFolder),
          maker (work.getChildFile ("maker")),
          library (maker.getChildFile ("Quarn")),
          factory (library.getChildFile ("Samples").getChildFile ("Factory"))
    {
    }

    void run()
    {
        writeSettings();
        writeSounds();

        processor = std::make_unique<Processor> (Processor::Deliverable::application, maker);

        if (processor->isContentMissing())
            fail ("the processor did not find the library being written");

        processor->prepareToPlay (content::sampleRate, 512);
        processor->exportDestination = work.getChildFile ("exports");
        processor->setDrumExportListener (&reports);
        processor->setPlaylistExportListener (&reports);

        // The settings file as the instrument writes it.
        if (auto settings = processor->state.loadSettingsFile())
            processor->state.saveSettingsFile (settings.get());

        renderDrumLoops();
        writePresets();

        processor->stopExports();
        processor->releaseResources();
        processor.reset();
        work.getChildFile ("exports").deleteRecursively();
    }

    juce::File getLibrary() const   { return library; }

private:
    //==============================================================================
    void writeSettings()
    {
        library.createDirectory();
        juce::XmlElement settings ("Settings");
        settings.setAttribute ("Author", "");
        settings.setAttribute ("Quality", "Good");
        settings.setAttribute ("BeatStarter", false);
        settings.setAttribute ("AppendName", false);
        settings.setAttribute ("LinkPitch", true);
        settings.setAttribute ("LinkSeqSliceStartNote", false);
        settings.setAttribute ("ExportDrumStems", false);
        settings.setAttribute ("EnableGUIRenderer", false);
        settings.setAttribute ("StartNote", "C2");
        writeXml (settings, library.getChildFile ("Settings.txt"));

        // No "GUISize.txt": the editor keeps its size in the maker folder, beside the
        // library, and opens at half size without one.

        library.getChildFile ("Preset Banks").createDirectory();
        library.getChildFile ("Expansions").createDirectory();

        if (! library.getChildFile ("License.txt").replaceWithText (
                "Corvane Quarn starter library\n"
                "\n"
                "Every sound, loop and preset in this library is made by the Corvane Quarn project:\n"
                "synthesised, played and arranged by its own code, with no recordings of anyone else's.\n"
                "\n"
                "You are free to use them in any music you make, commercial or not, without asking\n"
                "and without credit. The music you make with them is yours.\n"))
            fail ("cannot write the library's licence");
    }

    void writeSounds()
    {
        for (auto& kit : content::makeKits())
        {
            std::vector<juce::File> files;

            for (auto& s : kit.lanes)
            {
                files.push_back (factory.getChildFile ("Drums").getChildFile (kit.name).getChildFile (s.name + ".wav"));
                writeWav (files.back(), s.audio, 24);
            }

            kits.push_back (files);
        }

        // Each bass note lasts as long as the longest stretch of it a preset's note reads:
        // a note above the sample's root reads it faster, one below slower.
        const auto presets = presetTable();
        const auto longestRead = [&] (size_t bass, int root)
        {
            double seconds = 0.0;

            for (const auto& preset : presets)
                if ((size_t) preset.bass == bass)
                    for (const auto& pattern : preset.basses)
                        for (const auto& h : pattern)
                            seconds = juce::jmax (seconds, h.length * 60.0 / bpmOf (preset.loop) * std::pow (2.0, (h.note - root) / 12.0));

            return seconds;
        };

        for (auto& b : content::makeBassNotes (longestRead))
        {
            bassNotes.push_back (factory.getChildFile ("Bass").getChildFile (b.sound.name + ".wav"));
            bassRoots.push_back (b.root);
            writeWav (bassNotes.back(), b.sound.audio, 24);
        }

        for (auto& n : content::makeNoises())
            writeWav (library.getChildFile ("Noise Samples").getChildFile (n.name + ".wav"), n.audio, 16);

        for (auto& m : content::makeMelodicLoops())
        {
            const auto file = factory.getChildFile ("Loops").getChildFile (m.sound.name + ".wav");
            writeWav (file, m.sound.audio, 16);
            loops[m.sound.name] = file;
        }
    }

    //==============================================================================
    // Loading into the processor, waiting as a user's view would for each load to land.
    void settle (const juce::String& what)
    {
        auto& p = *processor;
        pumpUntil ([&]
        {
            if (p.isSuspended() || p.getLoop().isLoading() || p.getBassSample().isLoading())
                return false;

            for (int k = 0; k < Processor::numDrumLanes; ++k)
                if (p.getDrumSample (k).isLoading())
                    return false;

            return true;
        }, what);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    void loadKit (int kit)
    {
        for (int k = 0; k < Processor::numDrumLanes; ++k)
            processor->getDrumSample (k).loadSound (kits[(size_t) kit][(size_t) k], false, false);

        settle ("the drum kit");

        for (int k = 0; k < Processor::numDrumLanes; ++k)
            if (! processor->getDrumSample (k).hasAudio())
                fail ("drum lane " + juce::String (k) + " did not load");
    }

    void setParameter (const juce::String& id, float rangedValue)
    {
        auto* parameter = processor->state.findParameter (id);

        if (parameter == nullptr)
            fail ("no parameter " + id);

        parameter->setRangedValue (rangedValue, false);
    }

    /** A lane's level in a preset, where it differs from the kit's balance. */
    struct LaneLevel { Lane lane; float db; };

    /** A kit's lanes balanced for a mix: kicks and snares up front, metal and shakers below;
        a preset may set some lanes apart. */
    void balanceLanes (const std::vector<LaneLevel>& levelsApart = {})
    {
        // Kicks and the sub in the centre; the metal, the shaker and the percussion spread
        // across the stereo field as a drummer's kit sits.
        const float levels[content::numLanes] = { -7.0f, -4.0f, -4.0f, -10.0f, -12.0f, -7.0f, -7.0f, -13.0f, -12.0f, -12.0f };
        const float pans[content::numLanes] = { 0.5f, 0.5f, 0.45f, 0.68f, 0.32f, 0.36f, 0.3f, 0.75f, 0.62f, 0.5f };
        const juce::String levelIds[] = { DRUM1LEVEL, DRUM2LEVEL, DRUM3LEVEL, DRUM4LEVEL, DRUM5LEVEL,
                                          DRUM6LEVEL, DRUM7LEVEL, DRUM8LEVEL, DRUM9LEVEL, DRUM10LEVEL };
        const juce::String panIds[] = { DRUM1PANVAL, DRUM2PANVAL, DRUM3PANVAL, DRUM4PANVAL, DRUM5PANVAL,
                                        DRUM6PANVAL, DRUM7PANVAL, DRUM8PANVAL, DRUM9PANVAL, DRUM10PANVAL };

        for (int k = 0; k < content::numLanes; ++k)
        {
            setParameter (levelIds[k], levels[k]);
            setParameter (panIds[k], pans[k]);
        }

        for (const auto& l : levelsApart)
            setParameter (levelIds[l.lane], l.db);
    }

    //==============================================================================
    /** Each drum loop: the groove twice in a pattern of twice its length, bounced by the
        drum export; the second half is the loop, with the first half's ringing already in
        its start, so it joins its own end without a seam. */
    void renderDrumLoops()
    {
        auto& p = *processor;

        for (const auto& loop : drumLoops())
        {
            p.initEverything();
            settle ("a reset");
            loadKit (loop.kit);
            balanceLanes();
            setParameter (DRUMGAIN, -3.0f);
            setParameter (DRUMSWING, (float) loop.groove.swing);
            // A small stereo room around the kit, on the drums' rack.
            applyEffects ({ { "FX2", 0, "Reverb", { { REVERB_MIX, 0.18f }, { REVERB_SIZE, 0.3f }, { REVERB_WIDTH, 1.0f },
                                                    { REVERB_PRE_DELAY, 8.0f } } } });
            setParameter (DRUMSEQNUMBEROFBEATS, (float) (2 * loop.groove.beats));
            p.state.setStringParameter ("AppBPM", juce::String ((int) loop.bpm));

            auto& pattern = p.drumPatterns[0];
            addGroove (pattern, loop.groove, 0.0);
            addGroove (pattern, loop.groove, loop.groove.beats);

            p.state.presetName = loop.fileName();
            reports = {};
            p.bounceDrumSequencer();
            pumpUntil ([&] { return reports.finished; }, "the bounce of " + loop.fileName());

            if (! reports.succeeded)
                fail ("the bounce of " + loop.fileName() + " failed");

            // The export rounds the pattern's length to whole frames: the loop is its second
            // half, within a frame of the exact length.
            const auto twice = readWav (reports.result);
            const auto exact = loop.groove.beats * 60.0 / loop.bpm * content::sampleRate;
            const int cycle = (int) std::lround (exact);

            if (std::abs (twice.getNumSamples() - 2.0 * exact) > 1.0)
                fail ("the bounce of " + loop.fileName() + " has " + juce::String (twice.getNumSamples())
                      + " frames, not " + juce::String (2.0 * exact));

            juce::AudioBuffer<float> audio (2, cycle);

            for (int ch = 0; ch < 2; ++ch)
                audio.copyFrom (ch, 0, twice, ch % twice.getNumChannels(), twice.getNumSamples() - cycle, cycle);

            // The printed loop's transients held under the body of the groove, as a
            // producer's drum bus does, so that a song built on it can be loud without its
            // peaks reaching the ceiling first. The presets thin the loops under 110 Hz
            // (their kicks and basses carry the sub), so the limiter hears the loop so.
            content::limitPeaks (audio, loop.crestDb, 110.0);
            content::normalise (audio, -1.0f);
            const auto file = factory.getChildFile ("Loops").getChildFile (loop.fileName() + ".wav");
            writeWav (file, audio, 16);
            loops[loop.fileName()] = file;
        }
    }

    //==============================================================================
    struct Hit { double beat, length; int note; float velocity = 0.85f; };

    struct Effect { const char* rack; int slot; const char* effect; std::vector<std::pair<juce::String, float>> settings; };

    /** A part of a song: its length in bars and the slice, drum and bass pattern (0-3) it
        plays, or -1 where that instrument rests. */
    struct Section { int bars, slice, drum, bass; };

    struct Preset
    {
        juce::String bank, name, loop;
        int sliceMode;                  // the slicer's mode index: 4 "1 Beat", 5 "Half Beat", 8 "Auto: Drums"
        int kit, bass;
        std::vector<Groove> drums;      // drum patterns 1, 2, ...
        std::vector<std::vector<Hit>> slices;     // slice patterns: note = slice index
        std::vector<std::vector<Hit>> basses;     // bass patterns: note = the MIDI pitch it sounds at
        int patternBeats;
        std::vector<Section> song;
        std::vector<Effect> effects;
        juce::String noise;             // the loop rack's (FX1) tape noise, or empty
        float loopGain = -4.0f, drumGain = -5.0f, bassGain = -14.0f;
        std::vector<LaneLevel> lanes;   // drum lanes set apart from the kit's balance
    };

    void applyEffects (const std::vector<Effect>& effects)
    {
        const auto effectNames = RackParameterTable::createEffectList();
        const juce::String slotIds[] = { SLOT1EFFECTSELECT, SLOT2EFFECTSELECT, SLOT3EFFECTSELECT, SLOT4EFFECTSELECT, SLOT5EFFECTSELECT };
        const juce::String onIds[] = { SLOT1ONOFF, SLOT2ONOFF, SLOT3ONOFF, SLOT4ONOFF, SLOT5ONOFF };

        for (const auto& e : effects)
        {
            const auto index = effectNames.indexOf (e.effect);

            if (index < 0)
                fail (juce::String ("no effect ") + e.effect);

            const juce::String prefix (e.rack);
            setParameter (prefix + slotIds[e.slot], (float) (index + 1));
            setParameter (prefix + onIds[e.slot], 1.0f);

            for (const auto& [id, value] : e.settings)
                setParameter (prefix + id, value);
        }
    }

    void build (const Preset& preset)
    {
        auto& p = *processor;
        p.initEverything();
        settle ("a reset");

        p.state.setStringParameter ("Author", "Corvane Audio");
        p.state.setStringParameter ("AppBPM", juce::String ((int) juce::roundToInt (bpmOf (preset.loop))));

        // The slicer's mode first: the loop is sliced by it as it loads.
        setParameter (SLICEMODE, (float) (preset.sliceMode + 1));
        const auto loopFile = loops.find (preset.loop);

        if (loopFile == loops.end())
            fail ("no loop " + preset.loop);

        p.getLoop().loadSound (loopFile->second, false, false);
        p.getBassSample().loadSound (bassNotes[(size_t) preset.bass], false, false);
        loadKit (preset.kit);
        settle ("the loop of " + preset.name);

        if (! p.getLoop().hasAudio() || ! p.getBassSample().hasAudio())
            fail ("the samples of " + preset.name + " did not load");

        // The grid adds its step up, so a loop whose length a double cannot hold exactly
        // can end in a sliver of a slice a few samples long: no musician wants that key.
        auto& loop = p.getLoop();
        const auto n = loop.getNumSlicePoints();

        if (n > 2 && loop.getSlicePoint (n - 1) - loop.getSlicePoint (n - 2) < 0.001)
            loop.removeSlicePoint (n - 2);

        const int slices = loop.getNumSlicePoints() - 1;
        const int startNote = p.getLoop().startNote;

        if (slices < 4)
            fail (preset.name + ": its loop has only " + juce::String (slices) + " slices");

        balanceLanes (preset.lanes);
        setParameter (DRUMSEQNUMBEROFBEATS, (float) juce::jmin (16, preset.patternBeats));
        setParameter (SLICESEQNUMBEROFBEATS, (float) preset.patternBeats);
        setParameter (SAMPLERSEQNUMBEROFBEATS, (float) preset.patternBeats);
        const auto song = arrange (preset.song, preset.patternBeats);
        setParameter (PLAYLISTNUMBEROFBEATS, (float) juce::jmax (16, song.second));
        setParameter (OUTPUTGAIN, preset.loopGain);
        setParameter (DRUMGAIN, preset.drumGain);
        setParameter (SAMPLERLEVEL, preset.bassGain);
        setParameter (MASTERGAIN, -3.0f);    // headroom under the output clipper

        // One swing for all four drum patterns: the first pattern's.
        if (! preset.drums.empty())
            setParameter (DRUMSWING, (float) preset.drums[0].swing);

        for (size_t k = 0; k < preset.drums.size(); ++k)
            addGroove (p.drumPatterns[k], preset.drums[k], 0.0);

        for (size_t k = 0; k < preset.slices.size(); ++k)
            for (const auto& h : preset.slices[k])
                p.slicePatterns[k].addNote (startNote + (h.note % slices), (float) h.beat, (float) h.length, h.velocity);

        for (size_t k = 0; k < preset.basses.size(); ++k)
            for (const auto& h : preset.basses[k])
                p.bassPatterns[k].addNote (h.note - bassRoots[(size_t) preset.bass] + 60, (float) h.beat, (float) h.length, h.velocity);

        for (const auto& h : song.first)
            p.playlist.addNote (h.note, (float) h.beat, (float) h.length, 1.0f);

        applyEffects (preset.effects);

        if (preset.noise.isNotEmpty())
        {
            p.loadNoiseSample (1, preset.noise, true);
            settle ("the noise of " + preset.name);
        }
    }

    //==============================================================================
    // Every preset's song plays at one loudness, so that clicking from one preset to the
    // next never jumps in level, with its true peak under the ceiling a lossy encoder
    // needs. The mixes leave that headroom themselves (no clipper holds them down): the
    // level is set by the master gain, and the output's soft clip stays gentle on peaks
    // that never pass −1.4 dBTP.
    static constexpr double songLufs = -15.7, songCeilingDb = -1.4;

    juce::AudioBuffer<float> bounceSong (const juce::String& name)
    {
        auto& p = *processor;
        const auto folder = p.exportDestination.getChildFile ("Corvane Quarn Playlist Export").getChildFile (name);
        folder.deleteRecursively();
        reports = {};
        p.bouncePlaylist();
        pumpUntil ([&] { return reports.finished; }, "the bounce of " + name, 600.0);

        if (! reports.succeeded)
            fail ("the bounce of " + name + "'s song failed");

        return readWav (folder.getChildFile (name + ".wav"));
    }

    void levelSong (const Preset& preset)
    {
        processor->state.presetName = preset.name;
        float gainDb = -3.0f;
        double lufs = 0.0, peakDb = 0.0;

        for (int pass = 0; pass < 6; ++pass)
        {
            setParameter (MASTERGAIN, gainDb);
            const auto song = bounceSong (preset.name);
            lufs = content::loudness::integrated (song, content::sampleRate);
            peakDb = content::loudness::truePeakDb (song);
            const auto step = (float) juce::jmin (songLufs - lufs, songCeilingDb - peakDb);
            // Whole tenths of a decibel, so that every run writes the same preset.
            const auto next = juce::jlimit (-24.0f, 3.0f, std::round ((gainDb + step) * 10.0f) / 10.0f);

            if (std::abs (next - gainDb) < 0.05f)
                break;

            gainDb = next;
        }

        setParameter (MASTERGAIN, gainDb);
        std::cout << preset.name << ": " << juce::String (lufs, 2) << " LUFS, true peak " << juce::String (peakDb, 2)
                  << " dBTP at a master gain of " << juce::String (gainDb, 1) << " dB; stems (before the master)";

        // The stems a producer balances: the racks' outputs, before the master gain.
        const auto folder = processor->exportDestination.getChildFile ("Corvane Quarn Playlist Export").getChildFile (preset.name);

        for (const auto* stem : { "Loop", "Drums", "Bass" })
            if (const auto file = folder.getChildFile (preset.name + " " + stem + " Stem.wav"); file.existsAsFile())
                std::cout << " " << stem << " " << juce::String (content::loudness::integrated (readWav (file), content::sampleRate), 1);

        std::cout << " LUFS" << std::endl;

        // Within 1 LU of one another, the songs whose peaks hold them under the target too.
        if (lufs < songLufs - 1.0 || lufs > songLufs + 0.5 || peakDb > songCeilingDb + 0.1)
            fail (preset.name + "'s song cannot be levelled: " + juce::String (lufs, 2) + " LUFS with its true peak at "
                  + juce::String (peakDb, 2) + " dBTP");
    }

    double bpmOf (const juce::String& loopName) const
    {
        const auto bpm = corvane::findBPMinFileName (juce::File ("/" + loopName + ".wav"));

        if (bpm <= 0.0)
            fail ("no tempo in " + loopName);

        return bpm;
    }

    void save (const juce::File& presetFolder)
    {
        if (! processor->state.savePreset (presetFolder))
            fail ("cannot save " + presetFolder.getFullPathName());
    }

    //==============================================================================
    static std::vector<Hit> inOrder (int count, double step, int first = 0)
    {
        std::vector<Hit> hits;

        for (int k = 0; k < count; ++k)
            hits.push_back ({ k * step, step, first + k, k % 4 == 0 ? 0.88f : 0.8f });

        return hits;
    }

    /** The loop's slices in order with a chop: some slices repeated, a stutter into the
        next bar. */
    static std::vector<Hit> chopped (int count, double step, const std::vector<std::pair<int, int>>& swaps)
    {
        auto hits = inOrder (count, step);

        for (const auto& [position, slice] : swaps)
            if (position < (int) hits.size())
                hits[(size_t) position].note = slice;

        return hits;
    }

    static std::vector<Hit> stutter (std::vector<Hit> hits, double startBeat, double step, int slice, int count)
    {
        hits.erase (std::remove_if (hits.begin(), hits.end(), [&] (const Hit& h)
                                    { return h.beat >= startBeat && h.beat < startBeat + step * count; }),
                    hits.end());

        for (int k = 0; k < count; ++k)
            hits.push_back ({ startBeat + k * step, step, slice, 0.6f + 0.4f * (float) k / (float) count });

        std::sort (hits.begin(), hits.end(), [] (const Hit& a, const Hit& b) { return a.beat < b.beat; });
        return hits;
    }

    /** The playlist of a song: a block for each pattern a section plays, which loops it
        for the section's length. Returns the playlist's rows (note 0-3 slice, 4-7 drum,
        8-11 bass) and its bars. */
    static std::pair<std::vector<Hit>, int> arrange (const std::vector<Section>& sections, int patternBeats)
    {
        std::vector<Hit> hits;
        double at = 0.0;

        for (const auto& s : sections)
        {
            if ((s.bars * 4) % patternBeats != 0)
                fail ("a section of " + juce::String (s.bars) + " bars holds no whole number of patterns");

            for (const auto& [pattern, firstRow] : { std::pair<int, int> { s.slice, 0 }, { s.drum, 4 }, { s.bass, 8 } })
                if (pattern >= 0)
                    hits.push_back ({ at, s.bars * 4.0, firstRow + pattern });

            at += s.bars * 4.0;
        }

        return { hits, (int) (at / 4.0) };
    }

    // The slicer's modes the presets use.
    static constexpr int oneBeat = 4, half = 5;

    static Groove groove (int beats, double swing, std::vector<Row> rows)    { return { beats, swing, std::move (rows) }; }

    /** The presets, in the order they are written. Bass lines are written in the pitches
        they sound at (MIDI notes, A1 = 33 = 55 Hz); `build` moves them onto the sampler's
        rows, where row 60 plays the sample at its own pitch. */
    std::vector<Preset> presetTable() const
    {
        using L = Lane;
        // The tape sits on the loop's rack (FX1), so that the plug-in, whose outputs are the
        // three FX racks, plays it too; the master rack glues the standalone's mix.
        const auto tape = [] (float noiseDb, float wow) {
            return Effect { "FX1", 0, "Lo-Fi", { { ANALOGNOISEGAIN, noiseDb }, { WOW_DEPTH, wow }, { WOW_RATE, 0.8f },
                                               { FLUTTER_DEPTH, wow * 0.5f }, { FLUTTER_RATE, 5.0f } } };
        };
        const auto glue = [] (const char* rack, float threshold) {
            return Effect { rack, 0, "QX-LA1", { { COMPTHRESHOLD, threshold }, { COMPRATIO, 1.0f }, { COMPMAKEUP, 2.0f } } };
        };
        const auto verb = [] (const char* rack, int slot, float mix) {
            return Effect { rack, slot, "Reverb", { { REVERB_MIX, mix }, { REVERB_SIZE, 0.45f }, { REVERB_PRE_DELAY, 20.0f } } };
        };
        const auto warm = [] (const char* rack, int slot) {
            return Effect { rack, slot, "Saturate", { { INFLATEPOSITIVE, 0.8f }, { INFLATENEGATIVE, 0.8f } } };
        };
        const auto dark = [] (const char* rack, int slot, float hz) {
            return Effect { rack, slot, "Highcut", { { LOWPASSCUTOFF, hz }, { LOWPASSRES, 0.1f } } };
        };
        // The sampled drum loops give their sub to the kick and bass patterns; a resonance
        // lifts the loop's body just over the cut.
        const auto thinLoop = [] (int slot, float hz = 110.0f, float resonance = 0.1f) {
            return Effect { "FX1", slot, "Lowcut", { { HIGHPASSCUTOFF, hz }, { HIGHPASSRES, resonance } } };
        };
        const auto echo = [] (const char* rack, int slot, float mixDb) {
            return Effect { rack, slot, "Delay", { { DELAY_MIX, mixDb }, { DELAY_FEED, 0.35f } } };
        };

        // Bass lines in the pitches they sound at. No note reads past the end of the bass
        // sample under it (the samples are made as long as the longest stretch read).
        const std::vector<Hit> bassAm = { { 0, 1.5, 33 }, { 1.5, 0.5, 33, 0.6f }, { 2.5, 1.0, 36 }, { 4, 1.5, 29 },
                                          { 6, 1.0, 31 }, { 7, 0.5, 28, 0.7f } };
        const std::vector<Hit> bassC = { { 0, 0.75, 36 }, { 1.5, 0.5, 36, 0.7f }, { 2.5, 0.5, 39 }, { 3, 0.75, 41 },
                                         { 4, 0.75, 36 }, { 5.5, 0.5, 34 }, { 6.5, 1.0, 31 } };
        const std::vector<Hit> bassHouse = { { 0.5, 0.25, 36 }, { 1.5, 0.25, 36 }, { 2.5, 0.25, 48, 0.7f }, { 3.5, 0.25, 36 },
                                             { 4.5, 0.25, 39 }, { 5.5, 0.25, 39 }, { 6.5, 0.25, 41, 0.7f }, { 7.5, 0.25, 43 } };
        const std::vector<Hit> bass808 = { { 0, 1.75, 36 }, { 2.0, 0.5, 36, 0.7f }, { 3.0, 1.0, 34 }, { 4, 2.5, 31 },
                                           { 6.75, 0.75, 34, 0.7f } };
        const std::vector<Hit> bassRoll = { { 0, 2.5, 33 }, { 3, 0.5, 36 }, { 4, 2.5, 29 }, { 7, 0.5, 31 } };
        const std::vector<Hit> bassHaze = { { 0, 1.5, 33 }, { 1.75, 0.5, 33, 0.6f }, { 3, 0.75, 36 }, { 4, 1.5, 29 },
                                            { 6, 0.75, 31 }, { 7, 0.5, 28, 0.7f } };
        const std::vector<Hit> bassKeys = { { 0, 2.5, 33 }, { 2.5, 1.0, 33, 0.6f }, { 4, 2.5, 29 }, { 8, 2.0, 36 }, { 10, 1.5, 40, 0.6f },
                                           { 12, 2.5, 31 }, { 14.5, 1.0, 31, 0.7f } };
        const std::vector<Hit> bassArp = { { 0, 0.5, 36 }, { 0.75, 0.25, 36, 0.6f }, { 1.5, 0.5, 36 }, { 3, 0.5, 43, 0.7f },
                                           { 4, 0.5, 32 }, { 5.5, 0.5, 32 }, { 6.5, 0.5, 39 }, { 7.5, 0.5, 34 } };
        const std::vector<Hit> bassSunday = { { 0, 1.0, 43 }, { 1.5, 0.5, 46 }, { 2.5, 1.0, 48 }, { 4, 1.5, 41 }, { 6, 1.0, 38 } };
        // Lines of their own for three breaks: funk's octave climb, jungle's falling roots
        // and the haze's low answer.
        const std::vector<Hit> bassFunkBreak = { { 0, 0.5, 36 }, { 0.75, 0.25, 36, 0.6f }, { 1.5, 0.5, 43 }, { 2.5, 0.5, 46 },
                                                 { 3.5, 0.5, 48, 0.7f }, { 4, 0.75, 41 }, { 5.5, 0.5, 39 }, { 6.5, 0.75, 38 } };
        const std::vector<Hit> bassJungleBreak = { { 0, 3.0, 33 }, { 4, 1.5, 31 }, { 6, 1.5, 29 } };
        const std::vector<Hit> bassHazeBreak = { { 0, 1.5, 29 }, { 2, 1.0, 33, 0.7f }, { 4, 1.5, 28 }, { 6, 1.0, 31, 0.7f } };
        // The other breaks: the roots, struck once a bar.
        const auto roots = [] (std::vector<int> notes, double every, double length) {
            std::vector<Hit> hits;

            for (size_t k = 0; k < notes.size(); ++k)
                hits.push_back ({ (double) k * every, length, notes[k] });

            return hits;
        };

        // Each preset's own drum patterns, on top of its sliced loop: the loop carries the
        // groove, these add weight and air in the style the preset is named for; the
        // melodic presets' patterns are the whole kit. Pattern 2 is the break, pattern 3
        // (where there is one) an intro or a turnaround.
        const std::vector<Groove> dustyDrums = {
            groove (8, 0.3, {
                { L::subKick,   "X.....X...X.....|X.....X..X...x.." },
                { L::clap,      "....o.......o...|....o.......o..o" },
                { L::closedHat, "..o...o...o...o.|..o...o...o...o." },
                { L::shaker,    ".o.o.o.o.o.o.o.o|.o.o.o.o.o.o.oo." } }),
            groove (8, 0.3, {
                { L::rim,       "........x.......|........x...x..." },
                { L::openHat,   "..............o.|..............o." },
                { L::shaker,    "o.o.o.o.o.o.o.o.|o.o.o.o.o.o.o.o." } }),
            groove (8, 0.3, {
                { L::subKick,   "X.....X...X.....|X.....X........." },
                { L::clap,      "....o.......o...|....o..........." },
                { L::snare,     "................|............oxox" },
                { L::openHat,   "..............o.|................" } }) };
        const std::vector<Groove> trapDrums = {
            groove (8, 0.0, {
                { L::subKick,   "X.......X.....X.|..X.......X..X.." },
                { L::clap,      "........X.......|........X......." },
                { L::closedHat, "x.x.x.x.x.x.x.x.x.x.x.x.xxxxxxxx|x.x.x.x.x.x.xxx.x.x.x.x.x.x.xxxx", 8 },
                { L::openHat,   "..............x.|................" } }),
            groove (8, 0.0, {
                { L::closedHat, "x...x...x...x...x...x...x...x...|x...x...x...x...x...x...x.x.x.xx", 8 },
                { L::openHat,   "......x.........|......x......x.." } }),
            groove (8, 0.0, {
                { L::subKick,   "X.......X..X..X.|X.x.......X....." },
                { L::clap,      "........X.......|........X.....X." },
                { L::snare,     "........o.......|........o......o" },
                { L::closedHat, "x..x..x..x..x..x..xxxxxx|x..x..x..x..x..x..x..xxx", 6 } }) };
        const std::vector<Groove> houseDrums = {
            groove (8, 0.0, {
                { L::kick,      "X...X...X...X...|X...X...X...X..." },
                { L::clap,      "....o.......o...|....o.......o..." },
                { L::openHat,   "..x...x...x...x.|..x...x...x...x." },
                { L::cowbell,   "...o.....o......|...o.....o..o..." } }),
            groove (8, 0.0, {
                { L::clap,      "....o.......o...|....o...o.o.oooo" },
                { L::shaker,    "oooooooooooooooo|oooooooooooooooo" } }),
            groove (8, 0.0, {
                { L::kick,      "X...X...X...X...|X...X...X...X..." },
                { L::closedHat, "..x...x...x...x.|..x...x...x.x.x." } }) };
        const std::vector<Groove> funkDrums = {
            groove (8, 0.1, {
                { L::subKick,   "X.x.......X..x..|X.........X.x..." },
                { L::snare,     ".......o.o.....o|.o.....o.......o" },
                { L::closedHat, "x.X.x.X.x.X.x.X.|x.X.x.X.x.X.x.X." },
                { L::cowbell,   "................|..o.....o......." } }),
            groove (8, 0.1, {
                { L::closedHat, "x...x...x...x...|x...x..........." },
                { L::tom,       "................|........o.o.x.x." } }) };
        const std::vector<Groove> jungleDrums = {
            groove (8, 0.0, {
                { L::subKick,   "X.........X.....|X.......X.X....." },
                { L::rim,       "..o....o..o....o|..o....o.o.o...o" },
                { L::shaker,    "oooooooooooooooo|oooooooooooooooo" } }),
            groove (8, 0.0, {
                { L::shaker,    "o...o...o...o...|o...o...o.o.oooo" },
                { L::tom,       "................|..........o..o.o" } }),
            groove (8, 0.0, {
                { L::snare,     "o...o...o...o...|o.o.o.o.oooooooo" },
                { L::shaker,    "oooooooooooooooo|oooooooooooooooo" } }) };
        const std::vector<Groove> keysDrums = {
            groove (16, 0.35, {
                { L::kick,      "X.....x...X.....|X.....x.x.......|X.....x...X.....|X.....x.x.....o." },
                { L::snare,     "....X.......X...|....X.......X...|....X.......X...|....X.......X..o" },
                { L::closedHat, "XxxoXxxoXxxoXxxo|XxxoXxxoXxxoXxxo|XxxoXxxoXxxoXxxo|XxxoXxxoXxxoXXX." },
                { L::openHat,   "......x.......x.|......x.......x.|......x.......x.|......x.......X." },
                { L::shaker,    ".x.x.x.x.x.x.x.x|.x.x.x.x.x.x.x.x|.x.x.x.x.x.x.x.x|.x.x.x.x.x.x.x.x" } }),
            groove (16, 0.35, {
                { L::subKick,   "X...............|X...............|X...............|X.........x....." },
                { L::rim,       "....x.......x...|....x.......x...|....x.......x...|....x.......x.xx" },
                { L::closedHat, "X...X...X...X...|X...X...X...X...|X...X...X...X...|X...X...X...X..." },
                { L::shaker,    "...x...x...x...x|...x...x...x...x|...x...x...x...x|...x...x...x...x" } }) };
        const std::vector<Groove> arpDrums = {
            groove (8, 0.0, {
                { L::kick,      "X...X...X...X...|X...X...X...X..." },
                { L::clap,      "....X.......X...|....X.......X..." },
                { L::closedHat, "XxxxXxxxXxxxXxxx|XxxxXxxxXxxxXxxx" },
                { L::openHat,   "..X...X...X...X.|..X...X...X...X." },
                { L::shaker,    "xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx" } }),
            groove (8, 0.0, {
                { L::clap,      "....X.......X...|....X...X.X.XXXX" },
                { L::closedHat, "x...x...x...x...|x...x...x...x..." },
                { L::shaker,    "o.x.o.x.o.x.o.x.|o.x.o.x.o.x.o.x." } }),
            groove (8, 0.0, {
                { L::kick,      "X...X...X...X...|X...X...X...X..." },
                { L::closedHat, "xxoxxxoxxxoxxxox|xxoxxxoxxxoxxxox" },
                { L::snare,     "................|o.o.o.o.x.x.xxxx" } }) };
        const std::vector<Groove> sundayDrums = {
            groove (8, 0.6, {
                { L::kick,      "X......x..X.....|X.........X....." },
                { L::rim,       "....x.......x...|....x.......x.o." },
                { L::shaker,    "o.oxo.oxo.oxo.ox|o.oxo.oxo.oxo.ox" } }),
            groove (8, 0.6, {
                { L::shaker,    "o.o.o.o.o.o.o.o.|o.o.o.o.o.o.o.o." },
                { L::openHat,   "................|..............o." } }) };
        const std::vector<Groove> hazeDrums = {
            groove (8, 0.45, {
                { L::kick,      "X.........x.....|X......x..x....." },
                { L::rim,       "...o.....o......|...o......o..o.." },
                { L::clap,      "........o.......|........o......." },
                { L::openHat,   "......x.........|..............x." },
                { L::shaker,    "..o...o...o...o.|..o...o...o..oo." } }),
            groove (8, 0.45, {
                { L::rim,       "........x.......|........x.....x." },
                { L::shaker,    "..o.......o.....|..o.......o....." } }) };

        std::vector<Preset> presets = {
            // Boom bap: the chopped loop alone, a verse, the stutter break, a verse, the drums and bass
            // alone on a turnaround, the last verse.
            { "Starter Beats", "Dusty Chops", "Boom Bap Dusty 90BPM", half, 0, 1, dustyDrums,
              { chopped (16, 0.5, { { 6, 4 }, { 14, 12 }, { 15, 13 } }), stutter (inOrder (16, 0.5), 6.0, 0.25, 12, 8) },
              { bassAm, roots ({ 33, 29 }, 4, 2) }, 8,
              { { 2, 0, -1, -1 }, { 6, 0, 0, 0 }, { 2, 1, 1, 1 }, { 4, 0, 0, 0 }, { 2, -1, 2, 1 }, { 4, 0, 0, 0 } },
              { tape (-32.0f, 0.15f), glue ("M", -8.0f), glue ("FX2", -12.0f), warm ("FX3", 0), thinLoop (1) }, "Vinyl Crackle", -4.0f, -2.0f, -22.0f, { { L::subKick, -16.0f }, { L::clap, -1.0f } } },
            // Trap: hats alone, the drop, a break of hats and the 808's roots without the loop, the
            // drop, the drop with rolls. The loop was played on this kit: its hats and the lanes' hats
            // strike on one grid and add, so the lanes' hats sit far under it and the loop's very top is
            // eased.
            { "Starter Beats", "Trap Halftime", "Half Time Trap 140BPM", half, 2, 0, trapDrums,
              { chopped (16, 0.5, { { 7, 6 }, { 15, 14 } }), stutter (inOrder (16, 0.5), 7.0, 0.125, 8, 8) },
              { bass808, roots ({ 36, 31 }, 4, 2.5) }, 8,
              { { 4, 0, 1, -1 }, { 8, 0, 0, 0 }, { 4, -1, 1, 1 }, { 4, 0, 0, 0 }, { 4, 0, 2, 0 } },
              { glue ("M", -10.0f), echo ("FX1", 0, -14.0f), warm ("FX3", 0), thinLoop (1, 150.0f), dark ("FX1", 2, 12000.0f) }, {}, -5.5f, -1.0f, -19.5f,
              { { L::subKick, -15.0f }, { L::clap, -2.0f }, { L::closedHat, -19.0f }, { L::openHat, -15.0f } } },
            // House: straight into the groove, a breakdown of claps and shaker without the loop, the
            // groove, kick and hats to close. The loop was played on this kit too: its low mids give way
            // to the lanes' kick, with a lift at the cut for the loop's body.
            { "Starter Beats", "House Cuts", "House Straight 124BPM", half, 1, 2, houseDrums,
              { chopped (16, 0.5, { { 3, 1 }, { 11, 9 } }), stutter (inOrder (16, 0.5), 6.0, 0.25, 4, 8) },
              { bassHouse, { { 0.5, 0.25, 36 }, { 2.5, 0.25, 36 }, { 4.5, 0.25, 36 }, { 6.5, 0.25, 36 } } }, 8,
              { { 8, 0, 0, 0 }, { 4, -1, 1, 1 }, { 6, 0, 0, 0 }, { 2, 0, 2, 0 } },
              { glue ("M", -8.0f), verb ("FX1", 0, 0.15f), dark ("FX3", 0, 2500.0f), thinLoop (1, 350.0f, 0.5f), dark ("FX1", 2, 9000.0f) }, {}, -8.0f, -1.0f, -11.0f,
              { { L::clap, -10.0f }, { L::openHat, -14.0f }, { L::shaker, -16.0f } } },
            // Funk: the break alone, the band in, the drummer's tom break over the bass without the
            // loop, the band, a tag.
            { "Starter Beats", "Funk Break", "Breakbeat Funk 110BPM", half, 1, 1, funkDrums,
              { inOrder (16, 0.5), stutter (inOrder (16, 0.5), 4.0, 0.25, 0, 4) },
              { bassC, bassFunkBreak }, 8,
              { { 2, 0, -1, -1 }, { 6, 0, 0, 0 }, { 2, -1, 1, 1 }, { 4, 0, 0, 0 }, { 2, 1, 1, -1 } },
              { tape (-40.0f, 0.05f), glue ("M", -8.0f), glue ("FX2", -14.0f), warm ("FX3", 0), thinLoop (1) }, "Tape Hiss", -4.0f, 1.0f, -22.0f,
              { { L::snare, -2.0f }, { L::closedHat, -4.0f }, { L::openHat, -10.0f } } },
            // Jungle: the break alone, a snare build, the roller, a break of bass and shakers without
            // the loop, the roller.
            { "Starter Beats", "Jungle Pressure", "Jungle Roller 174BPM", half, 1, 0, jungleDrums,
              { chopped (16, 0.5, { { 5, 3 }, { 13, 11 }, { 14, 4 } }), stutter (inOrder (16, 0.5), 6.0, 0.25, 4, 8) },
              { bassRoll, bassJungleBreak }, 8,
              { { 4, 0, -1, -1 }, { 2, 0, 2, -1 }, { 8, 0, 0, 0 }, { 4, -1, 1, 1 }, { 6, 0, 0, 0 } },
              { glue ("M", -10.0f), verb ("FX1", 0, 0.12f), dark ("FX3", 0, 1200.0f), thinLoop (1) }, {}, -6.0f, 1.0f, -14.0f, { { L::rim, -5.0f }, { L::shaker, -10.0f } } },
            // Lo-fi hip hop: the keys alone, the beat, a break on rim and hats, the beat.
            { "Late Night", "Lofi Keys", "Keys Chords Am 90BPM", oneBeat, 0, 1, keysDrums,
              { inOrder (16, 1.0), chopped (16, 1.0, { { 2, 1 }, { 3, 0 }, { 6, 4 }, { 7, 5 }, { 14, 12 }, { 15, 13 } }) },
              { bassKeys, roots ({ 33, 29, 36, 31 }, 4, 2) }, 16,
              { { 4, 0, -1, -1 }, { 8, 0, 0, 0 }, { 4, 1, 1, 1 }, { 4, 0, 0, 0 } },
              { tape (-30.0f, 0.3f), glue ("M", -8.0f), glue ("FX2", -12.0f), warm ("FX3", 0) }, "Cassette Hiss", -3.0f, -1.5f, -18.0f, { { L::closedHat, -9.0f }, { L::shaker, -9.0f } } },
            // Late-night synth: the arpeggio and bass, the beat, a breakdown, a build, the beat, a
            // breath without the bass, the beat.
            { "Late Night", "Midnight Arp", "Pluck Arp Cm 124BPM", half, 1, 2, arpDrums,
              { inOrder (16, 0.5), chopped (16, 0.5, { { 6, 0 }, { 7, 1 }, { 14, 8 }, { 15, 9 } }) },
              { bassArp, roots ({ 36, 32 }, 4, 2) }, 8,
              { { 4, 0, -1, 0 }, { 6, 0, 0, 0 }, { 4, 1, 1, 1 }, { 2, 0, 2, 0 }, { 4, 0, 0, 0 }, { 2, 1, 1, -1 }, { 4, 0, 0, 0 } },
              { glue ("M", -8.0f), echo ("FX1", 0, -16.0f), dark ("FX3", 0, 3000.0f) }, {}, -5.0f, -1.0f, -14.0f, {} },
            // A lazy swing: straight into the groove of brushes, shaker and rim, with two short
            // breaks on the stuttered loop.
            { "Late Night", "Lazy Sunday", "Lazy Swing 72BPM", half, 0, 3, sundayDrums,
              { chopped (16, 0.5, { { 7, 3 }, { 15, 11 } }), stutter (inOrder (16, 0.5), 6.0, 0.5, 12, 4) },
              { bassSunday, roots ({ 43, 41 }, 4, 1.5) }, 8,
              { { 4, 0, 0, 0 }, { 2, 1, 1, 1 }, { 4, 0, 0, 0 }, { 2, 1, 1, 1 }, { 4, 0, 0, 0 } },
              { tape (-28.0f, 0.25f), verb ("FX1", 1, 0.2f), glue ("M", -8.0f), warm ("FX3", 0), thinLoop (2) }, "Vinyl Dust", -4.0f, 0.0f, -13.0f,
              { { L::kick, -9.0f }, { L::rim, -3.0f }, { L::shaker, -10.0f } } },
            // Half-time haze: the loop alone, the slow beat, a short stutter, the beat, fading out.
            { "Late Night", "Halftime Haze", "Lofi Halftime 78BPM", half, 0, 2, hazeDrums,
              { chopped (16, 0.5, { { 6, 2 }, { 14, 10 } }), stutter (inOrder (16, 0.5), 7.0, 0.25, 8, 4) },
              { bassHaze, bassHazeBreak }, 8,
              { { 2, 0, -1, -1 }, { 8, 0, 0, 0 }, { 2, 1, 1, 1 }, { 4, 0, 0, 0 }, { 4, 0, 1, -1 } },
              { tape (-38.0f, 0.35f), dark ("FX1", 1, 7000.0f), glue ("M", -8.0f), glue ("FX2", -12.0f), warm ("FX3", 0), thinLoop (2, 150.0f) }, "Hum 50Hz", -3.0f, 1.0f, -17.0f,
              { { L::kick, -10.0f }, { L::rim, -5.0f } } },
        };

        return presets;
    }

    void writePresets()
    {
        const auto banks = library.getChildFile ("Preset Banks");

        for (const auto& preset : presetTable())
        {
            build (preset);
            levelSong (preset);
            save (banks.getChildFile (preset.bank).getChildFile (preset.name));
        }

        // "Init": a clean start that sounds at once from the keys and the drum page, with
        // no patterns, no song and no effects. It lies directly in "Preset Banks", its loop
        // beside it.
        Preset init { {}, "Init", "Boom Bap Dusty 90BPM", half, 0, 0, {}, {}, {}, 8, {}, {}, {}, -4.0f, -5.0f, -14.0f, {} };
        build (init);
        // Saved in a folder of its own inside "Preset Banks" and moved up beside the banks.
        const auto folder = banks.getChildFile ("Init");
        save (folder);

        for (const auto* extension : { ".quarn", corvane::PluginState::loopFileExtension })
            if (! folder.getChildFile (juce::String ("Init") + extension).moveFileTo (banks.getChildFile (juce::String ("Init") + extension)))
                fail ("cannot move Init into place");

        folder.deleteRecursively();
    }

    //==============================================================================
    const juce::File work, maker, library, factory;
    std::vector<std::vector<juce::File>> kits;
    std::vector<juce::File> bassNotes;
    std::vector<int> bassRoots;
    std::map<juce::String, juce::File> loops;
    std::unique_ptr<Processor> processor;
    Reports reports;
};
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: corvane_content_generator OUTPUT_FOLDER" << std::endl;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto work = output.getChildFile ("Quarn.partial");
    work.deleteRecursively();

    {
        Generator generator (work);
        generator.run();

        // Only a complete library takes the place of the one written before.
        const auto target = output.getChildFile ("Quarn");
        target.deleteRecursively();

        if (! generator.getLibrary().moveFileTo (target))
            fail ("cannot move the library to " + target.getFullPathName());
    }

    work.deleteRecursively();
    std::cout << "content library written to " << output.getChildFile ("Quarn").getFullPathName() << std::endl;
    return 0;
}
