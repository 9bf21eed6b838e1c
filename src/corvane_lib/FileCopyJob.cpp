/*
 * Copies files and folders in two jobs on a one-thread pool, with the decisions between them taken
 * on the message thread. start queues the walk that builds a Plan; its result is posted back,
 * where a size refusal or a cancel ends the request through finish, and otherwise copyPlanned
 * queues execute. execute looks at each destination again before acting on the plan, since the
 * answer may come much later. The stopping flag ends the walk or the copy early, and the alive
 * token keeps posted calls from reaching a destroyed job.
 */
#include "corvane_lib/FileCopyJob.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/FileUtilities.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
namespace
{
using Kind = DiskEntry::Kind;

void addCopy (FileCopyJob::Plan& plan, const DiskEntry& source, const juce::File& destination)
{
    plan.copies.push_back ({ source.file, destination, source.size });
    plan.totalBytes += source.size;

    // Whatever holds the name counts, a folder or link too, so the owner is asked about it
    // although execute puts a file only in a file's place.
    if (lookAtEntry (destination).kind != Kind::missing)
        plan.replaced.add (destination.getFullPathName());
}

// Walks depth first. Each folder is recorded before its contents, which gives execute the
// parents-first order its single-level mkdir needs. Links arrive from forEachEntry as links, so
// the recursion enters real folders only.
void planFolder (const juce::File& source, const juce::File& destination, FileCopyJob::Plan& plan,
                 const std::atomic<bool>& shouldStop)
{
    plan.folders.push_back (destination);

    forEachEntry (source, [&] (const DiskEntry& entry)
    {
        if (shouldStop)
        {
            plan.stopped = true;
            return false;
        }

        const auto childDestination = FolderListing::childFile (destination, entry.file.getFileName());

        if (entry.kind == Kind::folder)
            planFolder (entry.file, childDestination, plan, shouldStop);
        else if (entry.kind == Kind::file)
            addCopy (plan, entry, childDestination);
        else
            plan.skipped.add (entry.file.getFullPathName());

        // A nested call may have set the flag: returning false here too unwinds every level of the
        // walk.
        return ! plan.stopped;
    });
}

/** Copies one regular file to a hidden file beside the destination, then puts it in
    place; false when the source is not a regular file, a write fails or stop is asked. */
bool copyRegularFile (const juce::File& source, const juce::File& destination, const std::atomic<bool>& shouldStop,
                      juce::int64& bytesDone, const FileCopyJob::Progress& progress)
{
    // Not through a link: a pipe swapped in since planning must not hold the copy up, nor
    // a link lead it anywhere.
    const auto in = openRegularFile (source, Links::refuse);

    if (in.stream == nullptr)
        return false;

    // The copy keeps the source's permissions.
    struct stat info {};

    if (::lstat (source.getFullPathName().toRawUTF8(), &info) != 0)
        info.st_mode = 0644;

    // In the destination's own folder, because rename cannot move a file from one file system to
    // another.
    const auto temp = destination.getSiblingFile (".copying-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    // O_EXCL makes the open fail rather than write into a file that already has this name. Owner
    // read and write are added to the source's bits, so a 0444 source asks for 0644, before the
    // umask.
    const auto out = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             (mode_t) (info.st_mode & 0777) | S_IRUSR | S_IWUSR);

    if (out < 0)
        return false;

    // One MiB. The stop flag is read once a block, so this size bounds how long a stop has to
    // wait.
    std::vector<char> block ((size_t) 1 << 20);
    bool ok = true;
    // Counts this file alone, for the check against the size at opening: a source that has grown
    // since still passes, one that came up short does not. bytesDone runs on across the whole
    // plan.
    juce::int64 copied = 0;

    while (ok)
    {
        if (shouldStop)
        {
            ok = false;
            break;
        }

        const auto got = (ssize_t) in.stream->read (block.data(), (int) block.size());

        // Zero stands for the end of the file and for a failed read alike; the length check after
        // the loop tells them apart.
        if (got <= 0)
            break;

        // write may take less than it is given, so the rest is offered again; an interrupted call
        // (EINTR) is simply repeated.
        for (ssize_t written = 0; ok && written < got;)
        {
            const auto n = ::write (out, block.data() + written, (size_t) (got - written));

            if (n > 0)
                written += n;
            else if (n < 0 && errno != EINTR)
                ok = false;
        }

        bytesDone += got;
        copied += got;

        if (progress != nullptr)
            progress (bytesDone);
    }

    // A read that failed part-way ends the copy early: short of the file, it is no copy.
    ok = (::close (out) == 0) && ok && copied >= in.size;

    // In place only when whole; renaming over the destination replaces its entry and
    // never writes through it.
    if (ok)
        ok = ::rename (temp.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0;

    // Also reached when only the rename failed, so no temporary file stays behind.
    if (! ok)
        ::unlink (temp.getFullPathName().toRawUTF8());

    return ok;
}
}

FileCopyJob::Plan FileCopyJob::plan (const juce::Array<juce::File>& sources, const juce::File& target)
{
    // Nothing can set this local flag, so a plan made this way is never marked stopped.
    const std::atomic<bool> keepGoing { false };
    return plan (sources, target, keepGoing);
}

FileCopyJob::Plan FileCopyJob::plan (const juce::Array<juce::File>& sources, const juce::File& target,
                                     const std::atomic<bool>& shouldStop)
{
    Plan plan;
    plan.target = target;

    for (const auto& source : sources)
    {
        if (plan.stopped)
            break;

        const auto entry = lookAtEntry (source);
        // The source's own name under the target: /a/Kit dropped on /b goes to /b/Kit.
        const auto destination = FolderListing::childFile (target, source.getFileName());

        if (entry.kind == Kind::folder)
        {
            // Copying a folder into itself or into one of its own sub-folders never ends.
            if (source == target || target.isAChildOf (source))
                plan.leftOut.add (source);
            else
                planFolder (source, destination, plan, shouldStop);
        }
        else if (entry.kind == Kind::file)
        {
            // A file dropped on the folder it already lies in needs no copy and is noted nowhere
            // in the plan.
            if (source != destination)
                addCopy (plan, entry, destination);
        }
        else if (entry.kind != Kind::missing)
        {
            // Links and special files end here; a source that is missing is passed over without a
            // note.
            plan.skipped.add (source.getFullPathName());
        }
    }

    return plan;
}

juce::String FileCopyJob::checkSize (const Plan& plan, const juce::File& target, juce::int64 maxTotalBytes)
{
    const auto size = juce::File::descriptionOfSizeInBytes (plan.totalBytes);

    // The comparison is strict, so a plan of exactly maxTotalBytes is accepted.
    if (plan.totalBytes > maxTotalBytes)
        return "The dropped items hold " + size + ", more than the "
               + juce::File::descriptionOfSizeInBytes (maxTotalBytes) + " a drop may copy. Nothing was copied.";

    // The nearest folder that exists tells which disk the copy goes to.
    auto onDisk = target;

    // The target may not have been made yet: with only /disk present, /disk/lib/new climbs to
    // /disk. The root is its own parent, which ends the loop.
    while (! onDisk.isDirectory() && onDisk.getParentDirectory() != onDisk)
        onDisk = onDisk.getParentDirectory();

    const auto free = onDisk.getBytesFreeOnVolume();

    // JUCE gives 0 when it cannot find the free space out; the copy then goes ahead. Room that
    // replaced files would give back is not counted.
    if (free > 0 && plan.totalBytes > free)
        return "The dropped items hold " + size + ", but the library's disk has only "
               + juce::File::descriptionOfSizeInBytes (free) + " free. Nothing was copied.";

    return {};
}

juce::String FileCopyJob::listNames (const juce::StringArray& paths)
{
    auto names = paths;
    // Zero or negative for up to eight paths, when nothing is removed either. With 11 paths it is
    // 3: eight names stay and the text ends in "... and 3 more".
    const auto more = names.size() - 8;
    names.removeRange (8, names.size());
    auto text = names.joinIntoString ("\n");

    if (more > 0)
        text << "\n... and " << more << " more";

    return text;
}

juce::String FileCopyJob::describeLeftOut (const Outcome& outcome)
{
    // A refusal stands alone: skipped entries are not listed beside it, as nothing was copied.
    if (outcome.refusal.isNotEmpty())
        return outcome.refusal;

    if (outcome.skipped.isEmpty())
        return {};

    return "Links, devices, pipes and sockets are never copied. These were left out:\n" + listNames (outcome.skipped);
}

FileCopyJob::Outcome FileCopyJob::execute (const Plan& plan, bool replaceExisting, const std::atomic<bool>& shouldStop,
                                           const Progress& progress)
{
    Outcome outcome;
    outcome.skipped = plan.skipped;

    // A folder to copy into must be a real folder: never a link (leading anywhere) nor
    // a file of that name.
    if (! plan.copies.empty() || ! plan.folders.empty())
        plan.target.createDirectory();

    juce::Array<juce::File> unusable;

    // True at any depth below an unusable folder, so the folders under it need no entry of their
    // own.
    const auto inUnusableFolder = [&unusable] (const juce::File& destination)
    {
        for (const auto& folder : unusable)
            if (destination.isAChildOf (folder))
                return true;

        return false;
    };

    for (const auto& folder : plan.folders)      // parents first
    {
        if (inUnusableFolder (folder))
            continue;

        auto entry = lookAtEntry (folder);

        // mkdir makes one level only and does not accept a name taken since the look: the kind
        // then stays missing and the folder is marked unusable.
        if (entry.kind == Kind::missing && ::mkdir (folder.getFullPathName().toRawUTF8(), 0755) == 0)
            entry.kind = Kind::folder;

        if (entry.kind != Kind::folder)
            unusable.add (folder);
    }

    juce::int64 bytesDone = 0;

    for (const auto& copy : plan.copies)
    {
        // The loop runs on after a stop, so that every source not reached is named as failed.
        if (shouldStop)
        {
            outcome.failed.add (copy.source.getFullPathName());
            outcome.cancelled = true;
            continue;
        }

        const auto existing = lookAtEntry (copy.destination).kind;

        if (existing != Kind::missing && ! replaceExisting)
        {
            // The plan's total includes this file, so its bytes count as done or the progress
            // would never reach the end. The next copied block reports them. The file itself is
            // counted neither as copied nor as failed.
            bytesDone += copy.size;
            continue;
        }

        // Only a file takes a file's place: a folder, link or device there is the user's.
        if ((existing != Kind::missing && existing != Kind::file) || inUnusableFolder (copy.destination)
             || ! copyRegularFile (copy.source, copy.destination, shouldStop, bytesDone, progress))
        {
            outcome.failed.add (copy.source.getFullPathName());
            // A stop in the middle of a file makes copyRegularFile fail, so the flag is read here
            // to tell it from an ordinary failure.
            outcome.cancelled = outcome.cancelled || shouldStop;
            continue;
        }

        ++outcome.copied;
    }

    return outcome;
}

FileCopyJob::FileCopyJob() = default;

// The order matters: first calls already posted are made void, then the running job is told to
// stop, then the pool is waited for, so no job can use the members once they are gone.
FileCopyJob::~FileCopyJob()
{
    *alive = false;
    stopping = true;

    // The work looks at the stop flag between entries and blocks: this wait is short.
    pool.removeAllJobs (true, -1);
}

// Called from the pool's thread. The token is checked on the message thread, where the destructor
// also runs, so the job cannot disappear between the check and the call.
void FileCopyJob::post (std::function<void()> call)
{
    juce::MessageManager::callAsync ([token = std::weak_ptr<bool> (alive), call = std::move (call)]
    {
        if (auto a = token.lock(); a != nullptr && *a)
            call();
    });
}

void FileCopyJob::finish (Outcome outcome, const std::function<void (const Outcome&)>& finished)
{
    // Cleared before the callback, so that finished may itself start the next copy.
    busy = false;

    if (finished != nullptr)
        finished (outcome);
}

bool FileCopyJob::start (const juce::Array<juce::File>& sources, const juce::File& target,
                         std::function<void (const Outcome&)> finished)
{
    if (busy)
        return false;

    busy = true;

    // The cap is captured by value: a later change to maxTotalBytes does not affect this request,
    // and the pool's thread never reads the member.
    pool.addJob ([this, sources, target, finished, maxBytes = maxTotalBytes]
    {
        auto plan = std::make_shared<Plan> (FileCopyJob::plan (sources, target, stopping));

        // Only the destructor raises stopping, so there is nobody left to tell and finish is not
        // called.
        if (plan->stopped)
            return;

        const auto refusal = checkSize (*plan, target, maxBytes);

        post ([this, plan, finished, refusal]
        {
            if (refusal.isNotEmpty())
            {
                Outcome outcome;
                outcome.refusal = refusal;
                outcome.skipped = plan->skipped;
                finish (outcome, finished);
                return;
            }

            // Passing false also protects a file that appears at a destination after the planning:
            // execute then skips it.
            if (plan->replaced.isEmpty() || askAboutReplacing == nullptr)
            {
                copyPlanned (plan, false, finished);
                return;
            }

            // The answer may come after this job is destroyed, hence a token of its own. Until it
            // comes the job stays busy and start refuses.
            askAboutReplacing (plan->replaced, [this, plan, finished, token = std::weak_ptr<bool> (alive)] (Conflicts choice)
            {
                auto a = token.lock();

                if (a == nullptr || ! *a)
                    return;

                if (choice == Conflicts::cancel)
                {
                    Outcome outcome;
                    outcome.cancelled = true;
                    finish (outcome, finished);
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
        // At least 1, since a plan of empty files would otherwise divide by zero below.
        const auto total = juce::jmax ((juce::int64) 1, plan->totalBytes);
        // Lives on the job's stack; the reference to it holds because progress is called only
        // inside execute.
        auto lastStep = 0;

        const auto outcome = execute (*plan, replaceExisting, stopping, [this, total, &lastStep] (juce::int64 done)
        {
            // Told in hundredths, so that a copy of many small files does not flood the
            // message thread.
            const auto step = (int) juce::jlimit ((juce::int64) 0, (juce::int64) 100, done * 100 / total);

            // With 1000 bytes planned, 250 done gives step 25 and is told; 254 gives 25 again and
            // is not. Step 0 is never told, and a source that grew since planning is held at 100.
            if (step > lastStep)
            {
                lastStep = step;
                post ([this, step] { if (onProgress != nullptr) onProgress (step / 100.0); });
            }
        });

        post ([this, outcome, finished] { finish (outcome, finished); });
    });
}
}
