/*
 * Reduces audio to one minimum and maximum per block of samples and draws these as vertical bars.
 * LevelDataSource reads the audio step by step on the cache's thread and passes the entries to
 * setLevels, which writes them into one ThumbData per channel; addBlock and setSourceFromAudio
 * feed setLevels too. CachedWindow turns the entries, or at close zoom the source's own levels,
 * into one value per pixel column and keeps them until the view or the data changes. The member
 * lock guards channels, counts and window; where both locks are needed, it is taken before the
 * source's readerLock.
 */
#include "ui/loop/CorvaneAudioThumbnail.h"
#include <array>
#include <cmath>
#include <vector>

using namespace juce;

//==============================================================================
struct CorvaneAudioThumbnail::MinMaxValue
{
    // The default (0, 0) draws nothing, which tells an entry not yet written from silence, stored
    // by setFloat as (0, 1).
    int8 minimum = 0, maximum = 0;

    void set (int8 newMin, int8 newMax) noexcept    { minimum = newMin; maximum = newMax; }

    /** Quantises a level range; equal ends are pulled one step apart so that every written
        value, silence included, draws at least a one-step bar. */
    void setFloat (Range<float> range) noexcept
    {
        // Full scale is 127: -0.25 gives -32 and 1.0 gives 127. Levels beyond it are clamped, so
        // 1.2 gives 127 and -1.2 gives -128.
        minimum = (int8) jlimit (-128, 127, roundToInt (range.getStart() * 127.0f));
        maximum = (int8) jlimit (-128, 127, roundToInt (range.getEnd() * 127.0f));

        if (minimum == maximum)
        {
            // At 127 the minimum has to move down instead, as the maximum would overflow its int8.
            if (maximum == 127)
                --minimum;
            else
                ++maximum;
        }
    }

    // Tests for a drawable span, not for a level: the empty marker (1, 0) and the default (0, 0)
    // both fail.
    bool isNonZero() const noexcept                 { return maximum > minimum; }
    // Widened to int first, so -128 gives 128; getApproximatePeak clamps that to 127.
    int getPeak() const noexcept                    { return jmax (std::abs ((int) minimum), std::abs ((int) maximum)); }

    void read (InputStream& input)                  { minimum = (int8) input.readByte(); maximum = (int8) input.readByte(); }
    void write (OutputStream& output) const         { output.writeByte ((char) minimum); output.writeByte ((char) maximum); }
};

//==============================================================================
class CorvaneAudioThumbnail::LevelDataSource  : public TimeSliceClient
{
public:
    // Takes ownership of the reader. With no input source behind it the reader could not be opened
    // again, so useTimeSlice does not release it when idle.
    LevelDataSource (CorvaneAudioThumbnail& thumb, AudioFormatReader* newReader, int64 hash)
        : hashCode (hash), owner (thumb), reader (newReader) {}

    // Takes ownership of the source, which must not be null because its hash is read here. No
    // reader is opened yet.
    LevelDataSource (CorvaneAudioThumbnail& thumb, InputSource* input)
        : hashCode (input->hashCode()), owner (thumb), source (input) {}

    ~LevelDataSource() override
    {
        // Waits for a running useTimeSlice to end, so the thread no longer uses this object when
        // its members go. The caller must therefore not hold the thumbnail's lock, which that call
        // may need in setLevels.
        owner.cache.getTimeSliceThread().removeTimeSliceClient (this);
    }

    void initialise (int64 samplesFinished)
    {
        const ScopedLock sl (readerLock);
        // A count above 0 comes from a thumbnail that the cache held only in part; reading goes on
        // from there.
        numSamplesFinished = samplesFinished;
        createReader();

        if (reader != nullptr)
        {
            lengthInSamples = reader->lengthInSamples;
            numChannels = reader->numChannels;
            sampleRate = reader->sampleRate;

            // Nothing is left to read, so the reader is closed and the thread not engaged;
            // getLevels opens one again from the input source if a drawing needs it.
            if (lengthInSamples <= 0 || isFullyLoaded())
                reader.reset();
            else
                owner.cache.getTimeSliceThread().addTimeSliceClient (this);
        }
    }

    /** Reads the levels of the source directly, for drawings closer than one level entry
        per pixel. */
    void getLevels (int64 startSample, int numSamples, Array<Range<float>>& levels)
    {
        const ScopedLock sl (readerLock);

        if (reader == nullptr)
        {
            createReader();

            if (reader != nullptr)
            {
                lastReaderUse = Time::getMillisecondCounter();
                // The thread is engaged even when all entries exist, because useTimeSlice is what
                // closes the reader after it has been idle.
                owner.cache.getTimeSliceThread().addTimeSliceClient (this);
            }
        }

        if (reader != nullptr)
        {
            // readMaxLevels writes one range per channel through a raw pointer, so the array must
            // have that many first. Without a reader it stays as the caller passed it.
            if (levels.size() < (int) reader->numChannels)
                levels.insertMultiple (0, {}, (int) reader->numChannels - levels.size());

            reader->readMaxLevels (startSample, numSamples, levels.getRawDataPointer(), (int) reader->numChannels);
            lastReaderUse = Time::getMillisecondCounter();
        }
    }

