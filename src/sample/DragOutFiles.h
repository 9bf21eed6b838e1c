#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <memory>

namespace corvane
{
/** The temporary files that carry sounds dragged out of the window.

    Each drag gets a folder of its own inside the private temporary folder, so that its
    file keeps a plain name (the one the receiving program shows) and never collides with
    an earlier drag that a program may still be reading. Files are written on a worker,
    never on the message thread, and a write can be stopped within one block. The drags
    of more than an hour ago are removed whenever a new one is written: the programs they
    went to have read them long since.

    Message thread: the constructor, write, the destructor (which stops a running write
    and waits for it to leave). Worker: the write function and the clean-up.
*/
class DragOutFiles
{
public:
    /** Writes the file; checks shouldStop between blocks and returns false when it stopped
        or failed. Runs on the worker. */
    using Write = std::function<bool (const juce::File&, const std::atomic<bool>& shouldStop)>;
    /** The file written, or an empty File when the write failed or was stopped (nothing of
        it is then left on disk). Runs on the message thread. */
    using Done = std::function<void (const juce::File&)>;

    DragOutFiles();
    ~DragOutFiles();

    /** A new file for one drag, named name made legal, in a new folder of its own in the
        private temporary folder (the folder is created, the file is not). */
    static juce::File newFile (const juce::String& name);

    /** Removes from the private temporary folder the drag files and drag folders last
        written before cutOff. Only regular files and folders are removed; a link is
        never followed. Returns how many files went. */
    static int removeStale (juce::Time cutOff);

    static constexpr int staleAfterMinutes = 60;

    /** Writes file on the worker, then done runs on the message thread (unless this
        object has gone). False, and nothing happens, while another write runs. */
    bool write (const juce::File& file, Write, Done);

    bool isBusy() const noexcept                { return busy; }

private:
    std::unique_ptr<juce::ThreadPool> pool;     // made on the first write: most never drag
    std::atomic<bool> stopping { false };
    bool busy = false;
    std::shared_ptr<bool> alive { std::make_shared<bool> (true) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragOutFiles)
};

/** Writes the first numChannels channels of audio as a WAV file, block by block, giving
    up (false) when shouldStop turns true or a write fails. Any thread. */
bool writeWavFile (const juce::File&, const juce::AudioBuffer<float>& audio, double sampleRate,
                   int numChannels, int bitsPerSample, const std::atomic<bool>& shouldStop);
}
