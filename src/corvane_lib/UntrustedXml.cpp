#include "corvane_lib/UntrustedXml.h"

namespace corvane
{
namespace
{
    // Attributes per element: the state element has about four hundred.
    constexpr int maximumAttributes = 4096;
    // Characters per number in a list ("SlicePoints" writes 20 decimals, a note about 80).
    constexpr int maximumCharactersPerListItem = 128;

    struct ListField
    {
        const char* name;
        juce::juce_wchar separator;
        int maximumItems;
        const char* what;
    };

    const ListField listFields[] = {
        { "Notes",       ';', limits::maximumNotesPerPattern,       "notes" },
        { "SlicePoints", ',', limits::maximumSlicePoints,           "slice points" },
        { "SliceData",   ',', limits::maximumSliceRecords * 8,      "slice settings" },
    };

    const char* const nameFields[] = { "preset", "bank", "FileName" };

    int countItems (const juce::String& text, juce::juce_wchar separator)
    {
        if (text.isEmpty())
            return 0;

        int n = 1;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p == separator)
                ++n;

        return n;
    }

    juce::String checkAttribute (const juce::XmlElement& element, int index)
    {
        const auto& name = element.getAttributeName (index);
        const auto& value = element.getAttributeValue (index);

        // The embedded audio is bounded where it is decoded.
        if (name == "AudioBuffer")
            return {};

        for (const auto& field : listFields)
        {
            if (name != field.name)
                continue;

            if (countItems (value, field.separator) > field.maximumItems
                 || value.length() > field.maximumItems * maximumCharactersPerListItem)
                return "\"" + element.getTagName() + "\" holds more than " + juce::String (field.maximumItems)
                         + " " + field.what;

            return {};
        }

        for (auto* nameField : nameFields)
            if (name == nameField && value.length() > limits::maximumNameLength)
                return "the name \"" + name + "\" is longer than " + juce::String (limits::maximumNameLength) + " characters";

        if (value.length() > limits::maximumTextLength)
            return "the field \"" + name + "\" is longer than " + juce::String (limits::maximumTextLength) + " characters";

        return {};
    }

    // The text must name no DOCTYPE and declare nothing: only comments and CDATA may
    // follow "<!".
    bool declaresAnything (const char* data, size_t size) noexcept
    {
        for (size_t i = 0; i + 1 < size; ++i)
        {
            if (data[i] != '<' || data[i + 1] != '!')
                continue;

            const auto rest = size - i;
            const bool comment = rest >= 4 && memcmp (data + i, "<!--", 4) == 0;
            const bool cdata = rest >= 9 && memcmp (data + i, "<![CDATA[", 9) == 0;

            if (! (comment || cdata))
                return true;
        }

        return false;
    }

    // The framework's parser can loop for ever on a processing instruction ("<?") met
    // anywhere but at the very start, and our documents never hold one elsewhere: only a
    // leading "<?xml ...?>" declaration is accepted.
    bool hasStrayProcessingInstruction (const char* data, size_t size) noexcept
    {
        size_t i = 0;

        while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
            ++i;

        if (size - i >= 6 && memcmp (data + i, "<?xml", 5) == 0
             && (data[i + 5] == ' ' || data[i + 5] == '\t' || data[i + 5] == '\r' || data[i + 5] == '\n'))
        {
            for (i += 5; i + 1 < size && ! (data[i] == '?' && data[i + 1] == '>'); ++i)
                if (data[i] == '<')
                    return true;

            if (i + 1 >= size)
                return true;   // a declaration that never closes

            i += 2;
        }

        for (; i + 1 < size; ++i)
            if (data[i] == '<' && data[i + 1] == '?')
                return true;

        return false;
    }

    // Every element costs at least one '<'; counting them first keeps the parser, which
    // recurses per level, away from absurdly deep or wide documents.
    bool hasTooManyTags (const char* data, size_t size) noexcept
    {
        size_t tags = 0;

        for (size_t i = 0; i < size; ++i)
            if (data[i] == '<' && ++tags > (size_t) limits::maximumElements * 2 + 16)
                return true;

        return false;
    }
}