    int useTimeSlice() override
    {
        // The return value is the wait in milliseconds before the next call; a negative one takes
        // this client off the thread. Once everything is read, calls continue only to watch over a
        // reader that may still be in use.
        if (isFullyLoaded())
        {
            // The reader of an input source is made again on demand; keep it only while used.
            if (hasReader() && source != nullptr)
            {
                if (Time::getMillisecondCounter() > lastReaderUse + readerKeepMilliseconds)
                {
                    const ScopedLock sl (readerLock);
                    reader.reset();
                }
                else
                {
                    return 200;
                }
            }

            return -1;
        }

        {
            const ScopedLock sl (readerLock);
            createReader();

            // The source could not be opened; it is tried again in 200 ms.
            if (reader == nullptr)
                return 200;

            // More blocks remain: 0 asks to be called again without a wait, and leaving the scope
            // releases readerLock in between, so a drawing can use the reader.
            if (! readNextBlock())
                return 0;
        }

        // Runs after readerLock is released, because storing calls saveTo, which takes the
        // thumbnail's lock.
        owner.cache.storeThumb (owner, hashCode);
        return 200;
    }

    // Exact to the sample, unlike the thumbnail's own isFullyLoaded, which accepts a last entry
    // that is missing.
    bool isFullyLoaded() const noexcept     { return numSamplesFinished >= lengthInSamples; }

    int64 lengthInSamples = 0, numSamplesFinished = 0;
    double sampleRate = 0;
    unsigned int numChannels = 0;
    const int64 hashCode = 0;

private:
    static constexpr uint32 readerKeepMilliseconds = 3000;

    CorvaneAudioThumbnail& owner;
    std::unique_ptr<InputSource> source;
    std::unique_ptr<AudioFormatReader> reader;
    CriticalSection readerLock;
    // Atomic because useTimeSlice compares it without holding readerLock.
    std::atomic<uint32> lastReaderUse { 0 };

    bool hasReader()
    {
        const ScopedLock sl (readerLock);
        return reader != nullptr;
    }

    void createReader()
    {
        // Callers hold readerLock. Does nothing if a reader is open, and leaves it null if the
        // source gives no stream or no format fits.
        if (reader == nullptr && source != nullptr)
            if (auto* stream = source->createInputStream())
                reader.reset (owner.formatManager.createReaderFor (std::unique_ptr<InputStream> (stream)));
    }

    /** One step of 256 level entries; true once the whole source is read. The block is
        read at once and its levels taken from memory: asking the reader for each entry's
        levels reads and converts in 256 small pieces. */
    bool readNextBlock()
    {
        const auto spts = owner.samplesPerThumbSample;
        // With 512 samples per entry and 200000 samples, the first step takes 131072 samples and
        // the second the remaining 68928. The second covers entries 256 to 389, so 134 entries are
        // made from 68608 samples; the last 320 fill no entry but still count as finished.
        const auto numToDo = (int) jmin (256 * (int64) spts, lengthInSamples - numSamplesFinished);

        if (numToDo > 0)
        {
            const auto startSample = numSamplesFinished;
            const auto firstIndex = (int) (startSample / spts);
            const auto lastIndex = (int) ((startSample + numToDo) / spts);
            const auto numValues = lastIndex - firstIndex;
            const auto numRead = jmin ((int64) numValues * spts, lengthInSamples - (int64) firstIndex * spts);

            // A remainder shorter than one entry gives no values and reads no samples; the buffer
            // then still gets a length of 1. Its memory is kept from step to step.
            block.setSize ((int) numChannels, jmax (1, (int) numRead), false, false, true);
            reader->read (&block, 0, (int) numRead, (int64) firstIndex * spts, true, true);

            // One flat array, channel after channel. It is resized before the pointers into it are
            // taken, since resizing may move it.
            levelData.resize ((size_t) numValues * numChannels);
            levels.resize (numChannels);

            for (unsigned int c = 0; c < numChannels; ++c)
            {
                levels[c] = levelData.data() + (size_t) c * (size_t) numValues;
                const auto* samples = block.getReadPointer ((int) c);

                for (int i = 0; i < numValues; ++i)
                {
                    const auto count = (int) jmin ((int64) spts, numRead - (int64) i * spts);
                    levels[c][i].setFloat (count > 0 ? FloatVectorOperations::findMinAndMax (samples + i * spts, count)
                                                     : Range<float>());
                }
            }

            {
                // Cache lock before reader lock: never hold this one while storing.
                const ScopedUnlock su (readerLock);
                // While readerLock is open, getLevels may use the reader. The block and its levels
                // are touched only by this method, so they stay valid.
                owner.setLevels (levels.data(), firstIndex, (int) numChannels, numValues);
            }

            // Advances by the samples of the step, not by entries times their size; otherwise a
            // remainder would keep the source from ever being fully loaded.
            numSamplesFinished += numToDo;
            lastReaderUse = Time::getMillisecondCounter();
        }

        return isFullyLoaded();
    }

