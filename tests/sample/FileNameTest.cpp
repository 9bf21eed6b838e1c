#include <gtest/gtest.h>
#include "sample/SampleLoadJob.h"

using corvane::findBPMinFileName;
using corvane::swapExtension;

namespace
{
struct NameTempoCase
{
    const char* path;
    double tempo;       // what the name carries
    bool accepted;      // whether the load takes it (0 < tempo < 200) instead of estimating
};

class TempoFromFileName : public ::testing::TestWithParam<NameTempoCase> {};
}

TEST_P (TempoFromFileName, FollowsTheNamingRules)
{
    const auto& c = GetParam();
    const auto tempo = findBPMinFileName (juce::File (c.path));

    EXPECT_EQ (tempo, c.tempo);
    EXPECT_EQ (tempo > 0.0 && tempo < 200.0, c.accepted);
}

INSTANTIATE_TEST_SUITE_P (Names, TempoFromFileName, ::testing::Values (
    NameTempoCase { "/loops/Funky 128 BPM.wav", 128, true },
    NameTempoCase { "/loops/funky_128_bpm.aif", 128, true },
    NameTempoCase { "/loops/Groove-90-Bpm.wav", 90, true },
    NameTempoCase { "/loops/Loop 90BPM take 2.wav", 90, true },         // text after the last "BPM" is ignored
    NameTempoCase { "/loops/120BPM copy BPM.wav", 0, false },           // the last "BPM" has no number before it
    NameTempoCase { "/loops/Big 250 BPM.wav", 250, false },             // out of range: estimated
    NameTempoCase { "/loops/Groove.wav", 0, false },                    // no "BPM"
    NameTempoCase { "/loops/BPM.wav", 0, false },
    NameTempoCase { "/loops/Slow 0 BPM.wav", 0, false },
    NameTempoCase { "/loops/Edge 199 BPM.wav", 199, true },
    NameTempoCase { "/loops/Edge 200 BPM.wav", 200, false },
    NameTempoCase { "/loops/Slow 120 bPm.flac", 120, true },
    NameTempoCase { "/loops/Kit_ 9 _ - 5 -BPM.ogg", 5, true },          // separators end the number
    NameTempoCase { "/loops/1 2 0 bPm.flac", 0, false },
    NameTempoCase { "/loops/kit_808_140bpm.wav", 140, true },           // other numbers in the name stay apart
    NameTempoCase { "/loops/Drums 2-808 - 96 BPM.wav", 96, true },
    NameTempoCase { "/loops/Take 3 - Groove BPM.wav", 0, false },
    NameTempoCase { "/120 BPM folder/Groove.wav", 0, false },           // only the file's name counts
    NameTempoCase { "/loops/Beat 95 BPM.final.wav", 95, true },
    NameTempoCase { "/loops/Huge 99999999999999999999 BPM.wav", 1.0e9, false },
    NameTempoCase { "/loops/Loop 92.5 BPM.wav", 92.5, true },           // a tempo with a fraction is read whole
    NameTempoCase { "/loops/groove_87.25bpm.aif", 87.25, true },
    NameTempoCase { "/loops/Keys v2 - 121.5-BPM.wav", 121.5, true },
    NameTempoCase { "/loops/Take.5 BPM.wav", 5, true },                 // a dot after a word is no decimal point
    NameTempoCase { "/loops/Huge 1234567.125 BPM.wav", 1.0e9, false }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

namespace
{
struct ExtensionCase { const char* path; const char* extension; const char* expected; };
class SwapsTheExtension : public ::testing::TestWithParam<ExtensionCase> {};
}

TEST_P (SwapsTheExtension, OfTheFileNameOnly)
{
    const auto& c = GetParam();
    EXPECT_EQ (swapExtension (juce::File (c.path), c.extension).getFullPathName(), juce::String (c.expected));
}

INSTANTIATE_TEST_SUITE_P (Paths, SwapsTheExtension, ::testing::Values (
    ExtensionCase { "/banks/Bank/Preset/Preset.quarn", ".quarnLoop", "/banks/Bank/Preset/Preset.quarnLoop" },
    ExtensionCase { "/banks/My.Bank/Preset/Preset", ".quarnLoop", "/banks/My.Bank/Preset/Preset.quarnLoop" },
    ExtensionCase { "/banks/My.Bank/Pre.set/Preset.v2.quarn", ".quarnLoop", "/banks/My.Bank/Pre.set/Preset.v2.quarnLoop" },
    ExtensionCase { "/banks/.hidden", ".quarnLoop", "/banks/.hidden.quarnLoop" },
    ExtensionCase { "/banks/Preset.quarn", "", "/banks/Preset" }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });
