/*
 * Holds one normalised value and keeps the engine, the host, listeners and bound controls in step
 * with it. A new value is stored and handed to the registered functions on the calling thread;
 * listeners and controls follow later on the message thread, through an async update or a poll
 * shared by the parameters. An edit on a control takes the same path and also tells the host.
 * While refreshPending is up, control callbacks count as echoes of a refresh and not as edits, so
 * code that moves controls has to respect that flag.
 */
#include "corvane_lib/ZellAudioParameter.h"
#include "corvane_lib/MessageThread.h"
#include "corvane_lib/ParameterTypes.h"
#include "corvane_lib/PopupDisplayComponent.h"
#include "corvane_lib/ValueText.h"
#include "corvane_lib/WakeablePoll.h"
#include <cmath>

namespace corvane
{
/** One poll on the message thread for every parameter: it refreshes those whose value
    was set on another thread since its last look. It runs only while such values arrive. */
class ZellAudioParameter::RefreshPoller
{
public:
    void add (ZellAudioParameter* p)
    {
        const juce::ScopedLock sl (lock);
        parameters.add (p);
    }

    // Waits for a look under way on another thread, so once this returns the poll no longer holds
    // the pointer.
    void remove (ZellAudioParameter* p)
    {
        const juce::ScopedLock sl (lock);
        parameters.removeFirstMatchingValue (p);
    }

    /** Any thread, after raising a parameter's request. */
    void wake() noexcept            { poll.wake(); }

    bool isRunning() const          { return poll.isRunning(); }

private:
    bool refreshRequested()
    {
        // Held while listeners run. A juce::CriticalSection is re-entrant, so a listener may add
        // or remove parameters from this same thread without a deadlock.
        const juce::ScopedLock sl (lock);
        // The refresh stands left of the || below so that it still runs once this is true; the
        // other order would skip the rest of the list.
        bool any = false;

        // A listener may remove parameters while this walks: the index is checked each time.
        for (int i = 0; i < parameters.size(); ++i)
            any = parameters.getUnchecked (i)->refreshIfRequested() || any;

        // A removal during the walk can shift a parameter past the index. Its request stays
        // raised, and the true result here brings another look.
        return any;
    }

    juce::CriticalSection lock;
    juce::Array<ZellAudioParameter*> parameters;
    // Declared last and so destroyed first, while the lock and the list its look function uses
    // still exist.
    WakeablePoll poll { refreshPollIntervalMs, [this] { return refreshRequested(); } };
};

bool ZellAudioParameter::areRefreshesPolled()
{
    // With no parameter alive this creates a poller just for the call, which then reports false.
    juce::SharedResourcePointer<RefreshPoller> poller;
    return poller->isRunning();
}

//==============================================================================
void ZellAudioParameter::CallbackList::add (Callback callback)
{
    // Relaxed is enough here because addFunction() lets one writer in at a time under its lock.
    const int n = count.load (std::memory_order_relaxed);
    int chunk = 0, first = 0;

    // Finds the chunk that holds slot n, with first as the index of its first slot. If the first
    // two chunks held 8 and 16, n = 10 would end at chunk 1, first 8, slot 2 within it.
    while (chunk < numChunks && n >= first + chunkCapacity (chunk))
        first += chunkCapacity (chunk++);

    if (chunk == numChunks)
    {
        jassertfalse;   // millions of callbacks on one parameter: a binding loop gone wrong
        return;
    }

    auto& storage = chunks[(size_t) chunk];

    // A chunk is allocated once and not moved afterwards, so callbacks already stored stay in
    // place while another thread runs them.
    if (storage == nullptr)
        storage.reset (new Callback[(size_t) chunkCapacity (chunk)]);

    storage[(size_t) (n - first)] = std::move (callback);
    // Published after the slot is filled: a reader that acquires the new count sees a complete
    // callback. Storing the count first would expose an empty slot.
    count.store (n + 1, std::memory_order_release);
}

//==============================================================================
ZellAudioParameter::ZellAudioParameter (const juce::String& parameterID, juce::String displayName, float defaultVal,
                                        float minimum, float maximum, float interval, float skew)
    : AudioProcessorParameterWithID (juce::ParameterID { parameterID, versionHint }, displayName)
{
    // Has to come before the default is converted, since the conversion uses this range.
    setRange (minimum, maximum, interval, skew);
    defaultValue = juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (defaultVal));
    value.store (defaultValue);
    refreshPoller->add (this);
}

