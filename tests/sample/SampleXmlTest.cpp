/*
 * Checks how a Sample turns into an XML element and back: sampleToXML writes the attributes, the
 * slice texts and the audio as base-64, and sampleFromXML reads them into another or the same
 * Sample. Many tests start from makeLoop, save it, change an attribute or two of the element and
 * look at what a reader makes of it. Tables of cases drive the embedding kinds, the refused
 * elements and the tempo values. The later tests follow the encoded audio text that a Sample keeps
 * between saves and compare it with a fresh encoding. Where listeners or a worker are involved, a
 * test pumps messages before it judges the result.
 */
#include "SampleTestSupport.h"

#include <cstring>
#include <limits>

using namespace corvane;
using namespace corvane::sampletest;

namespace
{
/** A loop of one second at 44.1 kHz with three points and a few edited slice records. */
std::unique_ptr<Sample> makeLoop (bool embedAsWav, bool withSlices = true)
{
    auto s = std::make_unique<Sample> (withSlices);
    // The element's tag is taken from xmlName, so the two kinds of sample can be told apart by tag
    // as well as by their attributes.
    s->xmlName = withSlices ? "Sample" : "d1";
    s->embedAsWav = embedAsWav;
    s->fileName = "Funky Loop";
    // Audio, length and rate are set by hand here and must agree: 44100 frames at 44100 Hz make
    // the one second that the slice points below are laid out on.
    s->unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 44100, 44100.0, 0.7f)));
    s->lengthInSamples = 44100;
    s->sampleRate = 44100.0;
    s->loopStart = 10;
    s->loopEnd = 44000;
    // Fractions such as 62.5 are exact in binary, so the tests can compare them with EXPECT_EQ
    // after a trip through text.
    s->rootNote = 62.5;
    s->loopBpm = 128.0;
    s->keyName = "D";
    s->scaleName = "Minor";

    if (withSlices)
    {
        // Points are in seconds. Three of them bound two slices, 0 to 0.5 and 0.5 to 1, which
        // makes 2 the highest usable index for startSlice and endSlice.
        s->stringToSlicePoints ("0,0.5,1");
        s->startSlice = 1;
        s->endSlice = 2;
        // One record inside the table and the very last one are edited; the rest keep their
        // defaults, so a shifted or shortened table shows up when it is read back.
        s->sliceData[3].loop = true;
        s->sliceData[3].reverse = true;
        s->sliceData[3].semitones = -3.25;
        s->sliceData[3].fine = 0.125;
        s->sliceData[3].value3 = 7;
        s->sliceData[127].value1 = 0.5f;
    }

    return s;
}

// Keeps the order in which the element stores its attributes, so comparing the result catches a
// moved attribute as well as a missing or an added one.
juce::StringArray attributeNames (const juce::XmlElement& e)
{
    juce::StringArray names;

    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.add (e.getAttributeName (i));

    return names;
}

// Opens the embedded audio with JUCE's own decoders instead of sampleFromXML, so the file is
// judged independently of the code that normally reads it. Gives null if the text is not base-64
// or no basic format recognises the bytes.
std::unique_ptr<juce::AudioFormatReader> readerForEmbeddedAudio (const juce::XmlElement& e)
{
    juce::MemoryBlock bytes;

    if (! bytes.fromBase64Encoding (e.getStringAttribute ("AudioBuffer")))
        return {};

    // The block is shared by all calls, and the stream below refers to it without copying. Another
    // call replaces its contents, so a reader from an earlier call must no longer be in use by
    // then.
    static juce::MemoryBlock kept;   // the reader reads from it after this returns
    kept = bytes;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (kept, false)));
}

// Walks two channels over the length of a, so both buffers need two channels and b must be at
// least as long as a. Callers check the frame count first.
double largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double largest = 0.0;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return largest;
}
}

TEST (SampleXml, WritesTheAttributesInTheirOrder)
{
    // Slice attributes are written only for a sample constructed with slices: 13 names here
    // against 9 for the plain one below, with the audio last in both.
    const auto withSlices = makeLoop (false)->sampleToXML();
    ASSERT_NE (withSlices, nullptr);
    EXPECT_EQ (withSlices->getTagName(), juce::String ("Sample"));
    EXPECT_EQ (attributeNames (*withSlices), juce::StringArray ("FileName", "LoopStart", "LoopEnd", "Length", "SampleKeyNote", "BPM",
                                                                "Key", "Scale", "SlicePoints", "SliceData", "SliceStartIndex",
                                                                "SliceEndIndex", "AudioBuffer"));
    EXPECT_EQ (withSlices->getStringAttribute ("FileName"), juce::String ("Funky Loop"));
    // Compared as text on purpose: a change in how numbers are printed would show here even if it
    // still parsed to the same value.
    EXPECT_EQ (withSlices->getStringAttribute ("LoopStart"), juce::String ("10"));
    EXPECT_EQ (withSlices->getStringAttribute ("Length"), juce::String ("44100"));
    EXPECT_EQ (withSlices->getStringAttribute ("SampleKeyNote"), juce::String ("62.5"));
    EXPECT_EQ (withSlices->getStringAttribute ("BPM"), juce::String ("128.0"));
    EXPECT_EQ (withSlices->getStringAttribute ("SliceStartIndex"), juce::String ("1"));
    EXPECT_EQ (withSlices->getStringAttribute ("SliceEndIndex"), juce::String ("2"));

    const auto withoutSlices = makeLoop (true, false)->sampleToXML();
    EXPECT_EQ (withoutSlices->getTagName(), juce::String ("d1"));
    EXPECT_EQ (attributeNames (*withoutSlices), juce::StringArray ("FileName", "LoopStart", "LoopEnd", "Length", "SampleKeyNote", "BPM",
                                                                   "Key", "Scale", "AudioBuffer"));
}

