/*
 * Draws one bar for each note shown and lets the mouse change the notes' values. PianoGridLane
 * holds the common part: it hears the grid's edits, matches bars to notes by id and keeps the bars
 * in order of beat, which the hit test needs. Its two subclasses supply the bar's look and place
 * and turn a mouse height into a value. A value set with the mouse goes to the bar and then
 * through the grid to the note.
 */
#include "ui/sequencer/PianoGridVelocity.h"

LaneBar::LaneBar()
{
    // Bars let the mouse through, so the lane gets the events and finds the bar itself with
    // barIndexAt.
    setInterceptsMouseClicks (false, false);
}

juce::Colour LaneBar::barColour() const noexcept
{
    return juce::Colour (isMouseOver ? 0xff3d8ec9 : isActive ? 0xffaf64ca : 0xff73e6cd);
}

void VelocityNote::paint (juce::Graphics& g)
{
    g.setColour (barColour());
    g.fillEllipse (0.0f, 2.0f, 12.0f, 12.0f);
    g.drawRect (2, 12, 8, juce::jmax (getHeight() - 10, 0), 4);
}

void PanNote::paint (juce::Graphics& g)
{
    const auto h = getHeight();
    // p is the top of the head. In a lane 100 pixels high, 0.75 puts it at 25 with a stem down to
    // the middle at 50, and 0.5 puts it on the middle with no stem.
    const auto p = (int) juce::jlimit (2.0f, (float) h, (1.0f - value) * (float) h);
    const auto middle = h / 2;

    g.setColour (barColour());
    g.fillEllipse (0.0f, (float) p, 12.0f, 12.0f);
    g.drawRect (2, juce::jmin (middle, p), 8, std::abs (p - middle), 4);
}

//==============================================================================
PianoGridLane::~PianoGridLane()
{
    if (grid != nullptr)
        grid->laneListeners.remove (this);
}

LaneBar* PianoGridLane::findBar (juce::int64 noteId) const
{
    for (auto* bar : bars)
        if (bar->id == noteId)
            return bar;

    return nullptr;
}

void PianoGridLane::placeBarForRow (LaneBar& bar, int row)
{
    if (grid == nullptr)
    {
        placeBar (bar, 0);
        return;
    }

    // The bar stands under its own note, at the note's time, also while the note's row
    // is scrolled out of the grid. Searching by row and beat alone would find a
    // neighbour whose span ends on the bar's beat.
    if (auto* note = grid->findNote (bar.id))
        placeBar (bar, juce::roundToInt (note->beat * grid->pixelsPerBeat()));
    else
        placeBar (bar, grid->xOfNoteHolding (row, bar.beat));
}

void PianoGridLane::addBar (int row, float beat, float length, float value, juce::int64 noteId)
{
    auto bar = makeBar();
    bar->beat = beat;
    bar->length = length;
    bar->value = value;
    bar->id = noteId;
    placeBarForRow (*bar, row);

    int index = 0;

    // A bar goes behind those with the same beat: among beats 0, 1, 1 and 2, a new 1 lands at
    // index 3.
    while (index < bars.size() && ! (beat < bars[index]->beat))
        ++index;

    addAndMakeVisible (*bar);
    bars.insert (index, bar.release());
}

void PianoGridLane::sortBars()
{
    // Only the pointers are reordered, and bars with equal beats keep their order.
    std::stable_sort (bars.begin(), bars.end(), [] (const LaneBar* a, const LaneBar* b) { return a->beat < b->beat; });
}

void PianoGridLane::followRow (int row)
{
    if (row != lastRow)
        rebuild (row);
}

void PianoGridLane::rebuild (int row)
{
    // The row shown is also the row followed, so that a note drawn in another row than
    // the one the owner chose switches the lane over.
    bars.clear();
    shownRow = row;
    lastRow = row;

    if (grid == nullptr)
        return;

    for (int i = 0; i < grid->items.size(); ++i)
    {
        const auto* n = grid->noteAt (i);

        // A row of -1 shows the notes of all rows.
        if (row == -1 || n->note == row)
            addBar (n->note, n->beat, n->length, valueOfNote (*n), n->id);
    }
}

