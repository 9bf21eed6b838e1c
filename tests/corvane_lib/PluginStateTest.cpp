/*
 * Exercises the plugin state as a registry: parameters are added under text identifiers, then
 * looked up, bound to controls or callbacks, and listened to through those identifiers. Audio
 * parameters use the first match and send unknown identifiers to a shared fallback, whereas a
 * string parameter write reaches every entry with that identifier. Other tests cover effect order,
 * listener order and controls destroyed before their parameters. The tempo tests follow a change
 * that is stored first and announced later, either on request or by a timer.
 */
#include <gtest/gtest.h>
#include "TestProcessor.h"
#include "TestHelpers.h"
#include "corvane_lib/Identifiers.h"

using namespace corvane;

namespace
{
// Keeps each notification as "id=value" in arrival order, so tests can check repeats as well as
// content.
struct StringLog : public StringParameter::Listener
{
    void StringChanged (juce::String id, juce::String value) override { heard.add (id + "=" + value); }
    juce::StringArray heard;
};

// The state belongs to the processor and is only referenced here, so processor must stay declared
// before it.
struct Registry : public ::testing::Test
{
    test::TestProcessor processor;
    PluginState& state = processor.state;

    ZellAudioParameter* add (const juce::String& id, float def = 0.0f, bool hidden = false)
    {
        auto* p = new ZellAudioParameter (id, id, def, 0.0f, 10.0f, 0.0f, 1.0f);
        state.addAudioParameter (p, false, hidden);

        // Hidden parameters never join the processor's list, which would otherwise own and delete
        // them, so the fixture keeps them.
        if (hidden)
            hiddenOwned.emplace_back (p);

        return p;
    }

    std::vector<std::unique_ptr<ZellAudioParameter>> hiddenOwned;
};
}

// Index -1 is what JUCE reports for a parameter no processor has taken. The state still lists all
// three, and b gets index 1 directly after a, because the hidden one between them uses up no
// number.
TEST_F (Registry, HiddenParametersTakeNoHostIndexAndLeaveNoGap)
{
    auto* a = add ("a");
    auto* hidden = add ("h", 0.0f, true);
    auto* b = add ("b");

    EXPECT_EQ (a->getParameterIndex(), 0);
    EXPECT_EQ (hidden->getParameterIndex(), -1);
    EXPECT_EQ (b->getParameterIndex(), 1);
    EXPECT_EQ (processor.getParameters().size(), 2);
    EXPECT_EQ (state.parameters.size(), 3u);
    EXPECT_TRUE (hidden->hiddenFromHost);
}

// Two parameters share one identifier, and lookup returns the one added first. Matching is
// case-sensitive, so "Latch" finds nothing and yields the fallback, whose own identifier is
// "dummy".
TEST_F (Registry, LookupIsExactFirstWinsAndUnknownLandsOnFallback)
{
    auto* first = add (LATCH, 1.0f);
    auto* second = add (LATCH, 2.0f);

    EXPECT_EQ (&state.getParameter ("latch"), first);
    EXPECT_NE (&state.getParameter ("latch"), second);
    EXPECT_EQ (&state.getParameter ("Latch"), &state.getFallbackParameter());
    EXPECT_EQ (state.getFallbackParameter().getParameterID(), "dummy");

    std::vector<float> values;
    // The last argument asks for an immediate call with the ranged value, here 1. The callback
    // belongs to the first parameter alone, so moving the second adds no entry.
    state.bindToFunction ("latch", [&] (float v) { values.push_back (v); }, true);
    EXPECT_EQ (values, std::vector<float> ({ 1.0f }));
    second->setValue (0.9f);
    EXPECT_EQ (values.size(), 1u);
}

// The immediate call still happens for an unknown identifier, with 0 instead of some other
// parameter's value, and later changes to real parameters do not reach it.
TEST_F (Registry, CallbackOnUnknownIdentifierRunsOnceWithZero)
{
    add ("known", 5.0f);
    std::vector<float> values;
    state.bindToFunction ("unknown", [&] (float v) { values.push_back (v); }, true);
    EXPECT_EQ (values, std::vector<float> ({ 0.0f }));

    state.getParameter ("known").setValue (0.1f);
    EXPECT_EQ (values.size(), 1u);
}

