#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

/** Opens a folder in the desktop's file browser through the desktop's default handler,
    and says so when no browser could be opened: the handler is missing or cannot start,
    or it exits with a failure, as it does on a machine without a desktop. A handler still
    running after `patienceMs` is taken to have shown the folder (some handlers stay until
    the browser window closes). The framework's own reveal reports nothing of this.

    Threads: message thread only; `notShown` runs on it. Destroying the object stops the
    watch, so a `notShown` bound to its owner never runs after the owner is gone. */
class FolderReveal  : private juce::Timer
{
public:
    FolderReveal() = default;
    ~FolderReveal() override;

    /** The program run with the folder as its one argument. */
    juce::String handler { "xdg-open" };
    int patienceMs = 30000;

    /** Starts showing `folder`; `notShown` runs later if it turns out nothing could show
        it. A reveal still being watched is let go of (its handler runs on untouched). */
    void reveal (const juce::File& folder, std::function<void()> notShown);

    /** Whether a handler is still being watched. */
    bool isWatching() const noexcept  { return process != nullptr; }

private:
    void timerCallback() override;
    void finish (bool shown);

    std::unique_ptr<juce::ChildProcess> process;
    std::function<void()> whenNotShown;
    juce::uint32 startedMs = 0;

    JUCE_DECLARE_NON_COPYABLE (FolderReveal)
};
