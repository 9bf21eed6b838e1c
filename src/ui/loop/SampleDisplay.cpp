/*
 * Draws the waveform of one loop with its slice markers, flags and messages, and turns mouse,
 * wheel and drop gestures into calls on the sample. The visible stretch is kept as two times in
 * seconds, which painting and hit testing both convert to pixels through timeToX and xToTime. A
 * gesture's state is set in mouseDown, used in mouseDrag and cleared in mouseUp, which also snaps
 * a released marker to a zero crossing. A timer polls the sample's play position and analysis flag
 * and repaints when they change. setSlicerSample has to supply a sample with audio before the
 * markers can be edited.
 */
#include "ui/loop/SampleDisplay.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/FolderListing.h"
#include "corvane_lib/gui/PaintCache.h"
#include "engine/PluginProcessor.h"
#include "corvane_lib/gui/WindowDrag.h"
#include "sample/DragOutFiles.h"
#include "ui/AudioFileDrops.h"

using namespace juce;

namespace
{
// Serves as an eraser too: paintWaveform covers the gated end of each slice with this same colour,
// so that part looks cut out of the waveform.
const Colour backgroundColour = Colours::black.withBrightness (0.09f);
const Colour waveformColour (0xff68d1ba);
const Colour flagColour (0xffd37252);
const Colour labelOutlineColour (0xff27282f);
const Colour overviewColour = Colours::lightgrey.darker (0.15f);

// Compared, dot included and case-sensitively, with the extension of a dragged item to tell a loop
// preset from an audio file.
const String loopPresetExtension (".quarnLoop");

// Sets the font but not the colour, so the caller must have set the colour before.
void drawFittedText (Graphics& g, const String& text, Rectangle<int> area, float height, int lines)
{
    g.setFont (corvane::fonts::make (height));
    g.drawFittedText (text, area, Justification::centred, lines);
}
}

//==============================================================================
LoadingDisplay::LoadingDisplay()
{
    // Opaque means that nothing behind the overlay is painted, so paint has to fill the whole
    // area.
    setOpaque (true);
    progressBar.setPercentageDisplay (false);
    addChildComponent (progressBar);
}

void LoadingDisplay::visibilityChanged()
{
    // A hidden overlay must not keep its spinner's timer ticking.
    progressBar.setVisible (isVisible());
}

void LoadingDisplay::paint (Graphics& g)
{
    g.fillAll (Colours::black.brighter (0.08f));
    g.setColour (Colours::white);
    g.setFont (corvane::fonts::make (34.0f));
    g.drawText (message, Rectangle<int> (0, 0, getWidth(), getHeight() / 2), Justification::centred, true);
}

void LoadingDisplay::resized()
{
    progressBar.setBoundsRelative (0.2f, 0.45f, 0.6f, 0.1f);
}

