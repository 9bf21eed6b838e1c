/*
 * Builds the whole processor on a temporary maker folder and checks what its constructor leaves
 * behind. The first tests read fixed lists, registration order and the pointers that tie samples,
 * patterns, synths, racks and buses together. The later ones lay out files on disk first, because
 * the constructor reads them: where the content library lies, which "Init" preset loads, and what
 * "Settings.txt" says. Files must therefore be written before makeProcessor() is called. The
 * relocation tests instead change the library of a processor that is already running, then check
 * both its state and the location file.
 */
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "TestHelpers.h"
#include "sample/SliceSynthVoice.h"

namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;
using corvane::test::makeProcessor;

// googletest builds a new fixture for each test, so every test starts with an untouched folder and
// processor.
class Construction : public ::testing::Test
{
protected:
    // Must stay declared before the processor. Members are initialised in declaration order and
    // the next initialiser reads maker.folder; destruction runs in reverse, so the processor is
    // gone before its folder is.
    TemporaryMakerFolder maker;
    std::unique_ptr<Processor> processor = makeProcessor (maker.folder);
};
}

TEST_F (Construction, ValueListsHoldTheirItemsInOrder)
{
    auto& p = *processor;
    // Eight octaves of twelve notes, C2 to B9, give 96 names. Index 13 is one octave plus one
    // semitone above C2, hence "C#3".
    ASSERT_EQ (p.noteNames.size(), 96);
    EXPECT_EQ (p.noteNames[0], "C2");
    EXPECT_EQ (p.noteNames[13], "C#3");
    EXPECT_EQ (p.noteNames[95], "B9");
    // The names just below and just above the range must not be found, so the list has hard ends
    // at C2 and B9.
    EXPECT_EQ (p.noteNames.indexOf ("B1"), -1);
    EXPECT_EQ (p.noteNames.indexOf ("C10"), -1);

    ASSERT_EQ (p.sliceModes.size(), 14);
    EXPECT_EQ (p.sliceModes[0], "Manual");
    EXPECT_EQ (p.sliceModes[7], "Auto: Corvane Quarn");
    EXPECT_EQ (p.sliceModes[13], "Auto: Instrument");
    // Compares the counts only: a renamed mode passes here, a mode added to one list and not the
    // other does not.
    EXPECT_EQ (AutoSlice::getModeNames().size(), p.sliceModes.size());

    EXPECT_EQ (p.speeds, juce::StringArray ({ "50% - Half Time", "100% - No Change", "200% - Double Time" }));
    // Comparing whole arrays pins the order and the count as well as the texts, so inserting an
    // effect in the middle fails here.
    EXPECT_EQ (p.effectNames, juce::StringArray ({ "No Effect", "Ziduv-U", "QX-LA1", "Delay", "Reverb", "Chorus",
                                                   "Lo-Fi", "Highcut", "Lowcut", "Clipper", "Saturate", "Multiband" }));
    // Twelve keys after the "---" entry for no choice, so "B", the twelfth key, sits at index 12
    // and not 11.
    ASSERT_EQ (p.keys.size(), 13);
    EXPECT_EQ (p.keys[0], "---");
    EXPECT_EQ (p.keys[12], "B");
    ASSERT_EQ (p.scales.size(), 20);
    EXPECT_EQ (p.scales[0], "---");
    EXPECT_EQ (p.scales[7], "Minor Natural (Aeolian)");
    EXPECT_EQ (p.scales[19], "Lydian");
    EXPECT_EQ (p.stretchModes, juce::StringArray ({ "Vocal/Mono", "Drums", "Melodic" }));
    EXPECT_EQ (p.rackChoices, juce::StringArray ({ "--", "1", "2", "3" }));
    EXPECT_EQ (p.playModes, juce::StringArray ({ "Pattern", "Playlist" }));
    EXPECT_EQ (p.drumPlayback, juce::StringArray ({ "50%", "100%", "200%" }));
}

TEST_F (Construction, RackOrdersAndStringParametersAreRegisteredInOrder)
{
    auto& state = processor->state;
    const char* const orderIds[] = { "fxOrder1", "fxOrder2", "fxOrder3", "fxOrder4" };
    // A wrong count ends the test here, before the loop dereferences four entries.
    ASSERT_EQ (state.rackOrders.size(), 4);

    for (int i = 0; i < 4; ++i)
    {
        auto* order = state.rackOrders[i];
        EXPECT_EQ (order->id, juce::String (orderIds[i]));
        ASSERT_EQ (order->order.size(), 10);

        // A new rack starts in identity order: position k holds effect k, for k from 0 to 9.
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ (order->order[k], k);

        // Each rack reads its own order.
        EXPECT_EQ (processor->getRack (i).head.order, order);
    }

    // The base's editor size first, then the processor's, with each rack's noise name
    // inside its table.
    juce::StringArray ids, values;

    // Ids and values are gathered in one pass, so equal positions belong together: the fourth id
    // "SliceBaseNote" goes with "C2", the sixth, "AppBPM", with "120".
    for (auto* s : state.stringParameters)
    {
        ids.add (s->id);
        values.add (s->value);
    }

    EXPECT_EQ (ids, juce::StringArray ({ "UIWidth", "UIHeight", "Author", "SliceBaseNote", "keyScale", "AppBPM",
                                         "ManalogNoise", "FX1analogNoise", "FX2analogNoise", "FX3analogNoise" }));
    EXPECT_EQ (values, juce::StringArray ({ "0", "0", "", "C2", "---", "120", "---", "---", "---", "---" }));

    // The processor hears every string parameter but was not called when it registered.
    for (auto* s : state.stringParameters)
        EXPECT_TRUE (s->listeners.contains (processor.get())) << s->id;

    // The numeric tempo must already agree with the "AppBPM" text of "120" checked above.
    EXPECT_EQ (processor->appBpm.load(), 120.0);

    // The view properties kept across editor openings start at the first effects page.
    EXPECT_TRUE (state.properties[corvane::FX_TAB].isInt());
    // The type check before this line matters: a property that was never set also converts to 0,
    // so the cast alone would pass without it.
    EXPECT_EQ ((int) state.properties[corvane::FX_TAB], 0);
    // An unset property would convert to 0.0, so this also proves that the scale was stored.
    EXPECT_EQ ((double) state.properties[corvane::UI_SCALE_RATIO], 1.0);
}

