#pragma once

#include "engine/ExportJob.h"

/** The playlist export ("BounceJobPlaylist"): renders the playlist plus four beats of tail
    and writes the mix and one stem per instrument kind the playlist uses into
    <export root>/"Corvane Quarn Playlist Export"/<preset name>. The plug-in, which has no
    master mix, writes the stems only. Threads: see ExportJob. */
class BounceJob  : public ExportJob
{
public:
    explicit BounceJob (CorvaneSlicerAudioProcessor&);

    static constexpr const char* exportFolderName = "Corvane Quarn Playlist Export";
    static constexpr const char* fallbackName = "Bounced From Quarn";

    /** The file names of one export named `name`: mix, loop, drums and bass stems. */
    static juce::StringArray fileNamesFor (const juce::String& name);

private:
    bool renderAndWrite() override;
    void reportProgress (double) override;
    void reportFinished (bool, const juce::File&) override;
};