ZellAudioParameter::~ZellAudioParameter()
{
    // Leaves the poll first, so that it cannot start a refresh on an object being torn down. The
    // pending update and the control registrations go next, as both would call back into it.
    refreshPoller->remove (this);
    cancelPendingUpdate();
    closePopup();
    unbindControls();

    if (type != nullptr)
        type->removeAnyListeners();
}

// The normalised value stays and the ranged one moves with the range: 0.5 reads as 5 in a linear 0
// to 10 and as 10 in 0 to 20.
void ZellAudioParameter::setRange (float minimum, float maximum, float interval, float skew)
{
    range = juce::NormalisableRange<float> (minimum, maximum, interval, skew, false);

    for (auto* s : { getSlider(), linkedSlider.getComponent() })
    {
        if (s != nullptr)
        {
            s->setRange (range.start, range.end, range.interval);
            s->setSkewFactor (range.skew, false);
            s->setValue (range.convertFrom0to1 (getValue()), juce::dontSendNotification);
        }
    }

    // The functions receive ranged values, so they run again although the normalised value has not
    // changed.
    if (slider != nullptr)
        updateAudioSection();
}

//==============================================================================
float ZellAudioParameter::getValue() const               { return value.load(); }
float ZellAudioParameter::getDefaultValue() const        { return defaultValue; }
juce::String ZellAudioParameter::getName (int) const     { return name; }
juce::String ZellAudioParameter::getLabel() const        { return {}; }

void ZellAudioParameter::setValue (float normalised)
{
    // A host or a corrupt state may hand over NaN or infinity; the engine must never see it.
    if (! std::isfinite (normalised))
        return;

    // An equal value ends here, which stops the loop when a control reports back what a refresh
    // has just shown on it.
    if (value.load() == normalised)
        return;

    refreshPending = true;
    silentRefresh = false;      // a real change shows on every control
    value.store (normalised);

    // No lock: a host sets values from its audio thread, which must not wait for a
    // message-thread caller of updateAudioSection() running slow callbacks.
    runCallbacks();

    // Binding a slider or button raises this flag, and a combo box sets it to its refresh
    // argument. While it is down, a value from the host runs the functions but requests no
    // refresh, so listeners are not told from here.
    if (refreshControls)
        requestRefresh();
}

void ZellAudioParameter::runCallbacks()
{
    // The value is read afresh for each function, so if another thread changes it midway, the
    // later functions get the newer one.
    functions.forEach ([this] (const CallbackList::Callback& f) { f (getRangedValue()); });
}

void ZellAudioParameter::requestRefresh() noexcept
{
    // Raised before the wake, so that the look it causes finds the request. The release pairs with
    // the acquire in refreshIfRequested().
    refreshRequested.store (true, std::memory_order_release);

    // On the message thread a posted update is harmless and quicker than the poll;
    // anywhere else posting would allocate and take the message queue's lock, so the
    // poll is woken instead.
    if (isMessageThread())
        triggerAsyncUpdate();
    else
        refreshPoller->wake();
}

bool ZellAudioParameter::refreshIfRequested()
{
    if (! refreshRequested.load (std::memory_order_acquire))
        return false;

    cancelPendingUpdate();      // one refresh per change, whichever comes first
    refreshNow();
    return true;
}

float ZellAudioParameter::getRangedValue() const
{
    return rangedValueFor (getValue());
}

float ZellAudioParameter::rangedValueFor (float normalised) const
{
    if (type != nullptr)
        return type->getRangedValue (normalised);

    return range.convertFrom0to1 (normalised);
}

// Out-of-range input ends at the nearer limit: in a linear 0 to 10, 5 gives 0.5 and 12 gives 1.
float ZellAudioParameter::normalisedValueFor (float ranged) const
{
    return juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (ranged));
}

