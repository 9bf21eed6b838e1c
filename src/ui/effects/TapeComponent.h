#pragma once

#include "ui/effects/EffectComponent.h"
#include "corvane_lib/gui/ImageToggleButton.h"

class CorvaneSlicerAudioProcessor;

/** "Analog": the panel of the tape effect ("Lo-Fi"), with wow, flutter, the noise gain
    and the chooser of the rack's noise sample. The chooser offers the ".wav" files of
    the content library's "Noise Samples" folder; a choice goes to the processor, which
    stores it in the rack's noise name and loads it. Message thread only.
*/
class TapeComponent  : public EffectComponent,
                       public juce::Button::Listener
{
public:
    TapeComponent();
    ~TapeComponent() override;

    /** Opens the noise menu at the chooser; the choice arrives in noiseMenuFinished. */
    void buttonClicked (juce::Button*) override;

    /** Where and how big the noise menu opens: at the chooser, scaled with it. */
    juce::PopupMenu::Options noiseMenuOptions();

    /** The names the menu offers, "---" first, then the folder's ".wav" files without
        their extension, sorted ignoring case. Only names that stay inside the folder. */
    juce::StringArray getNoiseMenuEntries() const;
    /** The menu: one item per entry, ids from 1, the current name ticked. */
    juce::PopupMenu createNoiseMenu (const juce::StringArray& entries) const;
    /** What a closed menu does: a chosen entry (id from 1) becomes the current name; a
        dismissed menu (0) keeps it. Either way the processor is asked to load it. */
    void noiseMenuFinished (const juce::StringArray& entries, int result);

    /** Shows a name the rack's noise parameter now holds; loads nothing. */
    void showNoiseName (const juce::String& name);

    juce::File noiseFolder;
    juce::String currentNoiseName;
    CorvaneSlicerAudioProcessor* processor = nullptr;
    int rackNumber = 0;

    corvane::Knob wowRate, wowDepth, flutterRate, flutterDepth;
    corvane::ImageToggleButton noiseChooser;
    corvane::Knob noiseGain;
    juce::Label noiseLabel, gainLabel, wowRateLabel, wowDepthLabel, flutterRateLabel, flutterDepthLabel,
                wowLabel, flutterLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeComponent)
};
