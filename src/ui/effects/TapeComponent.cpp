/*
 * Lays out the tape effect's knobs and labels and lets the user pick a noise sample from a menu. A
 * click on the chooser collects the names, builds the menu from them and opens it without
 * blocking. Its callback passes the same names and the result to noiseMenuFinished, which updates
 * the shown name and has the processor load it.
 */
#include "ui/effects/TapeComponent.h"
#include "corvane_lib/FolderListing.h"
#include "engine/PluginProcessor.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/Identifiers.h"
#include "effects/TapeEffect.h"

namespace
{
const juce::String noNoise ("---");
}

TapeComponent::TapeComponent()
{
    addParameterKnob (wowRate, WOW_RATE, 0.13f, 0.3467f);
    addParameterKnob (wowDepth, WOW_DEPTH, 0.57f, 0.3467f);
    addParameterKnob (flutterRate, FLUTTER_RATE, 0.13f, 0.7f);
    addParameterKnob (flutterDepth, FLUTTER_DEPTH, 0.57f, 0.7f);
    place (noiseChooser, 0.12f, 0.08f, 0.44f, 0.08f, true);
    addParameterKnob (noiseGain, ANALOGNOISEGAIN, 0.64f, 0.0533f, 0.2f, 0.1333f, true);
    addLabel (noiseLabel, "Noise", 0.12f, 0.1867f, 88, 24, 20.0f);
    addLabel (gainLabel, "Gain", 0.6f, 0.1867f, 56, 24, 20.0f);
    addLabel (wowRateLabel, "Rate", 0.12f, 0.5333f, 64);
    addLabel (wowDepthLabel, "Depth", 0.56f, 0.5333f, 64);
    addLabel (flutterRateLabel, "Rate", 0.12f, 0.89f, 66);
    addLabel (flutterDepthLabel, "Depth", 0.56f, 0.89f, 66);
    addLabel (wowLabel, "Wow", 0.32f, 0.2667f, 72);
    addLabel (flutterLabel, "Flutter", 0.24f, 0.6133f, 104);

    noiseChooser.setButtonText (noNoise);
    noiseChooser.addListener (this);
    // A click only opens the menu; it must not leave the chooser looking switched on.
    noiseChooser.setClickingTogglesState (false);
    finishConstruction();
}

TapeComponent::~TapeComponent()
{
    noiseChooser.removeListener (this);
}

void TapeComponent::buttonClicked (juce::Button* b)
{
    if (b != &noiseChooser)
        return;

    // The callback keeps its own copy of this list: the result is a position in it, and a second
    // look at the folder could give other positions.
    const auto entries = getNoiseMenuEntries();
    // At the chooser and scaled with it, like every other menu of the window.
    createNoiseMenu (entries).showMenuAsync (noiseMenuOptions(),
        [safeThis = juce::Component::SafePointer<TapeComponent> (this), entries] (int result)
        {
            if (safeThis != nullptr)
                safeThis->noiseMenuFinished (entries, result);
        });
}

juce::PopupMenu::Options TapeComponent::noiseMenuOptions()
{
    return juce::PopupMenu::Options().withTargetComponent (&noiseChooser);
}

juce::StringArray TapeComponent::getNoiseMenuEntries() const
{
    juce::StringArray names;
    corvane::listFileNamesInDirectory (noiseFolder, names, "*.wav");

    // A name the processor would refuse to load (one that could reach outside the
    // folder) is not offered.
    const auto contentFolder = noiseFolder.getParentDirectory();

    // Runs backwards, so that removing entry i does not shift the entries still to be checked.
    for (int i = names.size(); --i >= 0;)
        if (TapeEffect::findNoiseSampleFile (contentFolder, names[i]) != corvane::FolderListing::childFile (noiseFolder, names[i] + ".wav"))
            names.remove (i);

    // Sorted before "---" is inserted, which keeps that entry first whatever the files are called.
    names.sort (true);
    names.insert (0, noNoise);
    return names;
}

juce::PopupMenu TapeComponent::createNoiseMenu (const juce::StringArray& entries) const
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&noiseChooser.getLookAndFeel());

    // Ids start at 1 because a dismissed menu reports 0. With "---", "Hiss" and "Vinyl", result 2
    // means entries[1], "Hiss".
    for (int i = 0; i < entries.size(); ++i)
        menu.addItem (i + 1, entries[i], true, entries[i] == currentNoiseName);

    return menu;
}

void TapeComponent::noiseMenuFinished (const juce::StringArray& entries, int result)
{
    if (result >= 1 && result <= entries.size())
        showNoiseName (entries[result - 1]);

    // Comes after showNoiseName, so currentNoiseName already holds the new choice.
    if (processor != nullptr)
        processor->loadNoiseSample (rackNumber, currentNoiseName, true);
}

void TapeComponent::showNoiseName (const juce::String& name)
{
    currentNoiseName = name;
    noiseChooser.setButtonText (name);
}
