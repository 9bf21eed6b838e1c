#pragma once

#include "corvane_lib/dsp/LevelMeter.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>

/** The stereo output meter: two bars on a -96..0 dB scale, left above right (or side by
    side when vertical), each with a light-grey marker that holds the recent peak for 1.5
    updates-per-second worth of updates and then falls back with a 300 ms release.

    Message thread only: the level meter calls it from its own timer with the levels it
    has already measured and smoothed, so the view takes no lock and never touches audio.
*/
class AccurateLevelMeterComponent  : public juce::Component,
                                     public corvane::LevelMeter::Listener
{
public:
    AccurateLevelMeterComponent();
    ~AccurateLevelMeterComponent() override;

    /** Listens to the meter and takes its update rate for the hold and the release. */
    void attachToLevelMeter (corvane::LevelMeter&);

    void updateLevelMetersUI (float left, float right) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** One channel's smoothing of its held peak: instant attack, exponential release. */
    struct Follower
    {
        float rate = 44100.0f;
        float attack = 0.0f, release = 0.0f;
        float state = 0.0f;
        float logOf368 = -0.9996723f, logOfTenth = -2.302585f;
        bool analog = true;

        float coefficientFor (float milliseconds) const;
        float process (float input);
    };

    struct Channel
    {
        int holdCounter = 0;
        float displayedPeak = 1.0f;
        Follower follower;
        float heldPeak = 0.0f;
        juce::NormalisableRange<float> range { -96.0f, 0.0f };
        float level = 0.0f;
    };

    bool vertical = true;
    juce::Colour lineColour { 0xffd3d3d3 };
    bool keepsGradient = false;
    juce::ColourGradient gradient;
    int holdUpdates = 10;
    bool showsLevelLine = false;
    bool holdsPeaks = true;
    float levelLinePosition = 0.0f;
    float verticalMargin = 8.0f;
    float labelWidth = 50.0f;

    const Channel& getChannel (int index) const noexcept     { return channels[(size_t) juce::jlimit (0, 1, index)]; }

private:
    void updateChannel (Channel&, float value);

    std::array<Channel, 2> channels;
    float areaHeight = 0.0f, areaWidth = 0.0f;
    corvane::LevelMeter* source = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccurateLevelMeterComponent)
};
