/*
 * Checks that setting a parameter changes the value the engine works with, and that defaults were
 * already applied at construction. makeCases() builds a table of 81 parameters, each with a new
 * value and checks for before and after; one test runs the default checks on a shared processor,
 * then gives each case a processor of its own. Where reading a setting back would not show its
 * effect, helpers render a short block and measure it, as for side-chain ducking and drum gain.
 * Further tests cover values without a meaning, reverb switching, calls from another thread and
 * the stored tempo.
 */
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "../TestHelpers.h"
#include "PlayerTestSupport.h"
#include "corvane_lib/Identifiers.h"

#include <cmath>
#include <thread>

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using Check = std::function<void (Processor&)>;

float gainOf (float decibels)   { return (float) std::pow (10.0, decibels / 20.0); }

/** One callback: what the engine holds after construction (the callback ran once with
    the default), and after the parameter is set to `value`. */
struct CallbackCase
{
    juce::String id;
    Check atDefault;
    float value;
    Check afterChange;
};

void forEachDrumPattern (Processor& p, const std::function<void (DrumSequencePlayer&)>& fn)
{
    for (auto& pattern : p.drumPatterns)
        fn (pattern);
}

void forEachSynth (Processor& p, const std::function<void (SamplerSynth&)>& fn)
{
    for (int i = 0; i < Processor::numSamplerSynths; ++i)
        fn (p.getSamplerSynth (i));
}

// The drum reverb takes new settings at its next block.
DuvoZE1Reverb& drumReverbAfterABlock (Processor& p)
{
    juce::AudioBuffer<float> block (2, 32);
    block.clear();
    p.getDrumReverb().process (block.getWritePointer (0), block.getWritePointer (1), 32);
    return p.getDrumReverb();
}

// The energy of the drum reverb's tail after an impulse: damping in the tank takes the
// highs out on every round and so shortens the tail.
double reverbTailEnergy (Processor& p)
{
    auto& reverb = p.getDrumReverb();
    // Empties what an earlier measurement left in the tank, so two calls can be compared.
    reverb.reset();
    juce::AudioBuffer<float> block (2, 8192);
    block.clear();
    block.setSample (0, 0, 1.0f);
    block.setSample (1, 0, 1.0f);
    reverb.process (block.getWritePointer (0), block.getWritePointer (1), 4096);
    reverb.process (block.getWritePointer (0, 4096), block.getWritePointer (1, 4096), 4096);

    double energy = 0.0;

    // Starts at frame 2048 to leave out the impulse and the early part of the response, where
    // damping has had few rounds to act. The left channel is enough for a comparison.
    for (int i = 2048; i < 8192; ++i)
        energy += (double) block.getSample (0, i) * block.getSample (0, i);

    return energy;
}

// The level of a bass note at the end of a 4096-frame block that starts it, through the
// first bass synthesiser, with the side-chain key at `keyLevel` for the block's first
// `keyFrames` frames and silent after them.
float bassLevelAtBlockEnd (Processor& p, float keyLevel, int keyFrames)
{
    auto& bass = p.getBassSample();

    // The sample is put in once and reused by later calls on the same processor. A constant 0.5
    // over 441000 frames, ten seconds at 44100 Hz, has no waveform of its own, so a change in
    // output level comes from gain alone.
    if (bass.unstretchedAudio.get() == nullptr)
    {
        auto audio = std::make_unique<juce::AudioBuffer<float>> (2, 441000);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (audio->getWritePointer (ch), 0.5f, audio->getNumSamples());

        // Rate and length are set before the audio is handed over, and the length has to be read
        // before the move, which leaves the local pointer null.
        bass.sampleRate = 44100.0;
        bass.lengthInSamples = audio->getNumSamples();
        bass.unstretchedAudio.set (std::move (audio));
    }

    // Without clearing, the key of the previous measurement would remain after the first keyFrames
    // frames.
    p.sideChainBuffer.clear();

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (p.sideChainBuffer.getWritePointer (ch), keyLevel, keyFrames);

    auto& synth = p.getSamplerSynth (0);
    synth.setCurrentPlaybackSampleRate (44100.0);
    // Cuts off the note of the previous call without a tail, which would otherwise be mixed into
    // this one.
    synth.allNotesOff (1, false);

    juce::AudioBuffer<float> out (2, 4096);
    out.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    synth.renderNextBlock (out, midi, 0, 4096);
    return std::abs (out.getSample (0, 4095));
}

