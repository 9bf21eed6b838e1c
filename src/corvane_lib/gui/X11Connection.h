#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct _XDisplay;

namespace corvane::x11
{
/** JUCE's own connection to the X server (every window of ours is made on it), or
    nullptr where there is no X display. Message thread. */
_XDisplay* juceDisplay();

/** Whether X events wait in Xlib's queue on JUCE's connection. Any round trip made
    outside JUCE's event callback (a timer's paint, a host's call into the view) reads every
    event the server has sent so far into that queue, and the connection's socket then has
    nothing left to read: a host's run loop, which calls JUCE only when the socket is
    readable, leaves those events (an Expose as the host maps its window) waiting until the
    next input arrives. Costs one read of the socket that never waits. Message thread. */
bool eventsWaiting();

/** Dispatches the events waiting in Xlib's queue on JUCE's connection, as the host's run
    loop would had the socket been readable. Message thread. */
void dispatchQueuedEvents();

/** Keeps the events a component's window needs from waiting in Xlib's queue: at each of
    the window's vertical blanks, which JUCE runs while the window exists, whatever waits
    is dispatched from the message loop (not from within the window's own vertical blank,
    which an event could end). Nothing is repainted that no event asked for. */
class QueuedEventsDispatch  : private juce::AsyncUpdater
{
public:
    explicit QueuedEventsDispatch (juce::Component& owner);
    ~QueuedEventsDispatch() override;

private:
    void handleAsyncUpdate() override;

    juce::VBlankAttachment attachment;
};

/** Xlib's error handler is the process's: inside a plug-in, JUCE installs none, so an error
    on JUCE's connection (a window the host or the window manager has just destroyed) goes
    to the host's handler, which may end the host. While installed, errors on the guarded
    display are ignored (logged in a debug build) and every other display's go to the
    handler that was there before, unchanged.

    Installed once; removed when the guarded display is closed, when remove() is called or
    when this library unloads, and then only if it is still the installed handler (a
    handler installed after it is left in place). Message thread. */
class XErrorGuard
{
public:
    /** Installs the guard for the display, unless one is installed already. Returns
        whether a guard is installed afterwards. */
    static bool install (_XDisplay* guarded);
    static void remove();
    static bool isInstalled();

    /** In a plug-in only: the standalone's JUCE installs its own handler. */
    static void installForPlugInEditor();
};
}
