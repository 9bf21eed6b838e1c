// The audio back-ends the standalone's "Audio/MIDI Settings..." offers, built into the
// same framework library the application links.
#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdlib>

TEST (StandaloneAudioDevices, JackIsOfferedBesideAlsaAndScansSafelyWithoutAServer)
{
    juce::AudioDeviceManager devices;
    juce::StringArray names;

    for (auto* type : devices.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
    ASSERT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ");

    // A server name nobody runs, and no server started on demand: the scan finds no
    // device, whether or not the JACK library is installed, and the device list stays usable.
    const juce::String server ("corvane-absent-" + juce::Uuid().toString());
    setenv ("JACK_DEFAULT_SERVER", server.toRawUTF8(), 1);
    setenv ("JACK_NO_START_SERVER", "1", 1);

    for (auto* type : devices.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
        {
            type->scanForDevices();
            EXPECT_TRUE (type->getDeviceNames (false).isEmpty()) << type->getDeviceNames (false).joinIntoString (", ");
            EXPECT_EQ (type->createDevice ("system", {}), nullptr);
        }

    unsetenv ("JACK_DEFAULT_SERVER");
    unsetenv ("JACK_NO_START_SERVER");
}
