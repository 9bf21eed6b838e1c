#pragma once

namespace corvane
{
class Sample;

/** Estimates a sample's root note and, when it finds one, stores it in the sample and tells
    the sample's listeners rootNoteChanged. Runs on the caller's thread. */
class RootNoteDetector
{
public:
    virtual ~RootNoteDetector() = default;
    virtual void detectRootNote (Sample* sample) = 0;
};
}