TEST (SampleXml, WritesSlicePointsAndAll128RecordsAsText)
{
    auto loop = makeLoop (false);
    // 1.5 and 3 lie past the one-second loop and are still written as given. Setting points from
    // text does not limit them; that happens when an element is read.
    loop->stringToSlicePoints ("0,1.5,3");
    const auto e = loop->sampleToXML();

    EXPECT_EQ (e->getStringAttribute ("SlicePoints"),
               juce::String ("0.00000000000000000000,1.50000000000000000000,3.00000000000000000000"));

    juce::StringArray tokens;
    tokens.addTokens (e->getStringAttribute ("SliceData"), ",", "");
    // 128 records of 8 fields each give 1024 tokens, with no separator between records other than
    // the same comma.
    ASSERT_EQ (tokens.size(), 1024);

    // Fields run value1, value2, loop, reverse, semitones, fine, value3 and an eighth that is 0
    // here. The first two are floats widened to double before printing, which is why 0.001f
    // appears as 0.00100000004749745131. Semitones are printed with fewer decimals than fine.
    const juce::StringArray defaultRecord ("0.00100000004749745131", "0.00999999977648258209", "0", "0",
                                           "0.0000000000", "0.00000000000000000000", "0", "0");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (tokens[i], defaultRecord[i]) << "token " << i;

    const juce::StringArray edited ("0.00100000004749745131", "0.00999999977648258209", "1", "1",
                                    "-3.2500000000", "0.12500000000000000000", "7", "0");
    // Record 3 starts at token 3 * 8 = 24.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (tokens[24 + i], edited[i]) << "token " << i;
}

// One way of embedding the audio and what the file inside the text must then look like. The name
// becomes the suffix of the test's name.
struct EmbeddingCase
{
    const char* name;
    bool embedAsWav;
    const char* formatName;
    int bits;
    bool floatingPoint;
    // Largest difference allowed for a single sample after writing and reading: one 16-bit step
    // for FLAC, and nothing at all for float WAV.
    double tolerance;
};

class EmbedsTheAudio : public ::testing::TestWithParam<EmbeddingCase> {};

TEST_P (EmbedsTheAudio, AndReadsItBack)
{
    // The element is checked from two sides: first the text and the file in it with JUCE alone,
    // then the whole state through sampleFromXML into a fresh Sample.
    const auto& c = GetParam();
    auto original = makeLoop (c.embedAsWav);
    const auto e = original->sampleToXML();

    // JUCE's own base-64 of a complete audio file: "count.chars".
    const auto text = e->getStringAttribute ("AudioBuffer");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (bytes.fromBase64Encoding (text));
    EXPECT_TRUE (text.startsWith (juce::String ((juce::int64) bytes.getSize()) + "."));
    // Encoding the decoded bytes again must give the same characters, so the text holds nothing
    // that JUCE's decoder merely tolerated.
    EXPECT_EQ (bytes.toBase64Encoding(), text);

    const auto reader = readerForEmbeddedAudio (*e);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), juce::String (c.formatName));
    EXPECT_EQ ((int) reader->bitsPerSample, c.bits);
    EXPECT_EQ (reader->usesFloatingPointData, c.floatingPoint);
    EXPECT_EQ ((int) reader->numChannels, 2);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->lengthInSamples, 44100);
    EXPECT_TRUE (reader->metadataValues.getAllKeys().isEmpty());

    Sample copy (true);
    // No attribute of the element says how the audio was embedded, so the reading sample is set up
    // like the one that wrote it.
    copy.embedAsWav = c.embedAsWav;
    RecordingListener listener;
    copy.addListener (&listener);
    // Starts from an empty record, so that only what the load itself tells is compared further
    // down.
    listener.reset();

    // The second argument asks for the listeners to be notified; the third, when true, keeps the
    // current slice points instead of the element's.
    ASSERT_TRUE (copy.sampleFromXML (e.get(), true, false));

    EXPECT_EQ (copy.fileName, original->fileName);
    EXPECT_EQ (copy.lengthInSamples, 44100);
    EXPECT_EQ (copy.sampleRate, 44100.0);
    EXPECT_EQ (copy.loopStart, 10);
    EXPECT_EQ (copy.loopEnd, 44000);
    EXPECT_EQ (copy.rootNote, 62.5);
    EXPECT_EQ (copy.loopBpm, 128.0);
    EXPECT_EQ (copy.keyName, juce::String ("D"));
    EXPECT_EQ (copy.scaleName, juce::String ("Minor"));
    EXPECT_EQ (copy.startSlice, 1);
    EXPECT_EQ (copy.endSlice, 2);
    ASSERT_EQ (copy.getNumSlicePoints(), 3);
    EXPECT_EQ (copy.getSlicePoint (1), 0.5);
    EXPECT_TRUE (copy.sliceData[3].loop);
    EXPECT_TRUE (copy.sliceData[3].reverse);
    EXPECT_EQ (copy.sliceData[3].semitones, -3.25);
    EXPECT_EQ (copy.sliceData[3].fine, 0.125);
    EXPECT_EQ (copy.sliceData[3].value3, 7);
    EXPECT_EQ (copy.sliceData[127].value1, 0.5f);
    // Record 0 was never edited: its default must come back as exactly the same float, which the
    // long decimal text makes possible.
    EXPECT_EQ (copy.sliceData[0].value1, 0.001f);

    const auto audio = copy.unstretchedAudio.get();
    ASSERT_NE (audio, nullptr);
    // Has to stop the test on failure, since the comparison below indexes both buffers by the
    // length of the first.
    ASSERT_EQ (audio->getNumSamples(), 44100);
    EXPECT_LE (largestDifference (*audio, *original->unstretchedAudio.get()), c.tolerance);

    // With notify the listeners hear the completion on the message thread, in this order.
    EXPECT_TRUE (listener.events.isEmpty());
    ASSERT_TRUE (waitForLoads (listener, 1));
    // The completion is the first of the three expected events. Pumping a little longer lets the
    // others arrive, and would also bring in one that should not be there.
    test::pumpMessages (20);
    EXPECT_EQ (listener.events, juce::StringArray ("sampleFinishedLoading", "slicesChanged", "startNoteChanged 0"));
    // The listener is declared after copy and so is destroyed first; it has to be removed while
    // both still exist.
    copy.removeListener (&listener);
}

