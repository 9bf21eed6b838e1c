#include "corvane_lib/UntrustedXml.h"
#include "corvane_lib/FileUtilities.h"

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

namespace
{
    constexpr size_t scanPiece = (size_t) 1 << 20;
    const char* const stoppedMessage = "the reading was stopped";
    const char* const endsInsideAudio = "the document ends inside its embedded audio";

    bool hasByteOrderMark (const char* text, size_t size) noexcept
    {
        return size >= 3 && memcmp (text, "\xef\xbb\xbf", 3) == 0;
    }

    /** The document without its embedded audio: each value the scan noted is replaced by
        "#" and its index ("#-" when it holds more than plain text, which no decoder takes). */
    std::string withoutAudio (const char* text, size_t size, const std::vector<UntrustedXml::RawScanner::AudioValue>& values)
    {
        std::string reduced;
        auto from = (size_t) (hasByteOrderMark (text, size) ? 3 : 0);

        for (size_t k = 0; k < values.size(); ++k)
        {
            const auto& v = values[k];
            reduced.append (text + from, (size_t) v.start - from);
            reduced += v.plain ? "#" + std::to_string (k) : std::string ("#-");
            from = (size_t) v.end;
        }

        reduced.append (text + from, size - from);
        return reduced;
    }

    /** A document split as it is read, a piece at a time: the text outside its embedded
        audio as withoutAudio gives it, and the text of each audio value, each written once
        where it stays. A preset that carries a long loop is tens of megabytes: read whole
        and then copied into its values, the two copies at once stayed in the reading
        thread's malloc arena after the load. */
    class SplitDocument
    {
    public:
        explicit SplitDocument (juce::int64 expectedBytes)  : expected (expectedBytes) {}

        /** The next piece, once the scanner has been fed it. */
        void take (const char* data, size_t size, const std::vector<UntrustedXml::RawScanner::AudioValue>& values)
        {
            const auto end = at + (juce::int64) size;

            for (auto from = at; from < end;)
            {
                const auto* piece = data + (from - at);

                if (next < values.size() && values[next].start <= from)
                {
                    const auto& v = values[next];
                    const auto stop = v.end < 0 ? end : std::min (v.end, end);
                    appendAudio (piece, (size_t) (stop - from), v.start);
                    from = stop;

                    if (v.end >= 0 && from == v.end)
                        closeAudio (v.plain);
                }
                else
                {
                    const auto stop = next < values.size() ? std::min (values[next].start, end) : end;
                    reduced.append (piece, (size_t) (stop - from));
                    from = stop;
                }
            }

            at = end;
        }

        /** The text outside the audio, its byte order mark left out. */
        std::string& getReduced()
        {
            if (hasByteOrderMark (reduced.data(), reduced.size()))
                reduced.erase (0, 3);

            return reduced;
        }

        /** Value k's text, given up to the document it goes in. */
        juce::String takeAudio (size_t k)           { return k < audio.size() ? std::move (audio[k]) : juce::String(); }

    private:
        void appendAudio (const char* bytes, size_t count, juce::int64 start)
        {
            if (audio.size() == next)
            {
                // Room for the rest of the file: the value is nearly all of it.
                audio.emplace_back();
                audioBytes = 0;
                capacity = (size_t) std::max ((juce::int64) 0, expected - start);
                audio.back().preallocateBytes (capacity);
            }

            if (count == 0)
                return;

            auto& text = audio.back();

            // Only a file that grew while it was read outgrows the room.
            if (audioBytes + count > capacity)
            {
                capacity = std::max (audioBytes + count, capacity * 2);
                text.preallocateBytes (capacity);
            }

            // Written in place, past the text so far: appending measures the whole text
            // each time, megabytes for every piece. The string is this one's alone.
            auto* out = const_cast<char*> (text.toRawUTF8()) + audioBytes;
            std::memcpy (out, bytes, count);
            out[count] = 0;
            audioBytes += count;
        }

        void closeAudio (bool plain)
        {
            appendAudio (nullptr, 0, at);

            auto& text = audio.back();

            // A value well short of its room (one of several in the file) keeps only its text.
            if (! plain)
                text = {};
            else if (audioBytes < capacity / 2)
                text = juce::String::fromUTF8 (text.toRawUTF8(), (int) audioBytes);

            reduced += plain ? "#" + std::to_string (next) : std::string ("#-");
            ++next;
        }