    AudioBuffer<float> block;
    std::vector<MinMaxValue> levelData;
    std::vector<MinMaxValue*> levels;
};

//==============================================================================
class CorvaneAudioThumbnail::ThumbData
{
public:
    explicit ThumbData (int numThumbSamples)        { ensureSize (numThumbSamples); }

    // Does not check the index: callers make the array large enough first.
    MinMaxValue* getData (int index) noexcept       { return data.getRawDataPointer() + index; }
    int getSize() const noexcept                    { return data.size(); }

    /** The combined range of entries start..end (clamped to the last); (1, 0), which draws
        nothing, for a negative start or an empty span. */
    void getMinMax (int start, int end, MinMaxValue& result) const noexcept
    {
        if (start >= 0)
        {
            end = jmin (end, data.size() - 1);
            // Reversed extremes, so the first entry replaces both. If no entry lies in the span,
            // they stay reversed and the test below falls through to (1, 0).
            int8 mx = -128, mn = 127;

            for (; start <= end; ++start)
            {
                const auto& v = data.getReference (start);
                mn = jmin (mn, v.minimum);
                mx = jmax (mx, v.maximum);
            }

            if (mn <= mx)
            {
                result.set (mn, mx);
                return;
            }
        }

        result.set (1, 0);
    }

    void write (const MinMaxValue* values, int startIndex, int numValues)
    {
        // Forgets the peak; getPeak finds it again when next asked.
        peakLevel = -1;
        // Grows the channel when audio runs past the length it was created for; a gap before
        // startIndex is filled with blank entries.
        ensureSize (startIndex + numValues);
        std::copy (values, values + numValues, getData (startIndex));
    }

    int getPeak() noexcept
    {
        // Scans the entries only after a write. An empty channel leaves -1, which
        // getApproximatePeak ignores because it starts from 0.
        if (peakLevel < 0)
            for (auto& v : data)
                peakLevel = jmax (peakLevel, v.getPeak());

        return peakLevel;
    }

private:
    Array<MinMaxValue> data;
    int peakLevel = -1;

    void ensureSize (int size)
    {
        if (size > data.size())
            data.insertMultiple (-1, MinMaxValue(), size - data.size());
    }
};

//==============================================================================
class CorvaneAudioThumbnail::CachedWindow
{
public:
    double playheadTime = -1.0;
    // In the coordinates of the Graphics, not relative to the drawn area; -1 means that no strip
    // is drawn.
    int playheadX = -1;

    void invalidate() noexcept      { refillPending = true; }

