#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if CORVANE_HAVE_X11
 #include <X11/Xlib.h>

// A bare X server without a window manager answers some of JUCE's atom queries with
// errors that JUCE's applications ignore; Xlib's default handler would end the run.
static int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
#endif

int main (int argc, char** argv)
{
   #if CORVANE_HAVE_X11
    XSetErrorHandler (ignoreXErrors);
   #endif
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();

    // A test may leave an alert box open. At shutdown the framework deletes its singletons
    // in the reverse order of their creation: a window still open then stops its timer on
    // the timer thread, which is already gone when its first timer started after the modal
    // manager was made. Such windows are closed while everything is still there.
    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating();
        modal != nullptr && modal->getNumModalComponents() > 0)
    {
        modal->cancelAllModalComponents();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    return result;
}