void ZellAudioParameter::setRangedValue (float ranged, bool muteParameterChanged)
{
    // Set before the value, so that the refresh this change requests finds it. The next refresh
    // uses it up; it silences this class's listeners, while the host is still told below.
    muteListeners = muteParameterChanged;
    const float normalised = normalisedValueFor (ranged);
    setValue (normalised);
    sendValueChangedMessageToListeners (normalised);
}

// Stores the value without running the functions itself; updateAudioSection() is the call that
// hands a stored value to them.
void ZellAudioParameter::restoreValueSilently (float normalised)
{
    if (! std::isfinite (normalised) || (double) value.load() == (double) normalised)
        return;

    value.store (normalised);

    // A host restores its state on its own thread: controls are only touched on the
    // message thread, through a refresh that tells no listener.
    if (! isMessageThread())
    {
        // Both flags go up before the request, because the refresh may start on the message thread
        // as soon as it is made.
        muteListeners = true;
        silentRefresh = true;
        refreshPending = true;
        requestRefresh();
        return;
    }

    if (slider != nullptr)
        slider->setValue (range.convertFrom0to1 (normalised), juce::dontSendNotification);

    if (button != nullptr)
        button->setToggleState (normalised != 0.0f, juce::sendNotification);
}

juce::String ZellAudioParameter::getText (float normalised, int maximumStringLength) const
{
    // A maximum length of zero or less means no limit.
    const auto text = getTextFor (normalised);
    return maximumStringLength > 0 ? text.substring (0, maximumStringLength) : text;
}

juce::String ZellAudioParameter::getTextFor (float normalised) const
{
    // The sources are tried in a fixed order: disabled slider, type, combo box, value list, plain
    // number. A combo box without an item for the value falls through to the next one.
    if (auto* s = getSlider(); s != nullptr && ! s->isEnabled())
        return "Disabled";

    if (type != nullptr)
        return type->getText (normalised);

    if (auto* box = getComboBox())
        if (const int index = box->indexOfItemId (comboItemFor (normalised)); index >= 0)
            return box->getItemText (index);

    const float ranged = rangedValueFor (normalised);

    if (hasValueList)
    {
        // Rounds to the nearest entry, by default with halves to the even one, so 2.4 and 2.5 both
        // pick entry 2. A position outside the list gives an empty text.
        const int index = (int) std::nearbyint (ranged);
        return juce::isPositiveAndBelow (index, valueList.size()) ? valueList[index] : juce::String();
    }

    return ValueText::fixed (ranged, 2);
}

// Names are tried before numbers, so an entry called "10" wins over the value 10. A combo box
// match yields the item's id and a list match its position, both as ranged values. Text that
// matches nothing returns the current value, so a typing error changes nothing.
float ZellAudioParameter::getValueForText (const juce::String& text) const
{
    if (type != nullptr)
        return type->getValueForText (text, getValue());

    if (auto* box = getComboBox())
        for (int i = 0; i < box->getNumItems(); ++i)
            if (ValueText::names (text, box->getItemText (i)))
                return normalisedValueFor ((float) box->getItemId (i));

    if (hasValueList)
        if (const int index = ValueText::indexOf (valueList, text); index >= 0)
            return normalisedValueFor ((float) index);

    if (const auto number = ValueText::leadingNumber (text))
        return normalisedValueFor ((float) *number);

    return getValue();
}

juce::String ZellAudioParameter::getDisplayText() const
{
    if (auto* box = getComboBox())
        return name + ": " + box->getText();

    return name + ": " + getTextFor (getValue());
}

//==============================================================================
void ZellAudioParameter::addFunction (std::function<void (float)> fn)
{
    // Keeps other adders and updateAudioSection() out. setValue() runs the functions without this
    // lock and relies on the order of writes in CallbackList::add().
    const juce::ScopedLock sl (functionLock);
    functions.add (std::move (fn));
}

int ZellAudioParameter::getNumFunctions() const
{
    return functions.size();
}

