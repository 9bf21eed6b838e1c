#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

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
    return RUN_ALL_TESTS();
}
