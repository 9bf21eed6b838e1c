#pragma once

#include "engine/ExportJob.h"
#include <functional>

/** Renders one drum lane's part of the selected drum pattern ("DrumStemJob"): the lane
    alone, for one pattern length, into a 24-bit WAV that a lane's sample slot drags out.

    It runs on the processor's export pool like the other exports, so the message thread
    stays free while it renders, and it never overlaps another export. Whatever happens to
    the render, the engine gets back the mutes, play mode, selected pattern and lane
    switches it had. Threads: see ExportJob; the callbacks run on the message thread.
*/
class DrumStemJob  : public ExportJob
{
public:
    explicit DrumStemJob (CorvaneSlicerAudioProcessor&);

    struct Request
    {
        int lane = 0;                                   // 0-9
        juce::File file;                                // the WAV to write
        std::function<void (double)> onProgress;
        std::function<void (bool, const juce::File&)> onFinished;
    };

    /** Message thread, while the job is not in the pool. */
    void setRequest (Request);

    /** The name a lane's stem file gets in the application: "<sample> Stem Track <n>.wav",
        made legal, so that each lane's stem always lands on the same file. */
    static juce::String stemFileName (const juce::String& sampleName, int lane);

private:
    bool renderAndWrite() override;
    void reportProgress (double) override;
    void reportFinished (bool, const juce::File&) override;

    Request request;
};
