#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <deque>
#include <functional>

/** Hears how the bank archive job's requests ended. Message thread only. */
class ZipListener
{
public:
    /** A bank was written to `zipFile`. */
    virtual void zipSuccess (juce::File zipFile) = 0;
    /** An archive was installed; `bankFolder` is the new bank's folder in "Preset Banks"
        (named by the archive's top-level folder, which need not match the archive's name). */
    virtual void unzipSuccess (juce::File bankFolder) = 0;
    /** Nothing was installed (install) or no archive was written (export); `reason` says
        why in words for the user. */
    virtual void zipFailed (juce::File source, bool install, juce::String reason) = 0;

protected:
    ~ZipListener() = default;
};

/** The bank archive job: exports a bank folder as "<bank>.zip" into a folder (the
    Desktop), and installs a zip archive of one bank into the "Preset Banks" folder.

    Archives come from anywhere, so an install trusts nothing in them: an entry name that
    could leave the bank (a "..", an absolute path, a backslash, a drive letter), a
    symbolic link, more than two top-level folders, too many entries, too many bytes or a
    compression ratio only an archive bomb has refuses the whole archive. Only preset files
    (".quarn", ".quarnLoop", ".quarnBeat") at "<bank>/<preset>/<file>" are installed; other
    files are left out. The bank is unpacked into a hidden staging folder inside "Preset
    Banks" (on its own disk, whatever disk that is) and moved into place in one rename only
    once it is whole, so a failure leaves nothing half-installed; an installed bank of the
    same name is never replaced. An export archives regular files only.

    An export writes the archive beside its target first and puts it in place only when
    it is complete. An archive of that name that holds another bank is never replaced:
    the new archive then gets a numbered name.

    Threads: dealWithZipFile, the listener and the reports belong to the message thread.
    The work runs on the job's own pool of one thread, one request after the other:
    a request made while another runs waits its turn. The export progress values are
    written by the pool's thread and read by the editor's timer.
*/
class ZipThread  : private juce::AsyncUpdater
{
public:
    /** Bounds that keep a hostile archive from filling the disk. */
    struct Limits
    {
        int maxEntries = 4096;
        juce::int64 maxEntryBytes = (juce::int64) 256 << 20;
        juce::int64 maxTotalBytes = (juce::int64) 2 << 30;
        /** Unpacked size of the presets over the archive's size, checked once they unpack
            to more than ratioCheckedFrom. */
        double maxCompressionRatio = 250.0;
        juce::int64 ratioCheckedFrom = (juce::int64) 1 << 20;
    };

    /** progress: the processor's export progress values (1.0 while no export runs),
        each set to the same value; the editor's timer reads the first. */
    explicit ZipThread (std::atomic<double>* firstProgress, std::atomic<double>* secondProgress = nullptr);
    ~ZipThread() override;

    /** Queues an export (install false: source is the bank folder, target the folder to
        write "<bank>.zip" into) or an install (install true: source the archive, target
        the "Preset Banks" folder). Message thread. */
    void dealWithZipFile (juce::File source, bool install, juce::File target);

    void setListener (ZipListener* newListener) noexcept    { listener = newListener; }
    ZipListener* getListener() const noexcept               { return listener; }

    /** True while a request is queued or running. */
    bool isBusy() const;

    /** Waits for every queued and running request; false on timeout. Tests only. */
    bool waitUntilIdle (int timeoutMs) const;

    Limits limits;

    //==============================================================================
    /** Writes bankFolder as "<bank>/<preset>/<file>" entries (deflate level 5) into
        destination / (bank folder's full name + ".zip"), or a numbered name when that
        file exists but holds something else. `progress` hears (i + 0.5) / n before entry
        i and 1.0 at the end. Any thread. */
    static juce::Result exportBank (const juce::File& bankFolder, const juce::File& destination,
                                    const std::function<void (double)>& progress, juce::File& archiveWritten,
                                    const std::function<bool()>& shouldStop = {});

    /** Installs the bank the archive holds into presetsRoot; on success bankInstalled is
        its new folder. Nothing in presetsRoot changes on failure. Any thread. */
    static juce::Result installArchive (const juce::File& archive, const juce::File& presetsRoot,
                                        const Limits&, juce::File& bankInstalled,
                                        const std::function<bool()>& shouldStop = {});

    /** The file extensions an install takes. */
    static bool isPresetFileName (const juce::String& fileName);

    /** True for the hidden folder an install unpacks into inside "Preset Banks": it is
        no bank, and lists never show it. */
    static bool isStagingFolder (const juce::String& folderName);

private:
    struct Outcome
    {
        bool install = false;
        bool succeeded = false;
        juce::File file;
        juce::String reason;
    };

    class Request;

    void setProgress (double) const;
    void report (Outcome);
    void handleAsyncUpdate() override;

    std::atomic<double>* const progressValues[2];
    ZipListener* listener = nullptr;

    juce::CriticalSection outcomeLock;
    std::deque<Outcome> outcomes;

    juce::ThreadPool pool { 1 };    // last: it stops before anything its jobs use goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZipThread)
};
