#include <gtest/gtest.h>
#include "effects/StereoTPTFilter.h"

#include <cstring>
#include <vector>

// The stereo filter is an exact re-arrangement of JUCE's: same coefficients, same
// operations in the same order, same snap to zero; so its output must equal JUCE's
// bit for bit, block after block, for every type, and after a reset.
TEST (StereoTPTFilter, MatchesJuceFilterBitForBit)
{
    using Type = juce::dsp::StateVariableTPTFilterType;
    const struct { Type type; float cutoff, resonance; double sampleRate; } cases[] =
    {
        { Type::lowpass,  1000.0f,  0.70710677f, 48000.0 },
        { Type::lowpass,  21000.0f, 3.7f,        44100.0 },
        { Type::highpass, 30.0f,    0.70710677f, 48000.0 },
        { Type::highpass, 200.0f,   2.5f,        96000.0 },
        { Type::bandpass, 5000.0f,  1.2f,        48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.type) + " " + juce::String (c.cutoff) + " Hz");
        juce::dsp::StateVariableTPTFilter<float> reference;
        reference.setType (c.type);
        reference.prepare ({ c.sampleRate, 512, 2 });
        reference.setCutoffFrequency (c.cutoff);
        reference.setResonance (c.resonance);
        StereoTPTFilter stereo;
        stereo.setCoefficientsFrom (reference, c.sampleRate);
        stereo.reset();

        juce::Random random (7);

        for (int block = 0; block < 6; ++block)
        {
            // Uneven lengths, a silent tail for the snap to zero, and a reset midway.
            const int n = 100 + 77 * block;
            std::vector<float> l ((size_t) n), r ((size_t) n);

            for (int i = 0; i < n; ++i)
            {
                const auto quiet = block == 3 && i > 20;
                l[(size_t) i] = quiet ? 0.0f : random.nextFloat() * 2.0f - 1.0f;
                r[(size_t) i] = quiet ? 0.0f : random.nextFloat() * 0.5f - 0.25f;
            }

            if (block == 4)
            {
                reference.reset();
                stereo.reset();
            }

            auto expectedL = l, expectedR = r;
            float* channels[] = { expectedL.data(), expectedR.data() };
            juce::dsp::AudioBlock<float> audio (channels, 2, (size_t) n);
            reference.process (juce::dsp::ProcessContextReplacing<float> (audio));
            stereo.process (l.data(), r.data(), n);

            ASSERT_EQ (0, std::memcmp (l.data(), expectedL.data(), sizeof (float) * (size_t) n)) << "block " << block;
            ASSERT_EQ (0, std::memcmp (r.data(), expectedR.data(), sizeof (float) * (size_t) n)) << "block " << block;
        }
    }
}
