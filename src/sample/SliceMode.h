#pragma once

#include "sample/OnsetDetector.h"

namespace corvane
{
class Sample;

/** Recomputes a sample's slice points. The loop's slicer is set by the processor as the
    sample's sliceModeHandler; the sample and the views call it on the message thread.

    The sample calls doSlicing (from updateSlicePoints) and createAudioSlices (around every
    change of a single point, with the owner's processing suspended); the views and the
    parameter callbacks call the other three.
*/
class SliceMode
{
public:
    virtual ~SliceMode() = default;

    /** Recomputes the sample's points in the current mode. The flag is passed through from
        Sample::updateSlicePoints. A grid or manual mode writes the points at once (each with
        Sample::addSlicePoint (point, true)); an onset mode starts its analysis and returns. */
    virtual void doSlicing (Sample* sample, bool flag) = 0;

    /** Called after one point was added, moved or removed, while processing is suspended. */
    virtual void createAudioSlices (Sample* sample) = 0;

    /** Replaces the points by one slice over the whole loop, without changing the mode. */
    virtual void setManualSliceMode (Sample* sample) = 0;

    /** Stores the onset threshold and restarts the analysis of the sample. */
    virtual void updateThreshold (float threshold, Sample* sample) = 0;

    /** Selects a mode by its 0-based index; recomputes nothing. */
    virtual void setAutoSliceModeIndex (int index) = 0;

    /** When the current mode slices at onsets: the settings of the analysis that
        doSlicing would start (the sample rate is the loaded file's), so that a load can
        run it beside its tempo estimate and doSlicing take its result. False otherwise. */
    virtual bool onsetSettingsForLoad (OnsetDetector::Settings&) const     { return false; }
};
}