bool UntrustedXml::isValidUtf8 (const char* data, size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (data);
    const auto* end = p + size;

    while (p < end)
    {
        const auto c = *p;

        if (c < 0x80)
        {
            ++p;
            continue;
        }

        int extra;
        juce::uint32 value, minimum;

        if ((c & 0xe0) == 0xc0)         { extra = 1; value = c & 0x1fu; minimum = 0x80; }
        else if ((c & 0xf0) == 0xe0)    { extra = 2; value = c & 0x0fu; minimum = 0x800; }
        else if ((c & 0xf8) == 0xf0)    { extra = 3; value = c & 0x07u; minimum = 0x10000; }
        else                            return false;

        if (end - p <= extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            if ((p[k] & 0xc0) != 0x80)
                return false;

            value = (value << 6) | (p[k] & 0x3fu);
        }

        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        p += extra + 1;
    }

    return true;
}

UntrustedXml::Parsed UntrustedXml::parseText (const void* data, size_t size)
{
    Parsed result;
    auto* text = static_cast<const char*> (data);

    if (text == nullptr || size == 0)
    {
        result.error = "the document is empty";
        return result;
    }

    if (size >= 3 && memcmp (text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        size -= 3;
    }

    if (size > (size_t) std::numeric_limits<int>::max() / 2)
    {
        result.error = "the document is too big";
        return result;
    }

    if (memchr (text, 0, size) != nullptr || ! isValidUtf8 (text, size))
    {
        result.error = "the document is not valid UTF-8 text";
        return result;
    }

    if (declaresAnything (text, size))
    {
        result.error = "the document has a DOCTYPE or declarations, which are not accepted";
        return result;
    }

    if (hasStrayProcessingInstruction (text, size))
    {
        result.error = "the document has a processing instruction after its start";
        return result;
    }

    if (hasTooManyTags (text, size))
    {
        result.error = "the document has more than " + juce::String (limits::maximumElements) + " elements";
        return result;
    }

    // Parsed from text, the document has no file beside it to read anything from.
    juce::XmlDocument document (juce::String::fromUTF8 (text, (int) size));
    auto element = document.getDocumentElement();

    if (element == nullptr)
    {
        result.error = document.getLastParseError().isNotEmpty() ? document.getLastParseError()
                                                                 : juce::String ("the document is not XML");
        return result;
    }

    result.error = findOversizedField (*element);

    if (result.error.isEmpty())
        result.element = std::move (element);

    return result;
}

UntrustedXml::Parsed UntrustedXml::parseFile (const juce::File& file, juce::int64 maximumBytes)
{
    Parsed result;

    if (! file.existsAsFile())
    {
        result.error = "the file does not exist";
        return result;
    }

    if (file.getSize() > maximumBytes)
    {
        result.error = "the file is bigger than " + juce::File::descriptionOfSizeInBytes (maximumBytes);
        return result;
    }

    juce::FileInputStream in (file);

    if (! in.openedOk())
    {
        result.error = "the file cannot be read";
        return result;
    }

    // The file may grow while it is read: never take more than the limit.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) maximumBytes + 1);

    if ((juce::int64) bytes.getSize() > maximumBytes)
    {
        result.error = "the file is bigger than " + juce::File::descriptionOfSizeInBytes (maximumBytes);
        return result;
    }

    return parseText (bytes.getData(), bytes.getSize());
}

juce::String UntrustedXml::findOversizedField (const juce::XmlElement& root)
{
    juce::Array<const juce::XmlElement*> pending;
    pending.add (&root);
    int elements = 0;

    while (! pending.isEmpty())
    {
        const auto* element = pending.removeAndReturn (pending.size() - 1);

        if (++elements > limits::maximumElements)
            return "the document has more than " + juce::String (limits::maximumElements) + " elements";

        if (element->isTextElement())
        {
            if (element->getText().length() > limits::maximumTextLength)
                return "a text in the document is longer than " + juce::String (limits::maximumTextLength) + " characters";

            continue;
        }

        const auto attributes = element->getNumAttributes();

        if (attributes > maximumAttributes)
            return "\"" + element->getTagName() + "\" has more than " + juce::String (maximumAttributes) + " fields";

        for (int i = 0; i < attributes; ++i)
            if (auto problem = checkAttribute (*element, i); problem.isNotEmpty())
                return problem;

        for (auto* child : element->getChildIterator())
            pending.add (child);
    }

    return {};
}
}
