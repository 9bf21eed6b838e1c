#pragma once

#include <juce_core/juce_core.h>

/** The process-wide counter of note identifiers, shared by the note grid and the patterns.

    A new note takes next(); whatever brings notes in with identifiers of their own (a
    loaded pattern, a paste, a grid edit) raises the counter so that later notes never
    reuse one of them. Any thread; lock-free.
*/
class NoteIdCounter
{
public:
    /** The next identifier: one above every identifier handed out or seen so far. */
    static juce::int64 next() noexcept;

    /** Raises the counter to at least `id`; never lowers it. */
    static void raiseTo (juce::int64 id) noexcept;

    /** The largest identifier handed out or seen so far. */
    static juce::int64 current() noexcept;
};
