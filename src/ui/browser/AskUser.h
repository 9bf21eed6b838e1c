#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** Puts a question to the user without a modal loop: `answer` runs later, on the message
    thread, with true for `yes`. The browsers ask through one of these, so that a test can
    answer in place of the user. */
using AskUser = std::function<void (const juce::String& title, const juce::String& message,
                                    const juce::String& yes, const juce::String& no,
                                    std::function<void (bool)> answer)>;

/** Tells the user something that needs no answer, in the same way. */
using TellUser = std::function<void (const juce::String& title, const juce::String& message)>;

/** What a drop refused because an earlier copy still runs tells the user. */
inline const char* const copyRunningMessage = "The items dropped before are still being copied. "
                                              "Drop these again once that copy has finished.";

/** The framework's asynchronous alert boxes. */
inline AskUser askWithAlertWindow()
{
    return [] (const juce::String& title, const juce::String& message, const juce::String& yes,
               const juce::String& no, std::function<void (bool)> answer)
    {
        juce::AlertWindow::showOkCancelBox (juce::AlertWindow::InfoIcon, title, message, yes, no, nullptr,
                                            juce::ModalCallbackFunction::create ([answer] (int result) { answer (result != 0); }));
    };
}

inline TellUser tellWithAlertWindow (juce::MessageBoxIconType icon = juce::MessageBoxIconType::WarningIcon)
{
    return [icon] (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (icon, title, message);
    };
}

/** For news that is no problem (where an export went): the information icon. */
inline TellUser informWithAlertWindow()
{
    return tellWithAlertWindow (juce::MessageBoxIconType::InfoIcon);
}
