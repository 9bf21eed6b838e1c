#pragma once

#include <juce_events/juce_events.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace corvane
{
/** Copies dropped files and folders into a folder without holding up the message thread
    and without replacing anything unasked.

    The work runs in two steps on the job's own thread: first the sources are walked and
    every file to copy is planned, noting which would replace a file of the same name;
    when some would, the owner is asked (on the message thread) whether to replace them,
    skip them or cancel. Then the files are copied one by one, and the owner hears on the
    message thread what was copied and what failed. A source folder that contains the
    target folder, or is the target, is left out (it would copy into itself).

    One request at a time: a request while one runs is refused. Message thread: start,
    the callbacks, the destructor (which stops the copy between two files and waits).
*/
class FileCopyJob
{
public:
    enum class Conflicts { replace, skip, cancel };

    struct Plan
    {
        struct Copy
        {
            juce::File source, destination;
        };

        std::vector<Copy> copies;
        std::vector<juce::File> folders;        // to create, parents first
        juce::StringArray replaced;              // destinations that exist already
        juce::Array<juce::File> leftOut;         // source folders that hold the target
    };

    struct Outcome
    {
        int copied = 0;
        juce::StringArray failed;               // full paths of the sources not copied
        bool cancelled = false;
    };

    /** Every file the sources would put into target, each under its own name. */
    static Plan plan (const juce::Array<juce::File>& sources, const juce::File& target);

    /** Copies what the plan holds; a file that would replace another is copied only with
        replaceExisting. Stops early (the rest counting as not copied) when shouldStop
        turns true. */
    static Outcome execute (const Plan&, bool replaceExisting, const std::atomic<bool>& shouldStop);

    FileCopyJob();
    ~FileCopyJob();

    /** Called on the message thread with the files a copy would replace; answer with the
        choice, at once or later. Without it such files are skipped. */
    std::function<void (const juce::StringArray& replaced, std::function<void (Conflicts)> answer)> askAboutReplacing;

    /** Copies sources into target; finished hears the outcome on the message thread.
        False (and nothing happens) while another copy runs. */
    bool start (const juce::Array<juce::File>& sources, const juce::File& target,
                std::function<void (const Outcome&)> finished);

    bool isBusy() const noexcept        { return busy; }

private:
    void copyPlanned (std::shared_ptr<Plan>, bool replaceExisting, std::function<void (const Outcome&)> finished);
    void post (std::function<void()>);

    juce::ThreadPool pool { 1 };
    std::atomic<bool> stopping { false };
    bool busy = false;
    std::shared_ptr<bool> alive { std::make_shared<bool> (true) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileCopyJob)
};
}
