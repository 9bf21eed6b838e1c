#pragma once

#include <juce_core/juce_core.h>

/** What the playlist export tells its listener (the editor). Message thread. */
class BounceListener
{
public:
    virtual ~BounceListener() = default;
    virtual void bounceStarted (juce::String /*message*/) {}
    virtual void bounceProgress (double /*fraction*/) {}
    virtual void bounceFinished (bool /*succeeded*/, juce::File /*file*/) {}
    /** A bounce asked for did not run (after bounceStarted, when it had to wait); why, for the user. */
    virtual void bounceNotRun (juce::String /*reason*/) {}
};

/** What the drum export tells its listener (the editor). Message thread. */
class BounceListenerDrums
{
public:
    virtual ~BounceListenerDrums() = default;
    virtual void bounceStartedDrums (juce::String /*message*/) {}
    virtual void bounceProgressDrums (double /*fraction*/) {}
    virtual void bounceFinishedDrums (bool /*succeeded*/, juce::File /*file*/) {}
};

/** What the bass export tells its listener (the editor). Message thread. */
class BounceListenerBass
{
public:
    virtual ~BounceListenerBass() = default;
    virtual void bounceStartedBass (juce::String /*message*/) {}
    virtual void bounceProgressBass (double /*fraction*/) {}
    virtual void bounceFinishedBass (bool /*succeeded*/, juce::File /*file*/) {}
};
