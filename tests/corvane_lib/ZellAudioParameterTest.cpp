/*
 * Checks a plugin parameter that stores a normalised value from 0 to 1 and hands its callbacks the
 * value in its own range. A value set by the host runs the callbacks at once in the setting
 * thread; controls and listeners follow later, in a refresh on the message thread, so the tests
 * pump messages before they look at those. A moved control takes the way back and writes the
 * parameter directly. Parameter and controls hold on to each other, so each test has to unbind
 * controls and remove listeners before these go. The last group of tests records host gestures
 * while values are restored into combo boxes.
 */
#include <gtest/gtest.h>
#include "corvane_lib/ZellAudioParameter.h"
#include "corvane_lib/PopupDisplayComponent.h"
#include "TestHelpers.h"

#include <thread>

using namespace corvane;

namespace
{
// Writes into a log that several listeners can share, so that the order between them shows. The
// log is held by reference and has to outlive the listener.
struct RecordingListener : public ZellAudioParameter::Listener
{
    explicit RecordingListener (std::vector<juce::String>& log, juce::String tag) : calls (log), name (std::move (tag)) {}
    void parameterChanged (ZellAudioParameter&) override        { calls.push_back (name + ":changed"); }
    void parameterChangedFromUI (ZellAudioParameter&) override  { calls.push_back (name + ":fromUI"); }

    std::vector<juce::String>& calls;
    juce::String name;
};

// Fixture with one parameter, a slider that a test binds when it needs it, and a record of the
// values the callback got. Neither adding the callback nor binding the slider runs it, so the
// record starts empty.
struct Parameter : public ::testing::Test
{
    // Controls outlive the parameter, as the views outlive nothing they are bound to.
    juce::Slider slider;
    // Default 100 in a range of 0 to 1000 with steps of 10: the normalised value starts at 100 /
    // 1000 = 0.1, and 0.25 stands for 250.
    ZellAudioParameter p { "cutoff", "Cutoff", 100.0f, 0.0f, 1000.0f, 10.0f, 1.0f };
    std::vector<float> received;

    void SetUp() override   { p.addFunction ([this] (float v) { received.push_back (v); }); }
    // Runs before any member is destroyed, while both slider and parameter still exist.
    void TearDown() override { p.unbindControls(); }
};
}

TEST_F (Parameter, HostChangeRunsCallbacksOnceWithRangedValue)
{
    p.setValue (0.25f);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_FLOAT_EQ (received[0], 250.0f);

    // Lets the refresh of the first change finish, so that one pending further down could only
    // come from the second call.
    corvane::test::pumpMessages (20);
    EXPECT_FALSE (p.isRefreshPending());

    p.setValue (0.25f);   // same value: no callback and no refresh scheduled
    EXPECT_EQ (received.size(), 1u);
    EXPECT_FALSE (p.isRefreshPending());
}

// The parameter keeps what the host gave, 0.2537 * 1000 = 253.7, while the slider rounds to its
// step of 10 and shows 250. The refresh must not write the rounded value back, or host automation
// would lose its precision.
TEST_F (Parameter, HostValueIsNotSnappedButSliderIs)
{
    p.bind (&slider);
    p.setValue (0.2537f);
    corvane::test::pumpMessages (20);

    EXPECT_NEAR (p.getRangedValue(), 253.7f, 1.0e-3f);
    EXPECT_DOUBLE_EQ (slider.getValue(), 250.0);
}

// Binding gives the slider its name, range and value right away, without a message loop. A move to
// 400 then arrives as 400 / 1000 = 0.4 before the call returns.
TEST_F (Parameter, BoundSliderChangeRunsCallbacksOnceAndFollowsBack)
{
    p.bind (&slider);
    EXPECT_EQ (slider.getName(), "Cutoff");
    EXPECT_DOUBLE_EQ (slider.getValue(), 100.0);

    slider.setValue (400.0, juce::sendNotificationSync);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_FLOAT_EQ (received[0], 400.0f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.4f);

    slider.setValue (400.0, juce::sendNotificationSync);   // unchanged
    EXPECT_EQ (received.size(), 1u);
}

