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

    // Names and texts too long are cut: a document from an older version, whose writers
    // had no bound, still loads. Lists too long are refused: cutting would lose notes.
    juce::String boundAttribute (juce::XmlElement& element, int index, juce::StringArray& cut)
    {
        const auto name = element.getAttributeName (index);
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

        auto limit = limits::maximumTextLength;

        for (auto* nameField : nameFields)
            if (name == nameField)
                limit = limits::maximumNameLength;

        if (value.length() > limit)
        {
            element.setAttribute (name, fitText (value, limit));
            cut.addIfNotAlreadyThere (name);
        }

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

juce::String fitText (const juce::String& text, int maximumCharacters)
{
    return text.length() > maximumCharacters ? text.substring (0, juce::jmax (0, maximumCharacters)) : text;
}

juce::String appendFitting (const juce::String& current, const juce::String& separator,
                            const juce::String& addition, int maximumCharacters)
{
    if (current.length() + separator.length() + addition.length() > maximumCharacters)
        return current;

    return current + separator + addition;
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

    if (RawScanner scanner; ! scanner.feed (text, size))
    {
        result.error = scanner.getError();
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

    result.error = boundFields (*element);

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

    // A field or a document far too big is refused before the file is read whole.
    {
        RawScanner scanner;
        juce::HeapBlock<char> piece (1 << 16);

        for (;;)
        {
            const auto got = in.read (piece.get(), 1 << 16);

            if (got <= 0)
                break;

            if (! scanner.feed (piece.get(), (size_t) got))
            {
                result.error = scanner.getError();
                return result;
            }
        }

        if (! in.setPosition (0))
        {
            result.error = "the file cannot be read";
            return result;
        }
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

juce::String UntrustedXml::boundFields (juce::XmlElement& root)
{
    juce::Array<juce::XmlElement*> pending;
    pending.add (&root);
    juce::StringArray cut;
    int elements = 0;

    while (! pending.isEmpty())
    {
        auto* element = pending.removeAndReturn (pending.size() - 1);

        if (++elements > limits::maximumElements)
            return "the document has more than " + juce::String (limits::maximumElements) + " elements";

        if (element->isTextElement())
        {
            if (element->getText().length() > limits::maximumTextLength)
            {
                element->setText (fitText (element->getText()));
                cut.addIfNotAlreadyThere ("text");
            }

            continue;
        }

        const auto attributes = element->getNumAttributes();

        if (attributes > maximumAttributes)
            return "\"" + element->getTagName() + "\" has more than " + juce::String (maximumAttributes) + " fields";

        for (int i = 0; i < attributes; ++i)
            if (auto problem = boundAttribute (*element, i, cut); problem.isNotEmpty())
                return problem;

        for (auto* child : element->getChildIterator())
            pending.add (child);
    }

    if (! cut.isEmpty())
        juce::Logger::writeToLog ("Fields longer than the instrument reads were cut: " + cut.joinIntoString (", "));

    return {};
}

//==============================================================================
void UntrustedXml::RawScanner::refuse (const juce::String& why)
{
    if (error.isEmpty())
        error = why;
}

bool UntrustedXml::RawScanner::nameIs (const char* expected) const noexcept
{
    const auto length = strlen (expected);
    return (size_t) nameLength == length && memcmp (name, expected, length) == 0;
}

bool UntrustedXml::RawScanner::feed (const char* data, size_t size) noexcept
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto tailIs = [this] (const char* end) { return memcmp (tail, end, 3) == 0; };

    for (size_t i = 0; i < size && error.isEmpty(); ++i)
    {
        const auto c = data[i];

        if (state == State::value)
        {
            if (c == quote)
            {
                state = State::tag;
                continue;
            }

            if (! valueIsAudio && ++valueBytes > limits::maximumRawFieldBytes)
                refuse ("the field \"" + juce::String (juce::CharPointer_ASCII (name), (size_t) nameLength) + "\" is bigger than "
                          + juce::File::descriptionOfSizeInBytes (limits::maximumRawFieldBytes));

            if (! valueIsAudio && ++bytesWithoutAudio > limits::maximumBytesWithoutAudio)
                refuse ("the document holds more than " + juce::File::descriptionOfSizeInBytes (limits::maximumBytesWithoutAudio)
                          + " besides its audio");

            continue;
        }

        if (++bytesWithoutAudio > limits::maximumBytesWithoutAudio)
        {
            refuse ("the document holds more than " + juce::File::descriptionOfSizeInBytes (limits::maximumBytesWithoutAudio)
                      + " besides its audio");
            break;
        }

        tail[0] = tail[1];
        tail[1] = tail[2];
        tail[2] = c;

        switch (state)
        {
            case State::text:
                if (c == '<')
                    state = State::open;
                break;

            case State::open:
                state = c == '!' ? State::bang : c == '?' ? State::instruction : c == '/' ? State::skipToClose : State::tag;
                inName = false;
                break;

            case State::bang:
                state = c == '-' ? State::comment : c == '[' ? State::cdata : State::skipToClose;
                break;

            case State::comment:        if (tailIs ("-->")) state = State::text;  break;
            case State::cdata:          if (tailIs ("]]>")) state = State::text;  break;
            case State::instruction:    if (c == '>' && tail[1] == '?') state = State::text;  break;
            case State::skipToClose:    if (c == '>') state = State::text;  break;

            case State::tag:
                if (c == '>')
                {
                    state = State::text;
                }
                else if (c == '"' || c == '\'')
                {
                    state = State::value;
                    quote = c;
                    valueBytes = 0;
                    valueIsAudio = nameIs ("AudioBuffer");
                    inName = false;
                }
                else if (isSpace (c) || c == '=' || c == '/')
                {
                    inName = false;
                }
                else
                {
                    if (! inName)
                        nameLength = 0;

                    inName = true;

                    // Only for the message: our field names are ASCII.
                    if (nameLength < (int) sizeof (name))
                        name[nameLength++] = (c & 0x80) != 0 ? '?' : c;
                }
                break;

            case State::value:
                break;
        }
    }

    return error.isEmpty();
}
}
