// The instrument as the editor benchmarks build it: an application processor on a content
// library of its own in a temporary folder, removed again afterwards.
#pragma once

#include "engine/PluginProcessor.h"
#include <memory>

struct Instrument
{
    Instrument()
    {
        maker.createDirectory();
        maker.getChildFile ("Quarn").createDirectory();
        maker.getChildFile ("Quarn").getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
        processor = std::make_unique<CorvaneSlicerAudioProcessor> (CorvaneSlicerAudioProcessor::Deliverable::application, maker);
    }

    ~Instrument()
    {
        processor.reset();
        maker.deleteRecursively();
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File maker = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("CorvaneEditorBench", {}, false);
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
};
