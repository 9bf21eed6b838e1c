// The built VST3 bundle as a VST3 host meets it: loaded through JUCE's VST3 hosting, so
// that every question goes through the plug-in's VST3 controller and component.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "engine/PluginProcessor.h"
#include "TestHelpers.h"

#include <cstdlib>

namespace
{
/** The user's folders point at a temporary home while a test runs, so that the plug-in
    reads and writes no real content library. */
struct TemporaryHome
{
    TemporaryHome()
    {
        folder.createDirectory();
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("CorvaneHostedHome-" + juce::Uuid().toString()) };
    juce::String previous;
};

/** The bundle folder around the built binary's folder (<bundle>/Contents/<architecture>). */
juce::String bundlePath()
{
    return juce::File (CORVANE_VST3_BINARY_FOLDER).getParentDirectory().getParentDirectory().getFullPathName();
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath());

    if (types.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

struct GestureLog  : public juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool) override     { gestures.add (index); }
    juce::Array<int, juce::CriticalSection> gestures;
};

class HostedPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instance = loadBundle();
        ASSERT_NE (instance, nullptr) << "the bundle " << bundlePath() << " does not load";

        // The identifiers and texts the instrument itself gives, in its own order.
        auto reference = std::make_unique<CorvaneSlicerAudioProcessor> (CorvaneSlicerAudioProcessor::Deliverable::multiOutputPlugin,
                                                                        home.folder.getChildFile ("Reference"));
        for (auto* p : reference->getParameters())
        {
            auto& z = *dynamic_cast<corvane::ZellAudioParameter*> (p);
            identifiers.add (z.getParameterID());
            names.add (z.getName (128));
        }
    }

    /** The host's parameter for an identifier: the one whose VST3 ID is the identifier's
        hash (top bit cleared), as the wrapper makes it. */
    juce::AudioProcessorParameter* hostedParameter (const juce::String& identifier)
    {
        const auto vst3ID = juce::String ((juce::uint32) identifier.hashCode() & 0x7fffffffu);

        for (auto* p : instance->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == vst3ID)
                return p;

        return nullptr;
    }

    TemporaryHome home;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::StringArray identifiers, names;
};
}

TEST_F (HostedPlugin, EachParameterHasTheIDOfItsIdentifierInTheOrderOfTheTable)
{
    ASSERT_EQ (identifiers.size(), 399);
    int previousIndex = -1;

    for (int i = 0; i < identifiers.size(); ++i)
    {
        auto* p = hostedParameter (identifiers[i]);
        ASSERT_NE (p, nullptr) << identifiers[i];
        EXPECT_EQ (p->getName (128), names[i]);
        EXPECT_GT (p->getParameterIndex(), previousIndex) << identifiers[i];
        previousIndex = p->getParameterIndex();
    }

    // A second instance (a host reopening its session) has the same IDs in the same places.
    auto again = loadBundle();
    ASSERT_NE (again, nullptr);
    ASSERT_EQ (again->getParameters().size(), instance->getParameters().size());

    for (int i = 0; i < instance->getParameters().size(); ++i)
        EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (again->getParameters()[i])->getParameterID(),
                   dynamic_cast<juce::HostedAudioProcessorParameter*> (instance->getParameters()[i])->getParameterID());
}

TEST_F (HostedPlugin, EveryValuesTextParsesBackToThatValue)
{
    for (auto& identifier : identifiers)
    {
        auto* p = hostedParameter (identifier);
        ASSERT_NE (p, nullptr) << identifier;
        const float current = p->getValue();

        for (int step = 0; step <= 20; ++step)
        {
            const float v = (float) step / 20.0f;
            const auto text = p->getText (v, 128);
            const float back = p->getValueForText (text);
            EXPECT_EQ (p->getText (back, 128), text) << identifier << " at " << v;
        }

        EXPECT_EQ (p->getValue(), current) << identifier;
    }

    // A lane's points read as their own values, and typed units are understood.
    auto* gain = hostedParameter ("drumSeqGain");
    ASSERT_NE (gain, nullptr);
    EXPECT_NE (gain->getText (0.0f, 128), gain->getText (1.0f, 128));
    const float minus12 = gain->getValueForText ("-12 dB");
    EXPECT_EQ (gain->getText (minus12, 128), "-12.00 dB");
}

TEST_F (HostedPlugin, RestoringASessionSendsNoGestures)
{
    GestureLog log;

    for (auto* p : instance->getParameters())
        p->addListener (&log);

    juce::MemoryBlock fresh, changed;
    instance->getStateInformation (fresh);

    for (auto& identifier : identifiers)
        if (auto* p = hostedParameter (identifier))
            p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.1f : 0.9f);

    instance->getStateInformation (changed);
    corvane::test::pumpMessages (100);
    log.gestures.clear();

    for (int round = 0; round < 3; ++round)
    {
        instance->setStateInformation (fresh.getData(), (int) fresh.getSize());
        corvane::test::pumpMessages (100);
        instance->setStateInformation (changed.getData(), (int) changed.getSize());
        corvane::test::pumpMessages (100);
    }

    EXPECT_EQ (log.gestures.size(), 0);

    // The restored session holds the changed values.
    auto* stretch = hostedParameter ("stretchAlgo");
    ASSERT_NE (stretch, nullptr);
    EXPECT_NE (stretch->getValue(), stretch->getDefaultValue());

    for (auto* p : instance->getParameters())
        p->removeListener (&log);
}

