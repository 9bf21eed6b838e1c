#pragma once

#include "corvane_lib/PluginState.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The panel shown over the whole main view when the content library was not found at
    start-up: it explains what happened and lets the user point the instrument at the
    folder that holds the library. A folder that holds no library is refused with a
    warning; an accepted one is remembered in the location file, the state loads its
    "Init", both browsers move to it and the panel removes itself.

    Message thread only. The folder chooser and the warning boxes are asynchronous; both
    can be replaced (tests answer them without windows).
*/
class FindLibraryComponent  : public juce::Component,
                              public juce::Button::Listener
{
public:
    FindLibraryComponent();
    ~FindLibraryComponent() override;

    /** The state it re-points; not owned. Set by the main view right after construction. */
    void setState (corvane::PluginState* s) noexcept   { state = s; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** Asks the user for a folder and hands it on; an empty file when cancelled. */
    std::function<void (std::function<void (const juce::File&)>)> chooseFolder;

    /** Shows a warning box with the given title and message. */
    std::function<void (const juce::String& title, const juce::String& message)> showWarning;

    /** Relocates to a chosen folder: what happens once the chooser returns. */
    void folderChosen (const juce::File& folder);

    juce::TextButton& getLocateButton() noexcept       { return locateButton; }

    static juce::String getWrongFolderMessage (const juce::File& folder);
    static juce::String getSavingFailedMessage();

private:
    corvane::PluginState* state = nullptr;
    juce::TextButton locateButton;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FindLibraryComponent)
};
