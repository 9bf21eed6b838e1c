#pragma once

#include <juce_graphics/juce_graphics.h>

namespace corvane::test
{
/** The folder the tests' pictures of the views go to: under the build folder (the build
    passes it in), so that running a test program from anywhere never writes into the
    source tree. */
inline juce::File pictureFolder()
{
   #ifdef CORVANE_TEST_PICTURE_FOLDER
    const juce::File folder (CORVANE_TEST_PICTURE_FOLDER);
   #else
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory().getChildFile ("pictures");
   #endif
    folder.createDirectory();
    return folder;
}

/** Writes a picture of a view as a PNG in the picture folder, for a look at it. */
inline juce::File savePng (const juce::Image& image, const juce::String& name)
{
    const auto file = pictureFolder().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    out.flush();
    return file;
}
}