        const juce::int64 expected;
        juce::int64 at = 0;
        size_t next = 0, audioBytes = 0, capacity = 0;
        std::string reduced;
        std::vector<juce::String> audio;
    };

    /** The text of audio value k the scan noted. */
    using AudioText = std::function<juce::String (size_t k)>;

    /** The rest of the parse, once the whole text has been scanned: reduced is the document
        as withoutAudio gives it. */
    UntrustedXml::Parsed parseScanned (const std::string& reduced, const AudioText& audioText,
                                       const UntrustedXml::RawScanner& scanner, const UntrustedXml::StopCheck& shouldStop)
    {
        UntrustedXml::Parsed result;
        const auto stopped = [&]
        {
            if (shouldStop == nullptr || ! shouldStop())
                return false;

            result = { {}, stoppedMessage, true };
            return true;
        };

        const auto& values = scanner.getAudioValues();

        if (! values.empty() && values.back().end < 0)
        {
            result.error = endsInsideAudio;
            return result;
        }

        const auto* r = reduced.data();
        const auto n = reduced.size();

        if (memchr (r, 0, n) != nullptr || ! UntrustedXml::isValidUtf8 (r, n))
        {
            result.error = "the document is not valid UTF-8 text";
            return result;
        }

        if (declaresAnything (r, n))
        {
            result.error = "the document has a DOCTYPE or declarations, which are not accepted";
            return result;
        }

        if (hasStrayProcessingInstruction (r, n))
        {
            result.error = "the document has a processing instruction after its start";
            return result;
        }

        if (hasTooManyTags (r, n))
        {
            result.error = "the document has more than " + juce::String (limits::maximumElements) + " elements";
            return result;
        }

        // The framework's parser takes a document cut inside its first tag as whole, with
        // the attributes before the cut and none of its children.
        const auto cutShort = "the document is cut short (it ends before its last element closes)";

        if (scanner.endsInsideRoot())
        {
            result.error = cutShort;
            return result;
        }

        // Parsed from text, the document has no file beside it to read anything from.
        juce::XmlDocument document (juce::String::fromUTF8 (r, (int) n));
        auto element = document.getDocumentElement();

        if (element == nullptr)
        {
            result.error = document.getLastParseError().isNotEmpty() ? document.getLastParseError()
                                                                     : juce::String ("the document is not XML");
            return result;
        }

        if (! scanner.hasRootClosed())
        {
            result.error = cutShort;
            return result;
        }

        result.error = UntrustedXml::boundFields (*element);

        if (result.error.isNotEmpty())
            return result;

        // The audio goes back where it was, one value at a time.
        juce::Array<juce::XmlElement*> pending;
        pending.add (element.get());

        while (! pending.isEmpty())
        {
            auto* e = pending.removeAndReturn (pending.size() - 1);

            for (auto* child : e->getChildIterator())
                pending.add (child);

            const auto placeholder = e->getStringAttribute ("AudioBuffer");

            if (! placeholder.startsWithChar ('#') || ! placeholder.substring (1).containsOnly ("0123456789")
                 || placeholder.length() < 2 || placeholder.length() > 10)
                continue;

            const auto k = (size_t) placeholder.substring (1).getLargeIntValue();

            if (k >= values.size())
                continue;

            if (stopped())
                return result;

            e->setAttribute ("AudioBuffer", audioText (k));
        }

        if (stopped())
            return result;

        result.element = std::move (element);
        return result;
    }
}

UntrustedXml::Parsed UntrustedXml::parseText (const void* data, size_t size, const StopCheck& shouldStop)
{
    Parsed result;
    auto* text = static_cast<const char*> (data);

    if (text == nullptr || size == 0)
    {
        result.error = "the document is empty";
        return result;
    }

    if (hasByteOrderMark (text, size))
    {
        text += 3;
        size -= 3;
    }

    if (size > (size_t) std::numeric_limits<int>::max() / 2)
    {
        result.error = "the document is too big";
        return result;
    }

    RawScanner scanner;

    for (size_t done = 0; done < size; done += scanPiece)
    {
        if (shouldStop != nullptr && shouldStop())
            return { {}, stoppedMessage, true };

        if (! scanner.feed (text + done, std::min (scanPiece, size - done)))
        {
            result.error = scanner.getError();
            return result;
        }
    }

    const auto& values = scanner.getAudioValues();

    if (! values.empty() && values.back().end < 0)
        return { {}, endsInsideAudio, false };

    return parseScanned (withoutAudio (text, size, values), [text, &values] (size_t k)
                         {
                             const auto& v = values[k];
                             return juce::String::fromUTF8 (text + v.start, (int) (v.end - v.start));
                         },
                         scanner, shouldStop);
}

