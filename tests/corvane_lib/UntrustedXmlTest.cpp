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

// A file is read a piece of a megabyte at a time, its embedded audio written straight into
// the values it becomes: wherever a value begins or ends against a piece, with a byte order
// mark, a value that is not plain text or one left open, the file gives what its text gives.
TEST (UntrustedXml, AFileParsesAsItsTextWhereverItsAudioMeetsTheReadPieces)
{
    constexpr int piece = 1 << 20;
    const std::string open = "<PluginState><Sample AudioBuffer=\"";

    const auto audio = [] (size_t length, char first)
    {
        std::string text (length, ' ');

        for (size_t i = 0; i < length; ++i)
            text[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7 + (size_t) first) % 64];

        return text;
    };

    struct Case { int firstEndsPastPiece; size_t second; bool mark; const char* secondPrefix; bool closed; };
    std::vector<Case> cases;

    for (int shift : { -2, -1, 0, 1, 2 })
        for (size_t second : { (size_t) 0, (size_t) piece + 5, (size_t) 2 * piece + 3 })
            cases.push_back ({ shift, second, false, "", true });

    cases.push_back ({ 0, (size_t) piece, true, "", true });            // a byte order mark moves every offset
    cases.push_back ({ 1, (size_t) piece, false, "&amp;", true });      // not plain: never a value
    cases.push_back ({ -1, (size_t) piece, false, "", false });         // ends inside the second value

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("UntrustedXmlPieces", {}, false);
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (const auto& c : cases)
    {
        const std::string mark = c.mark ? "\xef\xbb\xbf" : "";
        // The first value's closing quote lands the given bytes past the first piece's end.
        const auto firstLength = (size_t) (piece + c.firstEndsPastPiece) - mark.size() - open.size();
        auto text = mark + open + audio (firstLength, 'a') + "\" Key=\"C\"/><Sample Name=\"b\" AudioBuffer=\""
                     + c.secondPrefix + audio (c.second, 'b');

        if (c.closed)
            text += "\"/><Sample AudioBuffer=\"\"/></PluginState>";

        const auto file = folder.getChildFile ("case.xml");
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

        const auto fromFile = UntrustedXml::parseFile (file, (juce::int64) 64 << 20);
        const auto fromText = UntrustedXml::parseText (text.data(), text.size());
        const auto where = "first ends " + std::to_string (c.firstEndsPastPiece) + " past the piece, second "
                            + std::to_string (c.second) + (c.mark ? ", marked" : "") + c.secondPrefix;

        EXPECT_EQ (fromFile.error, fromText.error) << where;
        EXPECT_EQ (fromFile.error.isEmpty(), c.closed) << where << ": " << fromFile.error;
        ASSERT_EQ (fromFile.element != nullptr, fromText.element != nullptr) << where;

        if (fromFile.element == nullptr)
            continue;

        EXPECT_TRUE (fromFile.element->isEquivalentTo (fromText.element.get(), false)) << where;
        const auto* first = fromFile.element->getChildElement (0);
        const auto* second = fromFile.element->getChildElement (1);
        ASSERT_TRUE (first != nullptr && second != nullptr) << where;
        EXPECT_EQ (first->getStringAttribute ("AudioBuffer").toStdString(), audio (firstLength, 'a')) << where;
        EXPECT_EQ (first->getStringAttribute ("Key"), "C") << where;

        if (*c.secondPrefix == 0)
            EXPECT_EQ (second->getStringAttribute ("AudioBuffer").toStdString(), audio (c.second, 'b')) << where;

        EXPECT_EQ (fromFile.element->getChildElement (2)->getStringAttribute ("AudioBuffer"), juce::String()) << where;
    }

    folder.deleteRecursively();
}
