#pragma once

#include "TestPictures.h"
#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "ui/app/CorvaneSlicerAudioProcessorEditor.h"

namespace corvane::test
{
/** A processor in a maker folder of its own, with the content library in place, and its
    editor opened and closed as a host does. */
struct EditorFixture
{
    /** Without the library, the content folder holds no "Settings.txt". */
    explicit EditorFixture (bool withLibrary = true)
    {
        if (withLibrary)
            maker.writeSettings ({});

        processor = makeProcessor (maker.folder);
    }

    CorvaneSlicerAudioProcessorEditor& open()
    {
        editor.reset (new CorvaneSlicerAudioProcessorEditor (*processor));
        return *editor;
    }

    void close()                { editor.reset(); }

    juce::File guiSizeFile() const  { return processor->state.dataFolder.getChildFile ("GUISize.txt"); }

    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
    std::unique_ptr<CorvaneSlicerAudioProcessorEditor> editor;
};

/** An editor opened in a window of its own (a display is needed), with the pointer
    driven through the windows' peers as the desktop drives it: the framework's whole
    path of a click (mouse sources, popup menus, modal state) runs as for a user. */
struct WindowedEditorFixture  : public EditorFixture
{
    ~WindowedEditorFixture()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }

    CorvaneSlicerAudioProcessorEditor& openWindow()
    {
        auto& e = open();
        e.setTopLeftPosition (50, 50);
        e.addToDesktop (0);
        e.setVisible (true);
        return e;
    }

    /** The pointer at a point of the screen with these buttons down, as the window of
        `c` reports it. */
    void pointer (juce::Component& c, juce::Point<int> screen, juce::ModifierKeys mods)
    {
        auto* peer = c.getPeer();

        if (peer == nullptr)
        {
            ADD_FAILURE() << "no window holds " << c.getName();
            return;
        }

        // As the desktop's peers do: popup menus read the buttons from the global state.
        juce::ModifierKeys::currentModifiers = mods;
        juce::Desktop::setMousePosition (screen);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screen.toFloat()), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 40);
    }

    /** A left click in the middle of c: the pointer arrives, presses and lets go. */
    void click (juce::Component& c)
    {
        const auto screen = c.localPointToGlobal (c.getLocalBounds().getCentre());
        const juce::Component::SafePointer<juce::Component> target (&c);

        for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) })
            if (target != nullptr)
                pointer (*target, screen, mods);

        // The press may have closed the window the pointer is over: the release goes to
        // whatever window is there now, as on a desktop.
        if (auto* under = juce::Desktop::getInstance().findComponentAt (screen))
            pointer (*under, screen, {});
    }

    juce::int64 time = juce::Time::currentTimeMillis();
};

/** Writes a picture under the build folder, for looking at. */
inline juce::File savePicture (const juce::Image& image, const juce::String& name)
{
    return test::savePng (image, name);
}
}
