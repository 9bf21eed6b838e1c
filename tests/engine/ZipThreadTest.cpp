/*
 * Checks exporting a bank of presets to a zip archive, installing one, and the background job that
 * runs both. Tests build banks and archives inside a throwaway sandbox folder, call exportBank or
 * installArchive directly, and compare the files on disk byte for byte. A refusal has to leave the
 * sandbox as it was, which is why a snapshot is taken after the archive is built and before it is
 * installed. The job tests queue requests on a ZipThread and then pump messages, because its
 * results reach the listener on the message thread.
 */
#include "engine/ZipThread.h"
#include "corvane_lib/FileUtilities.h"
#include "ProcessorTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Files = std::map<juce::String, juce::MemoryBlock>;

/** A sandbox holding a "Preset Banks" folder, a Desktop and a place outside both. */
struct Sandbox
{
    // Desktop is left unmade, so an export has to make it itself. createDirectory also makes the
    // Quarn folder in between.
    Sandbox()   { root.createDirectory(); banks.createDirectory(); }
    ~Sandbox()  { root.deleteRecursively(); }

    /** Every file and folder below the sandbox, by relative path, with its bytes. */
    Files snapshot() const
    {
        // Folders are listed too, with empty bytes, so a folder left behind shows up as a
        // difference. Links are not followed: what lies behind one is compared only where it
        // really is.
        Files all;

        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*",
                                                                 juce::File::findFilesAndDirectories,
                                                                 juce::File::FollowSymlinks::no))
        {
            juce::MemoryBlock bytes;

            if (entry.getFile().existsAsFile())
                entry.getFile().loadFileAsData (bytes);

            all[entry.getFile().getRelativePathFrom (root)] = bytes;
        }

        return all;
    }

    // banks and desktop are built from root, so root has to stay declared first. The random name
    // keeps runs side by side out of each other's files.
    const juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("CorvaneZipTest-" + juce::Uuid().toString()) };
    const juce::File banks { root.getChildFile ("Quarn").getChildFile ("Preset Banks") };
    const juce::File desktop { root.getChildFile ("Desktop") };
};

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** Writes a bank of presets "<bank>/<preset>/<preset><ext>" with distinct contents. */
void writeBank (const juce::File& banks, const juce::String& bank, const juce::StringArray& presets)
{
    for (auto& p : presets)
    {
        using corvane::FolderListing;
        // childFile is used because JUCE's getChildFile takes a name starting with ~ as an
        // absolute path, and "~Old Kit" would not land below banks.
        const auto folder = FolderListing::childFile (FolderListing::childFile (banks, bank), p);
        folder.createDirectory();
        FolderListing::childFile (folder, p + ".quarn").replaceWithText ("<PluginState name=\"" + p + "\"/>");

        juce::MemoryBlock loop;
        // Seeded from the preset's name, so the same name gives the same bytes on each run.
        juce::Random random (p.hashCode());

        // The pointer plus 0 to 3, with length 1, appends one of the four bytes. At two bits of
        // chance per byte the 20000 bytes pack to about a quarter, so the loop stays well clear of
        // what the archive bomb below looks like.
        for (int i = 0; i < 20000; ++i)
            loop.append ("\x01\x02\x03\xff" + random.nextInt (4), 1);

        FolderListing::childFile (folder, p + ".quarnLoop").replaceWithData (loop.getData(), loop.getSize());
    }
}

Files filesBelow (const juce::File& folder)
{
    // Unlike snapshot, this lists files alone, so two banks compare equal even when one has an
    // extra empty folder.
    Files all;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        all[entry.getFile().getRelativePathFrom (folder)] = bytes;
    }

    return all;
}

/** An archive of the given entries, in order; names are stored exactly as given. */
juce::File makeArchive (const juce::File& file, const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
{
    juce::ZipFile::Builder builder;

    // The builder owns the streams handed to it, and each stream keeps its own copy of the data,
    // so the entries may go away before the archive is written.
    for (auto& [name, data] : entries)
        builder.addEntry (new juce::MemoryInputStream (data, true), 5, name, juce::Time::getCurrentTime());

    // FileOutputStream appends to a file that exists, so an older archive is deleted first. out is
    // flushed and closed when the function returns, before the caller reads the file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    builder.writeToStream (out, nullptr);
    return file;
}

juce::StringArray entryNames (const juce::File& archive)
{
    juce::ZipFile zip (archive);
    juce::StringArray names;

    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);

    // Sorted, so that tests compare which entries exist and not the order in which the export
    // wrote them.
    names.sort (false);
    return names;
}

