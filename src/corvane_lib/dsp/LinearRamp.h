#pragma once

#include <cmath>

namespace corvane
{
/** A value that moves linearly to a new target over a fixed number of samples. Every
    ramped gain, mix and level of the effects and voices uses one.

    Threads: setTarget from a parameter callback, getNextValue on the audio thread;
    the fields are plain, as for every effect setting.
*/
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int remaining = 0;
    /** In samples; owners set it in their setSampleRate to floor (rate × seconds). */
    int length = 0;

    /** An unchanged target does nothing, so a running ramp is not restarted; a length of
        0 jumps at once. A value that is not finite is ignored, so that it can never
        stick in current. */
    void setTarget (float value) noexcept
    {
        if (value == target || ! std::isfinite (value))
            return;

        target = value;
        remaining = length;

        if (length > 0)
            step = (value - current) / (float) length;
        else
            current = value;
    }

    /** Once per sample. The last step lands on the target itself, not on an accumulated
        sum of steps. */
    float getNextValue() noexcept
    {
        if (remaining > 0)
        {
            current = (--remaining == 0) ? target : current + step;
            return current;
        }

        return target;
    }

    /** Jumps to the value without a ramp. */
    void setCurrentAndTarget (float value) noexcept
    {
        current = target = value;
        remaining = 0;
    }

    bool isRamping() const noexcept                { return remaining > 0; }

    void setLength (double sampleRate, double seconds) noexcept
    {
        length = (int) std::floor (sampleRate * seconds);
    }
};
}