void ZellAudioParameter::updateAudioSection()
{
    // Runs the functions with the current value even when it has not changed. The lock is
    // re-entrant, so a function may call addFunction() from here.
    const juce::ScopedLock sl (functionLock);
    runCallbacks();
}

void ZellAudioParameter::addListener (Listener* l)
{
    if (l == nullptr)
        return;

    listeners.add (l);
    // Called at once on the caller's thread, so a new listener starts from the current value
    // without waiting for a change.
    l->parameterChanged (*this);
}

void ZellAudioParameter::removeListener (Listener* l)
{
    listeners.remove (l);
}

// Opens nothing here; mouseDown() passes a result on to the listeners if it is above 0.
int ZellAudioParameter::openPopupMenu (juce::Component*)
{
    return 0;
}

void ZellAudioParameter::setType (std::unique_ptr<ParameterType> newType)
{
    // The old type lets go of its listeners before the assignment below destroys it.
    if (type != nullptr)
        type->removeAnyListeners();

    type = std::move (newType);

    if (type != nullptr)
    {
        type->parameter = this;
        // The value and the default stay normalised and are now read in the type's range. Sliders
        // copy the range when they are bound, so the type belongs before the binding.
        range = type->range;
    }
}

//==============================================================================
void ZellAudioParameter::bind (juce::Slider* s, bool, juce::Label*, bool)
{
    slider = s;

    if (s == nullptr)
        return;

    refreshControls = true;
    s->addListener (this);
    s->setName (name);
    s->setComponentID (name);
    // A double-click, or a click with alt held, returns the slider to the default.
    s->setDoubleClickReturnValue (true, rangedDefault(), juce::ModifierKeys::altModifier);
    s->addMouseListener (this, false);
    s->setRange (range.start, range.end, range.interval);
    s->setSkewFactor (range.skew, false);
    // Silent, so that showing the current value on a newly bound slider does not count as an edit.
    s->setValue (range.convertFrom0to1 (getValue()), juce::dontSendNotification);
}

void ZellAudioParameter::bindLinked (juce::Slider* s)
{
    // A second slider for the same value: its edits go through the same handlers, and refreshNow()
    // moves it too unless the refresh is silent.
    linkedSlider = s;

    if (s == nullptr)
        return;

    s->addListener (this);
    s->setName (name);
    s->setDoubleClickReturnValue (true, rangedDefault(), juce::ModifierKeys::altModifier);
    s->addMouseListener (this, false);
    s->setRange (range.start, range.end, range.interval);
    s->setSkewFactor (range.skew, false);
    s->setValue (range.convertFrom0to1 (getValue()), juce::dontSendNotification);
}

int ZellAudioParameter::comboItemFor (float normalised) const
{
    // Item ids are the rounded ranged values: in a linear range of 1 to 4, a normalised 1/3
    // selects id 2. A juce::ComboBox takes id 0 as no selection.
    return juce::roundToInt (range.convertFrom0to1 (normalised));
}

void ZellAudioParameter::selectComboItem (juce::ComboBox& box, juce::NotificationType notification) const
{
    box.setSelectedId (comboItemFor (getValue()), notification);
}

void ZellAudioParameter::bind (juce::ComboBox* box, bool refresh)
{
    refreshControls = refresh;
    comboBox = box;

    if (box == nullptr)
        return;

    box->setName (name);

    if (refresh)
    {
        box->addMouseListener (this, false);
        // The box notifies later through the message queue, so comboBoxChanged() can still hear of
        // this although the listener is added below. Its comparison of ids then finds no edit.
        selectComboItem (*box, juce::sendNotification);
    }

    box->addListener (this);
}

void ZellAudioParameter::bindLinked (juce::ComboBox* box)
{
    linkedComboBox = box;

    if (box == nullptr)
        return;

    box->setName (name);
    box->addMouseListener (this, false);
    selectComboItem (*box, juce::sendNotification);
    box->addListener (this);
}

void ZellAudioParameter::bind (juce::Button* b)
{
    refreshControls = true;
    button = b;

    if (b == nullptr)
        return;

    b->setName (name);
    b->addMouseListener (this, false);
    // The click notification is sent during this call, so setting the state before addListener()
    // keeps the parameter from hearing its own start value as a click.
    b->setToggleState (getValue() != 0.0f, juce::sendNotification);
    b->addListener (this);
}

