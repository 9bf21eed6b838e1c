#include "corvane_lib/PluginState.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/ZellAudioProcessor.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/UntrustedXml.h"
#include <cmath>
#include <optional>

namespace corvane
{
const char* const PluginState::loopFileExtension = ".quarnLoop";
const char* const PluginState::beatStarterExtension = ".quarnBeat";

//==============================================================================
/** Reads the preset asked for last on a thread of its own and hands it to the message
    thread, which applies it unless a newer request has come since. */
class PluginState::PresetLoader  : private juce::Thread,
                                   private juce::AsyncUpdater
{
public:
    explicit PresetLoader (PluginState& s)  : juce::Thread ("Preset Loader"), state (s) {}
    ~PresetLoader() override                { stop(); }

    void request (const juce::File& file, std::function<void (PresetRead&)> apply)
    {
        {
            const juce::ScopedLock sl (lock);
            pending = Request { file, std::move (apply), ++latest };
            done.reset();
            busy = true;
        }

        if (! isThreadRunning())
            startThread();

        notify();
    }

    void cancel()
    {
        const juce::ScopedLock sl (lock);
        ++latest;
        pending.reset();
        done.reset();
        busy = false;
    }

    bool isBusy() const
    {
        const juce::ScopedLock sl (lock);
        return busy;
    }

    void stop()
    {
        cancel();
        cancelPendingUpdate();
        signalThreadShouldExit();
        notify();
        // The read in progress ends soon: the decoding checks the exit flag.
        stopThread (-1);

        // A parsed preset still refers to the samples, which whoever stops the loader still has.
        std::vector<std::unique_ptr<Done>> applied;

        {
            const juce::ScopedLock sl (lock);
            std::swap (applied, toFree);
        }
    }

private:
    struct Request
    {
        juce::File file;
        std::function<void (PresetRead&)> apply;
        juce::uint64 generation = 0;
    };

    struct Done
    {
        Request request;
        PresetRead read;
    };

    void run() override
    {
        while (! threadShouldExit())
        {
            std::optional<Request> job;
            std::vector<std::unique_ptr<Done>> applied;

            {
                const juce::ScopedLock sl (lock);
                std::swap (job, pending);
                std::swap (applied, toFree);
            }

            applied.clear();

            if (! job.has_value())
            {
                wait (-1);
                continue;
            }

            const auto generation = job->generation;
            const auto overtaken = [this, generation] { return threadShouldExit() || latest.load() != generation; };

            if (state.beforeBackgroundRead != nullptr)
                state.beforeBackgroundRead (job->file);

            auto read = state.readPreset (job->file, overtaken);

            {
                const juce::ScopedLock sl (lock);

                if (overtaken())
                    continue;       // dropped here, on the worker, with its decoded audio

                done = std::make_unique<Done> (Done { std::move (*job), std::move (read) });
            }

            triggerAsyncUpdate();
        }
    }

    void handleAsyncUpdate() override
    {
        std::unique_ptr<Done> result;

        {
            const juce::ScopedLock sl (lock);

            if (done == nullptr || done->request.generation != latest.load())
                return;

            result = std::move (done);
        }

        result->request.apply (result->read);

        {
            const juce::ScopedLock sl (lock);

            if (result->request.generation == latest.load())
                busy = false;

            // Freed on the worker: the parsed document holds a beat starter's embedded audio
            // as text, tens of megabytes whose release held the message thread for 10 ms.
            toFree.push_back (std::move (result));
        }

        notify();
    }

    PluginState& state;
    juce::CriticalSection lock;
    std::optional<Request> pending;
    std::unique_ptr<Done> done;
    std::vector<std::unique_ptr<Done>> toFree;     // applied, for the worker to free
    std::atomic<juce::uint64> latest { 0 };
    bool busy = false;
};

PluginState::PluginState (ZellAudioProcessor& owner)
    : processor (owner)
{
    parameters.reserve (300);
    presetList.ensureStorageAllocated (500);
    banksFolder = contentFolder.getChildFile ("Preset Banks");
}

PluginState::~PluginState() = default;

//==============================================================================
void PluginState::addAudioParameter (ZellAudioParameter* p, bool restoreSilently, bool hiddenFromHost)
{
    jassert (p != nullptr);

    if (! hiddenFromHost)
        processor.addParameter (p);

    parameters.push_back (p);
    p->addListener (this);
    p->restoreSilently = restoreSilently;
    p->hiddenFromHost = hiddenFromHost;
}

StringParameter& PluginState::addStringParameter (const juce::String& id, const juce::String& defaultValue)
{
    return *stringParameters.add (new StringParameter (id, defaultValue));
}

EffectRackOrder& PluginState::addEffectRackOrder (const juce::String& id, int slotCount)
{
    return *rackOrders.add (new EffectRackOrder (id, slotCount));
}

void PluginState::addSample (StateSample* s)                       { samples.push_back (s); }
void PluginState::addGenericParameter (GenericParameter* g)    { genericParameters.push_back (g); }

void PluginState::setLookAndFeel (std::unique_ptr<juce::LookAndFeel> newLookAndFeel)
{
    if (newLookAndFeel.get() != lookAndFeel.get())
        lookAndFeel = std::move (newLookAndFeel);
    else
        newLookAndFeel.release();   // the same object: already ours
}

void PluginState::addListener (Listener* l)                    { listeners.add (l); }
void PluginState::removeListener (Listener* l)                 { listeners.remove (l); }

//==============================================================================
ZellAudioParameter* PluginState::findParameter (const juce::String& id) const
{
    for (auto* p : parameters)
        if (p->paramID == id)
            return p;

    return nullptr;
}

ZellAudioParameter& PluginState::getParameter (const juce::String& id)
{
    if (auto* p = findParameter (id))
        return *p;

    return fallbackParameter;
}

void PluginState::bind (const juce::String& id, juce::Slider* slider, bool showPopup, juce::Label* label, bool refresh)
{
    getParameter (id).bind (slider, showPopup, label, refresh);
}

void PluginState::bind (const juce::String& id, juce::Button* button, bool)
{
    getParameter (id).bind (button);
}

void PluginState::bind (const juce::String& id, juce::ComboBox* box, bool)
{
    getParameter (id).bind (box, true);
}

void PluginState::bindToFunction (const juce::String& id, std::function<void (float)> fn, bool callNow)
{
    auto& p = getParameter (id);
    p.addFunction (fn);

    if (callNow)
        fn (p.getRangedValue());
}

//==============================================================================
void PluginState::setStringParameter (const juce::String& id, const juce::String& value)
{
    for (auto* sp : stringParameters)
    {
        if (sp->id == id)
        {
            sp->value = value;
            sp->listeners.call ([&] (StringParameter::Listener& l) { l.StringChanged (id, value); });
        }
    }
}

void PluginState::addStringParameterListener (const juce::String& id, StringParameter::Listener* listener, bool callNow)
{
    for (auto* sp : stringParameters)
    {
        if (sp->id != id)
            continue;

        if (listener != nullptr)
            sp->listeners.add (listener);

        if (callNow)
        {
            const auto value = sp->value;
            sp->listeners.call ([&] (StringParameter::Listener& l) { l.StringChanged (id, value); });
        }
    }
}

void PluginState::removeStringParameterListener (const juce::String& id, StringParameter::Listener* listener)
{
    for (auto* sp : stringParameters)
        if (sp->id == id)
            sp->listeners.remove (listener);
}

StringParameter* PluginState::findStringParameter (const juce::String& id) const
{
    for (auto* sp : stringParameters)
        if (sp->id == id)
            return sp;

    return nullptr;
}

juce::String PluginState::getStringParameter (const juce::String& id) const
{
    if (auto* sp = findStringParameter (id))
        return sp->value;

    return {};
}

EffectRackOrder* PluginState::findEffectRackOrder (const juce::String& id) const
{
    for (auto* order : rackOrders)
        if (order->id == id)
            return order;

    return nullptr;
}

juce::String PluginState::getLastLoadProblem() const       { return lastLoadProblem.get(); }
void PluginState::setLastLoadProblem (const juce::String& problem) { lastLoadProblem.set (problem); }

void PluginState::popupMenuResult (ZellAudioParameter& p, int result)
{
    popupMenuParameter = &p;
    popupChoiceOne = result == 1;
    popupChoiceTwo = result == 2;
}

//==============================================================================
namespace
{
    // Names read from a state or a file end up in folder and file names: keep them
    // from naming a path outside their folder.
    juce::String safeName (const juce::String& name)
    {
        auto cleaned = name.replaceCharacters ("/\\", "--");
        return cleaned == "." || cleaned == ".." ? juce::String() : cleaned;
    }

