// The processor as a host sees it: the IDs its automation lanes are stored under, the
// texts of the values on a lane, the values of typed texts, and the gestures it hears.
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/ParameterTypes.h"
#include "TestHelpers.h"

#include <set>
#include <thread>

namespace
{
using corvane::ZellAudioParameter;
using corvane::test::TemporaryMakerFolder;
using corvane::test::makeProcessor;
using corvane::test::pumpMessages;

// IDs the VST3 wrapper keeps for itself: the bypass, the program and the MIDI controllers
// it offers as parameters (16 channels of 128).
constexpr juce::uint32 wrapperBypassID = 0x62797073, wrapperProgramID = 0x70727374, wrapperMidiIDs = 0x6d636d00;

/** The ID the VST3 wrapper gives a parameter: its identifier's hash, top bit cleared. */
juce::uint32 vst3IDOf (const juce::String& identifier)
{
    return (juce::uint32) identifier.hashCode() & 0x7fffffffu;
}

struct HostListener  : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override  { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override    { gestures.add (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override      { gestures.add (index); }

    std::atomic<int> changes { 0 };
    juce::Array<int, juce::CriticalSection> gestures;
};

/** The controls an editor binds: a combo box for each list, a toggle for each switch and
    a slider for everything else. */
struct BoundControls
{
    explicit BoundControls (CorvaneSlicerAudioProcessor& p)
    {
        for (auto* parameter : p.getParameters())
        {
            auto& z = *dynamic_cast<ZellAudioParameter*> (parameter);
            const auto id = z.getParameterID();

            if (dynamic_cast<corvane::StringListParameter*> (&z) != nullptr)
                p.state.bind (id, boxes.add (new juce::ComboBox()));
            else if (dynamic_cast<corvane::OnOffParameter*> (&z) != nullptr)
                p.state.bind (id, buttons.add (new juce::ToggleButton()));
            else
                p.state.bind (id, sliders.add (new juce::Slider()));
        }
    }

    juce::OwnedArray<juce::ComboBox> boxes;
    juce::OwnedArray<juce::ToggleButton> buttons;
    juce::OwnedArray<juce::Slider> sliders;
};

class HostView : public ::testing::Test
{
protected:
    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> p = makeProcessor (maker.folder, CorvaneSlicerAudioProcessor::Deliverable::multiOutputPlugin);