// The tolerance for FLAC is 1/32768 because the tone does not lie on 16-bit steps and is rounded
// once when saved. Case names may hold only letters, digits and underscores, since GoogleTest
// builds test names from them.
INSTANTIATE_TEST_SUITE_P (Kinds, EmbedsTheAudio, ::testing::Values (
    EmbeddingCase { "LoopAsFlac16", false, "FLAC file", 16, false, 1.0 / 32768.0 },
    EmbeddingCase { "DrumAsFloatWav", true, "WAV file", 32, true, 0.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SampleXml, SliceDataTextEdgeCases)
{
    Sample s (true);
    // A marker in the second record: it shows whether a text meant for the first record, or for
    // none, reaches further than it should.
    s.sliceData[1].value3 = 5;

    s.stringToSliceData ("");
    EXPECT_EQ (s.sliceData[1].value3, 5) << "an empty text changes nothing";

    // Nine tokens: one complete group, the ninth ignored.
    s.stringToSliceData ("0.25,0.5,1,0,2.0,0.5,9,0,0.75");
    // The first eight tokens land in record 0 in field order: 0.25 and 0.5 in value1 and value2, 1
    // and 0 as loop and reverse, 2.0 in semitones, 0.5 in fine and 9 in value3.
    EXPECT_EQ (s.sliceData[0].value1, 0.25f);
    EXPECT_EQ (s.sliceData[0].value2, 0.5f);
    EXPECT_TRUE (s.sliceData[0].loop);
    EXPECT_FALSE (s.sliceData[0].reverse);
    EXPECT_EQ (s.sliceData[0].semitones, 2.0);
    EXPECT_EQ (s.sliceData[0].value3, 9);
    // The ninth token would have opened record 1. Had the incomplete group been read with zeros
    // for its missing fields, the marker 5 would be gone.
    EXPECT_EQ (s.sliceData[1].value3, 5);

    // More groups than records fill only the records there are.
    juce::StringArray many;
    // 130 groups are two more than the 128 records, 1040 tokens in all. The table must neither
    // grow nor be written past its end.
    for (int i = 0; i < 130 * 8; ++i)
        many.add ("1");
    s.stringToSliceData (many.joinIntoString (","));
    EXPECT_EQ (s.sliceData.size(), 128u);
    EXPECT_EQ (s.sliceData[127].value3, 1);
}

TEST (SampleXml, SlicePointTextEdgeCases)
{
    Sample s (true);
    s.stringToSlicePoints ("");
    EXPECT_EQ (s.getNumSlicePoints(), 0);

    s.stringToSlicePoints ("3,,1");          // kept in order, an empty token is 0
    // The text is not sorted and empty tokens are not dropped: "3,,1" gives three points, 3, 0 and
    // 1, so positions in the text and indices of points stay in step.
    ASSERT_EQ (s.getNumSlicePoints(), 3);
    EXPECT_EQ (s.getSlicePoint (0), 3.0);
    EXPECT_EQ (s.getSlicePoint (1), 0.0);
    EXPECT_EQ (s.getSlicePoint (2), 1.0);

    // Writing, reading and writing again must reach the same text, so repeated saves do not let
    // the points drift.
    const auto text = makeLoop (false)->slicePointsToString();
    s.stringToSlicePoints (text);
    EXPECT_EQ (s.slicePointsToString(), text);
}

TEST (SampleXml, MissingEndIndexCountsThePoints)
{
    const auto e = makeLoop (false)->sampleToXML();
    // The loop was saved with a start index of 1, so a 0 after reading can only be the default.
    // The end index defaults to the number of slices: three points less one is 2.
    e->removeAttribute ("SliceEndIndex");
    e->removeAttribute ("SliceStartIndex");

    Sample copy (true);
    ASSERT_TRUE (copy.sampleFromXML (e.get(), false, false));
    EXPECT_EQ (copy.startSlice, 0);
    EXPECT_EQ (copy.endSlice, 2);
}

TEST (SampleXml, APlayableRangeOutsideThePointsIsReadAsTheWholeLoop)
{
    // Three points, two slices: a range is usable when 0 <= start <= end <= 2.
    struct Case { const char* start; const char* end; int expectedStart, expectedEnd; };

    // Start and end are repaired one after the other, not thrown away together. An unusable start
    // becomes 0 while a good end is kept: a 20-digit start with end 1 gives 0 and 1. An end below
    // the start or above 2 becomes 2: start 2 with end 1 gives 2 and 2. Only when both are
    // unusable, as with 3 and 3, does the range become the whole loop.
    for (const auto& c : { Case { "2147483647", "2", 0, 2 }, Case { "-1", "2", 0, 2 },
                           Case { "1", "2147483647", 1, 2 }, Case { "1", "-7", 1, 2 },
                           Case { "2", "1", 2, 2 }, Case { "3", "3", 0, 2 },
                           Case { "99999999999999999999", "1", 0, 1 },
                           Case { "1", "1", 1, 1 }, Case { "0", "2", 0, 2 } })
    {
        const auto e = makeLoop (false)->sampleToXML();
        e->setAttribute ("SliceStartIndex", c.start);
        e->setAttribute ("SliceEndIndex", c.end);

        Sample copy (true);
        ASSERT_TRUE (copy.sampleFromXML (e.get(), false, false));
        EXPECT_EQ (copy.startSlice, c.expectedStart) << c.start << ", " << c.end;
        EXPECT_EQ (copy.endSlice, c.expectedEnd) << c.start << ", " << c.end;
    }
}

TEST (SampleXml, SlicePointsPastTheLoopAreReadAsItsEnd)
{
    // A damaged side file's points far past the audio would overflow the voices' sample positions.
    const auto e = makeLoop (false)->sampleToXML();
    // 1e18 seconds at 44100 Hz would be 4.41e22 frames, far above the largest 64-bit integer of
    // about 9.2e18.
    e->setAttribute ("SlicePoints", "0,0.25,1e18");

    Sample copy (true);
    ASSERT_TRUE (copy.sampleFromXML (e.get(), false, false));
    // 44100 frames at 44100 Hz are 1 second, so the third point is pulled back to 1.0 while 0.25,
    // which lies inside the loop, is left exactly as written.
    const auto lengthSeconds = (double) copy.lengthInSamples / copy.sampleRate;
    ASSERT_EQ (copy.getNumSlicePoints(), 3);
    EXPECT_EQ (copy.getSlicePoint (1), 0.25);
    EXPECT_DOUBLE_EQ (copy.getSlicePoint (2), lengthSeconds);
}

TEST (SampleXml, KeepSlicesRescalesThePointsToTheNewDuration)
{
    // The saved loop is made two seconds long, against one second for the sample that will read
    // it. Its lengthInSamples has to be changed with the audio, as setting the buffer does not
    // stand in for it here.
    auto longer = makeLoop (false);
    auto twice = makeTone (2, 88200, 44100.0);
    longer->unstretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (twice));
    longer->lengthInSamples = 88200;
    const auto e = longer->sampleToXML();

    auto current = makeLoop (false);
    // The points differ from the element's 0, 0.5 and 1. Scaled by 2 s / 1 s they become 0, 0.5
    // and 2, and it is the last one that tells them from the element's own.
    current->stringToSlicePoints ("0,0.25,1");
    ASSERT_TRUE (current->sampleFromXML (e.get(), false, true));
    EXPECT_EQ (current->slicePointsToString(), juce::String ("0.00000000000000000000,0.50000000000000000000,2.00000000000000000000"));
    EXPECT_EQ (current->startSlice, 1);

    // With no points in the element the current points stay as they are.
    auto again = makeLoop (false);
    again->stringToSlicePoints ("0,0.25,1");
    e->setAttribute ("SlicePoints", "");
    ASSERT_TRUE (again->sampleFromXML (e.get(), false, true));
    // The audio is now twice as long, but without points in the element there is no rescaling: the
    // point stays at 0.25 rather than moving to 0.5.
    EXPECT_EQ (again->getSlicePoint (1), 0.25);
}

TEST (SampleXml, AnElementWithoutAudioChangesOnlyKeyAndScale)
{
    auto s = makeLoop (false);
    const auto audioBefore = s->unstretchedAudio.get();

    // The element has neither audio nor key and scale. The load fails, yet key and scale are
    // already reset to "---" by then, while the file name and the tempo it does carry are not
    // taken over.
    juce::XmlElement e ("Sample");
    e.setAttribute ("FileName", "Other");
    e.setAttribute ("BPM", 90.0);

    EXPECT_FALSE (s->sampleFromXML (&e, true, false));
    EXPECT_EQ (s->keyName, juce::String ("---"));
    EXPECT_EQ (s->scaleName, juce::String ("---"));
    EXPECT_EQ (s->fileName, juce::String ("Funky Loop"));
    EXPECT_EQ (s->loopBpm, 128.0);
    // Compares the buffers' addresses, not their contents: the sample must still hold the very
    // same buffer, not an equal one.
    EXPECT_EQ (s->unstretchedAudio.get(), audioBefore);

    EXPECT_FALSE (s->sampleFromXML (nullptr, true, false));
}

TEST (SampleXml, ASampleWithoutAudioWritesNoElement)
{
    // Without audio the result is null for samples with and without slices, so a caller has to
    // check it before reading attributes from it.
    EXPECT_EQ (Sample (true).sampleToXML(), nullptr);
    EXPECT_EQ (Sample (false).sampleToXML(), nullptr);
}

//==============================================================================
// Elements that lie about their sizes or carry unusable values.

struct LyingCase
{
    const char* name;
    // Edits a freshly saved, valid element in place, so what makes the load fail is what this
    // function did to it.
    std::function<void (juce::XmlElement&)> change;
    bool embedAsWav = true;     // else the loop's FLAC
};

class RefusesLyingElements : public ::testing::TestWithParam<LyingCase> {};

TEST_P (RefusesLyingElements, WithoutAllocatingAndKeepsTheAudio)
{
    // The element comes from a valid loop of the same kind as the sample that reads it, so the
    // kind of embedding is never the reason for the refusal.
    auto e = makeLoop (GetParam().embedAsWav)->sampleToXML();
    GetParam().change (*e);

    auto s = makeLoop (GetParam().embedAsWav);
    // The element says "Funky Loop", so a name taken over before the refusal would show. Most
    // other values are equal on both sides and could not reveal it.
    s->fileName = "Before";
    const auto audioBefore = s->unstretchedAudio.get();

    EXPECT_FALSE (s->sampleFromXML (e.get(), true, false));
    EXPECT_EQ (s->unstretchedAudio.get(), audioBefore);
    EXPECT_EQ (s->fileName, juce::String ("Before"));
    EXPECT_EQ (s->lengthInSamples, 44100);
    // Returning false is not enough: the refusal must also leave a description of the problem for
    // the caller to show.
    EXPECT_TRUE (s->getLastLoadProblem().isNotEmpty());
}

// The first rows falsify "Length", the next ones the byte count in front of the dot, and the rest
// the text or the file inside it. 44101 is the closest lie, a single frame more than the audio
// has.
INSTANTIATE_TEST_SUITE_P (Elements, RefusesLyingElements, ::testing::Values (
    LyingCase { "LengthBeyondTheAudio",   [] (juce::XmlElement& e) { e.setAttribute ("Length", 44101); } },
    LyingCase { "HugeLength",             [] (juce::XmlElement& e) { e.setAttribute ("Length", "99999999999999"); } },
    LyingCase { "NegativeLength",         [] (juce::XmlElement& e) { e.setAttribute ("Length", -5); } },
    LyingCase { "HugeByteCount",          [] (juce::XmlElement& e)
    {
        // Only the digits before the dot are replaced; the dot and the characters after it stay,
        // so the count is the single thing wrong with the text.
        const auto text = e.getStringAttribute ("AudioBuffer");
        e.setAttribute ("AudioBuffer", "999999999999" + text.fromFirstOccurrenceOf (".", true, false));
    } },
    LyingCase { "NegativeByteCount",      [] (juce::XmlElement& e)
    {
        e.setAttribute ("AudioBuffer", "-4" + e.getStringAttribute ("AudioBuffer").fromFirstOccurrenceOf (".", true, false));
    } },
    LyingCase { "ByteCountAboveTheText",  [] (juce::XmlElement& e)
    {
        const auto text = e.getStringAttribute ("AudioBuffer");
        // Doubling the true count gives a number of believable size, which a plain upper limit
        // would let through. Only a comparison with the characters actually there exposes it.
        const auto count = text.upToFirstOccurrenceOf (".", false, false).getLargeIntValue();
        e.setAttribute ("AudioBuffer", juce::String (count * 2) + text.fromFirstOccurrenceOf (".", true, false));
    } },
    LyingCase { "TruncatedText",          [] (juce::XmlElement& e)
    {
        // The reverse of the row above: the count in front is still the true one, but half of the
        // characters it promises are gone.
        const auto text = e.getStringAttribute ("AudioBuffer");
        e.setAttribute ("AudioBuffer", text.dropLastCharacters (text.length() / 2));
    } },
    LyingCase { "NoDot",                  [] (juce::XmlElement& e) { e.setAttribute ("AudioBuffer", "12345"); } },
    LyingCase { "NotAudio",               [] (juce::XmlElement& e)
    {
        // A proper base-64 text with a true count of 29 bytes, so the refusal has to come from
        // finding no audio format in them.
        juce::MemoryBlock text ("plain text, not an audio file", 29);
        e.setAttribute ("AudioBuffer", text.toBase64Encoding());
    } },
    // A damaged project's loop: zeros where its FLAC belongs.
    LyingCase { "ZerosInPlaceOfTheFlac",  [] (juce::XmlElement& e)
    {
        // Here too the text is well formed and its count is right; only the decoded bytes are
        // worthless.
        e.setAttribute ("AudioBuffer", juce::MemoryBlock (100000, true).toBase64Encoding());
    }, false },
    LyingCase { "HeaderClaimsMoreFrames", [] (juce::XmlElement& e)
    {
        juce::MemoryBlock bytes;
        bytes.fromBase64Encoding (e.getStringAttribute ("AudioBuffer"));
        auto* data = static_cast<juce::uint8*> (bytes.getData());

        // Looks for the id of the WAV's data chunk, whose size follows as four little-endian
        // bytes. Stopping 8 bytes before the end keeps the writes below inside the block.
        for (size_t i = 0; i + 8 < bytes.getSize(); ++i)
            if (std::memcmp (data + i, "data", 4) == 0)
            {
                // Sets the chunk size to 0x7ffffff0, or 2147483632 bytes, where the loop really
                // has 44100 * 2 * 4 = 352800.
                data[i + 4] = 0xf0; data[i + 5] = 0xff; data[i + 6] = 0xff; data[i + 7] = 0x7f;
                break;
            }

        e.setAttribute ("AudioBuffer", bytes.toBase64Encoding());
        // 50000000 frames of 8 bytes need 400000000 bytes, which fits the size claimed above.
        // Header and "Length" therefore support each other, and only the amount of real data
        // contradicts them.
        e.setAttribute ("Length", 50000000);
    } },
    // Half of the loop's FLAC decodes to less than "Length".
    LyingCase { "FlacCutShort",           [] (juce::XmlElement& e)
    {
        juce::MemoryBlock bytes;
        bytes.fromBase64Encoding (e.getStringAttribute ("AudioBuffer"));
        // Cutting the bytes and not the text keeps the count correct and the start of the file
        // intact, unlike "TruncatedText", so the shortage appears only in the audio itself.
        bytes.setSize (bytes.getSize() / 2);
        e.setAttribute ("AudioBuffer", bytes.toBase64Encoding());
    }, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// The tempo is given as the attribute's text, since values such as "nan" and "abc" have to pass
// through the same parsing as a real file's.
struct TempoValueCase { const char* text; double expected; };
class SanitisesTheTempo : public ::testing::TestWithParam<TempoValueCase> {};

TEST_P (SanitisesTheTempo, FromXml)
{
    auto e = makeLoop (true)->sampleToXML();
    e->setAttribute ("BPM", GetParam().text);

    Sample s (true);
    s.embedAsWav = true;
    // A bad tempo does not refuse the load: the audio still arrives and only the value is
    // replaced.
    ASSERT_TRUE (s.sampleFromXML (e.get(), false, false));
    EXPECT_EQ (s.loopBpm, GetParam().expected);
}

// Anything unusable becomes 120. "1e300" and "1e-300" are finite and positive, so a test for those
// two properties alone would not be enough; the tempo must also lie in a sensible range. The cases
// are named by index, as texts like "-90" are not valid in a test name.
INSTANTIATE_TEST_SUITE_P (Values, SanitisesTheTempo, ::testing::Values (
    TempoValueCase { "128.0", 128.0 },
    TempoValueCase { "87.5", 87.5 },
    TempoValueCase { "nan", 120.0 },
    TempoValueCase { "inf", 120.0 },
    TempoValueCase { "-inf", 120.0 },
    TempoValueCase { "0", 120.0 },
    TempoValueCase { "-90", 120.0 },
    TempoValueCase { "1e300", 120.0 },
    TempoValueCase { "1e-300", 120.0 },
    TempoValueCase { "abc", 120.0 }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST (SampleXml, AFileNameFromXmlNeverMakesAPath)
{
    auto e = makeLoop (true)->sampleToXML();
    // Mixes both kinds of slash, parent folders, a colon and a star, so the name would be a path
    // or an illegal name on one platform or another.
    e->setAttribute ("FileName", "../../../etc/evil/..\\name:with*chars");

    Sample s (false);
    s.embedAsWav = true;
    ASSERT_TRUE (s.sampleFromXML (e.get(), false, false));

    const auto file = s.sampleToTempFile();
    ASSERT_TRUE (file.existsAsFile());
    // The file sits in a folder of its own directly inside the private temporary folder. A ".."
    // that had survived would change this grandparent. It is also why the clean-up at the end can
    // delete the file's whole parent folder.
    EXPECT_EQ (file.getParentDirectory().getParentDirectory(), getPrivateTemporaryFolder());
    EXPECT_FALSE (file.getFileName().containsAnyOf ("/\\:*"));
    EXPECT_TRUE (file.hasFileExtension ("wav"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The format is found from the written file by JUCE, so it is the contents that are checked
    // here and not just the extension.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((int) reader->bitsPerSample, 32);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->lengthInSamples, 44100);
    file.getParentDirectory().deleteRecursively();
}

TEST (SampleXml, LoadsASideFileOnTheWorker)
{
    TempFolder temp;
    const auto side = temp["Preset.quarnLoop"];
    // The side file is nothing but the saved element as the root of an XML document.
    ASSERT_TRUE (makeLoop (false)->sampleToXML()->writeTo (side));

    Sample s (true);
    TwoPointSlicer slicer;
    // This handler counts how often it is asked to slice, which is how the test notices slices
    // being recomputed over the ones from the file.
    s.sliceModeHandler = &slicer;
    RecordingListener listener;
    s.addListener (&listener);
    listener.reset();

    s.loadSoundFromXMLFile (side, true, false);
    // Right after the call only the announcement has been made; the completion comes later, once
    // messages are pumped.
    EXPECT_EQ (listener.events, juce::StringArray ("beforeSampleLoad"));
    ASSERT_TRUE (waitForLoads (listener, 1));

    // The slices come with the file: only the completion is told, nothing is recomputed.
    EXPECT_EQ (listener.events, juce::StringArray ("beforeSampleLoad", "sampleFinishedLoading"));
    EXPECT_EQ (slicer.slicings, 0);
    EXPECT_EQ (s.getNumSlicePoints(), 3);
    EXPECT_EQ (s.lengthInSamples, 44100);
    EXPECT_EQ (s.fileName, juce::String ("Funky Loop"));

    // A file that does not parse still reports its completion; the loop stays.
    const auto broken = temp["Broken.quarnLoop"];
    // Ends in the middle of an attribute, so no element comes out of the parser at all.
    broken.replaceWithText ("<Sample FileName=");
    s.loadSoundFromXMLFile (broken, true, false);
    // The count is a running total: 2 means the load above plus this one. Waiting for it proves
    // that a failed load does not leave its listeners waiting.
    ASSERT_TRUE (waitForLoads (listener, 2));
    EXPECT_EQ (s.lengthInSamples, 44100);
    s.removeListener (&listener);
}

// A preset or host state is outside data: the float WAV of a drum lane or the bass may
// carry NaN or infinities, which played would poison every voice, effect and bus they
// reach. They arrive as silence; every other sample as it was.
TEST (SampleXml, NonFiniteSamplesOfEmbeddedFloatAudioArriveAsSilence)
{
    // Saved as WAV because 32-bit floats can hold NaN and infinities, while the 16-bit integers of
    // FLAC cannot.
    auto hostile = makeLoop (true, false);
    // The edits go into a copy that is then set as the new audio, so a buffer already handed to
    // the sample is not changed in place.
    auto audio = std::make_unique<juce::AudioBuffer<float>> (*hostile->unstretchedAudio.get());
    const auto untouched = audio->getSample (1, 500);
    audio->setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    audio->setSample (1, 200, std::numeric_limits<float>::infinity());
    // The three kinds of value are spread over both channels, and this one sits in the last frame,
    // 44099, to catch a check that stops one frame early.
    audio->setSample (0, 44099, -std::numeric_limits<float>::infinity());
    hostile->unstretchedAudio.set (std::move (audio));
    const auto e = hostile->sampleToXML();
    ASSERT_NE (e, nullptr);

    Sample copy (false);
    copy.embedAsWav = true;
    ASSERT_TRUE (copy.sampleFromXML (e.get(), true, false));

    const auto restored = copy.unstretchedAudio.get();
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getSample (0, 100), 0.0f);
    EXPECT_EQ (restored->getSample (1, 200), 0.0f);
    EXPECT_EQ (restored->getSample (0, 44099), 0.0f);
    // A neighbour that was finite must come back bit for bit; clearing or scaling the whole buffer
    // would fail here.
    EXPECT_EQ (restored->getSample (1, 500), untouched);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < restored->getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (restored->getSample (ch, i))) << ch << ", " << i;
}

//==============================================================================
// The audio text is kept from one save to the next, since it is nearly all of a saved state
// and slow to make: whatever way the audio changes, the next save must write the new
// audio's text, the one a fresh encoding gives, and never the old one.
TEST (SampleXml, TheKeptAudioTextFollowsEveryChangeOfTheAudio)
{
    TempFolder files;
    juce::WavAudioFormat wav;
    // Differs from the loop in length, rate and level, so its text cannot be mistaken for the
    // loop's.
    ASSERT_TRUE (writeAudioFile (files["other.wav"], wav, makeTone (2, 22050, 48000.0, 0.3f), 48000.0, 24));

    for (const bool asWav : { false, true })
    {
        SCOPED_TRACE (asWav ? "WAV" : "FLAC");
        // Declared before the sample that points to it, so it is destroyed after that sample.
        NullProcessor owner;
        auto s = makeLoop (asWav);
        s->owner = &owner;

        // Goes through the normal save, which may use the kept text. No element is turned into an
        // empty string, to match what fresh gives for a sample without audio.
        const auto saved = [&s]
        {
            const auto xml = s->sampleToXML();
            return xml != nullptr ? xml->getStringAttribute ("AudioBuffer") : juce::String();
        };
        // Encodes the current audio from the beginning with the current rate and kind, never
        // looking at a kept text. This is the answer that saved is measured against.
        const auto fresh = [&s]
        {
            const auto audio = s->unstretchedAudio.get();
            return audio != nullptr ? Sample::encodeAudioText (*audio, s->sampleRate, s->embedAsWav) : juce::String();
        };

        // Audio that leaves the float range the decoders keep, and loud enough to clip in 16 bits.
        auto wild = std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 3000, 44100.0, 0.9f));
        // None of these values survives a save and a restore unchanged in both formats: 16-bit
        // FLAC cannot hold 1000 or -3, and the NaN comes back as silence. After a restore the
        // audio may thus differ from what the text was made of, and the next text must match the
        // audio.
        wild->setSample (0, 10, 1000.0f);
        wild->setSample (1, 20, std::numeric_limits<float>::quiet_NaN());
        wild->setSample (1, 30, -3.0f);

        const auto first = saved();
        ASSERT_TRUE (first.isNotEmpty());
        // Compared as a whole: a difference printed would be megabytes of text.
        EXPECT_TRUE (first == fresh());
        const auto firstElement = s->sampleToXML();

        struct Change { const char* what; std::function<void()> make; };
        // The changes run in this order on one sample, each starting from what the one before left
        // behind, so rows cannot be moved freely. "wild" is moved away by its row and can be taken
        // only once per pass. The last row brings back the first state after the sample was
        // cleared, which the check after the loop relies on.
        const Change changes[] = {
            { "a stretched copy made", [&] { s->stretchedAudio.set (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 500, 44100.0)), 0.5); } },
            { "a file dropped",        [&] { s->loadSound (files["other.wav"], false, false); } },
            { "audio taken",           [&] { s->takeAudio (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 4000, 44100.0, 0.2f)), 44100.0, "Taken"); } },
            { "its own state restored", [&] { ASSERT_TRUE (s->sampleFromXML (firstElement.get(), false, false)); } },
            // The same text, but only part of its audio read.
            { "a shorter state restored", [&] { auto e = std::make_unique<juce::XmlElement> (*firstElement);
                                                 // Asking for fewer frames than the text holds is
                                                 // allowed, unlike asking for more. The text read is
                                                 // still that of 44100 frames, so keeping it for
                                                 // these 20000 would save the wrong audio.
                                                 e->setAttribute ("Length", 20000);
                                                 ASSERT_TRUE (s->sampleFromXML (e.get(), false, false)); } },
            { "its own state again", [&] { ASSERT_TRUE (s->sampleFromXML (firstElement.get(), false, false)); } },
            { "cut to its slices",     [&] { s->stringToSlicePoints ("0.1,0.5"); s->startSlice = 0; s->endSlice = 1; ASSERT_TRUE (s->cropToPlayableRange()); } },
            { "a wild buffer taken",   [&] { s->takeAudio (std::move (wild), 44100.0, "Wild"); } },
            { "that state restored",   [&] { const auto e = s->sampleToXML(); ASSERT_TRUE (s->sampleFromXML (e.get(), false, false)); } },
            { "another rate",          [&] { s->sampleRate = 22050.0; } },
            { "cleared",               [&] { s->clear(); } },
            { "the first restored",    [&] { ASSERT_TRUE (s->sampleFromXML (firstElement.get(), false, false)); } },
        };

        auto previous = first;

        for (const auto& change : changes)
        {
            SCOPED_TRACE (change.what);
            change.make();
            const auto now = saved();
            EXPECT_TRUE (now == fresh());
            // The second save in a row has nothing new to encode and may return the kept text,
            // which must be the same as what was just written.
            EXPECT_TRUE (saved() == now);
            previous = now;
        }

        EXPECT_TRUE (previous == first);
        // Lets messages still queued by the changes run while the sample and its owner exist.
        test::pumpMessages (20);
    }
}

// A state restored from the text this sample wrote keeps that text for the next save,
// instead of encoding the audio again.
TEST (SampleXml, ARestoredStateKeepsItsAudioTextForTheNextSave)
{
    for (const bool asWav : { false, true })
    {
        SCOPED_TRACE (asWav ? "WAV" : "FLAC");
        auto s = makeLoop (asWav);
        const auto element = s->sampleToXML();
        const auto text = element->getStringAttribute ("AudioBuffer");
        // The save just above is what makes this file. Its address serves as a fingerprint: the
        // same pointer later means the same encoding, not a new one that happens to be equal.
        const auto file = s->getReadyAudioFile();
        ASSERT_NE (file, nullptr);

        // The sample gets newly decoded audio here, yet the file must be carried over, since it
        // already matches that audio.
        ASSERT_TRUE (s->sampleFromXML (element.get(), false, false));
        EXPECT_EQ (s->getReadyAudioFile(), file);
        const auto again = s->sampleToXML()->getStringAttribute ("AudioBuffer");
        EXPECT_EQ (s->getReadyAudioFile(), file);
        EXPECT_TRUE (again == text);
        // Keeping the text is right only if encoding the decoded audio would give the same one.
        // For FLAC that holds because decoded samples already lie on 16-bit steps and are not
        // rounded again.
        EXPECT_TRUE (again == Sample::encodeAudioText (*s->unstretchedAudio.get(), s->sampleRate, s->embedAsWav));
        test::pumpMessages (20);
    }
}

