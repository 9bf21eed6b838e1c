#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include "sample/Sample.h"

/** The framework's MIDI keyboard with the instrument's key map drawn on top: the loop's
    slice keys from the slice start note, the twelve pattern-trigger keys and the ten drum
    keys from the pattern-key start, and a root key. Its own key geometry gives every
    black key a fixed place (horizontal), or every semitone one key-width unit (vertical),
    so that a vertical keyboard lines up with the rows of a note grid.

    Pressing a key plays it into the keyboard state as the framework does; the key
    listeners hear the note first. Message thread only.
*/
class EmbrolKeyboard  : public juce::MidiKeyboardComponent
{
public:
    /** Hears every key pressed with the mouse. */
    class mouseDownOnKeyListener
    {
    public:
        virtual ~mouseDownOnKeyListener() = default;
        virtual void mouseDownOnKey (int note) = 0;
    };

    EmbrolKeyboard (juce::MidiKeyboardState&, Orientation);
    ~EmbrolKeyboard() override;

    /** The framework's keyboard looks for keys switched on or off elsewhere on a 20 Hz
        timer of its own. While an open editor drives the keyboards (counted), those timers
        wait and the editor's tick looks for every keyboard at once (refreshAllKeyStates). */
    static void setDrivenByEditor (bool driven);
    static void refreshAllKeyStates();

    void addKeyListener (mouseDownOnKeyListener* l)         { keyListeners.add (l); }
    void removeKeyListener (mouseDownOnKeyListener* l)      { keyListeners.remove (l); }

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void resized() override;
    void drawWhiteNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;
    bool mouseDownOnKey (int note, const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void focusLost (FocusChangeType) override;
    /** Empty: drawWhiteNote writes the octave names itself, in the instrument's typeface and
        at a size that stays legible at the default scale. */
    juce::String getWhiteNoteText (int note) override;
    juce::Range<float> getKeyPosition (int note, float keyWidth) const override;

    /** Writes text + number along a key, reading upward from its bottom edge. */
    static void drawTextVertically (juce::Graphics&, const juce::String& text, juce::Rectangle<float> key, int number);

    // The key map drawn (owners write these directly)
    int rootKey = -1;                       // drawn as "Root"; -1 for none
    bool wheelScrolling = false;
    corvane::Sample* sample = nullptr;      // without one only the root key is marked
    int patternKeyStart = 0;                // P: the first of the twelve pattern-trigger keys
    int sliceStartNote = -1;                // the note of the first slice key

    static const juce::Colour sliceKeyColour, slicePatternColour, drumPatternColour, bassPatternColour, drumKeyColour;

private:
    void drawKeyMap (int note, juce::Graphics&, juce::Rectangle<float> area, bool black);
    ::juce::Timer& keyStateTimer();
    static juce::Array<EmbrolKeyboard*>& all();
    static int& drivers();

    juce::ListenerList<mouseDownOnKeyListener> keyListeners;
    bool keysToLetGoAtMouseUp = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmbrolKeyboard)
};

/** A strip holding one keyboard that follows a loop's start note: its slice keys, and with
    the link flag on its pattern-trigger and drum keys, move when the start note changes. */
class Keys  : public juce::Component,
              public corvane::Sample::Listener
{
public:
    Keys (juce::MidiKeyboardState&, juce::KeyboardComponentBase::Orientation);
    ~Keys() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void sampleFinishedLoading (corvane::Sample*) override {}
    void slicesChanged (corvane::Sample*) override;
    void startNoteChanged (corvane::Sample*, int startNote) override;
    void sliceSelected (corvane::Sample*) override {}

    /** The settings page's link switch: the pattern-trigger and drum keys follow the start note. */
    void setLinkSeqDrumsWithSliceStart (bool link);

    EmbrolKeyboard keyboard;
    bool linkSeqDrumsWithSliceStart = false;
    int keyCount = 48;                      // semitones a vertical strip fits into its height
    float keyWidthOverride = -1.0f;         // a vertical key width set by a note grid
    corvane::Sample* sample = nullptr;      // the sample listened to; the owner registers the strip

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Keys)
};
