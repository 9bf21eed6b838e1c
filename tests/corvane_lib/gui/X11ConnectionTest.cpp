// Google Test first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
// The framework's X11 declarations (its display lock) are wanted here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "corvane_lib/gui/X11Connection.h"
#include "TestHelpers.h"
#include <X11/Xlib.h>
#include <vector>

using namespace corvane;

namespace
{
struct ErrorSeen
{
    Display* display;
    int code;
    bool operator== (const ErrorSeen& other) const { return display == other.display && code == other.code; }
};

// What the host's own handler was given.
std::vector<ErrorSeen> hostSaw;

int hostHandler (Display* display, XErrorEvent* event)
{
    hostSaw.push_back ({ display, event->error_code });
    return 0;
}

int laterHandler (Display*, XErrorEvent*) { return 0; }

/** The connection the framework's windows are made on (the framework's window system
    made first, as an editor's window makes it). */
Display* editorConnection()
{
    juce::XWindowSystem::getInstance();
    return x11::juceDisplay();
}

XErrorHandler installedHandler()
{
    const auto current = XSetErrorHandler (nullptr);
    XSetErrorHandler (current);
    return current;
}

/** A host in the test's process: its own connection to the server and its own error
    handler, installed before the plug-in's; the handler that was there before is put
    back afterwards. */
struct HostConnection
{
    HostConnection()
    {
        x11::XErrorGuard::remove();
        hostSaw.clear();
        display = XOpenDisplay (nullptr);
        before = XSetErrorHandler (hostHandler);
    }

    ~HostConnection()
    {
        x11::XErrorGuard::remove();
        XSetErrorHandler (before);

        if (display != nullptr)
            XCloseDisplay (display);
    }

    /** An id that names no window: one the server has given and taken back. */
    Window goneWindow()
    {
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow (display, window);
        XSync (display, False);
        return window;
    }

    /** Asks the server to map a window that is gone, on the connection, and waits for the
        answer: the error reaches whichever handler is installed. */
    static void badRequest (Display* connection, Window gone)
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        XMapWindow (connection, gone);
        XSync (connection, False);
    }

    Display* display = nullptr;
    XErrorHandler before = nullptr;
};
}

// The editor's connection is the plug-in's own: its errors (a window the host destroyed as
// the editor closed) are the plug-in's to ignore, while every error on the host's
// connection reaches the host's handler as before; once removed, the host's handler is
// the one installed again.
TEST (X11ErrorGuard, ErrorsOnTheEditorsConnectionReachNoHostHandlerAndTheHostsStillReachIt)
{
    auto* connection = editorConnection();

    if (connection == nullptr)
        GTEST_SKIP() << "no X display";

    HostConnection host;
    ASSERT_NE (host.display, nullptr);
    const auto gone = host.goneWindow();

    ASSERT_TRUE (x11::XErrorGuard::install (connection));
    EXPECT_NE (installedHandler(), hostHandler);

    HostConnection::badRequest (connection, gone);
    EXPECT_TRUE (hostSaw.empty()) << "an error on the editor's connection reached the host's handler";

    HostConnection::badRequest (host.display, gone);
    EXPECT_EQ (hostSaw, (std::vector<ErrorSeen> { { host.display, BadWindow } }));

    // Installed once: a second editor changes nothing.
    EXPECT_TRUE (x11::XErrorGuard::install (connection));
    x11::XErrorGuard::remove();
    EXPECT_FALSE (x11::XErrorGuard::isInstalled());
    EXPECT_EQ (installedHandler(), hostHandler);

    HostConnection::badRequest (connection, gone);
    EXPECT_EQ (hostSaw.size(), 2u) << "after removal the host's handler has every error again";
}

// The guard goes when its display closes (the window system going), and leaves a handler
// installed after it in place rather than putting back one from before it.
TEST (X11ErrorGuard, GoesWithItsDisplayAndLeavesAHandlerInstalledAfterIt)
{
    if (editorConnection() == nullptr)
        GTEST_SKIP() << "no X display";

    HostConnection host;

    auto* guarded = XOpenDisplay (nullptr);
    ASSERT_NE (guarded, nullptr);
    ASSERT_TRUE (x11::XErrorGuard::install (guarded));
    XCloseDisplay (guarded);
    EXPECT_FALSE (x11::XErrorGuard::isInstalled());
    EXPECT_EQ (installedHandler(), hostHandler);

    ASSERT_TRUE (x11::XErrorGuard::install (x11::juceDisplay()));
    XSetErrorHandler (laterHandler);
    x11::XErrorGuard::remove();
    EXPECT_EQ (installedHandler(), laterHandler);
}

namespace
{
/** A view that notes which parts of it were painted. */
struct PaintedView  : public juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::orange);
        painted.add (g.getClipBounds());
    }

    bool paintedWhole() const { return painted.containsRectangle (getLocalBounds()); }

    juce::RectangleList<int> painted;
};

bool isViewable (Display* display, Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}
}

// A host maps its window around the view while the view's connection makes a round trip
// of its own (a paint's, a call from the host): the Expose is read into Xlib's queue and
// the socket has nothing more to read, so a run loop that waits for the socket never
// passes it on. The view is painted whole all the same, with no input arriving.
TEST (X11QueuedEvents, AnExposeReadByARoundTripIsPaintedWithoutFurtherInput)
{
    auto* connection = editorConnection();

    if (connection == nullptr)
        GTEST_SKIP() << "no X display";

    HostConnection host;
    const auto parent = XCreateSimpleWindow (host.display, DefaultRootWindow (host.display), 0, 0, 240, 160, 0, 0, 0);
    XMapWindow (host.display, parent);
    XSync (host.display, False);

    PaintedView view;
    const x11::QueuedEventsDispatch dispatch (view);
    view.setBounds (0, 0, 240, 160);
    view.addToDesktop (0, reinterpret_cast<void*> (parent));
    view.setVisible (true);
    const auto window = (Window) reinterpret_cast<juce::pointer_sized_uint> (view.getWindowHandle());
    ASSERT_TRUE (test::pumpUntil ([&] { return isViewable (host.display, window) && view.paintedWhole(); }, 30000));

    // The host closes its window and opens it again.
    view.painted.clear();
    XUnmapWindow (host.display, parent);
    XMapWindow (host.display, parent);
    XSync (host.display, False);

    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (connection, False);
        ASSERT_GT (XEventsQueued (connection, QueuedAlready), 0) << "nothing waits in the queue: the case is not made";
    }

    EXPECT_TRUE (test::pumpUntil ([&] { return view.paintedWhole(); }, 30000)) << "the view was left unpainted";

    view.removeFromDesktop();
    XDestroyWindow (host.display, parent);
    XSync (host.display, False);
}