// How far that key ducks the bass at the block's end, in dB.
float bassDuckingDb (Processor& p, float keyLevel, int keyFrames)
{
    // The same note without a key serves as reference, so level and pan cancel out and only the
    // ducking remains. A negative result means that the key lowers the bass, 0 that it does
    // nothing.
    const auto unducked = bassLevelAtBlockEnd (p, 0.0f, 0);
    return 20.0f * std::log10 (bassLevelAtBlockEnd (p, keyLevel, keyFrames) / unducked);
}

// The peak of one full-velocity hit of drum lane 1 (an impulse) through drum pattern 1.
float drumHitPeak (Processor& p)
{
    auto& sample = p.getDrumSample (0);

    if (sample.unstretchedAudio.get() == nullptr)
    {
        auto impulse = std::make_unique<juce::AudioBuffer<float>> (2, 64);
        impulse->clear();
        impulse->setSample (0, 0, 1.0f);
        impulse->setSample (1, 0, 1.0f);
        sample.sampleRate = 44100.0;
        sample.unstretchedAudio.set (std::move (impulse));
        // The audio was set by hand rather than loaded, so the lane has to be told directly that
        // its sample has arrived.
        p.drumPatterns[0].getLane (0).sampleFinishedLoading (&sample);
    }

    // A silent stretch first, longer than the gain's ramp.
    juce::AudioBuffer<float> bus (2, 4096);
    juce::MidiBuffer midi;
    auto info = corvane::test::positionAt (120.0);
    bus.clear();
    p.drumPatterns[0].process (midi, bus, 0.5L, 4096, info, true);

    bus.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, p.drumKeyBase.load(), (juce::uint8) 127), 10);
    p.drumPatterns[0].process (midi, bus, 0.5L, 512, info, true);
    return bus.getMagnitude (0, 0, 512);
}

float decibelsBetween (float a, float b)     { return 20.0f * std::log10 (a / b); }