// Turns callbacks into lines of text in the order they arrive. A failure adds to both events and
// reasons, a success to events alone, so reasons[0] belongs to the first failure and not to the
// first event.
struct RecordingListener  : public ZipListener
{
    void zipSuccess (juce::File f) override                                 { events.add ("zip " + f.getFileName()); }
    void unzipSuccess (juce::File f) override                               { events.add ("unzip " + f.getFileName()); }
    void zipFailed (juce::File f, bool install, juce::String reason) override
    {
        events.add (juce::String (install ? "install failed " : "export failed ") + f.getFileName());
        reasons.add (reason);
    }

    juce::StringArray events, reasons;
};
}

//==============================================================================
TEST (BankArchive, ExportedBankInstallsIntoAnEmptyLibraryByteForByte)
{
    Sandbox box;
    writeBank (box.banks, "Drums", { "Kick Room", "Snare.Old" });
    box.banks.getChildFile ("Drums/.hidden").replaceWithText ("kept");

    juce::File archive;
    std::vector<double> progress;
    const auto result = ZipThread::exportBank (box.banks.getChildFile ("Drums"), box.desktop,
                                               [&] (double p) { progress.push_back (p); }, archive);

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (archive, box.desktop.getChildFile ("Drums.zip"));   // the missing Desktop was made
    EXPECT_EQ (entryNames (archive), juce::StringArray ({ "Drums/.hidden", "Drums/Kick Room/Kick Room.quarn",
                                                          "Drums/Kick Room/Kick Room.quarnLoop", "Drums/Snare.Old/Snare.Old.quarn",
                                                          "Drums/Snare.Old/Snare.Old.quarnLoop" }));
    ASSERT_FALSE (progress.empty());
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
    EXPECT_EQ (progress.back(), 1.0);

    if (juce::File ("/usr/bin/unzip").existsAsFile())
    {
        juce::ChildProcess unzip;
        ASSERT_TRUE (unzip.start (juce::StringArray { "/usr/bin/unzip", "-t", archive.getFullPathName() }));
        // Reading the output to its end also waits for the program, so the exit code is final when
        // it is asked for. Where unzip is not found this check is passed over.
        const auto output = unzip.readAllProcessOutput();
        EXPECT_EQ (unzip.getExitCode(), 0u) << output;
    }

    Sandbox other;
    juce::File installed;
    const auto install = ZipThread::installArchive (archive, other.banks, {}, installed);

    ASSERT_TRUE (install.wasOk()) << install.getErrorMessage();
    EXPECT_EQ (installed, other.banks.getChildFile ("Drums"));

    auto expected = filesBelow (box.banks.getChildFile ("Drums"));
    expected.erase (".hidden");     // not a preset file: left out of an install
    EXPECT_EQ (filesBelow (installed), expected);
}

// "~Old Kit" is a bank's name, not a home folder: it is archived under its name and
// installs as itself.
TEST (BankArchive, ABankWhoseNameStartsWithATildeGoesOutAndComesBackAsItself)
{
    Sandbox box, other;
    writeBank (box.banks, "~Old Kit", { "~Kick", "Snare" });
    const auto bank = corvane::FolderListing::childFile (box.banks, "~Old Kit");

    juce::File archive, installed;
    ASSERT_TRUE (ZipThread::exportBank (bank, box.desktop, {}, archive).wasOk());
    // Paths are joined as text, because getChildFile would read the tilde in the expected value as
    // a home folder.
    EXPECT_EQ (archive.getFullPathName(), box.desktop.getFullPathName() + "/~Old Kit.zip");
    EXPECT_TRUE (archive.existsAsFile());

    const auto install = ZipThread::installArchive (archive, other.banks, {}, installed);
    ASSERT_TRUE (install.wasOk()) << install.getErrorMessage();
    EXPECT_EQ (installed.getFullPathName(), other.banks.getFullPathName() + "/~Old Kit");
    EXPECT_EQ (filesBelow (installed), filesBelow (bank));
    // Two presets of two files each. Without the count, two empty folders would pass the
    // comparison above.
    EXPECT_EQ (filesBelow (installed).size(), 4u);
}

TEST (BankArchive, ExportNeverReplacesAnotherBanksArchive)
{
    Sandbox box;
    writeBank (box.banks, "Drums", { "Kick" });
    writeBank (box.banks, "Drums.Old", { "Snare" });
    box.desktop.createDirectory();
    box.desktop.getChildFile ("Drums.zip").replaceWithText ("someone's own file");

    juce::File first, second, third;
    // Drums.Old goes first while Drums.zip is taken by the text file: cutting the name at its dot
    // would aim at that file.
    ASSERT_TRUE (ZipThread::exportBank (box.banks.getChildFile ("Drums.Old"), box.desktop, {}, first).wasOk());
    ASSERT_TRUE (ZipThread::exportBank (box.banks.getChildFile ("Drums"), box.desktop, {}, second).wasOk());
    ASSERT_TRUE (ZipThread::exportBank (box.banks.getChildFile ("Drums"), box.desktop, {}, third).wasOk());

    // A dotted bank keeps its whole name; a file that is not this bank's archive stays.
    EXPECT_EQ (first.getFileName(), "Drums.Old.zip");
    EXPECT_EQ (box.desktop.getChildFile ("Drums.zip").loadFileAsString(), "someone's own file");
    EXPECT_EQ (second.getFileName(), "Drums (2).zip");
    // Its own earlier archive is replaced.
    EXPECT_EQ (third, second);
    EXPECT_EQ (entryNames (third), juce::StringArray ({ "Drums/Kick/Kick.quarn", "Drums/Kick/Kick.quarnLoop" }));
}

TEST (BankArchive, ExportOfAMissingBankOrToAnUnwritablePlaceFailsAndWritesNothing)
{
    Sandbox box;
    writeBank (box.banks, "Drums", { "Kick" });
    box.root.getChildFile ("a file").replaceWithText ("x");
    const auto before = box.snapshot();

    juce::File archive;
    EXPECT_TRUE (ZipThread::exportBank (box.banks.getChildFile ("Gone"), box.desktop, {}, archive).failed());
    // A Desktop that cannot be made (a file stands in its way) is reported.
    EXPECT_TRUE (ZipThread::exportBank (box.banks.getChildFile ("Drums"), box.root.getChildFile ("a file/Desktop"), {}, archive).failed());
    EXPECT_EQ (archive, juce::File());
    // The snapshot lists folders, so the export of the missing bank must also fail without leaving
    // a newly made Desktop behind.
    EXPECT_EQ (box.snapshot(), before);
}

TEST (BankArchive, InstallLeavesOutFinderLeftoversAndFilesThatAreNotPresets)
{
    Sandbox box;
    // Each left-out file misses a condition: notes.txt has the depth but not the extension,
    // readme.quarn the extension but not the depth. The __MACOSX folder must not count as a second
    // bank either, since an archive with two top-level folders is refused.
    const auto archive = makeArchive (box.root.getChildFile ("Mixed.zip"), {
        { "Keys/", {} },
        { "Keys/Rhodes/", {} },
        { "Keys/Rhodes/Rhodes.quarn", bytesOf ("<PluginState/>") },
        { "Keys/Rhodes/Rhodes.quarnBeat", bytesOf ("<PluginState beat=\"1\"/>") },
        { "Keys/Rhodes/notes.txt", bytesOf ("hello") },
        { "Keys/readme.quarn", bytesOf ("not inside a preset folder") },
        { "__MACOSX/Keys/Rhodes/._Rhodes.quarn", bytesOf ("resource fork") } });

    juce::File installed;
    const auto result = ZipThread::installArchive (archive, box.banks, {}, installed);

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (filesBelow (box.banks), (Files { { "Keys/Rhodes/Rhodes.quarn", bytesOf ("<PluginState/>") },
                                                { "Keys/Rhodes/Rhodes.quarnBeat", bytesOf ("<PluginState beat=\"1\"/>") } }));
    // No staging folder is left beside the library.
    EXPECT_EQ (box.banks.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// A bank zipped by another program installs as the same bank: with or without entries for
// its folders, and with "\\" between the parts of its names, as some Windows tools write them
// (once refused as an entry whose path leaves its bank).
TEST (BankArchive, ABankZippedByAnotherProgramInstallsAsTheSameBank)
{
    const auto rhodes = bytesOf ("<PluginState name=\"Rhodes\"/>");
    const auto loop = bytesOf ("loop bytes");
    const auto wurli = bytesOf ("<PluginState name=\"Wurli\"/>");

    struct Case
    {
        const char* what;
        std::vector<std::pair<juce::String, juce::MemoryBlock>> entries;
    };

    // The cases hold the same three files, so one expected result serves them all; they differ in
    // their folder entries and in the separator.
    const std::vector<Case> cases {
        { "files only", { { "Keys/Rhodes/Rhodes.quarn", rhodes }, { "Keys/Rhodes/Rhodes.quarnLoop", loop },
                          { "Keys/Wurli/Wurli.quarn", wurli } } },
        { "backslashes", { { "Keys\\", {} }, { "Keys\\Rhodes\\", {} }, { "Keys\\Rhodes\\Rhodes.quarn", rhodes },
                           { "Keys\\Rhodes\\Rhodes.quarnLoop", loop }, { "Keys\\Wurli\\Wurli.quarn", wurli } } },
        { "backslashes, files only", { { "Keys\\Rhodes\\Rhodes.quarn", rhodes }, { "Keys\\Rhodes\\Rhodes.quarnLoop", loop },
                                       { "Keys\\Wurli\\Wurli.quarn", wurli } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new sandbox per case, because installing Keys a second time would be refused as
        // already installed.
        Sandbox box;
        const auto archive = makeArchive (box.root.getChildFile ("Keys.zip"), c.entries);

        juce::File installed;
        const auto result = ZipThread::installArchive (archive, box.banks, {}, installed);

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (installed, box.banks.getChildFile ("Keys"));
        EXPECT_EQ (filesBelow (box.banks), (Files { { "Keys/Rhodes/Rhodes.quarn", rhodes }, { "Keys/Rhodes/Rhodes.quarnLoop", loop },
                                                    { "Keys/Wurli/Wurli.quarn", wurli } }));
    }
}

// A bank zipped with another compression method than the framework inflates, or with a
// password, is refused saying so (it failed as a damaged archive), and installs nothing.
TEST (BankArchive, ABankCompressedAnotherWayOrEncryptedIsRefusedSayingSo)
{
    struct Case
    {
        const char* what;
        // method is the compression number written into the entry, flags the bits added to its
        // flag field, where bit 0 marks an encrypted entry. The password case keeps 8, which is
        // deflate, so the flag alone has to cause the refusal.
        int method, flags;
        const char* reason;
    };

    const Case cases[] {
        { "BZip2",     12, 0, "holds presets compressed by a method this instrument does not read (BZip2)" },
        { "LZMA",      14, 0, "holds presets compressed by a method this instrument does not read (LZMA)" },
        { "Zstandard", 93, 0, "holds presets compressed by a method this instrument does not read (Zstandard)" },
        { "password",   8, 1, "holds presets protected by a password" },
        { "AES",       99, 1, "holds presets protected by a password" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Sandbox box;
        const auto archive = makeArchive (box.root.getChildFile ("Keys.zip"), { { "Keys/Rhodes/Rhodes.quarn", bytesOf ("<PluginState/>") } });

        // The method and flags of the entry's local header and of its directory record.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (archive.loadFileAsData (bytes));
        auto* b = static_cast<juce::uint8*> (bytes.getData());

        // The archive is written normally and then patched in memory. Searching for the two
        // signatures finds the records; the bound i + 12 keeps the furthest byte written, i + 10,
        // inside the block.
        for (size_t i = 0; i + 12 <= bytes.getSize(); ++i)
        {
            const auto signature = juce::ByteOrder::littleEndianInt (b + i);
            // Flags lie 6 bytes into a local header and 8 into a directory record, with the method
            // two bytes after them. 0 can stand for no match, because a match is at least 6.
            const auto at = signature == 0x04034b50 ? i + 6 : signature == 0x02014b50 ? i + 8 : 0;

            if (at != 0)
            {
                // Both fields are two bytes, low byte first. Writing the low byte is enough, as
                // the largest method here is 99.
                b[at] = (juce::uint8) (b[at] | c.flags);
                b[at + 2] = (juce::uint8) c.method;
            }
        }

        ASSERT_TRUE (archive.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto before = box.snapshot();

        juce::File installed;
        const auto result = ZipThread::installArchive (archive, box.banks, {}, installed);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        EXPECT_EQ (installed, juce::File());
        EXPECT_EQ (box.snapshot(), before);
    }
}

// An archive of presets that are not where a bank holds them is refused saying so; it was
// refused as holding no presets.
TEST (BankArchive, PresetsOutsideABanksPresetFoldersAreRefusedSayingWhere)
{
    const auto preset = bytesOf ("<PluginState/>");
    // A bank's presets sit exactly three names deep. The first archive has two names and the
    // second four, so both hold presets at the wrong depth.
    const std::vector<std::vector<std::pair<juce::String, juce::MemoryBlock>>> archives {
        { { "Rhodes/Rhodes.quarn", preset }, { "Rhodes/Rhodes.quarnLoop", bytesOf ("loop") } },     // one preset folder
        { { "Preset Banks/Keys/Rhodes/Rhodes.quarn", preset } },                                   // a bank in a folder
    };

    for (const auto& entries : archives)
    {
        SCOPED_TRACE (entries.front().first.toStdString());
        Sandbox box;
        const auto archive = makeArchive (box.root.getChildFile ("Presets.zip"), entries);
        const auto before = box.snapshot();

        juce::File installed;
        const auto result = ZipThread::installArchive (archive, box.banks, {}, installed);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("holds presets, but not as a bank holds them (Bank/Preset/Preset.quarn)"))
            << result.getErrorMessage();
        EXPECT_EQ (box.snapshot(), before);
    }
}

//==============================================================================
// Archives made to hurt: each installs nothing, deletes nothing and is reported as failed.
TEST (BankArchive, HostileArchivesInstallNothingAndFail)
{
    const auto preset = bytesOf ("<PluginState/>");

    struct Case
    {
        const char* what;
        std::function<juce::File (Sandbox&)> make;
        ZipThread::Limits limits {};
    };

    const std::vector<Case> cases {
        { "zip-slip entry", [&] (Sandbox& b) {
              // From Preset Banks/Bank the three steps up reach the sandbox root, so Evil would
              // appear in the snapshot. The first entry is well formed: one bad entry has to
              // refuse the whole archive.
              return makeArchive (b.root.getChildFile ("Slip.zip"), { { "Bank/P/P.quarn", preset },
                                                                      { "Bank/../../../Evil/P/P.quarn", preset } }); } },
        { "dot-dot inside the bank", [&] (Sandbox& b) {
              // Resolves to Other/P.quarn, which is still inside the library but no longer in
              // Bank.
              return makeArchive (b.root.getChildFile ("Slip2.zip"), { { "Bank/P/../../Other/P.quarn", preset } }); } },
        { "absolute path", [&] (Sandbox& b) {
              // JUCE's getChildFile returns an absolute path unchanged, so simply joining this
              // name to a folder would land in Evil.
              return makeArchive (b.root.getChildFile ("Absolute.zip"),
                                  { { b.root.getChildFile ("Evil/P/P.quarn").getFullPathName(), preset } }); } },
        { "backslashes", [&] (Sandbox& b) {
              // Backslashes count as separators on install, so the steps up have to be found under
              // that reading too: the name means Bank/../../Evil/P.quarn, which lands beside
              // Preset Banks.
              return makeArchive (b.root.getChildFile ("Backslash.zip"), { { "Bank\\..\\..\\Evil\\P.quarn", preset },
                                                                           { "Bank\\P\\P.quarn", preset } }); } },
        { "symbolic link followed by a file through it", [&] (Sandbox& b) {
              // Outside is in the sandbox but not in the library. If the link entry were unpacked
              // first, Bank/P/P.quarn would be written through it into Outside, where the snapshot
              // would show it.
              const auto outside = b.root.getChildFile ("Outside");
              outside.createDirectory();
              const auto link = b.root.getChildFile ("linkToOutside");
              outside.createSymbolicLink (link, true);
              juce::ZipFile::Builder builder;
              builder.addFile (link, 5, "Bank/P");
              builder.addEntry (new juce::MemoryInputStream (preset, true), 5, "Bank/P/P.quarn", {});
              const auto file = b.root.getChildFile ("Link.zip");
              juce::FileOutputStream out (file);
              builder.writeToStream (out, nullptr);
              return file; } },
        { "archive bomb", [&] (Sandbox& b) {
              // 3 << 20 is 3145728 zero bytes, which deflate to roughly a thousandth of that. The
              // default limits have to refuse it.
              juce::MemoryBlock zeros (3 << 20, true);
              return makeArchive (b.root.getChildFile ("Bomb.zip"), { { "Bank/P/P.quarnLoop", zeros } }); } },
        { "more unpacked bytes than allowed", [&] (Sandbox& b) {
              // Noise barely compresses, so the packing ratio does not come into it and the sum
              // decides: each loop has 65536 bytes and fits the limit of 100 << 10 = 102400, both
              // together have 131072.
              juce::MemoryBlock noise (64 << 10);
              juce::Random r (1);
              r.fillBitsRandomly (noise.getData(), noise.getSize());
              return makeArchive (b.root.getChildFile ("Big.zip"), { { "Bank/P/P.quarnLoop", noise },
                                                                     { "Bank/Q/Q.quarnLoop", noise } }); },
          [] { ZipThread::Limits l; l.maxTotalBytes = 100 << 10; return l; }() },
        { "many tiny entries", [&] (Sandbox& b) {
              // One byte per file makes 4100 bytes in all, so the sizes give no reason to refuse
              // and the number of entries has to.
              std::vector<std::pair<juce::String, juce::MemoryBlock>> entries;
              for (int i = 0; i < 4100; ++i)
                  entries.push_back ({ "Bank/P" + juce::String (i) + "/P" + juce::String (i) + ".quarn", bytesOf ("x") });
              return makeArchive (b.root.getChildFile ("Many.zip"), entries); } },
        { "truncated zip", [&] (Sandbox& b) {
              writeBank (b.root.getChildFile ("src"), "Cut", { "A", "B" });
              juce::File whole;
              ZipThread::exportBank (b.root.getChildFile ("src/Cut"), b.root, {}, whole);
              juce::MemoryBlock bytes;
              whole.loadFileAsData (bytes);
              whole.deleteFile();
              b.root.getChildFile ("src").deleteRecursively();
              const auto cut = b.root.getChildFile ("Cut.zip");
              // A zip keeps its directory at the end, so dropping the last third takes the list of
              // entries with it.
              cut.replaceWithData (bytes.getData(), bytes.getSize() * 2 / 3);
              return cut; } },
        { "damaged data", [&] (Sandbox& b) {
              juce::MemoryBlock noise (200000);
              juce::Random r (2);
              r.fillBitsRandomly (noise.getData(), noise.getSize());
              const auto file = makeArchive (b.root.getChildFile ("Damaged.zip"), { { "Bank/P/P.quarn", preset },
                                                                                    { "Bank/P/P.quarnLoop", noise } });
              juce::MemoryBlock bytes;
              file.loadFileAsData (bytes);
              // The 400 bytes lie inside the noise, well past the short first entry and far before
              // the directory of this archive of about 200000 bytes. The entries still list
              // correctly, so the damage shows only once the data is unpacked.
              for (size_t i = 1000; i < 1400; ++i)
                  static_cast<char*> (bytes.getData())[i] = 0;
              file.replaceWithData (bytes.getData(), bytes.getSize());
              return file; } },
        { "not a zip, renamed", [&] (Sandbox& b) {
              const auto file = b.root.getChildFile ("Text.zip");
              file.replaceWithText ("This is just some text in a file ending in .zip");
              return file; } },
        { "empty archive", [&] (Sandbox& b) { return makeArchive (b.root.getChildFile ("Empty.zip"), {}); } },
        { "two top-level folders", [&] (Sandbox& b) {
              return makeArchive (b.root.getChildFile ("Two.zip"), { { "One/P/P.quarn", preset }, { "Two/P/P.quarn", preset } }); } },
        { "start-up preset at the top", [&] (Sandbox& b) {
              // Would land on the library's own Init.quarn, which is written below with other
              // contents, so an overwrite changes the snapshot.
              return makeArchive (b.root.getChildFile ("Init.zip"), { { "Init.quarn", preset } }); } },
        { "bank already installed", [&] (Sandbox& b) {
              // The installed Kick differs from the archived one, so replacing it or merging into
              // its bank would show.
              writeBank (b.banks, "Drums", { "Kick" });
              return makeArchive (b.root.getChildFile ("Drums.zip"), { { "Drums/Kick/Kick.quarn", preset } }); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Sandbox box;
        box.banks.getChildFile ("Init.quarn").replaceWithText ("<PluginState init=\"1\"/>");
        // make runs before the snapshot, since it writes the archive, and in some cases folders,
        // into the sandbox.
        const auto archive = c.make (box);
        const auto before = box.snapshot();

        juce::File installed;
        const auto result = ZipThread::installArchive (archive, box.banks, c.limits, installed);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
        EXPECT_EQ (installed, juce::File());
        EXPECT_EQ (box.snapshot(), before);
    }
}

//==============================================================================
TEST (BankArchiveJob, RequestsRunInTurnAndReportOnTheMessageThread)
{
    Sandbox box;
    writeBank (box.banks, "Drums", { "Kick" });
    // 1.0 is the resting value, to which both return after the run. They are declared before job,
    // which is given pointers to them and is destroyed first.
    std::atomic<double> progress[2] { 1.0, 1.0 };
    ZipThread job (&progress[0], &progress[1]);
    RecordingListener listener;
    job.setListener (&listener);

    const auto text = box.root.getChildFile ("Text.zip");
    text.replaceWithText ("not an archive");

    // Three requests at once: the second and third wait for the first.
    job.dealWithZipFile (box.banks.getChildFile ("Drums"), false, box.desktop);
    // Installs the archive that the request before it has yet to write, so it can succeed only if
    // the requests run in the order given.
    job.dealWithZipFile (box.desktop.getChildFile ("Drums.zip"), true, box.root.getChildFile ("Other Banks"));
    job.dealWithZipFile (text, true, box.banks);

    ASSERT_TRUE (job.waitUntilIdle (20000));
    // This thread is the message thread and has not pumped messages yet, so the finished results
    // are still waiting.
    EXPECT_TRUE (listener.events.isEmpty());    // nothing is told off the message thread
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return listener.events.size() == 3; }));

    EXPECT_EQ (listener.events, juce::StringArray ({ "zip Drums.zip", "unzip Drums", "install failed Text.zip" }));
    EXPECT_TRUE (listener.reasons[0].contains ("not a zip archive"));
    EXPECT_EQ (progress[0].load(), 1.0);
    EXPECT_EQ (progress[1].load(), 1.0);
    EXPECT_EQ (filesBelow (box.root.getChildFile ("Other Banks/Drums")), filesBelow (box.banks.getChildFile ("Drums")));
}

TEST (BankArchiveJob, WithoutAListenerAFinishedRunTellsNobody)
{
    Sandbox box;
    writeBank (box.banks, "Drums", { "Kick" });
    RecordingListener listener;

    {
        ZipThread job (nullptr);
        job.setListener (&listener);
        job.setListener (nullptr);      // the editor closed
        job.dealWithZipFile (box.banks.getChildFile ("Drums"), false, box.desktop);
        ASSERT_TRUE (job.waitUntilIdle (20000));
        // Gives a message posted after all time to arrive; without it the empty list would prove
        // nothing.
        corvane::test::pumpMessages (50);
    }

    EXPECT_TRUE (listener.events.isEmpty());
    EXPECT_TRUE (box.desktop.getChildFile ("Drums.zip").existsAsFile());
}

TEST (BankArchiveJob, TheProcessorsJobPublishesItsExportProgress)
{
    corvane::test::TemporaryMakerFolder maker;
    auto processor = corvane::test::makeProcessor (maker.folder);
    const auto banks = processor->state.contentFolder.getChildFile ("Preset Banks");
    writeBank (banks, "Drums", { "Kick", "Snare", "Hat" });
    RecordingListener listener;
    processor->zipThread.setListener (&listener);

    std::vector<double> seen;
    processor->zipThread.dealWithZipFile (banks.getChildFile ("Drums"), false, maker.folder.getChildFile ("Desktop"));

    // Samples the progress while the job runs. A quick export may leave few values or none, so the
    // check below is about their range and not about how many were seen.
    while (processor->zipThread.isBusy())
        seen.push_back (processor->archiveProgress[0].load());

    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return listener.events.size() == 1; }));
    EXPECT_EQ (listener.events[0], "zip Drums.zip");
    EXPECT_EQ (processor->archiveProgress[0].load(), 1.0);
    EXPECT_TRUE (std::all_of (seen.begin(), seen.end(), [] (double p) { return p >= 0.0 && p <= 1.0; }));
}

//==============================================================================
TEST (BankArchive, AnExportArchivesRegularFilesOnly_APipeNeitherHangsNorGoesIn)
{
    Sandbox box;
    writeBank (box.banks, "Drums", { "Kick" });
    const auto bank = box.banks.getChildFile ("Drums");
    // The pipe and the link below both carry a preset's extension, so only their kind can keep
    // them out. Opening a pipe to read waits for a writer, and /dev/zero never ends: an export
    // that read either would not finish.
    const auto pipe = bank.getChildFile ("Kick/Kick.quarnBeat");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (bank.getChildFile ("Kick/zero.quarn"), true));

    std::atomic<double> progress[2] { 1.0, 1.0 };
    RecordingListener listener;
    {
        ZipThread job (&progress[0], &progress[1]);
        job.setListener (&listener);
        job.dealWithZipFile (bank, false, box.desktop);

        const auto finished = job.waitUntilIdle (30000);
        EXPECT_TRUE (finished) << "the export hangs on the pipe";

        // A job stuck in the pipe is let go, so that this test ends either way.
        if (! finished)
            if (const auto fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);

        // Opening the write end releases a reader waiting on the pipe, and closing it gives that
        // reader the end of file. After a normal finish this second wait returns at once.
        ASSERT_TRUE (job.waitUntilIdle (30000));
        ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! listener.events.isEmpty(); }));
    }

    EXPECT_EQ (listener.events, juce::StringArray ({ "zip Drums.zip" }));
    EXPECT_EQ (entryNames (box.desktop.getChildFile ("Drums.zip")),
               juce::StringArray ({ "Drums/Kick/Kick.quarn", "Drums/Kick/Kick.quarnLoop" }));
}