TEST_F (HostedPlugin, OpensAndClosesItsOwnEditorInAHostWindowAgainAndAgain)
{
    // A first opening shows half the canvas; a window larger than the screen is made to
    // fit it, and a later opening keeps the size the last one had.
    juce::Rectangle<int> size (1388, 884);

    for (int opening = 0; opening < 3; ++opening)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getLocalBounds(), size) << "opening " << opening;

        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        corvane::test::pumpMessages (300);
        EXPECT_TRUE (editor->isShowing());
        size = editor->getLocalBounds();

        editor.reset();
        corvane::test::pumpMessages (100);
    }

    // The plug-in still renders after its editors have gone.
    instance->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    instance->releaseResources();
}

TEST_F (HostedPlugin, AnEditorOpenedAgainHasTheSizeTheHostGaveIt)
{
    // The host sizes the editor's window (its view asked whether it may, and which size
    // of the asked one it takes); closed and opened again, the editor comes back at that
    // size for as long as the instance lives, not at the default half canvas.
    const auto openEditor = [&]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        return editor;
    };

    auto editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (corvane::test::pumpUntil ([&] { return editor->isShowing() && editor->getWidth() == 1388; }));

    editor->setSize (1000, 700);
    // The view keeps the canvas's shape: 1000 wide is 637 high.
    EXPECT_EQ (editor->getWidth(), 1000);
    EXPECT_EQ (editor->getHeight(), 637);
    editor.reset();
    corvane::test::pumpMessages (50);

    for (int opening = 0; opening < 2; ++opening)
    {
        // Placed at the smallest size first (see below), it then asks for its own.
        editor = openEditor();
        EXPECT_TRUE (corvane::test::pumpUntil ([&] { return editor->getWidth() == 1000; }));
        EXPECT_EQ (editor->getWidth(), 1000) << "opening " << opening;
        EXPECT_EQ (editor->getHeight(), 637) << "opening " << opening;
        editor.reset();
        corvane::test::pumpMessages (50);
    }
}


namespace
{
/** An editor opened in a window of its own, as a host opens the plug-in's view. */
std::unique_ptr<juce::AudioProcessorEditor> openHostedEditor (juce::AudioPluginInstance& plugin)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

    if (editor != nullptr)
    {
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
    }

    return editor;
}

juce::MemoryBlock hostSave (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock blob;
    plugin.getStateInformation (blob);
    return blob;
}
}

TEST_F (HostedPlugin, TheHostMaySizeTheEditorFromAQuarterOfTheCanvasToTheWholeAtItsShape)
{
    // The host asks the view which size of the one it wants it takes, then sets it:
    // smaller than the opening size as well as larger, never out of the limits or shape.
    struct Case { int askedWidth, askedHeight, width, height; };
    const Case cases[] {
        { 1000, 700, 1000, 637 },       // smaller than it opened at
        { 300, 300, 694, 442 },         // below the quarter: the quarter
        { 694, 442, 694, 442 },
        { 5000, 4000, 2776, 1768 },     // above the canvas: the canvas
        { 2000, 600, 943, 600 },        // too wide for its height: the height rules
        { 1388, 884, 1388, 884 },
    };

    auto editor = openHostedEditor (*instance);
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return editor->isShowing() && editor->getWidth() == 1388; }));

    for (const auto& c : cases)
    {
        editor->setSize (c.askedWidth, c.askedHeight);
        EXPECT_EQ (editor->getWidth(), c.width) << c.askedWidth << " x " << c.askedHeight;
        EXPECT_EQ (editor->getHeight(), c.height) << c.askedWidth << " x " << c.askedHeight;
    }
}

TEST_F (HostedPlugin, AHostReadingTheViewsSizeAsItIsPlacedReadsTheSmallestThenItOpensAtItsOwn)
{
    // Some hosts take the size the view has right after it is placed in their window as
    // the window's smallest size for good: there it is the quarter of the canvas, and the
    // view then asks for the size it opens at.
    for (const auto& opening : { juce::Point<int> (1388, 884), juce::Point<int> (1700, 1083) })
    {
        auto editor = openHostedEditor (*instance);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 694) << "as placed";
        EXPECT_EQ (editor->getHeight(), 442) << "as placed";

        EXPECT_TRUE (corvane::test::pumpUntil ([&] { return editor->getWidth() == opening.x && editor->getHeight() == opening.y; }))
            << editor->getWidth() << " x " << editor->getHeight() << " instead of " << opening.x << " x " << opening.y;

        // The host makes it larger; the next opening comes back there.
        editor->setSize (1700, 1083);
        editor.reset();
        corvane::test::pumpMessages (50);
    }
}

TEST_F (HostedPlugin, OpeningAndClosingTheEditorChangesNothingTheHostSaves)
{
    // With the starter library in place, so that the start-up "Init" loads its loop, kit
    // and bass, and the browser has banks to show.
    const auto content = home.folder.getChildFile (".config").getChildFile ("Corvane Audio").getChildFile ("Quarn");
    ASSERT_TRUE (juce::File (CORVANE_CONTENT_DIR).copyDirectoryTo (content));

    auto headless = loadBundle();
    auto shown = loadBundle();
    ASSERT_NE (headless, nullptr);
    ASSERT_NE (shown, nullptr);
    corvane::test::pumpMessages (200);

    const auto before = hostSave (*shown);
    EXPECT_EQ (hostSave (*headless), before) << "two instances made the same way";

    for (int opening = 0; opening < 2; ++opening)
    {
        auto editor = openHostedEditor (*shown);
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return editor->isShowing() && editor->getWidth() == 1388; }));
        corvane::test::pumpMessages (300);
        EXPECT_EQ (hostSave (*shown), before) << "with the editor open, opening " << opening;

        editor.reset();
        corvane::test::pumpMessages (100);
        EXPECT_EQ (hostSave (*shown), before) << "after the editor closed, opening " << opening;
    }

    EXPECT_EQ (hostSave (*headless), hostSave (*shown));
}