// Undoes both registrations, since a control that outlives the parameter would otherwise call a
// destroyed object.
void ZellAudioParameter::unbindControls()
{
    for (auto* s : { getSlider(), linkedSlider.getComponent() })
    {
        if (s != nullptr)
        {
            s->removeListener (this);
            s->removeMouseListener (this);
        }
    }

    for (auto* box : { getComboBox(), linkedComboBox.getComponent() })
    {
        if (box != nullptr)
        {
            box->removeListener (this);
            box->removeMouseListener (this);
        }
    }

    if (button != nullptr)
    {
        button->removeListener (this);
        button->removeMouseListener (this);
    }

    // Closed while the slider is still bound, as the bubble was built from a reference to a
    // slider.
    closePopup();
    slider = nullptr;
    linkedSlider = nullptr;
    comboBox = nullptr;
    linkedComboBox = nullptr;
    button = nullptr;
}

//==============================================================================
void ZellAudioParameter::refreshControl (juce::Slider* s, juce::Button* b, juce::ComboBox* box)
{
    // Updates one control per call, the first that is not null. A button shows on for a ranged
    // value other than 0, so 0.5 is on.
    if (s != nullptr)
        s->setValue (range.convertFrom0to1 (getValue()), juce::dontSendNotification);
    else if (b != nullptr)
        b->setToggleState (range.convertFrom0to1 (getValue()) != 0.0f, juce::sendNotification);
    else if (box != nullptr)
        selectComboItem (*box, juce::sendNotification);
}

void ZellAudioParameter::handleAsyncUpdate()
{
    refreshNow();
}

void ZellAudioParameter::refreshNow()
{
    // Cleared first: a value set on another thread while this runs asks again.
    refreshRequested.store (false, std::memory_order_release);
    // Up while the controls move, so that a button or combo box answering with a callback is not
    // taken for an edit.
    refreshPending = true;
    // Read and lowered in one step: the request to be silent holds for one refresh, as does the
    // mute below.
    const bool silent = silentRefresh.exchange (false);

    if (! muteListeners.exchange (false))
        listeners.call ([this] (Listener& l) { l.parameterChanged (*this); });

    // A silent restore leaves the combo boxes and the linked controls as they are.
    if (silent)
    {
        refreshControl (getSlider(), getButton(), nullptr);
    }
    else
    {
        refreshControl (getSlider(), getButton(), getComboBox());
        refreshControl (linkedSlider, nullptr, linkedComboBox);
    }

    // Slider moves are silent and so do not lower the flag themselves. Left up, it would make the
    // next user edit be ignored.
    refreshPending = false;
}

void ZellAudioParameter::setValueFromControl (float normalised)
{
    // The value is stored and the functions have run before the host hears of it, so a host that
    // reads it back gets the new one.
    setValue (normalised);
    sendValueChangedMessageToListeners (normalised);
}

void ZellAudioParameter::sliderDragStarted (juce::Slider*)
{
    // A parameter hidden from the host reports no gesture, but its listeners are still told.
    if (! hiddenFromHost && ! refreshPending)
        beginChangeGesture();

    listeners.call ([this] (Listener& l) { l.parameterChangedFromUIStart (*this); });
}

void ZellAudioParameter::sliderDragEnded (juce::Slider*)
{
    if (! hiddenFromHost && ! refreshPending)
        endChangeGesture();

    listeners.call ([this] (Listener& l) { l.parameterChangedFromUIEnd (*this); });
}

void ZellAudioParameter::sliderValueChanged (juce::Slider* s)
{
    if (! refreshPending && s != nullptr)
    {
        setValueFromControl (range.convertTo0to1 ((float) s->getValue()));

        if (popupDisplay != nullptr && popupDisplay->isVisible())
        {
            popupDisplay->setText (getDisplayText());
            popupDisplay->setPosition (s, 10, 10);
        }
    }

    // Asked for even if setValue() found the value unchanged, so that listeners and the linked
    // slider still get a refresh.
    triggerAsyncUpdate();
    // The edit above raised the flag through setValue(). Lowered here, it lets the next drag step
    // count as an edit even before the refresh has run.
    refreshPending = false;
    listeners.call ([this] (Listener& l) { l.parameterChangedFromUI (*this); });
}