// Uses plain TEST and not the fixture, because it needs one processor for each deliverable.
TEST (ProcessorChannels, HostsSeeTheChannelsNumberedFromOneInStereoPairs)
{
    TemporaryMakerFolder maker;

    for (auto d : { Processor::Deliverable::application, Processor::Deliverable::multiOutputPlugin })
    {
        auto p = makeProcessor (maker.folder, d);
        const int outputs = p->getTotalNumOutputChannels();
        // The application has one stereo pair, the multi-output plugin three.
        EXPECT_EQ (outputs, d == Processor::Deliverable::application ? 2 : 6);

        // JUCE marks these channel name functions as deprecated, yet the processor still has to
        // answer them; the warning is silenced for these calls only.
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        for (int i = 0; i < outputs; ++i)
        {
            // Channel indices count from 0 and the names from 1, so channel 5 of the plugin is
            // called "6".
            EXPECT_EQ (p->getOutputChannelName (i), juce::String (i + 1));
            EXPECT_TRUE (p->isOutputChannelStereoPair (i));
        }

        EXPECT_EQ (p->getInputChannelName (0), "1");
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    }
}

TEST_F (Construction, SamplesAndPatternsAreRegisteredAndWired)
{
    auto& p = *processor;
    juce::StringArray sampleIds;

    for (auto* s : p.state.samples)
        sampleIds.add (s->getStateName());

    // The order is part of the check: loop, bass, then the ten drums. Registering a sample earlier
    // or later fails here even if all twelve are present.
    EXPECT_EQ (sampleIds, juce::StringArray ({ "Sample", "BassSample", "d1", "d2", "d3", "d4", "d5",
                                               "d6", "d7", "d8", "d9", "d10" }));

    juce::StringArray patternNames;

    // Each generic parameter is taken to be a pattern, and its XML tag name serves as its
    // identity. A parameter of another kind would make the cast null, so this loop has to change
    // if one is added.
    for (auto* g : p.state.genericParameters)
        patternNames.add (dynamic_cast<SequenceData*> (g)->getAsXML()->getTagName());

    // The playlist comes first here although its patternIndex is 12, the highest. Registration
    // order and pattern index are two separate numberings.
    EXPECT_EQ (patternNames, juce::StringArray ({ "playlist", "SliceSeq", "SliceSeq2", "SliceSeq3", "SliceSeq4",
                                                  "DrumSeq", "DrumSeq2", "DrumSeq3", "DrumSeq4",
                                                  "SampleSeq", "Sampler2", "Sampler3", "Sampler4" }));

    auto& synth = p.getSliceSynth();

    for (int i = 0; i < 4; ++i)
    {
        // The twelve patterns share one index range: slices take 0 to 3, drums 4 to 7 and bass 8
        // to 11.
        EXPECT_EQ (p.slicePatterns[(size_t) i].patternIndex, i);
        EXPECT_EQ (p.drumPatterns[(size_t) i].patternIndex, i + 4);
        EXPECT_EQ (p.bassPatterns[(size_t) i].patternIndex, i + 8);
        EXPECT_EQ (p.slicePatterns[(size_t) i].loopSample, &p.getLoop());
        EXPECT_EQ (p.drumPatterns[(size_t) i].gridBeats, 16.0);
        EXPECT_EQ (p.slicePatterns[(size_t) i].gridBeats, 32.0);

        for (int group = 0; group < 3; ++group)
        {
            // The three groups have different pattern types, so each address is cast to the common
            // SequenceData pointer. That gives the conditional a single type and compares like
            // with like.
            SequenceData* expected = group == 0 ? (SequenceData*) &p.slicePatterns[(size_t) i]
                                   : group == 1 ? (SequenceData*) &p.drumPatterns[(size_t) i]
                                                : (SequenceData*) &p.bassPatterns[(size_t) i];
            // The slot is group * 4 + i, the same number as patternIndex: the third drum pattern
            // has group 1 and i 2, so it sits in slot 6.
            EXPECT_EQ (synth.triggerPatterns[(size_t) (group * 4 + i)], expected);
            // The playlist's table must match the synth's slot for slot, so that one index means
            // the same pattern in both.
            EXPECT_EQ (p.playlist.patternTable[(size_t) (group * 4 + i)], expected);
        }
    }

    // The playlist takes the next index after the twelve patterns it arranges.
    EXPECT_EQ (p.playlist.patternIndex, 12);
    EXPECT_EQ (p.playlist.gridBeats, 300.0);

    // Each drum sample: one lane of each drum pattern listens; the drum and bass samples
    // embed WAV; the loop is kept beside its preset.
    for (int k = 0; k < 10; ++k)
    {
        auto& drum = p.getDrumSample (k);
        // Four listeners, one lane from each of the four drum patterns; a lane registered twice or
        // left out changes the count.
        EXPECT_EQ (drum.listeners.size(), 4);
        EXPECT_TRUE (drum.embedAsWav);
        EXPECT_EQ (drum.owner, processor.get());

        for (auto& pattern : p.drumPatterns)
        {
            // Lane k plays drum sample k in all four patterns, so the patterns share the samples
            // and hold no copies.
            EXPECT_EQ (pattern.getLane (k).getSample(), &drum);
            EXPECT_EQ (pattern.getLane (k).sideChainBus, &p.sideChainBuffer);
            // Bus 4 is the fifth bus; the four before it are the ones the racks use.
            EXPECT_EQ (pattern.getLane (k).reverbBus, &p.getBusBuffer (4));
        }
    }

    EXPECT_TRUE (p.getBassSample().embedAsWav);
    EXPECT_FALSE (p.getLoop().embedAsWav);
    EXPECT_TRUE (p.getLoop().storeInSideFile);
    EXPECT_TRUE (p.getLoop().detectTempoOnLoad);
    EXPECT_EQ (p.getLoop().sliceModeHandler, &p.getAutoSlice());
    // The bass sample has a root note detector and the loop has none, while the loop has the slice
    // mode handler. Both sides are checked so that the wiring can't be swapped unnoticed.
    EXPECT_NE (p.getBassSample().rootNoteDetector, nullptr);
    EXPECT_EQ (p.getLoop().rootNoteDetector, nullptr);

    for (int r = 0; r < 4; ++r)
        EXPECT_EQ (p.getNoiseSample (r).listeners.size(), 1);

    // The processor registered with the loop last, so it hears the loop's events first.
    EXPECT_EQ (p.getLoop().listeners.getListeners().getLast(), processor.get());
    EXPECT_TRUE (p.getLoop().listeners.contains (&p.getOfflineStretch()));
    EXPECT_TRUE (p.getPreviewSample().listeners.contains (processor.get()));
}

