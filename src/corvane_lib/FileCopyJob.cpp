#include "corvane_lib/FileCopyJob.h"
#include "corvane_lib/FolderListing.h"

namespace corvane
{
namespace
{
void planFolder (const juce::File& source, const juce::File& destination, FileCopyJob::Plan& plan)
{
    plan.folders.push_back (destination);

    for (const auto& entry : FolderListing::list (source))
    {
        const auto child = entry.file;
        const auto childDestination = destination.getChildFile (child.getFileName());

        if (entry.isFolder)
        {
            planFolder (child, childDestination, plan);
        }
        else
        {
            plan.copies.push_back ({ child, childDestination });

            if (childDestination.exists())
                plan.replaced.add (childDestination.getFullPathName());
        }
    }
}
}

FileCopyJob::Plan FileCopyJob::plan (const juce::Array<juce::File>& sources, const juce::File& target)
{
    Plan plan;

    for (const auto& source : sources)
    {
        const auto destination = target.getChildFile (source.getFileName());

        if (source.isDirectory())
        {
            // Copying a folder into itself or into one of its own sub-folders never ends.
            if (source == target || target.isAChildOf (source))
                plan.leftOut.add (source);
            else
                planFolder (source, destination, plan);
        }
        else if (source != destination)
        {
            plan.copies.push_back ({ source, destination });

            if (destination.exists())
                plan.replaced.add (destination.getFullPathName());
        }
    }

    return plan;
}

FileCopyJob::Outcome FileCopyJob::execute (const Plan& plan, bool replaceExisting, const std::atomic<bool>& shouldStop)
{
    Outcome outcome;

    for (const auto& folder : plan.folders)
        folder.createDirectory();

    for (const auto& copy : plan.copies)
    {
        if (shouldStop)
        {
            outcome.failed.add (copy.source.getFullPathName());
            outcome.cancelled = true;
            continue;
        }

        if (copy.destination.exists() && ! replaceExisting)
            continue;

        // Never a folder in a file's place: copyFileTo would delete it with all it holds.
        if (! copy.destination.isDirectory() && copy.source.copyFileTo (copy.destination))
            ++outcome.copied;
        else
            outcome.failed.add (copy.source.getFullPathName());
    }

    return outcome;
}

FileCopyJob::FileCopyJob() = default;

FileCopyJob::~FileCopyJob()
{
    *alive = false;
    stopping = true;
    pool.removeAllJobs (true, -1);
}

void FileCopyJob::post (std::function<void()> call)
{
    juce::MessageManager::callAsync ([token = std::weak_ptr<bool> (alive), call = std::move (call)]
    {
        if (auto a = token.lock(); a != nullptr && *a)
            call();
    });
}

bool FileCopyJob::start (const juce::Array<juce::File>& sources, const juce::File& target,
                         std::function<void (const Outcome&)> finished)
{
    if (busy)
        return false;

    busy = true;

    pool.addJob ([this, sources, target, finished]
    {
        auto plan = std::make_shared<Plan> (FileCopyJob::plan (sources, target));

        post ([this, plan, finished]
        {
            if (plan->replaced.isEmpty() || askAboutReplacing == nullptr)
            {
                copyPlanned (plan, false, finished);
                return;
            }

            askAboutReplacing (plan->replaced, [this, plan, finished, token = std::weak_ptr<bool> (alive)] (Conflicts choice)
            {
                auto a = token.lock();

                if (a == nullptr || ! *a)
                    return;

                if (choice == Conflicts::cancel)
                {
                    busy = false;
                    Outcome outcome;
                    outcome.cancelled = true;

                    if (finished != nullptr)
                        finished (outcome);

                    return;
                }

                copyPlanned (plan, choice == Conflicts::replace, finished);
            });
        });
    });

    return true;
}

void FileCopyJob::copyPlanned (std::shared_ptr<Plan> plan, bool replaceExisting, std::function<void (const Outcome&)> finished)
{
    pool.addJob ([this, plan, replaceExisting, finished]
    {
        const auto outcome = execute (*plan, replaceExisting, stopping);

        post ([this, outcome, finished]
        {
            busy = false;

            if (finished != nullptr)
                finished (outcome);
        });
    });
}
}