void ZellAudioParameter::buttonClicked (juce::Button* b)
{
    // The toggle state is a ranged 1 or 0 and is converted like a slider value.
    if (! refreshPending && b != nullptr)
        setValueFromControl (range.convertTo0to1 (b->getToggleState() ? 1.0f : 0.0f));

    refreshPending = false;
}

void ZellAudioParameter::comboBoxChanged (juce::ComboBox* box)
{
    // A refresh selecting the item the value already selects comes back here too: that
    // is no edit, and a gesture now would be recorded by a host in touch or latch mode.
    if (! refreshPending && box != nullptr && box->getSelectedId() != comboItemFor (getValue()))
    {
        // One choice is a complete edit, so the gesture opens and closes around this single value.
        if (! hiddenFromHost)
            beginChangeGesture();

        setValueFromControl (range.convertTo0to1 ((float) box->getSelectedId()));

        if (! hiddenFromHost)
            endChangeGesture();
    }

    refreshPending = false;
}

//==============================================================================
float ZellAudioParameter::rangedDefault() const
{
    return range.convertFrom0to1 (defaultValue);
}

void ZellAudioParameter::closePopup()
{
    if (popupDisplay == nullptr)
        return;

    // A bubble with its own desktop window gives that up before it is destroyed.
    if (popupDisplay->isOnDesktop())
        popupDisplay->removeFromDesktop();

    popupDisplay.reset();
}

void ZellAudioParameter::showPopupFor (juce::Slider& s)
{
    // One bubble serves both sliders, so moving from one to the other replaces it.
    closePopup();
    popupDisplay = std::make_unique<PopupDisplayComponent> (s);

    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
    {
        popupDisplay->addToDesktop (juce::ComponentPeer::windowIsTemporary
                                     | juce::ComponentPeer::windowIgnoresKeyPresses
                                     | juce::ComponentPeer::windowIgnoresMouseClicks);
    }
    else if (auto* top = s.getTopLevelComponent(); top != nullptr && top->getNumChildComponents() > 0)
    {
        // Inside a host the bubble must stay within the editor's own window.
        top->getChildComponent (0)->addChildComponent (popupDisplay.get());
    }

    // addChildComponent() adds the bubble hidden, so text and position are set before it is made
    // visible.
    popupDisplay->setText (getDisplayText());
    popupDisplay->setPosition (&s, 10, 10);
    popupDisplay->repaint();
    popupDisplay->setVisible (true);
}

void ZellAudioParameter::mouseEnter (const juce::MouseEvent& e)
{
    // Buttons and combo boxes also report the mouse here, but the bubble is shown just for the two
    // sliders.
    for (auto* s : { getSlider(), linkedSlider.getComponent() })
        if (s != nullptr && e.eventComponent == s)
            return showPopupFor (*s);
}

void ZellAudioParameter::mouseExit (const juce::MouseEvent&)
{
    if (slider != nullptr)
        closePopup();
}

void ZellAudioParameter::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        // Nothing opens: the value bubble stays, as it would for any other click.
        if (! hasPopupMenu())
            return;

        const int result = openPopupMenu (e.eventComponent);

        if (result > 0)
            listeners.call ([this, result] (Listener& l) { l.popupMenuResult (*this, result); });

        // The bubble goes after the menu has returned, whether or not an entry was chosen.
        if (slider != nullptr)
            closePopup();

        return;
    }

    if (e.getNumberOfClicks() == 2)
    {
        // A double-click on a bound control resets both sliders. The notification arrives later in
        // sliderValueChanged(), where it is handled like a user edit.
        for (auto* s : { getSlider(), linkedSlider.getComponent() })
            if (s != nullptr)
                s->setValue (rangedDefault(), juce::sendNotificationAsync);
    }
}
}