    /** Moves every host parameter away from its default, as a user shaping a sound. */
    void changeEverything()
    {
        for (auto* parameter : p->getParameters())
        {
            const float v = parameter->getValue();
            parameter->setValueNotifyingHost (v > 0.5f ? v - 0.3f : v + 0.3f);
        }
    }
};
}

TEST_F (HostView, EachParameterIsKnownByItsIdentifierAndKeepsItsIDWhenTheListIsBuiltAgain)
{
    const auto& parameters = p->getParameters();
    ASSERT_EQ (parameters.size(), 399);

    std::set<juce::uint32> ids;
    juce::StringArray identifiers;

    for (auto* parameter : parameters)
    {
        auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        ASSERT_NE (withID, nullptr);
        auto& z = *dynamic_cast<ZellAudioParameter*> (parameter);

        EXPECT_EQ (withID->paramID, z.getParameterID());
        EXPECT_EQ (&p->state.getParameter (withID->paramID), &z);
        EXPECT_EQ (parameter->getVersionHint(), 1);

        const auto id = vst3IDOf (withID->paramID);
        EXPECT_TRUE (ids.insert (id).second) << "two parameters share the ID of " << withID->paramID;
        EXPECT_NE (id, wrapperBypassID);
        EXPECT_NE (id, wrapperProgramID);
        EXPECT_FALSE (id >= wrapperMidiIDs && id < wrapperMidiIDs + 16 * 128) << withID->paramID;
        identifiers.add (withID->paramID);
    }

    // The order stays the registration order of the table.
    EXPECT_EQ (identifiers[0], juce::String ("sAtt"));
    EXPECT_EQ (identifiers[398], juce::String ("latch"));

    // A processor built again (a host reopening a session) hands out the same IDs in the
    // same places; so does the other deliverable.
    TemporaryMakerFolder otherMaker;
    for (auto deliverable : { CorvaneSlicerAudioProcessor::Deliverable::multiOutputPlugin,
                              CorvaneSlicerAudioProcessor::Deliverable::application })
    {
        auto again = makeProcessor (otherMaker.folder, deliverable);
        ASSERT_EQ (again->getParameters().size(), parameters.size());

        for (int i = 0; i < parameters.size(); ++i)
            EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (again->getParameters()[i])->paramID, identifiers[i]);
    }
}

TEST_F (HostView, EveryParametersTextOfAnyValueParsesBackToThatValue)
{
    BoundControls controls (*p);
    pumpMessages (20);

    for (auto* parameter : p->getParameters())
    {
        auto& z = *dynamic_cast<ZellAudioParameter*> (parameter);
        const float current = z.getValue();

        for (int step = 0; step <= 40; ++step)
        {
            const float v = (float) step / 40.0f;
            const auto text = parameter->getText (v, 128);
            const float back = parameter->getValueForText (text);

            EXPECT_EQ (parameter->getText (back, 128), text) << z.getParameterID() << " at " << v;
            EXPECT_GE (back, 0.0f);
            EXPECT_LE (back, 1.0f);
        }

        EXPECT_EQ (z.getValue(), current) << z.getParameterID();
    }
}

TEST_F (HostView, ALaneShowsTheValueAtEachPointNotTheCurrentOne)
{
    auto& gain = p->state.getParameter (DRUMGAIN);
    const auto currentText = gain.getText (gain.getValue(), 128);

    EXPECT_NE (gain.getText (0.0f, 128), currentText);
    EXPECT_NE (gain.getText (1.0f, 128), currentText);
    EXPECT_NE (gain.getText (0.0f, 128), gain.getText (1.0f, 128));

    // A typed "-12 dB" sets -12 dB, not the lowest value.
    gain.setValueNotifyingHost (gain.getValueForText ("-12 dB"));
    EXPECT_NEAR (gain.getRangedValue(), -12.0f, 1.0e-3f);
}

TEST_F (HostView, RestoresSendTheHostNoGestures)
{
    BoundControls controls (*p);
    pumpMessages (50);

    HostListener host;
    p->addListener (&host);

    // A session saved with everything changed, then a preset of defaults loaded over it.
    juce::MemoryBlock session;
    changeEverything();
    pumpMessages (50);
    p->getStateInformation (session);

    auto defaults = p->state.convertStateToXml (true);
    for (auto* parameter : p->getParameters())
        defaults->setAttribute (dynamic_cast<ZellAudioParameter*> (parameter)->getParameterID(), (double) parameter->getDefaultValue());

    host.gestures.clear();
    p->state.updateStateFromXML (defaults.get(), false);
    pumpMessages (200);
    EXPECT_EQ (host.gestures.size(), 0) << "after a preset load";

    // The host restores its session, on its own thread and on the message thread.
    std::thread hostThread ([&] { p->setStateInformation (session.getData(), (int) session.getSize()); });
    hostThread.join();
    pumpMessages (200);
    EXPECT_EQ (host.gestures.size(), 0) << "after a host restore on the host's thread";

    p->state.updateStateFromXML (defaults.get(), false);
    pumpMessages (200);
    p->setStateInformation (session.getData(), (int) session.getSize());
    pumpMessages (200);
    EXPECT_EQ (host.gestures.size(), 0) << "after a host restore on the message thread";

    // The controls show what was restored.
    auto& stretch = p->state.getParameter (STRETCHALGORITHM);
    EXPECT_EQ (stretch.getComboBox()->getSelectedId(), juce::roundToInt (stretch.getRangedValue()));

    // A user's choice in a combo box is still one gesture with the host.
    auto* box = stretch.getComboBox();
    box->setSelectedId (box->getSelectedId() == 1 ? 2 : 1, juce::sendNotificationSync);
    EXPECT_EQ (host.gestures.size(), 2);

    p->removeListener (&host);
}

TEST (ProcessorTearDown, ControlsGoneBeforeTheProcessorLeaveNothingToUnbind)
{
    // An editor's controls, some bound through identifiers that do not exist (they land on
    // the state's fallback parameter), go with the editor without unbinding; the
    // processor goes after them. A run under Valgrind checks that no freed control is read.
    TemporaryMakerFolder maker;
    auto p = makeProcessor (maker.folder, CorvaneSlicerAudioProcessor::Deliverable::multiOutputPlugin);

    {
        BoundControls controls (*p);
        juce::Slider misnamed;
        juce::ComboBox misnamedBox;
        juce::ToggleButton misnamedButton;
        p->state.bind ("gian", &misnamed);
        p->state.bind ("strechAlgo", &misnamedBox);
        p->state.bind ("lop", &misnamedButton);

        for (auto* parameter : p->getParameters())
            parameter->setValueNotifyingHost (0.5f);        // refreshes pending as the controls go
    }

    EXPECT_EQ (p->state.getFallbackParameter().getSlider(), nullptr);
    EXPECT_EQ (p->state.getFallbackParameter().getComboBox(), nullptr);
    EXPECT_EQ (p->state.getFallbackParameter().getButton(), nullptr);
    EXPECT_EQ (p->state.getParameter (DRUMGAIN).getSlider(), nullptr);

    pumpMessages (50);
    p.reset();
}
