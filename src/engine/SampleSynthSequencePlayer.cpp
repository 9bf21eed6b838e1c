#include "engine/SampleSynthSequencePlayer.h"

SampleSynthSequencePlayer::SampleSynthSequencePlayer (const juce::String& patternName)
    : SequenceData (patternName)
{
    buffer.clear();
}

double SampleSynthSequencePlayer::process (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus,
                                           long double secondsPerBeat, int numSamples, BassPatternSynth& synth,
                                           juce::AudioPlayHead::CurrentPositionInfo& position)
{
    auto result = playPosition.load();
    auto info = position;

    for (int done = 0; done < numSamples;)
    {
        const auto piece = std::min (maximumBlockSize, numSamples - done);
        result = processPiece (midi, bus, done, secondsPerBeat, piece, synth, info);
        info.timeInSamples += piece;
        done += piece;
    }

    return result;
}

double SampleSynthSequencePlayer::processPiece (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, int busOffset,
                                                long double givenSecondsPerBeat, int n, BassPatternSynth& synth,
                                                const juce::AudioPlayHead::CurrentPositionInfo& position)
{
    buffer.clear (0, n);
    midi.clear();

    const auto spb = takeTempo (givenSecondsPerBeat, position.bpm) * (long double) rate.load();
    const auto sr = (long double) sampleRate.load();
    const auto length = lengthInSamples.load();
    double fraction = 0.0;

    if (! playing)
    {
        releaseHeldNotes (midi, juce::jlimit (0, n - 1, triggerPosition.load()));
        sounding = false;
    }
    else if (! keyStopWindow && length > 0)
    {
        const bool hostPlays = hostPlaying != nullptr ? hostPlaying->load() : position.isPlaying;
        const auto t = (followHostTransport && hostPlays) ? (juce::int64) position.timeInSamples
                                                          : samplesPlayed.load();
        const auto looping = loop.load();
        const auto p = looping ? t % length : t;
        const auto samplesPerBeat = spb * sr;

        samplesPlayed += n;
        synth.clearGlideRequests();

        const juce::ScopedLock sl (lock);

        forEachSpan (p, n, length, looping,
            [&] (const Span& span)
            {
                if (span.wrapsAtStart)
                    releaseHeldNotes (midi, span.blockStart);

                forEachNoteEvent (span, n, samplesPerBeat, [] (const Note&) { return true; },
                    [&] (const Note& note, int sample)
                    {
                        if (note.glide)
                        {
                            // A glide note sends no MIDI: the sounding voice slides to it.
                            const auto glideLength = (int) std::min<long double> (spb * note.length * sr, 1.0e9L) + 1;
                            synth.requestGlide (sample - 1, glideLength, (double) note.note);
                            return;
                        }

                        sounding = true;
                        heldNotes.add (note.note);
                        midi.addEvent (juce::MidiMessage::noteOn (1, note.note & 127, velocityToMidi (note.velocity)), sample);
                    },
                    [&] (const Note& note, int sample)
                    {
                        // A glide note never sent a note-on, so it sends no note-off either.
                        if (note.glide)
                            return;

                        heldNotes.removeFirst (note.note);
                        midi.addEvent (juce::MidiMessage::noteOff (1, note.note & 127, velocityToMidi (note.velocity)), sample);
                    });
            },
            [&] (int endSample) { releaseHeldNotes (midi, endSample); });

        const auto denominator = spb * (long double) gridBeats;
        fraction = denominator > 0.0L ? (double) (((long double) p / sr) / denominator) : 0.0;
    }

    synth.renderNextBlock (buffer, midi, 0, n);

    if (! muted)
    {
        const auto count = std::min (n, bus.getNumSamples() - busOffset);

        for (int ch = 0; ch < std::min (2, bus.getNumChannels()) && count > 0; ++ch)
            bus.addFrom (ch, busOffset, buffer, ch, 0, count);
    }

    playPosition = fraction;
    return fraction;
}