// A slice voice's live stretcher gives up its engine at the first note after a pitch change
// within a note and moves to a spare one; a new rate leaves it none. The instrument readies
// every voice's spare on its own, and not on the message thread: a rebuild takes some
// milliseconds, which would stall the views each time, and in a host that keeps its message
// thread busy the spares would never come. Here no message loop runs at all.
TEST_F (Construction, TheSliceVoicesSpareStretchersAreReadiedWithoutTheMessageThread)
{
    auto& synth = processor->getSliceSynth();
    int sliceVoices = 0;

    // The synth hands out base class voices, so the cast picks out and counts those that are slice
    // voices.
    for (int i = 0; i < synth.getNumVoices(); ++i)
        sliceVoices += dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)) != nullptr ? 1 : 0;

    // Checked before the wait, which would prove little if the slice voices were not there.
    ASSERT_EQ (sliceVoices, Processor::numSliceVoices);
    EXPECT_TRUE (corvane::test::waitForSliceVoicesSpareStretchers (*processor));
}

TEST_F (Construction, TheStateHoldsTheProductLookWithItsFont)
{
    auto* look = dynamic_cast<MorvekLookAndFeel*> (processor->state.getLookAndFeel());
    // The cast gives null when the state holds another look or none; stopping here keeps the lines
    // below from dereferencing it.
    ASSERT_NE (look, nullptr);
    // The look must point back at this processor's own state, not at that of another instance.
    EXPECT_EQ (look->getState(), &processor->state);
    EXPECT_EQ (look->findColour (corvane::corvaneDefaultLookAndFeel::accentColourId), juce::Colour (0xff73e6cd));
    EXPECT_EQ (look->getTypefaceForFont (juce::Font (20.0f))->getName(), "Lato");
}