// New audio has its text made on a worker as it comes in, so that the first save after a
// load, a drop or a restore finds it ready; audio replaced again meanwhile, or a sample gone
// meanwhile, never has the older text saved nor holds the worker up.
TEST (SampleXml, NewAudioHasItsTextMadeAheadOfTheNextSave)
{
    for (const bool asWav : { false, true })
    {
        SCOPED_TRACE (asWav ? "WAV" : "FLAC");
        NullProcessor owner;
        Sample s (true);
        s.xmlName = "Sample";
        s.embedAsWav = asWav;
        s.owner = &owner;

        {
            // A long loop, gone before its text can have been made.
            Sample gone (true);
            gone.xmlName = "Sample";
            gone.owner = &owner;
            // 60 seconds of stereo are 2646000 frames, a long encoding, and the sample is
            // destroyed at the end of this block while that work may still be waiting or running.
            gone.takeAudio (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 60 * 44100, 44100.0)), 44100.0, "Long");
        }

        // Replaced at once by the next line. The two differ in length, level and rate, so a text
        // made from the first could not pass for the second's.
        s.takeAudio (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 5 * 44100, 44100.0, 0.4f)), 44100.0, "First");
        s.takeAudio (std::make_unique<juce::AudioBuffer<float>> (makeTone (2, 3 * 44100, 48000.0, 0.6f)), 48000.0, "Second");
        ASSERT_TRUE (test::pumpUntil ([&] { return s.isAudioTextReady(); }));

        // Fetched before the save, so that the comparison after it shows whether the save used
        // this file or made another.
        const auto file = s.getReadyAudioFile();
        const auto made = s.sampleToXML()->getStringAttribute ("AudioBuffer");
        EXPECT_EQ (s.getReadyAudioFile(), file) << "the save wrote the text of the file made ahead";
        EXPECT_TRUE (made == Sample::encodeAudioText (*s.unstretchedAudio.get(), 48000.0, asWav));

        // Another rate for the same audio is another text.
        s.sampleRate = 44100.0;
        // The buffer is untouched, so readiness has to depend on the rate as well as on the audio.
        // The next save must then encode for 44100 Hz.
        EXPECT_FALSE (s.isAudioTextReady());
        EXPECT_TRUE (s.sampleToXML()->getStringAttribute ("AudioBuffer") == Sample::encodeAudioText (*s.unstretchedAudio.get(), 44100.0, asWav));
        test::pumpMessages (20);
    }
}

