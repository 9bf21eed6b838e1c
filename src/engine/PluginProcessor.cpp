#include "engine/PluginProcessor.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "sample/SliceSynthVoice.h"

namespace
{
    const juce::String productFolderName ("Quarn");
    const juce::String presetFileExtension ("quarn");
    const juce::String settingsFileName ("Settings.txt");

    // Both drum lanes and bass notes play every MIDI note but the top one.
    juce::BigInteger bassNoteSet()
    {
        juce::BigInteger notes;
        notes.setRange (0, 127, true);
        return notes;
    }
}

CorvaneSlicerAudioProcessor::CorvaneSlicerAudioProcessor (Deliverable d, const juce::File& dataFolder)
    : ZellAudioProcessor (busesFor (d), dataFolder),
      deliverable (d)
{
    // The base has built the state with its tempo source and timer, and pointed it at
    // the maker folder. The members up to the level meter are built by now, in order.

    // Wiring of the members
    offlineStretch.addListener (this);

    for (auto& p : archiveProgress)
        p = 1.0;

    previewSample.owner = this;
    previewSample.addListener (this);

    // Every note arrives on channel 1 of the legacy instrument, bent by a semitone at most.
    synth.getInstrument().enableLegacyMode (1, juce::Range<int> (1, 17));
    synth.setMinimumRenderingSubdivisionSize (Synth::minimumSubBlockSize, false);

    outputMeter.setUpdateRate (20);
    state.currentVersion = 1;

    for (int i = 0; i < numRacks; ++i)
    {
        racks.buses[i] = &buses[(size_t) i];
        busChannels[(size_t) (2 * i)] = buses[(size_t) i].getWritePointer (0);
        busChannels[(size_t) (2 * i + 1)] = buses[(size_t) i].getWritePointer (1);
    }

    for (auto& bus : buses)
        bus.clear();

    sideChainBuffer.clear();
    previewBus.clear();

    // The product's look, with its font; it replaces the library's default one.
    state.setLookAndFeel (std::make_unique<MorvekLookAndFeel> (&state));

    findContentAndListPresets();
    registerSamplesAndPatterns();
    fillValueLists();
    createRackOrdersAndStringParameters();
    createParameters();
    bindParameterCallbacks();
    state.properties.set (corvane::FX_TAB, 0);
    connectNoiseSamples();
    createVoices();
    applyStartupSettings();
    listenToStringParameters();
    loadStartupPreset();
}

CorvaneSlicerAudioProcessor::~CorvaneSlicerAudioProcessor()
{
    // The preset loader's thread decodes into the samples: it ends before they go.
    state.stopPresetLoader();
    // A running export drives the engine: it ends before anything is torn down.
    stopExports();
    stopListeningToStringParameters();
    loopSample.removeListener (this);
    previewSample.removeListener (this);
    offlineStretch.removeListener (this);
    state.tempo.removeListener (this);
    state.getParameter (PLAYBACKPITCH).removeListener (this);
    state.getParameter (SAMPLERSEMITONE).removeListener (this);

    // The voices listen to the loop, the stretcher and the tempo source: they go first.
    stretcherUpkeep.stop();
    synth.clearVoices();

    for (auto& source : noiseSources)
        source.reset();
}

//==============================================================================
CorvaneSlicerAudioProcessor::ContentLocation CorvaneSlicerAudioProcessor::findContentFolder (const juce::File& makerFolder)
{
    const auto defaultFolder = makerFolder.getChildFile (productFolderName);

    if (defaultFolder.getChildFile (settingsFileName).existsAsFile())
        return { defaultFolder, false };

    const auto locationFile = getLocationFile (makerFolder);

    if (locationFile.existsAsFile())
    {
        const auto parsed = corvane::UntrustedXml::parseFile (locationFile, corvane::limits::maximumSettingsFileBytes);

        if (const auto& xml = parsed.element; xml != nullptr && xml->getTagName().equalsIgnoreCase ("Data"))
        {
            const auto path = xml->getStringAttribute ("Location");

            // Only an absolute path names a folder: a relative one would depend on the
            // host's working directory. The folder must hold a library, as one chosen by
            // the user must, or the instrument would start with no presets or settings
            // and never offer to locate the real one.
            if (juce::File::isAbsolutePath (path))
                if (const juce::File folder (path); holdsContentLibrary (folder))
                    return { folder, false };
        }
    }

    return { defaultFolder, true };
}

