#include "corvane_lib/UntrustedXml.h"
#include <gtest/gtest.h>

using corvane::UntrustedXml;

TEST (UntrustedXml, AProcessingInstructionIsAcceptedOnlyAsTheLeadingDeclaration)
{
    // The framework's parser loops for ever on some of the refused shapes, so they must
    // never reach it.
    struct Case { const char* text; bool accepted; };
    const Case cases[] =
    {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Settings Author=\"a\"/>", true },
        { "\r\n  <?xml version=\"1.0\"?><Settings/>", true },
        { "<Settings Author=\"a &lt;? b\"/>", true },
        { "<Settings/>", true },
        { "<?xml version=\"1.0\"?><Settings><?x?></Settings>", false },
        { "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a\"?><Settings/>", false },
        { "<?x<!--m8\"?>\r\n<Settings StartNote=\"C4\"/>", false },
        { "<?\r\n<Settings/>", false },
        { "<?xml version=\"1.0\" <Settings/>", false },
        { "<PluginState preset=\"Init\" Mdspe=\"1.<?xml version_=\"1.0\" 5\"/>", false },
    };

    for (auto& c : cases)
    {
        const auto parsed = UntrustedXml::parseText (c.text, strlen (c.text));
        EXPECT_EQ (parsed.error.isEmpty(), c.accepted) << c.text << ": " << parsed.error;
    }
}

TEST (FittingText, AppendsOnlyWhatFitsAndCutsToTheLimit)
{
    struct Case { const char* current; const char* addition; int limit; const char* expected; };

    for (const auto& c : { Case { "Ann", "Bo", 20, "Ann | Bo" },
                           Case { "Ann", "Bo", 8, "Ann | Bo" },
                           Case { "Ann", "Bo", 7, "Ann" },
                           Case { "", "Bo", 5, " | Bo" } })
        EXPECT_EQ (corvane::appendFitting (c.current, " | ", c.addition, c.limit), juce::String (c.expected)) << c.current << c.limit;

    EXPECT_EQ (corvane::fitText ("abcdef", 4), "abcd");
    EXPECT_EQ (corvane::fitText (juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9\xc3\xa9"), 2), juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9"));
    EXPECT_EQ (corvane::fitText ("ab", 4), "ab");
}

// The raw scan refuses a field far too big before any parser sees the document, fed in
// pieces of any size.
TEST (RawScan, RefusesAHugeFieldWhateverThePiecesButNotTheAudio)
{
    const auto huge = std::string ((size_t) corvane::limits::maximumRawFieldBytes + 1, 'a');
    const auto refused = "<PluginState><Sample Key=\"" + huge + "\"/></PluginState>";
    const auto accepted = "<PluginState><Sample AudioBuffer=\"" + huge + "\" Key='C'/><!-- a=\"\" --></PluginState>";

    for (size_t piece : { (size_t) 1, (size_t) 7, (size_t) 65536, refused.size() })
    {
        const auto scan = [piece] (const std::string& text)
        {
            corvane::UntrustedXml::RawScanner scanner;

            for (size_t i = 0; i < text.size(); i += piece)
                if (! scanner.feed (text.data() + i, std::min (piece, text.size() - i)))
                    return scanner.getError();

            return juce::String();
        };

        EXPECT_TRUE (scan (refused).contains ("\"Key\"")) << piece;
        EXPECT_EQ (scan (accepted), juce::String()) << piece;
    }
}
