// Showing an export's folder through the desktop's handler: what the user is told when the
// handler is missing, fails or finds no file browser, and that a browser which opens
// (or stays open) is left to speak for itself.

#include "TestHelpers.h"
#include "engine/ProcessorTestSupport.h"
#include "ui/app/FolderReveal.h"
#include <gtest/gtest.h>
#include <csignal>

using namespace corvane::test;

namespace
{
struct Handler
{
    const char* what;
    const char* script;     // body of a shell script given the folder as $1; null: no such program
    bool told;
};

void PrintTo (const Handler& h, std::ostream* os)    { *os << h.what; }

class FolderRevealTells  : public ::testing::TestWithParam<Handler> {};

/** An executable shell script in `folder`. */
juce::File writeScript (const juce::File& folder, const juce::String& name, const juce::String& body)
{
    const auto script = folder.getChildFile (name);
    script.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    script.setExecutePermission (true);
    return script;
}
}

TEST_P (FolderRevealTells, OnlyWhenNoBrowserCouldShowTheFolder)
{
    const auto& handler = GetParam();
    TemporaryMakerFolder scratch;
    const auto exported = scratch.folder.getChildFile ("Desktop/Corvane Quarn Drum Export/My \"Beat\" $1");
    ASSERT_TRUE (exported.createDirectory());
    const auto argumentSeen = scratch.folder.getChildFile ("argument.txt");

    FolderReveal reveal;
    reveal.handler = handler.script == nullptr
                         ? juce::String ("corvane-no-such-file-browser")
                         : writeScript (scratch.folder, "handler", "printf '%s' \"$1\" > '" + argumentSeen.getFullPathName() + "'\n"
                                                                       + handler.script).getFullPathName();
    reveal.patienceMs = 600000;     // the outcome never hangs on how fast the handler starts
    int told = 0;
    reveal.reveal (exported, [&told] { ++told; });

    ASSERT_TRUE (pumpUntil ([&] { return ! reveal.isWatching(); }, 60000)) << handler.what;
    pumpMessages (20);
    EXPECT_EQ (told, handler.told ? 1 : 0) << handler.what;

    if (handler.script != nullptr)
        EXPECT_EQ (argumentSeen.loadFileAsString(), exported.getFullPathName()) << "the folder is the handler's one argument";
}

INSTANTIATE_TEST_SUITE_P (Handlers, FolderRevealTells, ::testing::Values (
    Handler { "a browser opens",                        "exit 0", false },
    Handler { "no method to open a folder (code 3)",    "exit 3", true },
    Handler { "the handler fails",                      "exit 1", true },
    Handler { "no handler installed",                   nullptr,  true }));

TEST (FolderReveal, AHandlerThatStaysOpenIsTakenToHaveShownTheFolder)
{
    TemporaryMakerFolder scratch;
    const auto pidFile = scratch.folder.getChildFile ("pid");
    const auto stayer = writeScript (scratch.folder, "stays", "echo $$ > '" + pidFile.getFullPathName() + ".part' && mv '"
                                                                  + pidFile.getFullPathName() + ".part' '" + pidFile.getFullPathName()
                                                                  + "'\nexec sleep 600");
    FolderReveal reveal;
    reveal.handler = stayer.getFullPathName();
    reveal.patienceMs = 100;
    int told = 0;
    reveal.reveal (scratch.folder, [&told] { ++told; });

    // The handler is certainly running once it has written its process number.
    ASSERT_TRUE (pumpUntil ([&] { return pidFile.existsAsFile(); }, 60000));
    ASSERT_TRUE (pumpUntil ([&] { return ! reveal.isWatching(); }, 60000));
    EXPECT_EQ (told, 0);

    const auto pid = pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);
    EXPECT_EQ (::kill (pid, 0), 0) << "the handler still runs: only the watch ended";
    ::kill (pid, SIGKILL);
}
