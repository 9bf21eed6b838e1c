#pragma once

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "TestHelpers.h"
#include "sample/Sample.h"

#include <cmath>
#include <memory>
#include <cstring>
#include <vector>

// Fixtures for the loop model's tests: audio made here, files written into a fresh
// temporary folder, and small stand-ins for the processor, the slicer and a listener.
namespace corvane::sampletest
{
/** A stream of `length` bytes that begins with `start` and holds zeros after it, without
    the memory: a download that never finished, a renamed disk image. Counts what is read. */
class ZeroFilledStream  : public juce::InputStream
{
public:
    ZeroFilledStream (const juce::MemoryBlock& startBytes, juce::int64 length) : start (startBytes), total (length) {}

    juce::int64 getTotalLength() override       { return total; }
    bool isExhausted() override                 { return position >= total; }
    juce::int64 getPosition() override          { return position; }
    bool setPosition (juce::int64 p) override   { position = juce::jlimit ((juce::int64) 0, total, p); return true; }

    int read (void* destination, int maxBytes) override
    {
        const auto n = (int) juce::jmin ((juce::int64) maxBytes, total - position);
        std::memset (destination, 0, (size_t) n);

        if (position < (juce::int64) start.getSize())
            std::memcpy (destination, static_cast<const char*> (start.getData()) + position,
                         (size_t) juce::jmin ((juce::int64) n, (juce::int64) start.getSize() - position));

        position += n;
        *bytesRead += n;
        return n;
    }

    std::shared_ptr<juce::int64> bytesRead = std::make_shared<juce::int64> (0);

private:
    const juce::MemoryBlock start;
    const juce::int64 total;
    juce::int64 position = 0;
};

/** A distinct, deterministic test signal: a sine per channel at different frequencies. */
inline juce::AudioBuffer<float> makeTone (int channels, int frames, double rate, float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 * (c + 1)) * i / rate));

    return buffer;
}

/** Clicks (short decaying noise bursts) on every beat, louder on the first beat of a bar. */
inline juce::AudioBuffer<float> makeClickLoop (double bpm, double seconds, double rate, int channels = 2)
{
    const auto frames = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, frames);
    buffer.clear();

    juce::Random random (1234);
    const auto beat = 60.0 / bpm * rate;
    const auto clickLength = (int) (0.02 * rate);

    for (int n = 0; n * beat < frames; ++n)
    {
        const auto start = (int) std::lround (n * beat);
        const auto level = n % 4 == 0 ? 0.9f : 0.5f;

        for (int i = 0; i < clickLength && start + i < frames; ++i)
        {
            const auto envelope = level * std::exp (-6.0f * (float) i / (float) clickLength);
            const auto value = envelope * (random.nextFloat() * 2.0f - 1.0f);

            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, start + i, value);
        }
    }

    return buffer;
}

/** Writes a buffer as an audio file; returns false when the format refuses the settings. */
inline bool writeAudioFile (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer,
                            double rate, int bits, int quality = 0, const juce::StringPairArray& metadata = {})
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(),
                                                                             bits, metadata, quality));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** A buffer encoded as a whole audio file in memory; empty when the format refuses the settings. */
inline juce::MemoryBlock encodeAudio (juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer, double rate,
                                      int bits, int quality = 0)
{
    juce::MemoryBlock bytes;
    auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(),
                                                                             bits, {}, quality));
    if (writer == nullptr)
        return {};

    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset();
    return bytes;
}

/** A processor that does nothing, so that the sample has an owner to suspend. */
class NullProcessor  : public corvane::SuspendableProcessor
{
public:
    const juce::String getName() const override                 { return "Null"; }
    void prepareToPlay (double, int) override                   {}
    void releaseResources() override                            {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override                { return 0.0; }
    bool acceptsMidi() const override                           { return false; }
    bool producesMidi() const override                          { return false; }
    juce::AudioProcessorEditor* createEditor() override         { return nullptr; }
    bool hasEditor() const override                             { return false; }
    int getNumPrograms() override                               { return 1; }
    int getCurrentProgram() override                            { return 0; }
    void setCurrentProgram (int) override                       {}
    const juce::String getProgramName (int) override            { return {}; }
    void changeProgramName (int, const juce::String&) override  {}
    void getStateInformation (juce::MemoryBlock&) override      {}
    void setStateInformation (const void*, int) override        {}
};

/** A slicer that lays 0 and the loop's duration, counting its calls. */
class TwoPointSlicer  : public SliceMode
{
public:
    void doSlicing (Sample* sample, bool) override
    {
        ++slicings;
        sample->clearSlices();
        sample->addSlicePoint (0.0, false);
        sample->addSlicePoint (sample->lengthInSamples / sample->sampleRate, false);
    }

    void createAudioSlices (Sample*) override       { ++audioSlices; }
    void setManualSliceMode (Sample*) override      {}
    void updateThreshold (float, Sample*) override  {}
    void setAutoSliceModeIndex (int) override       {}

    int slicings = 0, audioSlices = 0;
};

/** Records what a sample tells its listeners, and whether it was on the message thread. */
class RecordingListener  : public Sample::Listener
{
public:
    void beforeSampleLoad (Sample*) override            { add ("beforeSampleLoad"); }
    void sampleFinishedLoading (Sample*) override       { add ("sampleFinishedLoading"); ++finished; }
    void slicesChanged (Sample*) override               { add ("slicesChanged"); }
    void startNoteChanged (Sample*, int note) override  { add ("startNoteChanged " + juce::String (note)); }
    void sliceSelected (Sample*) override               { add ("sliceSelected"); }
    void loadProblem (Sample*, const juce::String& message) override    { problems.add (message); }

    void add (const juce::String& event)
    {
        events.add (event);

        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread.add (event);
    }

    /** The events with consecutive repeats of slicesChanged folded into one. */
    juce::StringArray foldedEvents() const
    {
        juce::StringArray folded;

        for (const auto& e : events)
            if (! (e == "slicesChanged" && folded.size() > 0 && folded[folded.size() - 1] == e))
                folded.add (e);

        return folded;
    }

    void reset()    { events.clear(); offMessageThread.clear(); problems.clear(); finished = 0; }

    juce::StringArray events, offMessageThread, problems;
    int finished = 0;
};

/** A fresh folder for one test's files, removed afterwards; unique across parallel test processes. */
class TempFolder
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("corvane-sample-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~TempFolder()   { folder.deleteRecursively(); }

    juce::File operator[] (const juce::String& name) const  { return folder.getChildFile (name); }

    juce::File folder;
};

/** Waits on the message loop until the listener has heard the given number of finished loads. */
inline bool waitForLoads (const RecordingListener& listener, int count, int timeoutMs = 20000)
{
    return test::pumpUntil ([&] { return listener.finished >= count; }, timeoutMs);
}
}
