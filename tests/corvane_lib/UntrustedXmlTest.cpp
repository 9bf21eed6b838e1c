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