bool CorvaneSlicerAudioProcessor::holdsContentLibrary (const juce::File& folder)
{
    return folder.getChildFile (settingsFileName).existsAsFile()
        && folder.getChildFile ("Preset Banks").exists();
}

juce::File CorvaneSlicerAudioProcessor::getLocationFile (const juce::File& makerFolder)
{
    return makerFolder.getChildFile (productFolderName + " Data Location.txt");
}

CorvaneSlicerAudioProcessor::Relocation CorvaneSlicerAudioProcessor::relocateContent (const juce::File& folder)
{
    if (! holdsContentLibrary (folder))
        return Relocation::wrongFolder;

    juce::XmlElement location ("Data");
    location.setAttribute ("Location", folder.getFullPathName());

    if (! corvane::writeXmlFileSafely (location, getLocationFile (state.dataFolder)))
        return Relocation::locationNotSaved;

    state.contentFolder = folder;
    state.banksFolder = folder.getChildFile ("Preset Banks");
    state.presetExtension = presetFileExtension;
    state.updatePresetList();
    state.loadInitPreset();

    // An editor opened again later must not ask for the library once more.
    contentMissing = false;
    return Relocation::relocated;
}

void CorvaneSlicerAudioProcessor::findContentAndListPresets()
{
    state.contentFolderName = productFolderName;

    const auto location = findContentFolder (state.dataFolder);
    state.contentFolder = location.folder;
    contentMissing = location.missing;

    state.banksFolder = state.contentFolder.getChildFile ("Preset Banks");
    state.presetExtension = presetFileExtension;

    state.updatePresetList();
    state.addListener (this);
}

void CorvaneSlicerAudioProcessor::loadStartupPreset()
{
    // "Init" is loaded once everything it can hold is registered and the processor
    // listens to the loop, so the instrument starts with all of it, drum samples and
    // patterns included, and its loop completes the load as any preset's does.
    state.loadInitPreset();
}

void CorvaneSlicerAudioProcessor::registerSamplesAndPatterns()
{
    loopSample.owner = this;
    bassSample.owner = this;

    for (auto& noise : noiseSamples)
        noise.owner = this;

    loopSample.detectTempoOnLoad = true;
    loopSample.storeInSideFile = true;
    loopSample.xmlName = "Sample";
    bassSample.xmlName = "BassSample";
    state.addSample (&loopSample);
    state.addSample (&bassSample);

    loopSample.sliceModeHandler = &autoSlice;
    loopSample.updateSlicePoints (true);
    bassSample.embedAsWav = true;
    bassSample.rootNoteDetector = &rootNoteDetector;

    // The patterns: saved in this order, and triggered from the keys in the order slice
    // 1-4, drum 1-4, bass 1-4.
    state.addGenericParameter (&playlist);

    for (auto& p : slicePatterns)  state.addGenericParameter (&p);
    for (auto& p : drumPatterns)   state.addGenericParameter (&p);
    for (auto& p : bassPatterns)   state.addGenericParameter (&p);

    for (int i = 0; i < numPatternsPerKind; ++i)
    {
        synth.triggerPatterns[(size_t) i] = &slicePatterns[(size_t) i];
        synth.triggerPatterns[(size_t) (i + 4)] = &drumPatterns[(size_t) i];
        synth.triggerPatterns[(size_t) (i + 8)] = &bassPatterns[(size_t) i];
    }

    for (int i = 0; i < numPatternsPerKind; ++i)
    {
        slicePatterns[(size_t) i].loopSample = &loopSample;
        slicePatterns[(size_t) i].patternIndex = i;
        drumPatterns[(size_t) i].patternIndex = i + 4;
        bassPatterns[(size_t) i].patternIndex = i + 8;

        // The drum grid shows 16 beats; the slice and bass grids keep their own.
        drumPatterns[(size_t) i].gridBeats = 16.0;

        // In the plug-in the bass patterns follow the host's time while it plays.
        bassPatterns[(size_t) i].followHostTransport = isMultiOutput();
        bassPatterns[(size_t) i].hostPlaying = &hostIsPlaying;
    }

    // Every pattern reads the block's place on the host's beat from the one clock.
    playlist.clock = &clock;

    for (int i = 0; i < numPatternsPerKind; ++i)
    {
        slicePatterns[(size_t) i].clock = &clock;
        drumPatterns[(size_t) i].clock = &clock;
        bassPatterns[(size_t) i].clock = &clock;
    }

    playlist.patternIndex = 12;
    playlist.gridBeats = 300.0;

    for (auto& pattern : drumPatterns)
    {
        for (int k = 0; k < numDrumLanes; ++k)
        {
            auto& lane = pattern.getLane (k);
            lane.setSample (&drumSamples[(size_t) k]);
            lane.sideChainBus = &sideChainBuffer;
            lane.reverbBus = &buses[4];
        }
    }

    const juce::String drumIds[numDrumLanes] = { DRUM1, DRUM2, DRUM3, DRUM4, DRUM5, DRUM6, DRUM7, DRUM8, DRUM9, DRUM10 };

    for (int k = 0; k < numDrumLanes; ++k)
    {
        auto& drum = drumSamples[(size_t) k];
        drum.owner = this;
        drum.embedAsWav = true;
        drum.xmlName = drumIds[k];
    }

    for (auto& drum : drumSamples)
        state.addSample (&drum);

    state.tempo.addListener (this);

    for (auto& s : samplerSynths)
        s.keyBuffer = &sideChainBuffer;
}

