#pragma once

#include <cstddef>

namespace corvane
{
/** Makes the pages of [start, start + bytes) present and writable now, without changing
    what they hold: memory the audio thread will first write to later (a delay line that
    grows with a longer delay) then costs it no page fault. Memory from calloc or a fresh
    mapping is only reserved until something touches it, and the first touch is a trip
    into the kernel on whichever thread makes it.

    Any thread but the audio thread (it enters the kernel). Safe while another thread
    writes the same memory: nothing is written here but what is already there. */
void prefaultForWriting (void* start, std::size_t bytes) noexcept;
}