//==============================================================================
SampleDisplay::SampleDisplay (AudioFormatManager& formatManager)
    : thumbnail (128, formatManager, thumbnailCache)
{
    // Holds because paint starts by filling everything with an opaque colour.
    setOpaque (true);
    // The loop with its markers is costly to draw and mostly still: kept as a picture,
    // of which a moving play head redraws two narrow strips.
    corvane::PaintCache::attachTo (*this);

    // Builds 132 names so that the index is the MIDI note number: note 60 is octave 5, entry 0,
    // hence "C5". Notes 0 to 127 are covered, with four names to spare.
    for (int octave = 0; octave <= 10; ++octave)
        for (auto* name : { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" })
            noteNames.add (name + String (octave));

    thumbnail.addChangeListener (this);

    scrollBar.addListener (this);
    scrollBar.setColour (ScrollBar::thumbColourId, Colours::black.withAlpha ((uint8) 0x99));
    scrollBar.getProperties().set ("Display", true);
    // The bar stays visible even when the view spans the whole loop, a state in which the
    // framework would otherwise hide it.
    scrollBar.setAutoHide (false);
    addAndMakeVisible (scrollBar);

    stretchProgress.setRange (0.0, 100.0, 1.0);
    stretchProgress.setTextValueSuffix ("%");
    stretchProgress.setColour (Slider::textBoxOutlineColourId, Colours::lightgrey);
    addChildComponent (stretchProgress);

    stretchLabel.setColour (Label::textColourId, Colours::white);
    stretchLabel.setFont (corvane::fonts::make (25.0f));
    stretchLabel.setJustificationType (Justification::centred);
    addChildComponent (stretchLabel);

    // Added after the other children, so it lies on top of them when shown.
    addChildComponent (loadingDisplay);
    // About 30 ticks a second, which sets how smoothly the play head moves.
    startTimer (33);
}

SampleDisplay::~SampleDisplay()
{
    stopTimer();
    scrollBar.removeListener (this);
    thumbnail.removeChangeListener (this);
}

//==============================================================================
void SampleDisplay::setSlicerSample (corvane::Sample* sample)
{
    // Stored before the checks below, so passing null detaches the old sample. In that case, or
    // without audio, the thumbnail is emptied, hasAudio turns false and the mouse handlers that
    // test it do nothing.
    slicerSample = sample;

    if (sample == nullptr || ! sample->hasAudio())
    {
        thumbnail.setSource (nullptr);
        repaint();
        return;
    }

    // Kept for timerCallback, which turns the play position from samples into seconds on each
    // tick.
    secondsPerSample = 1.0 / sample->sampleRate.load();

    const auto audio = sample->unstretchedAudio.get();

    // The audio shown last is held by a weak reference, so the display does not keep it alive. If
    // it is gone or another one is loaded, the cached levels belong to other audio and are
    // dropped.
    if (audio != shownAudio.lock())
    {
        thumbnail.setSource (nullptr);
        thumbnailCache.clear();
        shownAudio = audio;
    }

    // The levels come straight from the loop's audio in memory: the picture is complete now,
    // without waiting for the cache's background thread to read it back in small steps.
    thumbnail.setSourceFromAudio (new corvane::Sample::SampleInputSource (sample), *audio,
                                  sample->sampleRate.load(), corvane::Sample::toWaveformCode);

    const auto length = jmax (0.0, thumbnail.getTotalLength());
    scrollBar.setRangeLimits (0.0, length);

    // A sample without points gets one at each end, which makes a single slice: n points always
    // bound n - 1 slices. A sample that brings its own points keeps them.
    if (sample->getNumSlicePoints() == 0)
    {
        sample->addSlicePoint (0.0, false);
        sample->addSlicePoint (length, true);
    }

    viewStart = 0.0;
    viewEnd = length;
    updateScrollBar();
    repaint();
}

// Asks the thumbnail, not the sample. The two can differ: a sample may hold audio while the
// thumbnail is still empty, and paintMessages then shows the file name.
bool SampleDisplay::hasAudio() const
{
    return thumbnail.getTotalLength() > 0.0;
}

// Zero without a sample, so callers that use numPoints() - 1 as an index may pass -1 on. pointTime
// answers 0.0 for that as long as there is no sample.
int SampleDisplay::numPoints() const
{
    return slicerSample != nullptr ? slicerSample->getNumSlicePoints() : 0;
}

double SampleDisplay::pointTime (int index) const
{
    return slicerSample != nullptr ? slicerSample->getSlicePoint (index) : 0.0;
}

double SampleDisplay::loopLength() const
{
    return jmax (0.0, thumbnail.getTotalLength());
}

// Takes the times as given, without limiting them to the loop. An empty or reversed range does not
// divide by zero later, because timeToX checks the span.
void SampleDisplay::setViewRange (double start, double end)
{
    viewStart = start;
    viewEnd = end;
    updateScrollBar();
    repaint();
}

void SampleDisplay::updateScrollBar()
{
    // Sent without notification, or the bar would call scrollBarMoved for a change that came from
    // this display.
    scrollBar.setCurrentRange (viewStart, viewEnd - viewStart, dontSendNotification);
}

//==============================================================================
int SampleDisplay::timeToX (double seconds) const
{
    // Maps the view linearly to the width and does not clamp. With a view of 2 to 4 s and a width
    // of 800, 3 s gives 400 and 5 s gives 1200, so callers must expect pixels outside the
    // component.
    const auto span = viewEnd - viewStart;

    if (span <= 0.0)
        return 0;

    const auto fraction = (float) ((seconds - viewStart) / span);
    // roundToInt takes exact halves to the even number; the tiny addition lifts them, so 2.5
    // becomes 3 and not 2.
    return roundToInt ((double) fraction * getWidth() + 1.5e-8);
}

// The inverse of timeToX, apart from the rounding to pixels: with a view of 2 to 4 s and a width
// of 800, x = 400 gives 3 s. A width of zero counts as one, which avoids the division by zero.
double SampleDisplay::xToTime (int x) const
{
    const auto w = jmax (1, getWidth());
    return (double) ((float) x / (float) w) * (viewEnd - viewStart) + viewStart;
}

int SampleDisplay::getSliceX (int index) const
{
    return timeToX (pointTime (index));
}

// Measures against the whole loop and not the view, and clamps to the width. In an 8 s loop on 800
// pixels, 2 s lands on 200 wherever the view is scrolled.
int SampleDisplay::overviewX (double seconds) const
{
    const auto length = loopLength();
    return length > 0.0 ? jlimit (0, getWidth(), roundToInt (seconds / length * getWidth())) : 0;
}

// Returns the index of the point under the pointer, or -1. The flags at the top are tested first,
// then the label band, then the marker lines. Both loops stop before the last point, so the end
// point can be grabbed by its flag alone.
int SampleDisplay::findSlicePoint (int x, int y) const
{
    const auto n = numPoints();
    const auto x0 = getSliceX (0);
    const auto xE = getSliceX (n - 1);

    if (x >= x0 && x < x0 + 50 && y <= 30)
        return 0;

    if (x > xE - 50 && x <= xE && y <= 30)
        return n - 1;

    if (n < 2)
        return -1;

    // The search runs from the left, so where labels overlap the leftmost wins. With markers at
    // 100 and 130, a press at 140 takes the one at 100.
    if (y >= 35 && y <= 64)
        for (int i = 0; i < n - 1; ++i)
            if (const auto xi = getSliceX (i); x >= xi && x < xi + 50)
                return i;

    // Below the labels a line can be caught from four pixels on either side, down to the top of
    // the scroll bar's height.
    if (y >= 35 && y <= getHeight() - scrollBarHeight)
        for (int i = 0; i < n - 1; ++i)
            if (const auto xi = getSliceX (i); x >= xi - 4 && x <= xi + 4)
                return i;

    return -1;
}

// The ends taken by the two flags are left out. With the start at 0 and the end at 800, the bar
// reacts from 63 to 749.
bool SampleDisplay::isMouseOverSectionBar (int x, int y) const
{
    return y < sectionBarHeight && x > getSliceX (0) + 62 && x < getSliceX (numPoints() - 1) - 50;
}

// Returns the slice whose two markers enclose x, or -1. The marker pixels themselves belong to no
// slice: with points at 0, 200 and 500, x = 300 gives slice 1 and x = 200 gives -1. A slice
// squeezed onto one pixel cannot be hit.
int SampleDisplay::findSliceSection (int x, int y) const
{
    const auto n = numPoints();

    if (y <= 34 || n <= 1)
        return -1;

    auto previous = getSliceX (0);

    for (int i = 0; i < n - 1; ++i)
    {
        const auto next = getSliceX (i + 1);

        if (x > previous && x < next)
            return i;

        previous = next;
    }

    return -1;
}

//==============================================================================
double SampleDisplay::nearestZeroCrossing (const AudioBuffer<float>& audio, double seconds, double sampleRate)
{
    // Looks from the given time in both directions for the place where a channel changes sign, and
    // returns the nearer one in seconds. With several channels the closest candidate of any of
    // them counts, so the others need not be near zero there. Without audio or a valid rate the
    // time comes back unchanged.
    const auto numSamples = audio.getNumSamples();
    const auto numChannels = audio.getNumChannels();

    if (numSamples <= 0 || numChannels <= 0 || sampleRate <= 0.0)
        return seconds;

    const auto p = roundToInt (seconds * sampleRate + 1.5e-8);
    // These limits also serve a time outside the buffer, for which the search is skipped. With
    // 1000 samples, p = -5 ends up at sample 0 and p = 1200 at sample 999.
    int backward = 0, forward = numSamples - 1;

    if (p >= 0 && p < numSamples)
    {
        backward = 0;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* s = audio.getReadPointer (c);
            int j = p;

            // There is nothing before the first sample, so the quieter of the first two is taken.
            // The final comparison then picks this candidate unless the forward one is the same
            // sample.
            if (p == 0)
            {
                j = (numSamples > 1 && std::abs (s[1]) < std::abs (s[0])) ? 1 : 0;
            }
            else
            {
                // Walks back while the sign stays the same and stops on the first sample that is
                // zero or of the other sign, or at the start of the buffer. A sample that is
                // already zero does not move.
                if (s[p] > 0.0f)
                    while (j > 0 && s[j] > 0.0f) --j;
                else if (s[p] < 0.0f)
                    while (j > 0 && s[j] < 0.0f) --j;

                // The crossing lies between j and j + 1; the quieter of the two is used. With -0.1
                // at j and 0.02 at j + 1, the result is j + 1.
                if (j + 1 < numSamples && std::abs (s[j + 1]) < std::abs (s[j]))
                    ++j;
            }

            // The largest index is the candidate nearest to p among the channels; the forward
            // search uses the smallest for the same reason.
            backward = jmax (backward, j);
        }

        // The mirror image of the backward search. At the last sample there is nowhere to walk, so
        // the branch below chooses between that sample and the one before it.
        if (p < numSamples - 1)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                const auto* s = audio.getReadPointer (c);
                int j = p;

                if (s[p] > 0.0f)
                    while (j < numSamples - 1 && s[j] > 0.0f) ++j;
                else if (s[p] < 0.0f)
                    while (j < numSamples - 1 && s[j] < 0.0f) ++j;

                if (j - 1 >= 0 && std::abs (s[j - 1]) < std::abs (s[j]))
                    --j;

                forward = jmin (forward, j);
            }
        }
        else if (p > 0)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                const auto* s = audio.getReadPointer (c);
                forward = jmin (forward, std::abs (s[p]) > std::abs (s[p - 1]) ? p - 1 : p);
            }
        }
    }

    // Equal distances go forward. With p = 100, backward = 90 and forward = 104, the distances are
    // 10 and 4 and the result is sample 104, divided by the rate.
    return (p - backward < forward - p ? backward : forward) / sampleRate;
}