TEST_F (Parameter, ButtonAndComboBoxDriveTheValue)
{
    juce::ToggleButton button;
    juce::ComboBox box;
    ZellAudioParameter onOff ("sw", "Switch", 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    std::vector<float> values;
    onOff.addFunction ([&] (float v) { values.push_back (v); });

    onOff.bind (&button);
    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (values, std::vector<float> ({ 1.0f }));

    ZellAudioParameter choice ("ch", "Choice", 1.0f, 0.0f, 4.0f, 1.0f, 1.0f);
    // The item ids are the ranged values themselves. They start at 1 because JUCE keeps id 0 for
    // no selection.
    for (int i = 1; i <= 4; ++i)
        box.addItem (juce::String (i), i);

    choice.bind (&box, true);
    EXPECT_EQ (box.getSelectedId(), 1);
    // A control moved while a refresh is pending does not change the value, so any refresh has to
    // be over before the box is used.
    corvane::test::pumpMessages (20);

    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (choice.getRangedValue(), 3.0f);

}

// A value that is not finite is dropped before it is stored: the parameter stays at its default,
// 100 / 1000 = 0.1.
TEST_F (Parameter, NonFiniteValueNeverReachesCallbacks)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
        p.setValue (bad);

    EXPECT_TRUE (received.empty());
    EXPECT_FLOAT_EQ (p.getValue(), 0.1f);
}

// Adding a listener tells it the current state at once, in the calling thread. Later changes wait
// for the message loop and go through the list backwards. Adding the first one again leaves its
// place in the list as it was, so it is still told last.
TEST_F (Parameter, ListenersAreToldOnTheMessageThreadLastAddedFirst)
{
    std::vector<juce::String> log;
    RecordingListener first (log, "first"), second (log, "second");
    p.addListener (&first);
    p.addListener (&second);
    p.addListener (&first);   // already there: told again, not added twice
    EXPECT_EQ (log, std::vector<juce::String> ({ "first:changed", "second:changed", "first:changed" }));
    log.clear();

    p.setValue (0.5f);
    EXPECT_TRUE (log.empty());
    corvane::test::pumpMessages (20);
    EXPECT_EQ (log, std::vector<juce::String> ({ "second:changed", "first:changed" }));

    // The parameter belongs to the fixture and outlives these local listeners, so it must not keep
    // pointers to them.
    p.removeListener (&first);
    p.removeListener (&second);
}

// The flag silences the notification but not the change: 300 is stored as 0.3. The second call
// shows that the silence does not last, as its one change is heard once.
TEST_F (Parameter, SetRangedValueSilencesExactlyOneNotification)
{
    std::vector<juce::String> log;
    RecordingListener l (log, "l");
    p.addListener (&l);
    log.clear();

    p.setRangedValue (300.0f, true);
    corvane::test::pumpMessages (20);
    EXPECT_TRUE (log.empty());
    EXPECT_FLOAT_EQ (p.getValue(), 0.3f);

    p.setRangedValue (5000.0f, false);   // clamped to the maximum
    corvane::test::pumpMessages (20);
    EXPECT_EQ (log.size(), 1u);
    EXPECT_FLOAT_EQ (p.getValue(), 1.0f);
    p.removeListener (&l);
}

// Until the refresh has run, the slider still shows an older value than the parameter holds. A
// move in that time must not overwrite the host's 0.6 with 900 / 1000 = 0.9, but listeners still
// hear that the user touched the control.
TEST_F (Parameter, SliderMovedWhileRefreshPendingChangesNothingButTellsUI)
{
    p.bind (&slider);
    std::vector<juce::String> log;
    RecordingListener l (log, "l");
    p.addListener (&l);
    log.clear();

    p.setValue (0.6f);   // refresh now pending
    // The host's change has already run the callback with 600; only what the slider causes should
    // count from here.
    received.clear();
    slider.setValue (900.0, juce::sendNotificationSync);

    EXPECT_TRUE (received.empty());
    EXPECT_FLOAT_EQ (p.getValue(), 0.6f);
    ASSERT_FALSE (log.empty());
    EXPECT_EQ (log.back(), "l:fromUI");
    p.removeListener (&l);
}

