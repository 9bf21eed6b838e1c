// The rack's side of its parameters: which identifier drives which slot or effect
// setting. Every callback only hands a value to a setter that stores it for the audio
// thread (see each effect), so callbacks may run on any thread without a lock.
#include "effects/QuarnEffectRack.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/PluginState.h"

void QuarnEffectRack::bindToParameters (corvane::PluginState& state, const juce::String& prefix)
{
    // The binding order decides the order in which the callbacks first run.
    const auto bind = [&state, &prefix] (const juce::String& suffix, std::function<void (float)> callback)
    {
        state.bindToFunction (prefix + suffix, std::move (callback), true);
    };

    const juce::String onSwitches[numSlots] = { SLOT1ONOFF, SLOT2ONOFF, SLOT3ONOFF, SLOT4ONOFF, SLOT5ONOFF,
                                                SLOT6ONOFF, SLOT7ONOFF, SLOT8ONOFF, SLOT9ONOFF, SLOT10ONOFF };
    const juce::String choices[numSlots] = { SLOT1EFFECTSELECT, SLOT2EFFECTSELECT, SLOT3EFFECTSELECT,
                                             SLOT4EFFECTSELECT, SLOT5EFFECTSELECT, SLOT6EFFECTSELECT,
                                             SLOT7EFFECTSELECT, SLOT8EFFECTSELECT, SLOT9EFFECTSELECT,
                                             SLOT10EFFECTSELECT };

    for (int k = 0; k < numSlots; ++k)
    {
        auto* slot = &slots[k];
        // A value that is not a number is not 0 either: the slot goes on.
        bind (onSwitches[k], [slot] (float v) { slot->setOn (! (v == 0.0f)); });
    }

    for (int k = 0; k < numSlots; ++k)
    {
        auto* slot = &slots[k];
        bind (choices[k], [slot] (float v) { slot->selectEffect (v); });
    }

    bind (DISTORTAMOUNT,    [this] (float v) { multiSaturation.setAmount (v); });

    bind (COMPRATIO,        [this] (float v) { compressor.setRatioChoice (v); });
    bind (COMPTHRESHOLD,    [this] (float v) { compressor.setThresholdDecibels (v); });
    bind (COMPMAKEUP,       [this] (float v) { compressor.setMakeUpDecibels (v); });

    bind (DELAY_SPEED,      [this] (float v) { delay.setRate (v); });
    bind (DELAY_FEED,       [this] (float v) { delay.setFeedback (v); });
    bind (DELAY_LOWCUT,     [this] (float v) { delay.setLowCutFrequency (v); });
    bind (DELAY_DAMPING,    [this] (float v) { delay.setDampingFrequency (v); });
    bind (DELAY_MODULATION, [this] (float v) { delay.setDetune (v); });
    bind (DELAY_MIX,        [this] (float v) { delay.setGainDecibels (v); });
    bind (DELAY_PINGPONG,   [this] (float v) { delay.setPingPong (v != 0.0f); });

    bind (REVERB_SIZE,      [this] (float v) { reverb.setDecayTime (v); });
    bind (REVERB_PRE_DELAY, [this] (float v) { reverb.setPreDelay (v); });
    bind (REVERB_WIDTH,     [this] (float v) { reverb.setWidth (v); });
    bind (REVERB_DAMPING,   [this] (float v) { reverb.setDamping (v); });
    bind (REVERB_HIGHCUT,   [this] (float v) { reverb.setHighCut (v); });
    bind (REVERB_MIX,       [this] (float v) { reverb.setMix (v); });

    bind (CHORUS_RATE,      [this] (float v) { chorus.setRate (v); });
    bind (CHORUS_DEPTH,     [this] (float v) { chorus.setDepthMilliseconds (v); });
    bind (CHORUS_MIX,       [this] (float v) { chorus.setMix (v); });
    bind (CHORUS_LOWPASS,   [this] (float v) { chorus.setLowpassFrequency (v); });

    bind (ANALOGNOISEGAIN,  [this] (float v) { tape.setNoiseGain (v); });
    bind (WOW_RATE,         [this] (float v) { tape.setWowRate (v); });
    bind (WOW_DEPTH,        [this] (float v) { tape.setWowDepth (v); });
    bind (FLUTTER_RATE,     [this] (float v) { tape.setFlutterRate (v); });
    bind (FLUTTER_DEPTH,    [this] (float v) { tape.setFlutterDepth (v); });

    // The identifiers cross the effect names: "lowcut" is the cutoff of the "Highcut"
    // effect (a low-pass), "highcut" that of the "Lowcut" effect (a high-pass).
    bind (LOWPASSCUTOFF,    [this] (float v) { highcut.setCutoff (v); });
    bind (LOWPASSRES,       [this] (float v) { highcut.setResonance (v); });
    bind (HIGHPASSCUTOFF,   [this] (float v) { lowcut.setCutoff (v); });
    bind (HIGHPASSRES,      [this] (float v) { lowcut.setResonance (v); });

    bind (INFLATEPOSITIVE,  [this] (float v) { saturator.setPositiveDrive (v); });
    bind (INFLATENEGATIVE,  [this] (float v) { saturator.setNegativeDrive (v); });

    bind (CLIPPERTHRESHOLD, [this] (float v) { clipper.setThreshold (v); });
    bind (CLIPPERINPUTGAIN, [this] (float v) { clipper.setInputGain (v); });

    using Band = MultibandCompressor::Band;
    bind (LOWGAIN,          [this] (float v) { multiband.setBandGain (Band::low, v); });
    bind (LOWTHRESHOLD,     [this] (float v) { multiband.setBandThreshold (Band::low, v); });
    bind (MIDGAIN,          [this] (float v) { multiband.setBandGain (Band::mid, v); });
    bind (MIDTHRESHOLD,     [this] (float v) { multiband.setBandThreshold (Band::mid, v); });
    bind (HIGHGAIN,         [this] (float v) { multiband.setBandGain (Band::high, v); });
    bind (HIGHTHRESHOLD,    [this] (float v) { multiband.setBandThreshold (Band::high, v); });
}
