#include "corvane_lib/FolderContents.h"
#include "corvane_lib/FolderListing.h"
#include <algorithm>

namespace corvane
{
FolderContents::FolderContents (const juce::FileFilter* f, juce::TimeSliceThread& t)
    : filter (f), thread (t)
{
}

FolderContents::~FolderContents()
{
    // Waits for a scan in progress: it reads the filter and writes under the lock.
    thread.removeTimeSliceClient (this);
    cancelPendingUpdate();
}

std::vector<FolderContents::Item> FolderContents::read (const juce::File& folder, const juce::FileFilter* filter)
{
    std::vector<Item> found;

    for (auto& entry : FolderListing::list (folder, FolderListing::filesAndFolders, "*", false))
        if (filter == nullptr || (entry.isFolder ? filter->isDirectorySuitable (entry.file)
                                                 : filter->isFileSuitable (entry.file)))
            found.push_back ({ entry.file, entry.isFolder });

    // Names are compared once here, never again as rows come in.
    std::vector<std::pair<juce::String, size_t>> keys;
    keys.reserve (found.size());

    for (size_t i = 0; i < found.size(); ++i)
        keys.emplace_back (found[i].file.getFileName(), i);

    std::stable_sort (keys.begin(), keys.end(), [] (const auto& a, const auto& b)
    {
        return a.first.compareNatural (b.first) < 0;
    });

    std::vector<Item> sorted;
    sorted.reserve (found.size());

    for (auto& k : keys)
        sorted.push_back (std::move (found[k.second]));

    return sorted;
}

void FolderContents::setDirectory (const juce::File& newFolder)
{
    folder = newFolder;
    items.clear();
    startScan();

    if (onChange != nullptr)
        onChange();
}

void FolderContents::refresh()
{
    startScan();
}

void FolderContents::startScan()
{
    {
        const juce::ScopedLock sl (lock);
        requestedFolder = folder;
        ++requested;
    }

    loading = true;
    thread.addTimeSliceClient (this);      // already there: only brings its next call forward
}

int FolderContents::useTimeSlice()
{
    // The client stays on the thread until destroyed: one that took itself off could miss
    // a request made just as it left. A request brings its next call forward at once
    // (startScan), so the idle look is only a safety net and comes as seldom as the
    // thread allows: an open browser at rest wakes its thread twice a second, not forty
    // times.
    constexpr int idleMs = 500;
    juce::File target;
    int request;

    {
        const juce::ScopedLock sl (lock);

        if (scanned == requested)
            return idleMs;

        target = requestedFolder;
        request = requested;
    }

    auto found = read (target, filter);

    {
        const juce::ScopedLock sl (lock);

        // A newer request came in meanwhile: this result is stale, scan again.
        if (request != requested)
            return 0;

        result = std::move (found);
        scanned = request;
        resultReady = true;
    }

    triggerAsyncUpdate();
    return idleMs;
}

void FolderContents::handleAsyncUpdate()
{
    {
        const juce::ScopedLock sl (lock);

        if (! resultReady || scanned != requested)
            return;

        items = std::move (result);
        result.clear();
        resultReady = false;
    }

    loading = false;

    if (onChange != nullptr)
        onChange();
}
}
