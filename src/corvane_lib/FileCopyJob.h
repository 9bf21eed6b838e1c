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
    message thread what was copied, what was skipped and what failed. A source folder that
    contains the target folder, or is the target, is left out (it would copy into itself).

    Only regular files and real folders are copied. A symbolic link is never followed,
    neither while planning nor while copying, and devices, pipes and sockets are never
    opened: they are skipped and named to the owner (a link to "." made the plan grow
    without end; a link to a device filled the disk). A drop larger than the cap, or than
    the room left on the target's disk, is refused whole. Each file is written beside its
    destination under a temporary name and put in place only once complete, so a failed
    or stopped copy leaves no half file and never costs the file it was to replace.

    One request at a time: a request while one runs is refused. Message thread: start,
    the callbacks, the destructor (which stops the work within one block and waits).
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
            juce::int64 size = 0;
        };

        juce::File target;                       // made when missing
        std::vector<Copy> copies;
        std::vector<juce::File> folders;        // to create, parents first
        juce::StringArray replaced;              // destinations that exist already
        juce::Array<juce::File> leftOut;         // source folders that hold the target
        juce::StringArray skipped;               // links and special files: never copied
        juce::int64 totalBytes = 0;
        bool stopped = false;                    // planning was stopped part-way
    };

    struct Outcome
    {
        int copied = 0;
        juce::StringArray failed;               // full paths of the sources not copied
        juce::StringArray skipped;              // links and special files left out
        bool cancelled = false;
        juce::String refusal;                   // why nothing was copied at all (too large)
    };

    /** Every file the sources would put into target, each under its own name. Stops
        (marking the plan stopped) when shouldStop turns true. */
    static Plan plan (const juce::Array<juce::File>& sources, const juce::File& target,
                      const std::atomic<bool>& shouldStop);
    static Plan plan (const juce::Array<juce::File>& sources, const juce::File& target);

    /** Hears the bytes copied so far, after every block. */
    using Progress = std::function<void (juce::int64 bytesDone)>;

    /** Copies what the plan holds; a file that would replace another is copied only with
        replaceExisting. Stops within one block (the rest counting as not copied) when
        shouldStop turns true. */
    static Outcome execute (const Plan&, bool replaceExisting, const std::atomic<bool>& shouldStop,
                            const Progress& progress = nullptr);

    /** Why a plan may not be carried out at all (empty when it may): it holds more than
        maxTotalBytes, or more than the target's disk has room for. */
    static juce::String checkSize (const Plan&, const juce::File& target, juce::int64 maxTotalBytes);

    /** At most eight names, one a line, then how many more there are. */
    static juce::String listNames (const juce::StringArray& paths);

    /** What the user is told about the files an outcome did not copy (refused, skipped
        as links or special files); empty when there is nothing to tell. Failures are
        told apart. */
    static juce::String describeLeftOut (const Outcome&);

    FileCopyJob();
    ~FileCopyJob();

    /** Called on the message thread with the files a copy would replace; answer with the
        choice, at once or later. Without it such files are skipped. */
    std::function<void (const juce::StringArray& replaced, std::function<void (Conflicts)> answer)> askAboutReplacing;

    /** Hears on the message thread how far a copy has come (0 to 1), in steps of a
        hundredth at the most. */
    std::function<void (double fraction)> onProgress;

    /** The largest drop copied; a larger one is refused whole. */
    juce::int64 maxTotalBytes = (juce::int64) 16 << 30;

    /** Copies sources into target; finished hears the outcome on the message thread.
        False (and nothing happens) while another copy runs. */
    bool start (const juce::Array<juce::File>& sources, const juce::File& target,
                std::function<void (const Outcome&)> finished);

    bool isBusy() const noexcept        { return busy; }

private:
    void copyPlanned (std::shared_ptr<Plan>, bool replaceExisting, std::function<void (const Outcome&)> finished);
    void finish (Outcome, const std::function<void (const Outcome&)>& finished);
    void post (std::function<void()>);

    juce::ThreadPool pool { 1 };
    std::atomic<bool> stopping { false };
    bool busy = false;
    std::shared_ptr<bool> alive { std::make_shared<bool> (true) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileCopyJob)
};
}
