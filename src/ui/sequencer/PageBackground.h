#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