TEST (BankArchive, AnInstallWorksWhenThePresetFolderIsOnAnotherDisk)
{
    Sandbox box;
    const auto otherDisk = juce::File ("/dev/shm").getChildFile ("CorvaneOtherDisk-" + juce::Uuid().toString());

    // st_dev identifies the file system. A rename cannot cross from one to another, so the test
    // needs two different ones and is skipped where both paths share one.
    struct stat here {}, there {};

    if (! juce::File ("/dev/shm").isDirectory() || ::stat (box.root.getFullPathName().toRawUTF8(), &here) != 0
         || ::stat ("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to put the presets on";

    ASSERT_TRUE (otherDisk.createDirectory());
    writeBank (box.root.getChildFile ("Source"), "Drums", { "Kick", "Snare" });
    juce::File archive;
    ASSERT_TRUE (ZipThread::exportBank (box.root.getChildFile ("Source/Drums"), box.desktop, {}, archive).wasOk());

    // "Preset Banks" itself lives on the other disk.
    box.banks.deleteRecursively();
    // banks becomes a link to the other disk while its parent folder stays on the first, so a
    // staging folder made beside the link could not simply be renamed into place.
    ASSERT_TRUE (otherDisk.createSymbolicLink (box.banks, true));

    juce::File installed;
    const auto result = ZipThread::installArchive (archive, box.banks, {}, installed);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (filesBelow (otherDisk.getChildFile ("Drums")), filesBelow (box.root.getChildFile ("Source/Drums")));

    juce::StringArray left;
    // Lists the folder on the other disk itself, since a staging folder for this install could
    // remain there.
    corvane::forEachEntry (otherDisk, [&] (const corvane::DiskEntry& e) { left.add (e.file.getFileName()); return true; });
    EXPECT_EQ (left, juce::StringArray ({ "Drums" })) << "no staging folder is left";
    EXPECT_FALSE (ZipThread::isStagingFolder ("Drums"));

    // Lies outside the sandbox, whose destructor does not reach it.
    otherDisk.deleteRecursively();
}

TEST (BankArchive, AnOverlongEntryNameIsRefusedAsTooLongWithAShortQuote)
{
    Sandbox box;
    const auto preset = bytesOf ("<PluginState/>");
    // 5 + 4000 + 8 = 4013 characters, with the right depth and extension, so length is the one
    // thing to refuse.
    const auto longName = "Bank/" + juce::String::repeatedString ("a", 4000) + "/P.quarn";
    const auto archive = makeArchive (box.root.getChildFile ("Long.zip"), { { "Bank/P/P.quarn", preset }, { longName, preset } });
    const auto before = box.snapshot();

    juce::File installed;
    const auto result = ZipThread::installArchive (archive, box.banks, {}, installed);
    ASSERT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("too long")) << result.getErrorMessage();
    // A path that leaves its bank is a different refusal and must not be reported here. A message
    // under 200 characters shows that the name is shortened, not quoted whole.
    EXPECT_FALSE (result.getErrorMessage().contains ("leaves"));
    EXPECT_LT (result.getErrorMessage().length(), 200);
    EXPECT_EQ (box.snapshot(), before);
}
