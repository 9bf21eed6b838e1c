/*
 * Runs one check of the OpenGL context per attach(): attach() arms it and starts the timer,
 * checkVersion() takes the verdict while the context is current, and timerCallback() acts on it,
 * by detaching and repainting or by letting the timer stop. The two atomics carry the verdict
 * between the threads.
 */
#include "ui/app/OpenGLRender.h"

OpenGLRender::~OpenGLRender()
{
    stopTimer();
    context.detach();
}

void OpenGLRender::attach (juce::Component& editorComponent)
{
    editor = &editorComponent;
    target = editorComponent.getTopLevelComponent();
    // The check is armed before attachTo(), since the render thread may draw its first frame as
    // soon as the context is attached.
    ticksWithoutFrame = 0;
    fallbackNeeded = false;
    checkPending = true;
    startTimer (tickMs);

    context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
    context.attachTo (*target);
}

void OpenGLRender::detach()
{
    stopTimer();
    checkPending = false;
    fallbackNeeded = false;
    context.detach();
}

bool OpenGLRender::versionSufficient (const char* versionString, int major, int minor) noexcept
{
    if (versionString == nullptr || *versionString == 0)
        return false;

    return major > 3 || (major == 3 && minor >= 2);
}

bool OpenGLRender::checkVersion (int& major, int& minor)
{
    // The GL entry points are loaded only once this context has come up on this thread.
    if (! checkPending || juce::OpenGLContext::getCurrentContext() != &context)
        return false;

    using namespace juce::gl;
    const auto* versionString = reinterpret_cast<const char*> (glGetString (GL_VERSION));
    GLint maj = 0, min = 0;
    glGetIntegerv (GL_MAJOR_VERSION, &maj);
    glGetIntegerv (GL_MINOR_VERSION, &min);
    major = (int) maj;
    minor = (int) min;

    fallbackNeeded = ! versionSufficient (versionString, major, minor);
    checkPending = false;
    return true;
}

void OpenGLRender::timerCallback()
{
    // 30 ticks of 100 ms give the first frame about three seconds.
    if (! fallbackNeeded && checkPending && ++ticksWithoutFrame >= ticksBeforeGivingUp)
        fallbackNeeded = true;   // the context never rendered a frame

    if (fallbackNeeded)
    {
        detach();

        if (editor != nullptr)
            editor->repaint();
        return;
    }

    if (! checkPending)
        stopTimer();
}
