// The editor in a window of a host's own (another connection to the X server), as a
// plug-in host embeds it.

#include "EditorTestSupport.h"
#include "TestHelpers.h"
#include "corvane_lib/gui/X11Connection.h"
#include <gtest/gtest.h>
// Last: Xlib's macros (None, Bool) would break the framework's and Google Test's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace corvane::test;

namespace
{
/** The share of the window's pixels (every third row and column) that show the editor as
    it draws itself, read from the screen through the host's connection. */
double shareShown (Display* host, Window window, const juce::Image& expected)
{
    auto* shown = XGetImage (host, window, 0, 0, (unsigned) expected.getWidth(), (unsigned) expected.getHeight(), AllPlanes, ZPixmap);

    if (shown == nullptr)
        return 0.0;

    int same = 0, all = 0;

    for (int y = 0; y < expected.getHeight(); y += 3)
        for (int x = 0; x < expected.getWidth(); x += 3)
        {
            const auto pixel = XGetPixel (shown, x, y);
            const auto wanted = expected.getPixelAt (x, y);
            const auto near = [] (unsigned long a, juce::uint8 b) { return std::abs ((int) (a & 0xff) - (int) b) <= 8; };
            same += near (pixel >> 16, wanted.getRed()) && near (pixel >> 8, wanted.getGreen()) && near (pixel, wanted.getBlue()) ? 1 : 0;
            ++all;
        }

    XDestroyImage (shown);
    return (double) same / (double) all;
}
}

// A host that reopens the editor maps its window around the view again. When the view's
// connection made a round trip of its own meanwhile (a paint, a call from the host), the
// Expose was read into Xlib's queue and the socket had nothing more to read: a run loop
// that waits for the socket never passed it on, and the view showed what lay beneath it
// until the pointer moved over it. The editor is drawn whole without any input.
TEST (EditorInAHostsWindow, IsDrawnWholeWhenTheHostMapsItsWindowAgainWithNoInput)
{
    juce::Desktop::getInstance().getDisplays();
    auto* connection = corvane::x11::juceDisplay();

    if (connection == nullptr)
        GTEST_SKIP() << "no X display";

    auto* host = XOpenDisplay (nullptr);
    ASSERT_NE (host, nullptr);

    EditorFixture f;
    auto& editor = f.open();
    const auto width = editor.getWidth(), height = editor.getHeight();
    const auto parent = XCreateSimpleWindow (host, DefaultRootWindow (host), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0xff00ff);
    XMapWindow (host, parent);
    XSync (host, False);

    editor.addToDesktop (0, reinterpret_cast<void*> (parent));
    editor.setVisible (true);
    const auto window = (Window) reinterpret_cast<juce::pointer_sized_uint> (editor.getWindowHandle());
    const auto drawn = [&] { return shareShown (host, window, editor.createComponentSnapshot (editor.getLocalBounds())) > 0.98; };
    ASSERT_TRUE (pumpUntil (drawn, 30000)) << "the editor was never drawn in the host's window";

    // A host reopens a view at rest, whose connection then carries nothing that would pass
    // a waiting Expose on; an opening editor repaints for a moment (its lists filled, its
    // first meter readings). The pass does not hang on this; the fault shows only after it.
    pumpMessages (3000);

    // Closed and opened again: what lay beneath shows until the view draws itself.
    XUnmapWindow (host, parent);
    XMapWindow (host, parent);
    XSync (host, False);

    XLockDisplay (connection);
    XSync (connection, False);
    XUnlockDisplay (connection);
    ASSERT_TRUE (corvane::x11::eventsWaiting()) << "nothing waits in the queue: the case is not made";

    EXPECT_TRUE (pumpUntil (drawn, 30000)) << "the editor was left undrawn in the host's window";

    editor.removeFromDesktop();
    XDestroyWindow (host, parent);
    XCloseDisplay (host);
}