TEST_F (Construction, BusesVoicesAndFixedSettingsAreInPlace)
{
    auto& p = *processor;

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (p.getBusBuffer (i).getNumChannels(), 2);
        EXPECT_EQ (p.getBusBuffer (i).getNumSamples(), 10000);
    }

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (p.racks.buses[i], &p.getBusBuffer (i));
        // The bus channels are flattened in pairs: bus i has its left channel at 2i and its right
        // at 2i + 1, so the right channel of bus 3 is entry 7. The table holds raw pointers into
        // the buffers, so it is right only while those keep their memory; resizing a bus means
        // filling the table again.
        EXPECT_EQ (p.busChannels[(size_t) (2 * i)], p.getBusBuffer (i).getReadPointer (0));
        EXPECT_EQ (p.busChannels[(size_t) (2 * i + 1)], p.getBusBuffer (i).getReadPointer (1));
    }

    for (int i = 0; i < 5; ++i)
    {
        auto& s = p.getSamplerSynth (i);
        // The fifth sampler differs from the other four: it has one voice instead of two and, as
        // checked below, no reduction meter. All five share the same side chain key buffer.
        EXPECT_EQ (s.getNumVoices(), i < 4 ? 2 : 1);
        EXPECT_EQ (s.keyBuffer, &p.sideChainBuffer);
        EXPECT_EQ (s.meterValue, i < 4 ? &p.sideChainReduction : nullptr);
    }

    EXPECT_EQ (p.getSliceSynth().getNumVoices(), 8);
    // Legacy mode makes the MPE instrument treat ordinary channel-wide pitch bend as a note's
    // bend, here with a range of one semitone each way.
    EXPECT_TRUE (p.getSliceSynth().getInstrument().isLegacyModeEnabled());
    EXPECT_EQ (p.getSliceSynth().getInstrument().getLegacyModePitchbendRange(), 1);
    EXPECT_EQ (p.getOutputMeter().getName(), "Out");
    EXPECT_EQ (p.getOutputMeter().getUpdateRate(), 20);
    EXPECT_EQ (p.getOfflineStretch().getStretchMode(), 203);

    // The drum reverb is fully wet with its high cut, whatever its parameters say.
    auto& reverb = p.getDrumReverb();
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    // One block of silence is run first, so the values below are those in force after processing
    // and not just the ones set at construction.
    reverb.process (block.getWritePointer (0), block.getWritePointer (1), 64);
    EXPECT_FLOAT_EQ (reverb.mixValue, 1.0f);
    EXPECT_FLOAT_EQ (reverb.widthValue, 0.5f);
    EXPECT_FLOAT_EQ (reverb.decayTime.target, 0.6f);
    EXPECT_NEAR (reverb.getPlate().getPreDelaySamples(), 441.0, 1.0);
}

TEST (ProcessorInstances, TwoProcessorsShareNothing)
{
    TemporaryMakerFolder maker;
    auto a = makeProcessor (maker.folder);
    // The two instances are of different deliverables and live at the same time, on the same maker
    // folder.
    auto b = makeProcessor (maker.folder, Processor::Deliverable::multiOutputPlugin);

    EXPECT_EQ (b->getParameters().size(), 399);
    // Only the first instance is changed; the second must still report its own start value of
    // -0.3. A gain kept in shared or static storage would show up as -12 there.
    a->state.getParameter ("masterGain").setRangedValue (-12.0f, false);
    EXPECT_NEAR (b->state.getParameter ("masterGain").getRangedValue(), -0.3f, 1.0e-4f);
    EXPECT_NE (&a->getLoop(), &b->getLoop());
    // Following the host's transport depends on the deliverable: the plugin's bass pattern does
    // it, the application's does not.
    EXPECT_TRUE (b->bassPatterns[0].followHostTransport);
    EXPECT_FALSE (a->bassPatterns[0].followHostTransport);
}

//==============================================================================
// Content folder

namespace
{
// Each value names one arrangement of files, built by the switch in the test below; the expected
// outcome stands in the table of cases.
enum class Setup { nothing, settingsFile, settingsFolder, locationToFolder, locationToEmptyFolder, locationToFile, locationMissingPath,
                   locationUpperCaseRoot, locationWrongAttribute, locationWrongRoot, locationNotXml,
                   locationRelativePath, settingsAndLocation };

struct LocationCase
{
    const char* name;
    Setup setup;
    bool missing;
    // When false, the expected folder is the maker's own content folder. That holds for a missing
    // library too: the lookup still returns a usable path, not an empty one.
    bool usesOtherFolder;
};

class ContentLookup : public ::testing::TestWithParam<LocationCase> {};

// Root and attribute names are parameters so that a case can get exactly one of them wrong and
// leave the rest of the file valid.
void writeLocation (const juce::File& maker, const juce::String& root, const juce::String& attribute, const juce::String& path)
{
    maker.getChildFile ("Quarn Data Location.txt")
         .replaceWithText ("<?xml version=\"1.0\"?>\n<" + root + " " + attribute + "=\"" + path + "\"/>\n");
}
}

