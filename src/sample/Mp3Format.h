#pragma once

#include "sample/AudioDecoding.h"

namespace corvane
{
/** MP3 files ("MP3 file", ".mp3"), read through libmpg123.

    An MP3 encoder adds silence before the audio (its own delay and the decoder's) and pads
    the last frame; a loop decoded with them starts late and runs long, so it no longer
    loops on its beat. The reader trims the encoder's delay and padding where the file
    states them (the LAME/Xing "Info" header), so it gives exactly the audio that was
    encoded. A file stating neither is decoded whole, delay and padding included; one whose
    stated frame count is not the frames there (cut short, or joined to another) loses the
    delay at its start and keeps all it holds after it.

    A damaged frame costs only its own place: it reads as silence, or as what the decoder
    makes of it, and the rest of the file decodes on in time.

    The reader reads no more than the first maximumBytes of its stream: that holds far more
    than the longest loop the instrument keeps at any bit rate, and bounds the scan for the
    exact length that opening makes. A stop request (the abort given) makes its reads fail,
    so an open or a decode in progress ends at once.

    Any thread; one reader per stream.
*/
class Mp3AudioFormat  : public juce::AudioFormat
{
public:
    Mp3AudioFormat();

    static constexpr juce::int64 maximumBytes = (juce::int64) 64 << 20;

    /** A reader of the stream (which it takes), or none when it holds no MP3 audio. */
    static std::unique_ptr<juce::AudioFormatReader> createReader (std::unique_ptr<juce::InputStream>, const AbortCheck& abort);

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override     { return true; }
    bool canDoMono() override       { return true; }
    bool isCompressed() override    { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override      { return nullptr; }
    using juce::AudioFormat::createWriterFor;
};
}