// Builds the table in three parts: 19 single parameters, 50 lane parameters from five loops over
// ten lanes, and 12 more. The total of 81 is repeated in the test, so adding a case means raising
// it there. A case's value should differ from the default, or the check after the change would
// prove nothing.
std::vector<CallbackCase> makeCases()
{
    // Values pass through different conversions on the way to the engine. A pre-delay of 100 ms
    // becomes 4410 samples at 44100 Hz, a fine tuning of 50 becomes 0.5, and stretch item 2
    // becomes mode 202.
    std::vector<CallbackCase> cases =
    {
        { LATCH, [] (Processor& p) { EXPECT_FALSE (p.latchEnabled.load()); }, 1.0f,
                 [] (Processor& p) { EXPECT_FALSE (p.latchEnabled.load()); } },
        { PLAYLISTLOOP, [] (Processor& p) { EXPECT_TRUE (p.playlist.loop.load()); EXPECT_TRUE (p.playlistLoopEnabled.load()); }, 0.0f,
                        [] (Processor& p) { EXPECT_FALSE (p.playlist.loop.load()); EXPECT_FALSE (p.playlistLoopEnabled.load()); } },
        { DRUMSWING, [] (Processor& p) { forEachDrumPattern (p, [] (auto& d) { EXPECT_EQ (d.getSwing(), 0.0); }); }, 0.25f,
                     [] (Processor& p) { forEachDrumPattern (p, [] (auto& d) { EXPECT_DOUBLE_EQ (d.getSwing(), 0.25); }); } },
        { DRUMPLAYBACK, [] (Processor& p) { forEachDrumPattern (p, [] (auto& d) { EXPECT_EQ (d.rate.load(), 1.0); }); }, 1.0f,
                        [] (Processor& p) { forEachDrumPattern (p, [] (auto& d) { EXPECT_EQ (d.rate.load(), 2.0); }); } },
        { DRUMVERBPREDELAY, [] (Processor& p) { EXPECT_NEAR (drumReverbAfterABlock (p).getPlate().getPreDelaySamples(), 441.0, 1.0); }, 100.0f,
                            [] (Processor& p) { EXPECT_NEAR (drumReverbAfterABlock (p).getPlate().getPreDelaySamples(), 4410.0, 1.0); } },
        { DRUMVERBSIZE, [] (Processor& p) { EXPECT_FLOAT_EQ (drumReverbAfterABlock (p).decayTime.target, 0.6f); }, 0.9f,
                        [] (Processor& p) { EXPECT_NEAR (drumReverbAfterABlock (p).decayTime.target, 0.9f, 1.0e-5f); } },
        { DRUMVERBDAMPING, nullptr, 3000.0f, [] (Processor& p)
            {
                // The damping is set in hertz; a lower one leaves a shorter, darker tail.
                EXPECT_NEAR (p.state.getParameter (DRUMVERBDAMPING).getRangedValue(), 3000.0f, 1.0f);
                // Measured first, while the case's own 3000 Hz is still set. The tail must hold
                // less than 80 percent of the energy it has at 11000 Hz, a margin that a setting
                // without effect can't meet.
                const auto damped = reverbTailEnergy (p);
                p.state.getParameter (DRUMVERBDAMPING).setRangedValue (11000.0f, false);
                EXPECT_LT (damped, 0.8 * reverbTailEnergy (p));
            } },
        { DRUMVERBWIDTH, [] (Processor& p) { EXPECT_FLOAT_EQ (drumReverbAfterABlock (p).widthValue, 0.5f); }, 0.8f,
                         [] (Processor& p) { EXPECT_NEAR (drumReverbAfterABlock (p).widthValue, 0.8f, 1.0e-5f); } },
        { PREVIEWLEVEL, [] (Processor& p) { EXPECT_NEAR (p.browserPreviewLevel.load(), gainOf (-6.0f), 1.0e-5f); }, 0.0f,
                        [] (Processor& p) { EXPECT_NEAR (p.browserPreviewLevel.load(), 1.0f, 1.0e-5f); } },
        { OUTPUTGAIN, [] (Processor& p) { EXPECT_NEAR (p.slicePreviewGain.load(), gainOf (-3.0f), 1.0e-5f); }, 6.0f,
                      [] (Processor& p) { EXPECT_NEAR (p.slicePreviewGain.load(), gainOf (6.0f), 1.0e-4f); } },
        { PLAYMODE, [] (Processor& p) { EXPECT_EQ (p.playMode.load(), 0); }, 1.0f,
                    [] (Processor& p) { EXPECT_EQ (p.playMode.load(), 0); } },
        { SAMPLERLEVEL, [] (Processor& p) { forEachSynth (p, [] (auto& s) { EXPECT_NEAR (s.getVoice (0)->gain.target, gainOf (-6.0f), 1.0e-5f); }); }, 0.0f,
                        [] (Processor& p) { forEachSynth (p, [] (auto& s) { EXPECT_NEAR (s.getVoice (0)->gain.current, 1.0f, 1.0e-5f); }); } },
        { SAMPLERPAN, [] (Processor& p) { forEachSynth (p, [] (auto& s) { EXPECT_FLOAT_EQ (s.getVoice (0)->pan.target, 0.5f); }); }, 0.2f,
                      [] (Processor& p) { forEachSynth (p, [] (auto& s) { EXPECT_NEAR (s.getVoice (0)->pan.current, 0.2f, 1.0e-6f); }); } },
        { SAMPLERSEMITONE, [] (Processor& p) { forEachSynth (p, [] (auto& s) { EXPECT_EQ (s.getVoice (0)->semitoneOffset, 0.0f); }); }, -5.0f,
                           [] (Processor& p) { forEachSynth (p, [] (auto& s) { EXPECT_FLOAT_EQ (s.getVoice (0)->semitoneOffset, -5.0f); }); } },
        { SAMPLERFINE, [] (Processor& p) { forEachSynth (p, [] (auto& s) { EXPECT_EQ (s.getVoice (0)->fineOffset, 0.0f); }); }, 50.0f,
                       [] (Processor& p) { forEachSynth (p, [] (auto& s) { EXPECT_FLOAT_EQ (s.getVoice (0)->fineOffset, 0.5f); }); } },
        // A key at full level lies 3 dB above the default threshold of -3 dB.
        { SAMPLERSIDEON, [] (Processor& p) { EXPECT_NEAR (bassDuckingDb (p, 1.0f, 4096), 0.0f, 0.01f); }, 1.0f,
                         [] (Processor& p) { EXPECT_LT (bassDuckingDb (p, 1.0f, 4096), -1.0f); } },
        { SAMPLERSIDETHRESHOLD, nullptr, -12.0f, [] (Processor& p)
            {
                // The side chain is off by default, so the threshold would have nothing to act on.
                // A key of 0.5 lies at about -6 dB, between the two thresholds tried.
                p.state.getParameter (SAMPLERSIDEON).setRangedValue (1.0f, false);
                EXPECT_LT (bassDuckingDb (p, 0.5f, 4096), -1.0f) << "a key at -6 dB is over -12 dB";
                p.state.getParameter (SAMPLERSIDETHRESHOLD).setRangedValue (0.0f, false);
                EXPECT_NEAR (bassDuckingDb (p, 0.5f, 4096), 0.0f, 0.01f) << "and under 0 dB";
            } },
        { SAMPLERSIDERELEASE, nullptr, 200.0f, [] (Processor& p)
            {
                // A short key burst; 93 ms later a 200 ms release still ducks, a 4 ms one
                // has let go.
                p.state.getParameter (SAMPLERSIDEON).setRangedValue (1.0f, false);
                // Lowered so that the burst of 100 frames, about 2.3 ms, is 20 dB over it. From
                // its end to the frame measured are 3995 frames or 90.6 ms, more than 22 times the
                // 4 ms release but under half of the 200 ms one.
                p.state.getParameter (SAMPLERSIDETHRESHOLD).setRangedValue (-20.0f, false);
                EXPECT_LT (bassDuckingDb (p, 1.0f, 100), -1.0f);
                p.state.getParameter (SAMPLERSIDERELEASE).setRangedValue (4.0f, false);
                EXPECT_NEAR (bassDuckingDb (p, 1.0f, 100), 0.0f, 0.01f);
            } },
        { STRETCHALGORITHM, [] (Processor& p) { EXPECT_EQ (p.getOfflineStretch().getStretchMode(), 203); }, 2.0f,
                            [] (Processor& p) { EXPECT_EQ (p.getOfflineStretch().getStretchMode(), 202); } },
    };

    // Position in each list decides the lane: entry k must name the parameter of lane k + 1, as
    // the loops below pass the same k to laneCase.
    const juce::String levels[] = { DRUM1LEVEL, DRUM2LEVEL, DRUM3LEVEL, DRUM4LEVEL, DRUM5LEVEL, DRUM6LEVEL, DRUM7LEVEL, DRUM8LEVEL, DRUM9LEVEL, DRUM10LEVEL };
    const juce::String pans[] = { DRUM1PANVAL, DRUM2PANVAL, DRUM3PANVAL, DRUM4PANVAL, DRUM5PANVAL, DRUM6PANVAL, DRUM7PANVAL, DRUM8PANVAL, DRUM9PANVAL, DRUM10PANVAL };
    const juce::String sends[] = { DRUM1VERBVAL, DRUM2VERBVAL, DRUM3VERBVAL, DRUM4VERBVAL, DRUM5VERBVAL, DRUM6VERBVAL, DRUM7VERBVAL, DRUM8VERBVAL, DRUM9VERBVAL, DRUM10VERBVAL };
    const juce::String pitches[] = { DRUM1PITCH, DRUM2PITCH, DRUM3PITCH, DRUM4PITCH, DRUM5PITCH, DRUM6PITCH, DRUM7PITCH, DRUM8PITCH, DRUM9PITCH, DRUM10PITCH };
    const juce::String sides[] = { D1SIDE, D2SIDE, D3SIDE, D4SIDE, D5SIDE, D6SIDE, D7SIDE, D8SIDE, D9SIDE, D10SIDE };

    // Each lane family: lane k of every drum pattern, and no other lane.
    const auto laneCase = [] (const juce::String& id, int k, float value,
                              std::function<void (SamplePlayer&)> atDefault, std::function<void (SamplePlayer&, bool)> changed)
    {
        // k and the checks are captured by copy because the stored functions run after laneCase
        // has returned; the references inside them are used only during the call.
        return CallbackCase { id,
            [k, atDefault] (Processor& p) { forEachDrumPattern (p, [&] (auto& d) { atDefault (d.getLane (k)); }); },
            value,
            [k, changed] (Processor& p)
            {
                forEachDrumPattern (p, [&] (auto& d)
                {
                    // Goes over all lanes, not just lane k, so a callback that also writes to a
                    // neighbouring lane fails. The second argument tells the check whether it has
                    // the lane that should have changed.
                    for (int lane = 0; lane < Processor::numDrumLanes; ++lane)
                        changed (d.getLane (lane), lane == k);
                });
            } };
    };

    for (int k = 0; k < 10; ++k)
        cases.push_back (laneCase (levels[k], k, 0.0f,
            [] (SamplePlayer& l) { EXPECT_NEAR (l.level.load(), gainOf (-6.0f), 1.0e-5f); },
            [] (SamplePlayer& l, bool mine) { EXPECT_NEAR (l.level.load(), mine ? 1.0f : gainOf (-6.0f), 1.0e-5f); }));

    for (int k = 0; k < 10; ++k)
        cases.push_back (laneCase (pans[k], k, 0.9f,
            [] (SamplePlayer& l) { EXPECT_FLOAT_EQ (l.lanePan.load(), 0.5f); },
            [] (SamplePlayer& l, bool mine) { EXPECT_NEAR (l.lanePan.load(), mine ? 0.9f : 0.5f, 1.0e-6f); }));

    // A send also switches state in the processor, so this family adds checks that the reverb runs
    // and that lane k is marked as sending.
    for (int k = 0; k < 10; ++k)
    {
        auto c = laneCase (sends[k], k, 0.4f,
            [] (SamplePlayer& l) { EXPECT_EQ (l.sendAmount.load(), 0.0f); },
            [] (SamplePlayer& l, bool mine) { EXPECT_NEAR (l.sendAmount.load(), mine ? 0.4f : 0.0f, 1.0e-6f); });
        auto laneCheck = c.afterChange;
        // inner is a copy taken before the assignment replaces c.atDefault, so the new function
        // calls the old check and not itself.
        c.atDefault = [k, inner = c.atDefault] (Processor& p) { inner (p); EXPECT_FALSE (p.drumReverbActive.load()); EXPECT_FALSE (p.laneSendsToReverb[(size_t) k].load()); };
        c.afterChange = [k, laneCheck] (Processor& p) { laneCheck (p); EXPECT_TRUE (p.drumReverbActive.load()); EXPECT_TRUE (p.laneSendsToReverb[(size_t) k].load()); };
        cases.push_back (c);
    }

    // Twelve semitones are one octave, which doubles the reading step of lane k: 2 to the power of
    // 12/12 is 2. The other lanes keep their base step.
    for (int k = 0; k < 10; ++k)
        cases.push_back (laneCase (pitches[k], k, 12.0f,
            [] (SamplePlayer& l) { EXPECT_EQ (l.pitch.load(), 0.0f); EXPECT_DOUBLE_EQ (l.increment.load(), l.baseIncrement.load()); },
            [] (SamplePlayer& l, bool mine)
            {
                EXPECT_EQ (l.pitch.load(), mine ? 12.0f : 0.0f);
                EXPECT_NEAR (l.increment.load(), l.baseIncrement.load() * (mine ? 2.0 : 1.0), 1.0e-9);
            }));

    for (int k = 0; k < 10; ++k)
        cases.push_back (laneCase (sides[k], k, 1.0f,
            [] (SamplePlayer& l) { EXPECT_FALSE (l.sideChainEnabled.load()); },
            [] (SamplePlayer& l, bool mine) { EXPECT_EQ (l.sideChainEnabled.load(), mine); }));

    // Here too the stored number isn't always the one passed: 5 on the playlist length gives 20
    // beats, slice mode 10 gives index 9, and effect rack 1 gives bus 0 while 0 gives -1. The
    // pitch and detune cases expect the change on slice 0 of a new processor.
    const std::vector<CallbackCase> rest =
    {
        { DRUMSEQNUMBEROFBEATS, [] (Processor& p) { forEachDrumPattern (p, [] (auto& d) { EXPECT_EQ (d.lengthInBeats.load(), 8.0); }); }, 12.0f,
                                [] (Processor& p) { forEachDrumPattern (p, [] (auto& d) { EXPECT_EQ (d.lengthInBeats.load(), 12.0); }); } },
        { SLICESEQNUMBEROFBEATS, [] (Processor& p) { for (auto& s : p.slicePatterns) EXPECT_EQ (s.lengthInBeats.load(), 8.0); }, 31.0f,
                                 [] (Processor& p) { for (auto& s : p.slicePatterns) EXPECT_EQ (s.lengthInBeats.load(), 31.0); } },
        { SAMPLERSEQNUMBEROFBEATS, [] (Processor& p) { for (auto& s : p.bassPatterns) EXPECT_EQ (s.lengthInBeats.load(), 8.0); }, 3.0f,
                                   [] (Processor& p) { for (auto& s : p.bassPatterns) EXPECT_EQ (s.lengthInBeats.load(), 3.0); } },
        { PLAYLISTNUMBEROFBEATS, [] (Processor& p) { EXPECT_EQ (p.playlist.lengthInBeats.load(), 64.0); }, 5.0f,
                                 [] (Processor& p) { EXPECT_EQ (p.playlist.lengthInBeats.load(), 20.0); } },
        // The slicer keeps its own threshold until the knob first moves.
        { SLICETHRESHOLD, [] (Processor& p) { EXPECT_NEAR (p.getAutoSlice().getSettings().threshold, 0.06f, 1.0e-6f); EXPECT_EQ (p.getLoop().getNumSlicePoints(), 0); }, 0.5f,
                          [] (Processor& p) { EXPECT_NEAR (p.getAutoSlice().getSettings().threshold, 0.5f, 1.0e-4f); } },
        { SLICEMODE, [] (Processor& p) { EXPECT_EQ (p.getAutoSlice().getModeIndex(), 3); }, 10.0f,
                     [] (Processor& p) { EXPECT_EQ (p.getAutoSlice().getModeIndex(), 9); EXPECT_EQ (p.getAutoSlice().getSettings().method, "complex"); } },
        { SLICEDETUNE, [] (Processor& p) { EXPECT_EQ (p.getLoop().sliceData[0].fine, 0.0); }, 50.0f,
                       [] (Processor& p) { EXPECT_DOUBLE_EQ (p.getLoop().sliceData[0].fine, 0.5); } },
        { SLICEPITCH, [] (Processor& p) { EXPECT_EQ (p.getLoop().sliceData[0].semitones, 0.0); }, -7.0f,
                      [] (Processor& p) { EXPECT_DOUBLE_EQ (p.getLoop().sliceData[0].semitones, -7.0); } },
        { DRUMSEFFECTRACK, [] (Processor& p) { EXPECT_EQ (p.drumBus.load(), 2); }, 1.0f,
                           [] (Processor& p) { EXPECT_EQ (p.drumBus.load(), 0); } },
        { SAMPLEREFFECTRACK, [] (Processor& p) { EXPECT_EQ (p.bassBus.load(), 3); }, 0.0f,
                             [] (Processor& p) { EXPECT_EQ (p.bassBus.load(), -1); } },
        { MASTERGAIN, [] (Processor& p) { EXPECT_NEAR (p.masterGainTarget.load(), gainOf (-0.3f), 1.0e-5f); }, -12.0f,
                      [] (Processor& p) { EXPECT_NEAR (p.masterGainTarget.load(), gainOf (-12.0f), 1.0e-5f); } },
        { DRUMGAIN, nullptr, -6.0f, [] (Processor& p)
            {
                // The two peaks differ by the gain alone, so -24 dB against -6 dB must read as -18
                // dB, whatever the lane's own level contributes.
                const auto atMinus6 = drumHitPeak (p);
                p.state.getParameter (DRUMGAIN).setRangedValue (-24.0f, false);
                EXPECT_NEAR (decibelsBetween (drumHitPeak (p), atMinus6), -18.0f, 0.01f);
            } },
    };

    cases.insert (cases.end(), rest.begin(), rest.end());
    return cases;
}