//==============================================================================
void SampleDisplay::setSelectedSliceOnSample (int slice)
{
    // Out-of-range slices, such as -1 for none, are not passed to the sample. The display's own
    // selectedSlice is not touched here; callers set it themselves.
    if (slicerSample != nullptr && slice >= 0 && slice <= corvane::Sample::maximumSelectedSlice)
        slicerSample->setSelectedSlice (slice);
}

// Tests in order of precedence: a marker first, then the section bar, then the slice below. The
// cursor is reset before the tests, so leaving a marker or the bar needs no handling of its own.
void SampleDisplay::mouseMove (const MouseEvent& e)
{
    if (! hasAudio())
        return;

    setMouseCursor (MouseCursor::NormalCursor);

    if (findSlicePoint (e.x, e.y) >= 0)
    {
        setMouseCursor (MouseCursor::LeftRightResizeCursor);
        return;
    }

    if (isMouseOverSectionBar (e.x, e.y))
    {
        setMouseCursor (MouseCursor::LeftRightResizeCursor);
        overSectionBar = true;
        repaint();
        return;
    }

    if (overSectionBar)
        repaint();

    overSectionBar = false;
    hoveredSlice = findSliceSection (e.x, e.y);
    playBandHovered = isInPlayBandForHover (e.y);

    if (playBandHovered && hoveredSlice >= 0)
    {
        const auto left = jmax (getSliceX (hoveredSlice), 0);
        const auto right = jmin (getSliceX (hoveredSlice + 1), getWidth());
        repaint (left, jmax (getHeight() - 120, 0), right - left, 30);
    }

    // A full repaint is needed when the hover moves to another slice, since the old highlight must
    // go too. Movement inside one slice costs at most the play band above.
    if (hoveredSlice != lastHoveredSlice)
        repaint();

    lastHoveredSlice = hoveredSlice;
}

void SampleDisplay::mouseExit (const MouseEvent&)
{
    hoveredSlice = -1;
    playBandHovered = false;
    repaint();
}

// Decides what this gesture moves and records it for mouseDrag, which tests the bar first, then
// the slice, then the marker. The selection is made before the play band is tested, because the
// band plays the selected slice.
void SampleDisplay::mouseDown (const MouseEvent& e)
{
    sliceDragStarted = false;

    if (! hasAudio() || slicerSample == nullptr)
        return;

    const auto n = numPoints();
    grabbedPoint = findSlicePoint (e.x, e.y);
    markerGrabbed = grabbedPoint != -1;
    lastMouseX = e.x;
    barGrabbed = isMouseOverSectionBar (e.x, e.y);

    // Inner points alone can be removed; the first and last bound the loop and stay.
    if (grabbedPoint > 0 && grabbedPoint < n - 1)
    {
        if (e.mods.isPopupMenu())
        {
            slicerSample->removeSlicePoint (grabbedPoint);
            // After the removal the same index names the point that followed. This flag keeps
            // mouseUp from snapping that point to a zero crossing.
            pointRemovedOnPress = true;
            repaint();
        }
    }
    else if (grabbedPoint == -1)
    {
        const auto s = findSliceSection (e.x, e.y);
        const auto range = slicerSample->getPlayableRange();

        if (range.start <= s && s <= range.end)
        {
            selectedSlice = s;
            setSelectedSliceOnSample (s);
            repaint();
            sliceGrabbed = true;
        }
    }

    if (isInPlayBandForPress (e.y))
    {
        // Plays the current selection, which the press has just updated if it hit a playable
        // slice. Otherwise the slice selected earlier sounds again.
        playedSlice = selectedSlice;

        if (playedSlice >= 0)
        {
            const auto slice = playedSlice;
            slicerListeners.call ([slice] (SlicerListener& l) { l.playButtonPressed (slice); });
        }
    }
    else
    {
        // mouseDoubleClick reads this: -1 lets a double click add a marker, while a press in the
        // play band keeps its slice number and blocks it.
        playedSlice = -1;
    }
}

