// The effect panels as a musician meets them: each knob of each panel turns its own
// parameter of its own rack and nothing else; panels lay out at the sizes the page gives
// them; and every panel is rendered for a look.

#include "EffectTestSupport.h"
#include "GuiTestSupport.h"
#include "corvane_lib/Identifiers.h"

using namespace corvane;
using namespace corvane::test;

namespace
{
using KnobOf = std::function<Knob& (EffectRackComponent&)>;

// One row of the binding table. The getter takes the rack as an argument, so the same row serves
// all four racks and no component is held in the table.
struct KnobRow
{
    const char* knob;       // the control as the panel names it
    // Joined behind a rack prefix to form the full parameter ID, so it must not contain the prefix
    // itself.
    juce::String suffix;    // the rack parameter it must turn
    // The lambdas stored here need their explicit "-> Knob&": plain return type deduction would
    // drop the reference and try to hand back a Knob by value.
    KnobOf get;
};

// Spelled out control by control: a binding swapped inside a panel, or a knob bound to
// another panel's parameter, fails its row.
const std::vector<KnobRow>& knobRows()
{
    // Built on the first call and shared by the tests after that. The two-knob panels name their
    // members upper and lower, so for lowpass and highpass upper is the cutoff and lower the
    // resonance; the "saturate" rows reach the member called inflate.
    static const std::vector<KnobRow> rows {
        { "distortion.amount",       DISTORTAMOUNT,    [] (EffectRackComponent& p) -> Knob& { return p.distortion.amount; } },
        { "compressor.threshold",    COMPTHRESHOLD,    [] (EffectRackComponent& p) -> Knob& { return p.compressor.threshold; } },
        { "compressor.makeUp",       COMPMAKEUP,       [] (EffectRackComponent& p) -> Knob& { return p.compressor.makeUp; } },
        { "compressor.ratio",        COMPRATIO,        [] (EffectRackComponent& p) -> Knob& { return p.compressor.ratio; } },
        { "delay.rate",              DELAY_SPEED,      [] (EffectRackComponent& p) -> Knob& { return p.delay.rate; } },
        { "delay.feedback",          DELAY_FEED,       [] (EffectRackComponent& p) -> Knob& { return p.delay.feedback; } },
        { "delay.damping",           DELAY_DAMPING,    [] (EffectRackComponent& p) -> Knob& { return p.delay.damping; } },
        { "delay.detune",            DELAY_MODULATION, [] (EffectRackComponent& p) -> Knob& { return p.delay.detune; } },
        { "delay.lowCut",            DELAY_LOWCUT,     [] (EffectRackComponent& p) -> Knob& { return p.delay.lowCut; } },
        { "delay.mix",               DELAY_MIX,        [] (EffectRackComponent& p) -> Knob& { return p.delay.mix; } },
        { "reverb.preDelay",         REVERB_PRE_DELAY, [] (EffectRackComponent& p) -> Knob& { return p.reverb.preDelay; } },
        { "reverb.size",             REVERB_SIZE,      [] (EffectRackComponent& p) -> Knob& { return p.reverb.size; } },
        { "reverb.width",            REVERB_WIDTH,     [] (EffectRackComponent& p) -> Knob& { return p.reverb.width; } },
        { "reverb.damping",          REVERB_DAMPING,   [] (EffectRackComponent& p) -> Knob& { return p.reverb.damping; } },
        { "reverb.mix",              REVERB_MIX,       [] (EffectRackComponent& p) -> Knob& { return p.reverb.mix; } },
        { "reverb.highCut",          REVERB_HIGHCUT,   [] (EffectRackComponent& p) -> Knob& { return p.reverb.highCut; } },
        { "chorus.rate",             CHORUS_RATE,      [] (EffectRackComponent& p) -> Knob& { return p.chorus.rate; } },
        { "chorus.mix",              CHORUS_MIX,       [] (EffectRackComponent& p) -> Knob& { return p.chorus.mix; } },
        { "chorus.depth",            CHORUS_DEPTH,     [] (EffectRackComponent& p) -> Knob& { return p.chorus.depth; } },
        { "chorus.lowpass",          CHORUS_LOWPASS,   [] (EffectRackComponent& p) -> Knob& { return p.chorus.lowpass; } },
        { "tape.wowRate",            WOW_RATE,         [] (EffectRackComponent& p) -> Knob& { return p.tape.wowRate; } },
        { "tape.wowDepth",           WOW_DEPTH,        [] (EffectRackComponent& p) -> Knob& { return p.tape.wowDepth; } },
        { "tape.flutterRate",        FLUTTER_RATE,     [] (EffectRackComponent& p) -> Knob& { return p.tape.flutterRate; } },
        { "tape.flutterDepth",       FLUTTER_DEPTH,    [] (EffectRackComponent& p) -> Knob& { return p.tape.flutterDepth; } },
        { "tape.noiseGain",          ANALOGNOISEGAIN,  [] (EffectRackComponent& p) -> Knob& { return p.tape.noiseGain; } },
        { "lowpass.cutoff",          LOWPASSCUTOFF,    [] (EffectRackComponent& p) -> Knob& { return p.lowpass.upper; } },
        { "lowpass.resonance",       LOWPASSRES,       [] (EffectRackComponent& p) -> Knob& { return p.lowpass.lower; } },
        { "highpass.cutoff",         HIGHPASSCUTOFF,   [] (EffectRackComponent& p) -> Knob& { return p.highpass.upper; } },
        { "highpass.resonance",      HIGHPASSRES,      [] (EffectRackComponent& p) -> Knob& { return p.highpass.lower; } },
        { "clipper.inputGain",       CLIPPERINPUTGAIN, [] (EffectRackComponent& p) -> Knob& { return p.clipper.upper; } },
        { "clipper.threshold",       CLIPPERTHRESHOLD, [] (EffectRackComponent& p) -> Knob& { return p.clipper.lower; } },
        { "saturate.positive",       INFLATEPOSITIVE,  [] (EffectRackComponent& p) -> Knob& { return p.inflate.upper; } },
        { "saturate.negative",       INFLATENEGATIVE,  [] (EffectRackComponent& p) -> Knob& { return p.inflate.lower; } },
        { "multiband.lowThreshold",  LOWTHRESHOLD,     [] (EffectRackComponent& p) -> Knob& { return p.multiband.lowThreshold; } },
        { "multiband.lowGain",       LOWGAIN,          [] (EffectRackComponent& p) -> Knob& { return p.multiband.lowGain; } },
        { "multiband.midThreshold",  MIDTHRESHOLD,     [] (EffectRackComponent& p) -> Knob& { return p.multiband.midThreshold; } },
        { "multiband.midGain",       MIDGAIN,          [] (EffectRackComponent& p) -> Knob& { return p.multiband.midGain; } },
        { "multiband.highThreshold", HIGHTHRESHOLD,    [] (EffectRackComponent& p) -> Knob& { return p.multiband.highThreshold; } },
        { "multiband.highGain",      HIGHGAIN,         [] (EffectRackComponent& p) -> Knob& { return p.multiband.highGain; } },
    };
    return rows;
}

// Takes a snapshot of the normalised value of every parameter, in the processor's own order. Index
// i therefore means the same parameter in two snapshots of one processor, which changedParameters
// relies on.
std::vector<float> allValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());

    return values;
}