UntrustedXml::Parsed UntrustedXml::parseFile (const juce::File& file, juce::int64 maximumBytes, const StopCheck& shouldStop)
{
    Parsed result;
    auto opened = openRegularFile (file);

    if (opened.stream == nullptr)
    {
        result.error = opened.problem;
        return result;
    }

    const auto tooBig = "the file is bigger than " + juce::File::descriptionOfSizeInBytes (maximumBytes);

    if (opened.size > maximumBytes)
    {
        result.error = tooBig;
        return result;
    }

    // Read and scanned a piece at a time: a field or a document far too big is refused
    // before the file is read whole, and a stop request is seen between pieces.
    RawScanner scanner;
    SplitDocument split (opened.size);
    juce::HeapBlock<char> piece (scanPiece);
    size_t filled = 0;

    for (;;)
    {
        if (shouldStop != nullptr && shouldStop())
            return { {}, stoppedMessage, true };

        // The file may grow while it is read: never take more than the limit.
        if ((juce::int64) filled > maximumBytes)
        {
            result.error = tooBig;
            return result;
        }

        const auto got = opened.stream->read (piece.get(), (int) scanPiece);

        if (got <= 0)
            break;

        if (! scanner.feed (piece.get(), (size_t) got))
        {
            result.error = scanner.getError();
            return result;
        }

        split.take (piece.get(), (size_t) got, scanner.getAudioValues());
        filled += (size_t) got;
    }

    if (filled == 0)
    {
        result.error = "the document is empty";
        return result;
    }

    opened.stream.reset();
    piece.free();
    return parseScanned (split.getReduced(), [&split] (size_t k) { return split.takeAudio (k); }, scanner, shouldStop);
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

void UntrustedXml::RawScanner::closeElement() noexcept
{
    closingTag = false;

    if (--depth == 0)
        rootClosed = true;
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
        // The embedded audio is nearly all of a large document: skimmed to its closing
        // quote in one tight loop, noting whether it holds only plain text.
        if (state == State::value && valueIsAudio)
        {
            auto& audio = audioValues.back();
            auto j = i;

            for (; j < size; ++j)
            {
                const auto b = (unsigned char) data[j];

                if (b == (unsigned char) quote)
                    break;

                if (b < 0x20 ? (b != '\t' && b != '\n' && b != '\r') : (b >= 0x7f || b == '&' || b == '<'))
                    audio.plain = false;
            }

            valueBytes += (juce::int64) (j - i);

            if (valueBytes > limits::maximumAudioFieldBytes)
            {
                refuse ("the embedded audio is bigger than the "
                          + juce::File::descriptionOfSizeInBytes (limits::maximumEmbeddedAudioBytes) + " a sample can hold");
                break;
            }

            if (j == size)
                break;

            audio.end = fed + (juce::int64) j;
            state = State::tag;
            i = j;
            continue;
        }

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
                closingTag = c == '/';
                inName = false;

                if (state == State::tag && ++depth == 1)
                    rootOpened = true;
                break;

            case State::bang:
                state = c == '-' ? State::comment : c == '[' ? State::cdata : State::skipToClose;
                break;

            case State::comment:        if (tailIs ("-->")) state = State::text;  break;
            case State::cdata:          if (tailIs ("]]>")) state = State::text;  break;
            case State::instruction:    if (c == '>' && tail[1] == '?') state = State::text;  break;
            case State::skipToClose:
                if (c == '>')
                {
                    state = State::text;

                    if (closingTag)
                        closeElement();
                }
                break;

            case State::tag:
                if (c == '>')
                {
                    state = State::text;

                    if (tail[1] == '/')
                        closeElement();
                }
                else if (c == '"' || c == '\'')
                {
                    state = State::value;
                    quote = c;
                    valueBytes = 0;
                    valueIsAudio = nameIs ("AudioBuffer");
                    inName = false;

                    if (valueIsAudio)
                        audioValues.push_back ({ fed + (juce::int64) i + 1, -1, true });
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

    fed += (juce::int64) size;
    return error.isEmpty();
}
}