//==============================================================================
void PianoGridLane::noteAdded (int note, float beat, float length, float value, juce::int64 noteId)
{
    if (singleRowMode)
    {
        followRow (note);

        if (note != shownRow)
        {
            lastRow = note;
            return;
        }
    }

    // Following a new row rebuilt the bars from the grid, which already holds the note.
    if (findBar (noteId) == nullptr)
        addBar (note, beat, length, value, noteId);

    lastRow = note;
}

void PianoGridLane::setBarValue (int row, float value, juce::int64 noteId)
{
    if (auto* bar = findBar (noteId))
    {
        // The explicit repaint is needed because a pan bar fills the lane's height whatever its
        // value, so placing it again may change no bounds.
        bar->value = value;
        placeBarForRow (*bar, row);
        bar->repaint();
    }
}

void PianoGridLane::noteRemoved (int, float, float, juce::int64 noteId)
{
    bars.removeObject (findBar (noteId));
}

void PianoGridLane::noteMoved (int, float, int newNote, float newBeat, float length, juce::int64 noteId)
{
    if (auto* bar = findBar (noteId))
    {
        bar->beat = newBeat;
        bar->length = length;
        placeBarForRow (*bar, newNote);
        // A move can carry the note past others, and barIndexAt works only on bars ordered from
        // left to right.
        sortBars();
    }
}

void PianoGridLane::noteResized (int note, float, float length, juce::int64 noteId)
{
    if (auto* bar = findBar (noteId))
    {
        bar->length = length;
        placeBarForRow (*bar, note);
    }
}

void PianoGridLane::allNotesRemoved()
{
    bars.clear();
}

void PianoGridLane::noteSelected (int note, float, float, juce::int64 noteId)
{
    const auto mark = [this, noteId]
    {
        for (auto* bar : bars)
        {
            bar->isActive = bar->id == noteId;

            // Bars of a chord stand at the same x, so the selected one is raised above the others.
            if (bar->isActive)
                bar->toFront (false);

            bar->repaint();
        }
    };

    if (! singleRowMode)
    {
        mark();
        return;
    }

    followRow (note);

    if (note == shownRow)
        mark();

    lastRow = note;
}

//==============================================================================
int PianoGridLane::barIndexAt (int mouseX) const
{
    const auto count = bars.size();

    // Each bar owns the space up to halfway to its neighbours. With bars at 0, 40 and 100 in a
    // lane 200 wide, the middle one takes x 21 to 70 and the last 71 to 150, the lane's edge
    // acting as its neighbour; beyond that nothing is hit. The first bar takes nothing at or left
    // of its own x. Of two bars sharing an x, the first takes the left side and the second the
    // right.
    for (int i = 0; i < count; ++i)
    {
        const auto x = bars[i]->getX();
        const auto previousX = bars[juce::jmax (i - 1, 0)]->getX();
        const auto nextX = i == count - 1 ? getWidth() : bars[i + 1]->getX();
        const auto left = x - (x - previousX) / 2;
        const auto right = nextX - (nextX - x) / 2;

        if (left < mouseX && mouseX <= right)
            return i;
    }

    return -1;
}

void PianoGridLane::setValueFromMouse (const juce::MouseEvent& e)
{
    const auto value = valueAtY (e.y);
    const auto count = bars.size();
    const auto hit = barIndexAt (e.x);

    // The loop leaves just the hit bar active: its flag is set after the clearing, and later
    // passes clear only flags to its right. With no hit, all marks go and no value changes.
    for (int i = 0; i < count; ++i)
    {
        auto* bar = bars[i];
        auto* next = bars[juce::jmin (i + 1, count - 1)];
        auto* previous = bars[juce::jmax (i - 1, 0)];

        bar->isActive = false;
        next->isActive = false;

        if (i == hit)
        {
            bar->isActive = true;
            bar->value = value;
            placeBar (*bar, bar->getX());

            // A velocity that the grid limits comes back through setBarValue, so the bar ends on
            // the value the note really has.
            if (grid != nullptr)
                if (auto* note = grid->findNote (bar->id))
                    writeBack (*note, value);

            if (i != 0 && i != count - 1)
            {
                previous->isActive = false;
                next->isActive = false;
            }
        }

        bar->repaint();
        next->repaint();
        previous->repaint();
    }
}

