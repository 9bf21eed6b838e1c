#pragma once

// Names on a real disk that are not valid UTF-8, as an old sample pack unzipped without
// UTF-8 names leaves them, made with the system's own calls (a juce::String cannot carry
// them safely), and a logger that keeps what the instrument wrote to the log.

#include "corvane_lib/FolderListing.h"
#include <juce_core/juce_core.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace corvane::test
{
struct RawName
{
    const char* what;
    std::string bytes;
};

/** A lone continuation byte and two overlong forms ("A" as C1 81, "/" as C0 AF). */
inline const std::vector<RawName>& namesNotUtf8()
{
    static const std::vector<RawName> names {
        { "a lone 0x80", "Bank \x80 One" },
        { "overlong C1 81", "\xc1\x81 Kit" },
        { "overlong C0 AF", "Loops \xc0\xaf Two" },
    };
    return names;
}

inline std::string rawPath (const juce::File& parent, const std::string& name)
{
    return parent.getFullPathName().toStdString() + "/" + name;
}

inline bool makeRawFolder (const juce::File& parent, const std::string& name)
{
    parent.createDirectory();
    return mkdir (rawPath (parent, name).c_str(), 0755) == 0;
}

inline bool makeRawFile (const juce::File& parent, const std::string& name, const std::string& contents = "x")
{
    parent.createDirectory();
    const int fd = open (rawPath (parent, name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    if (fd < 0)
        return false;

    const auto written = write (fd, contents.data(), contents.size());
    close (fd);
    return written == (ssize_t) contents.size();
}

inline bool rawExists (const juce::File& parent, const std::string& name)
{
    struct stat info;
    return lstat (rawPath (parent, name).c_str(), &info) == 0;
}

/** A temporary folder removed by the names' own bytes afterwards: the framework's own
    deletion lists the folder and would trip over the names this holds. */
struct RawNamesFolder
{
    RawNamesFolder()    { folder.createDirectory(); }
    ~RawNamesFolder()   { FolderListing::deleteRecursively (folder); }

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("CorvaneRawNames-" + juce::Uuid().toString()) };
};

/** A real archive whose entry names are the given raw bytes, stored uncompressed: written
    with placeholder names of the same length, which are then replaced byte for byte in the
    local headers and the central directory. */
inline juce::File archiveWithRawNames (const juce::File& file, const std::vector<std::pair<std::string, std::string>>& entries)
{
    juce::ZipFile::Builder builder;
    std::vector<std::pair<std::string, std::string>> swaps;

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& [name, data] = entries[i];
        auto placeholder = std::string (name.size(), '#');
        const auto number = std::to_string (i);
        placeholder.replace (0, number.size(), number);
        swaps.push_back ({ placeholder, name });
        builder.addEntry (new juce::MemoryInputStream (data.data(), data.size(), true), 0,
                          juce::String (placeholder), juce::Time::getCurrentTime());
    }

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    std::string bytes (static_cast<const char*> (out.getData()), out.getDataSize());

    for (auto& [placeholder, name] : swaps)
        for (auto at = bytes.find (placeholder); at != std::string::npos; at = bytes.find (placeholder, at + 1))
            bytes.replace (at, name.size(), name);

    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

/** Keeps every line written to the log while it lives. */
struct CapturedLog  : public juce::Logger
{
    CapturedLog()           { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    int count (const juce::String& fragment) const
    {
        const juce::ScopedLock sl (lock);
        int n = 0;

        for (auto& line : lines)
            n += line.contains (fragment) ? 1 : 0;

        return n;
    }

    juce::StringArray lines;
    juce::CriticalSection lock;
};
}
