// The processor's value lists, its parameter table and the callbacks that carry
// parameter values into the engine.
//
// Registration order is the host's parameter order, and presets and host sessions store
// normalised values under the identifiers: neither the order, nor an identifier, nor a
// range may ever change.
#include "engine/PluginProcessor.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/MessageThread.h"
#include "corvane_lib/ParameterTypes.h"
#include "corvane_lib/ValueText.h"
#include "effects/RackParameterTable.h"

#include <cmath>

namespace
{
    // The unit picks the parameter class that add() in createParameters constructs for a row. Two
    // cases differ from the rest: a stringList row must also name a list, and a plain row may name
    // one, which then only labels its values.
    enum class Unit { plain, percent, onOff, seconds, milliseconds, decibels, mix, frequency, stringList };

    // Which of the processor's value lists a row shows.
    enum class List { none, stretchModes, sliceModes, speeds, rackChoices, keys, scales, playModes, drumPlayback };

    // add() swaps this for items.size() at the moment the row is registered, so the list has to be
    // filled by then. SLICEMODE's list has 14 names, which gives it the maximum 14. A list used
    // this way can't grow without changing the parameter's range, and with it the meaning of
    // stored normalised values.
    constexpr int itemCount = -1;   // a string list's maximum is its list's item count

    // One parameter as plain data: what its constructor needs, then how it is registered. The
    // tables fill it by position, so a new field or a changed field order has to be carried
    // through every row of the four tables.
    struct Row
    {
        // A reference, so the identifier object has to outlive the row. Rows are told apart by
        // comparing this text, as with PLAYMODE and DRUMPLAYBACK below.
        const juce::String& id;
        const char* name;
        Unit unit;
        // These are in the parameter's own unit, not normalised: -6.0 is -6 dB and 7000.0 is 7
        // kHz. Not every class takes all five: a frequency row passes no interval or skew, and a
        // stringList row passes only the default and takes its top from listMaximum, so its
        // minimum, maximum, interval and skew here have no effect.
        float defaultValue, minimum, maximum, interval, skew;
        List list;
        // Read for stringList rows only: either itemCount or a fixed number. A fixed number above
        // the list's length leaves room for more names without moving the stored normalised
        // values: SCALE has 20 names and a maximum of 50, STRETCHALGORITHM 3 names and a maximum
        // of 10.
        int listMaximum;
        // Both go to state.addAudioParameter. A hidden parameter is also put into hiddenParameters
        // and takes no host index, so turning the flag on or off for an existing row would shift
        // the indices of the rows after it.
        bool restoreSilently, hidden;
    };

    constexpr bool silent = true, hidden = true;