    void drawChannel (Graphics& g, const Rectangle<int>& area, double startTime, double endTime,
                      int channel, float zoom, double rate, int numChans, int spts,
                      LevelDataSource* levelSource, const OwnedArray<ThumbData>& chans)
    {
        // The cached columns hold all channels and do not depend on height or zoom, so drawing
        // several channels of one view fills them once.
        if (! refill (area.getWidth(), startTime, endTime, rate, numChans, spts, levelSource, chans)
             || ! isPositiveAndBelow (channel, numChannelsCached))
            return;

        const auto clip = g.getClipBounds().getIntersection (area.withWidth (jmin (numColumnsCached, area.getWidth())));

        if (clip.isEmpty())
            return;

        const auto top = (float) area.getY();
        const auto bottom = (float) area.getBottom();
        const auto mid = (top + bottom) * 0.5f;
        // At zoom 1 the 256 possible levels span the height: in an area 100 pixels high, level 64
        // reaches 25 pixels above the middle.
        const auto vscale = zoom * (bottom - top) / 256.0f;

        // Starts at the first column inside the clip; x and value must advance together, also when
        // the loop skips a column.
        const auto* value = getData (channel, clip.getX() - area.getX());
        cores.clear();

        for (auto& level : edges)
            level.clear();

        // Each bar is a 1-pixel column from barTop to barBottom, anti-aliased at both ends.
        // Whole pixels go into one list of integer rectangles; the partly covered end
        // pixels into lists by coverage, so that the fill needs no edge table at all.
        const auto addPixel = [this] (int x, int y, float coverage)
        {
            // Coverage is rounded to sixteenths: 0.5 gives list 8, 0.98 rounds to 16 and counts as
            // a whole pixel, and 0.03 rounds to 0 and is dropped.
            const auto level = roundToInt (coverage * (float) numEdgeLevels);

            if (level >= numEdgeLevels)
                cores.addWithoutMerging ({ x, y, 1, 1 });
            else if (level > 0)
                edges[(size_t) level].addWithoutMerging ({ x, y, 1, 1 });
        };

        for (int x = clip.getX(); x < clip.getRight(); ++x, ++value)
        {
            if (! value->isNonZero())
                continue;

            // Both ends are stretched by 0.3 pixel, then held inside the area. For silence, (0,
            // 1), in an area 100 high at zoom 1, the bar runs from about 49.31 to 50.3: row 49
            // gets list 11 and row 50 list 5.
            const auto barTop = jmax (mid - value->maximum * vscale - 0.3f, top);
            const auto barBottom = jmin (mid - value->minimum * vscale + 0.3f, bottom);

            if (barBottom <= barTop)
                continue;

            const auto firstRow = (int) std::floor (barTop);
            const auto endRow = (int) std::ceil (barBottom);

            // The bar lies within one row. Treating its two ends separately would add the same
            // pixel twice.
            if (endRow - firstRow == 1)
            {
                addPixel (x, firstRow, barBottom - barTop);
                continue;
            }

            addPixel (x, firstRow, (float) (firstRow + 1) - barTop);

            // Only the rows strictly between the two end rows are wholly covered.
            if (endRow - firstRow > 2)
                cores.addWithoutMerging ({ x, firstRow + 1, 1, endRow - firstRow - 2 });

            addPixel (x, endRow - 1, barBottom - (float) (endRow - 1));
        }

        fillBars (g);
        // Comes after the bars are filled, because it cuts down and reuses the rectangle lists
        // they were drawn from.
        drawPlayheadStrip (g, area, startTime, endTime);
    }

private:
    static constexpr int numEdgeLevels = 16;

    // Scratch lists kept as members to reuse their memory; each drawChannel that gets past its
    // checks rebuilds them. edges[0] stays empty, as coverage that rounds to 0 is dropped.
    RectangleList<int> cores;
    std::array<RectangleList<int>, numEdgeLevels> edges;

    /** Fills the bars in the current colour; the colour stays as it was. */
    void fillBars (Graphics& g)
    {
        g.fillRectList (cores);
        Graphics::ScopedSaveState saved (g);

        for (int level = 1; level < numEdgeLevels; ++level)
        {
            if (edges[(size_t) level].isEmpty())
                continue;

            // The list index is the opacity in sixteenths: list 8 is filled at one half. The saved
            // state puts the caller's opacity back.
            g.setOpacity ((float) level / (float) numEdgeLevels);
            g.fillRectList (edges[(size_t) level]);
        }
    }

    // One row of numColumnsCached values per channel, row after row; the array only grows.
    Array<MinMaxValue> data;
    double cachedStart = 0, cachedTimePerPixel = 0;
    int numChannelsCached = 0, numColumnsCached = 0;
    bool refillPending = true;

    /** The waveform just left of the play position goes dark, ending in an orange line. */
    void drawPlayheadStrip (Graphics& g, const Rectangle<int>& area, double startTime, double endTime)
    {
        // Out of view, the position is forgotten as well, so setPlayheadX must be called again
        // before a strip reappears.
        if (playheadTime < startTime || playheadTime > endTime)
        {
            playheadX = -1;
            return;
        }

        if (playheadX < 0)
            return;

        // For a position of 100 the strip covers columns 94 to 99 and the line columns 98 and 99.
        const Rectangle<int> strip (jmax (playheadX - 6, 0), area.getY(), 6, area.getHeight());
        cores.clipTo (strip);

        for (auto& level : edges)
            level.clipTo (strip);

        g.setColour (Colour (0xffe97e5b));
        g.drawRect (Rectangle<int> (jmax (playheadX - 2, 0), area.getY(), 2, area.getHeight()), 2);

        // The dark bars are filled after the line and so lie over it.
        g.setColour (Colours::black.withBrightness (0.1f).withAlpha (1.0f));
        fillBars (g);
    }

