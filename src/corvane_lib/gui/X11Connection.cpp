// JUCE keeps its X11 declarations out of its headers unless asked for them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "corvane_lib/gui/X11Connection.h"
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <atomic>
#include <dlfcn.h>

namespace corvane::x11
{
_XDisplay* juceDisplay()
{
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        return windowSystem->getDisplay();

    return nullptr;
}

bool eventsWaiting()
{
    auto* display = juceDisplay();

    if (display == nullptr)
        return false;

    // Read as well: a round trip leaves the events that came in after its reply with the
    // connection's own reader, not yet in Xlib's queue, and the socket empty all the same.
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAfterReading) > 0;
}

void dispatchQueuedEvents()
{
    // The very callback the host's run loop calls when the socket is readable.
    if (auto* display = juceDisplay())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
}

QueuedEventsDispatch::QueuedEventsDispatch (juce::Component& owner)
    : attachment (&owner, [this]
                  {
                      if (eventsWaiting())
                          triggerAsyncUpdate();
                  })
{
}

QueuedEventsDispatch::~QueuedEventsDispatch()
{
    cancelPendingUpdate();
}

void QueuedEventsDispatch::handleAsyncUpdate()
{
    dispatchQueuedEvents();
}

//==============================================================================
namespace
{
    struct Xlib;
    void removeGuard (Xlib&);

    /** Xlib's entry points for the handler, held by this library itself: JUCE's own table
        of them is deleted with its window system, and the guard may outlive that. The
        library is not linked (JUCE loads it when there is a display), so it is loaded here. */
    struct Xlib
    {
        Xlib()
        {
            handle = dlopen ("libX11.so.6", RTLD_LAZY);

            if (handle != nullptr)
            {
                setErrorHandler = reinterpret_cast<decltype (setErrorHandler)> (dlsym (handle, "XSetErrorHandler"));
                addExtension = reinterpret_cast<decltype (addExtension)> (dlsym (handle, "XAddExtension"));
                setCloseDisplay = reinterpret_cast<decltype (setCloseDisplay)> (dlsym (handle, "XESetCloseDisplay"));
                getErrorText = reinterpret_cast<decltype (getErrorText)> (dlsym (handle, "XGetErrorText"));
            }
        }

        ~Xlib()
        {
            // Never leave the host a handler in a library that is about to go.
            removeGuard (*this);

            if (handle != nullptr)
                dlclose (handle);
        }

        bool isComplete() const
        {
            return setErrorHandler != nullptr && addExtension != nullptr && setCloseDisplay != nullptr && getErrorText != nullptr;
        }

        void* handle = nullptr;
        decltype (&::XSetErrorHandler) setErrorHandler = nullptr;
        decltype (&::XAddExtension) addExtension = nullptr;
        // Xlib's extension hook, declared in its private header only.
        using CloseHook = int (*) (::Display*, XExtCodes*);
        CloseHook (*setCloseDisplay) (::Display*, int, CloseHook) = nullptr;
        decltype (&::XGetErrorText) getErrorText = nullptr;
    };

    Xlib& xlib()
    {
        static Xlib instance;
        return instance;
    }

    // Read by the handler on whichever thread made the failing request.
    std::atomic<::Display*> guardedDisplay { nullptr };
    std::atomic<XErrorHandler> previousHandler { nullptr };
    bool installed = false;

    int onXError (::Display* display, XErrorEvent* event)
    {
        if (display != nullptr && display == guardedDisplay.load())
        {
           #if JUCE_DEBUG
            char text[128] = {};
            xlib().getErrorText (display, event->error_code, text, (int) sizeof (text));
            DBG ("X error on the editor's connection, ignored: " << text << " (request " << (int) event->request_code << ")");
           #endif
            return 0;
        }

        if (auto* previous = previousHandler.load())
            return previous (display, event);

        return 0;
    }

    void removeGuard (Xlib& x)
    {
        if (! installed)
            return;

        installed = false;
        guardedDisplay = nullptr;
        const auto current = x.setErrorHandler (previousHandler.load());

        // A handler installed after ours stays: it may pass errors on to ours, which then
        // passes every one on.
        if (current != onXError)
            x.setErrorHandler (current);
    }

    int onDisplayClosed (::Display* display, XExtCodes*)
    {
        if (display == guardedDisplay.load())
            XErrorGuard::remove();

        return 0;
    }
}

bool XErrorGuard::install (_XDisplay* guarded)
{
    if (installed)
        return true;

    auto& x = xlib();

    if (guarded == nullptr || ! x.isComplete())
        return false;

    // Told when the display closes: from then on nothing can arrive on it.
    auto* codes = x.addExtension (guarded);

    if (codes == nullptr)
        return false;

    x.setCloseDisplay (guarded, codes->extension, onDisplayClosed);
    guardedDisplay = guarded;
    previousHandler = x.setErrorHandler (onXError);
    installed = true;
    return true;
}

void XErrorGuard::remove()
{
    removeGuard (xlib());
}

bool XErrorGuard::isInstalled()
{
    return installed;
}

void XErrorGuard::installForPlugInEditor()
{
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        install (juceDisplay());
}
}