TEST_P (ContentLookup, FindsTheLibraryOrMarksItMissing)
{
    const auto& c = GetParam();
    TemporaryMakerFolder maker;
    const auto other = maker.folder.getChildFile ("Elsewhere");
    // "Elsewhere" is a complete library with both preset banks and settings. It exists in every
    // case, so a case that fails to find it does so because of the location file and not because
    // the target is lacking.
    other.getChildFile ("Preset Banks").createDirectory();
    other.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
    const auto empty = maker.folder.getChildFile ("Empty");
    empty.createDirectory();
    const auto aFile = maker.folder.getChildFile ("plain.txt");
    aFile.replaceWithText ("x");

    switch (c.setup)
    {
        case Setup::nothing: break;
        case Setup::settingsFile:           maker.writeSettings (""); break;
        // A folder that bears the name "Settings.txt" does not count as settings, so the lookup
        // must go on to the location file and end at the other library.
        case Setup::settingsFolder:         maker.content().getChildFile ("Settings.txt").createDirectory();
                                            writeLocation (maker.folder, "Data", "Location", other.getFullPathName()); break;
        case Setup::locationToFolder:       writeLocation (maker.folder, "Data", "Location", other.getFullPathName()); break;
        // The path is valid and the folder exists, but it has no settings in it, so it is not
        // accepted as a library.
        case Setup::locationToEmptyFolder:  writeLocation (maker.folder, "Data", "Location", empty.getFullPathName()); break;
        case Setup::locationToFile:         writeLocation (maker.folder, "Data", "Location", aFile.getFullPathName()); break;
        case Setup::locationMissingPath:    writeLocation (maker.folder, "Data", "Location", other.getChildFile ("gone").getFullPathName()); break;
        // The root's name is matched without regard to case, and this file is accepted. The
        // attribute in the next case differs only in case as well, and is refused.
        case Setup::locationUpperCaseRoot:  writeLocation (maker.folder, "DATA", "Location", other.getFullPathName()); break;
        case Setup::locationWrongAttribute: writeLocation (maker.folder, "Data", "location", other.getFullPathName()); break;
        case Setup::locationWrongRoot:      writeLocation (maker.folder, "Location", "Location", other.getFullPathName()); break;
        case Setup::locationNotXml:         maker.folder.getChildFile ("Quarn Data Location.txt").replaceWithText (other.getFullPathName()); break;
        // The relative path would lead to the complete library if it were resolved against the
        // maker folder. The expected result is a missing library, which shows that it isn't.
        case Setup::locationRelativePath:   writeLocation (maker.folder, "Data", "Location", "Elsewhere"); break;
        // Both places hold a library; the one in the maker's own content folder wins and the
        // location file is not followed.
        case Setup::settingsAndLocation:    maker.writeSettings ("");
                                            writeLocation (maker.folder, "Data", "Location", other.getFullPathName()); break;
    }

    // The lookup is checked by itself first, then through a constructed processor, so a failure
    // tells which of the two went wrong.
    const auto found = Processor::findContentFolder (maker.folder);
    EXPECT_EQ (found.missing, c.missing);
    EXPECT_EQ (found.folder, c.usesOtherFolder ? other : maker.content());

    // The processor takes the same folder and points the presets at it.
    auto processor = makeProcessor (maker.folder);
    EXPECT_EQ (processor->isContentMissing(), c.missing);
    EXPECT_EQ (processor->state.contentFolder, found.folder);
    EXPECT_EQ (processor->state.banksFolder, found.folder.getChildFile ("Preset Banks"));
    EXPECT_EQ (processor->state.dataFolder, maker.folder);
    EXPECT_EQ (processor->state.presetExtension, "quarn");
    EXPECT_EQ (processor->state.contentFolderName, "Quarn");
}

// Each row gives the name, the arrangement, whether the library is missing and whether the other
// folder is used. The lambda turns the name into the test's suffix, for which googletest needs
// unique names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Cases, ContentLookup, ::testing::Values (
    LocationCase { "NothingThere",             Setup::nothing,                true,  false },
    LocationCase { "SettingsFile",             Setup::settingsFile,           false, false },
    LocationCase { "SettingsIsAFolder",        Setup::settingsFolder,         false, true },
    LocationCase { "LocationNamesAFolder",     Setup::locationToFolder,       false, true },
    LocationCase { "LocationNamesNoLibrary",   Setup::locationToEmptyFolder,  true,  false },
    LocationCase { "LocationNamesAFile",       Setup::locationToFile,         true,  false },
    LocationCase { "LocationNamesNothing",     Setup::locationMissingPath,    true,  false },
    LocationCase { "RootInAnyCase",            Setup::locationUpperCaseRoot,  false, true },
    LocationCase { "AttributeCaseMatters",     Setup::locationWrongAttribute, true,  false },
    LocationCase { "WrongRoot",                Setup::locationWrongRoot,      true,  false },
    LocationCase { "NotXml",                   Setup::locationNotXml,         true,  false },
    LocationCase { "RelativePath",             Setup::locationRelativePath,   true,  false },
    LocationCase { "SettingsWinsOverLocation", Setup::settingsAndLocation,    false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ContentFolder, MissingLibraryStillListsPresetsAndLoadsInit)
{
    TemporaryMakerFolder maker;
    // No "Settings.txt" is written, so the library counts as missing even though its preset banks
    // are there.
    const auto banks = maker.content().getChildFile ("Preset Banks");
    banks.getChildFile ("Bank A").createDirectory();
    banks.getChildFile ("Bank A").getChildFile ("Groove.quarn").replaceWithText ("<PluginState/>");
    // The gain in a preset file is compared below with getValue(), not with getRangedValue(), so
    // 0.1 is not a level in the parameter's own range.
    banks.getChildFile ("Init.quarn").replaceWithText ("<PluginState masterGain=\"0.1\" Author=\"someone\"/>");

    auto processor = makeProcessor (maker.folder);
    auto& state = processor->state;

    EXPECT_TRUE (processor->isContentMissing());
    // One preset from inside "Bank A" and one lying directly in the banks folder.
    EXPECT_EQ (state.presetList.size(), 2);
    EXPECT_EQ (state.presetName, "Init");
    // "Init" gives the name and the values but is not kept as the current preset file.
    EXPECT_TRUE (state.currentPresetFile.isEmpty());

    // The instrument starts with what "Init" holds.
    EXPECT_NEAR (state.getParameter ("masterGain").getValue(), 0.1f, 1.0e-6f);
    EXPECT_EQ (state.getStringParameter ("Author"), "someone");
}

