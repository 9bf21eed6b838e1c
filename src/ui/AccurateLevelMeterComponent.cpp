/*
 * Turns each pair of measured gains into two bar lengths and two peak markers, and repaints when
 * one of them visibly moves. Attaching to a meter should precede the first update, since its
 * update rate sets the follower coefficients and the hold length. Each update then takes a channel
 * from gain to decibels to a 0..1 level, and on through the held peak and the follower. Resizing
 * stores the area by which both painting and the repaint test scale.
 */
#include "ui/AccurateLevelMeterComponent.h"
#include <array>
#include <cmath>

// The product is the number of updates in the given time, so the result is the share of a gap left
// after one update. With 300 ms at 20 updates a second that is 6 updates and exp(-0.99967 / 6),
// about 0.847.
float AccurateLevelMeterComponent::Follower::coefficientFor (float milliseconds) const
{
    // A time of 0 gives exp(-inf) = 0: the follower jumps straight to its input.
    return (float) std::exp ((analog ? logOf368 : logOfTenth) / (milliseconds * rate * 0.001f));
}

float AccurateLevelMeterComponent::Follower::process (float input)
{
    const auto h = std::abs (input);
    const auto c = h > state ? attack : release;
    state = (state - h) * c + h;
    return state;
}

AccurateLevelMeterComponent::AccurateLevelMeterComponent()
{
    channels[1].level = 1.0f;
    setOpaque (true);
}

AccurateLevelMeterComponent::~AccurateLevelMeterComponent()
{
    if (source != nullptr)
        source->removeListener (this);
}

void AccurateLevelMeterComponent::attachToLevelMeter (corvane::LevelMeter& meter)
{
    if (source != nullptr && source != &meter)
        source->removeListener (this);

    source = &meter;
    meter.addListener (this);   // the list adds a listener only once

    const auto rate = meter.getUpdateRate();

    for (auto& c : channels)
    {
        // Set before the two calls below, which read it.
        c.follower.rate = (float) rate;
        c.follower.attack = c.follower.coefficientFor (0.0f);
        c.follower.release = c.follower.coefficientFor (300.0f);
    }

    // 20 updates a second give a hold of 30.
    holdUpdates = rate + rate / 2;
}

void AccurateLevelMeterComponent::updateChannel (Channel& c, float value)
{
    // Zero has no finite logarithm, so tiny values go straight to the floor; a NaN fails this test
    // and is caught below. A value of 0.1 is -20 dB, which becomes 76 / 96, about 0.79.
    const auto dB = value <= 0.0000001 ? -96.0f : (float) (20.0 * std::log10 ((double) value));
    const auto n = c.range.convertTo0to1 (juce::jlimit (-96.0f, 0.0f, std::isnan (dB) ? -96.0f : dB));
    c.level = juce::jmax (0.0f, juce::jlimit (0.0f, 1.0f, n));

    if (! holdsPeaks)
        return;

    if (c.level > c.heldPeak)
    {
        c.heldPeak = c.level;
        c.holdCounter = 1;
    }
    else
    {
        ++c.holdCounter;
    }

    // The counter is not reset here, so once the hold has run out the held peak follows the level
    // down at every update, until a rise starts a new hold.
    if (c.holdCounter >= holdUpdates)
        c.heldPeak = c.level;

    c.displayedPeak = c.follower.process (c.heldPeak);
}

void AccurateLevelMeterComponent::updateLevelMetersUI (float left, float right)
{
    // A meter at rest (silence arriving, markers fallen) draws nothing: only a change
    // that moves a bar or a marker by a quarter of a pixel is repainted.
    const auto drawn = [this]
    {
        const auto length = vertical ? areaHeight : areaWidth;
        std::array<int, 4> steps {};

        for (size_t ch = 0; ch < 2; ++ch)
        {
            // Steps count from zero, not from the last repaint, so a slow drift still repaints
            // when it crosses one. At 200 pixels, 0.500 and 0.501 both give 400.
            steps[ch * 2] = juce::roundToInt (channels[ch].level * length * 4.0f);
            steps[ch * 2 + 1] = juce::roundToInt (channels[ch].displayedPeak * length * 4.0f);
        }

        return steps;
    };

    const auto before = drawn();
    updateChannel (channels[0], left);
    updateChannel (channels[1], right);

    if (drawn() != before)
        repaint();
}

void AccurateLevelMeterComponent::resized()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (! vertical)
    {
        areaHeight = h;
        areaWidth = w;

        if (! keepsGradient)
        {
            gradient = juce::ColourGradient (juce::Colour (0xcc5fbfaa), 0.2f * w, 0.0f, juce::Colour (0xccff0000), w, 0.0f, false);
            gradient.addColour (0.4, juce::Colour (0xcc73e6cd));
            gradient.addColour (0.7, juce::Colour (0xcc73e6cd));
            gradient.addColour (0.95, juce::Colour (0xcce97e5b));
        }
    }
    else
    {
        areaHeight = h - 2.0f * verticalMargin;
        areaWidth = w - labelWidth - 4.0f;

        if (! keepsGradient)
        {
            gradient = juce::ColourGradient (juce::Colour (0xccff0000), 0.0f, 0.08f * areaHeight,
                                             juce::Colour (0xcc008000), 0.0f, (float) (0.8 * (double) areaHeight), false);
            gradient.addColour (0.25, juce::Colour (0xcc9acd32));
            gradient.addColour (0.5, juce::Colour (0xcc9acd32));
        }
    }
}

void AccurateLevelMeterComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.brighter (0.1f));
    g.setGradientFill (gradient);

    const auto& left = channels[0];
    const auto& right = channels[1];

    if (! vertical)
    {
        const auto W = areaWidth;
        const auto half = areaHeight * 0.5f;

        g.fillRect (0.0f, 1.0f, juce::jmax (0.0f, left.level * W), half);
        g.fillRect (0.0f, half + 3.0f, juce::jmax (0.0f, right.level * W), half);

        g.setColour (juce::Colours::lightgrey);
        g.fillRect (left.displayedPeak * W, 1.0f, 3.0f, half);
        g.fillRect (right.displayedPeak * W, half + 3.0f, 3.0f, half);
        return;
    }

    const auto L = areaHeight;
    const auto span = L - verticalMargin;
    const auto half = areaWidth * 0.5f;
    // Screen y grows downwards: with an area 200 high and a margin of 8, level 0 lies at 200 and
    // level 1 at 8.
    auto y = [&] (float x) { return L - x * span; };

    g.fillRect (labelWidth, y (left.level), half, L - y (left.level));
    g.fillRect (labelWidth + half + 2.0f, y (right.level), half, L - y (right.level));

    g.setColour (juce::Colours::lightgrey);
    g.fillRect (labelWidth, y (left.displayedPeak), half, 3.0f);
    g.fillRect (labelWidth + half + 2.0f, y (right.displayedPeak), half, 3.0f);

    if (showsLevelLine)
    {
        g.setColour (lineColour);
        // The position is in pixels from the top, not a level.
        g.fillRect (labelWidth, levelLinePosition, (half + 2.0f) * 2.0f, 2.0f);
    }
}
