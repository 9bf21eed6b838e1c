#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>
#include <vector>

namespace corvane
{
/** Appends the files matching the pattern, first those of each direct sub-folder (unless
    topLevelOnly), then the folder's own. A folder that does not exist leaves files as is. */
void listFilesAsFileArray (juce::File folder, juce::Array<juce::File>& files, juce::String pattern, bool topLevelOnly);

/** The names of the direct sub-folders; a missing folder leaves names as is. */
void listChildDirectories (juce::File folder, juce::StringArray& names);

/** The names, without extension, of the matching files directly in the folder. */
void listFileNamesInDirectory (juce::File folder, juce::StringArray& names, juce::String pattern);

/** True when a name typed by the user or read from a file can name one bank, preset or
    preset file directly inside its folder: not empty or blank, no path separator of any
    system, no control character, not "." or "..", at most 255 bytes. */
bool isUsableItemName (const juce::String& name);

/** A hidden file name beside target, as short as can be: a temporary name longer than
    the target's would make a save fail for names that are themselves allowed. */
juce::File temporaryFileBeside (const juce::File& target);

/** Writes the element with the XML declaration, lines wrapped at 60 characters and
    "\r\n" line ends into file, replacing it; false unless every byte reached it (a
    full disk can cut a write short without an error). */
bool writeXmlToFile (const juce::XmlElement&, const juce::File& file);

/** Writes the element with the XML declaration, lines wrapped at 60 characters and
    "\r\n" line ends to a temporary file beside the target, then moves it over the
    target, so that a failed write never destroys what the target held. */
bool writeXmlFileSafely (const juce::XmlElement&, const juce::File& target);

/** Renames a file; true when it now lies at the target. */
using FileMover = std::function<bool (const juce::File& from, const juce::File& to)>;

/** juce::File::moveFileTo. */
bool moveFile (const juce::File& from, const juce::File& to);

/** A new file, already written, that is to take the place of a target. */
struct FileReplacement
{
    juce::File newFile, target;
};

/** Puts several new files in place of their targets as one change: afterwards either
    every target holds its new file, or (when a step failed, and then false is returned)
    every target holds what it held before, and the new files are left where they were.
    A target that is a folder is refused before anything moves. The old files are moved
    aside first and deleted only once every new file is in place. */
bool replaceFilesTogether (const std::vector<FileReplacement>&, const FileMover& move = moveFile);

/** What a folder entry is on disk, a link taken as itself, never as what it points to. */
struct DiskEntry
{
    enum class Kind { missing, file, folder, link, special };    // special: device, pipe, socket

    juce::File file;
    Kind kind = Kind::missing;
    juce::int64 size = 0;
    juce::Time modified;
};

/** The entry at this path, not following a link. */
DiskEntry lookAtEntry (const juce::File&);

/** Whether a file may be reached through a symbolic link. */
enum class Links { follow, refuse };

/** A file opened for reading, or why it was not. */
struct OpenedFile
{
    std::unique_ptr<juce::InputStream> stream;     // none when refused
    juce::String problem;                           // for the user: "it is a named pipe, ..."
    juce::int64 size = 0;                           // the opened file's length when opened

    /** One more stream over the file that was opened, from its start (none when refused):
        the path may name another file by now (a link swapped, a file replaced), so a second
        reader of the same file never opens it again. The streams read independently. */
    std::unique_ptr<juce::InputStream> openAgain() const;

    std::shared_ptr<const int> descriptor;          // closed with the last stream over it
};

/** Opens a file read from the library or handed over by the user (a preset, a loop's side
    file, a dropped loop, MIDI file or archive, a file being copied). Only a regular file is
    opened: a named pipe, device or socket is refused without waiting (a pipe with no writer
    held a blocking open for good, and a device never ends), as is a folder, and a symbolic
    link is followed only when links allows. The check is made on what was opened, so that
    nothing swapped in after a look at the path gets through. Any thread. */
OpenedFile openRegularFile (const juce::File&, Links links = Links::follow);

/** True when the path names a regular file, through links: what a reader can open with
    openRegularFile. A listing or a button offers nothing else. */
bool isRegularFile (const juce::File&);

/** Calls visit for every entry of the folder (hidden ones included, "." and ".." not),
    without following links; stops early when visit returns false. */
void forEachEntry (const juce::File& folder, const std::function<bool (const DiskEntry&)>& visit);
}
