#pragma once

#include <csignal>
#include <sys/resource.h>

namespace corvane::test
{
/** A disk that fills after maxBytes, for the whole test process while it lives: a write
    that would make any file longer than that fails (EFBIG) instead of killing the process.
    Any thread's writes count, the workers' included. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t maxBytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        auto limited = previous;
        limited.rlim_cur = maxBytes;
        active = setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    /** False when the limit could not be set (the test then cannot show a full disk). */
    bool isActive() const noexcept     { return active; }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
    bool active = false;
};
}