void SampleDisplay::mouseDrag (const MouseEvent& e)
{
    if (! hasAudio() || slicerSample == nullptr)
        return;

    const auto n = numPoints();

    if (barGrabbed)
    {
        // Every point moves by the same time: a point taken to its pixel first would
        // change each slice's length by up to a pixel, which the keys would play.
        const auto shift = (double) (e.x - lastMouseX) * (viewEnd - viewStart) / jmax (1, getWidth());

        // The points are moved from the side they move towards: the sample finds the
        // playable range from a flag's neighbours, which must have moved with it already.
        for (int k = 0; k < n; ++k)
        {
            // With four points, a move to the right runs 3, 2, 1, 0 and a move to the left 0, 1,
            // 2, 3.
            const auto i = shift > 0.0 ? n - 1 - k : k;
            slicerSample->setSlicePoint (i, pointTime (i) + shift);
        }

        const auto range = slicerSample->getPlayableRange();

        if ((selectedSlice < range.start || selectedSlice > range.end) && range.start <= corvane::Sample::maximumSelectedSlice)
            slicerSample->setSelectedSlice (range.start);

        // Each step measures from the previous event, so the shift above is a difference and not a
        // distance from the press.
        lastMouseX = e.x;
        repaint();
        return;
    }

    if (sliceGrabbed)
    {
        // One drag per gesture: a drag handed to the desktop ends the framework's drag
        // while the button is still held, and must not start another.
        if (stretching || isDragAndDropActive() || sliceDragStarted)
            return;

        const auto left = getSliceX (selectedSlice);
        const auto right = getSliceX (selectedSlice + 1);

        // While the pointer stays inside the slice the gesture is still a click. Crossing one of
        // its sides, or the top or bottom of the display, turns it into a drag.
        if (e.x < left || e.x > right || e.y < 0 || e.y > getHeight())
        {
            sliceDragStarted = true;
            // The description is the slice number as an integer. isInterestedInDragSource accepts
            // strings alone, so a slice cannot be dropped back onto this display as a file.
            corvane::WindowDragContainer::startDrag (*this, *this, var (selectedSlice), createSliceDragImage());
        }

        return;
    }

    auto g = grabbedPoint;

    // Covers a press that hit no marker and an index that no longer fits the number of points.
    if (g < 0 || g >= n)
        return;

    // Adds the pointer's movement to the marker's own pixel, so the marker does not jump to the
    // pointer. A marker at 200 grabbed by its label at 220 goes to 210 when the pointer reaches
    // 230.
    auto x = e.x - lastMouseX + getSliceX (g);
    const auto range = slicerSample->getPlayableRange();

    if (g > 0 && g < n - 1)
    {
        x = jlimit (getSliceX (0), getSliceX (n - 1), x);

        // A marker never jumps over its neighbour: the drag hands over to the neighbour,
        // and on to the next when one step of the pointer passes several.
        if (x > getSliceX (g + 1))
            while (g + 1 < n - 1 && x > getSliceX (g + 1))
                ++g;
        else
            while (g - 1 > 0 && x < getSliceX (g - 1))
                --g;

        // Stored at once, so that the next drag step and the snap in mouseUp act on the point that
        // was taken over.
        grabbedPoint = g;

        // A neighbour's pixel stands for times up to half a pixel either side of it: the
        // time is kept between the neighbours themselves, or the slice would run backwards.
        auto t = xToTime (x);
        const auto before = pointTime (g - 1), after = pointTime (g + 1);

        // jlimit needs its lower limit first; if the neighbours are out of order, the time is used
        // as it is.
        if (before <= after)
            t = jlimit (before, after, t);

        if (! pointRemovedOnPress)
            slicerSample->setSlicePoint (g, t);
    }
    else if (g == 0)
    {
        x = jlimit (0, jmax (0, getSliceX (range.end)), x);
        slicerSample->setSlicePoint (0, xToTime (x));

        // Read again because moving the flag can change which slices are playable.
        const auto start = slicerSample->getPlayableRange().start;

        // The selection is pushed along with the flag: with slice 1 selected and the range now
        // starting at 2, slice 2 becomes selected. A selection of -1 is caught as well.
        if (selectedSlice <= start)
        {
            selectedSlice = start;
            setSelectedSliceOnSample (start);
        }
    }
    else
    {
        // The lower limit is capped at the width, or a range start scrolled off to the right would
        // put the limits in the wrong order.
        x = jlimit (jmin (getSliceX (range.start), getWidth()), getWidth(), x);
        slicerSample->setSlicePoint (n - 1, xToTime (x));

        const auto end = slicerSample->getPlayableRange().end;

        if (selectedSlice >= end)
        {
            selectedSlice = end;
            setSelectedSliceOnSample (end);
        }
    }

    repaint();
    lastMouseX = e.x;
}

// Ends the gesture. A grabbed marker, flags included, is moved to the nearest zero crossing, even
// after a click without movement.
void SampleDisplay::mouseUp (const MouseEvent&)
{
    // A press that removed a marker leaves its neighbours where they are.
    if (markerGrabbed && ! pointRemovedOnPress && slicerSample != nullptr
         && isPositiveAndBelow (grabbedPoint, numPoints()))
    {
        if (const auto audio = slicerSample->unstretchedAudio.get())
        {
            const auto g = grabbedPoint;
            const auto now = pointTime (g);
            const auto snapped = nearestZeroCrossing (*audio, now, slicerSample->sampleRate.load());

            // The nearest crossing may lie past a neighbour a few milliseconds away: the
            // point then stays where it was put rather than change places with it.
            const auto passes = [&] (int neighbour)
            {
                if (! isPositiveAndBelow (neighbour, numPoints()))
                    return false;

                const auto other = pointTime (neighbour);
                // A neighbour blocks the snap if it was on its proper side before and would be on
                // the wrong side after. With the point at 1.000 s, its left neighbour at 0.998 s
                // and the crossing at 0.997 s, the point stays at 1.000 s.
                return neighbour < g ? (other <= now && snapped < other) : (other >= now && snapped > other);
            };

            if (! passes (g - 1) && ! passes (g + 1))
                slicerSample->setSlicePoint (g, snapped);

            repaint();
        }
    }

    grabbedPoint = -1;
    pointRemovedOnPress = barGrabbed = sliceGrabbed = markerGrabbed = sliceDragStarted = false;
}

