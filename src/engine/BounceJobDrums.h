#pragma once

#include "engine/ExportJob.h"

/** The drum export ("BounceJobDrums"): renders each drum pattern that holds notes, alone,
    for one pattern length and writes it to <export root>/"Corvane Quarn Drum Export"/
    <preset name>/<name> + " Drums Pattern k.wav". Threads: see ExportJob. */
class BounceJobDrums  : public ExportJob
{
public:
    explicit BounceJobDrums (CorvaneSlicerAudioProcessor&);

    static constexpr const char* exportFolderName = "Corvane Quarn Drum Export";
    static constexpr const char* fallbackName = "Drum Loop";

    /** The file names of one export named `name`, patterns 1 to 4. */
    static juce::StringArray fileNamesFor (const juce::String& name);

private:
    bool renderAndWrite() override;
    void reportProgress (double) override;
    void reportFinished (bool, const juce::File&) override;
};
