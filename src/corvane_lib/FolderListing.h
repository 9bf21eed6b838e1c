#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace corvane
{
/** Lists a folder of the user's disk without trusting the names it holds.

    A name on a Linux disk is any string of bytes; the framework's own iterators copy
    such bytes into a juce::String while counting them as UTF-8, which writes past the
    string's block when a name is not valid UTF-8 (a lone 0x80, an overlong C1 81). Here
    every name is read with readdir and checked byte by byte with the strict UTF-8 check
    before it becomes a juce::String; a name that fails is left out and the log says so
    in a readable form. Everything the instrument lists from the disk goes through this.

    Any thread; no shared state.
*/
class FolderListing
{
public:
    struct Entry
    {
        juce::File file;
        bool isFolder = false;          // a folder, or a link to one; else a regular file
        bool isLink = false;            // a symbolic link (to anything, or dangling)
        bool isHidden = false;          // the name starts with a dot
    };

    enum Kinds
    {
        files           = 1,
        folders         = 2,
        filesAndFolders = files | folders
    };

    /** The entries directly inside folder, in the order the disk gives them, that are of
        the kinds asked for and whose names match the wildcard (ignoring letter case).
        Only regular files and folders are listed (directly or through a link): never a
        pipe, device or socket, nor a dangling link. A folder that does not exist or cannot
        be read lists nothing. */
    static std::vector<Entry> list (const juce::File& folder, int kinds = filesAndFolders,
                                    const juce::String& wildcard = "*", bool includeHidden = true);

    /** The files of folder and of all its sub-folders, never entering a linked folder. */
    static std::vector<Entry> listFilesRecursively (const juce::File& folder, bool includeHidden = true);

    /** Deletes folder and everything below it by the names' own bytes, so that entries
        whose names cannot be listed go too; links are removed, never followed. True when
        the folder is gone. */
    static bool deleteRecursively (const juce::File& folder);

    /** The entry called name directly inside folder, taken literally: a name from the
        disk may start with "~", which juce::File::getChildFile reads as a home folder. */
    static juce::File childFile (const juce::File& folder, const juce::String& name);

    /** The file beside this one with the same name and another extension, taken literally
        as childFile is (juce::File::withFileExtension reads a leading "~" too). */
    static juce::File withExtension (const juce::File& file, const juce::String& extension);

    /** A printable form of a name's bytes for messages: printable ASCII as it is, every
        other byte as \xNN. */
    static juce::String describeName (const char* bytes, size_t size);

    /** True when the bytes are valid UTF-8 and hold no zero byte: a name a juce::String
        may carry. */
    static bool isUsableNameBytes (const char* bytes, size_t size) noexcept;
};
}