void SampleDisplay::mouseDoubleClick (const MouseEvent& e)
{
    // The press before this call has set playedSlice, so a double click in the play band plays and
    // does not add a marker.
    if (! hasAudio() || slicerSample == nullptr || playedSlice != -1)
        return;

    if (e.x > getSliceX (0) && e.x < getSliceX (numPoints() - 1))
    {
        slicerSample->addSlicePoint (xToTime (e.x), true);
        // Covers the new marker with its 42-pixel label and a small margin: x = 100 repaints 95 to
        // 145.
        repaint (jmax (e.x - 5, 0), 0, jmin (e.x + 45, getWidth()) - jmax (e.x - 5, 0), getHeight() - 60);
    }
}

void SampleDisplay::mouseWheelMove (const MouseEvent& e, const MouseWheelDetails& wheel)
{
    if (! hasAudio())
        return;

    lastMouseX = e.x;
    const auto span = viewEnd - viewStart;
    const auto length = loopLength();
    // Horizontal movement pans by a share of the visible span and stops at the ends. With 2 s
    // visible of an 8 s loop, a delta of 0.25 moves 0.5 s earlier, and the start never exceeds 6
    // s.
    viewStart = jlimit (0.0, jmax (length - span, 0.0), viewStart - wheel.deltaX * span);
    viewEnd = viewStart + span;
    updateScrollBar();

    // Vertical movement does not change the view here; it moves the zoom slider, if one is
    // attached, which notifies its listeners later.
    if (wheel.deltaY != 0.0f && zoomSlider != nullptr)
        zoomSlider->setValue (zoomSlider->getValue() + wheel.deltaY, sendNotificationAsync);

    repaint();
}

// Moves the view without changing its span. No clamping is needed, since the bar keeps its range
// within the limits set in setSlicerSample.
void SampleDisplay::scrollBarMoved (ScrollBar* bar, double newRangeStart)
{
    if (bar != &scrollBar)
        return;

    const auto span = viewEnd - viewStart;
    viewStart = newRangeStart;
    viewEnd = newRangeStart + span;
    updateScrollBar();
    repaint();
}

void SampleDisplay::resized()
{
    scrollBar.setBounds (0, scrollBarCanvasY - canvasTop, getWidth(), scrollBarHeight);
    loadingDisplay.setBounds (getLocalBounds());
    // Tied to paintMessages: the load-problem box ends at w - 330, which leaves 30 pixels before
    // these two. A wider display here needs a narrower box there.
    stretchProgress.setBounds (getWidth() - 300, 78, 300, 30);
    stretchLabel.setBounds (getWidth() - 300, 105, 300, 30);
}

//==============================================================================
void SampleDisplay::paint (Graphics& g)
{
    // Later layers cover earlier ones: the waveform, the markers over it, the messages on top. The
    // messages are drawn without a waveform too, since that is when the drop hint is needed.
    g.fillAll (backgroundColour);

    if (hasAudio())
    {
        paintWaveform (g);
        paintMarkersAndFlags (g);
    }

    paintMessages (g);
}

void SampleDisplay::paintWaveform (Graphics& g)
{
    const auto w = getWidth();
    const auto H = waveformHeight();
    const auto sy = scrollBar.getY(), sx = scrollBar.getX(), sw = scrollBar.getWidth();
    const auto n = numPoints();

    // A negative position means that nothing plays, and -1 passes this on to the thumbnail.
    if (playPositionSamples >= 0.0)
    {
        thumbnail.setPlayheadTime (playPositionTime);
        thumbnail.setPlayheadX (playPositionX);
    }
    else
    {
        thumbnail.setPlayheadTime (-1.0);
        thumbnail.setPlayheadX (-1);
    }

    g.setColour (waveformColour);
    // Taking off at most H keeps the height from going negative: H = 300 gives 276 and H = 10
    // gives 0.
    thumbnail.drawChannel (g, { 0, 64, w, H - jmin (H, 24) }, viewStart, viewEnd, 0, 1.0f);

    if (gateValue > 0.0 && n >= 2)
    {
        g.setColour (backgroundColour);

        for (int i = 0; i < n - 1; ++i)
        {
            const auto x1 = getSliceX (i), x2 = getSliceX (i + 1);
            // The gate is a share of each slice, hidden from its end. At 0.25 a slice from 100 to
            // 300 loses its last 50 pixels, from 250 on. This has to follow the drawing of the
            // waveform it covers.
            const auto gate = jmax (roundToInt (gateValue * (x2 - x1)), 0);
            g.fillRect (x2 - gate, 64, gate, H);
        }
    }

    g.setColour (Colours::darkgrey);
    g.drawRect (0, sy, w, 2, 1);
    g.setColour (overviewColour);
    // The same thumbnail is drawn a second time at the scale of the whole loop, so the play head
    // needs its other pixel position first.
    thumbnail.setPlayheadX (overviewPositionX);
    thumbnail.drawChannel (g, { sx + 2, sy + 2, jmax (sw - 4, 0), jmax (scrollBarHeight - 4, 0) },
                           0.0, loopLength(), 0, 1.0f);

    const auto x0 = getSliceX (0), xE = getSliceX (n - 1);
    g.setColour (overSectionBar ? Colour (0xff412e2e) : Colour (0xff2a2a32));
    g.fillRect (x0, 4, xE - x0, 30);

    g.setColour (Colour (0xff1b1c21));
    // Reaches down to row 67 and covers the top four rows of the waveform. The slice highlights
    // and the play-head strips start at row 68 for that reason.
    g.fillRect (0, 38, w, 30);
}

