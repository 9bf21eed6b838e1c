/*
 * Writes an XML element tree into a memory stream without adding line breaks. The stream is first
 * enlarged by an estimate of the tree's size, then the tree is walked recursively. Names go out as
 * they are, while text and attribute values pass through the escaping writer, which copies runs of
 * plain characters whole.
 */
#include "corvane_lib/XmlText.h"
#include <array>

namespace corvane
{
namespace
{
    // The characters the framework writes as they are; every other one is escaped.
    const std::array<bool, 128> writtenAsIs = []
    {
        std::array<bool, 128> legal {};

        for (int c = 0; c < 128; ++c)
            legal[(size_t) c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                                  || juce::CharPointer_ASCII (" .,;:-()_+=?!$#@[]/|*%~{}'\\").indexOf ((juce::juce_wchar) c) >= 0;

        return legal;
    }();

    void writeEscaped (juce::MemoryOutputStream& out, const juce::String& text, bool escapeNewLines)
    {
        auto* p = text.toRawUTF8();

        for (;;)
        {
            auto* run = p;

            // Zero is not in the table, so the run also stops at the end of the text. The test
            // against 128 comes first to keep a UTF-8 byte from indexing past the table.
            while ((unsigned char) *p < 128 && writtenAsIs[(size_t) (unsigned char) *p])
                ++p;

            if (p > run)
                out.write (run, (size_t) (p - run));

            if (*p == 0)
                return;

            // One character that is escaped, read as the framework reads it.
            juce::CharPointer_UTF8 character (p);
            // Decodes the whole character, so the two bytes of U+00E9 become the single reference
            // &#233;.
            const auto c = (juce::uint32) character.getAndAdvance();
            p = character.getAddress();

            switch (c)
            {
                case '&':   out << "&amp;"; break;
                case '"':   out << "&quot;"; break;
                case '>':   out << "&gt;"; break;
                case '<':   out << "&lt;"; break;

                case '\n':
                case '\r':
                    // Text keeps its line breaks, but an XML reader turns a raw one in an
                    // attribute into a space, so there it becomes &#10; or &#13;.
                    if (! escapeNewLines)
                    {
                        out.writeByte ((char) c);
                        break;
                    }
                    JUCE_FALLTHROUGH
                default:
                    out << "&#" << (int) c << ';';
                    break;
            }
        }
    }

    void writeElement (const juce::XmlElement& element, juce::MemoryOutputStream& out)
    {
        if (element.isTextElement())
        {
            writeEscaped (out, element.getText(), false);
            return;
        }

        out.writeByte ('<');
        out << element.getTagName();

        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            out.writeByte (' ');
            out << element.getAttributeName (i);
            out.write ("=\"", 2);
            writeEscaped (out, element.getAttributeValue (i), true);
            out.writeByte ('"');
        }

        if (element.getNumChildElements() == 0)
        {
            out.write ("/>", 2);
            return;
        }

        out.writeByte ('>');

        for (auto* child : element.getChildIterator())
            writeElement (*child, out);

        out.write ("</", 2);
        out << element.getTagName();
        out.writeByte ('>');
    }

    // Close to the bytes the element takes, so that the stream grows once.
    size_t roughSize (const juce::XmlElement& element)
    {
        if (element.isTextElement())
            return element.getText().getNumBytesAsUTF8();

        // The tag name counts twice, for opening and closing: "<a></a>" takes 7 bytes and is
        // counted as 10. Escapes are left out, so the stream may still have to grow.
        auto size = 2 * element.getTagName().getNumBytesAsUTF8() + 8;

        for (int i = 0; i < element.getNumAttributes(); ++i)
            size += element.getAttributeName (i).getNumBytesAsUTF8() + element.getAttributeValue (i).getNumBytesAsUTF8() + 4;

        for (auto* child : element.getChildIterator())
            size += roughSize (*child);

        return size;
    }
}

void writeSingleLineXml (const juce::XmlElement& element, juce::MemoryOutputStream& out)
{
    // The 64 spare bytes cover the declaration and the blank after it, 39 bytes together.
    out.preallocate (out.getPosition() + roughSize (element) + 64);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    out.writeByte (' ');
    writeElement (element, out);
}
}