// Lookup compares exact text, so these spellings are part of the contract, odd ones such as
// "perserveForm" included. Correcting one would make anything that uses the old text land on the
// fallback.
TEST_F (Registry, IdentifiersMatchTheirStoredTexts)
{
    EXPECT_EQ (PRESERVEFORMANT, "perserveForm");
    EXPECT_EQ (SLICETHRESHOLD, "sliceThresh");
    EXPECT_EQ (corvane::UI_SCALE_RATIO, "uiRatio");
    EXPECT_EQ ("M" + SLOT1EFFECTSELECT, "MfxS1fx");
    EXPECT_EQ (DELAY_PINGPONG, "dPingPong");
    EXPECT_EQ (DRUMGAIN, "drumSeqGain");
}

TEST_F (Registry, BoundControlsGoThroughTheRegistry)
{
    juce::Slider slider;
    juce::ToggleButton button;
    juce::ComboBox box;
    box.addItem ("one", 1);
    add ("vol", 5.0f);

    state.bind ("vol", &slider);
    state.bind ("vol", &button);
    state.bind ("nothing", &box);

    // The slider shows the ranged 5, not the normalised 0.5, and the same value switches the
    // button on.
    EXPECT_DOUBLE_EQ (slider.getValue(), 5.0);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (state.getFallbackParameter().getComboBox(), &box);

    // The controls are locals and go before the fixture's processor, so both parameters let go of
    // them here, the fallback included, since it took the box bound to "nothing".
    state.getParameter ("vol").unbindControls();
    state.getFallbackParameter().unbindControls();
}

TEST (RegistryTearDown, ControlsThatGoWithoutUnbindingLeaveNoPointerBehind)
{
    // A view bound through a mistyped identifier binds the fallback parameter, which no
    // teardown unbinds; the views then go first and the parameters after them.
    auto processor = std::make_unique<test::TestProcessor>();
    auto& state = processor->state;
    state.addAudioParameter (new ZellAudioParameter ("vol", "Vol", 1.0f, 0.0f, 10.0f, 0.0f, 1.0f), false, false);

    {
        juce::Slider slider, linked;
        juce::ToggleButton button;
        juce::ComboBox box, linkedBox;
        state.bind ("vol", &slider);
        state.getParameter ("vol").bindLinked (&linked);
        state.bind ("vlo", &button);
        state.bind ("vlo", &box);
        state.getFallbackParameter().bindLinked (&linkedBox);
        state.getParameter ("vol").setValue (0.3f);      // a refresh is pending as the controls go
    }

    // Nothing called unbindControls, so these pointers can only be null if the parameters notice
    // the deletion of a control themselves.
    for (auto* p : { &state.getParameter ("vol"), &state.getFallbackParameter() })
    {
        EXPECT_EQ (p->getSlider(), nullptr);
        EXPECT_EQ (p->getButton(), nullptr);
        EXPECT_EQ (p->getComboBox(), nullptr);
    }

    // Lets the refresh left pending by setValue run while the controls are already gone.
    test::pumpMessages (20);
    processor.reset();      // parameters go: they must touch none of the deleted controls
}

// A write goes to both entries and each one notifies, so one call gives two log lines. Reading
// returns the first entry, "120" at the start. Adding a listener with false stays silent.
TEST_F (Registry, StringParametersWithOneIdentifierAllTakeTheValue)
{
    state.addStringParameter ("AppBPM", "120");
    state.addStringParameter ("AppBPM", "90");
    StringLog first, second;

    state.addStringParameterListener ("AppBPM", &first, false);
    EXPECT_TRUE (first.heard.isEmpty());
    EXPECT_EQ (state.getStringParameter ("AppBPM"), "120");

    state.setStringParameter ("AppBPM", "140");
    EXPECT_EQ (first.heard, juce::StringArray ({ "AppBPM=140", "AppBPM=140" }));
    EXPECT_EQ (state.stringParameters.getLast()->value, "140");

    state.setStringParameter ("AppBPM", "140");   // unchanged, still told
    EXPECT_EQ (first.heard.size(), 4);

    state.addStringParameterListener ("AppBPM", &second, false);
    // No listener is added here: the call repeats the current value to those already registered,
    // raising the first log from 4 to 6 and the second from 0 to 2.
    state.addStringParameterListener ("AppBPM", nullptr, true);   // re-announce to everyone
    EXPECT_EQ (first.heard.size(), 6);
    EXPECT_EQ (second.heard.size(), 2);

    // Writing to an unknown identifier creates nothing, so reading it back gives empty text.
    state.setStringParameter ("unknown", "x");
    EXPECT_EQ (state.getStringParameter ("unknown"), "");
}