void SampleDisplay::paintMarkersAndFlags (Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto H = waveformHeight();
    const auto S = scrollBarHeight;
    const auto sy = scrollBar.getY();
    const auto n = numPoints();
    const auto range = slicerSample != nullptr ? slicerSample->getPlayableRange() : corvane::Sample::PlayableRange();
    auto x0 = getSliceX (0), xE = getSliceX (n - 1);

    if (n >= 3)
    {
        g.setFont (corvane::fonts::make (20.0f));
        const ColourGradient markerGradient (overviewColour, 0.0f, (float) (int) (0.2 * H),
                                             waveformColour, 0.0f, (float) (h - (int) (0.2 * H)), false);

        // A play-head strip or a hovered band dirties a few pixels: markers wholly outside
        // the area being painted are skipped (their text is the costly part).
        const auto clip = g.getClipBounds();

        // Painted from right to left, so that of two overlapping labels the left one ends up on
        // top. It is also the one findSlicePoint returns.
        for (int i = n - 2; i >= 1; --i)
        {
            const auto xi = getSliceX (i);
            const auto ox = overviewX (pointTime (i));

            if (! clip.intersects (Rectangle<int> (xi, 38, 42, H)) && ! clip.intersects (Rectangle<int> (ox, sy, 2, S)))
                continue;

            // Slices take consecutive notes from startNote, and MIDI ends at 127. With startNote
            // 60 and a range starting at 1, marker 3 is note 62, "D5"; markers past the last note
            // are drawn grey and unnamed.
            const auto named = i - range.start < 128 - startNote;

            if (named)
                g.setGradientFill (markerGradient);
            else
                g.setColour (Colours::darkgrey);

            g.drawRect (xi, 38, 2, H, 2);
            g.drawRect (ox, sy, 2, S, 2);
            g.fillRect (xi, 38, 42, 30);
            g.setColour (labelOutlineColour);
            g.drawRect (xi, 38, 42, 30, 2);

            if (range.start <= i && i <= range.end && named && isPositiveAndBelow (startNote + i - range.start, noteNames.size()))
            {
                g.setColour (Colours::black);
                g.drawFittedText (noteNames[startNote + i - range.start], xi, 38, 42, 30, Justification::centred, 1);
            }
        }

        // Keeps the Start flag in sight when the start point is scrolled off to the left; the End
        // flag is held at the right edge in the same way below.
        x0 = jmax (x0, 0);
        g.setColour (flagColour);
        g.fillRect (x0, 4, 62, 30);
        g.fillRect (x0, 38, 42, 30);
        g.setColour (labelOutlineColour);
        g.drawRect (x0, 38, 42, 30, 2);
        g.setColour (Colours::black);
        g.drawSingleLineText ("Start", x0 + 10, 24);
        g.drawSingleLineText (noteNames[startNote], x0 + 6, 58);
        g.setColour (flagColour);
        g.drawRect (x0, 32, 2, H + 32, 2);
        g.drawRect (overviewX (pointTime (0)), sy, 4, S, 2);

        xE = jmin (xE, w);
        g.drawRect (xE - 2, 32, 2, H + 32, 2);
        g.drawRect (overviewX (pointTime (n - 1)) - 2, sy, 1, S, 1);
        g.fillRect (xE - 48, 4, 48, 30);
        g.setColour (Colours::black);
        g.drawSingleLineText ("End", xE - 42, 24);

        if (selectedSlice >= 0)
        {
            const auto x1 = getSliceX (selectedSlice), x2 = getSliceX (selectedSlice + 1);

            // Leaves out slices too narrow to see, and with them zero or negative widths.
            if (x2 - x1 > 1)
            {
                g.setColour (Colour (0x3368d1ba));
                g.fillRect (x1, 68, x2 - x1, H - 29);
                const auto o1 = overviewX (pointTime (selectedSlice)), o2 = overviewX (pointTime (selectedSlice + 1));
                g.fillRect (o1, sy, o2 - o1, S);
            }
        }
    }

    if (hoveredSlice >= 0)
    {
        const auto xh = getSliceX (hoveredSlice);
        const auto t = getSliceX (hoveredSlice + 1) - xh;

        if (t > 1)
        {
            g.setColour (Colours::lightgrey.darker (0.15f).withAlpha ((uint8) 0x1a));
            g.fillRect (xh, 68, t, H - 4);

            // An extra tint that shows through the half-transparent fill painted next, so the band
            // changes when the pointer is in it.
            if (playBandHovered)
            {
                g.setColour (Colour (0x4c68d1ba));
                g.fillRect (xh, H + 10, t, 30);
            }

            g.setColour (Colour (0x80d37252));
            g.fillRect (xh + 1, H + 10, t, 30);
            g.setColour (Colours::lightgrey);
            g.setFont (corvane::fonts::make (20.0f));
            g.drawFittedText ("Play", xh + 1, H + 10, t, 30, Justification::centred, 1);
        }
    }

    g.setColour (Colours::black.withAlpha ((uint8) 0xb2));

    // Darkens what lies outside the start and end points. Once the flags have been drawn, x0 and
    // xE are held inside the component, so a flag at the edge leaves nothing to darken on its
    // side.
    if (x0 > 0)
        g.fillRect (0, 0, x0, S + H - 18);

    if (xE < w)
        g.fillRect (xE, 0, w - xE, S + H - 18);

    if (thresholdDragging)
    {
        // Two lines placed symmetrically: a value of 1 puts them at the edges of the waveform,
        // lower values bring them together. With H = 288 and a value of 0.5, d is 50 and the lines
        // lie at 114 and 278.
        const auto d = (int) ((1.0 - thresholdValue) * (int) ((H - 88) / 2));
        g.setColour (Colours::black.withAlpha ((uint8) 0x33));
        g.fillRect (0, 64 + d, w, H - 24 - 2 * d);
        g.setColour (Colours::white.withAlpha ((uint8) 0xb2));
        g.drawRect (0, 64 + d, w, 2, 2);
        g.drawRect (0, 64 + H - 24 - d, w, 2, 2);
    }
}

