// Writes the seed corpus of every fuzz target from the real instrument, so that each seed
// is what the instrument itself saves (replay --write-seeds FOLDER). Seeds are kept small:
// a loop of a few hundred frames, a pattern of a few notes.

#include "FuzzTarget.h"
#include "SeedCorpus.h"

namespace
{
juce::File seedFile (const juce::File& folder, const char* target, const juce::String& name)
{
    auto file = folder.getChildFile (target).getChildFile (name);
    file.getParentDirectory().createDirectory();
    return file;
}

void writeBytes (const juce::File& file, juce::uint8 prefix, const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock withPrefix (&prefix, 1);
    withPrefix.append (bytes.getData(), bytes.getSize());
    file.replaceWithData (withPrefix.getData(), withPrefix.getSize());
}

std::unique_ptr<juce::AudioBuffer<float>> tone (int frames, float frequency)
{
    auto audio = std::make_unique<juce::AudioBuffer<float>> (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        const auto v = 0.5f * std::sin ((float) i * frequency);
        audio->setSample (0, i, v);
        audio->setSample (1, i, -v);
    }

    return audio;
}

/** The loop and one drum lane hold short sounds; the loop has four slices. */
void fillInstrument (CorvaneSlicerAudioProcessor& p)
{
    auto& loop = p.getLoop();
    loop.sampleRate = 22050.0;
    loop.lengthInSamples = 400;
    loop.fileName = "Seed 120 BPM";
    loop.unstretchedAudio.set (tone (400, 0.05f));
    juce::Array<double, juce::CriticalSection> points;

    for (int i = 0; i <= 4; ++i)
        points.add (100.0 * i / 22050.0);

    loop.replaceSlicePoints (points, false);

    auto& drum = p.getDrumSample (0);
    drum.sampleRate = 22050.0;
    drum.lengthInSamples = 64;
    drum.unstretchedAudio.set (tone (64, 0.3f));

    p.slicePatterns[0].addNote (0, 0.0f, 0.5f, 0.9f);
    p.slicePatterns[0].addNote (2, 1.5f, 0.25f, 0.5f);
    p.drumPatterns[0].addNote (3, 0.5f, 0.25f, 1.0f);
}

juce::MemoryBlock encoded (juce::AudioFormat& format, int bits)
{
    juce::MemoryBlock bytes;
    auto audio = tone (300, 0.07f);

    {
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (bytes, false),
                                                                                 22050.0, 2, bits, {}, 0));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (*audio, 0, audio->getNumSamples());
    }

    return bytes;
}
}

namespace corvane::fuzz
{
void writeSeedCorpus (const juce::File& folder)
{
    auto& p = processor();
    fillInstrument (p);

    // The host state blob with the loop and a drum sample embedded.
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    seedFile (folder, "host_state", "instrument-blob").replaceWithData (blob.getData(), blob.getSize());
    seedFile (folder, "state_round_trip", "instrument-blob").replaceWithData (blob.getData(), blob.getSize());

    // The same state with the fields that grew past their bounds in older versions: an
    // author longer than a text field, keys and a note identifier at the integer limits.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
    {
        xml->setAttribute ("Author", juce::String::repeatedString ("Long Author | ", 100));

        if (auto* slices = xml->getChildByName ("SliceSeq"))
            slices->setAttribute ("Notes", "-2147483648,0,0.5,1,0.5,0,0,1;2147483647,1,0.5,1.5,0.5,0,0,9223372036854775807");

        juce::MemoryBlock grown;
        juce::AudioProcessor::copyXmlToBinary (*xml, grown);
        seedFile (folder, "state_round_trip", "fields-past-their-bounds").replaceWithData (grown.getData(), grown.getSize());
    }

    // A preset and its loop's side file, as a save writes them.
    const auto presetFolder = workFolder().getChildFile ("Seeds").getChildFile ("Seed");
    p.state.savePreset (presetFolder);
    presetFolder.getChildFile ("Seed." + p.state.presetExtension).copyFileTo (seedFile (folder, "preset", "instrument-preset"));
    presetFolder.getChildFile (juce::String ("Seed") + PluginState::loopFileExtension).copyFileTo (seedFile (folder, "sample_xml", "instrument-loop"));

    if (auto drum = p.getDrumSample (0).sampleToXML())
        drum->writeTo (seedFile (folder, "sample_xml", "drum-lane-wav"));

    seedFile (folder, "settings", "Settings.txt")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Settings StartNote=\"C2\" EnableGUIRenderer=\"1\" BeatStarter=\"0\" AppendName=\"1\""
                          " LinkPitch=\"0\" LinkSeqSliceStartNote=\"1\" ExportDrumStems=\"0\" Quality=\"Best (Slow)\""
                          " SkinName=\"Default\"/>\n");

    // The audio formats the loop is dropped as; the first byte picks the extension.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    writeBytes (seedFile (folder, "audio_file", "wav-16"), 0, encoded (wav, 16));
    writeBytes (seedFile (folder, "audio_file", "wav-float"), 0, encoded (wav, 32));
    writeBytes (seedFile (folder, "audio_file", "aiff-24"), 1, encoded (aiff, 24));
    writeBytes (seedFile (folder, "audio_file", "flac-16"), 2, encoded (flac, 16));
    writeBytes (seedFile (folder, "audio_file", "ogg"), 3, encoded (ogg, 16));

    // Folder names as old sample packs carry them (a lone 0x80, overlong forms) beside
    // readable ones, through each door of the listing target.
    const std::string names = "Drums\nB\xc3\xa4sse \xe2\x99\xaa\nBank \x80 One\n\xc1\x81 Kit\nLoops \xc0\xaf Two\n.hidden";

    for (juce::uint8 door = 0; door < 3; ++door)
        writeBytes (seedFile (folder, "folder_names", "names-door-" + juce::String (door)), door,
                    juce::MemoryBlock (names.data(), names.size()));

    writeBytes (seedFile (folder, "folder_names", "readable-archive"), 2, juce::MemoryBlock ("Kick\nSnare", 10));

    // A slice pattern and a drum pattern as their drag-out writes them.
    for (auto [prefix, name] : { std::pair<juce::uint8, const char*> { 0, "slice-pattern" }, { 1, "drum-pattern" } })
    {
        SequenceData& pattern = prefix == 1 ? static_cast<SequenceData&> (p.drumPatterns[0])
                                            : static_cast<SequenceData&> (p.slicePatterns[0]);
        const auto midi = workFolder().getChildFile ("seed.mid");
        pattern.writeMidiFile (midi);
        juce::MemoryBlock bytes;
        midi.loadFileAsData (bytes);
        writeBytes (seedFile (folder, "midi_file", name), prefix, bytes);
    }
}
}
