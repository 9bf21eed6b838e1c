#pragma once

#include "ProcessorTestSupport.h"
#include "corvane_lib/Identifiers.h"

#include <functional>
#include <vector>

namespace corvane::test
{
/** A host play head whose position the test sets block by block. */
struct TestPlayHead  : juce::AudioPlayHead
{
    bool hasPosition = true;
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
    bool playing = false;
    juce::int64 time = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        info.setTimeInSamples (time);
        info.setTimeInSeconds ((double) time / 48000.0);
        info.setIsPlaying (playing);
        return info;
    }
};

/** A processor ready to render at 48 kHz, with drum samples that the tests can fill. */
struct BlockFixture
{
    static constexpr double sampleRate = 48000.0;

    explicit BlockFixture (CorvaneSlicerAudioProcessor::Deliverable d = CorvaneSlicerAudioProcessor::Deliverable::application,
                           const juce::String& settings = {})
    {
        if (settings.isNotEmpty())
            maker.writeSettings (settings);

        processor = makeProcessor (maker.folder, d);
        prepare();
    }

    ~BlockFixture()
    {
        if (processor != nullptr)
            processor->setPlayHead (nullptr);
    }

    /** What prepareToPlay readies, done here as well so that the block tests stand alone;
        at 48 kHz unless told another rate. */
    void prepare (double rate = sampleRate)
    {
        auto& p = *processor;
        p.setRateAndBufferSizeDetails (rate, 512);
        p.prepareToPlay (rate, 512);

        p.getDrumReverb().setSampleRate (rate);
        p.getSliceSynth().setCurrentPlaybackSampleRate (rate);

        for (int i = 0; i < CorvaneSlicerAudioProcessor::numSamplerSynths; ++i)
            p.getSamplerSynth (i).setCurrentPlaybackSampleRate (rate);

        for (int i = 0; i < CorvaneSlicerAudioProcessor::numRacks; ++i)
            p.getRack (i).updateSampleRate (rate);

        for (int i = 0; i < p.getSliceSynth().getNumVoices(); ++i)
            p.getSliceSynth().getVoice (i)->setCurrentSampleRate (rate);

        p.playlist.setSampleRate (rate);

        for (auto& s : p.slicePatterns)  s.setSampleRate (rate);
        for (auto& s : p.drumPatterns)   s.setSampleRate (rate);
        for (auto& s : p.bassPatterns)   s.setSampleRate (rate);

        p.masterGain.setLength (rate, 0.02);
        p.masterGain.setCurrentAndTarget (p.masterGainTarget.load());
        p.slicePreviewFadeLength = 96;
        p.slicePreviewFadeStep = 1.0f / 96.0f;
    }

    /** Drum lane `lane` plays `frames` frames: a single 1 at frame 0, or a constant 1. */
    void giveDrumAudio (int lane, int frames, bool constant)
    {
        auto audio = std::make_unique<juce::AudioBuffer<float>> (2, frames);
        audio->clear();

        for (int ch = 0; ch < 2; ++ch)
        {
            if (constant)
                juce::FloatVectorOperations::fill (audio->getWritePointer (ch), 1.0f, frames);
            else
                audio->setSample (ch, 0, 1.0f);
        }

        auto& sample = processor->getDrumSample (lane);
        sample.sampleRate = sampleRate;
        sample.lengthInSamples = frames;
        sample.unstretchedAudio.set (std::move (audio));

        for (auto& pattern : processor->drumPatterns)
            pattern.getLane (lane).sampleFinishedLoading (&sample);
    }

    int numOutputChannels() const       { return processor->isMultiOutput() ? 6 : 2; }

    /** Renders `total` samples in blocks of `blockSize`; `events` may add MIDI to each
        block (its argument is the block's first sample) and `beforeBlock` may move the
        play head. Returns the whole output. */
    juce::AudioBuffer<float> render (int total, int blockSize,
                                     const std::function<void (juce::MidiBuffer&, int)>& events = {},
                                     const std::function<void (int)>& beforeBlock = {})
    {
        juce::AudioBuffer<float> out (numOutputChannels(), total);
        out.clear();
        juce::AudioBuffer<float> block (numOutputChannels(), blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            block.setSize (numOutputChannels(), n, false, false, true);
            midi.clear();

            if (beforeBlock)
                beforeBlock (start);

            if (events)
                events (midi, start);

            processor->processBlock (block, midi);

            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }

        return out;
    }

    /** Renders one block with the given note events (note, on, sample position). */
    struct Key { int note; bool on; int position; juce::uint8 velocity = 100; };

    juce::AudioBuffer<float> renderKeys (const std::vector<Key>& keys, int n = 512)
    {
        return render (n, n, [&keys] (juce::MidiBuffer& midi, int)
        {
            for (const auto& k : keys)
                midi.addEvent (k.on ? juce::MidiMessage::noteOn (1, k.note, k.velocity)
                                    : juce::MidiMessage::noteOff (1, k.note), k.position);
        });
    }

    /** Samples of a channel whose magnitude exceeds `threshold`, at the start of each run
        that follows at least `gap` quieter samples (or the start). */
    static std::vector<int> onsets (const juce::AudioBuffer<float>& out, int channel, float threshold = 1.0e-6f,
                                    int gap = 1)
    {
        std::vector<int> at;
        int quiet = gap;

        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const bool loud = std::abs (out.getSample (channel, i)) > threshold;

            if (loud && quiet >= gap)
                at.push_back (i);

            quiet = loud ? 0 : quiet + 1;
        }

        return at;
    }

    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
};
}
