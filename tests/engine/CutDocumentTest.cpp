#include <gtest/gtest.h>
#include "engine/ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/UntrustedXml.h"
#include "TestHelpers.h"

// A session, a preset or a loop file that ends early (a disk that filled, a copy stopped, a
// host that kept only part of a blob) is damaged: it is refused as any damaged one is, and
// the instrument keeps what it had. Only a document that still holds its whole root element
// (a cut in the line end after it) loads, and then it loads exactly as the whole one does.
namespace
{
using Processor = CorvaneSlicerAudioProcessor;
using corvane::test::TemporaryMakerFolder;

juce::MemoryBlock saveState (Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** A small session: a short loop, a level and a note. */
void makeSmallSession (Processor& p, const juce::File& folder, const char* name, int frames, float level)
{
    juce::AudioBuffer<float> audio (2, frames);

    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.5f * std::sin (0.07f * (float) (i + ch)));

    const auto file = folder.getChildFile (juce::String (name) + ".wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    writer.reset();

    p.getLoop().loadSound (file, false, false);
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return p.getLoop().lengthInSamples == frames && ! p.isSuspended()
                                                          && ! p.getLoop().isLoadReportPending(); }));
    p.state.getParameter (DRUM1LEVEL).setRangedValue (level, false);
    p.slicePatterns[0].addNote (40, 1.0f, 0.5f, 1.0f);
}

/** The host's blob of the first `length` bytes of a saved state's text, its length field
    saying so, as a host that kept only part of it hands it back. */
juce::MemoryBlock cutBlob (const juce::MemoryBlock& whole, size_t length)
{
    juce::MemoryBlock cut (8 + length + 1, true);
    cut.copyFrom (whole.getData(), 0, 8 + length);
    const auto stored = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
    cut.copyFrom (&stored, 4, 4);
    return cut;
}

/** What a processor holds, to see that a refused document changed nothing. */
struct Held
{
    explicit Held (Processor& p)
        : audio (p.getLoop().unstretchedAudio.get()), level (p.state.getParameter (DRUM1LEVEL).getValue()),
          preset (p.state.presetName), notes (p.slicePatterns[0].getNotesAsText()) {}

    bool operator== (const Held& other) const
    {
        return audio == other.audio && level == other.level && preset == other.preset && notes == other.notes;
    }

    corvane::SharedAudioBuffer::Ptr audio;
    float level;
    juce::String preset, notes;
};
}

TEST (CutDocument, EveryCutOfASavedStateIsRefusedAndTheInstrumentKeepsWhatItHad)
{
    TemporaryMakerFolder maker, otherMaker;
    auto source = corvane::test::makeProcessor (maker.folder);
    makeSmallSession (*source, maker.folder, "Short", 600, -6.0f);
    const auto whole = saveState (*source);
    const auto textLength = whole.getSize() - 9;

    auto p = corvane::test::makeProcessor (otherMaker.folder);
    makeSmallSession (*p, otherMaker.folder, "Other", 900, -18.0f);
    const auto before = saveState (*p);
    const Held held (*p);

    int accepted = 0;

    for (size_t length = 1; length < textLength; ++length)
    {
        const auto cut = cutBlob (whole, length);
        p->setStateInformation (cut.getData(), (int) cut.getSize());

        if (! p->state.getLastLoadProblem().startsWith ("The host's saved state was not restored: "))
        {
            ++accepted;
            ADD_FAILURE() << "a cut after " << length << " of " << textLength << " bytes was restored";
            break;
        }

        if (! (Held (*p) == held))
        {
            ADD_FAILURE() << "a cut after " << length << " bytes changed what the instrument held";
            break;
        }
    }

    EXPECT_EQ (accepted, 0);
    corvane::test::pumpMessages (20);
    EXPECT_TRUE (saveState (*p) == before);

    // The whole one restores, and saves again as it was.
    p->setStateInformation (whole.getData(), (int) whole.getSize());
    EXPECT_TRUE (p->state.getLastLoadProblem().isEmpty());
    ASSERT_TRUE (corvane::test::pumpUntil ([&] { return p->getLoop().lengthInSamples == 600 && ! p->isSuspended(); }));
    EXPECT_TRUE (saveState (*p) == saveState (*source));
}