    // The racks run their slots in this order: each slot must appear exactly once, or it
    // would run twice per block or never. Position i takes token i when that names a slot
    // not placed yet; otherwise (a repeat, a token outside the slots, a position past the
    // tokens) its own slot when that is still free. The slots left over fill the remaining
    // positions in ascending order.
    void restoreRackOrder (EffectRackOrder& rack, const juce::StringArray& tokens)
    {
        const int n = rack.order.size();
        std::vector<int> order ((size_t) n, -1);
        std::vector<bool> placed ((size_t) n, false);

        const auto place = [&] (int position, int slot)
        {
            if (! juce::isPositiveAndBelow (slot, n) || placed[(size_t) slot])
                return false;

            order[(size_t) position] = slot;
            placed[(size_t) slot] = true;
            return true;
        };

        for (int i = 0; i < n; ++i)
            if (! (i < tokens.size() && place (i, tokens[i].getIntValue())))
                place (i, i);

        int nextFree = 0;

        for (int i = 0; i < n; ++i)
        {
            if (order[(size_t) i] >= 0)
                continue;

            while (placed[(size_t) nextFree])
                ++nextFree;

            place (i, nextFree);
        }

        // One hold of the short lock the audio thread reads under, so that no block sees
        // half of the new order.
        const juce::ScopedLock sl (rack.order.getLock());

        for (int i = 0; i < n; ++i)
            rack.order.set (i, order[(size_t) i]);
    }
}

juce::File PluginState::getSideFile() const
{
    if (currentPresetFile.isEmpty() || ! juce::File::isAbsolutePath (currentPresetFile))
        return {};

    return FolderListing::withExtension (juce::File (currentPresetFile), loopFileExtension);
}

StateSample* PluginState::getSideFileSample() const
{
    for (auto* sample : samples)
        if (sample->isStoredInSideFile())
            return sample;

    return nullptr;
}

std::unique_ptr<juce::XmlElement> PluginState::createSideFileDocument (const StateSample& sample)
{
    if (sample.hasAudioToSave())
        return sample.createStateXml();

    // Without audio the file still says so: loading the preset then empties the sample
    // instead of keeping whatever it held before.
    return StateSample::createEmptyElement (sample.getStateName());
}

std::unique_ptr<juce::XmlElement> PluginState::buildState (bool embedSamples)
{
    processor.copyEngineStateIntoParameters();
    auto xml = std::make_unique<juce::XmlElement> ("PluginState");

    // Without embedding, a sample kept in a side file has no element here.
    for (auto* sample : samples)
        if (sample->hasAudioToSave() && (embedSamples || ! sample->isStoredInSideFile()))
            if (auto child = sample->createStateXml())
                xml->addChildElement (child.release());

    // Every text is written within the bound the reader applies, so that what is saved
    // always loads again whole.
    if (presetName.isNotEmpty())  xml->setAttribute ("preset", fitText (presetName, limits::maximumNameLength));
    if (bankName.isNotEmpty())    xml->setAttribute ("bank", fitText (bankName, limits::maximumNameLength));
    xml->setAttribute ("PresetVersion", currentVersion);

    for (auto* p : parameters)
        xml->setAttribute (p->getParameterID(), (double) p->getValue());

    dormantItems.writeEnvelopes (*xml);

    for (auto* sp : stringParameters)
        xml->setAttribute (sp->id, fitText (sp->value));

    for (auto* rack : rackOrders)
    {
        juce::StringArray entries;

        for (int i = 0; i < rack->order.size(); ++i)
            entries.add (juce::String (rack->order[i]));

        xml->setAttribute (rack->id, entries.joinIntoString (","));
    }

    dormantItems.writeWavetablesMatrixAndSteps (*xml);

    for (auto* g : genericParameters)
        if (auto child = g->getAsXML())
            xml->addChildElement (child.release());

    dormantItems.writeFloatArrays (*xml);
    return xml;
}

std::unique_ptr<juce::XmlElement> PluginState::convertStateToXml (bool embedSamples)
{
    const juce::ScopedLock sl (saveRestoreLock);

    if (! embedSamples)
        if (auto* sample = getSideFileSample())
            if (auto side = getSideFile(); side != juce::File())
                if (auto document = createSideFileDocument (*sample))
                    writeXmlFileSafely (*document, side);

    return buildState (embedSamples);
}

void PluginState::updateStateFromXML (juce::XmlElement* xml, bool fromHost)
{
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PluginState"))
        return;

    const juce::ScopedLock sl (saveRestoreLock);
    listeners.call ([] (Listener& l) { l.beforePresetLoaded(); });

    presetName = safeName (xml->getStringAttribute ("preset"));
    bankName = safeName (xml->getStringAttribute ("bank"));
    loadedVersion = xml->getIntAttribute ("PresetVersion", 0);

    dormantItems.readEnvelopes (*xml);

    for (auto* sp : stringParameters)
    {
        sp->value = xml->getStringAttribute (sp->id, sp->defaultValue);
        const auto id = sp->id, value = sp->value;
        sp->listeners.call ([&] (StringParameter::Listener& l) { l.StringChanged (id, value); });
    }

    for (auto* rack : rackOrders)
    {
        juce::StringArray tokens;

        if (auto text = xml->getStringAttribute (rack->id); text.isNotEmpty())
            tokens.addTokens (text, ",", "");

        restoreRackOrder (*rack, tokens);
        rack->sendOrderChanged();
    }

    dormantItems.readMatrix (*xml);
    restoreParameters (*xml);
    restoreSamples (*xml, fromHost);
    dormantItems.readSteps (*xml);

    for (auto* g : genericParameters)
        g->updateFromXML (findChildIgnoringCase (*xml, g->name));

    dormantItems.readWavetablesAndFloatArrays (*xml);

    processor.applyEngineStateFromParameters (fromHost);
    listeners.call ([] (Listener& l) { l.presetLoaded(); });
    processor.updateHostDisplay();
}

void PluginState::restoreParameters (const juce::XmlElement& xml)
{
    for (auto* p : parameters)
    {
        const auto& id = p->getParameterID();
        double v = xml.hasAttribute (id) ? xml.getDoubleAttribute (id) : (double) p->getDefaultValue();

        // A damaged file must not hand the engine NaN or a value outside 0..1.
        if (! std::isfinite (v))
            v = (double) p->getDefaultValue();

        v = juce::jlimit (0.0, 1.0, v);

        if (! p->restoreSilently)
        {
            if (loadedVersion < currentVersion)
                v = (double) processor.LoadingOldParameterValueFromPreset (id, (float) v, loadedVersion);

            p->setValue ((float) v);
            p->sendValueChangedMessageToListeners ((float) v);
        }
        else
        {
            p->restoreValueSilently ((float) v);
        }
    }
}

void PluginState::prepareStateFromXML (const juce::XmlElement& xml, const std::function<bool()>& shouldStop)
{
    for (auto* sample : samples)
        if (auto* child = findChildIgnoringCase (xml, sample->getStateName()))
            sample->prepareFromStateXml (*child, shouldStop);
}

void PluginState::dropPreparedState (const juce::XmlElement& xml)
{
    for (auto* sample : samples)
        if (auto* child = findChildIgnoringCase (xml, sample->getStateName()))
            sample->dropPrepared (*child);
}

void PluginState::restoreSamples (const juce::XmlElement& xml, bool fromHost)
{
    for (auto* sample : samples)
    {
        if (auto* child = findChildIgnoringCase (xml, sample->getStateName()))
            sample->restoreFromStateXml (*child);
        else if (! sample->isStoredInSideFile() || fromHost)
            sample->clearForState();
        else
            sample->restoreFromSideFile (getSideFile());
    }
}

//==============================================================================
juce::String PluginState::checkPresetSave (const juce::String& name, const juce::File& bankFolder) const
{
    if (name.getNumBytesAsUTF8() > (size_t) maxPresetNameBytes)
        return "The name is too long (" + juce::String (maxPresetNameBytes) + " bytes at most).";

    if (isLibraryGone() && bankFolder.isAChildOf (contentFolder))
        return "Not saved: the library folder is gone (moved or deleted?).";

    return {};
}

bool PluginState::savePreset (juce::File presetFolder, bool)
{
    lastSaveProblem = checkPresetSave (presetFolder.getFileName(), presetFolder.getParentDirectory());

    if (lastSaveProblem.isNotEmpty())
        return false;

    const auto isNew = ! presetFolder.exists();

    if (writePreset (presetFolder))
        return true;

    // An empty folder would be listed as a preset. Only an empty one goes.
    if (isNew && presetFolder.isDirectory())
        presetFolder.deleteFile();

    if (lastSaveProblem.isEmpty())
        lastSaveProblem = "Not saved: the preset could not be written (is the disk full?).";

    return false;
}

bool PluginState::writePreset (const juce::File& presetFolder)
{
    const juce::ScopedLock sl (saveRestoreLock);
    isBeatStarter = false;
    const auto oldName = presetName, oldBank = bankName, oldFile = currentPresetFile;

    // The folder is named after the preset: the whole name is the preset's, dots and all.
    presetName = presetFolder.getFileName();
    bankName = presetFolder.getParentDirectory().getFileName();

    if (currentPresetFile.equalsIgnoreCase (presetFolder.getFullPathName())
         && juce::File (currentPresetFile).getFileExtension() == beatStarterExtension)
        return saveBeatStarterPreset();

    auto restore = [&]
    {
        presetName = oldName;
        bankName = oldBank;
        currentPresetFile = oldFile;
        return false;
    };

    if (! presetFolder.createDirectory().wasOk())
        return restore();

    const auto presetFile = FolderListing::childFile (presetFolder, presetName + "." + presetExtension);
    currentPresetFile = presetFile.getFullPathName();

    // The preset and its loop are written aside first and then replace the old pair
    // together, so that a failed save leaves the old preset and its loop as they were.
    std::vector<FileReplacement> files;
    std::unique_ptr<juce::TemporaryFile> loopTemp;

    if (auto* sample = getSideFileSample())
    {
        const auto loopFile = getSideFile();
        loopTemp = std::make_unique<juce::TemporaryFile> (loopFile, temporaryFileBeside (loopFile));
        const auto document = createSideFileDocument (*sample);

        if (document == nullptr || ! writeXmlToFile (*document, loopTemp->getFile()))
            return restore();

        files.push_back ({ loopTemp->getFile(), loopFile });
    }

    juce::TemporaryFile stateTemp (presetFile, temporaryFileBeside (presetFile));

    if (! writeXmlToFile (*buildState (false), stateTemp.getFile()))
        return restore();

    files.push_back ({ stateTemp.getFile(), presetFile });

    if (! replaceFilesTogether (files, fileMover))
        return restore();

    updatePresetList();
    currentPresetFile = presetFile.getFullPathName();
    return true;
}

bool PluginState::saveBeatStarterPreset()
{
    lastSaveProblem = {};

    if (currentPresetFile.isEmpty() || ! juce::File::isAbsolutePath (currentPresetFile))
        return false;

    const juce::File presetFolder = juce::File (currentPresetFile).getParentDirectory();
    lastSaveProblem = checkPresetSave (presetFolder.getFileName(), presetFolder.getParentDirectory());

    if (lastSaveProblem.isNotEmpty())
        return false;

    if (! presetFolder.isDirectory())
    {
        lastSaveProblem = "Not saved: the preset's folder is gone.";
        return false;
    }

    // The beat starter carries its loop inside itself: rewriting the preset's loop file
    // here would change the main preset behind the user's back.
    const juce::ScopedLock sl (saveRestoreLock);
    auto xml = buildState (true);
    const auto target = FolderListing::withExtension (juce::File (currentPresetFile), beatStarterExtension);

    if (! writeXmlFileSafely (*xml, target))
    {
        lastSaveProblem = "Not saved: the beat starter could not be written (is the disk full?).";
        return false;
    }

    isBeatStarter = true;
    return true;
}

void PluginState::logPresetParseError (const juce::String& message, const juce::File& preset)
{
    const auto debugFile = contentFolder.getChildFile ("Preset Debug.txt");
    debugFile.replaceWithText (message + " -- Name :" + preset.getFileName());
}

bool PluginState::loadPresetInternal (juce::File file, bool inPresetFolder)
{
    cancelPresetLoad();
    auto read = readPreset (file);
    return applyPreset (read, inPresetFolder);
}

PluginState::PresetRead PluginState::readPreset (const juce::File& file, const std::function<bool()>& shouldStop)
{
    PresetRead read (*this, file);

    if (! file.existsAsFile())
        return read;

    auto parsed = UntrustedXml::parseFile (file, limits::maximumStateFileBytes, shouldStop);
    read.element = std::move (parsed.element);
    read.error = parsed.stopped ? juce::String() : parsed.error;

    // Processing is suspended while the preset applies: its samples are decoded now.
    if (read.element != nullptr)
        prepareStateFromXML (*read.element, shouldStop);

    return read;
}

bool PluginState::applyPreset (PresetRead& read, bool inPresetFolder)
{
    const auto& file = read.file;

    if (read.element == nullptr)
    {
        if (read.error.isNotEmpty())
        {
            logPresetParseError (read.error, file);
            setLastLoadProblem ("The preset \"" + file.getFileNameWithoutExtension() + "\" was not loaded: " + read.error);
        }

        return false;
    }

    setLastLoadProblem ({});
    currentPresetFile = file.getFullPathName();
    updateStateFromXML (read.element.get(), false);

    presetName = file.getFileNameWithoutExtension();
    bankName = inPresetFolder ? file.getParentDirectory().getParentDirectory().getFileName()
                              : file.getParentDirectory().getFileName();
    return true;
}

PluginState::PresetRead::~PresetRead()
{
    // Applied, the samples took their audio already; otherwise it must not stay behind,
    // keyed to an element that is gone.
    if (element != nullptr && state != nullptr)
        state->dropPreparedState (*element);
}

void PluginState::loadPresetInBackground (const juce::File& file, bool inPresetFolder, bool beatStarter)
{
    readPresetInBackground (file, [this, inPresetFolder, beatStarter] (PresetRead& read)
    {
        isBeatStarter = beatStarter;
        applyPreset (read, inPresetFolder);
    });
}

void PluginState::readPresetInBackground (const juce::File& file, std::function<void (PresetRead&)> apply)
{
    if (presetLoader == nullptr)
        presetLoader = std::make_unique<PresetLoader> (*this);

    presetLoader->request (file, std::move (apply));
}

void PluginState::cancelPresetLoad()
{
    if (presetLoader != nullptr)
        presetLoader->cancel();
}

bool PluginState::isLoadingPreset() const
{
    return presetLoader != nullptr && presetLoader->isBusy();
}

void PluginState::stopPresetLoader()
{
    if (presetLoader != nullptr)
        presetLoader->stop();
}

bool PluginState::loadInitPreset()
{
    isBeatStarter = false;
    const bool loaded = loadPresetInternal (banksFolder.getChildFile (juce::String (initPresetName) + "." + presetExtension), false);

    if (loaded)
    {
        currentPresetFile = {};
        presetName = initPresetName;
    }

    return loaded;
}

bool PluginState::holdsBlankCanvas() const
{
    return presetName.isEmpty();
}

bool PluginState::isLibraryGone() const
{
    // Moved or deleted while the instrument runs: making its folders again would leave an
    // empty skeleton where the user's library was.
    return contentFolder != juce::File() && contentFolder == librarySeen && ! contentFolder.isDirectory();
}

void PluginState::updatePresetList()
{
    if (contentFolder.isDirectory())
        librarySeen = contentFolder;

    listFilesAsFileArray (banksFolder, presetList, "*." + presetExtension, false);
}

std::unique_ptr<juce::XmlElement> PluginState::loadSettingsFile()
{
    const auto file = contentFolder.getChildFile ("Settings.txt");

    if (! file.existsAsFile())
        return {};

    auto parsed = UntrustedXml::parseFile (file, limits::maximumSettingsFileBytes);
    auto xml = std::move (parsed.element);

    if (xml == nullptr)
        juce::Logger::writeToLog ("\"" + file.getFullPathName() + "\" was not read: " + parsed.error);

    if (xml != nullptr && xml->hasAttribute ("SkinName"))
        skinName = xml->getStringAttribute ("SkinName");

    return xml;
}

bool PluginState::saveSettingsFile (const juce::XmlElement* settings)
{
    if (settings == nullptr)
        return false;

    // Within the reader's bounds, so that the file always reads back.
    juce::XmlElement bounded (*settings);

    for (int i = 0; i < bounded.getNumAttributes(); ++i)
        if (bounded.getAttributeValue (i).length() > limits::maximumTextLength)
            bounded.setAttribute (bounded.getAttributeName (i), fitText (bounded.getAttributeValue (i)));

    return writeXmlFileSafely (bounded, contentFolder.getChildFile ("Settings.txt"));
}
}