namespace
{
/** A content library as the installer lays it out, with an "Init" whose master gain
    tells it apart. */
juce::File makeLibrary (const juce::File& folder, float initGain)
{
    const auto banks = folder.getChildFile ("Preset Banks");
    // createDirectory() makes the parent folders as well, so the library folder need not exist
    // beforehand.
    banks.getChildFile ("Factory").createDirectory();
    banks.getChildFile ("Factory").getChildFile ("Groove.quarn").replaceWithText ("<PluginState/>");
    banks.getChildFile ("Init.quarn").replaceWithText ("<PluginState masterGain=\"" + juce::String (initGain) + "\"/>");
    folder.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
    return folder;
}
}

TEST (ContentRelocation, AChosenLibraryIsRememberedLoadedAndNoLongerMissing)
{
    TemporaryMakerFolder maker;
    const auto library = makeLibrary (maker.folder.getChildFile ("Moved Library"), 0.25f);

    auto processor = makeProcessor (maker.folder);
    // The library must be missing at first, or the checks after the move would prove nothing.
    ASSERT_TRUE (processor->isContentMissing());

    EXPECT_EQ (processor->relocateContent (library), Processor::Relocation::relocated);

    auto& state = processor->state;
    EXPECT_FALSE (processor->isContentMissing());
    EXPECT_EQ (state.contentFolder, library);
    EXPECT_EQ (state.banksFolder, library.getChildFile ("Preset Banks"));
    // "Groove" and "Init" from the new library; the list was empty of both before, so it has been
    // read again.
    EXPECT_EQ (state.presetList.size(), 2);
    EXPECT_EQ (state.presetName, "Init");
    EXPECT_NEAR (state.getParameter ("masterGain").getValue(), 0.25f, 1.0e-6f);

    // The location file is in the system's XML form, and the next start finds the library.
    const auto text = Processor::getLocationFile (maker.folder).loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // The path is read back through the parser, so any characters escaped in the file compare as
    // the original text.
    EXPECT_EQ (juce::parseXML (text)->getStringAttribute ("Location"), library.getFullPathName());

    // A second processor on the same maker folder stands for the next start. It shares no state
    // with the first, so it can learn of the library only from disk.
    auto next = makeProcessor (maker.folder);
    EXPECT_FALSE (next->isContentMissing());
    EXPECT_EQ (next->state.contentFolder, library);
}