// A preset file and its loop file: every cut is refused with the message of a damaged
// one (the preset's name, or the loop file's), and the instrument keeps its state and loop;
// a cut of the line end after the root element alone loads as the whole file does.
TEST (CutDocument, EveryCutOfAPresetAndOfItsLoopFileIsRefusedOrLoadsAsTheWholeOne)
{
    TemporaryMakerFolder maker;
    auto p = corvane::test::makeProcessor (maker.folder);
    makeSmallSession (*p, maker.folder, "Short", 600, -6.0f);

    const auto bank = p->state.banksFolder.getChildFile ("Bank");
    ASSERT_TRUE (p->state.savePreset (bank.getChildFile ("Whole")));
    juce::MemoryBlock preset, loopFile;
    ASSERT_TRUE (bank.getChildFile ("Whole").getChildFile ("Whole.quarn").loadFileAsData (preset));
    ASSERT_TRUE (bank.getChildFile ("Whole").getChildFile ("Whole.quarnLoop").loadFileAsData (loopFile));
    const auto wholeLoop = p->getLoop().sampleToXML();

    makeSmallSession (*p, maker.folder, "Other", 900, -18.0f);
    p->state.presetName = "Kept";
    Held held (*p);

    struct Document { const char* name; const juce::MemoryBlock& bytes; };

    for (const auto& document : { Document { "the preset", preset }, Document { "its loop file", loopFile } })
    {
        SCOPED_TRACE (document.name);
        const bool isPreset = &document.bytes == &preset;
        const auto folder = bank.getChildFile ("Cut");
        folder.createDirectory();
        const auto presetFile = folder.getChildFile ("Cut.quarn");
        const auto sideFile = folder.getChildFile ("Cut.quarnLoop");
        ASSERT_TRUE (sideFile.replaceWithData (loopFile.getData(), loopFile.getSize()));

        const auto* bytes = static_cast<const char*> (document.bytes.getData());
        const auto size = document.bytes.getSize();
        const auto closed = juce::String (juce::CharPointer_UTF8 (bytes), size).lastIndexOfChar ('>') + 1;
        ASSERT_GT (closed, 0);

        for (size_t length = 1; length < size; ++length)
        {
            // Every cut is read as the loaders read it; every 61st goes through the loader
            // itself (the loaders' answers to each kind of refusal are the same).
            if (length % 61 != 0 && (int) length < closed)
            {
                if (corvane::UntrustedXml::parseText (bytes, length).element != nullptr)
                {
                    ADD_FAILURE() << "a cut after " << length << " of " << size << " bytes was read";
                    break;
                }

                continue;
            }

            const auto& target = isPreset ? presetFile : sideFile;
            ASSERT_TRUE (target.replaceWithData (bytes, length));
            bool loaded;

            if (isPreset)
            {
                loaded = p->state.loadPresetInternal (presetFile, true);
            }
            else
            {
                p->getLoop().loadSoundFromXMLFile (sideFile, false, false);
                loaded = p->getLoop().getLastLoadProblem().isEmpty();
            }

            if ((int) length < closed)
            {
                const auto problem = isPreset ? p->state.getLastLoadProblem() : p->getLoop().getLastLoadProblem();
                const auto expected = isPreset ? "The preset \"Cut\" was not loaded: " : "\"Cut.quarnLoop\" was not loaded: ";

                if (loaded || ! problem.startsWith (expected) || ! (Held (*p) == held))
                {
                    ADD_FAILURE() << "a cut after " << length << " of " << size << " bytes was taken: " << problem;
                    break;
                }

                continue;
            }

            // Only the line end is missing: the whole document, the loop just as saved.
            EXPECT_TRUE (loaded) << length;
            ASSERT_TRUE (corvane::test::pumpUntil ([&] { return ! p->isSuspended() && ! p->getLoop().isLoadReportPending()
                                                              && ! p->getLoop().isLoading(); }));
            const auto restored = p->getLoop().sampleToXML();
            ASSERT_NE (restored, nullptr);
            EXPECT_TRUE (restored->isEquivalentTo (wholeLoop.get(), false)) << length;

            // Back to what the instrument held, for the next cut.
            makeSmallSession (*p, maker.folder, "Other", 900, -18.0f);
            p->state.presetName = "Kept";
            p->slicePatterns[0].clearNotes();
            p->slicePatterns[0].addNote (40, 1.0f, 0.5f, 1.0f);
            held = Held (*p);
        }

        corvane::test::pumpMessages (20);
        ASSERT_NE (p->getLoop().unstretchedAudio.get(), nullptr);
        EXPECT_EQ (p->getLoop().lengthInSamples, 900);
    }
}

// The parser's own answer for cuts of each kind: inside the root's opening tag (after its
// name, an attribute, "=", the opening quote), inside a child, inside the closing tag.
TEST (CutDocument, TheParserRefusesADocumentThatEndsBeforeItsRootCloses)
{
    const juce::String whole ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PluginState a=\"1\" b='2'><Child c=\"3\"/><Text>t &amp; u</Text></PluginState>\r\n");

    for (int length = 1; length <= whole.length(); ++length)
    {
        const auto parsed = corvane::UntrustedXml::parseText (whole.toRawUTF8(), (size_t) length);
        const bool holdsRoot = length >= whole.indexOf ("</PluginState>") + 14;

        if (holdsRoot)
        {
            ASSERT_NE (parsed.element, nullptr) << length << ": " << parsed.error;
            EXPECT_EQ (parsed.element->getChildByName ("Child")->getStringAttribute ("c"), "3");
        }
        else
        {
            EXPECT_EQ (parsed.element, nullptr) << "a cut after " << length << " bytes: " << whole.substring (0, length);
        }
    }
}