void SampleDisplay::paintMessages (Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto shown = hasAudio();
    // With a waveform the messages keep to its area; without one they may use the whole height.
    const auto T = shown ? 64 : 0;
    const auto R = shown ? waveformHeight() : h;

    if (! shown)
    {
        g.setColour (Colours::white);

        // The sample has audio but the thumbnail shows none, so the file name stands in for the
        // picture.
        if (slicerSample != nullptr && slicerSample->hasAudio())
        {
            g.setFont (corvane::fonts::make (32.0f));
            g.drawSingleLineText (slicerSample->fileName, 20, h - 10);
        }
        else if (! waitingForWaveform && ! fileDragOver)
        {
            drawFittedText (g, String ("Drag and drop an Audio Loop here, supported formats: ") + corvane::Sample::loadableFormatsText,
                            getLocalBounds(), 30.0f, 2);
        }
    }

    if (waitingForWaveform || (slicerSample != nullptr && slicerSample->isAnalysing.load()))
    {
        g.setColour (Colours::white);
        drawFittedText (g, "Analysing " + draggedName + "...", { 50, T + 20, w - 100, R - 40 }, 50.0f, 2);
    }

    if (loadProblem.isNotEmpty() && ! fileDragOver)
    {
        // Left of the stretch progress, which may show at the same time.
        const Rectangle<int> box (50, T + 20, jmax (w - 380, 0), 90);
        g.setColour (Colours::black.withAlpha ((uint8) 0xd0));
        g.fillRect (box);
        g.setColour (Colour (0xffe97e5b));
        g.drawRect (box, 2);
        drawFittedText (g, loadProblem, box.reduced (12, 6), 26.0f, 2);
    }

    if (fileDragOver)
    {
        g.setColour (Colours::black.withAlpha ((uint8) 0xb2));
        g.fillRect (0, T + 10, jmax (w, 0), jmax (R, 20) - 20);
        g.setColour (Colours::white);

        if (! dropSplit)
        {
            drawFittedText (g, draggedName, { 0, T + 10, jmax (w, 0), jmax (R, 20) - 20 }, 34.0f, 2);
        }
        else
        {
            // These halves must agree with itemDropped, which loads the bass as well when the drop
            // lies to the right of width / 2.
            const auto half = jmax (w, 0) / 2;
            const auto boxHeight = jmax (R, 20) - 26;
            g.setColour (Colour (0x80e97e5b));
            g.drawRect (0, T + 10, half, boxHeight, 6);
            g.drawRect (half, T + 10, half, boxHeight, 6);
            g.setColour (Colours::white);
            drawFittedText (g, "Drop here to load only the loop.", { 0, T + 10, half, boxHeight }, 34.0f, 2);
            drawFittedText (g, "Drop here to load the loop and bass sample/sequences if available.",
                            { half, T + 10, half, boxHeight }, 34.0f, 2);
            // The same box as the line above it, moved down by 38 pixels, so the warning appears
            // under that text.
            drawFittedText (g, "Warning! Will overwrite any existing bass sequences.", { half, T + 48, half, boxHeight }, 34.0f, 2);
        }
    }
}

//==============================================================================
void SampleDisplay::repaintPlayheadStrips (int x, int overviewXPosition)
{
    // What the level cache draws for a play head at x: the darkened stretch from x - 6
    // (from 0 near the left edge, where it still is 6 pixels wide) and its line, down to
    // the waveform's last row, h - 92.
    const auto h = getHeight();
    // The extra row makes the strip include row h - 92 itself: with h = 400 it is 241 high and
    // covers rows 68 to 308.
    repaint (jmax (x - 6, 0), 68, 6, h - 92 - 68 + 1);
    repaint (jmax (overviewXPosition - 6, 0), h - 92, 6, 55);
}

void SampleDisplay::timerCallback()
{
    if (stretching && stretcher != nullptr)
        stretchProgress.setValue (stretcher->getProgress() * 100.0, dontSendNotification);

    // Takes the waiting value and empties the slot in one atomic step, so a value written
    // meanwhile is kept for the next tick. Several writes between two ticks cost one repaint.
    if (const auto gate = pendingGateValue.exchange (-1.0); gate >= 0.0)
    {
        gateValue = gate;
        repaint();
    }

    if (slicerSample == nullptr)
        return;

    playPositionSamples = slicerSample->playheadPosition.load();

    if (playPositionSamples != lastPlayPositionSamples)
    {
        // The old pixels are kept because both places need a repaint: the old one to erase the
        // line, the new one to draw it.
        const auto oldX = playPositionX, oldOverviewX = overviewPositionX;
        const auto length = loopLength();
        playPositionTime = (double) (float) (playPositionSamples * secondsPerSample);
        // A play head outside the view is held at the nearer edge.
        playPositionX = jlimit (0, getWidth(), timeToX (playPositionTime));
        overviewPositionX = length > 0.0 ? jlimit (0, getWidth(), roundToInt (getWidth() * playPositionTime / length)) : 0;

        repaintPlayheadStrips (oldX, oldOverviewX);
        repaintPlayheadStrips (playPositionX, overviewPositionX);
    }

    const auto analysing = slicerSample->isAnalysing.load();

    if (analysing != analysingShown)
        repaint();

    analysingShown = analysing;
    lastPlayPositionSamples = playPositionSamples;
}

// The thumbnail reports a change in its levels, which ends the wait begun by a drop. The listeners
// then learn that the waveform can be shown.
void SampleDisplay::changeListenerCallback (ChangeBroadcaster* source)
{
    if (source != &thumbnail)
        return;

    waitingForWaveform = false;
    repaint();
    slicerListeners.call ([] (SlicerListener& l) { l.sampleFinishedDrawing(); });
}

void SampleDisplay::showLoadProblem (const String& message)
{
    loadProblem = message;

    // A refused file brings no waveform: stop waiting for one.
    if (message.isNotEmpty())
        waitingForWaveform = false;

    repaint();
}

//==============================================================================
bool SampleDisplay::isInterestedInFileDrag (const StringArray& files)
{
    // The first file alone decides, and filesDropped likewise loads no more than that one.
    return ! files.isEmpty() && corvane::Sample::isLoadableAudioFileName (files[0]);
}

String SampleDisplay::explainRefusedDrop (const StringArray& files) const
{
    return corvane::explainRefusedAudioFile (files, TRANS ("a loop the waveform loads"));
}

void SampleDisplay::fileDragEnter (const StringArray& files, int, int)
{
    fileDragOver = true;
    draggedName = File (files[0]).getFileName();
    repaint();
}

void SampleDisplay::fileDragExit (const StringArray&)
{
    fileDragOver = false;
    repaint();
}