// The embedded audio is the framework's own WAV (32-bit float) or FLAC (16-bit, on the
// loop's exact steps) file, in the framework's base-64 text: a state saved today reads in
// every earlier version, and one saved before reads back to the very same text. Checked
// against the framework's writers with its own memory stream, from a loop of one frame to
// one whose file is many times the first pages the text's maker sets aside.
TEST (SampleXml, TheAudioTextIsTheFrameworksFileInItsBase64Form)
{
    // Builds the expected text with JUCE's writers only, sharing no code with encodeAudioText
    // beyond the framework itself.
    const auto reference = [] (const juce::AudioBuffer<float>& audio, double rate, bool asWav)
    {
        juce::MemoryBlock block;
        // Passed as a raw pointer because the writer takes ownership of the stream and deletes it.
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer;

        // Bit depth, the empty metadata and the quality index at the end all have to match what
        // encodeAudioText uses: another FLAC quality, for one, can give other bytes for the same
        // audio.
        if (asWav)
            writer.reset (juce::WavAudioFormat().createWriterFor (stream, rate, 2, 32, {}, 0));
        else
            writer.reset (juce::FlacAudioFormat().createWriterFor (stream, rate, 2, 16, {}, 10));

        if (asWav)
        {
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        else
        {
            // The loop is on 16-bit steps: step k goes to the writer as k in the top bits.
            std::vector<int> left ((size_t) audio.getNumSamples()), right ((size_t) audio.getNumSamples());

            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                // A sample of 0.5 becomes step 16384 and then 16384 * 65536 = 1073741824. The
                // lowest step, -32768, lands exactly on the smallest 32-bit integer, so nothing
                // overflows.
                left[(size_t) i] = (int) std::lround (audio.getSample (0, i) * 32768.0f) * 65536;
                right[(size_t) i] = (int) std::lround (audio.getSample (1, i) * 32768.0f) * 65536;
            }

            // The writer expects the list of channels to end with a null pointer.
            const int* channels[] = { left.data(), right.data(), nullptr };
            writer->write (channels, audio.getNumSamples());
        }

        // Destroying the writer completes the file's header and closes the stream, which trims the
        // block to the bytes written. Encoding the block before this would give an unfinished
        // file.
        writer.reset();
        return block.toBase64Encoding();
    };

    // The fixed seed makes the noise the same in every run, so a failure can be repeated.
    juce::Random random (60);

    // At 8 bytes a frame the WAV data is 8, 35280 and 3528000 bytes long.
    for (const auto frames : { 1, 4410, 10 * 44100 })
    {
        // Noise on 16-bit steps, which FLAC cannot make much smaller.
        juce::AudioBuffer<float> audio (2, frames);

        // Steps run from -32768 to 32767, giving samples from -1.0 to just under 1.0. A float
        // holds each of them exactly, so the rounding in reference returns the very step chosen
        // here.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample (c, i, (float) (random.nextInt (65536) - 32768) / 32768.0f);

        for (const bool asWav : { true, false })
        {
            SCOPED_TRACE (juce::String (frames) + (asWav ? " frames, WAV" : " frames, FLAC"));
            EXPECT_TRUE (Sample::encodeAudioText (audio, 44100.0, asWav) == reference (audio, 44100.0, asWav));
        }
    }
}