void CorvaneSlicerAudioProcessor::connectNoiseSamples()
{
    for (int i = 0; i < numRacks; ++i)
        noiseSources[(size_t) i] = std::make_unique<SampleNoiseSource<corvane::Sample>> (noiseSamples[(size_t) i],
                                                                                         racks.racks[i].tape);
}

void CorvaneSlicerAudioProcessor::createVoices()
{
    const auto notes = bassNoteSet();

    for (int i = 0; i < numSamplerSynths; ++i)
    {
        auto& s = samplerSynths[(size_t) i];
        const bool patternSynth = i < numSamplerSynths - 1;

        s.addSound (new SampleSound ("Bass", bassSample, notes, 60, 0.001, 0.08, 60.0));
        s.addVoice (new SampleVoice());

        if (patternSynth)
        {
            s.addVoice (new SampleVoice());
            s.meterValue = &sideChainReduction;
        }
    }

    for (int i = 0; i < numSliceVoices; ++i)
    {
        auto* voice = new SliceSynthVoice (state, loopSample, buses[1], buses[2], buses[3], offlineStretch);
        // The upkeep makes the live stretchers' engines once a loop is in, off the host's
        // construction and preparation: an instance that never stretches live never pays.
        voice->leaveStretcherToWorker();
        voice->shareStretchStarts (synth.stretchStarts);
        synth.addVoice (voice);
        stretcherUpkeep.watch (voice);
    }

    for (int i = 0; i < numPatternsPerKind; ++i)
    {
        playlist.patternTable[(size_t) i] = &slicePatterns[(size_t) i];
        playlist.patternTable[(size_t) (i + 4)] = &drumPatterns[(size_t) i];
        playlist.patternTable[(size_t) (i + 8)] = &bassPatterns[(size_t) i];
    }
}

//==============================================================================
CorvaneSlicerAudioProcessor::StretcherUpkeep::StretcherUpkeep()
    : juce::Thread ("Stretcher upkeep")
{
}

CorvaneSlicerAudioProcessor::StretcherUpkeep::~StretcherUpkeep()
{
    stop();
}

void CorvaneSlicerAudioProcessor::StretcherUpkeep::watch (SliceSynthVoice* voice)
{
    {
        const juce::ScopedLock sl (voicesLock);
        voices.push_back (voice);
    }

    startThread (juce::Thread::Priority::low);
}

void CorvaneSlicerAudioProcessor::StretcherUpkeep::stop()
{
    // A rebuild is never cut short: the thread leaves between two of them.
    stopThread (-1);
    const juce::ScopedLock sl (voicesLock);
    voices.clear();
}

