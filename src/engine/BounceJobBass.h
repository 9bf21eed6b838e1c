#pragma once

#include "engine/ExportJob.h"

/** The bass export ("BounceJobBass"): renders each bass pattern that holds notes, alone
    and for its own length, and writes it to <export root>/"Corvane Quarn Bass Export"/
    <preset name>/<name> + " Bass Pattern k.wav". The plug-in writes the bus the bass
    plays into. No view starts it today; it reports to the bass export listener.
    Threads: see ExportJob. */
class BounceJobBass  : public ExportJob
{
public:
    explicit BounceJobBass (CorvaneSlicerAudioProcessor&);

    static constexpr const char* exportFolderName = "Corvane Quarn Bass Export";
    static constexpr const char* fallbackName = "Bass Loop";

    /** The file names of one export named `name`, patterns 1 to 4. */
    static juce::StringArray fileNamesFor (const juce::String& name);

private:
    bool renderAndWrite() override;
    void reportProgress (double) override;
    void reportFinished (bool, const juce::File&) override;
};
