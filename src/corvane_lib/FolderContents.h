#pragma once

#include <juce_events/juce_events.h>
#include <functional>
#include <vector>

namespace corvane
{
/** The contents of one folder for a browser: read on a background thread through
    FolderListing (names that are not UTF-8 are left out), filtered, sorted once (by name
    in natural order, folders among the files, as the framework's own list has them on
    Linux) and handed to the message thread in one piece, so that a folder of tens of
    thousands of files never holds up the window and its rows never change order while
    they come in. Hidden entries are not listed.

    Message thread: everything but the scan, which runs as a client of the given thread.
    A scan that is overtaken by a newer request (another folder, a refresh) is dropped.
*/
class FolderContents  : private juce::TimeSliceClient,
                        private juce::AsyncUpdater
{
public:
    struct Item
    {
        juce::File file;
        bool isFolder = false;
    };

    /** The filter is kept, not owned, and asked from the scanning thread. */
    FolderContents (const juce::FileFilter* filter, juce::TimeSliceThread& thread);
    ~FolderContents() override;

    /** Shows this folder: the items empty at once, then filled when its scan is done. */
    void setDirectory (const juce::File& folder);

    /** Reads the same folder again; the items stay until the new ones are in. */
    void refresh();

    const juce::File& getDirectory() const noexcept         { return folder; }
    bool isStillLoading() const noexcept                    { return loading; }
    const std::vector<Item>& getItems() const noexcept      { return items; }
    const juce::FileFilter* getFilter() const noexcept      { return filter; }
    juce::TimeSliceThread& getTimeSliceThread() noexcept    { return thread; }

    /** Called on the message thread whenever new items are in. */
    std::function<void()> onChange;

    /** The sorted, filtered entries of a folder, read now on the calling thread. */
    static std::vector<Item> read (const juce::File& folder, const juce::FileFilter* filter);

private:
    int useTimeSlice() override;
    void handleAsyncUpdate() override;
    void startScan();

    const juce::FileFilter* const filter;
    juce::TimeSliceThread& thread;
    juce::File folder;
    std::vector<Item> items;
    bool loading = false;

    // Handed between the threads under the lock: the request, then its result.
    juce::CriticalSection lock;
    juce::File requestedFolder;
    int requested = 0, scanned = 0;
    bool resultReady = false;
    std::vector<Item> result;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderContents)
};
}
