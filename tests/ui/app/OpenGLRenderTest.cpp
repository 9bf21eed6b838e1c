// OpenGL rendering as the settings page switches it: which drivers keep it, and the way
// back to the software renderer when the driver is too old or no context ever comes up.

#include "EditorTestSupport.h"
#include "GuiTestSupport.h"
#include <gtest/gtest.h>

using namespace corvane::test;

TEST (OpenGLRender, KeepsOpenGLOnlyFromVersion32WithAVersionString)
{
    struct { const char* versionString; int major, minor; bool sufficient; } drivers[] = {
        { "4.1 Mesa 22.3.6", 4, 1, true },
        { "3.2.0 NVIDIA",    3, 2, true },
        { "3.1 Mesa",        3, 1, false },
        { "3.0",             3, 0, false },
        { "2.1",             2, 1, false },
        { "",                4, 6, false },
        { nullptr,           0, 0, false },
    };

    for (auto& d : drivers)
        EXPECT_EQ (OpenGLRender::versionSufficient (d.versionString, d.major, d.minor), d.sufficient)
            << (d.versionString != nullptr ? d.versionString : "(none)");
}

TEST (OpenGLRender, APaintWithoutItsContextCurrentQueriesNothingAndAContextThatNeverRendersFallsBack)
{
    // A component that is never shown: the context attaches but never comes up.
    juce::Component target;
    target.setSize (300, 200);
    OpenGLRender render;
    render.attach (target);
    ASSERT_TRUE (render.isAttached());
    ASSERT_TRUE (render.isCheckPending());

    // The GL entry points are not loaded here: the check must not call them.
    int major = 0, minor = 0;
    EXPECT_FALSE (render.checkVersion (major, minor));
    EXPECT_EQ (major, 0);
    EXPECT_EQ (minor, 0);
    EXPECT_TRUE (render.isCheckPending());

    for (int tick = 1; tick < OpenGLRender::ticksBeforeGivingUp; ++tick)
        render.timerCallback();
    EXPECT_TRUE (render.isAttached()) << "still waiting for a first frame";

    render.timerCallback();
    EXPECT_FALSE (render.isAttached());
    EXPECT_FALSE (render.isTimerRunning());
}

TEST (OpenGLRender, TheEditorAttachesWhenAskedAndPaintsWithoutAContextThroughSoftware)
{
    EditorFixture f;
    f.processor->guiRenderingEnabled = true;
    auto& editor = f.open();
    EXPECT_TRUE (editor.getOpenGLRender().isAttached());

    // Painted by the software renderer while no context is current: nothing is queried.
    const auto frame = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (frame.isValid());
    EXPECT_EQ (editor.getMainUI().openGLMajorVersion, 0);
    EXPECT_TRUE (editor.getOpenGLRender().isCheckPending());

    editor.enableGUIRenderer (false);
    EXPECT_FALSE (editor.getOpenGLRender().isAttached());
    editor.enableGUIRenderer (true);
    EXPECT_TRUE (editor.getOpenGLRender().isAttached());
    EXPECT_TRUE (editor.getOpenGLRender().isCheckPending());
    f.close();
}
