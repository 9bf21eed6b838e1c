#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "corvane_lib/gui/Fonts.h"

/** What every sequencer page paints under its controls: the part of its background image
    in the clip region, 1:1, and the header strip in the look's page-panel colour. */
inline void paintSequencerPage (juce::Graphics& g, const juce::Component& page, const juce::Image& background)
{
    const auto clip = g.getClipBounds();
    g.drawImage (background, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(),
                 clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight());
    g.setColour (page.findColour (0x99002020));
    g.fillRect (6, 19, page.getWidth() - 12, 48);
}

/** A caption on a sequencer page, in the look's default typeface at the given height. */
inline void addPageLabel (juce::Component& page, juce::Label& label, const juce::String& text, float height)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (corvane::fonts::make (height));
    page.addAndMakeVisible (label);
}

/** A sequencer page's zoom choice: the items numbered from 1, the last (the widest) shown. */
inline void addZoomBox (juce::Component& page, juce::ComboBox& box, const juce::StringArray& items,
                        juce::ComboBox::Listener* listener)
{
    for (int i = 0; i < items.size(); ++i)
        box.addItem (items[i], i + 1);

    box.setText (items[items.size() - 1], juce::dontSendNotification);
    box.addListener (listener);
    page.addAndMakeVisible (box);
}
