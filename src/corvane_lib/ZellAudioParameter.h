#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace corvane
{
class ParameterType;
class PopupDisplayComponent;

/** The one parameter class of the instrument.

    It is at once the host's parameter (a normalised value 0..1), the owner of the
    value's range and text, the listener of the controls bound to it and the
    dispatcher of the engine callbacks bound to it.

    Threads: setValue() and therefore the bound callbacks run on whichever thread
    changes the value (host automation or audio thread, message thread, state
    restore); they must only store settings. setValue takes no lock, allocates nothing
    and posts no message: it walks the callbacks without a lock and raises a flag that
    a shared timer on the message thread polls, and only there are listeners and bound
    controls told (a change made on the message thread itself is refreshed at once,
    through the asynchronous update). Binding controls and callbacks, listeners and
    texts for the views are message-thread only.

    The host knows the parameter by its identifier (the VST3 wrapper hashes it into the
    parameter's ID), so adding a parameter never moves another one's automation.
*/
class ZellAudioParameter  : public juce::AudioProcessorParameterWithID,
                            public juce::Slider::Listener,
                            public juce::Button::Listener,
                            public juce::ComboBox::Listener,
                            public juce::MouseListener,
                            public juce::AsyncUpdater
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void parameterChanged (ZellAudioParameter&) = 0;
        virtual void parameterChangedFromUI (ZellAudioParameter&) {}
        virtual void parameterChangedFromUIStart (ZellAudioParameter&) {}
        virtual void parameterChangedFromUIEnd (ZellAudioParameter&) {}
        virtual void popupMenuResult (ZellAudioParameter&, int) {}
    };

    ZellAudioParameter (const juce::String& id, juce::String name, float defaultValue,
                        float minimum, float maximum, float interval, float skew);
    ~ZellAudioParameter() override;

    void setRange (float minimum, float maximum, float interval, float skew);
    const juce::NormalisableRange<float>& getRange() const noexcept    { return range; }

    const juce::String& getDisplayName() const noexcept                { return name; }

    /** Every identifier has been there since the first version of the saved state. */
    static constexpr int versionHint = 1;

    //==============================================================================
    // Host side
    float getValue() const override;
    void setValue (float normalisedValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;

    /** The text of the normalised value asked about (getTextFor), cut to the length a
        host asks for when it asks for one. */
    juce::String getText (float normalisedValue, int maximumStringLength) const override;

    /** The normalised value a text stands for: whatever getText writes reads back, and a
        typed number may carry its unit ("-12 dB", "250 ms", "1.2 kHz", "40%"). A text
        that names no value gives the current value. */
    float getValueForText (const juce::String& text) const override;

    /** The text of a normalised value: "Disabled" while the bound slider is disabled, the
        attached type's text, the bound combo box's item, the value-list entry, or the
        ranged value with two decimals. Units write their own. */
    virtual juce::String getTextFor (float normalisedValue) const;

    //==============================================================================
    /** The value the engine receives: the normalised value mapped through the range,
        or through the attached type. Not snapped to the interval. */
    virtual float getRangedValue() const;

    /** The ranged value that a normalised value stands for, and the way back (clamped
        to 0..1). */
    virtual float rangedValueFor (float normalisedValue) const;
    virtual float normalisedValueFor (float rangedValue) const;

    /** Sets a ranged value from code (in the parameter's unit: hertz for a frequency) and
        tells the host; with muteParameterChanged the next refresh does not tell the
        listeners' parameterChanged. */
    void setRangedValue (float rangedValue, bool muteParameterChanged);

    /** A state restore of a parameter that restores silently: stores the value without
        running callbacks or telling listeners, and shows it on the main slider and toggle. */
    void restoreValueSilently (float normalised);

    /** The display name, a colon, a blank and the value text. */
    juce::String getDisplayText() const;

    //==============================================================================
    // Controls (message thread)
    void bind (juce::Slider*, bool showPopup = true, juce::Label* valueLabel = nullptr, bool refresh = true);
    void bindLinked (juce::Slider*);
    virtual void bind (juce::ComboBox*, bool refresh);
    virtual void bindLinked (juce::ComboBox*);
    void bind (juce::Button*);

    /** Detaches every bound control, so that later refreshes touch none of them. */
    void unbindControls();

    juce::Slider* getSlider() const noexcept          { return slider.getComponent(); }
    juce::Slider* getLinkedSlider() const noexcept    { return linkedSlider.getComponent(); }
    juce::Button* getButton() const noexcept          { return button.getComponent(); }
    juce::ComboBox* getComboBox() const noexcept      { return comboBox.getComponent(); }
    PopupDisplayComponent* getPopupDisplay() const noexcept { return popupDisplay.get(); }

    //==============================================================================
    // Callbacks and listeners
    /** Appends an engine callback; it receives the ranged value. */
    void addFunction (std::function<void (float)>);
    int getNumFunctions() const;

    /** Runs every bound callback with the current ranged value, under the callback lock. */
    void updateAudioSection();

    /** Adds a listener (once) and tells it parameterChanged at once. */
    void addListener (Listener*);
    void removeListener (Listener*);

    /** The right-click hook: no menu is shown, so the result is always 0. */
    virtual int openPopupMenu (juce::Component*);
    /** Whether a right click opens a menu (openPopupMenu); without one the click leaves
        the value bubble open. */
    virtual bool hasPopupMenu() const       { return false; }

    //==============================================================================
    /** Attaches a value type that replaces the text and the ranged value. The
        parameter owns it; a previous type is detached and deleted. */
    void setType (std::unique_ptr<ParameterType>);
    ParameterType* getType() const noexcept           { return type.get(); }

    /** The lock held while the callbacks run from updateAudioSection() (message thread).
        setValue() never takes it. */
    juce::CriticalSection& getFunctionLock() noexcept { return functionLock; }

    /** How often the message thread looks for values set on other threads while they
        keep coming; it looks at once at the first after a quiet spell. */
    static constexpr int refreshPollIntervalMs = 20;

    /** Message thread: true while the message thread looks for such values (some were
        set lately); never while nothing is set on another thread. */
    static bool areRefreshesPolled();

    //==============================================================================
    void handleAsyncUpdate() override;

    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void sliderValueChanged (juce::Slider*) override;
    void buttonStateChanged (juce::Button*) override {}
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    //==============================================================================
    /** Texts shown for a plain parameter that has a value list. */
    juce::StringArray valueList;
    bool hasValueList = false;

    /** Set once at registration with the state. */
    bool hiddenFromHost = false;
    bool restoreSilently = false;

    /** Value changes schedule the control refresh; every binding switches it on. */
    std::atomic<bool> refreshControls { true };

    bool isRefreshPending() const noexcept            { return refreshPending.load(); }

protected:
    /** Stores a normalised value coming from a control and tells the host. */
    void setValueFromControl (float normalised);
    void refreshControl (juce::Slider*, juce::Button*, juce::ComboBox*);
    void selectComboItem (juce::ComboBox&, juce::NotificationType) const;
    /** The combo-box item a normalised value selects. */
    int comboItemFor (float normalised) const;

    std::atomic<float> value { 0.0f };
    float defaultValue = 0.0f;
    juce::NormalisableRange<float> range;
    std::unique_ptr<ParameterType> type;

    // The views may go without unbinding (a control bound through a mistyped identifier
    // lands on the state's fallback parameter): a deleted control reads as none here.
    juce::Component::SafePointer<juce::Slider> slider, linkedSlider;
    juce::Component::SafePointer<juce::Button> button;
    juce::Component::SafePointer<juce::ComboBox> comboBox, linkedComboBox;
    std::unique_ptr<PopupDisplayComponent> popupDisplay;

    /** The engine callbacks. Appended while the engine is built and walked by setValue on
        any thread without a lock: entries never move once added, and the count is
        published only after the entry it covers is complete. */
    class CallbackList
    {
    public:
        using Callback = std::function<void (float)>;

        /** Message thread; callers serialise appends. */
        void add (Callback);
        int size() const noexcept       { return count.load (std::memory_order_acquire); }

        template <typename Fn>
        void forEach (Fn&& fn) const
        {
            const int n = size();

            for (int chunk = 0, first = 0; first < n; first += chunkCapacity (chunk), ++chunk)
                for (int i = 0, end = juce::jmin (chunkCapacity (chunk), n - first); i < end; ++i)
                    fn (chunks[(size_t) chunk][(size_t) i]);
        }

    private:
        // Chunk k holds 8 · 2^k entries, so a few chunks hold any number a parameter gets.
        static constexpr int numChunks = 20;
        static constexpr int chunkCapacity (int chunk) noexcept    { return 8 << chunk; }

        std::array<std::unique_ptr<Callback[]>, numChunks> chunks;
        std::atomic<int> count { 0 };
    };

    CallbackList functions;
    juce::ListenerList<Listener> listeners;
    juce::CriticalSection functionLock;

    std::atomic<bool> muteListeners { false };
    std::atomic<bool> refreshPending { false };
    /** The pending refresh comes from a silent restore: it shows the value on the main
        slider and toggle only, as the restore itself does on the message thread. */
    std::atomic<bool> silentRefresh { false };

private:
    class RefreshPoller;

    /** Any thread: asks for the listeners and controls to be told on the message thread. */
    void requestRefresh() noexcept;
    bool refreshIfRequested();
    void refreshNow();

    void runCallbacks();
    void showPopupFor (juce::Slider&);
    void closePopup();
    float rangedDefault() const;

    std::atomic<bool> refreshRequested { false };
    juce::SharedResourcePointer<RefreshPoller> refreshPoller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZellAudioParameter)
};

} // namespace corvane