/** The host parameters whose value differs between two snapshots. */
juce::StringArray changedParameters (juce::AudioProcessor& processor, const std::vector<float>& before)
{
    juce::StringArray changed;
    // The snapshot passed in must come from this same processor, since it is indexed without a
    // size check. The comparison is exact on purpose: a value nobody touched reads back identical,
    // so even a tiny stray movement is reported. The cast is unchecked too, so every parameter
    // must be one that carries an ID.
    const auto after = allValues (processor);

    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i])
            changed.add (static_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[(int) i])->paramID);

    return changed;
}

// The position is the rack number given to getRackPage: 0 goes with "M", 2 with "FX2". Reordering
// these breaks the pairing of page and parameter.
const char* const prefixes[] = { "M", "FX1", "FX2", "FX3" };
}

using EffectPanels = EffectsPageFixture;

// Goes from knob to parameter: 4 racks times 39 rows, each turned once. Knobs stay where they were
// turned, so later rows run with the earlier ones already moved.
TEST_F (EffectPanels, EachKnobTurnsItsOwnRackParameterAndNothingElse)
{
    build();
    // Pins the table's length, so a row lost in an edit stops the test instead of quietly leaving
    // a knob unchecked. Adding a knob means raising this number.
    ASSERT_EQ (knobRows().size(), 39u);

    for (int rack = 0; rack < 4; ++rack)
    {
        auto& rackPage = page->getRackPage (rack);

        for (const auto& row : knobRows())
        {
            SCOPED_TRACE (juce::String (prefixes[rack]) + " " + row.knob);
            auto& knob = row.get (rackPage);
            auto& bound = parameter (prefixes[rack] + row.suffix);
            // Compares addresses, not values. An ID that resolves to the shared fallback parameter
            // ends the test here, before its range could be mistaken for the knob's.
            ASSERT_NE (&bound, &processor->state.getFallbackParameter());

            // The knob shows its parameter's range and value.
            EXPECT_FLOAT_EQ ((float) knob.getMinimum(), bound.getRange().start);
            EXPECT_FLOAT_EQ ((float) knob.getMaximum(), bound.getRange().end);

            // Taken afresh for every knob, otherwise the knobs turned before this one would be
            // listed as changed as well.
            const auto before = allValues (*processor);
            // Picks an end of the range the knob is not already at. A knob resting at its maximum
            // is sent to its minimum; setting it to the maximum again would change nothing and
            // leave the list below empty.
            const auto target = knob.getValue() == knob.getMaximum() ? knob.getMinimum() : knob.getMaximum();
            // The synchronous notification runs the knob's listeners before setValue returns, as a
            // user's turn would reach them; the pump then handles whatever they posted.
            knob.setValue (target, juce::sendNotificationSync);
            pumpMessages (2);

            // The expected list has exactly one entry, so both a knob that turns nothing and one
            // that also moves a second parameter fail.
            EXPECT_EQ (changedParameters (*processor, before), juce::StringArray (prefixes[rack] + row.suffix));
            // The knob works in real units and getValue in 0 to 1, so the target is converted
            // first: the range's maximum becomes 1, its minimum 0.
            EXPECT_NEAR (bound.getValue(), bound.getRange().convertTo0to1 ((float) target), 1.0e-4f);
        }
    }
}