class ParameterCallbacks : public ::testing::Test
{
protected:
    corvane::test::TemporaryMakerFolder maker;
    std::unique_ptr<Processor> processor = corvane::test::makeProcessor (maker.folder);
};
}

TEST_F (ParameterCallbacks, EachRanAtConstructionAndReachesItsEngineTarget)
{
    const auto cases = makeCases();
    // 19 + 50 + 12 cases. The count fails when one is dropped, and the distinct ids below fail
    // when one is entered twice in place of another.
    ASSERT_EQ (cases.size(), 81u);

    juce::StringArray ids;

    for (const auto& c : cases)
        ids.addIfNotAlreadyThere (c.id);

    EXPECT_EQ (ids.size(), 81);

    // Everything the callbacks wrote at construction, before any value changes.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // A parameter with no function attached could still pass a default check that happens to
        // match the engine's initial value.
        EXPECT_GE (processor->state.getParameter (c.id).getNumFunctions(), 1);

        // These checks share one processor, so a default check must not set a parameter: later
        // ones would no longer see the defaults.
        if (c.atDefault)
            c.atDefault (*processor);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // A processor per case keeps one change from reaching the next check, such as a threshold
        // case that leaves the side chain on.
        auto fresh = corvane::test::makeProcessor (maker.folder);
        fresh->state.getParameter (c.id).setRangedValue (c.value, false);

        if (c.afterChange)
            c.afterChange (*fresh);
    }
}