    bool refill (int width, double startTime, double endTime, double rate, int numChans, int spts,
                 LevelDataSource* levelSource, const OwnedArray<ThumbData>& chans)
    {
        // Floating-point division: a width of 0 gives infinity or NaN rather than a trap, and the
        // test below rejects it.
        const auto timePerPixel = (endTime - startTime) / width;

        if (width <= 0 || timePerPixel <= 0.0 || rate <= 0)
        {
            invalidate();
            return false;
        }

        // Exact comparison is enough, since an unchanged view passes the same numbers again; at
        // worst a tiny difference costs a refill.
        if (width == numColumnsCached && numChans == numChannelsCached && startTime == cachedStart
             && timePerPixel == cachedTimePerPixel && ! refillPending)
            return true;

        // Set before any call of getData, which uses the column count as its row length.
        numColumnsCached = width;
        numChannelsCached = numChans;
        cachedStart = startTime;
        cachedTimePerPixel = timePerPixel;
        refillPending = false;

        if (data.size() < width * numChans)
            data.insertMultiple (-1, MinMaxValue(), width * numChans - data.size());

        // timePerPixel * rate is the number of samples per pixel: at 44100 Hz and 0.005 s per
        // pixel it is 220.5, so with 512 samples per entry the source is read directly.
        if (timePerPixel * rate <= spts && levelSource != nullptr)
        {
            // Closer than one level entry per pixel: read the source itself.
            auto sample = roundToInt (startTime * rate);
            Array<Range<float>> levels;
            int i = 0;

            for (; i < width; ++i)
            {
                const auto nextSample = roundToInt ((startTime + timePerPixel) * rate);

                if (sample >= 0)
                {
                    if (sample >= levelSource->lengthInSamples)
                    {
                        // Past the end of the audio the columns are set to the default value,
                        // which draws nothing.
                        for (int c = 0; c < numChannelsCached; ++c)
                            *getData (c, i) = MinMaxValue();
                    }
                    else
                    {
                        // At least one sample per column, also when the view is so close that
                        // several pixels fall on the same sample.
                        levelSource->getLevels (sample, jmax (1, nextSample - sample), levels);

                        for (int c = 0; c < jmin (levels.size(), numChannelsCached); ++c)
                            getData (c, i)->setFloat (levels.getReference (c));
                    }
                }

                // Only the parameter moves; cachedStart keeps the start that the next call is
                // compared with.
                startTime += timePerPixel;
                sample = nextSample;
            }

            numColumnsCached = i;
            return true;
        }

        // Entries per second: 44100 Hz with 512 samples per entry gives about 86.1.
        const auto factor = rate / (double) spts;

        for (int c = 0; c < jmin (numChannelsCached, chans.size()); ++c)
        {
            auto* channelData = chans.getUnchecked (c);
            auto* value = getData (c, 0);
            auto t = cachedStart;
            auto index = roundToInt (t * factor);

            for (int i = width; --i >= 0; ++value)
            {
                // getMinMax includes the end entry, so neighbouring columns share one. A column
                // narrower than an entry still gets a value, and no entry falls between two
                // columns.
                const auto nextIndex = roundToInt ((t + timePerPixel) * factor);
                channelData->getMinMax (index, nextIndex, *value);
                t += timePerPixel;
                index = nextIndex;
            }
        }

        return true;
    }

    MinMaxValue* getData (int channel, int column) noexcept
    {
        return data.getRawDataPointer() + channel * numColumnsCached + column;
    }
};

//==============================================================================
CorvaneAudioThumbnail::CorvaneAudioThumbnail (int samplesPerThumbnailSample, AudioFormatManager& manager,
                                              AudioThumbnailCache& cacheToUse)
    : formatManager (manager), cache (cacheToUse), window (std::make_unique<CachedWindow>()),
      samplesPerThumbSample (jmax (1, samplesPerThumbnailSample))
{
}

CorvaneAudioThumbnail::~CorvaneAudioThumbnail()
{
    dropSourceAndClear();
}

void CorvaneAudioThumbnail::dropSourceAndClear()
{
    // Must happen before the lock is taken: destroying the source waits for a running read step,
    // which may itself be waiting for this lock in setLevels.
    levelSource.reset();
    const ScopedLock sl (lock);
    clearChannelData();
}

void CorvaneAudioThumbnail::clear()
{
    dropSourceAndClear();
}

// The caller holds the lock. The samples per entry are kept, since they belong to the thumbnail
// and not to its audio.
void CorvaneAudioThumbnail::clearChannelData()
{
    window->invalidate();
    channels.clear();
    totalSamples = 0;
    numSamplesFinished = 0;
    numChannels = 0;
    sampleRate = 0;
    sendChangeMessage();
}

void CorvaneAudioThumbnail::createChannels (int length)
{
    // Adds only the channels that are missing, so entries loaded from the cache survive.
    while (channels.size() < numChannels)
        channels.add (new ThumbData (length));
}