// The opposite direction of the previous test: the parameter is moved as a host would do it, and
// the knob has to follow.
TEST_F (EffectPanels, ParametersMovedByAutomationShowOnTheirKnobs)
{
    build();
    auto& rackPage = page->getRackPage (2);

    for (const auto& row : knobRows())
    {
        SCOPED_TRACE (row.knob);
        auto& bound = parameter ("FX2" + row.suffix);
        // Going to 0 first makes the step to 1 a real change even for a parameter that already
        // stood at its maximum.
        bound.setValueNotifyingHost (0.0f);
        bound.setValueNotifyingHost (1.0f);
        pumpMessages (2);
        // Normalised 1 is the end of the range. The tolerance scales with that end: an end of
        // 20000 allows 20, an end of 1 allows 0.001, and an end of 0 demands an exact match.
        EXPECT_NEAR (row.get (rackPage).getValue(), bound.getRange().end, 1.0e-3 * std::abs (bound.getRange().end));
    }
}

TEST_F (EffectPanels, PingPongSwitchFollowsAndSetsItsRacksParameter)
{
    build();

    for (int rack = 0; rack < 4; ++rack)
    {
        SCOPED_TRACE (prefixes[rack]);
        auto& toggle = page->getRackPage (rack).delay.pingPong;
        auto& bound = parameter (prefixes[rack] + DELAY_PINGPONG);
        const auto before = allValues (*processor);

        // The starting state is not assumed. Whichever way the click flips the switch, exactly one
        // parameter must change and agree with the toggle afterwards.
        click (toggle);
        EXPECT_EQ (changedParameters (*processor, before), juce::StringArray (prefixes[rack] + DELAY_PINGPONG));
        EXPECT_EQ (bound.getRangedValue() != 0.0f, toggle.getToggleState());

        // Flips the parameter away from what the click left, above 0.5 to 0 and otherwise to 1, so
        // the toggle must really move to pass the last check.
        bound.setValueNotifyingHost (bound.getValue() > 0.5f ? 0.0f : 1.0f);
        pumpMessages (5);
        EXPECT_EQ (bound.getRangedValue() != 0.0f, toggle.getToggleState());
    }
}

// Meters are Knobs too, so one could be bound to a parameter by mistake. Each is moved with the
// same notification as a real turn, and the list of changed parameters must stay empty.
TEST_F (EffectPanels, MeterKnobsTurnNoParameter)
{
    build();
    auto& rackPage = page->getRackPage (1);
    std::vector<Knob*> meters { &rackPage.compressor.meter };

    for (auto& m : rackPage.multiband.meters)
        meters.push_back (&m);

    for (auto* meter : meters)
    {
        EXPECT_EQ (meter->getMinimum(), -6.0);
        EXPECT_EQ (meter->getMaximum(), 0.0);
        const auto before = allValues (*processor);
        // Halfway between -6 and 0, so the value is not clipped by the meter's range.
        meter->setValue (-3.0, juce::sendNotificationSync);
        pumpMessages (2);
        EXPECT_TRUE (changedParameters (*processor, before).isEmpty());
        EXPECT_EQ (meter->filmstripFrames, 100);
        EXPECT_FALSE (meter->filmstripVertical);
    }
}

