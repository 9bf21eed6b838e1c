#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "corvane_lib/gui/Fonts.h"

/** What the browser's two dialogs (saving a preset, creating a bank) share. */
namespace dialogStyle
{
/** A one-line name field: Return ends the entry, no pop-up menu, transparent. */
inline void setUpTextEditor (juce::TextEditor& editor, float fontHeight, const juce::String& hint)
{
    editor.setMultiLine (false);
    editor.setReturnKeyStartsNewLine (false);
    editor.setReadOnly (false);
    editor.setScrollbarsShown (false);
    editor.setCaretVisible (true);
    editor.setPopupMenuEnabled (false);
    editor.setFont (corvane::fonts::make (fontHeight));
    editor.setTextToShowWhenEmpty (hint, juce::Colours::grey);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::lightgrey);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::lightgrey);
}

/** Places a child at fractions of its parent's width and height, each rounded. */
inline void place (juce::Component& child, float x, float y, float w, float h)
{
    const auto pw = (float) child.getParentWidth(), ph = (float) child.getParentHeight();
    child.setBounds (juce::roundToInt (x * pw), juce::roundToInt (y * ph), juce::roundToInt (w * pw), juce::roundToInt (h * ph));
}

/** The dark rounded panel with the look-and-feel's dialog outline. */
inline void paintFrame (juce::Component& dialog, juce::Graphics& g)
{
    const auto area = dialog.getLocalBounds().toFloat();
    g.setColour (juce::Colours::black.brighter (0.08f));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (dialog.findColour (0xd56d));
    g.drawRoundedRectangle (area, 5.0f, 2.0f);
}

/** The line under a field that says why a typed name was not taken. */
inline void setUpProblemLabel (juce::Label& label)
{
    label.setFont (corvane::fonts::make (22.0f));
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, juce::Colour (0xffe97e5b));
}

inline const char* const unusableNameProblem = "A name cannot be empty, \".\" or \"..\", or hold \"/\" or \"\\\".";

/** Why a typed name cannot name a bank or preset whose file names add up to at most
    maxBytes of it (empty when it can): too long, or not one plain name. */
inline juce::String nameProblem (const juce::String& name, int maxBytes)
{
    if (name.getNumBytesAsUTF8() > (size_t) maxBytes)
        return "The name is too long (" + juce::String (maxBytes) + " bytes at most).";

    return corvane::isUsableItemName (name) ? juce::String() : juce::String (unusableNameProblem);
}
}
