// The process's resident memory as the kernel counts it, for the benchmarks that compare
// what a restore or a load leaves behind.
#pragma once

#include <fstream>
#include <string>

/** A field of /proc/self/status given in kB ("VmRSS", "VmHWM"), in MiB; 0 when missing. */
inline double processMemoryMiB (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::stod (line.substr (field.size() + 1)) / 1024.0;

    return 0.0;
}
