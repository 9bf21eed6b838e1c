#include "ui/app/FolderReveal.h"
#include <utility>

FolderReveal::~FolderReveal()
{
    stopTimer();
}

void FolderReveal::reveal (const juce::File& folder, std::function<void()> notShown)
{
    finish (true);

    // The handler's own output would only reach the terminal of whoever started the
    // instrument or its host: it goes nowhere.
    auto child = std::make_unique<juce::ChildProcess>();

    if (! child->start (juce::StringArray { handler, folder.getFullPathName() }, 0))
    {
        if (notShown != nullptr)
            notShown();

        return;
    }

    process = std::move (child);
    whenNotShown = std::move (notShown);
    startedMs = juce::Time::getMillisecondCounter();
    startTimer (100);
}

void FolderReveal::timerCallback()
{
    if (process == nullptr)
        return stopTimer();

    // A program that cannot be run ends the child with a failure, as a handler that finds
    // no file browser does.
    if (! process->isRunning())
        return finish (process->getExitCode() == 0);

    if (juce::Time::getMillisecondCounter() - startedMs >= (juce::uint32) juce::jmax (0, patienceMs))
        finish (true);
}

void FolderReveal::finish (bool shown)
{
    stopTimer();
    process.reset();
    auto notShown = std::exchange (whenNotShown, nullptr);

    if (! shown && notShown != nullptr)
        notShown();
}