void CorvaneAudioThumbnail::reset (int newNumChannels, double newSampleRate, int64 totalSamplesInSource)
{
    dropSourceAndClear();

    const ScopedLock sl (lock);
    numChannels = newNumChannels;
    sampleRate = newSampleRate;
    totalSamples = totalSamplesInSource;
    // One entry more than the whole ones, for a remainder: 1000 samples at 256 per entry make 3 +
    // 1 = 4.
    createChannels (1 + (int) (totalSamplesInSource / samplesPerThumbSample));
}

bool CorvaneAudioThumbnail::loadFrom (InputStream& rawInput)
{
    // Buffered because the entries are read one byte at a time.
    BufferedInputStream input (rawInput, 4096);

    // Tested before anything is cleared, so a stream with another marker leaves the thumbnail as
    // it was.
    if (input.readByte() != 'j' || input.readByte() != 'a' || input.readByte() != 't' || input.readByte() != 'm')
        return false;

    const ScopedLock sl (lock);
    clearChannelData();

    // Replaces the value given to the constructor: the entries that follow were made with the
    // stream's own block size, and 0 would break the divisions by it.
    samplesPerThumbSample = jmax (1, input.readInt());
    totalSamples = input.readInt64();
    numSamplesFinished = input.readInt64();
    const auto numThumbSamples = jmax (0, input.readInt());
    numChannels = jmax (0, input.readInt());
    sampleRate = input.readInt();
    // Skips the two 64-bit zeros that saveTo writes after the rate.
    input.skipNextBytes (16);

    createChannels (numThumbSamples);

    // Entry by entry, and within an entry channel by channel, as saveTo writes them.
    for (int i = 0; i < numThumbSamples; ++i)
        for (int c = 0; c < numChannels; ++c)
            channels.getUnchecked (c)->getData (i)->read (input);

    return true;
}

void CorvaneAudioThumbnail::saveTo (OutputStream& output) const
{
    const ScopedLock sl (lock);
    const auto numThumbSamples = channels.isEmpty() ? 0 : channels.getUnchecked (0)->getSize();

    output.write ("jatm", 4);
    output.writeInt (samplesPerThumbSample);
    output.writeInt64 (totalSamples.load());
    output.writeInt64 (numSamplesFinished);
    output.writeInt (numThumbSamples);
    output.writeInt (numChannels);
    output.writeInt ((int) sampleRate);
    output.writeInt64 (0);
    output.writeInt64 (0);

    for (int i = 0; i < numThumbSamples; ++i)
        for (int c = 0; c < numChannels; ++c)
            channels.getUnchecked (c)->getData (i)->write (output);
}

// Takes ownership of the new source. Callers have dropped the old one and cleared the data, so
// what is present after loadThumb came from the cache.
bool CorvaneAudioThumbnail::setDataSource (LevelDataSource* newSource)
{
    numSamplesFinished = 0;
    const auto succeeded = [this] { return sampleRate > 0 && totalSamples > 0; };

    if (cache.loadThumb (*this, newSource->hashCode) && isFullyLoaded())
    {
        // A finished thumbnail of the same audio: nothing to read.
        levelSource.reset (newSource);
        // The source is kept for its hash and for close drawings, but neither opened nor put on
        // the thread here; getLevels does both when needed.
        levelSource->lengthInSamples = totalSamples;
        levelSource->sampleRate = sampleRate;
        levelSource->numChannels = (unsigned int) numChannels;
        levelSource->numSamplesFinished = numSamplesFinished;
        return succeeded();
    }

    levelSource.reset (newSource);

    // Held across initialise, which may start the background reading: its first setLevels then
    // waits until the channels exist instead of finding none to write to.
    const ScopedLock sl (lock);
    levelSource->initialise (numSamplesFinished);
    totalSamples = levelSource->lengthInSamples;
    sampleRate = levelSource->sampleRate;
    numChannels = (int32) levelSource->numChannels;
    createChannels (1 + (int) (totalSamples / samplesPerThumbSample));
    // A source that could not be opened leaves length and rate at 0, which gives false.
    return succeeded();
}

bool CorvaneAudioThumbnail::setSource (InputSource* newSource)
{
    dropSourceAndClear();
    return newSource != nullptr && setDataSource (new LevelDataSource (*this, newSource));
}

