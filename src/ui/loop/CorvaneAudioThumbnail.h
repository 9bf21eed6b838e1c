#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <atomic>
#include <memory>

/** The loop's waveform level cache: a signed 8-bit minimum and maximum for every
    samplesPerThumbnailSample source samples of each channel, filled in the background from
    an input source or a reader, and drawn into a rectangle at one bar per pixel.

    It keeps the framework thumbnail's data layout, background reading, pixel cache and
    serialised form ("jatm"), so the framework's thumbnail cache stores and restores it.
    On top of the bars every channel drawing ends with a playhead strip: a short darkened
    stretch of the waveform left of an orange 2-pixel line at the play position.

    Threads: the message thread calls everything; the thumbnail cache's thread reads the
    source in time slices. The cache lock guards channels, counts and the pixel cache; the
    source's reader lock guards its reader, always taken after the cache lock.
*/
class CorvaneAudioThumbnail  : public juce::AudioThumbnailBase
{
public:
    CorvaneAudioThumbnail (int samplesPerThumbnailSample,
                           juce::AudioFormatManager& formatManager,
                           juce::AudioThumbnailCache& cache);
    ~CorvaneAudioThumbnail() override;

    void clear() override;
    bool setSource (juce::InputSource* newSource) override;
    void setReader (juce::AudioFormatReader* newReader, juce::int64 hashCode) override;

    /** Takes the source as setSource does, but fills every level at once, on this thread,
        from audio the caller already holds instead of reading the source's stream in the
        background: the cache is complete on return. The source must carry the first
        channel of `audio` as 8-bit PCM, `toCode` giving the signed code (-127..127) it
        writes for a sample (never decreasing as the sample rises); the levels are then the
        very ones that reading the stream gives. The stream is still opened when a drawing
        zooms in closer than one level entry per pixel. */
    bool setSourceFromAudio (juce::InputSource* newSource, const juce::AudioBuffer<float>& audio,
                             double sampleRate, int (*toCode) (float) noexcept);
    bool loadFrom (juce::InputStream& input) override;
    void saveTo (juce::OutputStream& output) const override;

    int getNumChannels() const noexcept override;
    double getTotalLength() const noexcept override;

    void drawChannel (juce::Graphics&, const juce::Rectangle<int>& area, double startTimeSeconds,
                      double endTimeSeconds, int channelNum, float verticalZoomFactor) override;
    void drawChannels (juce::Graphics&, const juce::Rectangle<int>& area, double startTimeSeconds,
                       double endTimeSeconds, float verticalZoomFactor) override;

    bool isFullyLoaded() const noexcept override;
    juce::int64 getNumSamplesFinished() const noexcept override;
    float getApproximatePeak() const override;
    void getApproximateMinMax (double startTime, double endTime, int channelIndex,
                               float& minValue, float& maxValue) const noexcept override;
    juce::int64 getHashCode() const override;

    void reset (int numChannels, double sampleRate, juce::int64 totalSamplesInSource) override;
    void addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                   int startOffsetInBuffer, int numSamples) override;

    /** The play position in seconds, -1 when nothing plays. */
    void setPlayheadTime (double seconds);
    /** The playhead's x in the coordinates of the next drawing, -1 for none. */
    void setPlayheadX (int x);
    int getPlayheadX() const;

private:
    struct MinMaxValue;
    class LevelDataSource;
    class ThumbData;
    class CachedWindow;

    juce::AudioFormatManager& formatManager;
    juce::AudioThumbnailCache& cache;
    std::unique_ptr<LevelDataSource> levelSource;
    std::unique_ptr<CachedWindow> window;
    juce::OwnedArray<ThumbData> channels;

    juce::int32 samplesPerThumbSample = 0;
    std::atomic<juce::int64> totalSamples { 0 };
    juce::int64 numSamplesFinished = 0;
    juce::int32 numChannels = 0;
    double sampleRate = 0;
    juce::CriticalSection lock;

    void clearChannelData();
    void dropSourceAndClear();
    bool setDataSource (LevelDataSource* newSource);
    void setLevels (const MinMaxValue* const* values, int thumbIndex, int numChans, int numValues);
    void createChannels (int length);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneAudioThumbnail)
};