// The disabled state of the bound slider comes before the value list, whose only entry would
// otherwise supply the text.
TEST_F (Parameter, DisabledSliderReadsDisabled)
{
    p.valueList = { "x" };
    p.hasValueList = true;
    p.bind (&slider);
    slider.setEnabled (false);
    EXPECT_EQ (p.getText (p.getValue(), 0), "Disabled");
    EXPECT_EQ (p.getDisplayText(), "Cutoff: Disabled");
}

// A new range keeps the normalised value, so the ranged one moves with it: 0.1 of 0 to 500 is 50.
// Callbacks hear of this only while a slider is bound; the first call, without one, stays silent.
TEST_F (Parameter, SetRangeRerunsCallbacksWhenASliderIsBound)
{
    p.setRange (0.0f, 2000.0f, 1.0f, 1.0f);
    EXPECT_TRUE (received.empty());

    p.bind (&slider);
    p.setRange (0.0f, 500.0f, 1.0f, 1.0f);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_FLOAT_EQ (received[0], 50.0f);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 500.0);
}

TEST_F (Parameter, RightClickShowsNoMenu)
{
    EXPECT_EQ (p.openPopupMenu (nullptr), 0);
}

TEST_F (Parameter, HoverShowsValueBubbleInsideTheEditorAndDoubleClickResets)
{
    juce::Component editor, content;
    editor.setSize (400, 300);
    content.setBounds (editor.getLocalBounds());
    editor.addAndMakeVisible (content);
    slider.setBounds (10, 10, 100, 100);
    content.addAndMakeVisible (slider);
    p.bind (&slider);
    p.setValue (0.5f);
    corvane::test::pumpMessages (20);

    // Builds mouse events by hand, with the slider as their component, and passes them straight to
    // the parameter. Only click count and modifier keys differ between them.
    auto event = [&] (int clicks, juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &slider, &slider, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), clicks, false);
    };

    p.mouseEnter (event (0, {}));
    auto* bubble = p.getPopupDisplay();
    ASSERT_NE (bubble, nullptr);
    // The bubble goes into the slider's direct parent, not into the outermost component.
    EXPECT_EQ (bubble->getParentComponent(), &content);
    EXPECT_EQ (bubble->getText(), "Cutoff: 500.00");
    EXPECT_TRUE (bubble->isVisible());

    // A right click or a Ctrl-click opens no menu here: the bubble stays and the value too.
    for (int mods : { (int) juce::ModifierKeys::rightButtonModifier, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier })
    {
        p.mouseDown (event (1, juce::ModifierKeys (mods)));
        EXPECT_EQ (p.getPopupDisplay(), bubble);
        EXPECT_TRUE (bubble->isVisible());
        EXPECT_EQ (bubble->getText(), "Cutoff: 500.00");
    }

    p.mouseExit (event (0, {}));
    EXPECT_EQ (p.getPopupDisplay(), nullptr) << "leaving the knob closes it";

    p.mouseDown (event (2, juce::ModifierKeys::leftButtonModifier));
    // The double click restores the default of 100; pumping lets a refresh reach the slider before
    // it is read.
    corvane::test::pumpMessages (30);
    EXPECT_DOUBLE_EQ (slider.getValue(), 100.0);
    EXPECT_FLOAT_EQ (p.getValue(), 0.1f);
    // The components around the slider are locals and go before TearDown runs, so the controls are
    // released here.
    p.unbindControls();
}