void CorvaneSlicerAudioProcessor::StretcherUpkeep::run()
{
    while (! threadShouldExit())
    {
        {
            const juce::ScopedLock sl (voicesLock);

            for (auto* voice : voices)
            {
                if (threadShouldExit())
                    return;

                voice->maintainStretcher();
            }
        }

        wait (intervalMs);
    }
}

//==============================================================================
int CorvaneSlicerAudioProcessor::startNoteForName (const juce::String& name) const
{
    const int position = noteNames.indexOf (name);
    return 24 + juce::jmax (0, position);
}

void CorvaneSlicerAudioProcessor::updateKeyMap()
{
    const int base = linkSequencerStart ? loopSample.startNote - 12 : 12;

    triggerBaseNote = base - 12;
    synth.triggerBaseNote = base - 12;
    drumKeyBase = base;
    playlist.noteOffset = base - 12;

    for (auto& pattern : drumPatterns)
        pattern.noteOffset = base;

    // Only the first drum pattern plays the live drum keys.
    drumPatterns[0].firstDrumKey = base;
    drumPatterns[0].endDrumKey = base + numDrumLanes;
}

void CorvaneSlicerAudioProcessor::applyStartupSettings()
{
    const auto settings = state.loadSettingsFile();

    if (settings == nullptr)
    {
        loopSample.setStartNote (24);
        updateKeyMap();
    }
    else
    {
        const auto startNoteName = settings->getStringAttribute ("StartNote", "C2");
        loopSample.setStartNote (startNoteForName (startNoteName));
        state.setStringParameter ("SliceBaseNote", startNoteName);

        guiRenderingEnabled = settings->getBoolAttribute ("EnableGUIRenderer", guiRenderingEnabled);
        beatStarter         = settings->getBoolAttribute ("BeatStarter", beatStarter);
        appendName          = settings->getBoolAttribute ("AppendName", appendName);
        linkPitch           = settings->getBoolAttribute ("LinkPitch", linkPitch);
        linkSequencerStart  = settings->getBoolAttribute ("LinkSeqSliceStartNote", linkSequencerStart);

        updateKeyMap();

        exportDrumsAsStems = settings->getBoolAttribute ("ExportDrumStems", exportDrumsAsStems);

        const auto quality = settings->getStringAttribute ("Quality", "Good");
        offlineStretch.setQuality (quality == "Better (Slower)" ? ztxQualityBetter
                                 : quality == "Best (Slow)"     ? ztxQualityBest
                                                                : ztxQualityGood);
    }

    drumReverb.setMix (1.0f);
    drumReverb.setHighCut (17000.0f);

    // The last registration: the processor hears the loop's events first.
    loopSample.addListener (this);
}

//==============================================================================
juce::String CorvaneSlicerAudioProcessor::getDeliverableName (Deliverable d)
{
    return d == Deliverable::multiOutputPlugin ? "Corvane Quarn (Multi Output)" : "Corvane Quarn";
}

juce::AudioProcessor::BusesProperties CorvaneSlicerAudioProcessor::busesFor (Deliverable d)
{
    BusesProperties buses;

    if (d == Deliverable::multiOutputPlugin)
    {
        buses = buses.withOutput ("FX Rack 1", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("FX Rack 2", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("FX Rack 3", juce::AudioChannelSet::stereo(), true);
    }
    else
    {
        buses = buses.withOutput ("Master Output", juce::AudioChannelSet::stereo(), true);
    }

    return buses;
}

const juce::String CorvaneSlicerAudioProcessor::getName() const
{
    return getDeliverableName (deliverable);
}


bool CorvaneSlicerAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // The layout is fixed: no inputs, and exactly the declared stereo outputs.
    if (! layout.inputBuses.isEmpty())
        return false;

    const int expectedOutputs = isMultiOutput() ? 3 : 1;

    if (layout.outputBuses.size() != expectedOutputs)
        return false;

    for (auto& set : layout.outputBuses)
        if (set != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

namespace
{
std::atomic<CorvaneSlicerAudioProcessor::EditorFactory> editorFactory { nullptr };
}

void CorvaneSlicerAudioProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    editorFactory = factory;
}

juce::AudioProcessorEditor* CorvaneSlicerAudioProcessor::createEditor()
{
    if (auto factory = editorFactory.load())
        return factory (*this);

    return new juce::GenericAudioProcessorEditor (*this);
}
