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

/** Maps every page of the instrument's own code and constant data (the read-only
    segments of the program or plug-in this library was linked into) into the process,
    so that code no block has run yet (an effect a preset brings in for the first time)
    costs the audio thread no page fault the first time it runs. About a millisecond for
    the plug-in's 16 MiB, whether or not the pages were mapped before: once per
    preparation, not per preset or block.

    Any thread but the audio thread (it enters the kernel and may read the file). */
void prefaultOwnCode() noexcept;

/** The stack a block of the instrument may take below the frame that starts it: about
    three times the deepest blocks measured, which took 12-20 KiB of the host's thread's
    stack with the host's own frames (eight live stretchers starting, a plate reverb's
    block under the plug-in's wrapper). */
constexpr std::size_t blockStackBytes = 64 * 1024;

/** Writes to each page of the `bytes` of stack below the caller's frame. A thread's
    stack is only reserved until it is first written to, and a host's audio thread goes
    deeper the first time something new runs in a block (a live stretcher's first note,
    an effect's first block): touched at the start of every block, the pages are there
    before anything deeper than the blocks so far needs them, and once they are there it
    costs a few stores.

    Audio thread (or any thread, for its own stack). */
void touchStackBelow (std::size_t bytes) noexcept;
}