//==============================================================================
// Restores write values from the state: a host must hear no gesture from them, and a
// silent restore changes nothing but the value, the main slider and the toggle.
namespace
{
// Keeps true for the start of a gesture and false for its end, so one complete gesture reads true,
// false. Value changes are left out, since restores cause those too.
struct GestureLog  : public juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override    { gestures.push_back (starting); }
    std::vector<bool> gestures;
};

// Binds a main and a linked combo box to a parameter and listens for gestures. The parameter has
// to be declared before this object, because the destructor still uses it.
struct ChoiceControls
{
    explicit ChoiceControls (ZellAudioParameter& p) : parameter (p)
    {
        for (auto* b : { &box, &linkedBox })
            for (int i = 1; i <= 4; ++i)
                b->addItem (juce::String (i), i);

        p.bind (&box, true);
        p.bindLinked (&linkedBox);
        // The parameter class has a listener type of its own; the cast reaches the framework's
        // list, which carries the gestures.
        static_cast<juce::AudioProcessorParameter&> (p).addListener (&log);
        // Whatever binding set off is handled and forgotten here, so the log begins empty for the
        // test.
        corvane::test::pumpMessages (20);
        log.gestures.clear();
    }

    ~ChoiceControls()
    {
        static_cast<juce::AudioProcessorParameter&> (parameter).removeListener (&log);
        parameter.unbindControls();
    }

    ZellAudioParameter& parameter;
    juce::ComboBox box, linkedBox;
    GestureLog log;
};
}

// The restores give 0.75 * 4 = 3 and then 1.0 * 4 = 4, and both boxes end on id 4. Moving a box to
// follow the parameter must not look like a user's choice, or the host could record automation
// from it.
TEST (ParameterRestore, AValueRestoredIntoAComboBoxSendsNoGestureButAUsersChoiceDoes)
{
    ZellAudioParameter choice ("ch", "Choice", 1.0f, 0.0f, 4.0f, 1.0f, 1.0f);
    ChoiceControls controls (choice);

    // A restore on the message thread and one on the host's thread.
    choice.setValue (0.75f);
    corvane::test::pumpMessages (50);
    std::thread ([&] { choice.setValue (1.0f); }).join();
    corvane::test::pumpMessages (50);

    EXPECT_TRUE (controls.log.gestures.empty());
    EXPECT_EQ (controls.box.getSelectedId(), 4);
    EXPECT_EQ (controls.linkedBox.getSelectedId(), 4);

    controls.box.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (controls.log.gestures, std::vector<bool> ({ true, false }));
    EXPECT_FLOAT_EQ (choice.getRangedValue(), 2.0f);
}

TEST (ParameterRestore, ASilentRestoreOnTheHostsThreadLeavesTheComboBoxesAsTheyWere)
{
    ZellAudioParameter mode ("mode", "Mode", 2.0f, 0.0f, 4.0f, 1.0f, 1.0f);
    mode.restoreSilently = true;
    int callbacks = 0;
    mode.addFunction ([&] (float) { ++callbacks; });
    ChoiceControls controls (mode);

    // Stores 0.75 * 4 = 3 while both boxes stay on the default, 2. Joining first makes sure the
    // pumping below would deliver any refresh this had scheduled.
    std::thread ([&] { mode.restoreValueSilently (0.75f); }).join();
    corvane::test::pumpMessages (50);

    EXPECT_FLOAT_EQ (mode.getRangedValue(), 3.0f);
    EXPECT_EQ (controls.box.getSelectedId(), 2);
    EXPECT_EQ (controls.linkedBox.getSelectedId(), 2);
    EXPECT_EQ (callbacks, 0);
    EXPECT_TRUE (controls.log.gestures.empty());

    // The next real change shows everywhere again.
    mode.setValue (0.25f);
    corvane::test::pumpMessages (50);
    EXPECT_EQ (controls.box.getSelectedId(), 1);
    EXPECT_EQ (controls.linkedBox.getSelectedId(), 1);
    EXPECT_TRUE (controls.log.gestures.empty());
}