TEST (ContentRelocation, AFolderWithoutALibraryIsRefusedAndNothingIsWritten)
{
    // The first four flags say what is created in the chosen folder. settingsFile and
    // settingsFolder use the same path, as do banks and banksAsFile, so a case sets at most one of
    // each pair.
    struct Case { const char* name; bool settingsFile, settingsFolder, banks, banksAsFile; bool accepted; };
    const Case cases[] = {
        { "empty folder",                 false, false, false, false, false },
        { "settings without preset banks", true,  false, false, false, false },
        { "preset banks without settings", false, false, true,  false, false },
        { "settings is a folder",          false, true,  true,  false, false },
        { "preset banks is a plain file",  true,  false, false, true,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new maker folder for each case, so a location file written by an accepted case can't
        // leak into the next.
        TemporaryMakerFolder maker;
        const auto chosen = maker.folder.getChildFile ("Chosen");
        chosen.createDirectory();

        if (c.settingsFile)    chosen.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
        if (c.settingsFolder)  chosen.getChildFile ("Settings.txt").createDirectory();
        if (c.banks)           chosen.getChildFile ("Preset Banks").createDirectory();
        // The accepted case: settings must be a real file, but for "Preset Banks" it is enough
        // that something of that name exists.
        if (c.banksAsFile)     chosen.getChildFile ("Preset Banks").replaceWithText ("x");

        auto processor = makeProcessor (maker.folder);
        const auto before = processor->state.contentFolder;

        // The result, the location file, the missing flag and the content folder must all agree:
        // either the move happened in full or nothing changed.
        EXPECT_EQ (processor->relocateContent (chosen) == Processor::Relocation::relocated, c.accepted);
        EXPECT_EQ (Processor::getLocationFile (maker.folder).existsAsFile(), c.accepted);
        EXPECT_EQ (processor->isContentMissing(), ! c.accepted);
        EXPECT_EQ (processor->state.contentFolder, c.accepted ? chosen : before);
    }
}

TEST (ContentRelocation, ALocationFileThatCannotBeWrittenChangesNothing)
{
    TemporaryMakerFolder maker;
    const auto library = makeLibrary (maker.folder.getChildFile ("Moved Library"), 0.25f);

    // A folder (not empty) in the location file's place: nothing can be written over it.
    const auto blocked = Processor::getLocationFile (maker.folder);
    // create() also makes the parent, which turns the location file's own path into a folder with
    // something in it.
    blocked.getChildFile ("keep.txt").create();

    auto processor = makeProcessor (maker.folder);
    const auto before = processor->state.contentFolder;

    // The chosen library is a valid one, so the failure comes from saving the location alone, and
    // it has a result of its own.
    EXPECT_EQ (processor->relocateContent (library), Processor::Relocation::locationNotSaved);
    EXPECT_TRUE (processor->isContentMissing());
    // The state must still point at the old folder. Switching first and saving afterwards would
    // leave the processor on a library that the next start can't find.
    EXPECT_EQ (processor->state.contentFolder, before);
    EXPECT_EQ (processor->state.banksFolder, before.getChildFile ("Preset Banks"));
    // The file inside must survive, so the blocking folder was not deleted to make room.
    EXPECT_TRUE (blocked.getChildFile ("keep.txt").existsAsFile());
}

TEST (StartupPreset, InitLoadsWholeWithoutReportingAFailure)
{
    // "Init" saved by the instrument itself, with and without a loop (kept beside it).
    for (const bool withLoop : { false, true })
    {
        SCOPED_TRACE (withLoop ? "with a loop" : "without a loop");
        TemporaryMakerFolder maker;
        maker.writeSettings ("");
        const auto banks = maker.content().getChildFile ("Preset Banks");
        banks.createDirectory();
        const auto init = banks.getChildFile ("Init.quarn");

        {
            // The inner block ends the life of this processor before the next one is built, so the
            // second can get its sounds, notes and gain only from the saved files.
            auto source = makeProcessor (maker.folder);
            source->getDrumSample (0).loadSound (corvane::test::writeTone (maker.folder.getChildFile ("kick.wav"), 4410), false, false);

            if (withLoop)
                source->getLoop().loadSound (corvane::test::writeTone (maker.folder.getChildFile ("loop.wav"), 44100), false, false);

            // Loading completes while messages are pumped, so the state may not be saved before
            // this holds. Comparing with withLoop serves both passes: without a loop, hasAudio()
            // has to stay false.
            ASSERT_TRUE (corvane::test::pumpUntil ([&] { return source->getDrumSample (0).hasAudio() && ! source->isSuspended()
                                                                && source->getLoop().hasAudio() == withLoop; }));
            source->state.getParameter ("masterGain").setRangedValue (-6.0f, false);
            source->drumPatterns[0].addNote (9, 0.0f, 0.25f, 1.0f);
            // Set before the state is turned into XML, so that it already knows its preset file;
            // the loop is stored beside that file and not inside it.
            source->state.currentPresetFile = init.getFullPathName();
            ASSERT_TRUE (source->state.convertStateToXml (false)->writeTo (init));
        }

        auto p = makeProcessor (maker.folder);
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! p->isSuspended() && p->getLoop().hasAudio() == withLoop; }, 5000));
        corvane::test::pumpMessages (300);      // longer than the wait for a loop that never comes

        // In the pass without a loop this is the point of the test: a preset that has none must
        // not be reported as one whose loop failed to load.
        EXPECT_FALSE (p->presetLoopFailed.load());
        EXPECT_FALSE (p->isSuspended());
        EXPECT_EQ (p->state.presetName, "Init");
        // The saving processor had this path set, yet the loading one starts with it empty.
        EXPECT_TRUE (p->state.currentPresetFile.isEmpty());
        EXPECT_NEAR (p->state.getParameter ("masterGain").getRangedValue(), -6.0f, 0.01f);
        // As many samples as the tone written above, so the drum came back at its full length.
        EXPECT_EQ (p->getDrumSample (0).unstretchedAudio.getNumSamples(), 4410) << "the drum samples of \"Init\"";
        EXPECT_EQ (p->drumPatterns[0].getNumNotes(), 1);
        EXPECT_EQ (p->getLoop().hasAudio(), withLoop);
    }
}

TEST (ContentFolder, WithoutInitThePresetKeepsItsConstructedName)
{
    TemporaryMakerFolder maker;
    // Settings alone make the library count as found. With no preset banks folder the list is
    // empty, and that is not an error.
    maker.writeSettings ("");
    auto processor = makeProcessor (maker.folder);

    EXPECT_FALSE (processor->isContentMissing());
    EXPECT_TRUE (processor->state.presetList.isEmpty());
    EXPECT_EQ (processor->state.presetName, "Corvane");
}

//==============================================================================
// Start-up settings

namespace
{
struct SettingsCase
{
    const char* name;
    const char* attributes;         // nullptr: no "Settings.txt"
    int startNote;
    // The text is kept as written even if it names no note: "H7" stays "H7" while the start note
    // falls back to 24.
    const char* sliceBaseNote;
    int firstTriggerKey, firstDrumKey;
    int quality;
};

class StartupSettings : public ::testing::TestWithParam<SettingsCase> {};
}