bool CorvaneAudioThumbnail::setSourceFromAudio (InputSource* newSource, const AudioBuffer<float>& audio,
                                                double rate, int (*toCode) (float) noexcept)
{
    dropSourceAndClear();

    if (newSource == nullptr)
        return false;

    const auto length = (int64) audio.getNumSamples();
    levelSource.reset (new LevelDataSource (*this, newSource));

    // Written as a negation so that a NaN rate is refused too. The new source stays set even then,
    // so getHashCode still returns its hash.
    if (length <= 0 || audio.getNumChannels() <= 0 || ! (rate > 0.0) || toCode == nullptr)
        return false;

    // Whole entries only, as the background reading stores them.
    const auto spts = samplesPerThumbSample;
    // A remainder is left out: 1000 samples at 256 per entry give 3 values.
    const auto numValues = (int) (length / spts);
    std::vector<MinMaxValue> values ((size_t) numValues);
    // Only the first channel is read; the thumbnail has one channel however many the audio has.
    const auto* samples = audio.getReadPointer (0);

    for (int i = 0; i < numValues; ++i)
    {
        // The codes never decrease as the samples rise: the entry's extremes give its codes.
        const auto range = FloatVectorOperations::findMinAndMax (samples + (int64) i * spts, spts);
        // Codes are divided by 128 and setFloat multiplies by 127, so code 100 is stored as 99 and
        // -128 as -127.
        values[(size_t) i].setFloat ({ (float) toCode (range.getStart()) / 128.0f, (float) toCode (range.getEnd()) / 128.0f });
    }

    {
        const ScopedLock sl (lock);
        numChannels = 1;
        sampleRate = rate;
        totalSamples = length;
        createChannels (1 + (int) (length / spts));
        // Marks the source as fully read without opening it. If a close drawing opens it later,
        // useTimeSlice goes straight to watching over the reader.
        levelSource->lengthInSamples = length;
        levelSource->sampleRate = rate;
        levelSource->numChannels = 1;
        levelSource->numSamplesFinished = length;
    }

    const MinMaxValue* channelValues[] = { values.data() };
    setLevels (channelValues, 0, 1, numValues);
    // Follows setLevels, because the cache saves the thumbnail as it stands at this call.
    cache.storeThumb (*this, levelSource->hashCode);
    return true;
}

void CorvaneAudioThumbnail::setReader (AudioFormatReader* newReader, int64 hash)
{
    // Also the whole effect of a null reader: the thumbnail is left empty.
    dropSourceAndClear();

    if (newReader != nullptr)
        setDataSource (new LevelDataSource (*this, newReader, hash));
}

int64 CorvaneAudioThumbnail::getHashCode() const
{
    return levelSource == nullptr ? 0 : levelSource->hashCode;
}

void CorvaneAudioThumbnail::addBlock (int64 startSample, const AudioBuffer<float>& incoming,
                                      int startOffsetInBuffer, int numSamples)
{
    if (startSample < 0 || startOffsetInBuffer < 0 || numSamples <= 0
         || startOffsetInBuffer + numSamples > incoming.getNumSamples())
        return;

    const auto firstIndex = (int) (startSample / samplesPerThumbSample);
    // Rounded up, so a last entry that is only partly filled is included: 300 samples from
    // position 512 at 256 per entry give entries 2 and 3, made from 256 and 44 samples.
    const auto lastIndex = (int) ((startSample + numSamples + samplesPerThumbSample - 1) / samplesPerThumbSample);
    const auto numValues = lastIndex - firstIndex;
    int numChans;

    {
        const ScopedLock sl (lock);
        // The lock is held only for this count, not for the calculation below; setLevels checks
        // the number of channels again.
        numChans = jmin (channels.size(), incoming.getNumChannels());
    }

    if (numValues <= 0 || numChans <= 0)
        return;

    HeapBlock<MinMaxValue> values ((size_t) numValues * (size_t) numChans);
    HeapBlock<MinMaxValue*> perChannel ((size_t) numChans);

    for (int c = 0; c < numChans; ++c)
    {
        const auto* source = incoming.getReadPointer (c, startOffsetInBuffer);
        // One allocation serves all channels, numValues entries each, in the pointer form
        // setLevels takes.
        perChannel[c] = values + (size_t) numValues * (size_t) c;

        for (int i = 0; i < numValues; ++i)
        {
            const auto start = i * samplesPerThumbSample;
            const auto count = jmin (samplesPerThumbSample, numSamples - start);
            perChannel[c][i].setFloat (count > 0 ? FloatVectorOperations::findMinAndMax (source + start, count)
                                                 : Range<float>());
        }
    }

    setLevels (perChannel, firstIndex, numChans, numValues);
}

