#pragma once

#include <juce_opengl/juce_opengl.h>
#include <atomic>

/** Renders the editor through OpenGL when the user switched it on, and falls back to the
    framework's software renderer when the driver cannot give OpenGL 3.2 or later, or when
    no context ever comes up (no GL on the machine, a context that fails to attach).

    The version is read on the first frame the context renders, while that context is
    current on the render thread: before that the GL entry points are not loaded, so a
    paint without a current context leaves the check pending. The fallback itself runs on
    the message thread from the 100 ms timer.
*/
class OpenGLRender  : public juce::Timer
{
public:
    OpenGLRender() = default;
    ~OpenGLRender() override;

    /** Attaches a context to the editor's top-level component and starts the check. */
    void attach (juce::Component& editor);
    /** Detaches at once; the editor paints through the software renderer again. */
    void detach();

    /** A context is attached to the target (it may not have come up yet). */
    bool isAttached() const noexcept                    { return context.getTargetComponent() != nullptr; }
    bool isCheckPending() const noexcept                { return checkPending; }

    /** The editor's paint step: when a check is pending and this context is current on
        the calling thread, reads the version and decides whether to fall back. Returns
        true when it read a version (then major and minor hold it). */
    bool checkVersion (int& major, int& minor);

    /** True when the driver's answer allows OpenGL rendering: a version string and 3.2
        or later. */
    static bool versionSufficient (const char* versionString, int major, int minor) noexcept;

    void timerCallback() override;

    /** How long the context may take to render its first frame before the renderer gives
        up on it. */
    static constexpr int tickMs = 100;
    static constexpr int ticksBeforeGivingUp = 30;

private:
    std::atomic<bool> checkPending { false };
    std::atomic<bool> fallbackNeeded { false };
    juce::OpenGLContext context;
    juce::Component* target = nullptr;
    juce::Component* editor = nullptr;
    int ticksWithoutFrame = 0;
};