TEST_P (StartupSettings, SetStartNoteKeyMapAndQuality)
{
    const auto& c = GetParam();
    TemporaryMakerFolder maker;

    // A null pointer leaves out the file altogether; an empty string writes one without
    // attributes. Both must lead to the same defaults.
    if (c.attributes != nullptr)
        maker.writeSettings (c.attributes);

    auto processor = makeProcessor (maker.folder);
    auto& p = *processor;

    // Note numbers count up from C2 at 24: E3 is 12 + 4 higher, so 40, and B9, the last of the 96
    // names, is 24 + 95 = 119.
    EXPECT_EQ (p.getLoop().startNote, c.startNote);
    EXPECT_EQ (p.state.getStringParameter ("SliceBaseNote"), juce::String (c.sliceBaseNote));
    // The trigger keys move only when linking is on: C4 is 48, which is 24 above C2, so the first
    // trigger key goes from 0 to 24. The same number must reach the synth and the playlist.
    EXPECT_EQ (p.triggerBaseNote.load(), c.firstTriggerKey);
    EXPECT_EQ (p.getSliceSynth().triggerBaseNote, c.firstTriggerKey);
    EXPECT_EQ (p.playlist.noteOffset.load(), c.firstTriggerKey);
    // In each case the drum keys begin 12 above the first trigger key: 12 by default, and 24 + 12
    // = 36 when linked to C4.
    EXPECT_EQ (p.drumKeyBase.load(), c.firstDrumKey);
    EXPECT_EQ (p.drumPatterns[0].firstDrumKey.load(), c.firstDrumKey);
    // The end lies ten above the first key, one key for each of the ten drums.
    EXPECT_EQ (p.drumPatterns[0].endDrumKey.load(), c.firstDrumKey + 10);

    for (auto& pattern : p.drumPatterns)
        EXPECT_EQ (pattern.noteOffset.load(), c.firstDrumKey);

    // Only the first drum pattern follows the live drum keys.
    EXPECT_EQ (p.drumPatterns[1].firstDrumKey.load(), 12);
    // All drum patterns take the new note offset, but the key range of the others stays at 12 to
    // 22. In the linked C4 case the first pattern has 36 to 46 and these are unchanged.
    EXPECT_EQ (p.drumPatterns[3].endDrumKey.load(), 22);
    EXPECT_EQ (p.getOfflineStretch().getQuality(), c.quality);
}

// Besides plain values the rows cover the fallbacks: an unknown or empty note gives 24, and a
// quality text must match exactly, so "best (slow)" in lower case gives the default 301.
INSTANTIATE_TEST_SUITE_P (Cases, StartupSettings, ::testing::Values (
    SettingsCase { "NoFile",              nullptr,                                          24,  "C2", 0,  12, 301 },
    SettingsCase { "NoStartNote",         "",                                               24,  "C2", 0,  12, 301 },
    SettingsCase { "C2",                  "StartNote=\"C2\"",                               24,  "C2", 0,  12, 301 },
    SettingsCase { "E3",                  "StartNote=\"E3\"",                               40,  "E3", 0,  12, 301 },
    SettingsCase { "B9",                  "StartNote=\"B9\"",                               119, "B9", 0,  12, 301 },
    SettingsCase { "UnknownName",         "StartNote=\"H7\"",                               24,  "H7", 0,  12, 301 },
    SettingsCase { "EmptyName",           "StartNote=\"\"",                                 24,  "",   0,  12, 301 },
    SettingsCase { "LinkedC4",            "StartNote=\"C4\" LinkSeqSliceStartNote=\"1\"",   48,  "C4", 24, 36, 301 },
    SettingsCase { "LinkedOff",           "StartNote=\"C4\" LinkSeqSliceStartNote=\"0\"",   48,  "C4", 0,  12, 301 },
    SettingsCase { "Better",              "Quality=\"Better (Slower)\"",                    24,  "C2", 0,  12, 302 },
    SettingsCase { "Best",                "Quality=\"Best (Slow)\"",                        24,  "C2", 0,  12, 303 },
    SettingsCase { "BestLowerCase",       "Quality=\"best (slow)\"",                        24,  "C2", 0,  12, 301 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (StartupSettingsSwitches, ReadTheirKeysOrKeepTheirDefaults)
{
    {
        // No settings file at all: these are the defaults, with linkPitch the one switch that
        // starts on.
        TemporaryMakerFolder maker;
        auto p = makeProcessor (maker.folder);
        EXPECT_FALSE (p->guiRenderingEnabled);
        EXPECT_FALSE (p->beatStarter);
        EXPECT_FALSE (p->appendName);
        EXPECT_TRUE (p->linkPitch);
        EXPECT_FALSE (p->linkSequencerStart);
        EXPECT_FALSE (p->exportDrumsAsStems);
    }

    {
        TemporaryMakerFolder maker;
        // Every switch is set to the opposite of its default, so a key that is not read shows up
        // as a failure. "1" and "true" both count as on.
        maker.writeSettings ("EnableGUIRenderer=\"1\" BeatStarter=\"true\" AppendName=\"1\" LinkPitch=\"0\" "
                             "LinkSeqSliceStartNote=\"1\" ExportDrumStems=\"1\"");
        auto p = makeProcessor (maker.folder);
        EXPECT_TRUE (p->guiRenderingEnabled);
        EXPECT_TRUE (p->beatStarter);
        EXPECT_TRUE (p->appendName);
        EXPECT_FALSE (p->linkPitch);
        EXPECT_TRUE (p->linkSequencerStart);
        EXPECT_TRUE (p->exportDrumsAsStems);
    }
}