void CorvaneAudioThumbnail::setLevels (const MinMaxValue* const* values, int thumbIndex, int numChans, int numValues)
{
    const ScopedLock sl (lock);

    // Channels the thumbnail does not have are ignored.
    for (int c = jmin (numChans, channels.size()); --c >= 0;)
        channels.getUnchecked (c)->write (values[c], thumbIndex, numValues);

    const auto start = thumbIndex * (int64) samplesPerThumbSample;
    const auto end = (thumbIndex + numValues) * (int64) samplesPerThumbSample;

    // Only data that joins the finished part moves its end. With 1024 samples finished at 256 per
    // entry, entries 2 to 5 move it to 1536, while a block at entry 10 leaves it alone because of
    // the gap.
    if (numSamplesFinished >= start && end > numSamplesFinished)
        numSamplesFinished = end;

    // Lets a recording grow past the length it was announced with.
    totalSamples = jmax (numSamplesFinished, totalSamples.load());
    window->invalidate();
    sendChangeMessage();
}

//==============================================================================
int CorvaneAudioThumbnail::getNumChannels() const noexcept
{
    const ScopedLock sl (lock);
    return numChannels;
}

double CorvaneAudioThumbnail::getTotalLength() const noexcept
{
    const ScopedLock sl (lock);
    // Without a known sample rate the length is 0 rather than a division by zero.
    return sampleRate > 0 ? (double) totalSamples.load() / sampleRate : 0.0;
}

bool CorvaneAudioThumbnail::isFullyLoaded() const noexcept
{
    const ScopedLock sl (lock);
    // Allows one entry to be missing, since a remainder is not stored by the background reading:
    // 1000 samples at 256 per entry finish at 768, and 1000 - 256 = 744. An empty thumbnail counts
    // as loaded too.
    return numSamplesFinished >= totalSamples.load() - samplesPerThumbSample;
}

int64 CorvaneAudioThumbnail::getNumSamplesFinished() const noexcept
{
    const ScopedLock sl (lock);
    return numSamplesFinished;
}

float CorvaneAudioThumbnail::getApproximatePeak() const
{
    // Needed for more than reading, as getPeak may update the peak kept in a channel.
    const ScopedLock sl (lock);
    int peak = 0;

    for (auto* c : channels)
        peak = jmax (peak, c->getPeak());

    return (float) jlimit (0, 127, peak) / 127.0f;
}

void CorvaneAudioThumbnail::getApproximateMinMax (double startTime, double endTime, int channelIndex,
                                                  float& minValue, float& maxValue) const noexcept
{
    const ScopedLock sl (lock);
    MinMaxValue result;

    // An index outside the channels gives null, and both results are then 0.
    if (auto* data = channels[channelIndex]; data != nullptr && sampleRate > 0)
    {
        // The start is rounded down and the end up, so the entries cover at least the time asked
        // for.
        const auto first = (int) (startTime * sampleRate / samplesPerThumbSample);
        const auto last = (int) ((endTime * sampleRate + samplesPerThumbSample - 1) / samplesPerThumbSample);
        data->getMinMax (jmax (0, first), last, result);
    }

    minValue = result.minimum / 128.0f;
    maxValue = result.maximum / 128.0f;
}

void CorvaneAudioThumbnail::drawChannel (Graphics& g, const Rectangle<int>& area, double startTime,
                                         double endTime, int channel, float zoom)
{
    // Held for the whole drawing, including any reading of the source at close zoom; new entries
    // wait in setLevels until it ends.
    const ScopedLock sl (lock);
    window->drawChannel (g, area, startTime, endTime, channel, zoom, sampleRate, numChannels,
                         samplesPerThumbSample, levelSource.get(), channels);
}

void CorvaneAudioThumbnail::drawChannels (Graphics& g, const Rectangle<int>& area, double startTime,
                                          double endTime, float zoom)
{
    const ScopedLock sl (lock);

    for (int i = 0; i < numChannels; ++i)
    {
        // Both edges come from the full height, so rounding leaves no gap: 101 pixels for two
        // channels split into 50 and 51.
        const auto y1 = i * area.getHeight() / numChannels;
        const auto y2 = (i + 1) * area.getHeight() / numChannels;
        window->drawChannel (g, { area.getX(), area.getY() + y1, area.getWidth(), y2 - y1 }, startTime, endTime,
                             i, zoom, sampleRate, numChannels, samplesPerThumbSample, levelSource.get(), channels);
    }
}

void CorvaneAudioThumbnail::setPlayheadTime (double seconds)
{
    const ScopedLock sl (lock);
    // Does not invalidate the window: the strip is drawn over the cached columns each time, so
    // moving it costs no refill. The caller has to repaint.
    window->playheadTime = seconds;
}

void CorvaneAudioThumbnail::setPlayheadX (int x)
{
    const ScopedLock sl (lock);
    window->playheadX = x;
}

int CorvaneAudioThumbnail::getPlayheadX() const
{
    const ScopedLock sl (lock);
    // Becomes -1 once a drawing finds the playhead time outside its view.
    return window->playheadX;
}
