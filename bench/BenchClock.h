// The two clocks the benchmarks read: the calling thread's own CPU time, which load on
// other cores does not inflate, and the wall clock.
#pragma once

#include <juce_core/juce_core.h>
#include <ctime>

inline double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

inline double wallMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
