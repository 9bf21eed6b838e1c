// A drag source of another program, as a file manager is one: it drags files over a
// window to a point of the screen through the X server's drag-and-drop protocol (XDND)
// and drops them there. The window is told the drag entered, where it is (a few steps
// towards the point, each answered before the next) and that it was dropped, and reads
// the file list from this program's selection, as from any drag source.
//
// Usage: xdnd_drop_source WINDOW X Y FILE...
//   WINDOW: the X window the pointer is over (decimal); X, Y: the point, in screen pixels.
// Prints "finished" and exits 0 when the target reported the drop finished, or "refused"
// when it refused the drag; exits 1 with a reason when the target stops answering.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/select.h>

namespace
{
// Generous: the target may be a test process on a loaded machine.
constexpr auto answerBound = std::chrono::seconds (120);

struct Atoms
{
    explicit Atoms (Display* d)
        : aware (XInternAtom (d, "XdndAware", False)), enter (XInternAtom (d, "XdndEnter", False)),
          position (XInternAtom (d, "XdndPosition", False)), status (XInternAtom (d, "XdndStatus", False)),
          drop (XInternAtom (d, "XdndDrop", False)), finished (XInternAtom (d, "XdndFinished", False)),
          leave (XInternAtom (d, "XdndLeave", False)), selection (XInternAtom (d, "XdndSelection", False)),
          actionCopy (XInternAtom (d, "XdndActionCopy", False)), uriList (XInternAtom (d, "text/uri-list", False))
    {
    }

    Atom aware, enter, position, status, drop, finished, leave, selection, actionCopy, uriList;
};

std::string uriOf (const char* path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";

    for (const auto* p = reinterpret_cast<const unsigned char*> (path); *p != 0; ++p)
    {
        if (std::isalnum (*p) || std::strchr ("/-_.~", *p) != nullptr)
        {
            uri += (char) *p;
        }
        else
        {
            uri += '%';
            uri += hex[*p >> 4];
            uri += hex[*p & 15];
        }
    }

    return uri;
}

/** The protocol version both sides speak: the lower of the target's (its XdndAware
    property) and this source's 5. */
long versionFor (Display* d, const Atoms& atoms, Window target)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long version = 0;

    if (XGetWindowProperty (d, target, atoms.aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
        && data != nullptr && format == 32 && count == 1)
        version = *reinterpret_cast<long*> (data);

    if (data != nullptr)
        XFree (data);

    return version < 5 ? version : 5;
}

struct Drag
{
    Display* display;
    Atoms atoms;
    Window source, target;
    std::string uris;

    void send (Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.display = display;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) source;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent (display, target, False, NoEventMask, &e);
        XFlush (display);
    }

    void answerSelectionRequest (const XSelectionRequestEvent& request)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;

        if (request.selection == atoms.selection && request.target == atoms.uriList && request.property != None)
        {
            XChangeProperty (display, request.requestor, request.property, atoms.uriList, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (uris.data()), (int) uris.size());
            reply.xselection.property = request.property;
        }

        XSendEvent (display, request.requestor, False, NoEventMask, &reply);
        XFlush (display);
    }

    /** Serves the selection until a client message of this type arrives from the target. */
    bool waitFor (Atom type, XClientMessageEvent& message)
    {
        const auto deadline = std::chrono::steady_clock::now() + answerBound;
        const int fd = ConnectionNumber (display);

        while (std::chrono::steady_clock::now() < deadline)
        {
            while (XPending (display) > 0)
            {
                XEvent e;
                XNextEvent (display, &e);

                if (e.type == SelectionRequest)
                    answerSelectionRequest (e.xselectionrequest);
                else if (e.type == ClientMessage && e.xclient.message_type == type)
                    return (message = e.xclient), true;
            }

            fd_set fds;
            FD_ZERO (&fds);
            FD_SET (fd, &fds);
            timeval wait { 1, 0 };
            select (fd + 1, &fds, nullptr, nullptr, &wait);
        }

        return false;
    }
};
}

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: %s WINDOW X Y FILE...\n", argv[0]);
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "no display\n");
        return 1;
    }

    const auto target = (Window) std::strtoul (argv[1], nullptr, 10);
    const int x = std::atoi (argv[2]), y = std::atoi (argv[3]);
    const Atoms atoms (display);

    Drag drag { display, atoms, XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0), target, {} };

    for (int i = 4; i < argc; ++i)
        drag.uris += uriOf (argv[i]) + "\r\n";

    XSetSelectionOwner (display, atoms.selection, drag.source, CurrentTime);
    XSync (display, False);

    const auto version = versionFor (display, atoms, target);

    if (version < 3)
    {
        std::fprintf (stderr, "the window does not take drops\n");
        return 1;
    }

    drag.send (atoms.enter, version << 24, (long) atoms.uriList, None, None);

    // A few steps towards the point, each sent once the previous one was answered.
    XClientMessageEvent answer {};

    for (int step = 3; step >= 0; --step)
    {
        drag.send (atoms.position, 0, ((long) (x - step) << 16) | (long) y, CurrentTime, (long) atoms.actionCopy);

        if (! drag.waitFor (atoms.status, answer))
        {
            std::fprintf (stderr, "the target did not answer a position\n");
            return 1;
        }
    }

    if ((answer.data.l[1] & 1) == 0)
    {
        // Refused outright: the drag leaves, as a user's release over a refusing window does.
        drag.send (atoms.leave, 0, 0, 0, 0);
        std::printf ("refused\n");
        return 0;
    }

    drag.send (atoms.drop, 0, CurrentTime, 0, 0);

    if (! drag.waitFor (atoms.finished, answer))
    {
        std::fprintf (stderr, "the target never finished the drop\n");
        return 1;
    }

    std::printf ("finished\n");
    XCloseDisplay (display);
    return 0;
}
