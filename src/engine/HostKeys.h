#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <cstdint>

/** The keys and pedals the host's MIDI holds down: per channel, the notes whose note-on
    the engine took and whose note-off it has not, and the sustain and sostenuto pedals.
    An all-notes-off lifts no key: it silences the synthesiser but leaves a trigger key's
    pattern playing, as the player's hand on the key does.

    A block the framework drops while processing is suspended takes its MIDI with it; a
    key let go meanwhile would leave what it plays sounding for good. lift() lets go of
    everything still held, as the player's own key-ups would have.

    Audio thread only; fixed storage, nothing allocated.
*/
class HostKeys
{
public:
    /** Follows one event the engine takes from the host. */
    void follow (const juce::uint8* data, int numBytes) noexcept
    {
        if (numBytes < 2)
            return;

        const auto status = data[0] & 0xf0;
        const auto channelBit = (std::uint16_t) (1u << (data[0] & 0x0f));
        const auto number = data[1] & 0x7f;
        const auto value = numBytes > 2 ? data[2] & 0x7f : 0;

        if (status == 0x90 && value > 0)
            notes[(size_t) number] |= channelBit;
        else if (status == 0x80 || status == 0x90)
            notes[(size_t) number] &= (std::uint16_t) ~channelBit;
        else if (status == 0xb0 && (number == sustainPedal || number == sostenutoPedal))
        {
            auto& pedal = number == sustainPedal ? sustain : sostenuto;
            pedal = value >= 64 ? (std::uint16_t) (pedal | channelBit) : (std::uint16_t) (pedal & ~channelBit);
        }
    }

    /** Adds to `midi`, at `position`, a note-off for every key held and a pedal-up for
        every pedal held, and forgets them. At most 2064 events of 3 bytes. */
    void lift (juce::MidiBuffer& midi, int position)
    {
        for (int number = 0; number < 128; ++number)
        {
            for (int channel = 1; channel <= 16; ++channel)
                if ((notes[(size_t) number] >> (channel - 1)) & 1u)
                    midi.addEvent (juce::MidiMessage::noteOff (channel, number), position);

            notes[(size_t) number] = 0;
        }

        for (int channel = 1; channel <= 16; ++channel)
        {
            if ((sustain >> (channel - 1)) & 1u)
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, sustainPedal, 0), position);

            if ((sostenuto >> (channel - 1)) & 1u)
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, sostenutoPedal, 0), position);
        }

        sustain = sostenuto = 0;
    }

    /** Bytes the largest lift() adds to a MidiBuffer. */
    static constexpr size_t maximumLiftBytes = (128 * 16 + 2 * 16) * (sizeof (juce::int32) + sizeof (juce::uint16) + 3);

private:
    static constexpr int sustainPedal = 64, sostenutoPedal = 66;

    std::array<std::uint16_t, 128> notes {};
    std::uint16_t sustain = 0, sostenuto = 0;
};
