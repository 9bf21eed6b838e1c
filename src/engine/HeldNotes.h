#pragma once

#include <array>
#include <atomic>

/** Note numbers whose note-on a player has sent and not yet released.

    Storage is fixed (128 entries), so nothing is ever allocated or freed. The audio thread
    adds, removes and reads; clear() may also come from another thread (a mute, a reset)
    and always wins: an add or remove that races with it leaves the list empty.
    A full list drops further notes (the note-on is still sent).
*/
class HeldNotes
{
public:
    static constexpr int capacity = 128;

    /** Audio thread. False when the list is full. */
    bool add (int noteNumber) noexcept
    {
        auto n = count.load();

        if (n >= capacity)
            return false;

        slots[(size_t) n].store (noteNumber, std::memory_order_relaxed);
        count.compare_exchange_strong (n, n + 1);
        return true;
    }

    /** Audio thread: removes the first entry of the note, if any; false when there was none. */
    bool removeFirst (int noteNumber) noexcept
    {
        auto n = count.load();

        for (int i = 0; i < n; ++i)
        {
            if (slots[(size_t) i].load (std::memory_order_relaxed) != noteNumber)
                continue;

            for (int j = i + 1; j < n; ++j)
                slots[(size_t) j - 1].store (slots[(size_t) j].load (std::memory_order_relaxed), std::memory_order_relaxed);

            count.compare_exchange_strong (n, n - 1);
            return true;
        }

        return false;
    }

    /** Any thread. */
    void clear() noexcept                       { count.store (0); }

    int size() const noexcept                   { return count.load(); }
    bool isEmpty() const noexcept               { return size() == 0; }
    bool contains (int noteNumber) const noexcept
    {
        for (int i = 0, n = size(); i < n; ++i)
            if ((*this)[i] == noteNumber)
                return true;

        return false;
    }

    /** Entry i (0 <= i < capacity). */
    int operator[] (int i) const noexcept
    {
        return (unsigned) i < (unsigned) capacity ? slots[(size_t) i].load (std::memory_order_relaxed) : -1;
    }

private:
    std::array<std::atomic<int>, capacity> slots {};
    std::atomic<int> count { 0 };
};
