// Names on the user's disk and in bank archives, as any bytes: the first byte picks the door
// (0: preset banks listed as at every construction, 1: a sample bank listed as its browser
// does, 2: a bank archive installed), the rest are names separated by newlines. No name that
// is not valid UTF-8 may be listed, and none may reach the disk through an install.

#include "FuzzTarget.h"
#include "../RawNames.h"
#include "engine/ZipThread.h"

#include <dirent.h>
#include <set>

namespace
{
std::vector<std::string> namesIn (const uint8_t* data, size_t size)
{
    std::set<std::string> names;
    std::string current;

    const auto take = [&]
    {
        if (! current.empty() && current != "." && current != ".." && current.size() <= 200
             && current.find ('/') == std::string::npos && current.find ('\0') == std::string::npos)
            names.insert (current);

        current.clear();
    };

    for (size_t i = 0; i < size && names.size() < 8; ++i)
    {
        if (data[i] == '\n')
            take();
        else
            current += (char) data[i];
    }

    take();
    return { names.begin(), names.end() };
}

bool isUtf8 (const std::string& s)
{
    return corvane::FolderListing::isUsableNameBytes (s.data(), s.size());
}

/** Every name below folder, read with the system's own calls: true when all are UTF-8. */
bool diskHoldsOnlyUtf8 (const std::string& folder)
{
    std::unique_ptr<DIR, int (*) (DIR*)> dir (opendir (folder.c_str()), closedir);

    if (dir == nullptr)
        return true;

    while (auto* de = readdir (dir.get()))
    {
        const std::string name (de->d_name);

        if (name == "." || name == "..")
            continue;

        if (! isUtf8 (name) || (de->d_type == DT_DIR && ! diskHoldsOnlyUtf8 (folder + "/" + name)))
            return false;
    }

    return true;
}
}

CORVANE_FUZZ_TARGET (folder_names)
{
    using corvane::fuzz::require;
    using corvane::test::makeRawFile;

    if (size == 0)
        return 0;

    auto& p = corvane::fuzz::processor();
    const auto door = data[0] % 3;
    const auto names = namesIn (data + 1, size - 1);
    const auto root = corvane::fuzz::workFolder().getChildFile ("Listing");
    corvane::FolderListing::deleteRecursively (root);
    root.createDirectory();

    size_t readable = 0;

    for (auto& n : names)
        readable += isUtf8 (n) ? 1 : 0;

    if (door == 0)
    {
        // Each name as a bank holding a preset, and as a preset in a bank.
        for (auto& n : names)
        {
            makeRawFile (root.getChildFile ("Bank \xe2\x99\xaa"), n + ".quarn");
            corvane::test::makeRawFolder (root, n);
            makeRawFile (root, n + "/one.quarn");
        }

        const auto keep = std::exchange (p.state.banksFolder, root);
        p.state.updatePresetList();
        const auto listed = p.state.presetList;
        p.state.banksFolder = keep;
        p.state.updatePresetList();

        // A name that is itself a bank called like the music-note bank adds no file twice.
        require ((size_t) listed.size() <= readable * 2 && (size_t) listed.size() >= readable);

        for (auto& f : listed)
            require (f.getFullPathName().isNotEmpty());
    }
    else if (door == 1)
    {
        // Each name as a sample, and as a folder holding one, listed as the sample tree does.
        for (auto& n : names)
        {
            makeRawFile (root, n + ".wav");
            corvane::test::makeRawFolder (root, n);
            makeRawFile (root, n + "/inner.wav");
        }

        const auto top = corvane::FolderListing::list (root, corvane::FolderListing::filesAndFolders, "*.wav");
        const auto all = corvane::FolderListing::listFilesRecursively (root);
        require (all.size() == readable * 2);
        require (top.size() <= readable * 2);
    }
    else
    {
        // The names as a bank and its presets in a real archive.
        std::vector<std::pair<std::string, std::string>> entries;

        for (auto& n : names)
            entries.push_back ({ "Bank/" + n + "/" + n + ".quarn", "<PluginState/>" });

        if (! names.empty())
            entries.push_back ({ names[0] + "/P/P.quarn", "<PluginState/>" });

        const auto archive = corvane::test::archiveWithRawNames (root.getChildFile ("names.zip"), entries);
        const auto banks = root.getChildFile ("Preset Banks");
        juce::File installed;
        const auto result = ZipThread::installArchive (archive, banks, {}, installed);

        require (readable == names.size() || result.failed());
        require (diskHoldsOnlyUtf8 (root.getFullPathName().toStdString()));
    }

    corvane::FolderListing::deleteRecursively (root);
    return 0;
}