TEST (EffectPanelLayout, ChildrenFollowThePanelSize)
{
    DistortionComponent distortion;
    CompressorComponent compressor;
    DelayComponent delay;
    TapeComponent tape;

    // Holds references, so the panels above must outlive the rows. The two rectangles are the
    // child's expected bounds at each panel size.
    struct Row { EffectComponent& panel; juce::Component& child; juce::Rectangle<int> at200x300, at222x308; };
    // Positions scale with the panel and are rounded: x 72 * 222 / 200 = 79.92 gives 80, y 102 *
    // 308 / 300 = 104.72 gives 105. Most sizes stay fixed, but the tape panel's noiseGain and
    // noiseChooser scale as well, 40 by 40 becoming 44 by 41.
    const Row rows[] = {
        { distortion, distortion.amount,   { 72, 102, 60, 54 },  { 80, 105, 60, 54 } },
        { compressor, compressor.meter,    { 152, 24, 25, 88 },  { 169, 25, 25, 88 } },
        { compressor, compressor.makeUpLabel, { 32, 264, 144, 24 }, { 36, 271, 144, 24 } },
        { delay,      delay.pingPong,      { 48, 0, 100, 34 },   { 53, 0, 100, 34 } },
        { delay,      delay.mix,           { 116, 213, 60, 54 }, { 129, 219, 60, 54 } },
        { tape,       tape.noiseGain,      { 128, 16, 40, 40 },  { 142, 16, 44, 41 } },
        { tape,       tape.noiseChooser,   { 24, 24, 88, 24 },   { 27, 25, 98, 25 } },
        { tape,       tape.flutterLabel,   { 48, 184, 104, 24 }, { 53, 189, 104, 24 } },
    };

    // A loop of its own, because several rows share a panel: resizing here would make the next row
    // of that panel fail its design size check.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.panel.getName() + " " + juce::String (typeid (row.child).name()));
        EXPECT_EQ (row.panel.getBounds(), juce::Rectangle<int> (0, 0, 200, 300));   // the design size
        EXPECT_EQ (row.child.getBounds(), row.at200x300);
    }

    for (const auto& row : rows)
    {
        row.panel.setSize (222, 308);
        EXPECT_EQ (row.child.getBounds(), row.at222x308);
    }
}

TEST_F (EffectPanels, EveryPanelRenderedInItsColumn)
{
    build();
    click (page->getSelector (1));
    // The order matters: the position in this list is also the column and the panelIndex expected
    // further down.
    const juce::StringArray effects { "Ziduv-U", "QX-LA1", "Delay", "Reverb", "Chorus", "Lo-Fi",
                                      "Highcut", "Lowcut", "Clipper", "Saturate" };

    // setSlotEffect counts slots from 1, while getColumn below counts from 0.
    for (int slot = 0; slot < effects.size(); ++slot)
        setSlotEffect ("FX1", slot + 1, effects[slot]);

    parameter ("FX1fxS3On").setValueNotifyingHost (1.0f);
    // Gives the meter a reading to draw without telling its listeners.
    page->getRackPage (1).compressor.meter.setValue (-4.0, juce::dontSendNotification);
    pumpMessages (30);

    // The page on a background like the slice edit page's, as it is seen there.
    juce::Image image (juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
    {
        // The inner scope ends the drawing context before the image is saved and examined.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff1b1c20));
        page->paintEntireComponent (g, true);
    }
    savePng (image, "effects_page_fx1.png");

    auto& rackPage = page->getRackPage (1);

    for (int slot = 0; slot < effects.size(); ++slot)
    {
        SCOPED_TRACE (effects[slot]);
        auto& column = rackPage.getColumn (slot);
        // Checked before child 0 is fetched: a column holds its one panel and no leftover from an
        // earlier effect.
        ASSERT_EQ (column.getNumChildComponents(), 1);
        auto* panel = dynamic_cast<EffectComponent*> (column.getChildComponent (0));
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->panelIndex, slot);
        EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 222, 308));

        // Every control lies inside the column and draws something.
        for (auto* child : panel->getChildren())
            EXPECT_TRUE (panel->getLocalBounds().contains (child->getBounds())) << child->getBounds().toString();

        // Column bounds are relative to the rack page, but the image covers the whole page, so the
        // rack page's offset is added. This holds while the rack page sits directly in the page.
        const auto area = column.getBounds().translated (rackPage.getX(), rackPage.getY());
        // The colour passed here must match the one the image was filled with; change both
        // together, or plain background would count as drawing.
        EXPECT_FALSE (inkBounds (image.getClippedImage (area), juce::Colour (0xff1b1c20)).isEmpty());
    }

    // The multiband panel goes into the last slot to be seen too.
    setSlotEffect ("FX1", 10, "Multiband");
    // Sized for a single column. Column 9 is slot 10, where Multiband has just replaced Saturate.
    juce::Image multiband (juce::Image::ARGB, 222, 308, true);
    {
        juce::Graphics g (multiband);
        g.fillAll (juce::Colour (0xff1b1c20));
        // Painting the column itself puts its top left corner at the image's origin, so no offset
        // is needed here.
        rackPage.getColumn (9).paintEntireComponent (g, true);
    }
    savePng (multiband, "effects_panel_multiband.png");
    EXPECT_FALSE (inkBounds (multiband, juce::Colour (0xff1b1c20)).isEmpty());
}