void PianoGridLane::markBarUnderMouse (const juce::MouseEvent& e)
{
    const auto hit = barIndexAt (e.x);

    for (int i = 0; i < bars.size(); ++i)
    {
        if (bars[i]->isMouseOver != (i == hit))
        {
            bars[i]->isMouseOver = i == hit;
            bars[i]->repaint();
        }
    }
}

void PianoGridLane::mouseExit (const juce::MouseEvent&)
{
    for (auto* bar : bars)
    {
        bar->isMouseOver = false;
        bar->repaint();
    }
}

void PianoGridLane::resized()
{
    // The page lays the grid out first, so the notes already stand where the bars go.
    for (auto* bar : bars)
    {
        if (auto* note = grid != nullptr ? grid->findNote (bar->id) : nullptr)
            placeBarForRow (*bar, note->note);
        else
            placeBar (*bar, bar->getX());
    }
}

void PianoGridLane::paint (juce::Graphics& g)
{
    // The fill covers the whole lane, as the setOpaque (true) in both subclasses requires.
    g.fillAll (juce::Colours::black.brighter (0.1f));
    g.setColour (juce::Colours::grey);
    g.drawRect (getLocalBounds(), 2);
}

//==============================================================================
PianoGridVelocity::PianoGridVelocity()
{
    setOpaque (true);
    setRepaintsOnMouseActivity (true);
}

std::unique_ptr<LaneBar> PianoGridVelocity::makeBar() const
{
    auto bar = std::make_unique<VelocityNote>();
    bar->setRepaintsOnMouseActivity (true);
    return bar;
}

float PianoGridVelocity::valueAtY (int y) const
{
    const auto h = (float) getHeight();
    // In a lane 110 pixels high, y 0 gives 1, y 50 gives 0.5 and anything from y 90 down gives
    // 0.1. Positions above the lane count as y 0. The lane must be taller than 20 pixels for this
    // range to hold.
    return 1.0f - juce::jmin ((float) juce::jmax (y, 0), h - 20.0f) / (h - 10.0f);
}

void PianoGridVelocity::placeBar (LaneBar& bar, int x)
{
    // The bar grows from the bottom: value 0.5 in a lane of 110 pixels covers the lower 55.
    const auto height = (int) ((float) getHeight() * bar.value);
    bar.setBounds (x, getHeight() - height, markerWidth, height);
}

void PianoGridVelocity::writeBack (PianoGridNote& note, float value)
{
    grid->changeNoteVelocity (&note, value);
}

void PianoGridVelocity::noteChangeVelocity (int note, float, float, float velocity, juce::int64 noteId)
{
    setBarValue (note, velocity, noteId);
}

//==============================================================================
PianoGridPanning::PianoGridPanning()
{
    setOpaque (true);
    setRepaintsOnMouseActivity (true);
}

std::unique_ptr<LaneBar> PianoGridPanning::makeBar() const
{
    return std::make_unique<PanNote>();
}

void PianoGridPanning::noteAdded (int note, float beat, float length, float, juce::int64 noteId)
{
    // The grid's call carries no pan: a new note sits in the centre until the next rebuild.
    PianoGridLane::noteAdded (note, beat, length, 0.5f, noteId);
}

float PianoGridPanning::valueAtY (int y) const
{
    const auto h = (float) getHeight();
    // The 12 pixels are the height of the head: in a lane of 100 the lowest value the mouse can
    // give is 0.12, which PanNote draws at about 88, just inside the lower edge.
    return 1.0f - juce::jmin ((float) juce::jmax (y, 0), h - 12.0f) / h;
}

void PianoGridPanning::placeBar (LaneBar& bar, int x)
{
    bar.setBounds (x, 0, markerWidth, getHeight());
}

void PianoGridPanning::writeBack (PianoGridNote& note, float value)
{
    grid->changeNotePan (&note, value);
}

void PianoGridPanning::noteChangePan (int note, float, float, float pan, juce::int64 noteId)
{
    setBarValue (note, pan, noteId);
}

void PianoGridPanning::paint (juce::Graphics& g)
{
    PianoGridLane::paint (g);
    // The line stands at the same h / 2 that PanNote measures its stem from, in the grey that the
    // base paint left set.
    g.drawRect (0, getHeight() / 2, getWidth(), 2, 1);
}