TEST_F (ParameterCallbacks, ValuesThatNameNothingChangeNothing)
{
    auto& p = *processor;
    auto& state = p.state;

    // Stretch modes: 0 and the values past the three items keep the mode.
    for (float v : { 0.0f, 4.0f, 10.0f })
    {
        // The mode starts at 203, and items 1 to 3 select 201 to 203, so none of these three
        // values names a mode.
        state.getParameter (STRETCHALGORITHM).setRangedValue (v, false);
        EXPECT_EQ (p.getOfflineStretch().getStretchMode(), 203) << v;
    }

    state.getParameter (STRETCHALGORITHM).setRangedValue (1.0f, false);
    EXPECT_EQ (p.getOfflineStretch().getStretchMode(), 201);

    // 3 sets half speed and the 0 after it must leave that alone. Starting from the default of 1.0
    // would hide a 0 that resets the rate.
    state.getParameter (DRUMPLAYBACK).setRangedValue (3.0f, false);
    state.getParameter (DRUMPLAYBACK).setRangedValue (0.0f, false);
    EXPECT_EQ (p.drumPatterns[2].rate.load(), 0.5);

    // Here 0 is not ignored: the index is the value minus one, so it becomes -1 instead of staying
    // at 3.
    state.getParameter (SLICEMODE).setRangedValue (0.0f, false);
    EXPECT_EQ (p.getAutoSlice().getModeIndex(), -1);

    // Slice pitch acts on the slice selected now, and on none while none is.
    p.getLoop().setSelectedSlice (5);
    state.getParameter (SLICEPITCH).setRangedValue (3.0f, false);
    EXPECT_EQ (p.getLoop().sliceData[5].semitones, 3.0);
    EXPECT_EQ (p.getLoop().sliceData[0].semitones, 0.0);

    // With -1 selected, neither parameter may write: slice 5 keeps the 3 semitones set before and
    // its fine tuning of 0.
    p.getLoop().selectedSlice = -1;
    state.getParameter (SLICEPITCH).setRangedValue (4.0f, false);
    state.getParameter (SLICEDETUNE).setRangedValue (40.0f, false);
    EXPECT_EQ (p.getLoop().sliceData[5].semitones, 3.0);
    EXPECT_EQ (p.getLoop().sliceData[5].fine, 0.0);
}

