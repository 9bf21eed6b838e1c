#pragma once

#include "engine/PluginProcessor.h"
#include <memory>

namespace corvane::test
{
/** A maker folder of its own for each test, removed afterwards. The name is unique
    across the test processes CTest runs in parallel. */
struct TemporaryMakerFolder
{
    TemporaryMakerFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("CorvaneProcessorTest-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~TemporaryMakerFolder()     { folder.deleteRecursively(); }

    /** The default content folder inside the maker folder. */
    juce::File content() const  { return folder.getChildFile ("Quarn"); }

    /** Writes "Settings.txt" into the default content folder. */
    void writeSettings (const juce::String& attributes) const
    {
        content().createDirectory();
        content().getChildFile ("Settings.txt").replaceWithText ("<?xml version=\"1.0\"?>\n<Settings " + attributes + "/>\n");
    }

    const juce::File folder;
};

inline std::unique_ptr<CorvaneSlicerAudioProcessor> makeProcessor (const juce::File& makerFolder,
    CorvaneSlicerAudioProcessor::Deliverable d = CorvaneSlicerAudioProcessor::Deliverable::application)
{
    return std::make_unique<CorvaneSlicerAudioProcessor> (d, makerFolder);
}
}