TEST_F (Registry, RackOrderStartsInSlotOrderAndSetPastEndAppends)
{
    auto& order = state.addEffectRackOrder (EFFECTRACK1, 10);
    ASSERT_EQ (order.order.size(), 10);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (order.order[i], i);

    // Replacing slot 3 leaves 7 in the array twice; nothing here enforces unique entries. In a
    // JUCE array, setting index 12 of 10 appends at index 10 and leaves no gap, so the size
    // becomes 11.
    order.order.set (3, 7);
    order.order.set (12, 4);
    EXPECT_EQ (order.order[3], 7);
    EXPECT_EQ (order.order.size(), 11);
    EXPECT_EQ (order.order.getLast(), 4);
    EXPECT_EQ (state.findEffectRackOrder ("fxOrder1"), &order);
}

// The JUCE listener list ignores a second registration of the same pointer and calls from the end
// backwards. Adding a, b, a therefore gives "b", "a", with a called once.
TEST_F (Registry, StateListenersAreToldLastAddedFirst)
{
    struct L : PluginState::Listener
    {
        L (juce::StringArray& log, const char* n) : calls (log), name (n) {}
        void presetLoaded() override { calls.add (name); }
        juce::StringArray& calls;
        juce::String name;
    };

    juce::StringArray log;
    L a (log, "a"), b (log, "b");
    state.addListener (&a);
    state.addListener (&b);
    state.addListener (&a);
    state.listeners.call ([] (PluginState::Listener& l) { l.presetLoaded(); });
    EXPECT_EQ (log, juce::StringArray ({ "b", "a" }));
}

//==============================================================================
namespace
{
struct TempoLog : public BPMAndTimeSignature::Listener
{
    void BPMOrTimeSigChanged (double bpm, int num, int den) override
    {
        heard.push_back ({ bpm, num, den });
    }

    // Comparing doubles exactly works because the tempo is passed on as it was set, without
    // arithmetic.
    struct Heard { double bpm; int num, den; bool operator== (const Heard& o) const { return bpm == o.bpm && num == o.num && den == o.den; } };
    std::vector<Heard> heard;
};
}

// Changes made between two announcements collapse into one that carries the last values, so 140 is
// never heard. The second announcePending finds nothing left to tell.
TEST (TempoSource, AnnouncesEachChangeOnceWithTheLatestValues)
{
    BPMAndTimeSignature tempo;
    TempoLog log;
    tempo.addListener (&log);

    tempo.setBPMAndTimeSignature (120.0, 4, 4);   // identical: nothing to tell
    tempo.announcePending();
    EXPECT_TRUE (log.heard.empty());

    tempo.setBPMAndTimeSignature (140.0, 4, 4);
    tempo.setBPMAndTimeSignature (120.0, 3, 4);
    tempo.announcePending();
    tempo.announcePending();
    ASSERT_EQ (log.heard.size(), 1u);
    EXPECT_TRUE ((log.heard[0] == TempoLog::Heard { 120.0, 3, 4 }));

    tempo.setBPMAndTimeSignature (120.0, 3, 8);   // the signature alone
    tempo.announcePending();
    EXPECT_EQ (log.heard.size(), 2u);
    EXPECT_DOUBLE_EQ (tempo.inverseBpm.load(), 1.0 / 120.0);
    // The log is declared after the tempo and is destroyed first, so it has to be removed before
    // the scope ends.
    tempo.removeListener (&log);
}

// Zero, negative, infinite and NaN tempos are refused, as the inverse tempo could not be used.
TEST (TempoSource, IgnoresTempoThatCannotBeDividedBy)
{
    BPMAndTimeSignature tempo;

    for (double bad : { 0.0, -10.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
        tempo.setBPMAndTimeSignature (bad, 4, 4);

    // A zero denominator rejects the whole call: the valid 100 BPM is not stored either.
    tempo.setBPMAndTimeSignature (100.0, 4, 0);
    EXPECT_DOUBLE_EQ (tempo.bpm.load(), 120.0);
    EXPECT_EQ (tempo.denominator.load(), 4);
    EXPECT_FALSE (tempo.announcePending()) << "nothing was stored to announce";
}

// Never calls announcePending, so the entry can only come from the timer, which needs a running
// message loop. The loop pumps in 10 ms slices and gives up after 2 s, so a dead timer fails the
// test instead of hanging it.
TEST (TempoSource, TimerAnnouncesOnTheMessageThread)
{
    BPMAndTimeSignature tempo;
    TempoLog log;
    tempo.addListener (&log);
    tempo.setBPMAndTimeSignature (95.0, 4, 4);

    const auto end = juce::Time::getMillisecondCounter() + 2000;
    while (log.heard.empty() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_EQ (log.heard.size(), 1u);
    EXPECT_EQ (log.heard[0].bpm, 95.0);
    tempo.removeListener (&log);
}