TEST_F (ParameterCallbacks, TheReverbRunsWhileAnyLaneSends)
{
    auto& p = *processor;
    // Lane 3 goes back to 0 while lane 7 still sends, so the switch has to depend on all lanes and
    // not on the one just changed.
    p.state.getParameter (DRUM3VERBVAL).setRangedValue (0.5f, false);
    p.state.getParameter (DRUM7VERBVAL).setRangedValue (0.2f, false);
    p.state.getParameter (DRUM3VERBVAL).setRangedValue (0.0f, false);
    EXPECT_TRUE (p.drumReverbActive.load());

    p.state.getParameter (DRUM7VERBVAL).setRangedValue (0.0f, false);
    EXPECT_FALSE (p.drumReverbActive.load());
}

TEST_F (ParameterCallbacks, SlicingWorkFromAnotherThreadRunsOnTheMessageThread)
{
    auto& p = *processor;

    // A host automating from its own thread: the callbacks only post the values.
    std::thread automation ([&p]
    {
        p.state.getParameter (SLICETHRESHOLD).setRangedValue (0.8f, false);
        p.state.getParameter (SLICEMODE).setRangedValue (1.0f, false);
    });
    // After the join both values have been posted, and as this thread has pumped no messages
    // since, the slicer must still show its defaults.
    automation.join();

    EXPECT_NEAR (p.getAutoSlice().getSettings().threshold, 0.06f, 1.0e-6f);
    EXPECT_EQ (p.getAutoSlice().getModeIndex(), 3);

    // Mode 1 gives index 0. Only the mode is waited for, so the threshold has to be applied no
    // later than in the same pass for the next check to hold.
    EXPECT_TRUE (corvane::test::pumpUntil ([&p] { return p.getAutoSlice().getModeIndex() == 0; }, 2000));
    EXPECT_NEAR (p.getAutoSlice().getSettings().threshold, 0.8f, 1.0e-3f);
    EXPECT_EQ (p.getAutoSlice().getSettings().method, "manual");
}

