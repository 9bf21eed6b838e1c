#pragma once

#include "TestPictures.h"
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

/** Writes a picture under the build folder, for looking at. */
inline juce::File savePicture (const juce::Image& image, const juce::String& name)
{
    return test::savePng (image, name);
}
}