    // Host indices 0 to 74 (hidden rows take none).
    const Row rowsBeforeRacks[] =
    {
        { SLICEATTACK,            "Fade In",                 Unit::percent,      0.001f, 0.001f, 0.5f,  0.0f,   1.0f, List::none, 0, false, false },
        { SLICEDECAY,             "Fade Out",                Unit::percent,      0.001f, 0.001f, 0.5f,  0.0f,   1.0f, List::none, 0, false, false },
        { STRETCHALGORITHM,       "Stretch Mode",            Unit::stringList,   3.0f,   0.0f,   10.0f, 1.0f,   1.0f, List::stretchModes, 10, false, false },
        { SLICEMODE,              "Slice Mode",              Unit::stringList,   4.0f,   0.0f,   14.0f, 1.0f,   1.0f, List::sliceModes, itemCount, silent, false },
        { FOLLOWBPM,              "Sync to Project BPM",     Unit::onOff,        1.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { PLAYBACKSPEED,          "Stretch",                 Unit::plain,        1.0f,   0.0f,   2.0f,  1.0f,   1.0f, List::speeds, 0, false, false },
        { EFFECTRACK,             "Effect Rack",             Unit::plain,        1.0f,   0.0f,   3.0f,  1.0f,   1.0f, List::rackChoices, 0, false, false },
        { DRUMSEFFECTRACK,        "Drum FX Rack",            Unit::stringList,   3.0f,   0.0f,   4.0f,  1.0f,   1.0f, List::rackChoices, itemCount, false, false },
        { SAMPLEREFFECTRACK,      "Bass FX Rack",            Unit::stringList,   4.0f,   0.0f,   4.0f,  1.0f,   1.0f, List::rackChoices, itemCount, false, false },
        { PLAYBACKPITCH,          "Pitch Shift Semitones",   Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { FORMANTPITCH,           "Formant Shift Semitones", Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { SLICETHRESHOLD,         "Threshold",               Unit::plain,        0.3f,   0.001f, 1.0f,  0.001f, 0.5f, List::none, 0, silent, false },
        { SLICEDETUNE,            "Pitch Shift Cents",       Unit::plain,        0.0f, -100.0f, 100.0f, 1.0f,   1.0f, List::none, 0, silent, hidden },
        { SLICEPITCH,             "Pitch Shift Semitones",   Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, silent, hidden },
        { NUMVOICES,              "Voices",                  Unit::plain,        2.0f,   1.0f,   8.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { ATTACK,                 "Attack",                  Unit::seconds,      0.001f, 0.0f,   4.0f,  0.0f,   0.5f, List::none, 0, false, false },
        { RELEASE,                "Release",                 Unit::seconds,      0.01f,  0.01f,  8.0f,  0.0f,   0.5f, List::none, 0, false, false },
        { GATE,                   "Gate",                    Unit::percent,      0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { LOOP,                   "Loop",                    Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { REVERSE,                "Reverse",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { PRESERVEFORMANT,        "Formant",                 Unit::onOff,        1.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { PLAYTILLEND,            "PlayToEnd",               Unit::onOff,        1.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { OUTPUTGAIN,             "Sample Gain",             Unit::decibels,    -3.0f,  -36.0f,  6.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUMSEQNUMBEROFBEATS,   "Drum Seq Beats",          Unit::plain,        8.0f,   1.0f,   16.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { SAMPLERSEQNUMBEROFBEATS, "Bass Seq Beats",         Unit::plain,        8.0f,   1.0f,   32.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { SLICESEQNUMBEROFBEATS,  "Slice Seq Beats",         Unit::plain,        8.0f,   1.0f,   32.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { PLAYLISTNUMBEROFBEATS,  "Playlist Bars",           Unit::plain,       16.0f,   4.0f,  128.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM1LEVEL,             "Drum1 Gain",              Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM2LEVEL,             "Drum2 Gain",              Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM3LEVEL,             "Drum3 Gain",              Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM4LEVEL,             "Drum4 Gain",              Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM5LEVEL,             "Drum5 Gain",              Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM6LEVEL,             "Drum6 Gain",              Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM7LEVEL,             "Drum7 Gain",              Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM8LEVEL,             "Drum8 Gain",              Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM9LEVEL,             "Drum9 Gain",              Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM10LEVEL,            "Drum10 Gain",             Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM1PANVAL,            "Drum1 Pan",               Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM2PANVAL,            "Drum2 Pan",               Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM3PANVAL,            "Drum3 Pan",               Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM4PANVAL,            "Drum4 Pan",               Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM5PANVAL,            "Drum5 Pan",               Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM6PANVAL,            "Drum6 Pan",               Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM7PANVAL,            "Drum7 Pan",               Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM8PANVAL,            "Drum8 Pan",               Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM9PANVAL,            "Drum9 Pan",               Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM10PANVAL,           "Drum10 Pan",              Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM1PITCH,             "Drum1 Pitch",             Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM2PITCH,             "Drum2 Pitch",             Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM3PITCH,             "Drum3 Pitch",             Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM4PITCH,             "Drum4 Pitch",             Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM5PITCH,             "Drum5 Pitch",             Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM6PITCH,             "Drum6 Pitch",             Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM7PITCH,             "Drum7 Pitch",             Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM8PITCH,             "Drum8 Pitch",             Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM9PITCH,             "Drum9 Pitch",             Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { DRUM10PITCH,            "Drum10 Pitch",            Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { D1SIDE,                 "D1 Side",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { D2SIDE,                 "D2 Side",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { D3SIDE,                 "D3 Side",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { D4SIDE,                 "D4 Side",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { D5SIDE,                 "D5 Side",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { D6SIDE,                 "D6 Side",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { D7SIDE,                 "D7 Side",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { D8SIDE,                 "D8 Side",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { D9SIDE,                 "D9 Side",                 Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { D10SIDE,                "D10 Side",                Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { SAMPLERLEVEL,           "Bass Seq Gain",           Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { SAMPLERPAN,             "Bass Pan",                Unit::mix,          0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { SAMPLERSEMITONE,        "Bass Semitone",           Unit::plain,        0.0f,  -12.0f,  12.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { SAMPLERFINE,            "Bass cents",              Unit::plain,        0.0f, -100.0f, 100.0f, 1.0f,   1.0f, List::none, 0, false, false },
        { SAMPLERSIDETHRESHOLD,   "Bass SideChain Thresh",   Unit::decibels,    -3.0f,  -36.0f,  0.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { SAMPLERSIDERELEASE,     "Bass SideChain Release",  Unit::milliseconds, 20.0f,  4.0f, 1500.0f, 0.0f,   0.5f, List::none, 0, false, false },
        { SAMPLERSIDEON,          "Bass SideChain",          Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { MASTERGAIN,             "Master Gain",             Unit::decibels,    -0.3f,  -24.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUMGAIN,               "Drum Seq Gain",           Unit::decibels,    -3.0f,  -24.0f,  3.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { PLAYMODE,               "Play Mode",               Unit::stringList,   0.0f,   0.0f,   2.0f,  1.0f,   1.0f, List::playModes, itemCount, false, false },
    };

    // After the racks' tables: host indices 375 to 388 (the preview level takes none).
    const Row rowsAfterRacks[] =
    {
        { PREVIEWLEVEL,           "Preview Gain",            Unit::decibels,    -6.0f,  -36.0f,  3.0f,  0.0f,   1.0f, List::none, 0, silent, hidden },
        { DRUM1VERBVAL,           "Drum1 Verb Amount",       Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM2VERBVAL,           "Drum2 Verb Amount",       Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM3VERBVAL,           "Drum3 Verb Amount",       Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM4VERBVAL,           "Drum4 Verb Amount",       Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM5VERBVAL,           "Drum5 Verb Amount",       Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM6VERBVAL,           "Drum6 Verb Amount",       Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM7VERBVAL,           "Drum7 Verb Amount",       Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM8VERBVAL,           "Drum8 Verb Amount",       Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM9VERBVAL,           "Drum9 Verb Amount",       Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUM10VERBVAL,          "Drum10 Verb Amount",      Unit::plain,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUMVERBPREDELAY,       "Drum Verb PreDelay",      Unit::milliseconds, 10.0f,  0.0f,  300.0f, 1.0f,   0.5f, List::none, 0, false, false },
        { DRUMVERBSIZE,           "Drum Verb Size",          Unit::percent,      0.6f,   0.1f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { DRUMVERBDAMPING,        "Drum Verb Damping",       Unit::frequency,  7000.0f, 1200.0f, 12000.0f, 0.0f, 1.0f, List::none, 0, false, false },
        { DRUMVERBWIDTH,          "Drum Verb Width",         Unit::percent,      0.5f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
    };

    // Then the racks' ping-pong switches, then these two.
    const Row rowsKeyAndScale[] =
    {
        { KEY,                    "Key",                     Unit::stringList,   1.0f,   0.0f,   13.0f, 1.0f,   1.0f, List::keys, itemCount, false, false },
        { SCALE,                  "Scale",                   Unit::stringList,   1.0f,   0.0f,   50.0f, 1.0f,   1.0f, List::scales, 50, false, false },
    };

    // Last, after the racks are bound.
    const Row lastRows[] =
    {
        { DRUMPLAYBACK,           "Drum Playback",           Unit::stringList,   2.0f,   0.0f,   3.0f,  1.0f,   1.0f, List::drumPlayback, itemCount, false, false },
        { DRUMSWING,              "Drum Swing",              Unit::percent,      0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { PLAYLISTLOOP,           "Playlist Loop",           Unit::onOff,        1.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
        { LATCH,                  "Latch",                   Unit::onOff,        0.0f,   0.0f,   1.0f,  0.0f,   1.0f, List::none, 0, false, false },
    };

    // The position is the rack's index: createParameters binds racks.racks[i] with entry i.
    // ProcessorEvents.cpp has a table of its own in the same order, from which it builds the
    // racks' noise identifiers, so the two have to stay alike. The order also decides the order of
    // the racks' parameters for the host.
    const char* const rackPrefixes[] = { "M", "FX1", "FX2", "FX3" };

    /** The play mode keeps the engine's number, 0 for "Pattern" and 1 for "Playlist", as
        hosts and saved states know it; its text names that mode, not the item after it. */
    class PlayModeParameter  : public corvane::StringListParameter
    {
    public:
        using StringListParameter::StringListParameter;

        // Rounds to the nearest whole mode and looks it up from 0, so 0 gives "Pattern" and 1
        // gives "Playlist". The parameter reaches up to 2 while the list has two names, so mode 2
        // fails the test and gives an empty text.
        juce::String getTextFor (float normalised) const override
        {
            // nearbyint follows the current rounding mode, by default ties to even: 0.5 becomes
            // mode 0 and 1.5 becomes mode 2.
            const int mode = (int) std::nearbyint (rangedValueFor (normalised));
            return juce::isPositiveAndBelow (mode, items.size()) ? items[mode] : juce::String();
        }

        // The reverse of getTextFor, so that a text shown for a value leads back to that value: a
        // mode's name gives its number, and the empty text shown at the top of the range gives the
        // normalised 1.0, the top again.
        float getValueForText (const juce::String& text) const override
        {
            // The names are tried before the inherited parser, because this class counts modes
            // from 0. Index 0 is a real match ("Pattern"), hence the test for >= 0 rather than for
            // a non-zero result.
            if (const int mode = corvane::ValueText::indexOf (items, text); mode >= 0)
                return normalisedValueFor ((float) mode);

            // The empty text stands for the values past the list, which name no mode.
            if (text.trim().isEmpty())
                return 1.0f;

            // Only a text that is neither a mode's name nor empty gets this far.
            return StringListParameter::getValueForText (text);
        }
    };

    /** Whole numbers of the parameter values: the nearest integer, halves upwards, with a
        tiny bias so that a value stored as 7.9999999 counts as 8. */
    int roundUp (double value) noexcept
    {
        // floor, not a cast, because callers pass v - 1 and v may be 0: -1 + 0.5 is about -0.5,
        // which floor takes to -1 and the callers' range tests then reject. A cast would cut it to
        // 0 and pick the first item instead. Halves go up, so 2.5 gives 3.
        return (int) std::floor (value + 1.5e-8 + 0.5);
    }

    // Amplitude gain, hence the 20: 0 dB gives 1, -6 dB about 0.501, -36 dB about 0.016. The
    // result is always above 0, so the lowest setting of a level parameter is quiet but not
    // silent.
    float decibelsToGain (float decibels) noexcept
    {
        return (float) std::pow (10.0, (double) decibels / 20.0);
    }
}

//==============================================================================
void CorvaneSlicerAudioProcessor::fillValueLists()
{
    // Twelve names to an octave, starting at C; the note's index below relies on both.
    const char* const pitchClasses[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // Appends 96 names, "C2" to "B9", and a name's index is (octave - 2) * 12 + pitch class, so
    // "A3" is 12 + 9 = 21. The names are added, not assigned as the lists below are, so a second
    // call would double them.
    for (int octave = 2; octave <= 9; ++octave)
        for (auto* pitchClass : pitchClasses)
            noteNames.add (pitchClass + juce::String (octave));

    // The order is part of the saved format: presets keep a number, not a name. The parameter
    // counts from 1 and the slicer from 0, so the value 1 is "Manual" and 14 is "Auto:
    // Instrument". Inserting a name in the middle would give old presets another mode.
    sliceModes = { "Manual", "4 Beats", "3 Beats", "2 Beats", "1 Beat", "Half Beat", "Quarter Beat",
                   "Auto: Corvane Quarn", "Auto: Drums", "Auto: Drums 2", "Auto: Spectral Flux",
                   "Auto: Spectral Diff", "Auto: Phase Diff", "Auto: Instrument" };
    // Three names for PLAYBACKSPEED, whose row runs from 0 to 2 in whole steps with 1 as its
    // default.
    speeds = { "50% - Half Time", "100% - No Change", "200% - Double Time" };
    // createParameters hands this list to each rack's parameter table, so it has to be filled
    // before that runs.
    effectNames = RackParameterTable::createEffectList();
    // KEY takes its maximum from the number of names here, 13. One name more would stretch the
    // range to 14, and a stored normalised value would then land on another key.
    keys = { "---", "C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };
    // Twenty names under a fixed maximum of 50, so names can be appended without changing the
    // range. The existing ones have to keep their places.
    scales = { "---", "Major", "Minor", "Major Bebop", "Major Pentatonic", "Minor Hungarian", "Minor Melodic",
               "Minor Natural (Aeolian)", "Minor Neapolitan", "Minor Pentatonic", "Arabic", "Blues", "Diminished",
               "Dominant Bebop", "Dorian", "Japanese Insen", "Phrygian", "Mixolydian", "Locrian", "Lydian" };
    // The position is also an offset from ztxModeVocal in the STRETCHALGORITHM callback, and the
    // list's length is the limit of what that callback accepts. A name added here is therefore
    // passed on to the stretch library as the next mode number.
    stretchModes = { "Vocal/Mono", "Drums", "Melodic" };
    // Shared by EFFECTRACK, DRUMSEFFECTRACK and SAMPLEREFFECTRACK. For the last two it also sets
    // the maximum, 4, and their callbacks subtract 1 from the value to get the bus.
    rackChoices = { "--", "1", "2", "3" };
}

// Puts the four racks' slot orders and the text settings into the state, then connects the racks
// to those orders. "AppBPM" is not among them: createParameters adds that one, together with its
// listener.
void CorvaneSlicerAudioProcessor::createRackOrdersAndStringParameters()
{
    // One order per rack, each with numSlots entries.
    for (auto& id : { EFFECTRACK1, EFFECTRACK2, EFFECTRACK3, EFFECTRACK4 })
        state.addEffectRackOrder (id, QuarnEffectRack::numSlots);

    state.addStringParameter ("Author", {});
    state.addStringParameter ("SliceBaseNote", "C2");
    state.addStringParameter (SAMPLEKEYSCALE, "---");

    // Comes after the loop above, because the racks are attached to the orders which that loop
    // adds to the state.
    racks.attachOrders (state);
}

//==============================================================================
void CorvaneSlicerAudioProcessor::createParameters()
{
    // Returns the processor's own list, not a copy, so a caller sees whatever the list holds at
    // that moment. That is why playModes and drumPlayback can be filled as late as just before
    // their rows. The result is null for List::none: the plain branch of add() tests for it, while
    // the stringList branch dereferences at once and so relies on its row naming a list.
    const auto listFor = [this] (List list) -> juce::StringArray*
    {
        switch (list)
        {
            case List::stretchModes:  return &stretchModes;
            case List::sliceModes:    return &sliceModes;
            case List::speeds:        return &speeds;
            case List::rackChoices:   return &rackChoices;
            case List::keys:          return &keys;
            case List::scales:        return &scales;
            case List::playModes:     return &playModes;
            case List::drumPlayback:  return &drumPlayback;
            case List::none:
            default:                  return nullptr;
        }
    };

    // Builds the parameter a row describes, hands it to the state and, for the two pitch
    // parameters, listens to it. The order of the calls is the order of registration, so the
    // sequence of loops further down is as fixed as the rows within a table.
    const auto add = [this, &listFor] (const Row& row)
    {
        corvane::ZellAudioParameter* p = nullptr;
        const auto a = row.defaultValue, lo = row.minimum, hi = row.maximum, step = row.interval, skew = row.skew;

        switch (row.unit)
        {
            case Unit::percent:      p = new corvane::PercentParameter (row.id, row.name, a, lo, hi, step, skew); break;
            case Unit::onOff:        p = new corvane::OnOffParameter (row.id, row.name, a, lo, hi, step, skew); break;
            case Unit::seconds:      p = new corvane::SecondsParameter (row.id, row.name, a, lo, hi, step, skew); break;
            case Unit::milliseconds: p = new corvane::MilliSecondsParameter (row.id, row.name, a, lo, hi, step, skew); break;
            case Unit::decibels:     p = new corvane::DecibelsParameter (row.id, row.name, a, lo, hi, step, skew); break;
            case Unit::mix:          p = new corvane::MixParameter (row.id, row.name, a, lo, hi, step, skew); break;
            // Takes no interval or skew: the two numbers in a frequency row's columns for them are
            // not used.
            case Unit::frequency:    p = new corvane::FrequencyParameter (row.id, row.name, a, lo, hi); break;

            case Unit::stringList:
            {
                // Taken by reference from the processor's list, which has to be filled already,
                // since its size may become the maximum on the next line.
                auto& items = *listFor (row.list);
                // KEY has itemCount and gets 13, the number of its names; SCALE has 50 and keeps
                // it, though it has only 20 names.
                const int maximum = row.listMaximum == itemCount ? items.size() : row.listMaximum;

                // PLAYMODE alone counts its items from 0, so it needs the class whose texts do the
                // same.
                if (row.id == PLAYMODE)
                    p = new PlayModeParameter (row.id, row.name, a, items, maximum);
                else
                    p = new corvane::StringListParameter (row.id, row.name, a, items, maximum);
                break;
            }

            case Unit::plain:
            default:
                p = new corvane::ZellAudioParameter (row.id, row.name, a, lo, hi, step, skew);

                // True for two rows, PLAYBACKSPEED and EFFECTRACK. They stay plain parameters with
                // the row's own range; the list is attached to them afterwards.
                if (auto* items = listFor (row.list))
                {
                    p->valueList = *items;
                    p->hasValueList = true;
                }
                break;
        }

        // SLICEDETUNE, SLICEPITCH and PREVIEWLEVEL. The processor holds on to them in a container
        // of its own, as they take no host index.
        if (row.hidden)
            hiddenParameters.emplace_back (p);

        // Gives the parameter its place in the registration order, which hosts rely on.
        state.addAudioParameter (p, row.restoreSilently, row.hidden);

        // Feeds the "LinkPitch" drag: the UI callbacks of PLAYBACKPITCH mark its start, its moves
        // and its end, and a change of SAMPLERSEMITONE reaches parameterChanged, which takes the
        // new value as the bass's starting point.
        if (row.id == PLAYBACKPITCH || row.id == SAMPLERSEMITONE)
            p->addListener (this);
    };

    for (auto& row : rowsBeforeRacks)
    {
        // PLAYMODE's maximum is the number of its items, so the names have to be in place before
        // add() reads them: two names give the maximum 2.
        if (row.id == PLAYMODE)
            playModes = { "Pattern", "Playlist" };

        add (row);
    }

    // A string parameter, so it uses up no place in the table of audio parameters. It is added
    // first and listened to second; its changes arrive in StringChanged, which takes the tempo
    // from the text unless isMultiOutput() holds.
    state.addStringParameter ("AppBPM", "120");
    state.addStringParameterListener ("AppBPM", this, false);

    // One rack after the other, each with its whole table. By the indices given at the tables, the
    // racks take the 300 places from 75 to 374, so a parameter added to or removed from a rack's
    // table would move everything registered after it.
    for (auto* prefix : rackPrefixes)
        RackParameterTable::createEffectParameters (state, prefix, effectNames);

    for (auto& row : rowsAfterRacks)
        add (row);

    // Kept out of the racks' tables, because there they would shift all later indices. Here they
    // follow index 388 and take 389 to 392, in the order of the prefixes, with names such as "FX1
    // PingPong".
    for (auto* prefix : rackPrefixes)
        state.addAudioParameter (new corvane::OnOffParameter (prefix + DELAY_PINGPONG, juce::String (prefix) + " PingPong",
                                                              0.0f, 0.0f, 1.0f, 0.0f, 1.0f),
                                 false, false);

    // Host indices 393 and 394.
    for (auto& row : rowsKeyAndScale)
        add (row);

    // Waits until the racks' tables and their ping-pong switches are in the state, so that each
    // rack binds with its full set of parameters registered. Rack i goes with prefix i.
    for (int i = 0; i < numRacks; ++i)
        racks.racks[i].bindToParameters (state, rackPrefixes[i]);

    for (auto& row : lastRows)
    {
        // Filled just before its row, as playModes is: three names give the maximum 3. Their order
        // matches timeFactors in bindParameterCallbacks.
        if (row.id == DRUMPLAYBACK)
            drumPlayback = { "50%", "100%", "200%" };

        add (row);
    }
}

//==============================================================================
void CorvaneSlicerAudioProcessor::bindParameterCallbacks()
{
    // Callbacks run on the thread that changes a value, the host's audio thread
    // included: they store settings (atomics, or under the short locks the engine names)
    // and hand anything longer to the message thread. Binding runs each once, now.
    const auto bind = [this] (const juce::String& id, std::function<void (float)> callback)
    {
        // The last argument asks for the immediate first call. The parameter therefore has to be
        // registered already, and whatever a callback touches has to be ready for use at this
        // point.
        state.bindToFunction (id, std::move (callback), true);
    };

    // Lets applyOnMessageThread tell the first run of SLICETHRESHOLD from a real move of the knob,
    // so that the knob's default does not replace the slicer's own threshold. The flag falls back
    // when this method returns, so it covers only work done before then.
    const juce::ScopedValueSetter<bool> firstRuns (bindingCallbacks, true);

    // The engine takes latch and play mode from the host state and the transport:
    // automating them changes nothing.
    bind (LATCH, [] (float) {});

    // The setting is kept twice, in the playlist and in the processor's own flag, and both are
    // written here so that they agree. Any value other than 0 counts as on.
    bind (PLAYLISTLOOP, [this] (float v)
    {
        const bool on = v != 0.0f;
        playlist.loop = on;
        playlistLoopEnabled = on;
    });

    bind (DRUMSWING, [this] (float v) { for (auto& p : drumPatterns) p.setSwing ((double) v); });

    // "50%", "100%", "200%": a time factor of 2 plays a pattern at half speed.
    bind (DRUMPLAYBACK, [this] (float v)
    {
        // In the order of the names in drumPlayback. The factor scales time, not speed, so "200%"
        // is 0.5.
        const double timeFactors[] = { 2.0, 1.0, 0.5 };
        // The parameter counts from 1: its default 2 gives index 1 and the factor 1.0. The value 0
        // gives -1.
        const int index = roundUp ((double) (v - 1.0f));

        // Index -1 names no speed, so the patterns keep the rate they have.
        if (juce::isPositiveAndBelow (index, 3))
            for (auto& p : drumPatterns)
                p.rate = timeFactors[index];
    });

    // The reverb's setters get the values as the parameters hold them: the pre-delay in
    // milliseconds from 0 to 300, the damping in hertz from 1200 to 12000, the size and the width
    // as fractions up to 1.
    bind (DRUMVERBPREDELAY, [this] (float v) { drumReverb.setPreDelay (v); });
    bind (DRUMVERBSIZE,     [this] (float v) { drumReverb.setDecayTime (v); });
    bind (DRUMVERBDAMPING,  [this] (float v) { drumReverb.setDamping (v); });
    bind (DRUMVERBWIDTH,    [this] (float v) { drumReverb.setWidth (v); });

    // Converted here, once per change, so the stored level is already a factor and nobody has to
    // call pow for it later. The default of -6 dB is stored as about 0.501.
    bind (PREVIEWLEVEL, [this] (float v) { browserPreviewLevel = decibelsToGain (v); });
    bind (OUTPUTGAIN,   [this] (float v) { slicePreviewGain = decibelsToGain (v); });

    bind (PLAYMODE, [] (float) {});

    // The bass synthesisers: four for the patterns, then the one of the on-screen keys.
    // Each setter takes that synthesiser's own lock, one at a time.
    bind (SAMPLERLEVEL,    [this] (float v) { for (auto& s : samplerSynths) s.setLevel (v); });
    bind (SAMPLERPAN,      [this] (float v) { for (auto& s : samplerSynths) s.setPan (v); });
    bind (SAMPLERSEMITONE, [this] (float v) { for (auto& s : samplerSynths) s.setSemitoneOffset (v); });
    bind (SAMPLERFINE,     [this] (float v) { for (auto& s : samplerSynths) s.setFineCents (v); });

    // The on-screen keys' synthesiser never ducks.
    bind (SAMPLERSIDEON, [this] (float v)
    {
        // Stops one short of the end, because the last synthesiser is the one of the on-screen
        // keys. The threshold and the release below still go to all of them; without the side
        // chain switched on, that one has no use for them.
        for (int i = 0; i < numSamplerSynths - 1; ++i)
            samplerSynths[(size_t) i].setSideChain (v != 0.0f);
    });

    bind (SAMPLERSIDETHRESHOLD, [this] (float v) { for (auto& s : samplerSynths) s.setThreshold (v); });
    bind (SAMPLERSIDERELEASE,   [this] (float v) { for (auto& s : samplerSynths) s.setRelease (v); });

    // Items 1-3 are the library's modes 201-203; 0 and the values past the list, which
    // a host can set, name no mode and change nothing.
    bind (STRETCHALGORITHM, [this] (float v)
    {
        // The value 1 gives 0, the vocal mode, and 3 gives 2, the melodic one. The value 0 gives
        // -1 and 10, the top of the range, gives 9; both fail the test below, since there are
        // three names.
        const int index = roundUp ((double) (v - 1.0f));

        if (juce::isPositiveAndBelow (index, stretchModes.size()))
        {
            // Relies on the library's mode numbers being consecutive and in the order of
            // stretchModes. The mode is set before the stretch is started, so that the new run
            // uses it.
            offlineStretch.setStretchMode (ztxModeVocal + index);
            offlineStretch.startStretch();   // off the message thread this only raises a flag
        }
    });

    // The drum lanes: lane k of each of the four drum patterns.
    const juce::String levels[numDrumLanes] = { DRUM1LEVEL, DRUM2LEVEL, DRUM3LEVEL, DRUM4LEVEL, DRUM5LEVEL,
                                                DRUM6LEVEL, DRUM7LEVEL, DRUM8LEVEL, DRUM9LEVEL, DRUM10LEVEL };
    // In this and the other lane arrays, entry k has to be lane k's identifier. The arrays are
    // local and end with this method, so the callbacks capture only the number k.
    const juce::String pans[numDrumLanes] = { DRUM1PANVAL, DRUM2PANVAL, DRUM3PANVAL, DRUM4PANVAL, DRUM5PANVAL,
                                              DRUM6PANVAL, DRUM7PANVAL, DRUM8PANVAL, DRUM9PANVAL, DRUM10PANVAL };
    const juce::String sends[numDrumLanes] = { DRUM1VERBVAL, DRUM2VERBVAL, DRUM3VERBVAL, DRUM4VERBVAL, DRUM5VERBVAL,
                                               DRUM6VERBVAL, DRUM7VERBVAL, DRUM8VERBVAL, DRUM9VERBVAL, DRUM10VERBVAL };
    const juce::String pitches[numDrumLanes] = { DRUM1PITCH, DRUM2PITCH, DRUM3PITCH, DRUM4PITCH, DRUM5PITCH,
                                                 DRUM6PITCH, DRUM7PITCH, DRUM8PITCH, DRUM9PITCH, DRUM10PITCH };
    const juce::String sides[numDrumLanes] = { D1SIDE, D2SIDE, D3SIDE, D4SIDE, D5SIDE,
                                               D6SIDE, D7SIDE, D8SIDE, D9SIDE, D10SIDE };

    for (int k = 0; k < numDrumLanes; ++k)
        bind (levels[k], [this, k] (float v)
        {
            // Worked out once and then stored in lane k of each pattern, so the lane sounds
            // equally loud whichever pattern plays.
            const auto gain = decibelsToGain (v);
            for (auto& p : drumPatterns) p.getLane (k).level = gain;
        });

    for (int k = 0; k < numDrumLanes; ++k)
        bind (pans[k], [this, k] (float v) { for (auto& p : drumPatterns) p.getLane (k).lanePan = v; });

    for (int k = 0; k < numDrumLanes; ++k)
    {
        // Besides storing the send, this keeps drumReverbActive up to date: the reverb counts as
        // active while at least one lane sends into it.
        bind (sends[k], [this, k] (float v)
        {
            for (auto& p : drumPatterns)
                p.getLane (k).sendAmount = v;

            // Has to be stored before the scan below, which reads this lane's flag together with
            // the others.
            laneSendsToReverb[(size_t) k] = v > 0.0f;

            bool anySend = false;

            // Looks at all lanes, because one lane going to 0 does not mean the reverb is idle: if
            // lane 3 drops to 0 while lane 5 still sends, the result stays true.
            for (auto& send : laneSendsToReverb)
                anySend = anySend || send.load();

            drumReverbActive = anySend;
        });
    }

    // The playback rate is computed here from the lane's atomics, so that a call on the
    // audio thread reads nothing the message thread may be writing.
    for (int k = 0; k < numDrumLanes; ++k)
    {
        bind (pitches[k], [this, k] (float v)
        {
            // Equal temperament, twelve semitones to a doubling: +12 gives 2, -12 gives 0.5 and +7
            // about 1.498.
            const double factor = std::pow (2.0, (double) v / 12.0);

            for (auto& p : drumPatterns)
            {
                auto& lane = p.getLane (k);
                lane.pitch = v;
                // Always derived from baseIncrement, never from the increment in use, so repeated
                // changes don't build up: +12 and then 0 brings back the base rate exactly.
                lane.increment = lane.baseIncrement.load() * factor;
            }
        });
    }

    for (int k = 0; k < numDrumLanes; ++k)
        bind (sides[k], [this, k] (float v) { for (auto& p : drumPatterns) p.getLane (k).sideChainEnabled = v != 0.0f; });

    // The lengths are whole beats, so a value that automation leaves between two steps is rounded
    // first: 7.6 becomes 8 beats.
    bind (DRUMSEQNUMBEROFBEATS,    [this] (float v) { for (auto& p : drumPatterns)  p.setLengthInBeats ((double) roundUp (v)); });
    bind (SLICESEQNUMBEROFBEATS,   [this] (float v) { for (auto& p : slicePatterns) p.setLengthInBeats ((double) roundUp (v)); });
    bind (SAMPLERSEQNUMBEROFBEATS, [this] (float v) { for (auto& p : bassPatterns)  p.setLengthInBeats ((double) roundUp (v)); });

    // The parameter counts bars of four beats.
    bind (PLAYLISTNUMBEROFBEATS, [this] (float v) { playlist.setLengthInBeats ((double) roundUp (v) * 4.0); });

    // These four work on the loop's slices, which a host's automation must not change from an
    // arbitrary thread. runOnMessageThread decides by slot and by calling thread what happens at
    // once and what is left for later.
    bind (SLICETHRESHOLD, [this] (float v) { runOnMessageThread (sliceThresholdSlot, v); });
    bind (SLICEMODE,      [this] (float v) { runOnMessageThread (sliceModeSlot, v); });
    bind (SLICEDETUNE,    [this] (float v) { runOnMessageThread (sliceDetuneSlot, v); });
    bind (SLICEPITCH,     [this] (float v) { runOnMessageThread (slicePitchSlot, v); });

    // Rack choices "--", "1", "2", "3" (values 1-4): 0 sends into the master rack's bus.
    bind (DRUMSEFFECTRACK,   [this] (float v) { drumBus = (int) std::nearbyint (v) - 1; });
    // The default of 4, the choice "3", gives bus 3; the value 1, the choice "--", gives bus 0.
    bind (SAMPLEREFFECTRACK, [this] (float v) { bassBus = (int) std::nearbyint (v) - 1; });

    // Stores only the target gain: the default of -0.3 dB is about 0.966.
    bind (MASTERGAIN, [this] (float v) { masterGainTarget = decibelsToGain (v); });
    bind (DRUMGAIN,   [this] (float v)
    {
        const auto gain = decibelsToGain (v);
        for (auto& p : drumPatterns) p.setOutputGain (gain);
    });
}

//==============================================================================
void CorvaneSlicerAudioProcessor::runOnMessageThread (HandOffSlot slot, float value)
{
    // Three ways on. On the message thread the change is applied before the call returns. From any
    // other thread, slice pitch and detune are left for the audio block, which picks them up in
    // takeAutomatedSliceRecord before its voices start, while the threshold and the slice mode are
    // posted to the message thread, as they are too long for a block.
    if (corvane::isMessageThread())
    {
        applyOnMessageThread (slot, value);
    }
    else if (slot == slicePitchSlot || slot == sliceDetuneSlot)
    {
        // The value first: the block reads it only after it sees the flag.
        const auto index = slot == slicePitchSlot ? 0u : 1u;
        // One place per parameter, not a queue: if several values arrive before the next block,
        // the last one counts. The release store below pairs with the acquiring exchange in
        // takeAutomatedSliceRecord, which makes this relaxed store visible to whoever sees the
        // flag.
        automatedSliceValues[index].store (value, std::memory_order_relaxed);
        automatedSlicePending[index].store (true, std::memory_order_release);
    }
    else
    {
        handOff.post (slot, value);
    }
}

// Writes one value into the record of the slice that is selected now. It takes no lock itself:
// applyOnMessageThread calls it under the callback lock, and takeAutomatedSliceRecord calls it on
// the audio thread, so that the two don't write at the same time.
void CorvaneSlicerAudioProcessor::setSelectedSliceRecord (HandOffSlot slot, float value) noexcept
{
    // Read once into a local, so that the range test and the access below work with the same
    // index.
    const int selected = loopSample.selectedSlice;

    // With no valid selection, or with fewer slices than the selection assumes, the value is
    // dropped and no record changes.
    if (selected < 0 || selected >= (int) loopSample.sliceData.size())
        return;

    auto& record = loopSample.sliceData[(size_t) selected];

    // The pitch is kept in semitones as it comes, the detune as a fraction of a semitone: 50 cents
    // become 0.5 and -100 become -1.
    if (slot == slicePitchSlot)
        record.semitones = value;
    else
        record.fine = value / 100.0;
}

void CorvaneSlicerAudioProcessor::takeAutomatedSliceRecord() noexcept
{
    // On the audio thread, before any voice of this block starts: a voice copies the
    // slice's record when its note starts.
    for (const auto slot : { slicePitchSlot, sliceDetuneSlot })
    {
        // The same numbering as in runOnMessageThread, 0 for pitch and 1 for detune; the two have
        // to agree, or the values would change places.
        const auto index = slot == slicePitchSlot ? 0u : 1u;

        // The exchange reads and clears the flag in one step. A value stored after it raises the
        // flag again and is taken by the next block, so no change is lost between the test and the
        // clearing.
        if (automatedSlicePending[index].exchange (false, std::memory_order_acquire))
            setSelectedSliceRecord (slot, automatedSliceValues[index].load (std::memory_order_relaxed));
    }
}

// The message-thread end of the four slice parameters, reached directly from runOnMessageThread
// when the call is already on that thread. Each slot protects the loop in its own way: the
// threshold suspends processing, while pitch and detune hold the callback lock only for a single
// write.
void CorvaneSlicerAudioProcessor::applyOnMessageThread (int slot, float value)
{
    switch (slot)
    {
        case sliceThresholdSlot:
        {
            // The slice structure changes: no block may read it half-way.
            const ScopedSuspension suspension (this);

            // Without a handler there is nothing to update, and the slice points stay as they are.
            if (loopSample.sliceModeHandler != nullptr)
            {
                // With a loop loaded, the new threshold goes to the handler together with the
                // loop, to be sliced anew. Without one, a null sample stores the threshold only.
                if (loopSample.hasAudio())
                {
                    // The onset analysis itself runs on the slicer's worker.
                    loopSample.sliceModeHandler->updateThreshold (value, &loopSample);
                }
                else
                {
                    // Kept for the next loop: its onset analysis uses the knob's value once
                    // the knob has moved. Until then the slicer keeps its own threshold,
                    // which finds more of a drum loop's onsets than the knob's default.
                    if (! bindingCallbacks)
                        loopSample.sliceModeHandler->updateThreshold (value, nullptr);

                    // There is no audio to slice, so leftover points would describe nothing; the
                    // listeners are told once the list is empty.
                    loopSample.slicePoints.clear();
                    loopSample.notifySlicesChanged();
                }
            }

            break;
        }

        // The default value 4 becomes index 3, "2 Beats".
        case sliceModeSlot:
            // The parameter counts the modes from 1, the slicer from 0; it slices nothing.
            autoSlice.setAutoSliceModeIndex (roundUp ((double) (value - 1.0f)));
            break;

        case slicePitchSlot:
        // Both share one path, because they change the same record; setSelectedSliceRecord tells
        // them apart by the slot.
        case sliceDetuneSlot:
        {
            // A voice copies the slice's record when its note starts, inside the block.
            {
                // Keeps the audio block out while the record changes. The inner braces release the
                // lock before commitSavedForm, so a block waits for one assignment and not for the
                // saving step.
                const juce::ScopedLock sl (getCallbackLock());
                setSelectedSliceRecord ((HandOffSlot) slot, value);
            }

            // Comes after the write, so that the saved form takes in the new value.
            loopSample.commitSavedForm();
            break;
        }

        // The slot arrives as an int, so a number outside the enumeration is possible; it is
        // ignored.
        default:
            break;
    }
}