// A slot holds one value, so the 3 posted to slot 2 replaces the 1 before it. Values are applied
// in slot order, 0 before 2, although slot 2 was posted first, and a post to numSlots, one past
// the last slot, is ignored.
TEST (ParameterHandOffSlots, LaterValueWinsAndEachSlotAppliesOnce)
{
    std::vector<std::pair<int, float>> applied;
    ParameterHandOff handOff ([&applied] (int slot, float value) { applied.emplace_back (slot, value); });

    std::thread poster ([&handOff]
    {
        handOff.post (2, 1.0f);
        handOff.post (2, 3.0f);
        handOff.post (0, 7.0f);
        handOff.post (ParameterHandOff::numSlots, 9.0f);
    });
    poster.join();

    handOff.applyPending();
    handOff.applyPending();
    ASSERT_EQ (applied.size(), 2u);
    EXPECT_EQ (applied[0], std::make_pair (0, 7.0f));
    EXPECT_EQ (applied[1], std::make_pair (2, 3.0f));
}

//==============================================================================
namespace
{
struct TempoCase { const char* text; double bpm; };
class AppTempo : public ::testing::TestWithParam<TempoCase> {};
}

TEST_P (AppTempo, AStoredTempoIsAlwaysUsable)
{
    corvane::test::TemporaryMakerFolder maker;
    auto p = corvane::test::makeProcessor (maker.folder);
    p->state.setStringParameter ("AppBPM", GetParam().text);

    EXPECT_EQ (p->appBpm.load(), GetParam().bpm);
    EXPECT_EQ (p->state.tempo.bpm.load(), GetParam().bpm);
    EXPECT_GT (p->state.tempo.inverseBpm.load(), 0.0);
}

// Fractions are dropped, so 98.7 gives 98, and a leading space does no harm. Text without a
// number, 0 and negative numbers give 120, and 100000 is held at 999.
INSTANTIATE_TEST_SUITE_P (Texts, AppTempo, ::testing::Values (
    TempoCase { "98.7", 98.0 }, TempoCase { " 140", 140.0 }, TempoCase { "0", 120.0 }, TempoCase { "", 120.0 },
    TempoCase { "fast", 120.0 }, TempoCase { "-90", 120.0 }, TempoCase { "100000", 999.0 }));

TEST (AppTempoPlugin, ThePluginFollowsItsHostInstead)
{
    corvane::test::TemporaryMakerFolder maker;
    auto p = corvane::test::makeProcessor (maker.folder, Processor::Deliverable::multiOutputPlugin);
    // 120 is also what an unusable text would give, so the text here is a valid 90, which the
    // application would have taken.
    p->state.setStringParameter ("AppBPM", "90");
    EXPECT_EQ (p->appBpm.load(), 120.0);
    EXPECT_EQ (p->state.tempo.bpm.load(), 120.0);
}