// Does not load anything itself: the file is stored in droppedFile and a change message is sent.
// itemDropped differs in handing its file straight to the sample.
void SampleDisplay::filesDropped (const StringArray& files, int, int)
{
    fileDragOver = false;
    // Stays set until the thumbnail reports a change or showLoadProblem receives a message.
    waitingForWaveform = true;
    loadProblem.clear();
    droppedFile = File (files[0]);
    draggedName = droppedFile.getFileName();
    sendChangeMessage();
    repaint();
}

bool SampleDisplay::isInterestedInDragSource (const SourceDetails& details)
{
    // Items carry their path as a string. A slice dragged from a display carries a number and is
    // turned away here, as are MIDI files.
    return details.description.isString() && File (details.description.toString()).getFileExtension() != ".mid";
}

void SampleDisplay::itemDragEnter (const SourceDetails& details)
{
    if (! details.description.isString())
        return;

    const File file (details.description.toString());
    fileDragOver = true;
    draggedName = file.getFileNameWithoutExtension();
    // Only a loop preset offers the choice between the loop alone and the loop with its bass.
    dropSplit = file.getFileExtension() == loopPresetExtension;
    repaint();
}

void SampleDisplay::itemDragExit (const SourceDetails&)
{
    fileDragOver = false;
    dropSplit = false;
    repaint();
}

void SampleDisplay::itemDropped (const SourceDetails& details)
{
    if (! details.description.isString())
        return;

    const File file (details.description.toString());
    fileDragOver = false;
    waitingForWaveform = true;
    dropSplit = false;
    loadProblem.clear();
    droppedFile = file;
    repaint();

    if (slicerSample == nullptr)
        return;

    if (file.getFileExtension() != loopPresetExtension)
    {
        slicerSample->loadSound (file, true, true);
        return;
    }

    slicerSample->loadSoundFromXMLFile (file, true, true);

    // On a width of 800, a drop at 401 loads the bass too and one at 400 does not.
    if (details.localPosition.x > getWidth() / 2)
        loadBeatStarterBass (file);
}

void SampleDisplay::loadBeatStarterBass (const File& loopPreset)
{
    // Requires a sample, which itemDropped has checked. If its owner is not this plug-in's
    // processor, the cast gives null and no bass is loaded.
    if (auto* processor = dynamic_cast<CorvaneSlicerAudioProcessor*> (slicerSample->owner))
        processor->loadBeatStarterBass (corvane::FolderListing::withExtension (loopPreset, ".quarnBeat"));
}

//==============================================================================
File SampleDisplay::writeSliceToTemporaryFile (const corvane::Sample& sample, int slice)
{
    // Each failure on the way returns an empty File, which the caller recognises with
    // existsAsFile.
    const auto copy = sample.stretchedAudio.get();

    if (copy == nullptr)
        return {};

    const auto buffer = sample.getSliceAsNewAudioBuffer (slice);

    if (buffer == nullptr)
        return {};

    // A folder of its own, so that the receiving program shows the plain name. The slice
    // is short and the framework waits for the answer: it is written here.
    const auto file = corvane::DragOutFiles::newFile ("Slice" + String (slice + 1) + ".wav");
    // The writer expects a flag that can stop it; this one stays false, so the file is written to
    // its end.
    const std::atomic<bool> neverStop { false };
    const auto numChannels = jmin (copy->getNumChannels(), buffer->getNumChannels());

    if (! corvane::writeWavFile (file, *buffer, sample.sampleRate.load(), numChannels, 32, neverStop))
        return {};

    // Remembered after a successful write, so that sliceOfDragFile can tell which slice a file
    // came from when it turns up again.
    sliceDragFiles().set (file.getFullPathName(), slice);
    return file;
}

HashMap<String, int>& SampleDisplay::sliceDragFiles()
{
    static HashMap<String, int> files;
    return files;
}

// Gives the slice number for a file written by writeSliceToTemporaryFile during this run, or -1
// for other files.
int SampleDisplay::sliceOfDragFile (const File& file)
{
    const auto& files = sliceDragFiles();
    return files.contains (file.getFullPathName()) ? files[file.getFullPathName()] : -1;
}

bool SampleDisplay::shouldDropFilesWhenDraggedExternally (const SourceDetails&, StringArray& files, bool& canMoveFiles)
{
    // The framework may ask while the pointer is still over our window (behind the drag
    // image, or over another window of ours): that drag stays inside, and no file is written.
    if (slicerSample == nullptr || corvane::WindowDrag::pointerIsOverOwnWindow())
        return false;

    const auto file = writeSliceToTemporaryFile (*slicerSample, selectedSlice);

    if (! file.existsAsFile())
        return false;

    files.add (file.getFullPathName());
    // The receiving program may take the file away, since it was written for this drag alone.
    canMoveFiles = true;
    return true;
}

Image SampleDisplay::createSliceDragImage()
{
    const auto x1 = getSliceX (selectedSlice), x2 = getSliceX (selectedSlice + 1);
    // Half the slice's size on screen, at most 300 and at least 1 pixel, as an image needs a size:
    // 800 pixels give 300, 200 give 100.
    const auto w = jmax (1, jmin ((x2 - x1) / 2, 300));
    const auto h = jmax (1, getHeight() / 8);

    Image image (Image::ARGB, w, h, true);
    Graphics g (image);
    g.fillAll (Colours::black.brighter (0.2f).withAlpha ((uint8) 0x33));
    ColourGradient fill (Colours::orange.withAlpha ((uint8) 0xb2), 0.0f, 0.75f * h,
                         Colours::orangered.withAlpha ((uint8) 0xb2), 0.0f, 0.25f * h, false);
    fill.addColour (0.75, Colours::orangered.withAlpha ((uint8) 0xb2));
    g.setGradientFill (fill);
    g.drawRect (0, 0, w, h, 1);
    // The image shows the slice alone, without the play position.
    thumbnail.setPlayheadX (-1);
    // The play head need not be restored afterwards, because paintWaveform sets its position
    // before each drawing.
    thumbnail.drawChannel (g, { 2, 2, jmax (0, w - 4), jmax (0, h - 4) }, xToTime (x1), xToTime (x2), 0, 1.0f);
    return image;
}
